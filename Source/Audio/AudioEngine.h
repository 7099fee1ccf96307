#pragma once

#include "Audio/AuditionPool.h"
#include "Audio/ClipGainEnvelope.h"
#include "Audio/DirectionalReader.h"
#include "Audio/LockFreeTransportSource.h"
#include "Audio/PlaybackMode.h"
#include "Audio/PositionableResamplingSource.h"
#include "Audio/ResettableBufferingAudioSource.h"
#include "Audio/StackMixerSource.h"
#include "Audio/TimeStretchAudioSource.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The application's single playback engine. The main component owns it and forwards its
// audio callbacks to it. It plays one loaded file at a time through a PlaybackContext built
// on a loader pool and published to the audio thread by pointer, mixes in the audition
// voices and an optional stack mixer, and applies fades, gains, the clip-gain envelope and
// the meters in getNextAudioBlock.
//
// Threads: every public operation runs on the message thread, except getNextAudioBlock
// (audio thread: takes no engine mutex, allocates and frees nothing), prepareToPlay and
// releaseResources (device thread) and publishContext (loader threads). Replaced contexts,
// mixers and envelopes go to retire lists that the "AudioEngineReaper" thread deletes when
// no audio callback is in flight. State read across threads is atomic.
class AudioEngine : public juce::AudioSource,
                    public juce::ChangeBroadcaster,
                    private juce::Timer
{
public:
    // One loaded file: reader -> direction -> read-ahead -> stretch -> resampling -> transport.
    struct PlaybackContext
    {
        PlaybackContext() = default;
        ~PlaybackContext();

        // Declared so that members die from the transport backwards.
        std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
        std::unique_ptr<ResettableBufferingAudioSource> bufferingSource;
        std::unique_ptr<TimeStretchAudioSource> stretchSource;
        std::unique_ptr<PositionableResamplingSource> resamplingSource;
        std::unique_ptr<LockFreeTransportSource> transport;
        DirectionalReader* directionalReader = nullptr; // owned by readerSource
        double fileSampleRate = 44100.0;
        double lengthSec = 0.0;
        juce::uint32 loadGeneration = 0; // the load that published it

        JUCE_DECLARE_NON_COPYABLE (PlaybackContext)
    };

    explicit AudioEngine (juce::AudioDeviceManager& deviceManager);
    // Waits for every thread and job of the engine without a limit (never kills one).
    ~AudioEngine() override;

    // The quit's stop, on the message thread once no audio callback can come any more: asks
    // the loads, the audition builds, the stack builds, the read-ahead readers and the reaper
    // to end, all at once, and waits up to limitMs (-1: no limit) for them together. False
    // when one is still inside a read then: it was let go, never killed, and still uses
    // this engine, so the owner must keep the engine allocated for good. After it, nothing
    // plays or loads.
    bool stopForQuit (int limitMs);

    // Tests: called on a load job with its file open, before the playback chain is built.
    static inline std::function<void()> testHookInLoadRead;
    // Tests: called on the audio thread in every block, before and after the transport renders.
    static inline std::atomic<void (*) (bool transportRendered)> testHookInBlock { nullptr };
    // A pitch or tempo change that waits for its stretcher, built on a loader thread.
    bool isRatioChangePending() const noexcept { return stretcherBuildsInFlight.load() > 0; }

    //==== audio source (device thread / audio thread)
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    //==== loading
    // Loads the file on the loader pool and makes it current; plays once published when asked.
    void requestLoadFile (const juce::File& file, bool playWhenLoaded);
    // The length the window reads while the requested file loads (the library's figure for
    // it) in place of the last file's; the file's own replaces it when published. Does
    // nothing once the newest request is published.
    void setLengthWhileLoading (double seconds);
    // Installs a finished context (or none, clearing playback) unless a newer one is published.
    void publishContext (std::unique_ptr<PlaybackContext> context, juce::uint32 generation);

    //==== transport
    void play();
    void stop();
    void togglePlay();
    // Sounds the file on an audition voice. Looks at no file here: a head seen lately
    // sounds at once, any other once a build thread opened the file; when that open fails,
    // nothing sounds and the audition's start is taken back (auditionStartMs to 0) a moment
    // later on the message thread.
    void playAudition (int sampleId, const juce::File& file);
    // Plays the transport from where it is once a worker found the file there (a stalled
    // drive holds the worker, not the window); dropped if a stop, play, load or audition
    // comes first.
    void playWhenFileIsThere (const juce::File& file);
    void promoteAuditionToTransport (PlaybackContext& context, double elapsedSec, bool resetBuffer, bool rememberStart);
    void setPitchRatio (double ratio, PlaybackMode mode);
    void setReverse (bool reverse);
    // A seek from the editor while no audition sounds: transport, positionSec and playStartSec.
    void seekTransport (double seconds);
    // A jump of the playing transport (a selection loop): transport and positionSec only, so
    // a stop still returns to where playback started. A loop's jump back keeps the
    // time-stretch state, so the sound runs on across the jump without a gap.
    void jumpTransport (double seconds, bool keepStretchState = false);

    //==== device changes, stack mixer, clip gain
    void rebuildContextForDeviceChange();
    StackMixerSource* installStackMixer();
    void removeStackMixer();
    void installClipGainEnvelope (std::unique_ptr<ClipGainEnvelope> envelope);

    // The 50 ms poll; also called directly by owners that want an immediate check.
    void pollTransportState();

    //==== queries
    bool isAuditionSounding() const;
    // The transport plays or an audition voice sounds: what the window shows as playing.
    // Any thread.
    bool isSounding() const;
    // Raised at every start and end of a sound, the transport's or a voice's: compared
    // between two looks, it tells of a sound that started and ended in between. Any thread.
    juce::uint32 getSoundChanges() const noexcept;
    double getAuditionElapsedSec() const;
    AuditionPool& getAuditionPool() noexcept { return auditionPool; }
    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }
    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }
    juce::String getCurrentFilePath() const;
    // Diagnostics: contexts accepted by publishContext so far, and retired objects not yet deleted.
    int getPublishCount() const noexcept { return publishCount.load(); }
    int getRetiredCount();

    static juce::int64 nowMs() noexcept { return juce::Time::currentTimeMillis(); }

