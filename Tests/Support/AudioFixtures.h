#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// Generated audio for tests: every fixture is synthesised, never taken from elsewhere.
namespace velto::test
{
enum class FixtureFormat { wav, aiff, flac, ogg };

struct FixtureSpec
{
    double sampleRate = 44100.0;
    int channels = 1;
    int bitsPerSample = 16;
    FixtureFormat format = FixtureFormat::wav;
};

// Signals (one channel; stereo fixtures copy it, or take a second signal).
std::vector<float> silence (double seconds, double sampleRate);
std::vector<float> sine (double frequency, double seconds, double sampleRate, float level = 0.5f);
std::vector<float> chord (const std::vector<double>& frequencies, double seconds, double sampleRate, float level = 0.5f);
std::vector<float> square (double frequency, double seconds, double sampleRate, float level = 0.5f);
// Short decaying clicks at the given tempo, `clicksPerBeat` per beat.
std::vector<float> clickTrain (double bpm, double seconds, double sampleRate, float level = 0.9f, int clicksPerBeat = 1);
std::vector<float> noise (double seconds, double sampleRate, float level = 0.5f, juce::int64 seed = 1);
// The signal under an exponential decay of `perSecond` (a hit: a kick from a low sine).
std::vector<float> decaying (std::vector<float> samples, double perSecond, double sampleRate);

// Writes channels with JUCE's writers (a shorter channel ends in silence); false on failure.
bool writeAudioFile (const juce::File& file, const std::vector<std::vector<float>>& channels, const FixtureSpec& spec = {});
bool writeMono (const juce::File& file, const std::vector<float>& samples, const FixtureSpec& spec = {});

// An MP3 made by Debian's `lame` from the channels, with no header carrying its exact frame
// count (`-t`: as many encoders write them, the decoder must find the length itself).
// Empty path from lameEncoder when lame is not installed; false when it fails.
juce::String lameEncoder();
bool writeLameMp3 (const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate);

// A valid WAV file cut short: the header claims more data than the file holds.
bool writeTruncatedWav (const juce::File& file, double seconds = 1.0, double sampleRate = 44100.0);
// A text file with an audio extension.
bool writeNonAudio (const juce::File& file);

// Decodes a whole file into floats (channels x samples) as the program reads it; empty on failure.
juce::AudioBuffer<float> readAudioFile (const juce::File& file, double* sampleRateOut = nullptr);
} // namespace velto::test
