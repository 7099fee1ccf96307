/*
 * Feeds known sound into audio code and measures what comes out. A reader serves samples from
 * memory, pump draws a source through in blocks as a playback device would, and the measuring
 * functions reduce the result to a frequency or a level. None of them keeps state between calls
 * apart from the reader's data and its failure flag.
 */
#include "Audio/ChainTestSupport.h"

#include <cmath>
#include <cstring>

namespace velto::test
{
VectorReader::VectorReader (std::vector<std::vector<float>> channels, double rate)
    : juce::AudioFormatReader (nullptr, "Memory"), data (std::move (channels))
{
    sampleRate = rate;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    numChannels = (unsigned int) data.size();
    // The first channel sets the length for all, which is why the channels must be equally long.
    lengthInSamples = data.empty() ? 0 : (juce::int64) data[0].size();
}

bool VectorReader::readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count)
{
    for (int c = 0; c < numDest; ++c)
    {
        if (dest[c] == nullptr)
            continue;
        // JUCE passes int pointers even for float readers; with usesFloatingPointData set, the
        // buffers hold floats.
        auto* out = reinterpret_cast<float*> (dest[c]) + offset;
        // Outputs beyond the stored channels repeat the last one, so mono data fills both sides of
        // a stereo buffer.
        const auto& channel = data[(size_t) juce::jmin (c, (int) data.size() - 1)];
        for (int i = 0; i < count; ++i)
        {
            const auto pos = start + i;
            out[i] = (pos >= 0 && pos < lengthInSamples) ? channel[(size_t) pos] : 0.0f;
        }
    }
    // A told failure still fills the buffers; the return value alone reports it.
    return ! shouldFail;
}

// Exact up to 16777216, beyond which a float cannot hold every whole number.
std::vector<float> ramp (int length)
{
    std::vector<float> values ((size_t) length);
    for (int i = 0; i < length; ++i)
        values[(size_t) i] = (float) i;
    return values;
}

juce::AudioBuffer<float> pump (juce::AudioSource& source, int blockSize, int total, int channels)
{
    juce::AudioBuffer<float> out (channels, total);
    out.clear();
    for (int done = 0; done < total; done += blockSize)
    {
        // The last block shrinks to fit: 100 frames in blocks of 64 are pulled as 64 and 36.
        const int n = juce::jmin (blockSize, total - done);
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, done, n));
    }
    return out;
}

double estimateFrequency (const float* x, int count, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = 1; i < count; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Finds where the line between the two samples meets zero: -0.25 followed by 0.75
            // gives 0.25 past the earlier sample.
            const double t = (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    // N crossings span N - 1 whole periods.
    return (crossings - 1) * sampleRate / (last - first);
}

double rms (const float* x, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += (double) x[i] * x[i];
    return count > 0 ? std::sqrt (sum / count) : 0.0;
}
} // namespace velto::test
