#include "AudioEngine.h"
#include "AudioFileOpener.h"

#include "Platform/ThreadStopping.h"
#include "Platform/PoolJobs.h"

#include <cmath>

namespace
{
// Counts a device-thread call as in flight so that the reaper deletes nothing it may touch.
struct InFlightScope
{
    explicit InFlightScope (std::atomic<int>& c) : count (c) { count.fetch_add (1); }
    ~InFlightScope() { count.fetch_sub (1); }
    std::atomic<int>& count;
};
} // namespace

//==============================================================================
class AudioEngine::LoadJob : public juce::ThreadPoolJob
{
public:
    LoadJob (AudioEngine& e, std::shared_ptr<std::atomic<bool>> a, juce::File f, juce::uint32 g)
        : juce::ThreadPoolJob ("AudioEngineLoad"), engine (e), alive (std::move (a)), file (std::move (f)), generation (g)
    {
    }

    JobStatus runJob() override
    {
        // The engine waits for its loader pool before it is destroyed; `alive` guards the rest.
        if (alive->load())
            engine.runLoadJob (file, generation, *this);
        return jobHasFinished;
    }

private:
    AudioEngine& engine;
    std::shared_ptr<std::atomic<bool>> alive;
    juce::File file;
    juce::uint32 generation;
};

//==============================================================================
// Brackets a move of the playhead by a control thread, so that an audio block it overlaps
// leaves positionSec to it.
class AudioEngine::PlayheadMove
{
public:
    explicit PlayheadMove (AudioEngine& e) : engine (e) { engine.playheadMovesBegun.fetch_add (1); }
    ~PlayheadMove() { engine.playheadMovesDone.fetch_add (1); }

private:
    AudioEngine& engine;

    JUCE_DECLARE_NON_COPYABLE (PlayheadMove)
};

//==============================================================================
class AudioEngine::ReaperThread : public juce::Thread
{
public:
    explicit ReaperThread (AudioEngine& e) : juce::Thread ("AudioEngineReaper"), engine (e) {}

    void run() override
    {
        while (! threadShouldExit())
        {
            engine.reapOnce();
            wait (50);
        }
    }

private:
    AudioEngine& engine;
};

//==============================================================================
AudioEngine::PlaybackContext::~PlaybackContext()
{
    if (transport != nullptr)
        transport->setSource (nullptr);

    transport.reset();
    resamplingSource.reset();
    stretchSource.reset();
    bufferingSource.reset();
    readerSource.reset();
}

//==============================================================================
AudioEngine::AudioEngine (juce::AudioDeviceManager& dm)
    : deviceManager (dm)
{
    AudioFileOpener::registerFormats (formatManager);
    readAheadThread.startThread (juce::Thread::Priority::high);
    selfRef = this;
    reaper = std::make_unique<ReaperThread> (*this);
    reaper->startThread (juce::Thread::Priority::normal);
    startTimer (50);
}

AudioEngine::~AudioEngine()
{
    // An owner that was told a job was let go does not destroy the engine.
    jassert (stoppedCleanly);
    stopForQuit (-1);
}

