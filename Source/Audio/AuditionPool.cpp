#include "AuditionPool.h"
#include "AudioFileOpener.h"

#include "Platform/ThreadStopping.h"
#include "Platform/PoolJobs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
juce::int64 wallClockMs()
{
    return juce::Time::currentTimeMillis();
}

// The message thread's hold of the voices' lock, which build threads hold only to queue a
// command: waiting for it by spinning, then yielding, rather than asleep in the mutex, keeps
// the wake-up out of a new voice's start.
struct VoiceLockWithoutSleep
{
    explicit VoiceLockWithoutSleep (juce::CriticalSection& l) : lock (l)
    {
        for (int attempt = 0; ! lock.tryEnter(); ++attempt)
            if (attempt >= 64)
                std::this_thread::yield();
    }
    ~VoiceLockWithoutSleep() { lock.exit(); }
    juce::CriticalSection& lock;
    JUCE_DECLARE_NON_COPYABLE (VoiceLockWithoutSleep)
};

// Multiplies `count` samples of the first `channels` channels by a linear ramp that
// starts at `startGain` and reaches `endGain` after `rampLength` samples, then holds
// `holdGain`. Ramps are cut to their own length so a fade lasts exactly its samples,
// whatever the block size.
void applyRamp (juce::AudioBuffer<float>& buffer, int channels, int start, int count,
                float startGain, float endGain, int rampLength, float holdGain)
{
    const int ramped = juce::jmin (count, rampLength);
    for (int ch = 0; ch < channels; ++ch)
    {
        if (ramped > 0)
            buffer.applyGainRamp (ch, start, ramped, startGain, endGain);
        if (count > ramped && holdGain != 1.0f)
            buffer.applyGain (ch, start + ramped, count - ramped, holdGain);
    }
}
} // namespace

AuditionPool::AuditionPool()
{
    scratch.setSize (maxOutputChannels, maxBlockSamples);
    scratch.clear();
    readerThread.startThread (juce::Thread::Priority::high);
}

AuditionPool::~AuditionPool()
{
    // An owner that was told a job was let go does not destroy this pool.
    jassert (stoppedCleanly);
    waitForStop (-1);
}

void AuditionPool::requestStop()
{
    alive->store (false);
    ++prewarmGeneration;
    ++buildGeneration;
    for (auto* pool : { prewarmPool.get(), buildPool.get() })
        if (pool != nullptr)
            pool->removeAllJobs (true, 0);
    readerThread.signalThreadShouldExit();
    readerThread.notify();
}

bool AuditionPool::waitForStop (int limitMs)
{
    if (stopped)
        return stoppedCleanly;
    const ThreadStopping::Deadline deadline (limitMs);
    requestStop();
    const bool prewarmEnded = ThreadStopping::drainOrAbandon (prewarmPool, deadline.remaining());
    const bool buildsEnded = ThreadStopping::drainOrAbandon (buildPool, deadline.remaining());
    // A build let go may still hand a chain to the reading thread, and a read let go still
    // runs in a chain: chains and thread then stay as they are.
    stopped = true;
    stoppedCleanly = prewarmEnded && buildsEnded && ThreadStopping::stopOrLetGo (readerThread, deadline.remaining());
    if (! stoppedCleanly)
        return false;

    // The reading thread has ended: the chains can leave it. A running device drains the
    // stop itself; what it has not retired yet goes with the pool.
    stopAll();
    reap();
    return true;
}

//==============================================================================
void AuditionPool::play (int sampleId, const juce::File& file, juce::AudioFormatManager& formats,
                         std::function<void()> whenUnopened)
{
    if (benchHookStep)
        benchHookStep (Step::playIn);
    if (stopped)
        return;

    // The voice shares the cached head, so that the audio side only swaps it in. A head
    // whose file was not seen lately waits for a build thread's open instead.
    Command start;
    start.type = CommandType::start;
    auto how = BuildStart::readHead;
    if (sampleId >= 0)
    {
        const juce::ScopedLock sl (headCacheLock);
        auto it = headCache.find (sampleId);
        if (it != headCache.end() && it->second.sampleRate == sampleRate.load()
            && it->second.path == file.getFullPathName())
        {
            lruOrder.splice (lruOrder.begin(), lruOrder, lruIndex[sampleId]);
            how = BuildStart::cachedAfterOpen;
            if (lookClockMs() - it->second.seenAtMs <= recentLookMs.load())
            {
                how = BuildStart::sounding;
                start.head = voiceHeadFrom (it->second);
                start.headLength = headFrames;
            }
        }
    }
    // Queued jobs are dropped after the voice is in: the generations already turn them away.
    ++prewarmGeneration;
    const int buildGen = ++buildGeneration;
    start.buildGen = buildGen;
    start.fadeIn = fadeSamples.load();
    start.startedMs = wallClockMs();

    int voiceIndex = 0;
    int voiceGeneration = 0;
    {
        const VoiceLockWithoutSleep sl (voiceLock);

        int chosen = -1;
        for (int i = 0; i < numVoices; ++i)
        {
            if (! voices[(size_t) i].isSounding())
            {
                chosen = i;
                break;
            }
        }
        if (chosen < 0)
        {
            chosen = 0;
            for (int i = 1; i < numVoices; ++i)
                if (voices[(size_t) i].startedMs < voices[(size_t) chosen].startedMs)
                    chosen = i;
        }

        // A voice still sounding there fades out on the audio side as this one comes in.
        auto& v = voices[(size_t) chosen];
        voiceGeneration = ++v.generation;
        v.sampleId = sampleId;
        v.startedMs = start.startedMs;
        start.voice = chosen;
        start.generation = voiceGeneration;
        pushCommand (std::move (start));
        if (how == BuildStart::sounding)
            v.soundingGeneration.store (voiceGeneration);
        // Counted whether it sounds now or not: a voice taken over has ended.
        soundChanges.fetch_add (1);
        voiceIndex = chosen;
    }
    if (benchHookStep)
        benchHookStep (Step::voiceHandedOver);
    prewarmPool->removeAllJobs (false, 0);
    buildPool->removeAllJobs (false, 0);

    scheduleBuild (how, voiceIndex, voiceGeneration, sampleId, file, formats, buildGen, std::move (whenUnopened));
    if (benchHookStep)
        benchHookStep (Step::playOut);
}

