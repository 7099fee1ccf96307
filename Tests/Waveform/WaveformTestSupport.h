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

// Files holding "held" decode as silence, but their reader waits on a gate first, so a
// test can hold a decode job in the middle of its work. Like any real format it knows its
// content: readers are chosen by what a file holds, and every format is offered it.
struct GatedFormat : juce::AudioFormat
{
    explicit GatedFormat (std::shared_ptr<juce::WaitableEvent> g, juce::int64 framesToServe = 44100)
        : juce::AudioFormat ("Gated", ".gated"), gate (std::move (g)), frames (framesToServe)
    {
    }
    juce::Array<int> getPossibleSampleRates() override { return { 44100 }; }
    juce::Array<int> getPossibleBitDepths() override { return { 32 }; }
    bool canDoStereo() override { return false; }
    bool canDoMono() override { return true; }

    struct Reader : BufferReader
    {
        Reader (juce::InputStream* in, GatedFormat& f)
            : BufferReader ({ std::vector<float> ((size_t) f.frames, 0.5f) }, 44100.0), stream (in), format (f)
        {
        }
        bool readSamples (int* const* d, int n, int o, juce::int64 s, int count) override
        {
            format.gate->wait (10000);
            ++format.readsServed;
            return BufferReader::readSamples (d, n, o, s, count);
        }
        std::unique_ptr<juce::InputStream> stream;
        GatedFormat& format;
    };

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails) override
    {
        if (in->readString() == "held")
            return new Reader (in, *this);
        if (deleteStreamIfOpeningFails)
            delete in;
        return nullptr;
    }
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&,
                                              int) override
    {
        return nullptr;
    }
    std::shared_ptr<juce::WaitableEvent> gate;
    juce::int64 frames = 44100;
    std::atomic<int> readsServed { 0 };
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
