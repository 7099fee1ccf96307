#pragma once

#include "Audio/TimeStretcher.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <mutex>

// Changes tempo and/or pitch of the stream it pulls, through a TimeStretcher, while
// staying positionable: positions are those of the source (not scaled); the tempo ratio
// only changes how fast they advance. Mode 0, ratios within 0.001 of 1, blocks too big
// for the scratch buffers, or a stretcher not built yet pass the source through untouched.
//
// Owned by a playback context (or a stack voice); does not own its source.
// Threads: the engine writes `mode`, `tempoRatio`, `transposeRatio` from control threads
// (single stores, read once per block); getNextAudioBlock runs on the audio thread and
// neither allocates nor locks; prepareToPlay and releaseResources run on a loader or
// control thread while the audio thread does not use this source.
class TimeStretchAudioSource : public juce::PositionableAudioSource
{
public:
    explicit TimeStretchAudioSource (juce::PositionableAudioSource* source,
                                     TimeStretcher::Engine engine = TimeStretcher::defaultEngine);
    ~TimeStretchAudioSource() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;

    // Building a stretcher costs milliseconds of CPU, wasted on every file loaded at ratio 1.
    // The owner may clear this before preparing: prepareToPlay then leaves the stretcher
    // unbuilt, and ensureStretcher builds it once the mode and ratios need one.
    bool configureWhenPrepared = true;

    // After prepareToPlay, on a control or loader thread: builds the stretcher if the mode
    // and ratios about to be stored need one and it has none yet. Called before storing
    // them, so the audio thread never finds them without a stretcher. Returns whether a
    // stretcher is ready.
    bool ensureStretcher (int newMode, double newTempo, double newTranspose);
    // Whether the mode and ratios given need the stretcher.
    static bool needsStretcher (int mode, double tempo, double transpose) noexcept;
    // Tests: called at the start of every stretcher build, on the thread that builds it.
    static inline std::function<void()> testHookInBuild;
    bool hasStretcher() const noexcept { return stretcherReady.load (std::memory_order_acquire); }
    // Whether ensureStretcher would build one now for these (milliseconds of CPU).
    bool wouldBuildStretcher (int newMode, double newTempo, double newTranspose) const noexcept
    {
        return prepared.load() && needsStretcher (newMode, newTempo, newTranspose) && ! hasStretcher();
    }
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;
    void setLooping (bool shouldLoop) override;

    // The engine's playback mode number; 0 bypasses the stretcher.
    std::atomic<int> mode { 0 };
    // Input frames consumed per output frame.
    std::atomic<double> tempoRatio { 1.0 };
    // Pitch factor.
    std::atomic<double> transposeRatio { 1.0 };
    // The owner sets the file rate before preparing (the stretcher runs at it); after
    // prepareToPlay it holds the prepare rate.
    std::atomic<double> sampleRate { 44100.0 };
    // Raised just before a seek that continues the same sound (a loop's jump back): that
    // seek keeps the stretcher's state, so no gap opens while it refills. One seek only.
    std::atomic<bool> keepStateOnNextSeek { false };

private:
    bool buildStretcher();

    juce::PositionableAudioSource* source;
    const TimeStretcher::Engine engine;
    std::atomic<bool> prepared { false };
    std::atomic<bool> needsReset { false };
    // Raised once the stretcher and its buffers are built; the audio thread touches neither before.
    std::atomic<bool> stretcherReady { false };
    std::mutex configureMutex; // control and loader threads only
    double stretcherRate = 44100.0;
    int numChannels = 2;
    int maxBlock = 8192;
    TimeStretcher stretcher;
    bool stretcherLive = false; // audio thread only
    juce::AudioBuffer<float> inBuffer, outBuffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeStretchAudioSource)
};
