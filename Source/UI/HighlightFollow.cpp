#include "HighlightFollow.h"

#include "Database/SampleListIndex.h"

#include <cstdint>
#include <vector>

PlacedSelection PlacedSelection::of (const SelectionTargets& samples, const SampleListIndex& next, int offset, int rowCount,
                                     int anchorId)
{
    if (testHookPlacing)
        testHookPlacing();
    PlacedSelection placed;
    if (rowCount <= 0)
        return placed;

    // Marked by row and read back in order: a whole list's samples need no sort.
    std::vector<uint8_t> chosen ((size_t) rowCount);
    const auto mark = [&] (int id)
    {
        const int position = next.positionOf (id);
        const int row = position < 0 ? -1 : position - offset;
        if (row < 0 || row >= rowCount)
            return;
        chosen[(size_t) row] = 1;
        if (id == anchorId)
            placed.anchor = row;
    };
    if (samples.isKnown())
    {
        for (const int id : samples.ids)
            mark (id);
    }
    else if (samples.list != nullptr)
    {
        // Read where they are, never copied out.
        const auto& all = samples.list->getIds();
        for (int i = 0; i < samples.rows.getNumRanges(); ++i)
        {
            const auto range = samples.rows.getRange (i);
            const auto first = (size_t) juce::jmax (0, samples.listOffset + range.getStart());
            const auto end = juce::jmin (all.size(), (size_t) juce::jmax (0, samples.listOffset + range.getEnd()));
            for (size_t position = first; position < end; ++position)
                mark (all[position]);
        }
    }

    // The whole span, then each gap cut from it in order: a cut only ever splits the last
    // range, where adding the rows range by range re-sorts every range each time.
    int firstRow = -1, lastRow = -1;
    for (int row = 0; row < rowCount; ++row)
        if (chosen[(size_t) row] != 0)
        {
            firstRow = firstRow < 0 ? row : firstRow;
            lastRow = row;
        }
    if (firstRow < 0)
        return placed;
    placed.rows.addRange ({ firstRow, lastRow + 1 });
    for (int row = firstRow; row < lastRow;)
    {
        if (chosen[(size_t) row] != 0)
        {
            ++row;
            continue;
        }
        int end = row;
        while (chosen[(size_t) end] == 0)
            ++end;
        placed.rows.removeRange ({ row, end });
        row = end;
    }
    if (placed.anchor < 0)
        placed.anchor = lastRow;
    return placed;
}
