// The stack mixer's audio callback: try-locks only, no allocation, no freeing.
#include "Audio/StackMixerSource.h"

#include <algorithm>
#include <cmath>

namespace
{
struct InFlight
{
    explicit InFlight (std::atomic<int>& c) : count (c) { count.fetch_add (1); }
    ~InFlight() { count.fetch_sub (1); }
    std::atomic<int>& count;
};
} // namespace

void StackMixerSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const InFlight inFlight (callbacksInFlight);

    const int n = info.numSamples;
    if (info.buffer == nullptr || n <= 0 || ! playing.load() || n > maxBlockSamples
        || info.buffer->getNumChannels() > maxChannels)
        return;

    const int channels = info.buffer->getNumChannels();
    const auto position = playPosition.load();
    const bool fitsScratch = n <= scratch.getNumSamples() && channels <= scratch.getNumChannels();

    {
        const juce::ScopedTryLock sl (slotLock);
        if (sl.isLocked() && fitsScratch)
        {
            const int count = juce::jmin (slotCount.load(), maxSlots);
            for (int i = 0; i < count; ++i)
            {
                auto& slot = slots[(size_t) i];
                auto* chain = slot.chain.get();
                if (chain == nullptr || ! slot.active.load())
                    continue;

                clearScratch (channels, n);
                if (chain->isOneShot)
                    renderOneShotBlock (slot, *chain, n, channels, position);
                else if (chain->loopReady)
                    renderLoopBlock (slot, *chain, n, channels, position);
                else
                    renderStreamBlock (slot, *chain, n);

                // A muted slot has rendered, so its playhead keeps time.
                if (slot.muted.load())
                    continue;

                const float gain = slot.gain.load();
                if (slot.rampRemaining > 0 && slot.rampTotal > 0)
                {
                    const int r0 = slot.rampRemaining;
                    const int r1 = juce::jmax (0, r0 - n);
                    slot.rampRemaining = r1;
                    const float g0 = (1.0f - (float) r0 / (float) slot.rampTotal) * gain;
                    const float g1 = (1.0f - (float) r1 / (float) slot.rampTotal) * gain;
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
        }
    }

    // Chains left over from an earlier block whose trash lock was busy.
    movePendingToTrash();
    playRetired (info, n, channels);
    if (! movePendingToTrash())
        parkPendingInRetired();

    playPosition.fetch_add (n);
}

void StackMixerSource::clearScratch (int channels, int n) noexcept
{
    // A stream always writes two channels.
    for (int c = 0; c < juce::jmax (2, channels); ++c)
        juce::FloatVectorOperations::clear (scratch.getWritePointer (c), n);
}

void StackMixerSource::mixScratch (const juce::AudioSourceChannelInfo& info, int n, int channels) noexcept
{
    for (int c = 0; c < channels; ++c)
        info.buffer->addFrom (c, info.startSample, scratch, c, 0, n);
}

void StackMixerSource::playRetired (const juce::AudioSourceChannelInfo& info, int n, int channels) noexcept
{
    const juce::ScopedTryLock sl (retiredLock);
    if (! sl.isLocked())
        return;

    const bool fitsScratch = n <= scratch.getNumSamples() && channels <= scratch.getNumChannels();
    for (size_t i = 0; i < retired.size();)
    {
        auto& entry = retired[i];
        bool finished = true;
        if (entry.chain != nullptr && entry.chain->streams() && fitsScratch)
        {
            // The tail plays at unity: the slot's gain and mute no longer apply to it.
            clearScratch (channels, n);
            entry.chain->resampler->getNextAudioBlock (juce::AudioSourceChannelInfo (&scratch, 0, n));
            const float g0 = entry.total > 0 ? (float) entry.remaining / (float) entry.total : 0.0f;
            entry.remaining = juce::jmax (0, entry.remaining - n);
            const float g1 = entry.total > 0 ? (float) entry.remaining / (float) entry.total : 0.0f;
            for (int c = 0; c < channels; ++c)
                scratch.applyGainRamp (c, 0, n, g0, g1);
            mixScratch (info, n, channels);
            finished = entry.remaining <= 0;
        }

        if (finished)
        {
            pendingTrash.push_back (std::move (entry.chain));
            retired.erase (retired.begin() + (std::ptrdiff_t) i);
        }
        else
        {
            ++i;
        }
    }
}

bool StackMixerSource::movePendingToTrash() noexcept
{
    if (pendingTrash.empty())
        return true;
    const juce::ScopedTryLock sl (trashLock);
    if (! sl.isLocked())
        return false;
    for (auto& chain : pendingTrash)
        trash.push_back (std::move (chain));
    pendingTrash.clear();
    return true;
}

void StackMixerSource::parkPendingInRetired() noexcept
{
    // The reaper holds the trash: park the chains as finished tails for the next block.
    const juce::ScopedTryLock sl (retiredLock);
    if (! sl.isLocked())
        return;
    for (auto& chain : pendingTrash)
        retired.push_back ({ std::move (chain), 0, 1 });
    pendingTrash.clear();
}

//==============================================================================
void StackMixerSource::renderOneShotBlock (Slot& slot, VoiceChain& chain, int n, int channels,
                                           juce::int64 position) noexcept
{
    const auto& audio = chain.oneShotBuffer;
    const auto bar = barLength.load();
    const double rate = sampleRate.load();
    if (audio.getNumSamples() <= 0 || audio.getNumChannels() <= 0 || bar <= 0)
        return;

    const int length = audio.getNumSamples();
    const int sourceChannels = std::min ({ channels, audio.getNumChannels(), maxChannels });
    const int steps = juce::jlimit (1, 16, slot.stepCount.load());
    const auto stepLength = bar / 16;
    const auto cycle = (juce::int64) steps * stepLength;
    const int fadeLength = juce::jmax (8, (int) std::llround (rate * 0.0025));
    const auto mask = (unsigned) slot.stepMask.load();
    const auto phase = position % bar;

    auto triggersAt = [&] (int k)
    {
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
            slot.readIndex = 0;
            slot.fadeRemaining = fadeLength;
        }
        int next = k + 1;
        while (next < n && ! triggersAt (next))
            ++next;

        // Render k .. next - 1: the faded head sample by sample, the rest as whole runs.
        int at = k;
        while (at < next && slot.readIndex >= 0 && slot.readIndex < length)
        {
            if (slot.fadeRemaining > 0)
            {
                const float g = (float) (fadeLength - slot.fadeRemaining) / (float) fadeLength;
                --slot.fadeRemaining;
                for (int c = 0; c < sourceChannels; ++c)
                    scratch.setSample (c, at, audio.getSample (c, slot.readIndex) * g);
                ++at;
                ++slot.readIndex;
            }
            else
            {
                const int run = juce::jmin (next - at, length - slot.readIndex);
                for (int c = 0; c < sourceChannels; ++c)
                    juce::FloatVectorOperations::copy (scratch.getWritePointer (c, at), audio.getReadPointer (c, slot.readIndex), run);
                at += run;
                slot.readIndex += run;
            }
            if (slot.readIndex >= length)
                slot.readIndex = -1;
        }
        k = next;
    }

    slot.positionSeconds.store (slot.readIndex >= 0 ? (double) slot.readIndex / rate : 0.0);
}

void StackMixerSource::renderLoopBlock (Slot& slot, VoiceChain& chain, int n, int channels, juce::int64 position) noexcept
{
    const auto& audio = chain.loopBuffer;
    const auto loopLength = chain.loopLength;
    if (loopLength <= 0 || audio.getNumSamples() <= 0 || audio.getNumChannels() <= 0)
        return;

    auto phase = position % loopLength;
    if (phase < 0)
        phase += loopLength;

    const int sourceChannels = std::min ({ channels, audio.getNumChannels(), maxChannels });
    const int stored = audio.getNumSamples();
    auto index = phase;
    for (int k = 0; k < n;)
    {
        const int run = (int) juce::jmin ((juce::int64) (n - k), loopLength - index);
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
    chain.resampler->getNextAudioBlock (juce::AudioSourceChannelInfo (&scratch, 0, n));

    // Where the read-ahead has got in the file (an atomic of its own: the reader source's
    // position belongs to the read-ahead thread).
    const double rate = chain.readerRate > 0.0 ? chain.readerRate : sampleRate.load();
    if (chain.buffering != nullptr)
        slot.positionSeconds.store ((double) chain.buffering->getNextReadPosition() / rate);
}
