#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <optional>
#include <vector>

// Musical key of one sample for the per-file analysis: a 12-bin chroma profile from
// half-overlapping 4096-point windows of the mono signal, correlated with the 24 rotated
// Krumhansl-Kessler profiles. Only the tonic is kept (A major and A minor both give 9).
//
// One detector per analysis run, owned by that run and used by its thread only:
// addSamples per hop, estimateKey once at the end.
class KeyDetector
{
public:
    static constexpr int windowSize = 4096;
    static constexpr int windowStep = 2048;

    struct Result
    {
        int pitchClass = -1;       // 0..11, C = 0; -1 = none
        float confidence = 0.0f;   // best correlation, 0..1
    };

    static const double kKsMajor_[12];
    static const double kKsMinor_[12];

    explicit KeyDetector (double sampleRate);

    void addSamples (const float* samples, int numSamples);
    Result estimateKey() const;

    int getFrameCount() const noexcept { return frameCount; }

private:
    void analyseWindow();

    double sampleRate;
    const juce::dsp::FFT& fft;
    const std::vector<float>& window;
    std::vector<float> fftBuffer;
    std::vector<float> sampleBuffer;
    int readPosition = 0;
    int frameCount = 0;
    double chroma[12] = {};
    std::vector<uint8_t> binPitchClass; // by FFT bin; valid from firstBin to lastBin
    int firstBin = windowSize, lastBin = 0;

    JUCE_DECLARE_NON_COPYABLE (KeyDetector)
};

// YIN estimate of how clearly periodic one block is (0..1); nothing for silence, a
// non-positive rate or a lag range that is empty at this rate. Pure; any thread.
// The analysis passes blocks of 2048 samples; lags are capped at 1023.
std::optional<float> estimatePitchConfidence (const float* block, int numSamples, double sampleRate);

class YinDifference;
// The same with a difference calculator kept across blocks (blocks up to its size).
std::optional<float> estimatePitchConfidence (const float* block, int numSamples, double sampleRate,
                                              YinDifference& difference);
