/*
 * Connects the audio device to one replaceable source without locking the audio thread. Each
 * callback silences the outputs, raises the rendering flag, loads the source pointer and lets that
 * source fill the usable channels. Replacing a source prepares the new one, swaps the pointer,
 * waits for the flag to drop and only then releases the old one.
 */
#include "LockFreeSourcePlayer.h"

#include <thread>

LockFreeSourcePlayer::~LockFreeSourcePlayer()
{
    setSource (nullptr);
}

void LockFreeSourcePlayer::setSource (juce::AudioSource* newSource)
{
    auto* old = source.load();
    if (old == newSource)
        return;
    // Preparation comes before publication because the next callback may use the source at once. A
    // rate of 0 means no device is running; audioDeviceAboutToStart then prepares it later.
    if (newSource != nullptr && rate.load() > 0.0)
        newSource->prepareToPlay (block.load(), rate.load());

    source.exchange (newSource);
    // A block that marked itself rendering before the exchange may hold the old source; one
    // marked after it reads the new one (both sides sequentially consistent).
    while (rendering.load())
        std::this_thread::yield();

    if (old != nullptr)
        old->releaseResources();
}

void LockFreeSourcePlayer::prepareToPlay (double sampleRate, int blockSize)
{
    rate = sampleRate;
    block = blockSize;
    if (auto* s = source.load())
        s->prepareToPlay (blockSize, sampleRate);
}

void LockFreeSourcePlayer::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputChannelData,
                                                             int numOutputChannels, int numSamples,
                                                             const juce::AudioIODeviceCallbackContext&)
{
    // An AudioBuffer over fewer than 32 channels keeps their pointers inside itself.
    float* channels[31] = {};
    // Null outputs are left out and the rest packed together, so the source sees consecutive
    // channels. Outputs beyond the 31st stay silent.
    int used = 0;
    for (int i = 0; i < numOutputChannels; ++i)
        if (outputChannelData[i] != nullptr)
        {
            juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);
            if (used < (int) juce::numElementsInArray (channels))
                channels[used++] = outputChannelData[i];
        }

    // The flag must go up before the source is loaded, otherwise setSource could miss this block
    // and release the source while it plays.
    rendering.store (true);
    if (auto* s = source.load(); s != nullptr && used > 0)
    {
        juce::AudioBuffer<float> buffer (channels, used, numSamples);
        s->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, numSamples));
    }
    rendering.store (false);
}

void LockFreeSourcePlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    prepareToPlay (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
}

void LockFreeSourcePlayer::audioDeviceStopped()
{
    if (auto* s = source.load())
        s->releaseResources();
    rate = 0.0;
    block = 0;
}
