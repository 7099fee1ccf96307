#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

// Reads a file forwards or backwards. Reversed, position n stands for file sample
// L - 1 - n, and positions past the beginning of the file read as silence, so the whole
// file plays backwards from position 0 and then falls silent.
//
// Owns the wrapped reader. The engine flips `reverse` from control threads; the read-ahead
// thread reads through `readSamples`, which picks the direction once per call.
class DirectionalReader : public juce::AudioFormatReader
{
public:
    explicit DirectionalReader (juce::AudioFormatReader* readerToWrap);
    ~DirectionalReader() override = default;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    std::atomic<bool> reverse { false };

private:
    std::unique_ptr<juce::AudioFormatReader> reader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DirectionalReader)
};
