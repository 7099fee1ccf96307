#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "Audio/LockFreeResamplingSource.h"
#include "Audio/ResettableBufferingAudioSource.h"

#include <array>
#include <deque>
#include <functional>
#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

// Instant audition: makes a sample sound the moment it is selected, before the full
// playback chain is ready. The first 4096 frames of recently seen files are kept at the
// device rate in a head cache; a voice starts from its head at once while a streaming
// chain for the rest of the file is built in the background and spliced in at frame 4096.
// Whoever reads or keeps a head (a build, the pre-warm) also notes when it last found the
// file there: a head seen within recentLookMs sounds at once, with no look at the disk on
// the caller's thread; an older one sounds once a build thread has opened the file, so a
// file gone since sounds nothing. A file found gone drops its head.
// Up to 20 voices sound together; a voice taken over while sounding fades out over 5 ms.
// A cached head is never written once stored: voices share it, and the last one to let it
// go (the reaper, or a thread handing the next voice over) frees it.
//
// Owned by the audio engine (one per engine).
// Threads:
//  - message thread: play, stopAll, prewarmHeads, hasActiveVoices;
//  - device thread: prepareToPlay, releaseResources;
//  - audio thread: getNextAudioBlock only; it takes no lock, never waits, never allocates or
//    frees. Voices reach it fully built through a lock-free queue it drains at the top of
//    each block, so a hand-over never costs it a block, nor the voices already sounding;
//  - reaper thread: reap, which deletes chains and buffers the audio thread let go of;
//  - the pool's own build and pre-warm threads run the background jobs.
// stopAll may be called from any thread except the audio thread.
class AuditionPool
{
public:
    static constexpr int numVoices = 20;
    static constexpr int headFrames = 4096;
    static constexpr int maxCachedHeads = 512;
    static constexpr int maxBlockSamples = 8192;
    static constexpr int maxOutputChannels = 8;
    static constexpr int retiredCapacity = 128;

    AuditionPool();
    // Waits for the background jobs without a limit (never kills one).
    ~AuditionPool();

    // Stopping with a limit (a quit): requestStop asks every job and the reading thread to
    // end, at once and without waiting; waitForStop waits up to limitMs (-1: no limit).
    // False when a job or the reading thread is still inside a read then: it was let go
    // and still uses this pool and the formats it was given, so the owner must keep both
    // allocated for good. After either, nothing plays or builds any more.
    void requestStop();
    bool waitForStop (int limitMs);

    // Starts an audition of the file; a negative id plays an uncached, unnamed file. Looks
    // at no file: when a build thread's open of it fails, nothing more sounds and
    // whenUnopened is called there, unless the voice was taken over or stopped first.
    void play (int sampleId, const juce::File& file, juce::AudioFormatManager& formats,
               std::function<void()> whenUnopened = {});
    // Whether the sample's head is cached at the device's rate (its voice needs no read).
    bool hasCachedHead (int sampleId) const;

    // Silences every voice and fade-out at once, and cancels builds still running, so no
    // voice can start sounding after this returns.
    void stopAll();

    // True while any voice sounds (fade-outs do not count).
    bool hasActiveVoices() const;
    // Raised at every start and end of a voice's sound, on whichever thread it happens: a
    // look that compares it sees a sound that began and ended between two of its looks.
    juce::uint32 getSoundChanges() const noexcept { return soundChanges.load(); }

    // Caches the heads of the given files in the background, in order, and looks again at
    // the files of cached heads not seen for a while; a newer list or a play cancels what
    // is left of the previous list.
    void prewarmHeads (const std::vector<std::pair<int, juce::File>>& items,
                       juce::AudioFormatManager& formats);

    // Drops every cached head: the ids they were cached under name other files once the
    // library is wiped. A read still running stores nothing.
    void forgetCachedHeads();
    // For tests.
    int getCachedHeadCount() const;

    void prepareToPlay (double newSampleRate, int newBlockSize);
    void releaseResources();

    // Adds the sounding voices into the given region.
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info);

    // Deletes retired chains and buffers when no audio callback is running. Without a
    // prepared device it first ends what the audio thread would have played out by now.
    void reap();

    //==============================================================================
    using SharedHead = std::shared_ptr<const juce::AudioBuffer<float>>;

    struct HeadCacheEntry
    {
        SharedHead head;                    // 4096 frames at sampleRate, 1 or 2 channels
        double sourceSampleRate = 0.0;
        double sampleRate = 0.0;
        int sourceChannels = 1;
        // The file the head was read from: a sample relinked or renamed keeps its id.
        juce::String path;
        // When a worker last found that file there (lookClockMs).
        juce::int64 seenAtMs = 0;
    };

    // How long after a look at its file a cached head still sounds without another one.
    static constexpr int defaultRecentLookMs = 2000;
    static inline std::atomic<int> recentLookMs { defaultRecentLookMs };
    // Tests: another window while it lives.
    struct RecentLookWindow
    {
        explicit RecentLookWindow (int ms) { recentLookMs.store (ms); }
        ~RecentLookWindow() { recentLookMs.store (defaultRecentLookMs); }
    };
    // A steady clock in milliseconds.
    static juce::int64 lookClockMs() noexcept;

    // The streaming chain of a voice; members are destroyed resampler first, reader last.
    // The read-ahead buffer is the playback chain's own, whose audio-thread side only
    // try-locks, so a voice never waits for a decode on the audio thread.
    struct BuiltChain
    {
        std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
        std::unique_ptr<ResettableBufferingAudioSource> bufferingSource;
        std::unique_ptr<LockFreeResamplingSource> resampler;

        bool isEmpty() const noexcept { return resampler == nullptr && bufferingSource == nullptr && readerSource == nullptr; }
    };

    // What the audio thread lets go of: a chain and/or a finished fade-out's tail buffer.
    struct Retired
    {
        BuiltChain chain;
        SharedHead tail;
    };