bool AudioEngine::stopForQuit (int limitMs)
{
    if (stopped)
        return stoppedCleanly;
    stopped = true;
    stopTimer();

    if (auto* old = clipGainEnvelope.exchange (nullptr))
    {
        std::lock_guard<std::mutex> lock (envelopeMutex);
        retiredEnvelopes.emplace_back (old);
    }

    alive->store (false);
    loadGeneration.fetch_add (1);
    stackMixer.store (nullptr);
    currentContext.store (nullptr);
    setPlaying (false);

    // Everything is asked at once, then waited for within one limit. What does not end in
    // time is inside a read (a dead drive): it is let go, never killed, and everything it
    // may still reach (this engine, its chains and their readers) stays as it is.
    const ThreadStopping::Deadline deadline (limitMs);
    if (loaderPool != nullptr)
        loaderPool->removeAllJobs (true, 0);
    auditionPool.requestStop();
    {
        std::lock_guard<std::mutex> lock (mixerMutex);
        if (mixerOwner != nullptr)
            mixerOwner->requestStop();
        for (auto& mixer : retiredStackMixers)
            mixer->requestStop();
    }
    readAheadThread.signalThreadShouldExit();
    readAheadThread.notify();
    if (reaper != nullptr)
    {
        reaper->signalThreadShouldExit();
        reaper->notify();
    }

    bool ended = ThreadStopping::drainOrAbandon (loaderPool, deadline.remaining());
    ended = auditionPool.waitForStop (deadline.remaining()) && ended;
    // A reaper let go may be deleting a retired mixer: the mixers are then left alone.
    if (ThreadStopping::stopOrAbandon (reaper, deadline.remaining()))
    {
        std::lock_guard<std::mutex> lock (mixerMutex);
        if (mixerOwner != nullptr)
            ended = mixerOwner->waitForStop (deadline.remaining()) && ended;
        for (auto& mixer : retiredStackMixers)
            ended = mixer->waitForStop (deadline.remaining()) && ended;
    }
    else
    {
        ended = false;
    }
    ended = ThreadStopping::stopOrLetGo (readAheadThread, deadline.remaining()) && ended;

    stoppedCleanly = ended;
    if (! ended)
        return false;

    while (callbacksInFlight.load() != 0)
        juce::Thread::sleep (1);

    // Every reader has ended: the chains can leave their threads.
    {
        std::lock_guard<std::mutex> lock (contextMutex);
        contextOwner.reset();
        while (! retiredContexts.empty())
            retiredContexts.pop_back();
    }
    {
        std::lock_guard<std::mutex> lock (mixerMutex);
        mixerOwner.reset();
        retiredStackMixers.clear();
    }
    {
        std::lock_guard<std::mutex> lock (envelopeMutex);
        retiredEnvelopes.clear();
    }
    return true;
}

//==============================================================================
void AudioEngine::requestLoadFile (const juce::File& file, bool shouldPlayWhenLoaded)
{
    JUCE_ASSERT_MESSAGE_THREAD

    startLoad (file, shouldPlayWhenLoaded, -1.0);
}

void AudioEngine::startLoad (const juce::File& file, bool shouldPlayWhenLoaded, double seekSec)
{
    const auto generation = loadGeneration.fetch_add (1) + 1;
    playRequests.fetch_add (1);
    pendingSeekSec.store (-1.0);

    if (loaderPool == nullptr)
        return;
    loaderPool->removeAllJobs (false, 0);

    {
        std::lock_guard<std::mutex> lock (pathMutex);
        currentFilePath = file.getFullPathName();
    }
    {
        // A block under way keeps its advance off the new file's start.
        const PlayheadMove move (*this);
        positionSec.store (0.0);
    }
    if (shouldPlayWhenLoaded)
        playWhenLoaded.store (true);

    // The resume position must be in place before the job can publish.
    if (seekSec >= 0.0)
        pendingSeekSec.store (seekSec);

    loaderPool->addJob (new LoadJob (*this, alive, file, generation), true);
}

void AudioEngine::setLengthWhileLoading (double seconds)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Under the publishing lock: a file published meanwhile keeps its own length.
    std::lock_guard<std::mutex> lock (contextMutex);
    if (publishedGeneration < loadGeneration.load())
        lengthSec.store ((float) juce::jmax (0.0, seconds));
}

bool AudioEngine::isLoadCurrent (juce::uint32 generation) const
{
    return alive->load() && loadGeneration.load() == generation;
}