void AuditionPool::stopAll()
{
    if (benchHookStep)
        benchHookStep (Step::stopAllIn);
    {
        const VoiceLockWithoutSleep sl (voiceLock);
        for (auto& v : voices)
        {
            // A build that already passed its checks must not prime or publish after this.
            ++v.generation;
            v.soundingGeneration.store (-1);
            v.sampleId = -1;
        }
        soundChanges.fetch_add (1);
        Command stop;
        stop.type = CommandType::stopAll;
        pushCommand (std::move (stop));
    }
    ++buildGeneration;
    if (buildPool != nullptr)
        buildPool->removeAllJobs (false, 0);
    if (benchHookStep)
        benchHookStep (Step::stopAllOut);
}

bool AuditionPool::hasActiveVoices() const
{
    for (auto& v : voices)
        if (v.isSounding())
            return true;
    return false;
}

void AuditionPool::pushCommand (Command&& command)
{
    // The audio side drains the queue every block, so it fills only when no device plays
    // (a reap then does the audio side's work here) or the device has stalled. Waiting for
    // room would hold whoever asked, the message thread among them.
    moveOverflowIn();
    if (overflow.empty() && commandFifo.getFreeSpace() <= 1 && ! devicePrepared.load())
    {
        reap();
        moveOverflowIn();
    }
    // The last slot is kept for a stop of everything, so that it goes in right behind what
    // is queued and a device that comes back plays none of that. What waits beside the
    // queue then is made pointless by it (every voice has moved on), so it may go first.
    const int room = commandFifo.getFreeSpace();
    const bool fits = command.type == CommandType::stopAll ? room > 0 : (overflow.empty() && room > 1);
    if (! fits)
    {
        overflow.push_back (std::move (command));
        return;
    }
    const auto scope = commandFifo.write (1);
    // What the slot still holds (a head the audio side swapped out) is let go here, on this thread.
    commands[(size_t) scope.startIndex1] = std::move (command);
}

void AuditionPool::moveOverflowIn()
{
    while (! overflow.empty() && commandFifo.getFreeSpace() > 1)
    {
        auto& next = overflow.front();
        // A start or head its voice moved on from would sound: it is freed here (a head
        // buffer). A chain goes in all the same, for the audio side to let go of.
        if (next.type == CommandType::chain || ! isStale (next))
        {
            const auto scope = commandFifo.write (1);
            commands[(size_t) scope.startIndex1] = std::move (next);
        }
        overflow.pop_front();
    }
}

bool AuditionPool::isStale (const Command& command) const noexcept
{
    // Every bump of a voice's generation comes with a later command for that voice (its
    // next start, or a stop of everything), so a stale command's effect would be undone.
    return command.type != CommandType::stopAll
           && voices[(size_t) command.voice].generation.load() != command.generation;
}

void AuditionPool::tidyOverflow (std::vector<Command>& dropped)
{
    const juce::ScopedLock sl (voiceLock);
    if (overflow.empty())
        return;
    int stopsLeft = 0;
    for (auto& c : overflow)
        stopsLeft += c.type == CommandType::stopAll ? 1 : 0;
    std::deque<Command> kept;
    for (auto& c : overflow)
    {
        const bool isStop = c.type == CommandType::stopAll;
        // A later stop of everything does all an earlier one would.
        if (isStale (c) || (isStop && stopsLeft > 1))
            dropped.push_back (std::move (c));
        else
            kept.push_back (std::move (c));
        stopsLeft -= isStop ? 1 : 0;
    }
    overflow.swap (kept);
    moveOverflowIn();
}

