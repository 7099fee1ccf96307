#pragma once

#include "Audio/ResettableBufferingAudioSource.h"
#include "Audio/TimeStretchAudioSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Plays one stack: up to 16 slots, each holding one sample, mixed at a common stack tempo.
// A SYNC one-shot is decoded (at most 8 s) and retriggered on the slot's 16-step pattern;
// a SYNC loop with a tempo is stretched offline to whole bars and plays locked to the bar
// grid; everything else streams from disk through a read-ahead buffer.
//
// AudioEngine::installStackMixer creates and owns the one instance, prepares it, calls
// getNextAudioBlock after the audition voices and hands it to its reaper thread, which
// calls reap on every pass and finally deletes it. The stack controller is the only
// client on the message thread.
//
// Threads: setters, start and construction on the message thread (prepareToPlay also on
// the device thread); build jobs on `buildPool`; stream read-ahead on `readerThread`;
// getNextAudioBlock on the audio thread, which only try-locks and, in the normal course,
// neither allocates nor frees; reap and the destructor on the reaper thread. The scalar
// slot settings are atomics that the controller writes directly. Lock order: slotLock
// before retiredLock; trashLock is never taken together with another.
class StackMixerSource : public juce::AudioSource
{
public:
    // One slot's player. Sources are declared so that they die from the resampler back to
    // the reader.
    struct VoiceChain
    {
        std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
        std::unique_ptr<ResettableBufferingAudioSource> buffering;
        std::unique_ptr<TimeStretchAudioSource> stretch;
        std::unique_ptr<juce::ResamplingAudioSource> resampler;

        juce::int64 targetLength = 0; // stretched length in device samples, 0 when not stretched
        juce::int64 sourceLength = 0; // file samples behind targetLength
        double readerRate = 0.0;

        bool loopReady = false;
        juce::AudioBuffer<float> loopBuffer;
        juce::int64 loopLength = 0;

        bool isOneShot = false;
        juce::AudioBuffer<float> oneShotBuffer;

        bool streams() const noexcept { return resampler != nullptr; }
    };

    struct Slot
    {
        std::unique_ptr<VoiceChain> chain; // guarded by slotLock
        std::atomic<bool> active { false };
        std::atomic<float> gain { 1.0f };
        std::atomic<bool> muted { false };
        std::atomic<int> generation { 0 };
        std::atomic<bool> sync { false };
        std::atomic<double> bpm { 0.0 };
        std::atomic<bool> isLoop { true };
        std::atomic<int> category { 0 };
        juce::String tags; // guarded by slotLock
        std::atomic<juce::uint16> stepMask { 0 };
        std::atomic<int> stepCount { 16 };
        std::atomic<double> positionSeconds { 0.0 };

        // Written by the install (under slotLock) and the audio thread (holding slotLock).
        int rampRemaining = 0, rampTotal = 0;
        int readIndex = -1, fadeRemaining = 0;

        // Diagnostics: builds installed into this slot and the generation of the last one.
        std::atomic<int> installs { 0 };
        std::atomic<int> installedGeneration { -1 };
    };

    struct Retired
    {
        std::unique_ptr<VoiceChain> chain;
        int remaining = 0, total = 0;
    };

    StackMixerSource();
    // Waits for the build jobs and the reading thread without a limit (never kills one).
    ~StackMixerSource() override;

    // Stopping with a limit (a quit, or a mixer taken out of the engine): requestStop asks
    // the build jobs and the reading thread to end, at once and without waiting; hasStopped
    // tells, without waiting, whether they have; waitForStop waits up to limitMs (-1: no
    // limit). False when a build or a read is still stuck then: it was let go and runs in
    // this mixer, which its owner must keep allocated for good.
    void requestStop();
    bool hasStopped() const;
    bool waitForStop (int limitMs);

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;

    // Adds the stack's output into the region while playing; adds nothing (and does not
    // advance) for blocks of more than 8192 samples or more than 8 channels.
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    // Deletes finished voice chains when none of this mixer's callbacks is in flight.
    void reap();

    void setSlotCount (int count);
    // playMode: 0 FREE, 1 SYNC. A mask of 0 picks the automatic pattern for the sound.
    void setSlot (int slot, const juce::File& file, float gain, bool muted, int playMode, double bpm, bool isLoop,
                  int category, const juce::String& tags, juce::uint16 mask);
    void clearSlot (int slot);
    void setStackTempo (double bpm);
    void setLooping (bool shouldLoop);
    // Plays from position 0 with SYNC slots reset; FREE streams resume where they were.
    // Stopping is clearing `playing`.
    void start();

