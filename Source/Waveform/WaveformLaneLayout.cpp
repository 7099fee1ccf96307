/*
 * Cuts a height into lanes of whole rows, stacked from the top.
 */
#include "WaveformLaneLayout.h"

#include <algorithm>

std::vector<WaveformLaneLayout::Lane> WaveformLaneLayout::build (int height, size_t laneCount)
{
    const int h = std::max (0, height);
    const int n = (int) std::max<size_t> (1, laneCount);

    if (n == 2)
    {
        const int half = h / 2, quarter = h / 4;
        return { { 0, half, quarter }, { h - half, half, h - half + quarter } };
    }

    std::vector<Lane> lanes;
    lanes.reserve ((size_t) n);
    int previous = 0;
    // Height 10 in 3 lanes gives edges 4, 7 and 10, hence heights 4, 3 and 3; the last edge equals
    // h, so no row is left over.
    for (int i = 1; i <= n; ++i)
    {
        // ceil (i * h / n) in integers.
        const int edge = (int) (((long long) n - 1 + (long long) i * h) / n);
        const int laneHeight = std::max (0, edge - previous);
        lanes.push_back ({ previous, laneHeight, previous + laneHeight / 2 });
        previous = edge;
    }
    return lanes;
}
