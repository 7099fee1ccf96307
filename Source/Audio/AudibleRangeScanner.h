#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>

// Finds where a file's sound starts and ends: the first and the last frame in which any
// channel reaches the audibility threshold. Reads the file block by block into one reused
// buffer, so memory stays at one block whatever the length. Stateless; any thread.
class AudibleRangeScanner
{
public:
    static constexpr int blockFrames = 4096;
    static constexpr float threshold = 0.01f; // -40 dBFS
    static constexpr double fallbackSampleRate = 44100.0;

    struct Range
    {
        juce::int64 firstFrame = -1;
        juce::int64 lastFrame = -1;
        double sampleRate = fallbackSampleRate;

        double startSeconds() const noexcept { return (double) firstFrame / sampleRate; }
        // The start time of the last audible frame, not one frame past it.
        double endSeconds() const noexcept { return (double) lastFrame / sampleRate; }
    };

    // The audible range, or nothing when the file cannot be read, holds fewer than two
    // audible frames, or shouldStop (asked between blocks) returned true.
    static std::optional<Range> scan (juce::AudioFormatManager& formats, const juce::File& file,
                                      const std::function<bool()>& shouldStop = {});
    static std::optional<Range> scan (juce::AudioFormatReader& reader, const std::function<bool()>& shouldStop = {});
};