void AuditionPool::prewarmHeads (const std::vector<std::pair<int, juce::File>>& items,
                                 juce::AudioFormatManager& formats)
{
    if (items.empty() || stopped)
        return;

    const int generation = ++prewarmGeneration;
    prewarmPool->removeAllJobs (false, 0);

    // A cached head is looked at again once half its window has passed, so the rows about
    // to be reached keep sounding at once.
    const juce::int64 fresh = recentLookMs.load() / 2;
    std::vector<std::pair<int, juce::File>> wanted;
    for (auto& item : items)
        if (item.first >= 0 && ! isHeadSeenWithin (item.first, item.second, fresh))
            wanted.push_back (item);

    if (wanted.empty())
        return;

    auto aliveFlag = alive;
    auto* formatsPtr = &formats;
    const int epoch = currentHeadEpoch();
    PoolJobs::add (*prewarmPool, [this, aliveFlag, formatsPtr, generation, epoch, list = std::move (wanted)]
                                {
                                    if (aliveFlag->load())
                                        runPrewarm (list, *formatsPtr, generation, epoch);
                                });
}

void AuditionPool::runPrewarm (const std::vector<std::pair<int, juce::File>>& items,
                               juce::AudioFormatManager& formats, int generation, int epoch)
{
    const juce::int64 fresh = recentLookMs.load() / 2;
    for (auto& item : items)
    {
        if (! alive->load() || prewarmGeneration.load() != generation)
            return;
        if (isHeadCachedFor (item.first, item.second))
        {
            if (! isHeadSeenWithin (item.first, item.second, fresh))
                noteLook (item.first, item.second, AudioFileOpener::isFileThere (item.second));
            continue;
        }
        if (auto reader = openReader (item.second, formats))
            storeHeadEntry (item.first, item.second, buildHeadEntry (*reader), epoch);
    }
}

void AuditionPool::forgetCachedHeads()
{
    ++prewarmGeneration;
    prewarmPool->removeAllJobs (false, 0);
    const juce::ScopedLock sl (headCacheLock);
    ++headEpoch;
    headCache.clear();
    lruOrder.clear();
    lruIndex.clear();
}

int AuditionPool::getCachedHeadCount() const
{
    const juce::ScopedLock sl (headCacheLock);
    return (int) headCache.size();
}

int AuditionPool::currentHeadEpoch() const
{
    const juce::ScopedLock sl (headCacheLock);
    return headEpoch;
}

//==============================================================================
void AuditionPool::prepareToPlay (double newSampleRate, int newBlockSize)
{
    const double rate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    const int block = newBlockSize > 0 ? newBlockSize : 512;
    const double previousRate = sampleRate.exchange (rate);
    blockSize.store (block);
    fadeSamples.store (juce::jmax (8, juce::roundToInt (rate * 0.005)));

    const int scratchSize = juce::jmax (maxBlockSamples, block);
    if (scratch.getNumSamples() != scratchSize || scratch.getNumChannels() != maxOutputChannels)
    {
        scratch.setSize (maxOutputChannels, scratchSize);
        scratch.clear();
    }

    if (rate != previousRate)
    {
        // Heads made for another rate would play at the wrong speed.
        const juce::ScopedLock sl (headCacheLock);
        headCache.clear();
        lruOrder.clear();
        lruIndex.clear();
    }

    // The device calls this with its callbacks stopped: the render role is free but for a reap.
    takeRenderRole();
    for (auto& v : renderVoices)
        if (v.chain.resampler != nullptr)
            v.chain.resampler->prepareToPlay (chainBlockSize(), rate);
    devicePrepared.store (true);
    releaseRenderRole();
}

void AuditionPool::releaseResources()
{
    devicePrepared.store (false);
    takeRenderRole();
    for (auto& v : renderVoices)
        if (v.chain.resampler != nullptr)
            v.chain.resampler->releaseResources();
    releaseRenderRole();
}

void AuditionPool::retirePlayedOutVoices (juce::int64 nowMs)
{
    const double rate = sampleRate.load();
    for (int i = 0; i < numVoices; ++i)
    {
        auto& r = renderVoices[(size_t) i];
        if (! r.active)
            continue;
        const auto elapsed = nowMs - r.startedMs;
        if (r.chainReady)
        {
            if (elapsed >= (juce::int64) std::ceil (r.lengthSec * 1000.0))
                endVoice (i);
        }
        // Its head played out and no chain is coming (a newer play cancelled the build,
        // or the build ended without one): the audio thread ends such a voice too.
        else if (elapsed >= (juce::int64) std::ceil (r.headLength * 1000.0 / rate)
                 && (voices[(size_t) i].buildEndedFor.load() == r.generation || r.buildGen != buildGeneration.load()))
        {
            endVoice (i);
        }
    }
    for (auto& f : fadingVoices)
        if (f.inUse)
            f.fadeRemaining = 0;
    retireFinishedFadingVoices();
}

void AuditionPool::reap()
{
    // Without a device this thread plays the audio side's part, while no callback runs.
    if (! devicePrepared.load() && tryTakeRenderRole())
    {
        if (! devicePrepared.load())
        {
            applyPendingCommands();
            retirePlayedOutVoices (wallClockMs());
        }
        releaseRenderRole();
    }

    // Commands that waited for room go in; those a later one made pointless are freed
    // here, outside the lock.
    std::vector<Command> dropped;
    tidyOverflow (dropped);
    dropped.clear();

    // Whatever is in the queue the audio side has let go of; it is deleted here.
    const juce::ScopedLock sl (retireReadLock);
    for (int ready = retiredFifo.getNumReady(); ready > 0; --ready)
    {
        const auto scope = retiredFifo.read (1);
        const Retired taken = std::move (retired[(size_t) scope.startIndex1]);
    }
}

