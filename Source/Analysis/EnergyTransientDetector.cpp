/*
 * Turns a stream of hops into onset times. processHop sets a hop's RMS and peak against limits
 * that thresholdsFor derives from the mean of earlier hops, then stores the RMS in a ring buffer.
 */
#include "EnergyTransientDetector.h"

#include "VectorOps.h"

#include <cmath>

EnergyTransientDetector::EnergyTransientDetector (double rate, float level, int detectionMode) noexcept
    : sampleRate (rate >= 1.0 ? rate : 1.0), minLevel (level), mode (detectionMode)
{
}

EnergyTransientDetector::Thresholds EnergyTransientDetector::thresholdsFor (int mode, float mu, float m) noexcept
{
    // Mode 0 with mu 0.1 and m 0.05 gives RMS limit 0.186 and peak limit 0.232. With mu 0 the
    // floor terms win: 0.0175 and 0.05.
    switch (mode)
    {
        case 1:  return { std::max (1.5f * mu + 0.006f, 0.35f * m), std::max (1.8f * mu + 0.012f, 1.2f * m), 0.04 };
        case 2:  return { std::max (2.2f * mu + 0.01f, 0.45f * m), std::max (2.8f * mu + 0.02f, 1.1f * m), 0.15 };
        case 3:  return { std::max (1.4f * mu + 0.003f, 0.25f * m), std::max (1.6f * mu + 0.008f, 0.8f * m), 0.05 };
        default: return { std::max (1.8f * mu + 0.006f, 0.35f * m), std::max (2.2f * mu + 0.012f, m), 0.07 };
    }
}

bool EnergyTransientDetector::processHop (const float* samples, int count, juce::int64 startSample,
                                          double& onsetSeconds) noexcept
{
    if (samples == nullptr || count <= 0)
        return false;

    const float rms = std::sqrt (VectorOps::sumOfSquares (samples, count) / (float) count);
    const float peak = VectorOps::peakMagnitude (samples, count);

    // The mean covers the hops before this one only.
    float mean = 0.0f;
    if (historyCount > 0)
    {
        float total = 0.0f;
        for (int i = 0; i < historyCount; ++i)
            total += rmsHistory[(size_t) i];
        mean = total / (float) historyCount;
    }

    const auto thresholds = thresholdsFor (mode, mean, minLevel);
    const bool isCandidate = rms > thresholds.rms && peak > thresholds.peak;

    // Stored after the comparison so a hop can't raise its own limits. Loud and held hops are
    // stored too, so a sustained passage lifts the mean.
    rmsHistory[(size_t) writeIndex] = rms;
    writeIndex = (writeIndex + 1) % historySize;
    if (historyCount < historySize)
        ++historyCount;

    // At 48000 Hz in mode 3, an onset at sample 0 holds until 2400: a hop at 2399 is muted, one at
    // 2400 may fire.
    if (! isCandidate || holdUntilSample > startSample)
        return false;

    onsetSeconds = (double) startSample / sampleRate;
    holdUntilSample = startSample + (juce::int64) (thresholds.holdSeconds * sampleRate);
    return true;
}
