#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// Start, stop, position and gain over a positionable source, as juce::AudioTransportSource
// does it (a 256-sample fade on stop, a gain ramp from block to block, playback ending
// with the stream), but the audio thread never waits: play state and gain are atomics
// read once at the top of a block, and positions go straight to the source, whose own
// seek is safe against the audio thread. A position set after a stop whose fade-out block
// the audio thread has not rendered yet is kept until it has (or until the next start),
// so the fade is of the sound that stopped and the stop never waits for the device. No
// change message is sent from the audio thread; owners poll isPlaying.
//
// Owned by a playback context; does not own its source.
// Threads: getNextAudioBlock on the audio thread; start, stop, setPosition, setGain and the
// queries on control threads; setSource, prepareToPlay and releaseResources only while no
// block is being rendered (before the transport is published, on the device thread with
// the device stopped, or once it is retired).
class LockFreeTransportSource : public juce::PositionableAudioSource
{
public:
    LockFreeTransportSource() = default;
    ~LockFreeTransportSource() override;

    // Rewinds the new source and prepares it when the transport is prepared; releases the old.
    void setSource (juce::PositionableAudioSource* newSource);

    // A position kept back by a stop is applied first.
    void start();
    // Returns at once; the audio thread fades the next block out.
    void stop();
    bool isPlaying() const noexcept { return playing.load(); }
    // Applies a position kept back by a stop once its fade-out has been rendered; owners
    // call it from time to time (a device that stalled renders it only when it comes back).
    void settlePendingPosition();

    void setPosition (double seconds);
    double getCurrentPosition() const;
    double getLengthInSeconds() const;
    bool hasStreamFinished() const noexcept;
    // Audio thread: the last block read the source, and whether that read moved the position
    // (a fade-out whose position is kept back did not, nor a read-ahead miss).
    bool didLastBlockRead() const noexcept { return lastBlockRead; }
    bool didLastBlockAdvance() const noexcept { return lastBlockAdvanced; }

    void setGain (float newGain) noexcept { gain.store (newGain); }
    float getGain() const noexcept { return gain.load(); }

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;

private:
    juce::PositionableAudioSource* source = nullptr;
    std::atomic<double> sampleRate { 0.0 };
    int blockSize = 0;
    bool isPrepared = false;

    std::atomic<bool> playing { false };
    // Stops asked for, and the last of them the audio thread has finished rendering: it
    // reads the count before `playing`, so a block that saw a stop's number also saw the
    // stop, and one that ends silent and not rendering on stores that number.
    std::atomic<juce::uint32> stopsAsked { 0 }, stopsDone { 0 };
    // Set by control threads while a stop's fade is still to be rendered; -1: none.
    std::atomic<juce::int64> pendingPosition { -1 };

    bool isFadeOutPending() const noexcept { return (juce::int32) (stopsDone.load() - stopsAsked.load()) < 0; }
    std::atomic<float> gain { 1.0f };

    // Audio thread only.
    bool rendering = false;
    bool lastBlockRead = false, lastBlockAdvanced = false;
    float lastGain = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LockFreeTransportSource)
};
