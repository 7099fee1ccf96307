#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

// The YIN difference function d[tau] = sum over i < n - tau of (x[i] - x[i + tau])^2 for
// tau = 0..maxLag, computed from one autocorrelation by FFT and running energy sums, so a
// block costs two FFTs instead of n * maxLag multiply-adds.
//
// Keeps its FFT and buffers between blocks: one per analysis run, used by that run's thread.
class YinDifference
{
public:
    // Blocks of up to maxBlockSize samples and lags up to maxBlockSize - 1.
    explicit YinDifference (int maxBlockSize = 2048);

    // Writes d[0..maxLag] into `out` (maxLag + 1 values). maxLag < n <= maxBlockSize.
    void compute (const float* x, int n, int maxLag, float* out);

    // The same values by the direct sum; for checking the fast form.
    static void computeDirect (const float* x, int n, int maxLag, float* out);

    int getMaxBlockSize() const noexcept { return maxBlockSize; }

private:
    int maxBlockSize;
    const juce::dsp::FFT& fft;
    std::vector<float> spectrum;
    std::vector<double> energyPrefix;

    JUCE_DECLARE_NON_COPYABLE (YinDifference)
};
