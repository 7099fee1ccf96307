// The stack mixer's message-thread operations and its build jobs; the audio callback is in
// StackMixerSourcePlayback.cpp.
#include "Audio/StackMixerSource.h"
#include "AudioFileOpener.h"

#include "Audio/OfflineTimeStretcher.h"
#include "Audio/SampleRateConverter.h"
#include "Platform/ThreadStopping.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace
{
// Bites only at extreme tempos: buildChain renders at most 8 bars, and 8 bars of 240 / bpm seconds
// reach an hour at about 0.53 BPM. A loop over the limit is streamed instead.
constexpr double maxLoopSeconds = 3600.0;
constexpr int renderChunk = 4096;

// Drops the bits above the low 16 instead of saturating, which is what defaultMask needs to cut
// one field out of its packed constant.
juce::uint16 clampMask (juce::uint64 value) noexcept { return (juce::uint16) (value & 0xffffu); }
} // namespace

//==============================================================================
class StackMixerSource::BuildJob : public juce::ThreadPoolJob
{
public:
    // The job holds its own share of the `alive` flag, so the flag can still be read whatever
    // happens to the mixer.
    BuildJob (StackMixerSource& m, std::shared_ptr<std::atomic<bool>> a, BuildRequest r)
        : juce::ThreadPoolJob ("StackMixerBuild"), mixer (m), alive (std::move (a)), request (std::move (r))
    {
    }

    JobStatus runJob() override
    {
        // The mixer removes its jobs before it dies; `alive` covers the moments in between.
        auto stale = [this]
        {
            // The order matters: `||` stops at the first true test, so the mixer is not touched
            // once the job was told to exit or `alive` is false. The generation test ends a build
            // whose slot has since been set, cleared or cut off by a smaller slot count.
            return shouldExit() || ! alive->load()
                   || mixer.slots[(size_t) request.slot].generation.load() != request.generation;
        };
        if (stale())
            return jobHasFinished;

        std::unique_ptr<VoiceChain> chain;
        try
        {
            // The same `stale` test is passed down so that a long loop render can give up between
            // chunks. A null result without staleness means that the file could not be opened or
            // is empty, and install then clears the slot.
            chain = mixer.buildChain (request, stale);
        }
        catch (...) // an allocation failure ends the build; the slot keeps what it has
        {
            return jobHasFinished;
        }
        if (! stale())
            mixer.install (request, std::move (chain));
        return jobHasFinished;
    }

private:
    StackMixerSource& mixer;
    std::shared_ptr<std::atomic<bool>> alive;
    BuildRequest request;
};

//==============================================================================
StackMixerSource::StackMixerSource()
{
    AudioFileOpener::registerFormats (formatManager);
    trash.reserve (listReserve);
    readerThread.startThread (juce::Thread::Priority::high);
}

StackMixerSource::~StackMixerSource()
{
    // An owner that was told a job was let go does not destroy this mixer.
    jassert (stoppedCleanly);
    // Returns at once with the first result when the owner has already waited; -1 means that there
    // is no limit.
    waitForStop (-1);
}

void StackMixerSource::requestStop()
{
    // Goes first, so that a build in progress counts as stale from here on and installs nothing,
    // even if it finishes before the pool asks it to exit.
    alive->store (false);
    playing.store (false);
    if (buildPool != nullptr)
        buildPool->removeAllJobs (true, 0);
    readerThread.signalThreadShouldExit();
    // Wakes the thread if it is sleeping between its slices, so that it sees the exit flag now and
    // not at its next turn.
    readerThread.notify();
}

bool StackMixerSource::hasStopped() const
{
    return (buildPool == nullptr || buildPool->getNumJobs() == 0) && ! readerThread.isThreadRunning();
}

