/*
 * Checks how a clip gain envelope turns breakpoints in seconds and decibels into a linear gain,
 * and how a gain ramp is applied to a buffer. The first tests build an envelope with makeEnvelope
 * and compare gainAt with dbToGain, a separate formula in this file. The later ones call applyRamp
 * on raw channel pointers and look at the samples inside and around the region.
 */
#include "Audio/ClipGainEnvelope.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

ClipGainEnvelope makeEnvelope (std::vector<ClipGainEnvelope::Point> points, float offsetDb = 0.0f, bool bypass = false)
{
    ClipGainEnvelope e;
    e.points = std::move (points);
    e.offsetDb = offsetDb;
    e.bypass = bypass;
    return e;
}

// One row of the table below: an envelope, the position in seconds to read it at, and the linear
// gain expected there.
struct GainCase
{
    const char* name;
    std::vector<ClipGainEnvelope::Point> points;
    float offsetDb;
    bool bypass;
    double position;
    float expectedGain;
};
} // namespace

TEST (AudioClipGainEnvelope, EvaluatesBreakpointsOffsetAndBypass)
{
    const std::vector<ClipGainEnvelope::Point> twoPoints { { 1.0, -6.0f }, { 2.0, 0.0f } };
    const std::vector<ClipGainEnvelope::Point> threePoints { { 0.0, 0.0f }, { 1.0, -12.0f }, { 3.0, 6.0f } };
    // Neighbours closer than 1e-9 s: the later one holds, no interpolation.
    const std::vector<ClipGainEnvelope::Point> step { { 1.0, 0.0f }, { 1.0 + 5.0e-10, -20.0f }, { 2.0, -20.0f } };

    // Interpolation is linear in decibels, not in gain. Position 1.5 lies halfway between -6 and 0
    // dB, giving -3 dB; with an offset of 4 that becomes 1 dB. With three points, 2.0 is halfway
    // from -12 to 6 dB, again -3. Outside the points the nearest one holds, and bypass gives 1
    // whatever the offset.
    const GainCase cases[] = {
        { "between points, dB interpolated", twoPoints, 0.0f, false, 1.5, dbToGain (-3.0f) },
        { "before the first point", twoPoints, 0.0f, false, 0.2, dbToGain (-6.0f) },
        { "at the first point", twoPoints, 0.0f, false, 1.0, dbToGain (-6.0f) },
        { "after the last point", twoPoints, 0.0f, false, 2.5, 1.0f },
        { "negative position", twoPoints, 0.0f, false, -1.0, dbToGain (-6.0f) },
        { "second segment of three", threePoints, 0.0f, false, 2.0, dbToGain (-3.0f) },
        { "first segment of three", threePoints, 0.0f, false, 0.25, dbToGain (-3.0f) },
        { "offset added", twoPoints, 4.0f, false, 1.5, dbToGain (1.0f) },
        { "bypass ignores offset", twoPoints, -12.0f, true, 1.5, 1.0f },
        { "empty with offset", {}, 6.0f, false, 0.7, 1.9953f },
        { "empty, no offset", {}, 0.0f, false, 0.7, 1.0f },
        { "single point", { { 0.5, -6.0f } }, 0.0f, false, 3.0, dbToGain (-6.0f) },
        { "tiny span takes the later point", step, 0.0f, false, 1.0 + 2.0e-10, dbToGain (-20.0f) },
    };

    for (const auto& c : cases)
    {
        const auto e = makeEnvelope (c.points, c.offsetDb, c.bypass);
        // 1e-4 relative: single-precision pow of values near unity.
        EXPECT_NEAR (e.gainAt (c.position), c.expectedGain, 1.0e-4f * c.expectedGain) << c.name;
    }

    // The static form takes a pointer to an envelope, and null means unity gain.
    EXPECT_FLOAT_EQ (ClipGainEnvelope::gainAt (nullptr, 1.0), 1.0f);
    // Ties dbToGain to known figures, since the table relies on it for its expected values.
    EXPECT_NEAR (dbToGain (-3.0f), 0.708f, 1.0e-3f);
    EXPECT_NEAR (dbToGain (-6.0f), 0.501f, 1.0e-3f);
}

TEST (AudioClipGainEnvelope, NearZeroSumIsExactlyUnity)
{
    // Offset cancelling the curve to within 1e-6 dB gives exactly 1, not 0.9999999.
    const auto e = makeEnvelope ({ { 0.0, -3.0f } }, 3.0f);
    EXPECT_EQ (e.gainAt (5.0), 1.0f);
}

TEST (AudioClipGainEnvelope, RampRunsFromStartToTargetAcrossTheRegion)
{
    // Lengths around the eight-sample vector step, and regions that start mid-buffer.
    for (int n : { 1, 7, 8, 9, 64, 517 })
    {
        // Starting at frame 3 puts the region off the buffer's start, and the two extra frames
        // behind it reveal a write past the end.
        const int offset = 3;
        juce::AudioBuffer<float> buffer (2, n + offset + 2);
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, ch == 0 ? 1.0f : -0.5f);

        const float start = 0.25f, target = 2.0f;
        ClipGainEnvelope::applyRamp (buffer.getArrayOfWritePointers(), 2, offset, n, start, target);

        for (int ch = 0; ch < 2; ++ch)
        {
            const float level = ch == 0 ? 1.0f : -0.5f;
            for (int i = 0; i < offset; ++i)
                EXPECT_EQ (buffer.getSample (ch, i), level) << "before region, n=" << n;
            for (int k = 0; k < n; ++k)
            {
                // The step is divided by n, not n - 1, so the last sample stops one step short of
                // the target and a following block can begin exactly on it. For n = 7 the step is
                // 0.25 and the last gain is 1.75, not 2; for n = 1 the sample just gets the start
                // gain.
                const float expected = level * (start + (float) k * (target - start) / (float) n);
                // A few float ulps: the lanes compute start + k * step in slightly different orders.
                EXPECT_NEAR (buffer.getSample (ch, offset + k), expected, 1.0e-5f) << "n=" << n << " k=" << k;
            }
            for (int i = offset + n; i < buffer.getNumSamples(); ++i)
                EXPECT_EQ (buffer.getSample (ch, i), level) << "after region, n=" << n;
        }
    }
}

TEST (AudioClipGainEnvelope, RampToleratesEmptyInput)
{
    float sample = 1.0f;
    float* channels[] = { &sample, nullptr };
    // A gain of 0 would silence the sample if it were touched, so its staying at 1 shows that a
    // zero length writes nothing. The next call does the same for a null channel array.
    ClipGainEnvelope::applyRamp (channels, 2, 0, 0, 0.0f, 0.0f);
    ClipGainEnvelope::applyRamp (nullptr, 2, 0, 1, 0.0f, 0.0f);
    EXPECT_EQ (sample, 1.0f);
    // A null entry in the array is skipped while the valid channel beside it is still processed,
    // here with the start gain of 0.5.
    ClipGainEnvelope::applyRamp (channels, 2, 0, 1, 0.5f, 1.0f);
    EXPECT_EQ (sample, 0.5f);
}
