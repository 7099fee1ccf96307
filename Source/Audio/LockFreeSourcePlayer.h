#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

// The device's callback into one audio source, as juce::AudioSourcePlayer does it for the
// outputs, but the audio thread never takes a lock: it reads the source through an atomic
// pointer once per block and marks the block as rendering meanwhile. Inputs are not passed
// on (the program opens none).
//
// Threads: the callbacks on the device's threads; setSource on the message thread. A
// source replaced is released only once no block still renders it.
class LockFreeSourcePlayer : public juce::AudioIODeviceCallback
{
public:
    LockFreeSourcePlayer() = default;
    ~LockFreeSourcePlayer() override;

    // Prepares the new source when the device runs, publishes it, then releases the old.
    void setSource (juce::AudioSource* newSource);
    juce::AudioSource* getCurrentSource() const noexcept { return source.load(); }

    // What audioDeviceAboutToStart does with the device's rate and block size (tests).
    void prepareToPlay (double sampleRate, int blockSize);

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

private:
    std::atomic<juce::AudioSource*> source { nullptr };
    std::atomic<bool> rendering { false };
    std::atomic<double> rate { 0.0 };
    std::atomic<int> block { 0 };

    JUCE_DECLARE_NON_COPYABLE (LockFreeSourcePlayer)
};