int AuditionPool::chainBlockSize() const noexcept
{
    // Prepared for the largest block the audio thread mixes, so a device that delivers
    // more than it announced never makes the resampler grow its buffer on the audio thread.
    return juce::jmax (blockSize.load(), maxBlockSamples);
}

//==============================================================================
bool AuditionPool::hasCachedHead (int sampleId) const
{
    return isHeadCached (sampleId);
}

bool AuditionPool::isHeadCached (int sampleId) const
{
    if (sampleId < 0)
        return false;
    const juce::ScopedLock sl (headCacheLock);
    auto it = headCache.find (sampleId);
    return it != headCache.end() && it->second.sampleRate == sampleRate.load();
}

bool AuditionPool::isHeadCachedFor (int sampleId, const juce::File& file) const
{
    if (sampleId < 0)
        return false;
    const juce::ScopedLock sl (headCacheLock);
    auto it = headCache.find (sampleId);
    return it != headCache.end() && it->second.sampleRate == sampleRate.load()
           && it->second.path == file.getFullPathName();
}

bool AuditionPool::isHeadSeenWithin (int sampleId, const juce::File& file, juce::int64 withinMs) const
{
    if (sampleId < 0)
        return false;
    const auto now = lookClockMs();
    const juce::ScopedLock sl (headCacheLock);
    auto it = headCache.find (sampleId);
    return it != headCache.end() && it->second.sampleRate == sampleRate.load()
           && it->second.path == file.getFullPathName() && now - it->second.seenAtMs <= withinMs;
}

void AuditionPool::noteLook (int sampleId, const juce::File& file, bool isThere)
{
    if (sampleId < 0)
        return;
    const auto now = lookClockMs();
    const juce::ScopedLock sl (headCacheLock);
    auto it = headCache.find (sampleId);
    if (it == headCache.end() || it->second.path != file.getFullPathName())
        return;
    if (isThere)
    {
        it->second.seenAtMs = now;
        return;
    }
    // It would sound a file that is not there; a file back again is read anew.
    if (auto at = lruIndex.find (sampleId); at != lruIndex.end())
    {
        lruOrder.erase (at->second);
        lruIndex.erase (at);
    }
    headCache.erase (it);
}

juce::int64 AuditionPool::lookClockMs() noexcept
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

AuditionPool::HeadCacheEntry AuditionPool::buildHeadEntry (juce::AudioFormatReader& reader) const
{
    const double targetRate = sampleRate.load();
    HeadCacheEntry entry;
    entry.sourceChannels = juce::jmax (1, (int) reader.numChannels);
    entry.sourceSampleRate = reader.sampleRate;
    entry.sampleRate = targetRate;
    const int headChannels = entry.sourceChannels >= 2 ? 2 : 1;
    auto head = std::make_shared<juce::AudioBuffer<float>> (headChannels, headFrames);
    head->clear();

    const double readerRate = reader.sampleRate > 0.0 ? reader.sampleRate : targetRate;
    const double ratio = readerRate / targetRate;
    const auto wanted = (juce::int64) std::ceil (headFrames * ratio) + 4;
    const int toRead = (int) juce::jmax ((juce::int64) 0, juce::jmin (reader.lengthInSamples, wanted));

    // Padding past the read frames stays silent, so the interpolator never reads garbage.
    const int padding = 16;
    juce::AudioBuffer<float> temp (entry.sourceChannels >= 2 ? 2 : 1, (int) wanted + padding);
    temp.clear();
    if (toRead > 0)
        reader.read (&temp, 0, toRead, 0, true, entry.sourceChannels >= 2);

    const bool sameRate = std::abs (readerRate - targetRate) < 1.0;
    for (int ch = 0; ch < headChannels; ++ch)
    {
        const int src = juce::jmin (ch, temp.getNumChannels() - 1);
        if (sameRate)
        {
            head->copyFrom (ch, 0, temp, src, 0, headFrames);
            continue;
        }
        // The stream resumes at the whole source frame nearest to 3840 * ratio, so the head
        // runs offset by that rounding: head frame n sits at source position
        // n * ratio + offset and frame 4096 of the stream continues it without a jump.
        // Two leading outputs absorb the interpolator's two-frame lag and move it by
        // (1 + offset), so the first kept output lands exactly on that position.
        const double exactStart = readerRate * 3840.0 / targetRate;
        const double offset = juce::jlimit (-0.5, 0.5, (double) juce::roundToInt (exactStart) - exactStart);
        juce::LagrangeInterpolator interpolator;
        interpolator.reset();
        float discard[1];
        const float* input = temp.getReadPointer (src);
        input += interpolator.process (1.0, input, discard, 1);
        input += interpolator.process (1.0 + offset, input, discard, 1);
        interpolator.process (ratio, input, head->getWritePointer (ch), headFrames);
    }
    entry.head = std::move (head);
    return entry;
}

