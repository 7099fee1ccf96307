#pragma once

#include "Audio/TimeStretcher.h"

#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

// Time stretch and pitch shift of a whole render, with exact-length, aligned output:
// Rubber Band's start pad is fed and its start delay trimmed, so output frame k lines up
// with input frame k x tempo, and after `finish` the output holds exactly
// max(1, ceil(input frames / tempo)) frames (the tail played out, then cut or padded).
// The ratios are fixed per configure. Input streams in blocks of any size; output is
// read as it becomes ready.
//
// Ownership and threads: owned by one render on one worker thread; allocates freely.
class OfflineTimeStretcher
{
public:
    OfflineTimeStretcher();
    ~OfflineTimeStretcher();

    // tempoRatio: input frames per output frame; transposeRatio: frequency ratio.
    // Returns false on bad arguments.
    bool configure (double sampleRate, int numChannels, double tempoRatio, double transposeRatio,
                    TimeStretcher::Engine engine = TimeStretcher::Engine::finer);

    // Feeds input frames (one pointer per channel); nothing after `finish`.
    void process (const float* const* input, int numFrames);

    // Ends the input and makes the rest of the output ready; returns the total output length.
    juce::int64 finish();

    // Output frames ready to read, and reading them (returns frames read).
    int getNumReady() const noexcept { return (int) (ready.empty() ? 0 : ready[0].size() - readPos); }
    int read (float* const* output, int maxFrames);

    juce::int64 getInputLength() const noexcept { return inputFrames; }
    juce::int64 getOutputLength() const noexcept { return outputFrames; }

private:
    void feed (const float* const* input, int numFrames);
    void drain();
    void append (const float* const* frames, int numFrames);

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    int numChannels = 0;
    double tempo = 1.0;
    juce::int64 inputFrames = 0, outputFrames = 0, toTrim = 0, limit = -1;
    bool finished = false;
    std::vector<std::vector<float>> ready;
    size_t readPos = 0;
    juce::AudioBuffer<float> scratch, silence;
};