    // Pattern index 0 other, 1 kick, 2 snare, 3 hats and percussion.
    static int choosePattern (int category, const juce::String& tags);
    static juce::uint16 defaultMask (int patternIndex) noexcept;
    // Device samples per bar of four beats (2 s when the tempo is not positive).
    static juce::int64 barLengthFor (double bpm, double sampleRate) noexcept;
    // A position carried over a bar-length change, keeping its bar and its place in it.
    static juce::int64 rescalePosition (juce::int64 position, juce::int64 oldBar, juce::int64 newBar) noexcept;

    double getStackTempo() const noexcept { return stackTempo.load(); }
    juce::int64 getBarLength() const noexcept { return barLength.load(); }
    double getSampleRate() const noexcept { return sampleRate.load(); }
    int getRampLength() const noexcept { return rampLength.load(); }
    int getSlotCount() const noexcept { return slotCount.load(); }
    bool isLooping() const noexcept { return looping.load(); }
    // Diagnostics: replaced chains not yet deleted (fading, waiting for the reaper).
    int getPendingDisposalCount();

    std::function<void()> onSampleRateChanged;

    std::array<Slot, 16> slots;
    std::atomic<bool> playing { false };
    std::atomic<juce::int64> playPosition { 0 };
    std::atomic<int> callbacksInFlight { 0 };

    // Held by the mixer's own threads; public so tests can make them busy.
    juce::CriticalSection slotLock, retiredLock, trashLock;

    static constexpr int maxSlots = 16;
    static constexpr int maxBlockSamples = 8192;
    static constexpr int maxChannels = 8;
    static constexpr int listReserve = 32;

private:
    class BuildJob;

    struct BuildRequest
    {
        int slot = 0, generation = 0;
        juce::File file;
        bool sync = false;
        double bpm = 0.0;
        bool isLoop = true;
        int category = 0;
        juce::String tags;
    };

    void scheduleBuild (BuildRequest request);
    std::unique_ptr<VoiceChain> buildChain (const BuildRequest& request, const std::function<bool()>& shouldStop);
    void install (const BuildRequest& request, std::unique_ptr<VoiceChain> chain);
    void retireCurrentLocked (int slot);
    void updateBarLength();
    bool renderLoop (juce::AudioFormatReader& reader, VoiceChain& chain, juce::int64 renderLength, double tempoRatio,
                     int channels, const std::function<bool()>& shouldStop);
    void renderOneShotBlock (Slot& slot, VoiceChain& chain, int n, int channels, juce::int64 position) noexcept;
    void renderLoopBlock (Slot& slot, VoiceChain& chain, int n, int channels, juce::int64 position) noexcept;
    void renderStreamBlock (Slot& slot, VoiceChain& chain, int n) noexcept;
    void mixScratch (const juce::AudioSourceChannelInfo& info, int n, int channels) noexcept;
    void playRetired (const juce::AudioSourceChannelInfo& info, int n, int channels) noexcept;
    void clearScratch (int channels, int n) noexcept;
    bool movePendingToTrash() noexcept;
    void parkPendingInRetired() noexcept;

    std::vector<Retired> retired;                       // guarded by retiredLock
    std::vector<std::unique_ptr<VoiceChain>> trash;       // guarded by trashLock
    std::vector<std::unique_ptr<VoiceChain>> pendingTrash; // audio thread only

    juce::AudioFormatManager formatManager;
    juce::TimeSliceThread readerThread { "StackMixerReader" };
    // Null once stopped (a pool let go is leaked with its job).
    std::unique_ptr<juce::ThreadPool> buildPool = std::make_unique<juce::ThreadPool> (4);
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    bool stopped = false, stoppedCleanly = true;

public:
    // Tests: called on a build job with its file open, just before it reads it.
    static inline std::function<void()> testHookInBuildRead;

private:

    std::atomic<int> slotCount { 16 };
    std::atomic<double> stackTempo { 120.0 };
    std::atomic<juce::int64> barLength { 0 };
    std::atomic<bool> looping { true };
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> blockSize { 512 };
    std::atomic<int> rampLength { 240 };
    juce::AudioBuffer<float> scratch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StackMixerSource)
};