void AuditionPool::storeHeadEntry (int sampleId, const juce::File& file, HeadCacheEntry entry, int epoch)
{
    entry.path = file.getFullPathName();
    // Every head is stored from a reader just opened on its file.
    entry.seenAtMs = lookClockMs();
    const juce::ScopedLock sl (headCacheLock);
    if (epoch >= 0 && epoch != headEpoch)
        return;
    auto found = headCache.find (sampleId);
    if (found != headCache.end())
    {
        lruOrder.splice (lruOrder.begin(), lruOrder, lruIndex[sampleId]);
        found->second = std::move (entry);
        return;
    }

    if ((int) headCache.size() >= maxCachedHeads && ! lruOrder.empty())
    {
        const int victim = lruOrder.back();
        lruOrder.pop_back();
        lruIndex.erase (victim);
        headCache.erase (victim);
    }

    lruOrder.push_front (sampleId);
    lruIndex[sampleId] = lruOrder.begin();
    headCache[sampleId] = std::move (entry);
}

AuditionPool::SharedHead AuditionPool::voiceHeadFrom (const HeadCacheEntry& entry)
{
    const auto& cached = entry.head;
    if (cached != nullptr && cached->getNumChannels() > 0 && cached->getNumSamples() >= headFrames)
        return cached;
    // A voice plays headFrames frames of it: one cut short is played padded with silence.
    const int channels = cached != nullptr ? juce::jmax (1, cached->getNumChannels()) : 1;
    auto head = std::make_shared<juce::AudioBuffer<float>> (channels, headFrames);
    head->clear();
    if (cached != nullptr)
        for (int ch = 0; ch < cached->getNumChannels(); ++ch)
            head->copyFrom (ch, 0, *cached, ch, 0, juce::jmin (cached->getNumSamples(), headFrames));
    return head;
}

std::unique_ptr<juce::AudioFormatReader> AuditionPool::openReader (const juce::File& file,
                                                                  juce::AudioFormatManager& formats)
{
    return AudioFileOpener::createReader (formats, file);
}

//==============================================================================
AuditionPool::BuiltChain AuditionPool::buildChainForReader (std::unique_ptr<juce::AudioFormatReader> reader)
{
    BuiltChain chain;
    if (reader == nullptr)
        return chain;

    const double rate = sampleRate.load();
    const int block = blockSize.load();
    const double readerRate = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;
    const int fileChannels = (int) reader->numChannels;

    chain.readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
    chain.readerSource->setLooping (false);

    chain.bufferingSource = std::make_unique<ResettableBufferingAudioSource> (chain.readerSource.get(), readerThread,
                                                                              false, 32768, 2, true);
    chain.bufferingSource->prepareToPlay (block, rate);

    chain.resampler = std::make_unique<LockFreeResamplingSource> (chain.bufferingSource.get(), 2);
    const double ratio = readerRate > 0.0 ? juce::jmax (0.0, readerRate / rate) : 1.0;
    chain.resampler->setResamplingRatio (ratio);
    chain.resampler->prepareToPlay (chainBlockSize(), rate);

    // Start 256 output frames before the end of the head and pull those frames now: the
    // resampler's history is then full and its next frame is exactly head frame 4096.
    const double startRate = readerRate > 0.0 ? readerRate : rate;
    const auto start = juce::jmin ((juce::int64) juce::roundToInt (startRate * 3840.0 / rate), length);
    // Only the buffer is positioned: its read-ahead thread already owns the reader source
    // and moves it to each section it reads, so setting the reader from here would race.
    chain.bufferingSource->setNextReadPosition (start);

    constexpr int warmFrames = 256;
    juce::AudioBuffer<float> warm (fileChannels >= 3 ? fileChannels : 2, headFrames);
    warm.clear();
    const juce::AudioSourceChannelInfo warmInfo (&warm, 0, warmFrames);
    // What the resampler asks of the buffer for those frames, starting empty.
    const int pulled = juce::jmin (juce::roundToInt (warmFrames * ratio) + 3, headFrames);
    const juce::AudioSourceChannelInfo waitInfo (&warm, 0, pulled);
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        chain.bufferingSource->waitForNextAudioBlockReady (waitInfo, 5);
        chain.bufferingSource->setNextReadPosition (start);
        chain.resampler->flushBuffers();
        chain.resampler->getNextAudioBlock (warmInfo);
        // A buffer that is busy or not yet filled hands out silence without advancing;
        // warming on that would replay frames at the splice, so warm again.
        if (chain.bufferingSource->getNextReadPosition() >= start + pulled)
            break;
    }
    return chain;
}

void AuditionPool::publishChain (int voiceIndex, int voiceGeneration, BuiltChain chain)
{
    // A pool closing takes no chain; it is deleted here, on the build thread.
    if (! alive->load())
        return;
    Command command;
    command.type = CommandType::chain;
    command.voice = voiceIndex;
    command.generation = voiceGeneration;
    if (chain.readerSource != nullptr)
        if (auto* reader = chain.readerSource->getAudioFormatReader(); reader != nullptr && reader->sampleRate > 0.0)
            command.lengthSec = (double) reader->lengthInSamples / reader->sampleRate;
    command.chain = std::move (chain);

    const juce::ScopedLock sl (voiceLock);
    auto& v = voices[(size_t) voiceIndex];
    if (v.generation.load() != voiceGeneration)
        return; // a chain that was not taken is deleted on this build thread
    pushCommand (std::move (command));
    v.publishedGeneration.store (voiceGeneration);
}