std::unique_ptr<AudioEngine::PlaybackContext> AudioEngine::buildContext (std::unique_ptr<juce::AudioFormatReader> reader)
{
    auto context = std::make_unique<PlaybackContext>();
    context->transport = std::make_unique<LockFreeTransportSource>();

    const double rate = reader->sampleRate;
    const auto length = reader->lengthInSamples;
    context->fileSampleRate = rate;
    context->lengthSec = rate > 0.0 ? (double) length / rate : 0.0;

    auto* directional = new DirectionalReader (reader.release());
    directional->reverse = reversed.load();
    context->directionalReader = directional;
    context->readerSource = std::make_unique<juce::AudioFormatReaderSource> (directional, true);

    context->bufferingSource = std::make_unique<ResettableBufferingAudioSource> (context->readerSource.get(), readAheadThread,
                                                                                 false, 32768, 2, true);
    context->stretchSource = std::make_unique<TimeStretchAudioSource> (context->bufferingSource.get());
    context->stretchSource->sampleRate = rate;
    // Built only when a ratio needs it: browsing at ratio 1 loads files many times a second.
    context->stretchSource->configureWhenPrepared = false;
    context->resamplingSource = std::make_unique<PositionableResamplingSource> (context->stretchSource.get(),
                                                                                rate > 0.0 ? rate : 44100.0);

    context->transport->setSource (context->resamplingSource.get());
    context->transport->setGain (1.0f);
    return context;
}

void AudioEngine::runLoadJob (const juce::File& file, juce::uint32 generation, juce::ThreadPoolJob& job)
{
    if (! isLoadCurrent (generation))
        return;

    auto reader = AudioFileOpener::createReader (formatManager, file);
    if (reader != nullptr && testHookInLoadRead)
        testHookInLoadRead();
    std::unique_ptr<PlaybackContext> context;

    if (reader != nullptr && isLoadCurrent (generation))
    {
        const int fileChannels = (int) reader->numChannels;
        context = buildContext (std::move (reader));

        // Size the resampler's buffers for ratios up to four times the rate ratio, then set
        // the working ratio.
        const double device = deviceSampleRate.load();
        const double v = device > 0.0 ? context->fileSampleRate / device : 1.0;
        context->resamplingSource->resampler.setResamplingRatio (4.0 * juce::jmax (1.0, v));
        if (device > 0.0)
        {
            const int block = deviceBlockSize.load();
            context->transport->prepareToPlay (block, device);

            // The resampler prepares its input at the device rate times that sizing ratio,
            // but the stretcher receives audio at the file's rate: configure it for that rate,
            // or its analysis windows come out several times too long.
            const double streamRate = context->fileSampleRate > 0.0 ? context->fileSampleRate : 44100.0;
            context->stretchSource->prepareToPlay (juce::roundToInt (block * 4.0 * juce::jmax (1.0, v)), streamRate);
        }
        applyRatioAndMode (*context);

        juce::AudioBuffer<float> scratch (juce::jmax (2, fileChannels), 4096);
        scratch.clear();
        const juce::AudioSourceChannelInfo info (&scratch, 0, 4096);

        for (int attempt = 0; attempt < 4; ++attempt)
        {
            if (! isLoadCurrent (generation) || job.shouldExit())
                return;

            const auto started = juce::Time::getMillisecondCounterHiRes();
            context->bufferingSource->waitForNextAudioBlockReady (info, 50);
            if (juce::Time::getMillisecondCounterHiRes() - started < 50.0)
                break;
        }

        context->bufferingSource->setNextReadPosition (0);
        context->transport->setPosition (0.0);
    }

    if (! isLoadCurrent (generation))
        return;

    if (context == nullptr)
        playWhenLoaded.store (false);

    publishContext (std::move (context), generation);
}

