/*
 * Turns a time in seconds into a linear gain by interpolating between points in decibels and
 * adding an offset. evaluateDb needs the points sorted by time and holds the first and last values
 * beyond the ends. applyRamp reads no envelope state and just scales samples between two gains its
 * caller supplies.
 */
#include "ClipGainEnvelope.h"

#include <algorithm>
#include <cmath>

float ClipGainEnvelope::evaluateDb (double timeSec) const noexcept
{
    if (points.empty())
        return 0.0f;

    if (timeSec <= points.front().t)
        return points.front().db;

    if (timeSec >= points.back().t)
        return points.back().db;

    // First point later than the position; the one before it is at or before it.
    const auto after = std::upper_bound (points.begin(), points.end(), timeSec,
                                         [] (double t, const Point& p) { return t < p.t; });
    // The early returns above ensure that a point exists on both sides.
    const auto& b = *after;
    const auto& a = *(after - 1);
    const double span = b.t - a.t;

    // Avoids dividing by almost zero when two points share a time.
    if (span <= 1.0e-9)
        return b.db;

    // With -6 dB at 1 s and 0 dB at 3 s, 1.5 s gives 0.25 and so -4.5 dB.
    const double frac = (timeSec - a.t) / span;
    return (float) ((double) a.db + ((double) b.db - (double) a.db) * frac);
}

float ClipGainEnvelope::gainAt (double timeSec) const noexcept
{
    if (bypass)
        return 1.0f;

    const float sumDb = evaluateDb (timeSec) + offsetDb;

    if (std::abs (sumDb) < 1.0e-6f)
        return 1.0f;

    return std::pow (10.0f, sumDb / 20.0f);
}

float ClipGainEnvelope::gainAt (const ClipGainEnvelope* envelope, double timeSec) noexcept
{
    return envelope != nullptr ? envelope->gainAt (timeSec) : 1.0f;
}

void ClipGainEnvelope::applyRamp (float* const* channels, int numChannels, int startSample, int numSamples,
                                  float startGain, float endGain) noexcept
{
    if (channels == nullptr || numChannels <= 0 || numSamples <= 0)
        return;

    // Dividing by the full count stops one step short of endGain, so a following block can start
    // there without repeating it. From 0 to 1 over four samples gives 0, 0.25, 0.5, 0.75.
    const float step = (endGain - startGain) / (float) numSamples;
    const int vectorEnd = numSamples - numSamples % 8;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* data = channels[ch];
        if (data == nullptr)
            continue;

        data += startSample;

        // Eight lanes per step and no running sum: the loop vectorises and rounding
        // does not accumulate over long blocks.
        int k = 0;
        for (; k < vectorEnd; k += 8)
        {
            const float base = startGain + (float) k * step;
            for (int lane = 0; lane < 8; ++lane)
                data[k + lane] *= base + (float) lane * step;
        }

        // Handles the remainder, such as the last 4 of 20 samples.
        for (; k < numSamples; ++k)
            data[k] *= startGain + (float) k * step;
    }
}
