#pragma once

#include "Waveform/WaveformPeakPyramid.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace velto::test
{
// An in-memory float reader over generated channels, counting the reads it serves.
class BufferReader : public juce::AudioFormatReader
{
public:
    BufferReader (std::vector<std::vector<float>> channelData, double rate)
        : juce::AudioFormatReader (nullptr, "Buffer"), data (std::move (channelData))
    {
        sampleRate = rate;
        numChannels = (unsigned int) data.size();
        lengthInSamples = data.empty() ? 0 : (juce::int64) data[0].size();
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        ++reads;
        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destSamples[c] == nullptr)
                continue;
            auto* dest = reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer;
            for (int i = 0; i < numSamples; ++i)
            {
                const auto s = startSampleInFile + i;
                dest[i] = c < (int) data.size() && s >= 0 && s < lengthInSamples ? data[(size_t) c][(size_t) s] : 0.0f;
            }
        }
        return true;
    }

    std::vector<std::vector<float>> data;
    std::atomic<int> reads { 0 };
};

// A deterministic signal with varied peaks: a sine times a slow ramp plus an offset.
inline std::vector<float> testSignal (size_t length, float frequency, float offset = 0.0f)
{
    std::vector<float> x (length);
    for (size_t i = 0; i < length; ++i)
        x[i] = offset + 0.8f * (float) std::sin ((double) i * frequency) * (0.2f + 0.8f * (float) i / (float) length);
    return x;
}

inline std::shared_ptr<const WaveformPeakPyramid> pyramidOf (std::vector<std::vector<float>> channels, juce::int64 spp,
                                                             double rate = 44100.0)
{
    BufferReader reader (std::move (channels), rate);
    return buildWaveformPeakPyramidFromReader (reader, spp, {});
}
} // namespace velto::test