void AudioEngine::publishContext (std::unique_ptr<PlaybackContext> context, juce::uint32 generation)
{
    const PlayheadMove move (*this);
    if (context != nullptr && context->directionalReader != nullptr)
        context->directionalReader->reverse = reversed.load();
    if (context != nullptr)
        context->loadGeneration = generation;

    PlaybackContext* installed = nullptr;
    {
        std::lock_guard<std::mutex> lock (contextMutex);
        if (generation <= publishedGeneration)
            return; // the offered context dies here

        publishedGeneration = generation;
        auto old = std::move (contextOwner);
        contextOwner = std::move (context);
        installed = contextOwner.get();
        currentContext.store (installed);

        fileSampleRate.store (installed != nullptr ? installed->fileSampleRate : 44100.0);
        lengthSec.store (installed != nullptr ? installed->lengthSec : 0.0);
        positionSec.store (0.0);

        if (old != nullptr)
        {
            // A callback may still be rendering it: only its reading ahead ends here, the
            // rest when the reaper deletes it.
            old->bufferingSource->stopReadingAhead();
            retiredContexts.push_back (std::move (old));
        }
        publishCount.fetch_add (1);
    }

    if (installed == nullptr)
        return;

    // A resume position belongs to the newest request; an older job still finishing its
    // publish must not take it.
    const double seek = generation == loadGeneration.load() ? pendingSeekSec.exchange (-1.0) : -1.0;
    if (seek >= 0.0)
    {
        std::lock_guard<std::mutex> lock (contextMutex);
        if (contextOwner.get() == installed)
        {
            installed->transport->setPosition (seek);
            positionSec.store (seek);
        }
    }

    if (playWhenLoaded.exchange (false))
        play();
}

//==============================================================================
AudioEngine::StretchRatios AudioEngine::ratiosFor (const PlaybackContext& context) const
{
    const double ratio = pitchRatio.load();
    const auto mode = playbackMode.load();
    const double p = ratio > 0.0 ? ratio : 1.0;
    const double device = deviceSampleRate.load();
    const double v = device > 0.0 ? context.fileSampleRate / device : 1.0;

    StretchRatios r;
    r.mode = (int) mode;
    r.resampling = v;
    switch (mode)
    {
        case PlaybackMode::Varispeed:   r.resampling = v * ratio; break;
        case PlaybackMode::TimeStretch: r.tempo = p; break;
        case PlaybackMode::PitchShift:  r.transpose = p; break;
    }
    return r;
}

void AudioEngine::applyRatioAndMode (PlaybackContext& context) const
{
    const auto r = ratiosFor (context);
    auto& stretch = *context.stretchSource;
    // Built before the ratios that need it are stored, so none plays unstretched.
    stretch.ensureStretcher (r.mode, r.tempo, r.transpose);
    stretch.mode = r.mode;
    stretch.tempoRatio = r.tempo;
    stretch.transposeRatio = r.transpose;
    context.resamplingSource->resampler.setResamplingRatio (juce::jmax (0.0, r.resampling));
}

double AudioEngine::clampedAuditionStart (double elapsedSec) const
{
    const double length = lengthSec.load();
    return (length > 0.0 && elapsedSec >= length - 0.01) ? 0.0 : elapsedSec;
}

bool AudioEngine::isAuditionSounding() const
{
    return auditionStartMs.load() != 0 && auditionPool.hasActiveVoices();
}

bool AudioEngine::isSounding() const
{
    return playing.load() || isAuditionSounding();
}

juce::uint32 AudioEngine::getSoundChanges() const noexcept
{
    // Both only ever grow, so their sum changes whenever either does.
    return transportChanges.load() + auditionPool.getSoundChanges();
}

void AudioEngine::setPlaying (bool isPlaying) noexcept
{
    if (playing.exchange (isPlaying) != isPlaying)
        transportChanges.fetch_add (1);
}

double AudioEngine::getAuditionElapsedSec() const
{
    const auto started = auditionStartMs.load();
    if (started == 0)
        return 0.0;
    return juce::jmax (0.0, (double) (nowMs() - started) * 0.001);
}

juce::String AudioEngine::getCurrentFilePath() const
{
    std::lock_guard<std::mutex> lock (pathMutex);
    return currentFilePath;
}

void AudioEngine::play()
{
    std::lock_guard<std::mutex> lock (contextMutex);
    playLocked (contextOwner.get());
}