bool AuditionPool::isBuildCurrent (int voiceIndex, int voiceGeneration, int buildGen) const
{
    return alive->load() && buildGeneration.load() == buildGen
           && voices[(size_t) voiceIndex].generation.load() == voiceGeneration;
}

void AuditionPool::scheduleBuild (BuildStart how, int voiceIndex, int voiceGeneration, int sampleId, const juce::File& file,
                                  juce::AudioFormatManager& formats, int buildGen, std::function<void()> whenUnopened)
{
    auto aliveFlag = alive;
    auto* formatsPtr = &formats;
    const int epoch = currentHeadEpoch();
    PoolJobs::add (*buildPool, [this, aliveFlag, how, voiceIndex, voiceGeneration, sampleId, file, formatsPtr, buildGen, epoch,
                                whenUnopened = std::move (whenUnopened)]
                              {
                                  if (! aliveFlag->load())
                                      return;
                                  runBuild (how, voiceIndex, voiceGeneration, sampleId, file, *formatsPtr, buildGen, epoch, whenUnopened);
                                  if (aliveFlag->load())
                                      voices[(size_t) voiceIndex].buildEndedFor.store (voiceGeneration);
                              });
}

AuditionPool::SharedHead AuditionPool::cachedVoiceHead (int sampleId, const juce::File& file) const
{
    if (sampleId < 0)
        return {};
    const juce::ScopedLock sl (headCacheLock);
    auto it = headCache.find (sampleId);
    if (it == headCache.end() || it->second.sampleRate != sampleRate.load() || it->second.path != file.getFullPathName())
        return {};
    return voiceHeadFrom (it->second);
}

bool AuditionPool::primeVoice (int voiceIndex, int voiceGeneration, SharedHead head)
{
    if (head == nullptr || ! alive->load())
        return false;

    Command prime;
    prime.type = CommandType::prime;
    prime.voice = voiceIndex;
    prime.generation = voiceGeneration;
    prime.head = std::move (head);
    prime.headLength = headFrames;

    const juce::ScopedLock sl (voiceLock);
    auto& v = voices[(size_t) voiceIndex];
    if (v.generation.load() != voiceGeneration)
        return false;
    pushCommand (std::move (prime));
    v.soundingGeneration.store (voiceGeneration);
    soundChanges.fetch_add (1);
    return true;
}

void AuditionPool::runBuild (BuildStart how, int voiceIndex, int voiceGeneration, int sampleId, const juce::File& file,
                             juce::AudioFormatManager& formats, int buildGen, int epoch,
                             const std::function<void()>& whenUnopened)
{
    if (! isBuildCurrent (voiceIndex, voiceGeneration, buildGen))
        return;
    auto reader = openReader (file, formats);
    if (reader == nullptr)
    {
        noteLook (sampleId, file, false);
        if (whenUnopened && alive->load() && voices[(size_t) voiceIndex].generation.load() == voiceGeneration)
            whenUnopened();
        return;
    }

    // A head not seen lately sounds only now that its file opened.
    bool sounding = how == BuildStart::sounding;
    if (how == BuildStart::cachedAfterOpen)
        sounding = primeVoice (voiceIndex, voiceGeneration, cachedVoiceHead (sampleId, file));
    if (testHookInBuildRead)
        testHookInBuildRead();

    // Read again even when cached, so a file rewritten in place is heard as it is now next time.
    auto entry = buildHeadEntry (*reader);
    auto head = sounding ? SharedHead() : voiceHeadFrom (entry);
    if (sampleId >= 0)
        storeHeadEntry (sampleId, file, std::move (entry), epoch);
    if (! sounding && ! primeVoice (voiceIndex, voiceGeneration, std::move (head)))
        return;

    // A voice taken over or stopped meanwhile would refuse the chain; skip building it.
    if (voices[(size_t) voiceIndex].generation.load() != voiceGeneration)
        return;
    publishChain (voiceIndex, voiceGeneration, buildChainForReader (std::move (reader)));
}

//==============================================================================
void AuditionPool::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const int n = info.numSamples;
    if (info.buffer == nullptr || n <= 0)
        return;

    // Only the device's own prepare and a reap without a device take the role otherwise,
    // and neither runs while the device calls back.
    if (! tryTakeRenderRole())
        return;
    applyPendingCommands();

    const bool fits = n <= maxBlockSamples && info.buffer->getNumChannels() <= maxOutputChannels
                      && info.buffer->getNumChannels() >= 1 && scratch.getNumSamples() >= n;
    if (fits)
    {
        for (int i = 0; i < numVoices; ++i)
            if (renderVoices[(size_t) i].active)
                mixVoice (i, info);
        for (auto& f : fadingVoices)
            if (f.inUse && f.fadeRemaining > 0)
                mixFadingVoice (f, info);
    }
    retireFinishedFadingVoices();
    releaseRenderRole();
}

