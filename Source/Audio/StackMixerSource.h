#pragma once

#include "Audio/LockFreeResamplingSource.h"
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
// Threads: setters, start and construction on the message thread (prepareToPlay and
// releaseResources also on the device thread, never during a callback); build jobs on
// `buildPool`; stream read-ahead on `readerThread`; getNextAudioBlock on the audio thread,
// which takes no lock, never waits, allocates or frees; reap and the destructor on the
// reaper thread. The scalar slot settings are atomics that the controller writes directly.
// A built chain reaches the audio thread through its slot's one-place mailbox: the writer
// (holding slotLock, which the audio thread never takes) swaps in the newest chain or the
// clear mark, and sends one the audio thread had not taken yet to the trash; the audio
// thread swaps it out at the top of its next block, so a hand-over never costs any slot a
// block. What the audio thread lets go returns to reap through a lock-free queue.
// Lock order: slotLock before trashLock.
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
        std::unique_ptr<LockFreeResamplingSource> resampler;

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
        // The newest chain handed over (taken by the audio thread or not yet), null once
        // cleared. Guarded by slotLock; it stays allocated while it is the slot's newest.
        VoiceChain* chain = nullptr;
        std::atomic<bool> active { false };
        std::atomic<float> gain { 1.0f };
        std::atomic<bool> muted { false };
        std::atomic<int> generation { 0 };
        std::atomic<bool> sync { false };
        std::atomic<double> bpm { 0.0 };
        std::atomic<bool> isLoop { true };
        std::atomic<int> category { 0 };
        juce::String tags; // guarded by slotLock
        juce::File file;   // the sample set last; guarded by slotLock
        std::atomic<juce::uint16> stepMask { 0 };
        std::atomic<int> stepCount { 16 };
        std::atomic<double> positionSeconds { 0.0 };

        // The mailbox: a chain (or the clear mark) the audio thread has not taken yet.
        std::atomic<VoiceChain*> handOver { nullptr };

        // Diagnostics: builds installed into this slot and the generation of the last one.
        std::atomic<int> installs { 0 };
        std::atomic<int> installedGeneration { -1 };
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

    // Deletes the chains the audio thread let go of and those it never took, when none of
    // this mixer's callbacks is in flight.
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

    // Held by the mixer's writers and its reaper, never by the audio thread; public so tests
    // can make them busy.
    juce::CriticalSection slotLock, trashLock;

    static constexpr int maxSlots = 16;
    static constexpr int maxBlockSamples = 8192;
    static constexpr int maxChannels = 8;
    static constexpr int listReserve = 32;
    // Fading tails the audio thread holds at once, and chains it can hand back unreaped.
    static constexpr int maxTails = 64;
    static constexpr int releaseCapacity = 128;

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

    // The audio thread's own state of a slot: the chain it plays and where it is in it.
    struct Voice
    {
        VoiceChain* chain = nullptr;
        int rampRemaining = 0, rampTotal = 0;
        int readIndex = -1, fadeRemaining = 0;
    };

    // A chain let go by its slot: a stream fades out over `remaining` samples.
    struct Tail
    {
        VoiceChain* chain = nullptr;
        int remaining = 0, total = 0;
    };

    void scheduleBuild (BuildRequest request);
    std::unique_ptr<VoiceChain> buildChain (const BuildRequest& request, const std::function<bool()>& shouldStop);
    void install (const BuildRequest& request, std::unique_ptr<VoiceChain> chain);
    void retireCurrentLocked (int slot);
    void handOverLocked (int slot, std::unique_ptr<VoiceChain> chain);
    void updateBarLength();
    bool renderLoop (juce::AudioFormatReader& reader, VoiceChain& chain, juce::int64 renderLength, double tempoRatio,
                     int channels, const std::function<bool()>& shouldStop);
    void takeHandOvers (bool sounding) noexcept;
    void letGo (Voice& voice, bool sounding) noexcept;
    bool release (VoiceChain* chain) noexcept;
    void renderOneShotBlock (Slot& slot, Voice& voice, int n, int channels, juce::int64 position) noexcept;
    void renderLoopBlock (Slot& slot, VoiceChain& chain, int n, int channels, juce::int64 position) noexcept;
    void renderStreamBlock (Slot& slot, VoiceChain& chain, int n) noexcept;
    void mixScratch (const juce::AudioSourceChannelInfo& info, int n, int channels) noexcept;
    void playTails (const juce::AudioSourceChannelInfo* info, int n, int channels) noexcept;
    void clearScratch (int channels, int n) noexcept;
    void freeEverything();

    // Audio thread only (and whoever frees everything once no callback can run).
    std::array<Voice, maxSlots> voices;
    std::array<Tail, maxTails> tails;
    int tailCount = 0;
    int restartsSeen = 0;
    std::atomic<int> tailsHeld { 0 }; // tailCount, for the diagnostics
    std::atomic<int> restarts { 0 };  // starts asked for; the audio thread rewinds one-shots

    // Chains the audio thread let go of, for reap (read under trashLock).
    juce::AbstractFifo releaseFifo { releaseCapacity + 1 };
    std::array<VoiceChain*, releaseCapacity + 1> released {};
    std::vector<std::unique_ptr<VoiceChain>> trash; // never taken by the audio thread; guarded by trashLock
    VoiceChain clearMark; // the mailbox's "clear the slot", never played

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