void AudioEngine::playLocked (PlaybackContext* context)
{
    playRequests.fetch_add (1);
    const double elapsed = getAuditionElapsedSec();

    // While a newer file loads, the context in place is the sample the user left: play the
    // new one once it is in (its publish would otherwise stop this one a moment later).
    if (context == nullptr || loadGeneration.load() != publishedGeneration)
    {
        playWhenLoaded.store (true);
        return;
    }

    playWhenLoaded.store (false);
    auditionPool.stopAll();
    auditionStartMs.store (0);
    applyRatioAndMode (*context);
    promoteLocked (*context, elapsed, false, true);
}

void AudioEngine::stop()
{
    std::lock_guard<std::mutex> lock (contextMutex);
    stopLocked (contextOwner.get());
}

void AudioEngine::stopLocked (PlaybackContext* context)
{
    const PlayheadMove move (*this);
    playRequests.fetch_add (1);
    auditionPool.stopAll();
    auditionStartMs.store (0);

    if (context != nullptr)
    {
        auto& transport = *context->transport;
        const bool wasTransportPlaying = transport.isPlaying();
        transport.stop();

        if (wasTransportPlaying && returnToStartOnStop.load())
        {
            const double start = playStartSec.load();
            transport.setPosition (start);
            positionSec.store (start);
        }
        else
        {
            positionSec.store (transport.getCurrentPosition());
        }
    }

    setPlaying (false);
}

void AudioEngine::togglePlay()
{
    if (playWhenLoaded.exchange (false))
    {
        stop();
        return;
    }

    if (! isSounding())
        play();
    else
        stop();
}

void AudioEngine::playAudition (int sampleId, const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The voice's build is the look at the file: a missing one sounds nothing (a head seen
    // lately plays out its 4096 frames at most), and its start is taken back.
    playRequests.fetch_add (1);
    const auto request = auditionRequests.fetch_add (1) + 1;
    auditionPool.play (sampleId, file, formatManager, [guard = alive, engine = selfRef, request]
    {
        juce::MessageManager::callAsync ([guard, engine, request]
        {
            if (guard->load() && engine != nullptr && engine->auditionRequests.load() == request)
                engine->auditionStartMs.store (0);
        });
    });
    auditionStartMs.store (nowMs());
}

void AudioEngine::playWhenFileIsThere (const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto request = playRequests.fetch_add (1) + 1;
    if (loaderPool == nullptr)
        return;
    PoolJobs::add (*loaderPool, [guard = alive, engine = selfRef, request, file]
    {
        if (! guard->load() || ! AudioFileOpener::isFileThere (file))
            return;
        juce::MessageManager::callAsync ([guard, engine, request]
        {
            if (guard->load() && engine != nullptr && engine->playRequests.load() == request)
                engine->play();
        });
    });
}

void AudioEngine::promoteAuditionToTransport (PlaybackContext& context, double elapsedSec, bool resetBuffer, bool rememberStart)
{
    std::lock_guard<std::mutex> lock (contextMutex);
    promoteLocked (context, elapsedSec, resetBuffer, rememberStart);
}

void AudioEngine::promoteLocked (PlaybackContext& context, double elapsedSec, bool resetBuffer, bool rememberStart)
{
    const PlayheadMove move (*this);
    auto& transport = *context.transport;
    if (elapsedSec > 0.0)
        transport.setPosition (clampedAuditionStart (elapsedSec));

    if (resetBuffer)
        context.bufferingSource->reset();

    auditionPool.stopAll();
    auditionStartMs.store (0);

    const double position = transport.getCurrentPosition();
    if (rememberStart && ! transport.isPlaying())
        playStartSec.store (position);
    positionSec.store (position);

    transport.start();
    setPlaying (true);
    wasPlaying.store (true);
}

