// The stack mixer's audio callback: no lock, no allocation, no freeing.
#include "Audio/StackMixerSource.h"

#include <algorithm>
#include <cmath>

namespace
{
// Counts a callback for as long as it runs; the destructor takes it off on each return path. The
// atomics use the default sequentially consistent order, so a thread that clears alive and then
// reads a count of zero knows that a callback starting later will see alive as false.
struct InFlight
{
    explicit InFlight (std::atomic<int>& c) : count (c) { count.fetch_add (1); }
    ~InFlight() { count.fetch_sub (1); }
    std::atomic<int>& count;
};
} // namespace

void StackMixerSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // Must come before the test of alive: counted after it, a callback could pass the test and use
    // the chains while the count still read zero.
    const InFlight inFlight (callbacksInFlight);
    // Once stopping has begun the chains may be freed under this callback's feet.
    if (! alive->load())
        return;

    const int n = info.numSamples;
    // A block that fails here renders no slot and leaves playPosition alone, but hand-overs and
    // restarts are still handled below.
    const bool fits = info.buffer != nullptr && n > 0 && n <= maxBlockSamples
                      && info.buffer->getNumChannels() <= maxChannels && n <= scratch.getNumSamples()
                      && info.buffer->getNumChannels() <= scratch.getNumChannels();
    const bool sounding = playing.load() && fits;

    // Hand-overs are taken even while stopped, so what they replace does not wait for Play.
    takeHandOvers (sounding);

    // A counter, not a flag, so the callback never has to write it back. Several requests between
    // two blocks act as one.
    const int requested = restarts.load();
    if (requested != restartsSeen)
    {
        restartsSeen = requested;
        for (size_t i = 0; i < voices.size(); ++i)
        {
            if (voices[i].chain != nullptr && voices[i].chain->isOneShot && slots[i].sync.load())
            {
                // Minus one means idle: the one-shot stays silent until its next trigger step.
                voices[i].readIndex = -1;
                voices[i].fadeRemaining = 0;
            }
        }
    }

    if (! sounding)
    {
        // With no output, zero frames and channels are fine: the tails are not rendered, only
        // ended and passed on for release.
        playTails (nullptr, 0, 0);
        return;
    }

    const int channels = info.buffer->getNumChannels();
    // Read once, so that all slots in this block render from the same position even if it is
    // changed meanwhile.
    const auto position = playPosition.load();
    const int count = juce::jmin (slotCount.load(), maxSlots);
    for (int i = 0; i < count; ++i)
    {
        auto& slot = slots[(size_t) i];
        auto& voice = voices[(size_t) i];
        auto* chain = voice.chain;
        if (chain == nullptr)
            continue;

        // The renderers may return early or fill only part of the block, and what they leave must
        // be silence, not the previous slot's audio.
        clearScratch (channels, n);
        if (chain->isOneShot)
            renderOneShotBlock (slot, voice, n, channels, position);
        else if (chain->loopReady)
            renderLoopBlock (slot, *chain, n, channels, position);
        else
            renderStreamBlock (slot, *chain, n);

        // A muted slot has rendered, so its playhead keeps time.
        if (slot.muted.load())
            continue;

        // Muted slots never get here, so an unfinished fade-in stands still while muted and goes
        // on after unmuting.
        const float gain = slot.gain.load();
        if (voice.rampRemaining > 0 && voice.rampTotal > 0)
        {
            // Fade-in of a new chain. With rampTotal 1000, blocks of 256 and gain 1, the first
            // block goes from 0 to 0.256 and the next starts at 0.256. A last part shorter than
            // the block is spread over the whole block.
            const int r0 = voice.rampRemaining;
            const int r1 = juce::jmax (0, r0 - n);
            voice.rampRemaining = r1;
            const float g0 = (1.0f - (float) r0 / (float) voice.rampTotal) * gain;
            const float g1 = (1.0f - (float) r1 / (float) voice.rampTotal) * gain;
            for (int c = 0; c < channels; ++c)
                scratch.applyGainRamp (c, 0, n, g0, g1);
        }
        else if (std::abs (gain - 1.0f) > 0.0001f)
        {
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::multiply (scratch.getWritePointer (c), gain, n);
        }
        mixScratch (info, n, channels);
    }

    playTails (&info, n, channels);
    // Added rather than stored, so a position set during this block is moved on by n and not
    // overwritten.
    playPosition.fetch_add (n);
}