private:
    class LoadJob;
    class ReaperThread;

    juce::AudioDeviceManager& deviceManager;

    std::mutex contextMutex;
    std::unique_ptr<PlaybackContext> contextOwner;
    std::vector<std::unique_ptr<PlaybackContext>> retiredContexts;
    juce::uint32 publishedGeneration = 0; // guarded by contextMutex

    juce::AudioFormatManager formatManager;
    juce::TimeSliceThread readAheadThread { "AudioEngineThread" };
    AuditionPool auditionPool;

    std::mutex mixerMutex;
    std::unique_ptr<StackMixerSource> mixerOwner;
    std::vector<std::unique_ptr<StackMixerSource>> retiredStackMixers;

    // Null once stopped (a pool let go is leaked with its job).
    std::unique_ptr<juce::ThreadPool> loaderPool = std::make_unique<juce::ThreadPool> (4);
    std::atomic<juce::uint32> loadGeneration { 0 };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

public:
    //==== state shared with the audio thread and read by the user interface
    std::atomic<PlaybackContext*> currentContext { nullptr };
    std::atomic<StackMixerSource*> stackMixer { nullptr };
    std::atomic<ClipGainEnvelope*> clipGainEnvelope { nullptr };
    std::atomic<int> callbacksInFlight { 0 };

    std::atomic<bool> playWhenLoaded { false };
    std::atomic<double> pendingSeekSec { -1.0 };

    std::atomic<bool> reversed { false };
    std::atomic<bool> returnToStartOnStop { true };
    std::atomic<bool> playing { false };
    std::atomic<bool> wasPlaying { false };
    std::atomic<double> pitchRatio { 1.0 };
    std::atomic<PlaybackMode> playbackMode { PlaybackMode::TimeStretch };
    std::atomic<double> playStartSec { 0.0 };
    std::atomic<double> fileSampleRate { 44100.0 };
    std::atomic<double> deviceSampleRate { 44100.0 };
    std::atomic<int> deviceBlockSize { 512 };
    std::atomic<float> outputGain { 1.0f };
    std::atomic<float> fadeInSec { 0.0f };
    std::atomic<float> fadeOutSec { 0.0f };
    // In double: a float is a frame or more off past a few million frames.
    std::atomic<double> lengthSec { 0.0 };
    std::atomic<double> positionSec { 0.0 };
    std::atomic<float> dspGain { 1.0f };
    std::atomic<juce::int64> auditionStartMs { 0 };
    // Runs that stopped by reaching the end of the file, counted by the transport poll
    // when it sees one; the window's loop restart and its MIDI sync follow it, since the
    // end handling may already have moved the position back by the time the window looks.
    std::atomic<juce::uint32> endsReached { 0 };

    // Meters of the last block, read by the level meter in this order.
    std::atomic<float> peakLeft { 0.0f }, peakRight { 0.0f }, rmsLeft { 0.0f }, rmsRight { 0.0f };