void AudioEngine::setPitchRatio (double ratio, PlaybackMode mode)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (std::abs (pitchRatio.load() - ratio) < 1.0e-9 && playbackMode.load() == mode)
        return;

    pitchRatio.store (ratio);
    playbackMode.store (mode);
    const auto change = ratioChanges.fetch_add (1) + 1;
    // Taken before a stretcher may be built for the new ratio: the hand-over starts where
    // the audition was when the ratio changed.
    const double auditionElapsed = getAuditionElapsedSec();
    const auto auditionStarted = auditionStartMs.load();

    std::lock_guard<std::mutex> lock (contextMutex);
    auto* context = contextOwner.get();
    if (context == nullptr)
        return;

    // Building a stretcher takes milliseconds: a loader thread builds it, and the new ratios
    // (with the hand-over) follow once it is ready. Meanwhile the chain plays as it did.
    const auto r = ratiosFor (*context);
    if (loaderPool != nullptr && context->stretchSource->wouldBuildStretcher (r.mode, r.tempo, r.transpose))
    {
        stretcherBuildsInFlight.fetch_add (1);
        // Counted down however the job ends, run or removed unrun at the quit.
        const auto done = std::shared_ptr<void> (nullptr, [this] (void*) { stretcherBuildsInFlight.fetch_sub (1); });
        PoolJobs::add (*loaderPool, [this, alive = alive, done, context, change, auditionElapsed, auditionStarted,
                                     load = loadGeneration.load()]
                                    {
                                        // A file asked for since builds its own chain at the new ratio
                                        // (each step with "match reference key" sets the pitch first).
                                        if (alive->load() && loadGeneration.load() == load)
                                            buildStretcherThenApply (context, change, auditionElapsed, auditionStarted);
                                    });
        return;
    }

    applyRatioAndMode (*context);
    if (isAuditionSounding())
        handOverSoundingAudition (*context, auditionElapsed);
}

void AudioEngine::buildStretcherThenApply (PlaybackContext* context, juce::uint32 change, double auditionElapsed,
                                           juce::int64 auditionStarted)
{
    // The context cannot be deleted meanwhile: the reaper waits for this job (its count).
    const auto r = ratiosFor (*context);
    context->stretchSource->ensureStretcher (r.mode, r.tempo, r.transpose);

    std::lock_guard<std::mutex> lock (contextMutex);
    // A newer change, or another file, carries on from here by itself.
    if (contextOwner.get() != context || ratioChanges.load() != change)
        return;
    applyRatioAndMode (*context);
    if (auditionStarted != 0 && auditionStartMs.load() == auditionStarted && isAuditionSounding())
        handOverSoundingAudition (*context, auditionElapsed);
}

void AudioEngine::handOverSoundingAudition (PlaybackContext& context, double auditionElapsed)
{
    const PlayheadMove move (*this);
    auto& transport = *context.transport;
    if (transport.isPlaying())
        return;
    transport.setPosition (clampedAuditionStart (auditionElapsed));
    auditionPool.stopAll();
    auditionStartMs.store (0);
    positionSec.store (transport.getCurrentPosition());
    transport.start();
    setPlaying (true);
    wasPlaying.store (true);
}

void AudioEngine::setReverse (bool reverse)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (reversed.exchange (reverse) == reverse)
        return;

    {
        std::lock_guard<std::mutex> lock (contextMutex);
        if (auto* context = contextOwner.get())
        {
            if (context->directionalReader != nullptr)
                context->directionalReader->reverse = reverse;

            if (isAuditionSounding() && ! context->transport->isPlaying())
            {
                promoteLocked (*context, getAuditionElapsedSec(), true, false);
                return;
            }

            // Drop what was read ahead in the old direction; the position keeps its value.
            context->bufferingSource->reset();
        }
    }

    auditionPool.stopAll();
    auditionStartMs.store (0);
}

void AudioEngine::seekTransport (double seconds)
{
    const PlayheadMove move (*this);
    std::lock_guard<std::mutex> lock (contextMutex);
    if (auto* context = contextOwner.get())
        context->transport->setPosition (seconds);
    positionSec.store (seconds);
    playStartSec.store (juce::jmax (0.0, seconds));
}

