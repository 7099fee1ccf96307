#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// Helpers for the playback chain tests: in-memory readers, pumping and measuring.
namespace velto::test
{
// A float reader over in-memory channels (all of equal length); can be told to fail.
class VectorReader : public juce::AudioFormatReader
{
public:
    VectorReader (std::vector<std::vector<float>> channels, double rate);
    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override;

    bool shouldFail = false;

private:
    std::vector<std::vector<float>> data;
};

// Values equal to their index: every sample says where it came from.
std::vector<float> ramp (int length);

// Pulls `total` frames through the source in blocks of `blockSize` (stereo).
juce::AudioBuffer<float> pump (juce::AudioSource& source, int blockSize, int total, int channels = 2);

// Frequency of a clean periodic signal from its rising zero crossings (interpolated).
double estimateFrequency (const float* samples, int count, double sampleRate);

// Root mean square of a stretch of samples.
double rms (const float* samples, int count);
} // namespace velto::test
