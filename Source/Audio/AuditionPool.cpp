#include "AuditionPool.h"
#include "AudioFileOpener.h"

#include "Platform/ThreadStopping.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace
{
juce::int64 wallClockMs()
{
    return juce::Time::currentTimeMillis();
}

// The message thread's hold of the voices' lock. The audio thread only tries it and holds it
// just while it mixes; waiting for it by spinning, then yielding, rather than asleep in the
// mutex, keeps the wake-up out of a new voice's start.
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

// Counts a running audio callback so the reaper can tell when nothing is in flight.
struct InFlightScope
{
    explicit InFlightScope (std::atomic<int>& c) : counter (c) { counter.fetch_add (1); }
    ~InFlightScope() { counter.fetch_sub (1); }
    std::atomic<int>& counter;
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
    fadingVoices.reserve (numVoices);
    retired.reserve (retiredCapacity);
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

    // The reading thread has ended: the chains can leave it.
    stopAll();
    reap();
    const juce::ScopedLock sl (retiredLock);
    retired.clear();
    return true;
}

//==============================================================================
void AuditionPool::play (int sampleId, const juce::File& file, juce::AudioFormatManager& formats)
{
    if (benchHookStep)
        benchHookStep (Step::playIn);
    if (sampleId < 0 && (! file.existsAsFile()))
        return;

    if (stopped)
        return;

    // The voice's head is copied here, so that under the voices' lock it is only swapped in.
    bool isHit = false;
    juce::AudioBuffer<float> head;
    if (sampleId >= 0)
    {
        const juce::ScopedLock sl (headCacheLock);
        auto it = headCache.find (sampleId);
        if (it != headCache.end() && it->second.sampleRate == sampleRate.load())
        {
            isHit = true;
            lruOrder.splice (lruOrder.begin(), lruOrder, lruIndex[sampleId]);
            head = voiceHeadFrom (it->second);
        }
    }
    // Queued jobs are dropped after the voice is in: the generations already turn them away.
    ++prewarmGeneration;
    const int buildGen = ++buildGeneration;

    Retired toRetire;
    FadingVoice fading;
    bool hasFading = false;
    int voiceIndex = 0;
    int voiceGeneration = 0;
    {
        const VoiceLockWithoutSleep sl (voiceLock);

        int chosen = -1;
        for (int i = 0; i < numVoices; ++i)
        {
            if (! voices[(size_t) i].active.load())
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

        auto& v = voices[(size_t) chosen];
        if (v.active.load())
        {
            const bool hasSoundLeft = v.chainReady || v.headPos < v.headLength;
            fading.chain = std::move (v.chain);
            fading.tail = std::move (v.head);
            fading.tailLength = v.headLength;
            fading.tailPos = v.headPos;
            fading.chainReady = v.chainReady;
            fading.fadeRemaining = fading.fadeTotal = fadeSamples.load();
            v.active.store (false);
            hasFading = hasSoundLeft || ! fading.chain.isEmpty();
        }
        else if (! v.chain.isEmpty())
        {
            toRetire.chain = std::move (v.chain);
        }

        v.chainReady = false;
        v.headLength = 0;
        v.headPos = 0;
        voiceGeneration = ++v.generation;
        v.sampleId = sampleId;
        v.startedMs = wallClockMs();
        v.buildGen = buildGen;
        v.fadeInRemaining = v.fadeInTotal = fadeSamples.load();
        if (isHit)
        {
            std::swap (v.head, head); // what the voice held is freed below, outside the lock
            v.headLength = headFrames;
            v.headPos = 0;
            v.active.store (true);
        }
        voiceIndex = chosen;
    }
    if (benchHookStep)
        benchHookStep (Step::voiceHandedOver);
    prewarmPool->removeAllJobs (false, 0);
    buildPool->removeAllJobs (false, 0);

    if (! toRetire.chain.isEmpty())
    {
        const juce::ScopedLock sl (retiredLock);
        retired.push_back (std::move (toRetire));
    }

    if (hasFading)
    {
        const juce::ScopedLock sl (fadingLock);
        fadingVoices.push_back (std::move (fading));
    }
    else if (! fading.chain.isEmpty() || fading.tail.getNumChannels() > 0)
    {
        // A taken-over voice with nothing left to play still owns buffers; the reaper frees them.
        const juce::ScopedLock sl (retiredLock);
        retired.push_back ({ std::move (fading.chain), std::move (fading.tail) });
    }

    scheduleBuild (isHit, voiceIndex, voiceGeneration, sampleId, file, formats, buildGen);
    if (benchHookStep)
        benchHookStep (Step::playOut);
}

void AuditionPool::stopAll()
{
    if (benchHookStep)
        benchHookStep (Step::stopAllIn);
    std::vector<Retired> local;
    {
        const VoiceLockWithoutSleep sl (voiceLock);
        for (auto& v : voices)
        {
            v.active.store (false);
            // A build that already passed its checks must not prime or publish after this.
            ++v.generation;
            if (! v.chain.isEmpty())
            {
                v.chainReady = false;
                local.push_back ({ std::move (v.chain), {} });
            }
            v.headLength = 0;
            v.headPos = 0;
            v.sampleId = -1;
        }
    }
    ++buildGeneration;
    if (buildPool != nullptr)
        buildPool->removeAllJobs (false, 0);

    {
        const juce::ScopedLock sl (fadingLock);
        for (auto& f : fadingVoices)
            local.push_back ({ std::move (f.chain), std::move (f.tail) });
        fadingVoices.clear();
    }

    if (! local.empty())
    {
        const juce::ScopedLock sl (retiredLock);
        for (auto& r : local)
            retired.push_back (std::move (r));
    }
    if (benchHookStep)
        benchHookStep (Step::stopAllOut);
}

bool AuditionPool::hasActiveVoices() const
{
    for (auto& v : voices)
        if (v.active.load())
            return true;
    return false;
}

void AuditionPool::prewarmHeads (const std::vector<std::pair<int, juce::File>>& items,
                                 juce::AudioFormatManager& formats)
{
    if (items.empty() || stopped)
        return;

    const int generation = ++prewarmGeneration;
    prewarmPool->removeAllJobs (false, 0);

    std::vector<std::pair<int, juce::File>> wanted;
    for (auto& item : items)
        if (item.first >= 0 && ! isHeadCached (item.first))
            wanted.push_back (item);

    if (wanted.empty())
        return;

    auto aliveFlag = alive;
    auto* formatsPtr = &formats;
    const int epoch = currentHeadEpoch();
    prewarmPool->addJob ([this, aliveFlag, formatsPtr, generation, epoch, list = std::move (wanted)]
                        {
                            if (aliveFlag->load())
                                runPrewarm (list, *formatsPtr, generation, epoch);
                        });
}

void AuditionPool::runPrewarm (const std::vector<std::pair<int, juce::File>>& items,
                               juce::AudioFormatManager& formats, int generation, int epoch)
{
    for (auto& item : items)
    {
        if (! alive->load() || prewarmGeneration.load() != generation)
            return;
        if (isHeadCached (item.first))
            continue;
        if (auto reader = openReader (item.second, formats))
            storeHeadEntry (item.first, buildHeadEntry (*reader), epoch);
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

    {
        const juce::ScopedLock sl (fadingLock);
        fadingVoices.reserve (numVoices);
    }
    {
        const juce::ScopedLock sl (retiredLock);
        retired.reserve (retiredCapacity);
    }

    if (rate != previousRate)
    {
        // Heads made for another rate would play at the wrong speed.
        const juce::ScopedLock sl (headCacheLock);
        headCache.clear();
        lruOrder.clear();
        lruIndex.clear();
    }

    const juce::ScopedLock sl (voiceLock);
    for (auto& v : voices)
        if (v.chain.resampler != nullptr)
            v.chain.resampler->prepareToPlay (chainBlockSize(), rate);
    devicePrepared.store (true);
}

void AuditionPool::releaseResources()
{
    devicePrepared.store (false);
    const juce::ScopedLock sl (voiceLock);
    for (auto& v : voices)
        if (v.chain.resampler != nullptr)
            v.chain.resampler->releaseResources();
}

void AuditionPool::retirePlayedOutVoices (juce::int64 nowMs)
{
    {
        const juce::ScopedLock sl (voiceLock);
        const double rate = sampleRate.load();
        for (auto& v : voices)
        {
            if (! v.active.load())
                continue;
            const auto elapsed = nowMs - v.startedMs;
            if (v.chainReady)
            {
                if (elapsed >= (juce::int64) std::ceil (v.lengthSec * 1000.0))
                    v.active.store (false);
            }
            // Its head played out and no chain is coming (a newer play cancelled the build,
            // or the build ended without one): the audio thread ends such a voice too.
            else if (elapsed >= (juce::int64) std::ceil (v.headLength * 1000.0 / rate)
                     && (v.buildEndedFor.load() == v.generation.load() || v.buildGen != buildGeneration.load()))
            {
                ++v.generation;
                v.active.store (false);
            }
        }
    }
    std::vector<FadingVoice> ended;
    {
        const juce::ScopedLock sl (fadingLock);
        std::swap (ended, fadingVoices);
    }
    if (! ended.empty())
    {
        const juce::ScopedLock sl (retiredLock);
        for (auto& f : ended)
            retired.push_back ({ std::move (f.chain), std::move (f.tail) });
    }
}

void AuditionPool::reap()
{
    if (callbacksInFlight.load() != 0)
        return;
    if (! devicePrepared.load())
        retirePlayedOutVoices (wallClockMs());

    std::vector<Retired> taken;
    taken.reserve (retiredCapacity);
    {
        const juce::ScopedLock sl (retiredLock);
        std::swap (taken, retired);
    }
    // The chains and buffers are deleted here, outside the lock.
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

AuditionPool::HeadCacheEntry AuditionPool::buildHeadEntry (juce::AudioFormatReader& reader) const
{
    const double targetRate = sampleRate.load();
    HeadCacheEntry entry;
    entry.sourceChannels = juce::jmax (1, (int) reader.numChannels);
    entry.sourceSampleRate = reader.sampleRate;
    entry.sampleRate = targetRate;
    const int headChannels = entry.sourceChannels >= 2 ? 2 : 1;
    entry.head.setSize (headChannels, headFrames);
    entry.head.clear();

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
            entry.head.copyFrom (ch, 0, temp, src, 0, headFrames);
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
        interpolator.process (ratio, input, entry.head.getWritePointer (ch), headFrames);
    }
    return entry;
}

void AuditionPool::storeHeadEntry (int sampleId, HeadCacheEntry entry, int epoch)
{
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

juce::AudioBuffer<float> AuditionPool::voiceHeadFrom (const HeadCacheEntry& entry)
{
    const int channels = juce::jmax (1, entry.head.getNumChannels());
    juce::AudioBuffer<float> head (channels, headFrames);
    for (int ch = 0; ch < channels; ++ch)
    {
        if (ch < entry.head.getNumChannels() && entry.head.getNumSamples() >= headFrames)
            head.copyFrom (ch, 0, entry.head, ch, 0, headFrames);
        else
            head.clear (ch, 0, headFrames);
    }
    return head;
}

void AuditionPool::primeFromCache (Voice& voice, const HeadCacheEntry& entry)
{
    const int channels = juce::jmax (1, entry.head.getNumChannels());
    voice.head.setSize (channels, headFrames, false, false, true);
    for (int ch = 0; ch < channels; ++ch)
    {
        if (ch < entry.head.getNumChannels() && entry.head.getNumSamples() >= headFrames)
            voice.head.copyFrom (ch, 0, entry.head, ch, 0, headFrames);
        else
            voice.head.clear (ch, 0, headFrames);
    }
    voice.headLength = headFrames;
    voice.headPos = 0;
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

    chain.resampler = std::make_unique<juce::ResamplingAudioSource> (chain.bufferingSource.get(), false, 2);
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
    double lengthSec = 0.0;
    if (chain.readerSource != nullptr)
        if (auto* reader = chain.readerSource->getAudioFormatReader(); reader != nullptr && reader->sampleRate > 0.0)
            lengthSec = (double) reader->lengthInSamples / reader->sampleRate;

    BuiltChain old;
    bool installed = false;
    {
        const juce::ScopedLock sl (voiceLock);
        auto& v = voices[(size_t) voiceIndex];
        if (v.generation.load() == voiceGeneration)
        {
            old = std::move (v.chain);
            v.chain = std::move (chain);
            v.chainReady = true;
            v.lengthSec = lengthSec;
            installed = true;
        }
    }
    if (installed && ! old.isEmpty())
    {
        const juce::ScopedLock sl (retiredLock);
        retired.push_back ({ std::move (old), {} });
    }
    // A chain that was not taken is deleted here, on the build thread.
}

bool AuditionPool::isBuildCurrent (int voiceIndex, int voiceGeneration, int buildGen) const
{
    return alive->load() && buildGeneration.load() == buildGen
           && voices[(size_t) voiceIndex].generation.load() == voiceGeneration;
}

void AuditionPool::scheduleBuild (bool chainOnly, int voiceIndex, int voiceGeneration, int sampleId, const juce::File& file,
                                  juce::AudioFormatManager& formats, int buildGen)
{
    auto aliveFlag = alive;
    auto* formatsPtr = &formats;
    const int epoch = currentHeadEpoch();
    buildPool->addJob ([this, aliveFlag, chainOnly, voiceIndex, voiceGeneration, sampleId, file, formatsPtr, buildGen, epoch]
                      {
                          if (! aliveFlag->load())
                              return;
                          if (chainOnly)
                              runChainBuild (voiceIndex, voiceGeneration, sampleId, file, *formatsPtr, buildGen, epoch);
                          else
                              runFullBuild (voiceIndex, voiceGeneration, sampleId, file, *formatsPtr, buildGen, epoch);
                          if (aliveFlag->load())
                              voices[(size_t) voiceIndex].buildEndedFor.store (voiceGeneration);
                      });
}

void AuditionPool::runChainBuild (int voiceIndex, int voiceGeneration, int sampleId, const juce::File& file,
                                  juce::AudioFormatManager& formats, int buildGen, int epoch)
{
    if (! isBuildCurrent (voiceIndex, voiceGeneration, buildGen))
        return;
    auto reader = openReader (file, formats);
    if (reader == nullptr)
        return;
    if (testHookInBuildRead)
        testHookInBuildRead();
    if (sampleId >= 0)
        storeHeadEntry (sampleId, buildHeadEntry (*reader), epoch);

    // A voice taken over or stopped meanwhile would refuse the chain; skip building it.
    if (voices[(size_t) voiceIndex].generation.load() != voiceGeneration)
        return;
    auto chain = buildChainForReader (std::move (reader));
    if (alive->load())
        publishChain (voiceIndex, voiceGeneration, std::move (chain));
}

void AuditionPool::runFullBuild (int voiceIndex, int voiceGeneration, int sampleId, const juce::File& file,
                                 juce::AudioFormatManager& formats, int buildGen, int epoch)
{
    if (! isBuildCurrent (voiceIndex, voiceGeneration, buildGen))
        return;
    auto reader = openReader (file, formats);
    if (reader == nullptr)
        return;
    if (testHookInBuildRead)
        testHookInBuildRead();

    auto entry = buildHeadEntry (*reader);
    if (sampleId >= 0)
        storeHeadEntry (sampleId, entry, epoch);

    if (! alive->load())
        return;

    {
        const juce::ScopedLock sl (voiceLock);
        auto& v = voices[(size_t) voiceIndex];
        if (v.generation.load() != voiceGeneration)
            return;
        primeFromCache (v, entry);
        v.active.store (true);
    }

    auto chain = buildChainForReader (std::move (reader));
    if (alive->load())
        publishChain (voiceIndex, voiceGeneration, std::move (chain));
}

//==============================================================================
void AuditionPool::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const int n = info.numSamples;
    if (info.buffer == nullptr || n <= 0)
        return;

    const InFlightScope inFlight (callbacksInFlight);
    if (n > maxBlockSamples || info.buffer->getNumChannels() > maxOutputChannels
        || info.buffer->getNumChannels() < 1 || scratch.getNumSamples() < n)
        return;

    {
        const juce::ScopedTryLock sl (voiceLock);
        if (sl.isLocked())
            for (auto& v : voices)
                if (v.active.load (std::memory_order_relaxed))
                    mixVoice (v, info);
    }

    const juce::ScopedTryLock fl (fadingLock);
    if (! fl.isLocked())
        return;

    bool anyFinished = false;
    for (auto& f : fadingVoices)
    {
        if (f.fadeRemaining > 0)
            mixFadingVoice (f, info);
        anyFinished = anyFinished || f.fadeRemaining <= 0;
    }

    if (anyFinished)
    {
        const juce::ScopedTryLock rl (retiredLock);
        if (rl.isLocked())
            retireFinishedFadingVoices();
    }
}

void AuditionPool::mixVoice (Voice& v, const juce::AudioSourceChannelInfo& info)
{
    const int n = info.numSamples;

    if (v.headPos < v.headLength)
    {
        const int g = juce::jmin (v.headLength - v.headPos, n);
        const int headChannels = v.head.getNumChannels();
        for (int ch = 0; ch < 2; ++ch)
            scratch.copyFrom (ch, 0, v.head, juce::jmin (ch, headChannels - 1), v.headPos, g);
        applyFadeIn (v, g);
        addScratchTo (info, 0, g, 2);
        v.headPos += g;

        if (g < n && v.chainReady)
            mixVoiceChain (v, info, g, n - g);
        return;
    }

    if (! v.chainReady || v.chain.resampler == nullptr)
    {
        ++v.generation;
        v.active.store (false);
        return;
    }
    mixVoiceChain (v, info, 0, n);
}

void AuditionPool::mixVoiceChain (Voice& v, const juce::AudioSourceChannelInfo& info, int destOffset, int count)
{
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
        v.active.store (false);
}

void AuditionPool::applyFadeIn (Voice& v, int count)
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
    if (f.tailPos < f.tailLength && f.tail.getNumChannels() > 0)
    {
        copied = juce::jmin (f.tailLength - f.tailPos, audible);
        for (int ch = 0; ch < 2; ++ch)
            scratch.copyFrom (ch, 0, f.tail, juce::jmin (ch, f.tail.getNumChannels() - 1), f.tailPos, copied);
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
    // Move finished fade-outs to the retire list, never past its reserved capacity, and
    // compact the list by swapping: nothing is allocated or freed on this thread.
    size_t write = 0;
    for (size_t read = 0; read < fadingVoices.size(); ++read)
    {
        auto& f = fadingVoices[read];
        const bool finished = f.fadeRemaining <= 0;
        if (finished && retired.size() < retired.capacity())
        {
            retired.push_back ({ std::move (f.chain), std::move (f.tail) });
            continue;
        }
        if (write != read)
            std::swap (fadingVoices[write], fadingVoices[read]);
        ++write;
    }
    while (fadingVoices.size() > write)
        fadingVoices.pop_back();
}