void AudioEngine::jumpTransport (double seconds, bool keepStretchState)
{
    const PlayheadMove move (*this);
    std::lock_guard<std::mutex> lock (contextMutex);
    if (auto* context = contextOwner.get())
    {
        if (keepStretchState && context->stretchSource != nullptr)
            context->stretchSource->keepStateOnNextSeek = true;
        context->transport->setPosition (seconds);
        // A seek that never reached the stretcher leaves no flag behind for a later one.
        if (context->stretchSource != nullptr)
            context->stretchSource->keepStateOnNextSeek = false;
    }
    positionSec.store (seconds);
}

//==============================================================================
void AudioEngine::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    const InFlightScope inFlight (callbacksInFlight);

    const double previousRate = deviceSampleRate.load();
    const int previousBlock = deviceBlockSize.load();
    const bool changed = previousRate > 0.0 && previousBlock >= 1
                         && (sampleRate != previousRate || samplesPerBlockExpected != previousBlock);

    deviceSampleRate.store (sampleRate);
    deviceBlockSize.store (samplesPerBlockExpected);

    auditionPool.prepareToPlay (sampleRate, samplesPerBlockExpected);
    if (auto* mixer = stackMixer.load())
        mixer->prepareToPlay (samplesPerBlockExpected, sampleRate);

    // A context released by releaseResources is dead until rebuilt, even at the same settings.
    const bool released = contextReleased.exchange (false);
    if ((changed || released) && currentContext.load() != nullptr)
        rebuildContextForDeviceChange();
}

void AudioEngine::releaseResources()
{
    const InFlightScope inFlight (callbacksInFlight);

    if (auto* context = currentContext.load())
    {
        context->transport->releaseResources();
        contextReleased.store (true);
    }
    auditionPool.releaseResources();
    if (auto* mixer = stackMixer.load())
        mixer->releaseResources();
}

void AudioEngine::rebuildContextForDeviceChange()
{
    const auto path = getCurrentFilePath();
    // A file gone meanwhile is found by the load's open, not looked for here: the device may
    // be reopened on the message thread.
    if (path.isEmpty())
        return;

    const double position = positionSec.load();
    const bool resumePlaying = playing.load();

    juce::MessageManager::callAsync ([guard = alive, engine = selfRef, path, position, resumePlaying]
    {
        if (! guard->load() || engine == nullptr)
            return;
        engine->startLoad (juce::File (path), resumePlaying, juce::jmax (0.0, position));
    });
}

//==============================================================================
StackMixerSource* AudioEngine::installStackMixer()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto* published = stackMixer.load())
        return published;

    auto mixer = std::make_unique<StackMixerSource>();
    if (deviceSampleRate.load() > 0.0)
        mixer->prepareToPlay (deviceBlockSize.load(), deviceSampleRate.load());

    auto* raw = mixer.get();
    {
        std::lock_guard<std::mutex> lock (mixerMutex);
        if (mixerOwner != nullptr)
        {
            mixerOwner->requestStop();
            retiredStackMixers.push_back (std::move (mixerOwner));
        }
        mixerOwner = std::move (mixer);
    }
    stackMixer.store (raw);
    return raw;
}

void AudioEngine::removeStackMixer()
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* mixer = stackMixer.exchange (nullptr);
    if (mixer == nullptr)
        return;

    mixer->playing.store (false);

    std::lock_guard<std::mutex> lock (mixerMutex);
    if (mixerOwner != nullptr)
    {
        // Its builds and reads end on their own; the reaper deletes it once they have.
        mixerOwner->requestStop();
        retiredStackMixers.push_back (std::move (mixerOwner));
    }
}

void AudioEngine::installClipGainEnvelope (std::unique_ptr<ClipGainEnvelope> envelope)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto* old = clipGainEnvelope.exchange (envelope.release()))
    {
        std::lock_guard<std::mutex> lock (envelopeMutex);
        retiredEnvelopes.emplace_back (old);
    }
}

//==============================================================================
void AudioEngine::timerCallback()
{
    pollTransportState();
}

bool AudioEngine::stoppedAtEnd (PlaybackContext& context) const
{
    if (context.transport->getCurrentPosition() >= (double) lengthSec.load() - 0.05)
        return true;

    auto* source = context.resamplingSource.get();
    if (source == nullptr)
        return true;

    return ! source->isLooping() && source->getNextReadPosition() >= source->getTotalLength();
}