bool StackMixerSource::waitForStop (int limitMs)
{
    // Stopping happens once. Later calls, the destructor's among them, get the first outcome
    // whatever limit they pass.
    if (stopped)
        return stoppedCleanly;
    // One deadline spans both waits: what the pool uses up is missing from the thread's share.
    const ThreadStopping::Deadline deadline (limitMs);
    requestStop();
    // A build let go may still hand a chain to the reading thread, and a read let go still
    // runs in a chain: chains and thread then stay as they are.
    stopped = true;
    // Builds are drained before the reading thread because a build hands its new stream to that
    // thread. When the drain fails, `&&` skips the second step and the thread has merely been
    // asked to end.
    stoppedCleanly = ThreadStopping::drainOrAbandon (buildPool, deadline.remaining())
                     && ThreadStopping::stopOrLetGo (readerThread, deadline.remaining());
    if (! stoppedCleanly)
        return false;

    // The reading thread has ended: the chains can leave it. A callback that starts now
    // sees `alive` false and touches nothing; one already running is out in microseconds.
    while (callbacksInFlight.load() != 0)
        std::this_thread::yield();
    freeEverything();
    return true;
}

void StackMixerSource::freeEverything()
{
    // Declared outside the lock scopes, so the chains are deleted at the end of the method with no
    // lock held. The reserve covers 16 untaken, 16 playing, 64 fading and 128 released chains, 224
    // in total; the trash comes on top and may make it grow.
    std::vector<std::unique_ptr<VoiceChain>> chains;
    chains.reserve (2 * maxSlots + maxTails + releaseCapacity);
    {
        const juce::ScopedLock sl (slotLock);
        for (size_t i = 0; i < slots.size(); ++i)
        {
            auto& slot = slots[i];
            slot.active.store (false);
            slot.chain = nullptr; // either the untaken one or the voice's, freed below
            // Ownership sits in the mailbox or in the voice, never in `slot.chain`, which is why
            // that pointer is simply nulled. The clear mark is a member of the mixer and must not
            // be deleted.
            if (auto* untaken = slot.handOver.exchange (nullptr); untaken != nullptr && untaken != &clearMark)
                chains.emplace_back (untaken);
            if (voices[i].chain != nullptr)
                chains.emplace_back (voices[i].chain);
            voices[i] = {};
        }
    }
    for (int i = 0; i < tailCount; ++i)
        chains.emplace_back (tails[(size_t) i].chain);
    tailCount = 0;
    tailsHeld.store (0);
    {
        const juce::ScopedLock sl (trashLock);
        for (auto& chain : trash)
            chains.push_back (std::move (chain));
        trash.clear();
        const auto scope = releaseFifo.read (releaseFifo.getNumReady());
        scope.forEach ([&] (int index) { chains.emplace_back (released[(size_t) index]); });
    }
}

//==============================================================================
juce::int64 StackMixerSource::barLengthFor (double bpm, double rate) noexcept
{
    // Four beats of 60 seconds make 240 / bpm: 120 BPM is 2 s, or 88200 samples at 44.1 kHz.
    const double seconds = bpm > 0.0 ? 240.0 / bpm : 2.0;
    return (juce::int64) std::llround (seconds * rate);
}

juce::int64 StackMixerSource::rescalePosition (juce::int64 position, juce::int64 oldBar, juce::int64 newBar) noexcept
{
    if (position <= 0 || oldBar <= 0 || newBar <= 0)
        return position;
    // Whole bars and the rest are scaled apart, so the bar number stays exact and the product
    // stays small. Position 100000 with a bar going from 88200 to 176400 is bar 1 plus 11800,
    // which becomes 176400 + 23600 = 200000.
    return (position / oldBar) * newBar + ((position % oldBar) * newBar) / oldBar;
}

void StackMixerSource::updateBarLength()
{
    const auto newBar = barLengthFor (stackTempo.load(), sampleRate.load());
    // The exchange hands back the length that the current position was counted in. It is 0 on the
    // first call, when there is nothing to rescale from.
    const auto oldBar = barLength.exchange (newBar);
    if (oldBar <= 0 || newBar <= 0 || oldBar == newBar)
        return;

    // The audio thread adds to the position meanwhile; retry until the rescale lands on
    // the value it was computed from.
    auto position = playPosition.load();
    // A failed exchange reloads `position` with the current value, so the next try rescales that
    // one. Position 0 is the same in any bar length and ends the loop.
    while (position > 0 && ! playPosition.compare_exchange_weak (position, rescalePosition (position, oldBar, newBar)))
    {
    }
}

