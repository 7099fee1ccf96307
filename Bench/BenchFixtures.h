// Fixture generation shared by the benchmarks: sizes from the environment, and audio files
// synthesised on the spot so the benchmarks need nothing on disk. Called from benchmark setup on the benchmark thread.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace benchfixtures
{
// The whole number in environment variable `name`, at least `minimum`; `fallback` when unset.
int envCount (const char* name, int fallback, int minimum);

// Writes the buffer as a WAV file of the given bit depth, replacing any file there.
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bitsPerSample = 16);

// Two sine channels, 220 Hz left and 330 Hz right, at 0.4 amplitude.
juce::AudioBuffer<float> stereoSine (double rate, double seconds);
} // namespace benchfixtures