bool AuditionPool::tryTakeRenderRole() noexcept
{
    bool expected = false;
    return renderRoleTaken.compare_exchange_strong (expected, true, std::memory_order_acquire);
}

void AuditionPool::takeRenderRole() noexcept
{
    for (int attempt = 0; ! tryTakeRenderRole(); ++attempt)
        if (attempt >= 64)
            std::this_thread::yield();
}

void AuditionPool::releaseRenderRole() noexcept
{
    renderRoleTaken.store (false, std::memory_order_release);
}

void AuditionPool::applyPendingCommands()
{
    const int ready = commandFifo.getNumReady();
    // A stop of everything undoes the starts and heads queued before it: after a stall
    // they are skipped rather than heard for a block. Their heads stay in their slots for
    // the next writer to free; chains before it are let go as usual.
    int lastStop = -1;
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        commandFifo.prepareToRead (ready, start1, size1, start2, size2);
        for (int i = 0; i < size1 + size2; ++i)
            if (commands[(size_t) (i < size1 ? start1 + i : start2 + i - size1)].type == CommandType::stopAll)
                lastStop = i;
    }
    for (int i = 0; i < ready; ++i)
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        commandFifo.prepareToRead (1, start1, size1, start2, size2);
        if (size1 < 1)
            return;
        auto& command = commands[(size_t) start1];
        const bool undone = i < lastStop && (command.type == CommandType::start || command.type == CommandType::prime);
        // A command whose leftovers find no room in the retire queue waits for the next block.
        if (! undone && ! applyCommand (command))
            return;
        commandFifo.finishedRead (1);
    }
}

int AuditionPool::retireSpace() const noexcept
{
    return retiredFifo.getFreeSpace();
}

void AuditionPool::retire (BuiltChain&& chain, SharedHead&& tail)
{
    const auto scope = retiredFifo.write (1);
    if (scope.blockSize1 < 1)
    {
        jassertfalse; // callers check for room first
        return;
    }
    // The slot was emptied by the reaper, so moving in frees nothing here.
    auto& slot = retired[(size_t) scope.startIndex1];
    slot.chain = std::move (chain);
    slot.tail = std::move (tail);
}

bool AuditionPool::applyCommand (Command& c)
{
    SharedHead none;
    if (c.type == CommandType::stopAll)
    {
        int needed = 0;
        for (auto& r : renderVoices)
            needed += (! r.chain.isEmpty() || r.head != nullptr) ? 1 : 0;
        for (auto& f : fadingVoices)
            needed += f.inUse ? 1 : 0;
        if (retireSpace() < needed)
            return false;
        for (auto& r : renderVoices)
        {
            if (! r.chain.isEmpty() || r.head != nullptr)
                retire (std::move (r.chain), std::move (r.head));
            r.active = false;
            r.chainReady = false;
            r.headLength = r.headPos = 0;
            r.generation = -1;
        }
        for (auto& f : fadingVoices)
        {
            if (f.inUse)
                retire (std::move (f.chain), std::move (f.tail));
            f.inUse = false;
        }
        return true;
    }

    auto& r = renderVoices[(size_t) c.voice];
    if (c.type == CommandType::start)
    {
        const bool hasSoundLeft = r.active && (r.chainReady || r.headPos < r.headLength || ! r.chain.isEmpty());
        FadingVoice* fading = nullptr;
        if (hasSoundLeft)
            for (auto& f : fadingVoices)
                if (! f.inUse)
                {
                    fading = &f;
                    break;
                }
        const bool mustRetire = (hasSoundLeft && fading == nullptr) || (! hasSoundLeft && ! r.chain.isEmpty());
        if (mustRetire && retireSpace() < 1)
            return false;

        if (fading != nullptr)
        {
            fading->chain = std::move (r.chain);
            fading->tail = std::move (r.head);
            fading->tailLength = r.headLength;
            fading->tailPos = r.headPos;
            fading->chainReady = r.chainReady;
            fading->fadeRemaining = fading->fadeTotal = fadeSamples.load();
            fading->inUse = true;
        }
        else if (mustRetire)
        {
            retire (std::move (r.chain), std::move (r.head));
        }
        // The head it held, if any, stays in the slot for the next writer to free.
        std::swap (r.head, c.head);
        r.headLength = c.headLength;
        r.headPos = 0;
        r.chainReady = false;
        r.generation = c.generation;
        r.fadeInRemaining = r.fadeInTotal = c.fadeIn;
        r.startedMs = c.startedMs;
        r.buildGen = c.buildGen;
        r.lengthSec = 0.0;
        r.active = c.headLength > 0;
        return true;
    }

    if (c.type == CommandType::prime)
    {
        if (r.generation == c.generation && ! r.active && r.headLength == 0)
        {
            std::swap (r.head, c.head);
            r.headLength = c.headLength;
            r.headPos = 0;
            r.active = true;
        }
        return true;
    }

    // A chain: spliced in while its voice sounds, let go otherwise.
    if (retireSpace() < 1)
        return false;
    if (r.generation == c.generation && r.active && r.chain.isEmpty())
    {
        r.chain = std::move (c.chain);
        r.chainReady = true;
        r.lengthSec = c.lengthSec;
    }
    else
    {
        retire (std::move (c.chain), std::move (none));
    }
    return true;
}