int StackMixerSource::choosePattern (int category, const juce::String& tags)
{
    // The category wins over the tags when it is one of those tested here; the tags are searched
    // for the others alone.
    if (category == 1)
        return 1;
    if (category == 2)
        return 2;
    if (category == 3 || category == 4 || category == 6)
        return 3;

    const auto text = tags.toLowerCase();
    auto hasAny = [&text] (std::initializer_list<const char*> words)
    {
        for (auto* word : words)
            if (text.contains (word))
                return true;
        return false;
    };
    // The groups are tried in order and words match anywhere in the text, so "handclap" counts as
    // a clap, while tags with both "snare" and "808" give the kick pattern.
    if (hasAny ({ "kick", "sub", "808" }))
        return 1;
    if (hasAny ({ "snare", "clap" }))
        return 2;
    if (hasAny ({ "hat", "hihat", "hi-hat", "perc", "cymbal" }))
        return 3;
    return 0;
}

juce::uint16 StackMixerSource::defaultMask (int patternIndex) noexcept
{
    // Lowest field first: other, kick, snare, hats and percussion.
    constexpr juce::uint64 masks = 0x4444101001010001ull;
    // Each pattern is a 16-bit field. Index 2 shifts by 32 and leaves 0x44441010, cut to 0x1010:
    // bits 4 and 12 are set. An index outside 0 to 3 takes the nearest field.
    return clampMask (masks >> (16 * juce::jlimit (0, 3, patternIndex)));
}

//==============================================================================
void StackMixerSource::prepareToPlay (int samplesPerBlockExpected, double newSampleRate)
{
    // Read before the store below, as the comparison at the end needs the old rate.
    const double previousRate = sampleRate.load();
    const double rate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    sampleRate.store (rate);
    blockSize.store (samplesPerBlockExpected >= 1 ? samplesPerBlockExpected : 512);
    // Five milliseconds, 240 samples at 48 kHz, and never under 8.
    rampLength.store (juce::jmax (8, (int) std::lround (rate * 0.005)));
    updateBarLength();

    // Sized here for the largest block the mixer accepts, so the audio callback has no need to
    // allocate. An unchanged size leaves the buffer alone.
    const int scratchLength = juce::jmax (maxBlockSamples, blockSize.load());
    if (scratch.getNumChannels() != maxChannels || scratch.getNumSamples() != scratchLength)
        scratch.setSize (maxChannels, scratchLength);

    {
        const juce::ScopedLock sl (slotLock);
        for (auto& slot : slots)
            if (slot.chain != nullptr && slot.chain->resampler != nullptr)
                slot.chain->resampler->prepareToPlay (blockSize.load(), rate);
    }

    // Buffers already rendered were made at the old rate and are not converted here; this call
    // tells the owner of the change. It comes last and outside slotLock, so the callback finds the
    // new rate and bar length and may call the setters.
    if (previousRate != rate && onSampleRateChanged)
        onSampleRateChanged();
}

void StackMixerSource::releaseResources()
{
    const juce::ScopedLock sl (slotLock);
    for (auto& slot : slots)
        if (slot.chain != nullptr && slot.chain->resampler != nullptr)
            slot.chain->resampler->releaseResources();
}

void StackMixerSource::setSlotCount (int count)
{
    slotCount.store (juce::jlimit (1, maxSlots, count));
    // A stack with no slots keeps the one-slot count, but slot 0 must fall silent too:
    // its sample would otherwise play on and come back with the next Play.
    const juce::ScopedLock sl (slotLock);
    // With a count of 0 this starts at slot 0, although `slotCount` was stored as 1.
    for (int i = juce::jlimit (0, maxSlots, count); i < maxSlots; ++i)
    {
        // Without this step a build still running for a removed slot would install its chain after
        // the slot was cleared.
        slots[(size_t) i].generation.fetch_add (1);
        retireCurrentLocked (i);
    }
}

void StackMixerSource::setSlot (int index, const juce::File& file, float gain, bool muted, int playMode, double bpm,
                                bool isLoop, int category, const juce::String& tags, juce::uint16 mask)
{
    if (index < 0 || index >= maxSlots)
        return;

    auto& slot = slots[(size_t) index];
    slot.gain.store (juce::jlimit (0.0f, 1.0f, gain));
    slot.muted.store (muted);
    slot.sync.store (playMode == 1);
    slot.bpm.store (bpm);
    slot.isLoop.store (isLoop);
    slot.category.store (category);
    slot.stepMask.store (mask != 0 ? mask : defaultMask (choosePattern (category, tags)));
    // fetch_add returns the old value, so the added 1 gives the generation now current. The
    // request carries it, and builds asked for earlier no longer match.
    const int generation = slot.generation.fetch_add (1) + 1;

    const bool playable = file.getFullPathName().isNotEmpty() && file.existsAsFile();
    {
        const juce::ScopedLock sl (slotLock);
        slot.tags = tags;
        slot.file = file;
        // Only an unplayable file silences the slot here. With a playable one the old chain stays
        // in place until the new build is installed.
        if (! playable)
            retireCurrentLocked (index);
    }
    if (playable)
        scheduleBuild ({ index, generation, file, playMode == 1, bpm, isLoop, category, tags });
}

