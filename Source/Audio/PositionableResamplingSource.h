#pragma once

#include "Audio/LockFreeResamplingSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// Converts the file's sample rate to the device rate (and applies varispeed through the
// resampling ratio) while staying positionable: positions outside are device-rate
// samples, positions of the source are file-rate samples, converted by the two rates.
//
// Owned by a playback context; does not own its source. The engine sets the ratio with
// resampler.setResamplingRatio from a control thread (an atomic the resampler reads once
// per block). getNextAudioBlock runs on the audio thread; prepareToPlay, releaseResources
// and setNextReadPosition on loader or control threads (a seek's flush of the resampler
// is carried out by the next block).
class PositionableResamplingSource : public juce::PositionableAudioSource
{
public:
    PositionableResamplingSource (juce::PositionableAudioSource* source, double sourceSampleRate);
    ~PositionableResamplingSource() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;
    void setLooping (bool shouldLoop) override;

    LockFreeResamplingSource resampler;
    std::atomic<double> sourceRate { 44100.0 };
    std::atomic<double> outputRate { 44100.0 };

private:
    juce::int64 toOutput (juce::int64 sourcePosition) const;

    juce::PositionableAudioSource* source;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PositionableResamplingSource)
};
