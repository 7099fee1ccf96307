#pragma once

// The slot of the integer order held in memory that a list's sort column reads; -1 for the
// others (id and name orders have their own ways; folder and variation orders are not one
// integer key).
inline int heldOrderSlotOf (int sortColumn) noexcept
{
    switch (sortColumn)
    {
        case 1: return 0;
        case 4: return 1;
        case 5: return 2;
        case 6: return 3;
        case 7: return 4;
        default: return -1;
    }
}