void StackMixerSource::clearSlot (int index)
{
    if (index < 0 || index >= maxSlots)
        return;
    // Raised before the lock is taken, which settles the race with install: either install got the
    // lock first and its chain is retired below, or it gets the lock later and finds another
    // generation.
    slots[(size_t) index].generation.fetch_add (1);
    const juce::ScopedLock sl (slotLock);
    retireCurrentLocked (index);
}

void StackMixerSource::setStackTempo (double bpm)
{
    stackTempo.store (bpm > 0.0 ? bpm : 120.0);
    updateBarLength();

    const juce::ScopedLock sl (slotLock);
    for (auto& slot : slots)
    {
        auto* chain = slot.chain;
        // Chains rendered to memory have no stretch to steer and are skipped: they keep the length
        // they were built with until the slot is built again.
        if (! slot.sync.load() || chain == nullptr || chain->stretch == nullptr || ! chain->streams())
            continue;
        const double slotBpm = slot.bpm.load();
        // Above 1 plays faster: a 100 BPM sample in a 120 BPM stack gets 1.2. A slot without a
        // tempo keeps its own speed.
        const double ratio = slotBpm > 0.0 ? stackTempo.load() / slotBpm : 1.0;
        chain->stretch->tempoRatio.store (ratio > 0.0 ? ratio : 1.0);
    }
}

void StackMixerSource::setLooping (bool shouldLoop)
{
    looping.store (shouldLoop);
    const juce::ScopedLock sl (slotLock);
    // Through the read-ahead, which hands the flag to its own thread: the reader source is
    // that thread's while the stack plays.
    for (auto& slot : slots)
        if (slot.chain != nullptr && slot.chain->buffering != nullptr)
            slot.chain->buffering->setLooping (shouldLoop);
}

void StackMixerSource::start()
{
    if (playing.load())
        return;

    // Reset before updateBarLength, which leaves a position of 0 alone instead of rescaling the
    // place of the last run.
    playPosition.store (0);
    updateBarLength();
    {
        const juce::ScopedLock sl (slotLock);
        for (auto& slot : slots)
        {
            auto* chain = slot.chain;
            // FREE streams are passed over and go on from where they were. Rendered loops and
            // one-shots own no source that could be rewound here.
            if (chain == nullptr || ! slot.sync.load() || ! chain->streams())
                continue;
            // Through the stretch when there is one, so that it starts clean.
            if (chain->stretch != nullptr)
                chain->stretch->setNextReadPosition (0);
            else if (chain->buffering != nullptr)
                chain->buffering->setNextReadPosition (0);
        }
    }
    // A one-shot's place is the audio thread's: it rewinds them before the next block it plays.
    restarts.fetch_add (1);
    // Set last, so that a callback that sees the stack playing also finds the position and the
    // streams reset.
    playing.store (true);
}

void StackMixerSource::reap()
{
    // A callback in flight may still be using a chain. This pass is skipped and the chains stay
    // queued for a later one.
    if (callbacksInFlight.load() != 0)
        return;

    // Deleted outside the lock: deleting a stream waits for a read of it still running.
    std::vector<std::unique_ptr<VoiceChain>> taken;
    {
        const juce::ScopedLock sl (trashLock);
        std::swap (taken, trash);
        // The swap left `trash` with the empty vector's storage, so the room is reserved again.
        trash.reserve (listReserve);
        const auto scope = releaseFifo.read (releaseFifo.getNumReady());
        scope.forEach ([&] (int index) { taken.emplace_back (released[(size_t) index]); });
    }
    while (! taken.empty())
        taken.pop_back();
}

int StackMixerSource::getPendingDisposalCount()
{
    const juce::ScopedLock sl (trashLock);
    return tailsHeld.load() + releaseFifo.getNumReady() + (int) trash.size();
}

