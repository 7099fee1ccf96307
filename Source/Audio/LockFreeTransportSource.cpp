/*
 * Plays a positionable source with click-free stops and gain changes. Control threads set atomics,
 * and each audio block reads them once, renders from the source, and fades out if a stop came
 * since the last block. Two counters tell whether the latest stop has been rendered; until then a
 * new position is parked in pendingPosition, to be applied later by start or
 * settlePendingPosition. The source pointer itself is not atomic, so it may change only while no
 * block is rendering.
 */
#include "Audio/LockFreeTransportSource.h"

LockFreeTransportSource::~LockFreeTransportSource()
{
    setSource (nullptr);
}

void LockFreeTransportSource::setSource (juce::PositionableAudioSource* newSource)
{
    if (newSource == source)
        return;

    if (newSource != nullptr)
    {
        newSource->setNextReadPosition (0);
        if (isPrepared)
            newSource->prepareToPlay (blockSize, sampleRate.load());
    }

    auto* old = source;
    source = newSource;
    playing.store (false);
    // Marks earlier stops as rendered, so that a position set on the new source is not held back
    // for a fade of the old one.
    stopsDone.store (stopsAsked.load());
    pendingPosition.store (-1);
    rendering = false;

    if (old != nullptr)
        old->releaseResources();
}

void LockFreeTransportSource::start()
{
    if (playing.load() || source == nullptr)
        return;
    // A fade not rendered yet is skipped: the sound goes on from the new position, as a
    // seek while playing does.
    if (const auto position = pendingPosition.exchange (-1); position >= 0)
        source->setNextReadPosition (position);
    // Set after the kept position is applied, so the first block that sees it reads from there.
    playing.store (true);
}

void LockFreeTransportSource::stop()
{
    // Only a change from playing to stopped counts, so a repeated stop does not ask for a second
    // fade.
    if (playing.exchange (false))
        stopsAsked.fetch_add (1);
}

void LockFreeTransportSource::settlePendingPosition()
{
    // Nothing is kept, or the stop's fade is still to come. The exchange below takes the position
    // only once, even if start competes for it.
    if (pendingPosition.load() < 0 || (! playing.load() && isFadeOutPending()))
        return;
    if (const auto position = pendingPosition.exchange (-1); position >= 0 && source != nullptr)
        source->setNextReadPosition (position);
}

void LockFreeTransportSource::setPosition (double seconds)
{
    const double rate = sampleRate.load();
    // Before preparation the rate is 0 and seconds cannot be converted, so the call has no effect.
    if (rate > 0.0)
        setNextReadPosition ((juce::int64) (seconds * rate));
}

double LockFreeTransportSource::getCurrentPosition() const
{
    const double rate = sampleRate.load();
    return rate > 0.0 ? (double) getNextReadPosition() / rate : 0.0;
}

double LockFreeTransportSource::getLengthInSeconds() const
{
    const double rate = sampleRate.load();
    return rate > 0.0 ? (double) getTotalLength() / rate : 0.0;
}

bool LockFreeTransportSource::hasStreamFinished() const noexcept
{
    return source != nullptr && source->getNextReadPosition() > source->getTotalLength() + 1 && ! source->isLooping();
}

void LockFreeTransportSource::prepareToPlay (int samplesPerBlockExpected, double newSampleRate)
{
    sampleRate.store (newSampleRate);
    blockSize = samplesPerBlockExpected;
    if (source != nullptr)
        source->prepareToPlay (samplesPerBlockExpected, newSampleRate);
    isPrepared = true;
}

void LockFreeTransportSource::releaseResources()
{
    if (source != nullptr)
        source->releaseResources();
    isPrepared = false;
}

void LockFreeTransportSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const auto stopSeen = stopsAsked.load();
    const bool play = playing.load();
    const float targetGain = gain.load();

    if (source == nullptr || (! play && ! rendering))
    {
        info.clearActiveBufferRegion();
        // A silent block also completes each stop it saw, which frees a kept position. Taking over
        // the gain here means playback later starts at the current level without a ramp.
        rendering = false;
        lastBlockRead = lastBlockAdvanced = false;
        stopsDone.store (stopSeen);
        lastGain = targetGain;
        return;
    }

    const auto readFrom = source->getNextReadPosition();
    source->getNextAudioBlock (info);
    lastBlockRead = true;
    // A read-ahead that missed delivers silence and holds the position: playback waits.
    lastBlockAdvanced = (play || pendingPosition.load() < 0) && source->getNextReadPosition() != readFrom;

    if (! play)
    {
        // Stopped since the last block: fade this one out instead of cutting it.
        for (int i = info.buffer->getNumChannels(); --i >= 0;)
            info.buffer->applyGainRamp (i, info.startSample, juce::jmin (256, info.numSamples), 1.0f, 0.0f);
        // A block of 512 fades over its first 256 samples and is silent after them; a block of 128
        // completes the whole fade within its 128.
        if (info.numSamples > 256)
            info.buffer->clear (info.startSample + 256, info.numSamples - 256);
    }

    // After a fade-out block this becomes false, so the next block takes the silent path and the
    // fade is heard once.
    rendering = play;
    if (hasStreamFinished())
    {
        rendering = false;
        if (play)
            playing.store (false);
    }
    // Stores the count read at the top, not the current one. If stop 3 arrives during a block that
    // saw 2, stopsDone becomes 2 at most and the fade stays pending. The signed difference in
    // isFadeOutPending keeps this correct when the counters wrap.
    if (! rendering)
        stopsDone.store (stopSeen);

    for (int i = info.buffer->getNumChannels(); --i >= 0;)
        info.buffer->applyGainRamp (i, info.startSample, info.numSamples, lastGain, targetGain);
    lastGain = targetGain;
}

void LockFreeTransportSource::setNextReadPosition (juce::int64 newPosition)
{
    if (source == nullptr)
        return;
    // Heard in the fade-out block otherwise: kept until that block is out.
    if (! playing.load() && isFadeOutPending())
    {
        // Clamped because a negative value would mean that no position is kept.
        pendingPosition.store (juce::jmax ((juce::int64) 0, newPosition));
        return;
    }
    // Drops an older kept position, which would otherwise be applied later over this one.
    pendingPosition.store (-1);
    source->setNextReadPosition (newPosition);
}

juce::int64 LockFreeTransportSource::getNextReadPosition() const
{
    // Reports the kept position, so a caller reads back its own seek before the source has moved.
    if (const auto position = pendingPosition.load(); position >= 0)
        return position;
    return source != nullptr ? source->getNextReadPosition() : 0;
}

juce::int64 LockFreeTransportSource::getTotalLength() const
{
    return source != nullptr ? source->getTotalLength() : 0;
}

bool LockFreeTransportSource::isLooping() const
{
    return source != nullptr && source->isLooping();
}