void AudioEngine::pollTransportState()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const bool before = wasPlaying.load();
    bool nowPlaying = false;
    bool endReached = false;

    {
        std::lock_guard<std::mutex> lock (contextMutex);
        auto* context = contextOwner.get();

        if (context == nullptr)
        {
            if (wasPlaying.exchange (false))
                sendChangeMessage();
            return;
        }

        // A stop's return to its start waits for the fade-out, which a stalled device
        // renders only once it is back.
        context->transport->settlePendingPosition();
        nowPlaying = context->transport->isPlaying();
        if (before && ! nowPlaying)
        {
            endReached = lengthSec.load() > 0.0 && stoppedAtEnd (*context);
            setPlaying (false);
        }
        wasPlaying.store (nowPlaying);
    }

    if (endReached)
    {
        endsReached.fetch_add (1);
        juce::MessageManager::callAsync ([guard = alive, engine = selfRef]
        {
            if (guard->load() && engine != nullptr)
                engine->handleEndOfPlayback();
        });
    }

    if (nowPlaying != before)
        sendChangeMessage();
}

void AudioEngine::handleEndOfPlayback()
{
    const PlayheadMove move (*this);
    std::lock_guard<std::mutex> lock (contextMutex);
    auto* context = contextOwner.get();
    if (context == nullptr)
        return;

    // Started again since the poll saw the end (a loop going round, a quick play): that
    // run owns the transport now, and rewinding would stop it.
    auto& transport = *context->transport;
    if (transport.isPlaying())
        return;

    transport.setNextReadPosition (0);
    const double target = reversed.load() ? 0.0 : playStartSec.load();
    transport.setPosition (target);
    positionSec.store (target);
    setPlaying (false);
    wasPlaying.store (false);
}

//==============================================================================
void AudioEngine::reapOnce()
{
    // The in-flight count is read under each list's lock: anything on a list was unpublished
    // before it was pushed, so a callback that starts after this check cannot reach it.
    // The objects are deleted outside the locks: deleting a chain waits for a read of it
    // still running, and the message thread must never wait for that.
    std::vector<std::unique_ptr<PlaybackContext>> contexts;
    {
        std::lock_guard<std::mutex> lock (contextMutex);
        if (callbacksInFlight.load() == 0 && stretcherBuildsInFlight.load() == 0)
            std::swap (contexts, retiredContexts);
    }
    while (! contexts.empty())
        contexts.pop_back();

    auditionPool.reap();
    if (auto* mixer = stackMixer.load())
        mixer->reap();

    // A mixer goes once its builds and its reading thread have ended.
    std::vector<std::unique_ptr<StackMixerSource>> mixers;
    {
        std::lock_guard<std::mutex> lock (mixerMutex);
        if (callbacksInFlight.load() == 0)
        {
            for (auto it = retiredStackMixers.begin(); it != retiredStackMixers.end();)
            {
                if ((*it)->hasStopped())
                {
                    mixers.push_back (std::move (*it));
                    it = retiredStackMixers.erase (it);
                }
                else
                {
                    ++it;
                }
            }
        }
    }
    mixers.clear();

    std::vector<std::unique_ptr<ClipGainEnvelope>> envelopes;
    {
        std::lock_guard<std::mutex> lock (envelopeMutex);
        if (callbacksInFlight.load() == 0)
            std::swap (envelopes, retiredEnvelopes);
    }
}

int AudioEngine::getRetiredCount()
{
    int count = 0;
    {
        std::lock_guard<std::mutex> lock (contextMutex);
        count += (int) retiredContexts.size();
    }
    {
        std::lock_guard<std::mutex> lock (mixerMutex);
        count += (int) retiredStackMixers.size();
    }
    {
        std::lock_guard<std::mutex> lock (envelopeMutex);
        count += (int) retiredEnvelopes.size();
    }
    return count;
}