// The caller holds slotLock. A slot that is already clear posts no second clear mark, so repeated
// clears are harmless.
void StackMixerSource::retireCurrentLocked (int index)
{
    auto& slot = slots[(size_t) index];
    slot.active.store (false);
    slot.positionSeconds.store (0.0);
    if (slot.chain != nullptr)
        handOverLocked (index, nullptr);
}

void StackMixerSource::handOverLocked (int index, std::unique_ptr<VoiceChain> chain)
{
    auto& slot = slots[(size_t) index];
    slot.chain = chain.get();
    // From here the mailbox owns the chain. What comes out is whatever the audio thread had not
    // taken: with A then B installed within one block, B's exchange returns A, which was never
    // played and goes to the trash. Null means that the earlier one was taken and comes back
    // through the release queue.
    auto* untaken = slot.handOver.exchange (chain != nullptr ? chain.release() : &clearMark);
    if (untaken == nullptr || untaken == &clearMark)
        return;
    const juce::ScopedLock sl (trashLock);
    trash.emplace_back (untaken);
}

//==============================================================================
void StackMixerSource::scheduleBuild (BuildRequest request)
{
    // The pool is null once the mixer has stopped; requests are then dropped.
    if (buildPool == nullptr)
        return;
    // The `true` makes the pool delete the job when it is finished. Builds run side by side and
    // may end out of order, which the generation sorts out.
    buildPool->addJob (new BuildJob (*this, alive, std::move (request)), true);
}

namespace
{
// Decodes the first `frames` frames of every channel (at least `minChannels`; a mono file is
// doubled); the reader fills channels it lacks from its first.
juce::AudioBuffer<float> decodeHead (juce::AudioFormatReader& reader, juce::int64 frames, int channels, int padding)
{
    // The extra `padding` frames stay silent after the clear and give the interpolator something
    // to read past the last frame.
    juce::AudioBuffer<float> audio (channels, (int) frames + padding);
    audio.clear();
    reader.read (&audio, 0, (int) frames, 0, true, true);
    return audio;
}

// Five-point Lagrange conversion of each channel at `ratio` input samples per output sample.
juce::AudioBuffer<float> lagrangeConvert (const juce::AudioBuffer<float>& input, int inputFrames, double ratio,
                                          int channels, int sourceChannels)
{
    // The tiny subtraction keeps a rounding error from adding a frame: 384000 frames at 48 kHz are
    // 352800 at 44.1 kHz, and a result a hair above that would otherwise round up to 352801.
    const int outFrames = juce::jmax (1, (int) std::ceil ((double) inputFrames / ratio - 1.0e-9));
    juce::AudioBuffer<float> output (channels, outFrames);
    output.clear();
    for (int c = 0; c < juce::jmin (channels, StackMixerSource::maxChannels); ++c)
    {
        // A new one for each channel, because the interpolator carries the last samples it saw.
        juce::LagrangeInterpolator interpolator;
        interpolator.process (ratio, input.getReadPointer (juce::jmin (c, sourceChannels - 1)),
                              output.getWritePointer (c), outFrames);
    }
    return output;
}
} // namespace

