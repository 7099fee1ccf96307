#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// The stacks feature's mixer as the audio engine sees it. AudioEngine::installStackMixer
// creates one with the default constructor, owns it, prepares it, calls getNextAudioBlock
// on the audio thread after the audition voices and retires it for its reaper thread to
// delete. For now it holds no slots and adds nothing; the stacks feature fills it in.
//
// Threads: prepareToPlay / releaseResources from the device thread (through the engine);
// getNextAudioBlock on the audio thread (never waits, never allocates); reap on the engine's
// reaper thread; start and the playing flag from any thread.
class StackMixerSource : public juce::AudioSource
{
public:
    StackMixerSource() = default;
    ~StackMixerSource() override = default;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;

    // Adds the stack's output into the region while playing; adds nothing for blocks of more
    // than 8192 samples or more than 8 channels.
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    // Deletes retired voice chains when none of this mixer's callbacks is in flight.
    void reap();

    // Starts the stack's output; the engine clears `playing` when it removes the mixer.
    void start() noexcept { playing.store (true); }

    std::atomic<bool> playing { false };
    std::atomic<int> callbacksInFlight { 0 };

    static constexpr int maxBlockSamples = 8192;
    static constexpr int maxChannels = 8;

private:
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> blockSize { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StackMixerSource)
};
