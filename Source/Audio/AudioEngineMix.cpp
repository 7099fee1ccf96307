// The engine's audio callback: transport, fades, gains, voices, stack, clip gain, meters.
#include "AudioEngine.h"

#include <cmath>

namespace
{
struct CallbackScope
{
    explicit CallbackScope (std::atomic<int>& c) : count (c) { count.fetch_add (1); }
    ~CallbackScope() { count.fetch_sub (1); }
    std::atomic<int>& count;
};

bool differsFromUnity (float gain) noexcept { return std::abs (gain - 1.0f) > 0.0001f; }
} // namespace

void AudioEngine::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // Brackets every exit, exceptions included, so the reaper never frees what this block uses.
    const CallbackScope inFlight (callbacksInFlight);

    // Taken before the transport reads: a move of the playhead from here on may or may not
    // have come before that read.
    const auto movesDoneAtEntry = playheadMovesDone.load();
    const auto movesAtEntry = playheadMovesBegun.load();
    const double positionAtEntry = positionSec.load();
    const auto loadAtEntry = loadGeneration.load();
    auto* context = currentContext.load();
    auto* buffer = info.buffer;
    const int n = info.numSamples;
    const int start = info.startSample;

    if (buffer == nullptr || n <= 0)
    {
        peakLeft.store (0.0f);
        peakRight.store (0.0f);
        rmsLeft.store (0.0f);
        rmsRight.store (0.0f);
        return;
    }

    // 2. Transport.
    if (auto* hook = testHookInBlock.load())
        hook (false);
    if (context != nullptr)
    {
        context->transport->getNextAudioBlock (info);
        const bool transportPlaying = context->transport->isPlaying();
        if (auto* hook = testHookInBlock.load())
            hook (true);
        setPlaying (transportPlaying);
        // A play or stop that landed between the look and the store set its own state.
        if (context->transport->isPlaying() != transportPlaying)
            setPlaying (! transportPlaying);
    }
    else
    {
        info.clearActiveBufferRegion();
        setPlaying (false);
        if (auto* hook = testHookInBlock.load())
            hook (true);
    }

    // 3. Fades, one factor per block; a fade-out overrides a fade-in.
    const float fadeIn = fadeInSec.load();
    const float fadeOut = fadeOutSec.load();
    const auto length = (float) lengthSec.load();
    if ((fadeIn > 0.001f || fadeOut > 0.001f) && length > 0.001f)
    {
        const auto p = (float) positionSec.load();
        float factor = 1.0f;
        if (fadeIn > 0.001f && p < fadeIn)
            factor = juce::jlimit (0.0f, 1.0f, p / fadeIn);
        if (fadeOut > 0.001f && p > length - fadeOut)
            factor = juce::jlimit (0.0f, 1.0f, (length - p) / fadeOut);
        if (factor < 0.9999f)
            buffer->applyGain (start, n, factor);
    }

    // 4. DSP gain of the loaded sample.
    const float dsp = dspGain.load();
    if (differsFromUnity (dsp))
        buffer->applyGain (start, n, dsp);

    // 5, 6. Audition voices and the stack mixer add into the region.
    auditionPool.getNextAudioBlock (info);
    if (auto* mixer = stackMixer.load())
        mixer->getNextAudioBlock (info);

    // 7. Output gain (applyGain skips a buffer that is marked clear).
    const float output = outputGain.load();
    if (differsFromUnity (output))
        buffer->applyGain (start, n, output);

    // 8-10. Clip gain, ramped from the previous block's value; no ramp across a change of file.
    const float target = ClipGainEnvelope::gainAt (clipGainEnvelope.load(), positionSec.load());
    if (context != lastClipGainContext)
    {
        lastClipGain = target;
        lastClipGainContext = context;
    }
    const float rampStart = lastClipGain;
    const int numChannels = buffer->getNumChannels();
    if ((differsFromUnity (target) || differsFromUnity (rampStart)) && numChannels > 0 && ! buffer->hasBeenCleared())
        ClipGainEnvelope::applyRamp (buffer->getArrayOfWritePointers(), numChannels, start, n, rampStart, target);
    lastClipGain = target;

    // 11. Meters of the finished mix.
    if (numChannels > 0)
    {
        const float peakL = buffer->getMagnitude (0, start, n);
        const float rmsL = buffer->getRMSLevel (0, start, n);
        const bool stereo = numChannels > 1;
        peakLeft.store (peakL);
        rmsLeft.store (rmsL);
        peakRight.store (stereo ? buffer->getMagnitude (1, start, n) : peakL);
        rmsRight.store (stereo ? buffer->getRMSLevel (1, start, n) : rmsL);
    }
    else
    {
        peakLeft.store (0.0f);
        peakRight.store (0.0f);
        rmsLeft.store (0.0f);
        rmsRight.store (0.0f);
    }

    // 12. Playback position in seconds of file time, advanced by what the transport read. A
    // move of the playhead made while this block ran keeps its own value; which side of its
    // seek the read fell on is unknown, so a later block that no move overlaps takes the
    // transport's position instead of adding to a value that may be a block off.
    if (context == nullptr)
    {
        playheadNeedsResync = false;
        return;
    }
    // A newer file is on its way: the playhead is at its start, not where the old one plays.
    if (context->loadGeneration != loadAtEntry)
        return;
    const auto& transport = *context->transport;
    const double deviceRate = deviceSampleRate.load();
    if (movesAtEntry != movesDoneAtEntry || playheadMovesBegun.load() != movesAtEntry)
    {
        playheadNeedsResync = playheadNeedsResync || transport.didLastBlockRead();
        return;
    }
    if (deviceRate <= 0.0 || ! (transport.didLastBlockAdvance() || playheadNeedsResync))
        return;

    double position = transport.getCurrentPosition();
    if (! playheadNeedsResync)
    {
        const double speed = playbackMode.load() == PlaybackMode::PitchShift ? 1.0 : juce::jmax (pitchRatio.load(), 0.0001);
        position = positionAtEntry + speed * (double) n / deviceRate;
    }
    if (const double end = lengthSec.load(); end > 0.0)
        position = juce::jmin (position, end);

    // Only over the value this block started from: a new load's reset in between stands.
    auto expected = positionAtEntry;
    if (! positionSec.compare_exchange_strong (expected, position))
        return;
    playheadNeedsResync = false;
    // A move that began after the check above may have stored the very value this block
    // started from; its value stands.
    if (playheadMovesBegun.load() != movesAtEntry)
    {
        positionSec.compare_exchange_strong (position, positionAtEntry);
        playheadNeedsResync = true;
    }
}