// Goes through all slots, not just the first slotCount, so a slot no longer in use can still give
// up its chain.
void StackMixerSource::takeHandOvers (bool sounding) noexcept
{
    for (size_t i = 0; i < slots.size(); ++i)
    {
        auto& slot = slots[i];
        auto& voice = voices[i];
        if (slot.handOver.load() == nullptr)
            continue;
        // What the new chain displaces needs a place to go; without one the hand-over waits
        // a block and the old chain plays on.
        if (voice.chain != nullptr && tailCount >= maxTails)
            continue;
        // The exchange takes the pointer exactly once and empties the slot for the next hand-over.
        // Another thread may have changed it since the load above, hence the second null test.
        auto* next = slot.handOver.exchange (nullptr);
        if (next == nullptr)
            continue;

        // Must come before the voice is reset, which would lose the only pointer held here to the
        // old chain.
        letGo (voice, sounding);
        voice = {};
        // clearMark is known by its address and means that the slot is to be emptied; it is never
        // kept as a chain.
        if (next == &clearMark)
        {
            slot.positionSeconds.store (0.0);
            continue;
        }
        voice.chain = next;
        voice.rampTotal = rampLength.load();
        // A full ramp starts the new chain from zero gain. If rampLength is 0 the ramp is skipped
        // and the chain enters at the slot's gain.
        voice.rampRemaining = voice.rampTotal;
    }
    tailsHeld.store (tailCount);
}

// The chain ends in one of two places: among the tails, to fade or to wait silently for room, or
// in the release queue. At most one tail is added per call, which is why the caller tests for room
// slot by slot.
void StackMixerSource::letGo (Voice& voice, bool sounding) noexcept
{
    auto* chain = voice.chain;
    voice.chain = nullptr;
    if (chain == nullptr)
        return;
    // Only a stream can be cut mid-sound by its slot; it fades out over the ramp. The caller
    // made sure a tail has room.
    const int ramp = rampLength.load();
    if (sounding && chain->streams())
        tails[(size_t) tailCount++] = { chain, ramp, ramp };
    else if (! release (chain))
        tails[(size_t) tailCount++] = { chain, 0, 1 };
}

// Queues the chain to be freed elsewhere. After true, the callback must not touch it again; after
// false the queue was full and the caller still holds it.
bool StackMixerSource::release (VoiceChain* chain) noexcept
{
    const auto scope = releaseFifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 < 1)
        return false;
    // The pointer is stored before scope is destroyed, which is what makes the entry visible to
    // the reader.
    scope.forEach ([&] (int index) { released[(size_t) index] = chain; });
    return true;
}

void StackMixerSource::clearScratch (int channels, int n) noexcept
{
    // A stream always writes two channels.
    for (int c = 0; c < juce::jmax (2, channels); ++c)
        juce::FloatVectorOperations::clear (scratch.getWritePointer (c), n);
}

void StackMixerSource::mixScratch (const juce::AudioSourceChannelInfo& info, int n, int channels) noexcept
{
    // Adds to what the buffer already holds, so slots and tails sum, and earlier content is kept.
    for (int c = 0; c < channels; ++c)
        info.buffer->addFrom (c, info.startSample, scratch, c, 0, n);
}

void StackMixerSource::playTails (const juce::AudioSourceChannelInfo* info, int n, int channels) noexcept
{
    // Without an output (stopped) a tail has nothing to sound into and ends at once.
    for (int i = 0; i < tailCount;)
    {
        // The entry's chain goes on from where its slot left it, since the resampler holds the
        // stream's state.
        auto& tail = tails[(size_t) i];
        if (info != nullptr && tail.remaining > 0 && tail.chain->streams())
        {
            // The tail plays at unity: the slot's gain and mute no longer apply to it.
            clearScratch (channels, n);
            tail.chain->resampler->getNextAudioBlock (juce::AudioSourceChannelInfo (&scratch, 0, n));
            // With a total of 1000 and blocks of 256, the first block falls from 1 to 0.744 and
            // the next goes on from there.
            const float g0 = (float) tail.remaining / (float) tail.total;
            tail.remaining = juce::jmax (0, tail.remaining - n);
            const float g1 = (float) tail.remaining / (float) tail.total;
            for (int c = 0; c < channels; ++c)
                scratch.applyGainRamp (c, 0, n, g0, g1);
            mixScratch (*info, n, channels);
        }
        else
        {
            tail.remaining = 0;
        }

        // One the reaper has no room for yet stays, silent, for the next block.
        if (tail.remaining <= 0 && release (tail.chain))
            tail = tails[(size_t) --tailCount];
        else
            ++i;
    }
    tailsHeld.store (tailCount);
}