private:
    friend struct AuditionPoolTestAccess;

    // What the message thread knows of a voice; guarded by voiceLock, which the audio
    // thread never takes. The audio thread only writes endedGeneration.
    struct Voice
    {
        std::atomic<int> generation { 0 };
        int sampleId = -1;
        juce::int64 startedMs = 0;
        // The generation whose head was handed over (-1: none sounds).
        std::atomic<int> soundingGeneration { -1 };
        // The generation the audio side let end (played out, or its head ran out with no chain).
        std::atomic<int> endedGeneration { -1 };
        // The generation whose chain was handed over.
        std::atomic<int> publishedGeneration { -1 };
        // The generation whose build ended (set without any lock).
        std::atomic<int> buildEndedFor { -1 };

        bool isSounding() const noexcept
        {
            const int g = generation.load();
            return soundingGeneration.load() == g && endedGeneration.load() != g;
        }
    };

    // A voice as the audio side plays it; only the holder of the render role touches it.
    struct RenderVoice
    {
        SharedHead head;
        int headLength = 0;
        int headPos = 0;
        BuiltChain chain;
        bool chainReady = false;
        bool active = false;
        int generation = -1;
        int fadeInRemaining = 0;
        int fadeInTotal = 0;
        juce::int64 startedMs = 0;
        double lengthSec = 0.0; // the file's length, known once its chain is in
        int buildGen = 0;       // the build started with it
    };

    struct FadingVoice
    {
        BuiltChain chain;
        SharedHead tail;
        int tailLength = 0;
        int tailPos = 0;
        bool chainReady = false;
        int fadeRemaining = 0;
        int fadeTotal = 0;
        bool inUse = false;
    };

    // Everything the audio side is handed, built completely beforehand. Objects it replaces
    // go to the retire queue, or stay in the slot for the next writer to free (head buffers).
    enum class CommandType { start, prime, chain, stopAll };
    struct Command
    {
        CommandType type = CommandType::start;
        int voice = 0;
        int generation = 0;
        SharedHead head;
        int headLength = 0;
        BuiltChain chain;
        double lengthSec = 0.0;
        int fadeIn = 0;
        juce::int64 startedMs = 0;
        int buildGen = 0;
    };
    static constexpr int commandCapacity = 256;
    static constexpr int maxFadingVoices = 2 * numVoices;

    bool isHeadCached (int sampleId) const;
    bool isHeadCachedFor (int sampleId, const juce::File& file) const;
    // Cached for this file and its file seen within `withinMs`.
    bool isHeadSeenWithin (int sampleId, const juce::File& file, juce::int64 withinMs) const;
    // What a worker found: a file there refreshes its head's seenAtMs, one gone drops its head.
    void noteLook (int sampleId, const juce::File& file, bool isThere);
    HeadCacheEntry buildHeadEntry (juce::AudioFormatReader& reader) const;
    // Stored only while the cache is the one of `epoch` (-1: whatever it is now).
    void storeHeadEntry (int sampleId, const juce::File& file, HeadCacheEntry entry, int epoch = -1);
    // A voice's head from a cached one: the same buffer, shared.
    static SharedHead voiceHeadFrom (const HeadCacheEntry& entry);
    BuiltChain buildChainForReader (std::unique_ptr<juce::AudioFormatReader> reader);
    void publishChain (int voiceIndex, int voiceGeneration, BuiltChain chain);
    // How a build starts its voice: it already sounds from its cached head; it sounds from
    // its cached head once the file opened; or from the head the build reads.
    enum class BuildStart { sounding, cachedAfterOpen, readHead };
    void scheduleBuild (BuildStart how, int voiceIndex, int voiceGeneration, int sampleId, const juce::File& file,
                        juce::AudioFormatManager& formats, int buildGen, std::function<void()> whenUnopened);
    void runBuild (BuildStart how, int voiceIndex, int voiceGeneration, int sampleId, const juce::File& file,
                   juce::AudioFormatManager& formats, int buildGen, int epoch, const std::function<void()>& whenUnopened);
    // The cached head of the file as a voice's head; empty when none is cached.
    SharedHead cachedVoiceHead (int sampleId, const juce::File& file) const;
    // Hands the head to the voice, unless it was taken over or stopped meanwhile.
    bool primeVoice (int voiceIndex, int voiceGeneration, SharedHead head);
    void runPrewarm (const std::vector<std::pair<int, juce::File>>& items,
                     juce::AudioFormatManager& formats, int generation, int epoch);
    bool isBuildCurrent (int voiceIndex, int voiceGeneration, int buildGen) const;
    static std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file,
                                                                juce::AudioFormatManager& formats);
    int chainBlockSize() const noexcept;

    // Hands a command to the audio side; called under voiceLock. Never waits: while the
    // queue is full (a device that stalled) commands wait in order in `overflow`.
    void pushCommand (Command&& command);
    // Moves waiting commands into the queue as far as it has room; under voiceLock.
    void moveOverflowIn();
    // The reaper's part: drops waiting commands a later one makes pointless (their voice
    // moved on, a later stop of everything) into `dropped`, freed by the caller outside
    // the lock, then moves the rest in.
    void tidyOverflow (std::vector<Command>& dropped);
    bool isStale (const Command& command) const noexcept;

    // Render-role helpers: the audio thread, or without a device the reaper.
    bool tryTakeRenderRole() noexcept;
    void takeRenderRole() noexcept;
    void releaseRenderRole() noexcept;
    void applyPendingCommands();
    bool applyCommand (Command& command);
    int retireSpace() const noexcept;
    void retire (BuiltChain&& chain, SharedHead&& tail);
    void endVoice (int index);
    void mixVoice (int index, const juce::AudioSourceChannelInfo& info);
    void mixVoiceChain (int index, const juce::AudioSourceChannelInfo& info, int destOffset, int count);
    void mixFadingVoice (FadingVoice& fading, const juce::AudioSourceChannelInfo& info);
    void applyFadeIn (RenderVoice& voice, int count);
    void addScratchTo (const juce::AudioSourceChannelInfo& info, int destOffset, int count, int scratchChannels);
    void retireFinishedFadingVoices();
    // Without a device nothing plays voices out: a voice ends once its length has passed
    // on the clock, and fade-outs (5 ms) end at once, as the audio thread would end them.
    void retirePlayedOutVoices (juce::int64 nowMs);

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    // Declared before everything that holds a buffering source, so it outlives them.
    juce::TimeSliceThread readerThread { "AuditionPoolReader" };
    bool stopped = false, stoppedCleanly = true;

    // Taken by the threads that hand voices over, never by the audio thread.
    juce::CriticalSection voiceLock;
    std::array<Voice, numVoices> voices;

    // Message side to audio side, written under voiceLock, read by the render role.
    std::array<Command, commandCapacity> commands;
    juce::AbstractFifo commandFifo { commandCapacity };
    // Commands that found the queue full, oldest first; under voiceLock.
    std::deque<Command> overflow;

    // Owned by the render role.
    std::atomic<bool> renderRoleTaken { false };
    std::array<RenderVoice, numVoices> renderVoices;
    std::array<FadingVoice, maxFadingVoices> fadingVoices;

    // Audio side to reaper: what the audio side let go of. Read under retireReadLock.
    std::array<Retired, retiredCapacity> retired;
    juce::AbstractFifo retiredFifo { retiredCapacity };
    juce::CriticalSection retireReadLock;

    std::atomic<juce::uint32> soundChanges { 0 };
    std::atomic<int> prewarmGeneration { 0 };
    std::atomic<int> buildGeneration { 0 };

    mutable juce::CriticalSection headCacheLock;
    int headEpoch = 0; // raised by forgetCachedHeads, under headCacheLock
    int currentHeadEpoch() const;
    std::map<int, HeadCacheEntry> headCache;
    std::list<int> lruOrder;
    std::unordered_map<int, std::list<int>::iterator> lruIndex;

    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> blockSize { 512 };
    std::atomic<int> fadeSamples { 240 };

    juce::AudioBuffer<float> scratch;
    // Between the device's prepareToPlay and releaseResources.
    std::atomic<bool> devicePrepared { false };

    // Last, so they are drained and destroyed before anything their jobs touch. Null
    // once stopped (a pool let go is leaked with its job).
    std::unique_ptr<juce::ThreadPool> buildPool = std::make_unique<juce::ThreadPool> (4);
    std::unique_ptr<juce::ThreadPool> prewarmPool = std::make_unique<juce::ThreadPool> (1);

public:
    // Tests: called on a build job with its file open, just before it reads the head.
    static inline std::function<void()> testHookInBuildRead;
    // Benchmarks: called on the caller's thread at these steps of play and stopAll.
    enum class Step { stopAllIn, stopAllOut, playIn, voiceHandedOver, playOut };
    static inline std::function<void (Step)> benchHookStep;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AuditionPool)
};