std::unique_ptr<StackMixerSource::VoiceChain> StackMixerSource::buildChain (const BuildRequest& request,
                                                                            const std::function<bool()>& shouldStop)
{
    auto reader = AudioFileOpener::createReader (formatManager, request.file);
    if (reader == nullptr)
        return nullptr;
    if (testHookInBuildRead)
        testHookInBuildRead();

    const double rate = sampleRate.load();
    const double readerRate = reader->sampleRate > 0.0 ? reader->sampleRate : rate;
    const int fileChannels = juce::jlimit (1, maxChannels, (int) reader->numChannels);
    const auto length = juce::jmax ((juce::int64) 0, reader->lengthInSamples);

    auto chain = std::make_unique<VoiceChain>();
    chain->readerRate = readerRate;

    // 1. A SYNC one-shot: its first 8 seconds, decoded and at the device rate.
    if (request.sync && ! request.isLoop)
    {
        // Eight seconds are 352800 frames at 44.1 kHz; a shorter file is taken whole. An empty one
        // ends in a null chain, which clears the slot.
        const auto frames = juce::jmin ((juce::int64) std::llround (8.0 * readerRate), length);
        if (frames < 1)
            return nullptr;
        const double ratio = readerRate / rate;
        const int padding = (int) std::ceil (ratio) + 8;
        const int channels = juce::jmax (2, fileChannels);
        auto decoded = decodeHead (*reader, frames, channels, padding);
        chain->isOneShot = true;
        // Rates less than 1 Hz apart count as equal, and the padding is then simply cut off.
        if (std::abs (readerRate - rate) < 1.0)
        {
            decoded.setSize (channels, (int) frames, true);
            chain->oneShotBuffer = std::move (decoded);
        }
        else
        {
            chain->oneShotBuffer = lagrangeConvert (decoded, (int) frames, ratio, channels, channels);
        }
        return chain;
    }

    // 2. A SYNC loop with a tempo: stretched to whole bars at the stack tempo.
    const double durationSec = readerRate > 0.0 ? (double) length / readerRate : 0.0;
    const double tempo = stackTempo.load();
    const auto bar = barLength.load();
    double tempoRatio = 1.0;
    const bool stretches = request.sync && request.bpm > 0.0;
    if (stretches)
    {
        if (readerRate > 0.0 && durationSec > 0.0 && tempo > 0.0 && bar > 0)
        {
            // The file's real length decides, with the tempo used just to count bars: 9.7 s at 100
            // BPM is 4.04, so 4 bars. At 120 BPM those last 8 s and the ratio becomes 1.2125
            // instead of 1.2, which makes the loop end on the bar line.
            const auto bars = juce::jmax ((juce::int64) 1, (juce::int64) std::llround (request.bpm * durationSec / 240.0));
            chain->sourceLength = (juce::int64) std::llround (readerRate * durationSec);
            chain->targetLength = bars * bar;
            const double barsSeconds = (double) bars * 240.0 / tempo;
            tempoRatio = barsSeconds > 0.0 ? durationSec / barsSeconds : 1.0;
        }
        else
        {
            // Reached when the length or the bar is unknown. `targetLength` stays 0, so the render
            // below is skipped and the sample streams at the plain tempo ratio.
            tempoRatio = tempo / request.bpm;
        }
        // Written as a negation so that NaN, for which every comparison is false, is caught as
        // well.
        if (! (tempoRatio > 0.0) || ! std::isfinite (tempoRatio))
            tempoRatio = 1.0;

        // Bounds memory and build time: of a 12-bar loop the first 8 bars are rendered, and these
        // become its loop length.
        const auto renderLength = bar > 0 ? juce::jmin (chain->targetLength, 8 * bar) : chain->targetLength;
        if (chain->targetLength > 0 && renderLength > 0 && (double) renderLength < maxLoopSeconds * rate)
        {
            if (renderLoop (*reader, *chain, renderLength, tempoRatio, juce::jmax (2, fileChannels), shouldStop))
                return chain;
            // renderLoop returns false both when told to stop and when it cannot render. Only the
            // first ends the build; otherwise the sample falls through to streaming.
            if (shouldStop())
                return nullptr;
        }
    }

    // 3. Everything else streams from disk.
    const int block = blockSize.load();
    // The reader source takes over ownership; the raw pointer stays valid for the rate test
    // further down.
    auto* rawReader = reader.release();
    chain->readerSource = std::make_unique<juce::AudioFormatReaderSource> (rawReader, true);
    // Set directly because nothing reads from this source yet. Once the chain is installed,
    // setLooping goes through the read-ahead.
    chain->readerSource->setLooping (looping.load());
    chain->buffering = std::make_unique<ResettableBufferingAudioSource> (chain->readerSource.get(), readerThread, false,
                                                                         32768, 2, true);
    juce::PositionableAudioSource* top = chain->buffering.get();
    if (stretches)
    {
        chain->stretch = std::make_unique<TimeStretchAudioSource> (chain->buffering.get());
        // The stretch sits before the resampler and so works at the file's rate, not the device's.
        chain->stretch->sampleRate = readerRate;
        chain->stretch->mode = 1;
        chain->stretch->tempoRatio = tempoRatio;
        chain->stretch->transposeRatio = 1.0;
        top = chain->stretch.get();
    }
    chain->resampler = std::make_unique<LockFreeResamplingSource> (top, 2);
    chain->resampler->setResamplingRatio (rawReader->sampleRate > 0.0 ? readerRate / rate : 1.0);
    chain->resampler->prepareToPlay (block, rate);

    // Gives the read-ahead a head start so that the first blocks are not silent.
    juce::AudioBuffer<float> probe (2, 4096);
    chain->buffering->waitForNextAudioBlockReady (juce::AudioSourceChannelInfo (&probe, 0, 4096), 50);
    // Rewinds from the top of the chain, so that a stretch is reset along with the read-ahead.
    // install may then move a stretched stream to its place in the bar.
    top->setNextReadPosition (0);
    return chain;
}