//==============================================================================
void StackMixerSource::renderOneShotBlock (Slot& slot, Voice& voice, int n, int channels, juce::int64 position) noexcept
{
    // The start of a sound follows from the position in the bar, but its playhead lives in the
    // voice, so a sound can run on across blocks and bars.
    const auto& audio = voice.chain->oneShotBuffer;
    const auto bar = barLength.load();
    const double rate = sampleRate.load();
    if (audio.getNumSamples() <= 0 || audio.getNumChannels() <= 0 || bar <= 0)
        return;

    const int length = audio.getNumSamples();
    const int sourceChannels = std::min ({ channels, audio.getNumChannels(), maxChannels });
    const int steps = juce::jlimit (1, 16, slot.stepCount.load());
    // A bar of 96000 frames has steps of 6000. With 12 steps the cycle is 72000, so steps 0 to 3
    // come round again before the bar ends, and the next bar starts at step 0.
    const auto stepLength = bar / 16;
    const auto cycle = (juce::int64) steps * stepLength;
    // 2.5 ms, which is 120 samples at 48000 Hz, and at least 8.
    const int fadeLength = juce::jmax (8, (int) std::llround (rate * 0.0025));
    const auto mask = (unsigned) slot.stepMask.load();
    const auto phase = position % bar;

    // Tells whether frame k of this block starts an enabled step. With a bar of 96000 and position
    // 101990, phase is 5990, so k = 10 lands on 6000, the start of step 1, and bit 1 of the mask
    // decides.
    auto triggersAt = [&] (int k)
    {
        // A bar under 16 frames gives a step length of zero, which would be divided by below.
        if (bar < 16 || cycle <= 0)
            return false;
        const auto p = ((phase + k) % bar) % cycle;
        if (p % stepLength != 0)
            return false;
        const auto step = p / stepLength;
        return step < steps && ((mask >> step) & 1u) != 0;
    };

    for (int k = 0; k < n;)
    {
        if (triggersAt (k))
        {
            // A sound still playing is cut and restarted.
            voice.readIndex = 0;
            voice.fadeRemaining = fadeLength;
        }
        int next = k + 1;
        while (next < n && ! triggersAt (next))
            ++next;

        // Render k .. next - 1: the faded head sample by sample, the rest as whole runs.
        int at = k;
        // Once the sound has ended or none is playing, the rest of the stretch keeps the silence
        // from clearScratch.
        while (at < next && voice.readIndex >= 0 && voice.readIndex < length)
        {
            if (voice.fadeRemaining > 0)
            {
                const float g = (float) (fadeLength - voice.fadeRemaining) / (float) fadeLength;
                --voice.fadeRemaining;
                for (int c = 0; c < sourceChannels; ++c)
                    scratch.setSample (c, at, audio.getSample (c, voice.readIndex) * g);
                ++at;
                ++voice.readIndex;
            }
            else
            {
                const int run = juce::jmin (next - at, length - voice.readIndex);
                for (int c = 0; c < sourceChannels; ++c)
                    juce::FloatVectorOperations::copy (scratch.getWritePointer (c, at), audio.getReadPointer (c, voice.readIndex), run);
                at += run;
                voice.readIndex += run;
            }
            if (voice.readIndex >= length)
                voice.readIndex = -1;
        }
        k = next;
    }

    slot.positionSeconds.store (voice.readIndex >= 0 ? (double) voice.readIndex / rate : 0.0);
}

void StackMixerSource::renderLoopBlock (Slot& slot, VoiceChain& chain, int n, int channels, juce::int64 position) noexcept
{
    const auto& audio = chain.loopBuffer;
    const auto loopLength = chain.loopLength;
    if (loopLength <= 0 || audio.getNumSamples() <= 0 || audio.getNumChannels() <= 0)
        return;

    // The playhead comes from the shared position alone, so loops keep in step with each other.
    // The remainder of a negative position is negative: -100 with a loop of 48000 becomes 47900.
    auto phase = position % loopLength;
    if (phase < 0)
        phase += loopLength;

    const int sourceChannels = std::min ({ channels, audio.getNumChannels(), maxChannels });
    const int stored = audio.getNumSamples();
    auto index = phase;
    for (int k = 0; k < n;)
    {
        const int run = (int) juce::jmin ((juce::int64) (n - k), loopLength - index);
        // The buffer may hold less than the loop length, and the difference plays as silence. With
        // a loop of 48000, 47000 stored and index 46900, a run of 512 copies 100 frames and leaves
        // 412 silent.
        const int copy = (int) juce::jlimit ((juce::int64) 0, (juce::int64) run, (juce::int64) stored - index);
        for (int c = 0; c < sourceChannels && copy > 0; ++c)
            juce::FloatVectorOperations::copy (scratch.getWritePointer (c, k), audio.getReadPointer (c, (int) index), copy);
        k += run;
        index += run;
        if (index >= loopLength)
            index = 0;
    }

    slot.positionSeconds.store ((double) phase / sampleRate.load());
}

void StackMixerSource::renderStreamBlock (Slot& slot, VoiceChain& chain, int n) noexcept
{
    if (chain.resampler == nullptr)
        return;
    // A stream moves on by what is pulled from it, not by playPosition, so it must be pulled even
    // while muted.
    chain.resampler->getNextAudioBlock (juce::AudioSourceChannelInfo (&scratch, 0, n));

    // Where the read-ahead has got in the file (an atomic of its own: the reader source's
    // position belongs to the read-ahead thread).
    const double rate = chain.readerRate > 0.0 ? chain.readerRate : sampleRate.load();
    if (chain.buffering != nullptr)
        slot.positionSeconds.store ((double) chain.buffering->getNextReadPosition() / rate);
}
