#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace velto::test
{
// Reads through another reader, calling `beforeRead` on the reading thread before each
// read: what a test holds to stand for a read stuck in a slow disk.
class HookedReader : public juce::AudioFormatReader
{
public:
    HookedReader (juce::AudioFormatReader* source, std::function<void()> hook)
        : juce::AudioFormatReader (nullptr, source->getFormatName()), inner (source), beforeRead (std::move (hook))
    {
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        lengthInSamples = inner->lengthInSamples;
        numChannels = inner->numChannels;
        usesFloatingPointData = inner->usesFloatingPointData;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        if (beforeRead)
            beforeRead();
        return inner->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> inner;
    std::function<void()> beforeRead;
};
} // namespace velto::test