// The file is read round and round, stretched at its own rate, converted to the device rate, cut
// to `renderLength` and blended at the seam.
bool StackMixerSource::renderLoop (juce::AudioFormatReader& reader, VoiceChain& chain, juce::int64 renderLength,
                                   double tempoRatio, int channels, const std::function<bool()>& shouldStop)
{
    const double rate = sampleRate.load();
    const double readerRate = chain.readerRate;
    const auto fileLength = reader.lengthInSamples;
    if (fileLength < 1)
        return false;

    // The seam: the frames that follow the loop's end fade into its head, so the jump
    // from the last sample back to the first continues the sound.
    const int seam = (int) juce::jlimit ((juce::int64) 0, renderLength / 2, (juce::int64) std::llround (0.01 * rate));
    const auto wantedOut = renderLength + seam;

    const bool stretch = ! TimeStretcher::isIdentity (tempoRatio, 1.0);
    OfflineTimeStretcher stretcher;
    if (stretch && ! stretcher.configure (readerRate, channels, tempoRatio, 1.0))
        return false;

    // File-rate frames to produce, a little over what the conversion needs; the input runs
    // round the file again when the loop is shorter than that.
    const auto fileOut = (juce::int64) std::ceil ((double) wantedOut * readerRate / rate) + 64;
    // The ratio is input per output: at 1.2, 100000 frames out need 120001 in.
    const auto inputNeeded = stretch ? (juce::int64) std::ceil ((double) fileOut * tempoRatio) + 1 : fileOut;

    juce::AudioBuffer<float> stretched (channels, (int) fileOut);
    stretched.clear();
    juce::AudioBuffer<float> chunk (channels, renderChunk);
    juce::int64 fed = 0, produced = 0;
    auto collect = [&]
    {
        float* pointers[maxChannels] = {};
        // Drains the stretcher after each chunk, appending at `produced`. The limit of `fileOut`
        // keeps the writes inside the buffer.
        while (stretcher.getNumReady() > 0 && produced < fileOut)
        {
            for (int c = 0; c < channels; ++c)
                pointers[c] = stretched.getWritePointer (c, (int) produced);
            produced += stretcher.read (pointers, (int) juce::jmin ((juce::int64) stretcher.getNumReady(), fileOut - produced));
        }
    };

    while (fed < inputNeeded)
    {
        if (shouldStop())
            return false;
        const auto position = fed % fileLength;
        // A read stops at the end of the file, so none spans the wrap: 10000 frames are read as
        // 4096, 4096 and 1808, then from 0 again.
        const int count = (int) std::min ({ (juce::int64) renderChunk, inputNeeded - fed, fileLength - position });
        chunk.clear();
        reader.read (&chunk, 0, count, position, true, true);
        if (stretch)
        {
            stretcher.process (chunk.getArrayOfReadPointers(), count);
            collect();
        }
        else
        {
            const int copy = (int) juce::jmin ((juce::int64) count, fileOut - produced);
            for (int c = 0; c < channels && copy > 0; ++c)
                stretched.copyFrom (c, (int) produced, chunk, c, 0, copy);
            produced += juce::jmax (0, copy);
        }
        fed += count;
    }
    if (stretch)
    {
        // The stretcher may still hold frames back after the last input; finishing releases them
        // for one more collect.
        stretcher.finish();
        collect();
    }

    // To the device rate.
    juce::AudioBuffer<float> converted;
    if (std::abs (readerRate - rate) >= 1.0)
    {
        const int capacity = (int) std::ceil ((double) produced * rate / readerRate) + 256;
        converted.setSize (channels, capacity);
        converted.clear();
        int convertedFrames = capacity;
        for (int c = 0; c < channels; ++c)
        {
            if (shouldStop())
                return false;
            // The converter keeps state between calls, so each channel starts with its own.
            SampleRateConverter converter;
            if (! converter.configure (readerRate, rate))
                return false;
            auto* dest = converted.getWritePointer (c);
            int done = converter.process (stretched.getReadPointer (c), (int) produced, dest, capacity);
            // `got` starts at 1 just to enter the loop, which ends when a flush yields nothing or
            // the buffer is full.
            for (int got = 1; got > 0 && done < capacity;)
            {
                got = converter.flush (dest + done, capacity - done);
                done += got;
            }
            // The shortest channel sets the common length.
            convertedFrames = juce::jmin (convertedFrames, done);
        }
        converted.setSize (channels, convertedFrames, true);
    }
    else
    {
        converted = std::move (stretched);
        converted.setSize (channels, (int) produced, true);
    }

    chain.loopBuffer.setSize (channels, (int) renderLength);
    chain.loopBuffer.clear();
    const int available = converted.getNumSamples();
    // If the conversion came out short, the rest of the loop stays silent from the clear above.
    // The frames after the body remain in `converted` for the seam.
    const int body = (int) juce::jmin ((juce::int64) available, renderLength);
    for (int c = 0; c < channels; ++c)
        chain.loopBuffer.copyFrom (c, 0, converted, c, 0, body);

    // The fade divides by `seam - 1`, so it needs two frames or more.
    if (seam >= 2)
    {
        for (int c = 0; c < channels; ++c)
        {
            auto* head = chain.loopBuffer.getWritePointer (c);
            const auto* after = converted.getReadPointer (c);
            for (int k = 0; k < seam; ++k)
            {
                // The angle runs from 0 to a quarter turn. The first frame is purely what followed
                // the loop's end, the last purely the head, and halfway each counts for half,
                // since the squared sine and cosine add up to 1.
                const double theta = k * (juce::MathConstants<double>::halfPi) / (seam - 1);
                const auto index = renderLength + k;
                const float overhang = index < available ? after[index] : 0.0f;
                // Equal gain: the two sides are close relatives when the whole loop was
                // rendered, and equal power would swell them.
                const double in = std::sin (theta), out = std::cos (theta);
                head[k] = (float) (head[k] * in * in + overhang * out * out);
            }
        }
    }

    chain.loopLength = renderLength;
    chain.loopReady = true;
    return true;
}

