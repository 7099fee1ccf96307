#pragma once

#include <cstddef>
#include <vector>

// Divides a waveform's height into one lane per channel. Two lanes take the upper and
// lower halves (an odd middle row belongs to neither); any other count splits the height
// as evenly as whole rows allow. Pure; any thread.
class WaveformLaneLayout
{
public:
    struct Lane
    {
        int top = 0;
        int height = 0;
        int centre = 0;
    };

    static std::vector<Lane> build (int height, size_t laneCount);
};
