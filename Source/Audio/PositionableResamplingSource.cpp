/*
 * Translates play positions between two sample rates around a wrapped source. Seeks are scaled by
 * sourceRate / outputRate on the way in, and toOutput applies the inverse to the position and
 * length read back. Audio is pulled through the resampler, which reads the same source, so a seek
 * must also flush it. Call prepareToPlay before converting positions, since outputRate holds its
 * 44100 default until then.
 */
#include "Audio/PositionableResamplingSource.h"

#include <cmath>

PositionableResamplingSource::PositionableResamplingSource (juce::PositionableAudioSource* s, double sourceSampleRate)
    : resampler (s, 2), source (s)
{
    jassert (source != nullptr);
    sourceRate = sourceSampleRate > 0.0 ? sourceSampleRate : 44100.0;
}

PositionableResamplingSource::~PositionableResamplingSource() = default;

void PositionableResamplingSource::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    // An unusable device rate falls back to the file's rate, which makes position conversion one
    // to one.
    outputRate = sampleRate > 0.0 ? sampleRate : sourceRate.load();
    resampler.prepareToPlay (samplesPerBlockExpected, sampleRate);
}

void PositionableResamplingSource::releaseResources()
{
    resampler.releaseResources();
}

void PositionableResamplingSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    resampler.getNextAudioBlock (info);
}

void PositionableResamplingSource::setNextReadPosition (juce::int64 newPosition)
{
    // With a 44100 file on a 48000 device, position 96000 seeks the source to 88200.
    const double from = sourceRate.load(), to = outputRate.load();
    if (from > 0.0 && to > 0.0)
        source->setNextReadPosition ((juce::int64) std::llround ((double) newPosition * from / to));
    else
        source->setNextReadPosition (newPosition);
    // Samples the resampler still holds belong to the old position.
    resampler.flushBuffers();
}

// Rounding can shift a round trip: at 96000 to 48000, source frame 3 gives 2, which seeks back to
// 4.
juce::int64 PositionableResamplingSource::toOutput (juce::int64 sourcePosition) const
{
    const double from = sourceRate.load(), to = outputRate.load();
    if (from > 0.0 && to > 0.0)
        return (juce::int64) std::llround ((double) sourcePosition * to / from);
    return sourcePosition;
}

juce::int64 PositionableResamplingSource::getNextReadPosition() const { return toOutput (source->getNextReadPosition()); }
juce::int64 PositionableResamplingSource::getTotalLength() const { return toOutput (source->getTotalLength()); }
bool PositionableResamplingSource::isLooping() const { return source->isLooping(); }
void PositionableResamplingSource::setLooping (bool shouldLoop) { source->setLooping (shouldLoop); }
