#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

// Linear-interpolating sample-rate converter with a second-order low-pass, the same
// arithmetic as juce::ResamplingAudioSource, for the audio thread: the ratio is an atomic
// read once at the top of each block and a flush is a request the next block carries out,
// so a control thread changing either never holds anything the audio thread waits for.
// A block that needs more input than the buffer prepared holds is rendered in pieces
// rather than growing the buffer.
//
// Owned by a playback chain; does not own its input.
// Threads: setResamplingRatio and flushBuffers from any thread; getNextAudioBlock on the
// audio thread (or on the thread building the chain before it is published);
// prepareToPlay and releaseResources only while no block is being rendered.
class LockFreeResamplingSource : public juce::AudioSource
{
public:
    LockFreeResamplingSource (juce::AudioSource* input, int numChannels);
    ~LockFreeResamplingSource() override;

    // Input samples per output sample; negative values are taken as 0.
    void setResamplingRatio (double samplesInPerOutputSample) noexcept;
    double getResamplingRatio() const noexcept { return ratio.load (std::memory_order_relaxed); }
    // Drops what the converter holds (after a seek of its input) before the next block.
    void flushBuffers() noexcept;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

private:
    struct FilterState
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };

    void flushNow() noexcept;
    // One piece of a block, for which the buffer has room.
    void render (const juce::AudioSourceChannelInfo& info, double localRatio);
    int largestPieceFor (double localRatio) const noexcept;
    void createLowPass (double frequencyRatio) noexcept;
    void applyFilter (float* samples, int num, FilterState& fs) const noexcept;

    juce::AudioSource* input;
    const int numChannels;
    std::atomic<double> ratio { 1.0 };
    std::atomic<bool> flushRequested { false };

    // Audio thread only (and prepare / release).
    double lastRatio = 1.0;
    double coefficients[6] {};
    juce::AudioBuffer<float> buffer;
    int bufferPos = 0, sampsInBuffer = 0;
    double subSampleOffset = 0.0;
    std::vector<FilterState> filterStates;
    std::vector<const float*> srcBuffers;
    std::vector<float*> destBuffers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LockFreeResamplingSource)
};