private:
    std::mutex envelopeMutex;
    std::vector<std::unique_ptr<ClipGainEnvelope>> retiredEnvelopes;

    // Audio thread only.
    float lastClipGain = 1.0f;
    // A move overlapped a block that read the file: whether that read came before or after
    // the move's seek is unknown, so the next block no move overlaps takes the transport's.
    bool playheadNeedsResync = false;
    const PlaybackContext* lastClipGainContext = nullptr;

    // Written on the message thread, read there and on the device thread; never on the audio thread.
    mutable std::mutex pathMutex;
    juce::String currentFilePath;
    std::atomic<int> publishCount { 0 };
    // Raised by each audition, play, stop and load: a late answer from a worker's look at
    // a file acts only if none came since it was asked.
    std::atomic<juce::uint32> playRequests { 0 };
    // Raised by each audition: a failed open takes back only the newest one's start.
    std::atomic<juce::uint32> auditionRequests { 0 };
    // Stretcher builds running on the loader pool, each with a context it may still use:
    // the reaper deletes no retired context while there is one.
    std::atomic<int> stretcherBuildsInFlight { 0 };
    std::atomic<juce::uint32> ratioChanges { 0 };
    std::atomic<bool> contextReleased { false };
    // Changes of `playing` made through setPlaying.
    std::atomic<juce::uint32> transportChanges { 0 };
    // Moves of the playhead by control threads (a seek, a play, a stop, a publish), begun
    // and finished: a block that one overlapped leaves positionSec to it.
    std::atomic<juce::uint32> playheadMovesBegun { 0 }, playheadMovesDone { 0 };
    class PlayheadMove;

    std::unique_ptr<ReaperThread> reaper;
    bool stopped = false, stoppedCleanly = true;
    juce::WeakReference<AudioEngine> selfRef; // set once at construction; copied by posted callbacks

    void timerCallback() override;
    // Any thread, the audio thread included (no lock, no allocation).
    void setPlaying (bool isPlaying) noexcept;

    std::unique_ptr<PlaybackContext> buildContext (std::unique_ptr<juce::AudioFormatReader> reader);
    void startLoad (const juce::File& file, bool playWhenLoaded, double seekSec);
    void runLoadJob (const juce::File& file, juce::uint32 generation, juce::ThreadPoolJob& job);
    bool isLoadCurrent (juce::uint32 generation) const;
    void applyRatioAndMode (PlaybackContext& context) const;
    struct StretchRatios
    {
        int mode = 0;
        double tempo = 1.0, transpose = 1.0, resampling = 1.0;
    };
    StretchRatios ratiosFor (const PlaybackContext& context) const;
    void handOverSoundingAudition (PlaybackContext& context, double auditionElapsed);
    void buildStretcherThenApply (PlaybackContext* context, juce::uint32 ratioChange, double auditionElapsed,
                                  juce::int64 auditionStarted);
    void playLocked (PlaybackContext* context);
    void stopLocked (PlaybackContext* context);
    void promoteLocked (PlaybackContext& context, double elapsedSec, bool resetBuffer, bool rememberStart);
    double clampedAuditionStart (double elapsedSec) const;
    bool stoppedAtEnd (PlaybackContext& context) const;
    void handleEndOfPlayback();
    void reapOnce();
    void retire (std::unique_ptr<PlaybackContext> context);

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioEngine)
    JUCE_DECLARE_NON_COPYABLE (AudioEngine)
};
