/*
 * Pulls audio from another source and, block by block, either sends it through the stretcher or
 * hands it on unchanged. Preparing fixes the rate and block limit; the stretcher is then built at
 * once or later on request, under a mutex, and published through an atomic flag that the audio
 * callback tests before using it. The callback reads mode and ratios once, pulls as many input
 * frames as the tempo needs, and copies the result out. Seeks only leave a request, so the
 * stretcher is reset by the callback itself.
 */
#include "Audio/TimeStretchAudioSource.h"

#include <cmath>

TimeStretchAudioSource::TimeStretchAudioSource (juce::PositionableAudioSource* s, TimeStretcher::Engine e)
    : source (s), engine (e)
{
    // Checked in debug builds only; later calls use the pointer without a test.
    jassert (source != nullptr);
}

TimeStretchAudioSource::~TimeStretchAudioSource() = default;

void TimeStretchAudioSource::prepareToPlay (int samplesPerBlockExpected, double newSampleRate)
{
    // Until this is true again, the callback bypasses the stretcher and ensureStretcher builds
    // nothing from half-changed settings.
    prepared = false;
    // Behind a resampler the prepare rate is scaled by its ratio (the engine prepares at
    // four times the rate ratio), so the rate the owner set, that of the audio itself,
    // is what the stretcher's analysis must use.
    const double ownerRate = sampleRate.load();
    const double audioRate = ownerRate > 0.0 ? ownerRate : (newSampleRate > 0.0 ? newSampleRate : 44100.0);

    source->prepareToPlay (samplesPerBlockExpected, newSampleRate);
    // Overwrites the owner's rate, which is why it was read first. Before preparing again the
    // owner has to set it anew.
    sampleRate = newSampleRate;
    numChannels = 2;
    // Leaves room for the extra input a fast tempo pulls: 512 expected frames give 32768, and 8192
    // give 65536.
    maxBlock = juce::jmax (32768, 8 * samplesPerBlockExpected);
    // Kept within the range that configure accepts; it refuses rates outside it.
    stretcherRate = juce::jlimit (8000.0, 192000.0, audioRate);
    stretcherReady.store (false);
    stretcherLive = false;
    needsReset = false;
    prepared = true;

    if (configureWhenPrepared)
        buildStretcher();
}

bool TimeStretchAudioSource::needsStretcher (int m, double tempo, double transpose) noexcept
{
    return m != 0 && ! TimeStretcher::isIdentity (tempo, transpose);
}

bool TimeStretchAudioSource::ensureStretcher (int newMode, double newTempo, double newTranspose)
{
    // When no stretcher is needed, the result just tells whether one exists, so false is not
    // always a failure.
    if (! prepared.load() || ! needsStretcher (newMode, newTempo, newTranspose))
        return hasStretcher();
    return buildStretcher();
}

bool TimeStretchAudioSource::buildStretcher()
{
    const std::lock_guard<std::mutex> lock (configureMutex);
    // Tested under the lock, so a second thread that waited for a build finds it done and does not
    // reconfigure a stretcher already in use.
    if (stretcherReady.load())
        return true;
    if (testHookInBuild)
        testHookInBuild();

    // configure also warms the stretcher up and leaves it reset.
    if (! stretcher.configure (stretcherRate, numChannels, maxBlock, engine))
        return false;
    inBuffer.setSize (numChannels, maxBlock);
    outBuffer.setSize (numChannels, maxBlock);
    inBuffer.clear();
    outBuffer.clear();
    // Stored last: the release pairs with the acquire in hasStretcher, so a callback that sees
    // true also sees the finished stretcher and buffers.
    stretcherReady.store (true, std::memory_order_release);
    return true;
}

void TimeStretchAudioSource::releaseResources()
{
    // Not in the middle of a build on a loader thread.
    const std::lock_guard<std::mutex> lock (configureMutex);
    prepared = false;
    stretcherReady.store (false);
    source->releaseResources();
    inBuffer.setSize (numChannels, 0);
    outBuffer.setSize (numChannels, 0);
}

void TimeStretchAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const int n = info.numSamples;
    if (info.buffer == nullptr || info.buffer->getNumChannels() == 0 || n <= 0)
        return;

    // The request is used up even if this block is bypassed. Nothing is lost, as a bypass clears
    // stretcherLive and that forces a reset too.
    const bool resetRequested = needsReset.exchange (false);
    const int currentMode = mode.load (std::memory_order_relaxed);
    const double tempo = tempoRatio.load (std::memory_order_relaxed);
    const double transpose = transposeRatio.load (std::memory_order_relaxed);

    const bool tempoChanges = std::abs (tempo - 1.0) >= 0.001;
    // hasStretcher comes before the look at inBuffer, which is not settled until then. The input
    // must fit as well: at tempo 2 with a maxBlock of 32768, 16383 frames pass and 16384 are
    // bypassed.
    const bool canStretch = prepared.load() && needsStretcher (currentMode, tempo, transpose) && hasStretcher()
                            && n <= maxBlock && info.buffer->getNumChannels() < 9
                            && (! tempoChanges || std::ceil (tempo * n) + 1.0 <= (double) maxBlock)
                            && inBuffer.getNumSamples() >= maxBlock;
    if (! canStretch)
    {
        stretcherLive = false;
        source->getNextAudioBlock (info);
        return;
    }

    // Ratios go in before the reset, which asks the stretcher for its start pad under the ratios
    // then set.
    stretcher.setTempoRatio (tempoChanges ? tempo : 1.0);
    stretcher.setTransposeFactor (transpose);
    // Coming out of a bypass the stretcher still holds audio from before it: start clean.
    if (resetRequested || ! stretcherLive)
        stretcher.reset();
    stretcherLive = true;

    // Rounding is carried between blocks: at tempo 1.5, two blocks of 333 pull 500 and then 499
    // frames, 999 in all. At an unchanged tempo, input and output match one to one.
    const int inCount = tempoChanges ? juce::jmin (maxBlock, stretcher.inputFramesFor (n)) : n;
    juce::AudioSourceChannelInfo input (&inBuffer, 0, inCount);
    source->getNextAudioBlock (input);

    const float* inputs[2];
    float* outputs[2];
    for (int c = 0; c < numChannels; ++c)
    {
        inputs[c] = inBuffer.getReadPointer (juce::jmin (c, inBuffer.getNumChannels() - 1));
        outputs[c] = outBuffer.getWritePointer (c);
    }
    stretcher.process (inputs, inCount, outputs, n);

    const int destChannels = info.buffer->getNumChannels();
    for (int c = 0; c < destChannels; ++c)
    {
        // Replaces the destination's content. A mono destination gets the first channel only, and
        // channels past the second are silenced.
        if (c < numChannels)
            info.buffer->copyFrom (c, info.startSample, outBuffer, c, 0, n);
        else
            info.buffer->clear (c, info.startSample, n);
    }
}

void TimeStretchAudioSource::setNextReadPosition (juce::int64 newPosition)
{
    source->setNextReadPosition (newPosition);
    // The flag is used up by this seek even when the stretcher is bypassed, so it cannot affect a
    // later one.
    if (keepStateOnNextSeek.exchange (false))
        return;
    // Raised after the source has moved; raised earlier, a callback could reset and then still
    // pull audio from the old position.
    if (prepared.load() && mode.load() != 0 && ! TimeStretcher::isIdentity (tempoRatio.load(), transposeRatio.load()))
        needsReset = true;
}

juce::int64 TimeStretchAudioSource::getNextReadPosition() const { return source->getNextReadPosition(); }
juce::int64 TimeStretchAudioSource::getTotalLength() const { return source->getTotalLength(); }
bool TimeStretchAudioSource::isLooping() const { return source->isLooping(); }
void TimeStretchAudioSource::setLooping (bool shouldLoop) { source->setLooping (shouldLoop); }