void AuditionPool::endVoice (int index)
{
    auto& r = renderVoices[(size_t) index];
    r.active = false;
    voices[(size_t) index].endedGeneration.store (r.generation);
    soundChanges.fetch_add (1);
}

void AuditionPool::mixVoice (int index, const juce::AudioSourceChannelInfo& info)
{
    auto& v = renderVoices[(size_t) index];
    const int n = info.numSamples;

    if (v.headPos < v.headLength)
    {
        const int g = juce::jmin (v.headLength - v.headPos, n);
        const auto& head = *v.head;
        const int headChannels = head.getNumChannels();
        for (int ch = 0; ch < 2; ++ch)
            scratch.copyFrom (ch, 0, head, juce::jmin (ch, headChannels - 1), v.headPos, g);
        applyFadeIn (v, g);
        addScratchTo (info, 0, g, 2);
        v.headPos += g;

        if (g < n && v.chainReady)
            mixVoiceChain (index, info, g, n - g);
        return;
    }

    if (! v.chainReady || v.chain.resampler == nullptr)
    {
        // No chain came in time: a chain arriving now is let go rather than started late.
        endVoice (index);
        return;
    }
    mixVoiceChain (index, info, 0, n);
}

void AuditionPool::mixVoiceChain (int index, const juce::AudioSourceChannelInfo& info, int destOffset, int count)
{
    auto& v = renderVoices[(size_t) index];
    if (v.chain.resampler == nullptr)
        return;

    scratch.clear (0, 0, count);
    scratch.clear (1, 0, count);
    const juce::AudioSourceChannelInfo pull (&scratch, 0, count);
    v.chain.resampler->getNextAudioBlock (pull);
    applyFadeIn (v, count);
    addScratchTo (info, destOffset, count, 2);

    auto& buffering = *v.chain.bufferingSource;
    if (buffering.getNextReadPosition() >= buffering.getTotalLength())
        endVoice (index);
}

void AuditionPool::applyFadeIn (RenderVoice& v, int count)
{
    if (v.fadeInRemaining <= 0)
        return;
    if (v.fadeInTotal < 1)
    {
        v.fadeInRemaining = 0;
        return;
    }
    const float total = (float) v.fadeInTotal;
    const int done = v.fadeInTotal - v.fadeInRemaining;
    const int ramp = juce::jmin (v.fadeInRemaining, count);
    const float startGain = juce::jlimit (0.0f, 1.0f, (float) done / total);
    const float endGain = juce::jlimit (0.0f, 1.0f, (float) (done + ramp) / total);
    applyRamp (scratch, 2, 0, count, startGain, endGain, ramp, 1.0f);
    v.fadeInRemaining = juce::jmax (0, v.fadeInRemaining - count);
}

void AuditionPool::mixFadingVoice (FadingVoice& f, const juce::AudioSourceChannelInfo& info)
{
    const int n = info.numSamples;
    // Only the frames that still carry gain are produced; the rest of the block is silent.
    const int audible = juce::jmin (n, f.fadeRemaining);

    scratch.clear (0, 0, audible);
    scratch.clear (1, 0, audible);
    int copied = 0;
    if (f.tailPos < f.tailLength && f.tail != nullptr && f.tail->getNumChannels() > 0)
    {
        copied = juce::jmin (f.tailLength - f.tailPos, audible);
        for (int ch = 0; ch < 2; ++ch)
            scratch.copyFrom (ch, 0, *f.tail, juce::jmin (ch, f.tail->getNumChannels() - 1), f.tailPos, copied);
        f.tailPos += copied;
    }
    if (copied < audible && f.chainReady && f.chain.resampler != nullptr)
    {
        const juce::AudioSourceChannelInfo pull (&scratch, copied, audible - copied);
        f.chain.resampler->getNextAudioBlock (pull);
    }

    if (f.fadeTotal < 1)
    {
        f.fadeRemaining = 0;
        return;
    }
    const float total = (float) f.fadeTotal;
    applyRamp (scratch, 2, 0, audible, (float) f.fadeRemaining / total,
               (float) (f.fadeRemaining - audible) / total, audible, 0.0f);
    f.fadeRemaining = juce::jmax (0, f.fadeRemaining - n);
    addScratchTo (info, 0, audible, 2);
}

void AuditionPool::addScratchTo (const juce::AudioSourceChannelInfo& info, int destOffset, int count, int scratchChannels)
{
    if (count <= 0)
        return;
    // addFrom copies instead of adding while the destination is still marked clear.
    for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
        info.buffer->addFrom (ch, info.startSample + destOffset, scratch,
                              juce::jmin (ch, scratchChannels - 1), 0, count);
}

void AuditionPool::retireFinishedFadingVoices()
{
    // A finished fade-out waits in its slot while the retire queue is full.
    for (auto& f : fadingVoices)
    {
        if (! f.inUse || f.fadeRemaining > 0 || retireSpace() < 1)
            continue;
        retire (std::move (f.chain), std::move (f.tail));
        f.inUse = false;
    }
}