void StackMixerSource::install (const BuildRequest& request, std::unique_ptr<VoiceChain> chain)
{
    if (request.slot < 0 || request.slot >= maxSlots)
        return;
    auto& slot = slots[(size_t) request.slot];
    {
        const juce::ScopedLock sl (slotLock);
        // Tested again under the lock, because the slot may have changed since runJob looked.
        if (! alive->load() || slot.generation.load() != request.generation)
            return; // the chain dies here, on the build thread, after the lock is released

        // Kept because `chain` is moved away below, while the slot's state still depends on
        // whether there was one.
        auto* installed = chain.get();
        // A stretched stream joining a playing stack starts where the bar grid is.
        if (installed != nullptr && playing.load() && slot.sync.load() && ! installed->isOneShot
            && ! installed->loopReady && installed->targetLength > 0 && installed->sourceLength > 0
            && installed->buffering != nullptr)
        {
            // Maps the place in the stretched loop to the file: at 441000 with a target of 352800
            // the phase is 88200, a quarter, so a source of 427770 samples starts at 106943.
            const auto phase = playPosition.load() % installed->targetLength;
            const auto target = (juce::int64) std::llround ((double) phase * (double) installed->sourceLength
                                                            / (double) installed->targetLength);
            if (installed->stretch != nullptr)
                installed->stretch->setNextReadPosition (target);
            else
                installed->buffering->setNextReadPosition (target);
        }
        if (installed == nullptr)
            retireCurrentLocked (request.slot);
        else
        {
            // Zeroed before the hand-over, as the audio thread may take the chain at once.
            slot.positionSeconds.store (0.0);
            handOverLocked (request.slot, std::move (chain));
        }
        slot.active.store (installed != nullptr);
        // Recorded for a build that gave no chain too, so the diagnostics show that it finished.
        slot.installedGeneration.store (request.generation);
        slot.installs.fetch_add (1);
    }
}
