#include "StackMixerSource.h"

void StackMixerSource::prepareToPlay (int samplesPerBlockExpected, double newSampleRate)
{
    sampleRate.store (newSampleRate);
    blockSize.store (samplesPerBlockExpected);
}

void StackMixerSource::releaseResources()
{
}

void StackMixerSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    callbacksInFlight.fetch_add (1);

    const bool mixable = info.buffer != nullptr
                         && info.numSamples > 0
                         && info.numSamples <= maxBlockSamples
                         && info.buffer->getNumChannels() <= maxChannels;

    // No slots yet: a playing stack contributes silence.
    juce::ignoreUnused (mixable);

    callbacksInFlight.fetch_sub (1);
}

void StackMixerSource::reap()
{
    if (callbacksInFlight.load() != 0)
        return;
}
