#pragma once

#include <algorithm>
#include <map>
#include <vector>

class StackController;

// The random picks a stack controller's slots wait for while they are drawn on a worker: per
// slot, the number of the pick it waits for (0: none). A pick that comes back finds its slot
// by its number wherever a removal has moved the slot, and is dropped once the slot waits for
// a newer one, was locked or is gone. One per controller, looked up by it; message thread only.
struct StackSlotDraws
{
    // A new draw for `slot` of a stack of `slots`; its number.
    int start (int slot, size_t slots)
    {
        waited.resize (std::max (slots, waited.size()), 0);
        waited[(size_t) slot] = ++last;
        return last;
    }
    // The slot the draw numbered `number` is for now, which stops waiting; -1 when none does.
    int take (int number)
    {
        const auto it = std::find (waited.begin(), waited.end(), number);
        if (it == waited.end())
            return -1;
        *it = 0;
        return (int) (it - waited.begin());
    }
    // The slot waits for nothing more; a removed slot's place goes, moving those after it.
    void forget (int slot, bool removed)
    {
        if (slot < 0 || slot >= (int) waited.size())
            return;
        if (removed)
            waited.erase (waited.begin() + slot);
        else
            waited[(size_t) slot] = 0;
    }
    void clear() { waited.clear(); }

    static StackSlotDraws& of (const StackController& controller) { return all()[&controller]; }
    static void release (const StackController& controller) { all().erase (&controller); }

private:
    static std::map<const StackController*, StackSlotDraws>& all()
    {
        static std::map<const StackController*, StackSlotDraws> draws;
        return draws;
    }

    std::vector<int> waited;
    int last = 0;
};
