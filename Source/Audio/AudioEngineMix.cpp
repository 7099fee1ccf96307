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

    const bool playingAtEntry = playing.load();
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
    if (context != nullptr)
    {
        context->transport->getNextAudioBlock (info);
        setPlaying (context->transport->isPlaying());
    }
    else
    {
        info.clearActiveBufferRegion();
        setPlaying (false);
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

    // 12. Playback position in seconds of file time.
    const double deviceRate = deviceSampleRate.load();
    if (playingAtEntry && context != nullptr && deviceRate > 0.0)
    {
        const double speed = playbackMode.load() == PlaybackMode::PitchShift ? 1.0 : juce::jmax (pitchRatio.load(), 0.0001);
        double position = positionSec.load() + speed * (double) n / deviceRate;
        if (const double end = lengthSec.load(); end > 0.0)
            position = juce::jmin (position, end);
        positionSec.store (position);
    }
}
