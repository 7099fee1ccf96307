/*
 * Checks the VectorOps reductions and in-place array operations on inputs small enough to work out
 * by hand. The elementwise test is one chain: each call works on what the previous one left in the
 * buffer, so its steps can't be reordered without recomputing the expected values.
 */
#include "Analysis/VectorOps.h"

#include <gtest/gtest.h>

#include <vector>

TEST (AnalysisVectorOps, ReductionsMatchHandComputedValues)
{
    const std::vector<float> x { 0.5f, -2.0f, 1.0f, 0.0f };
    const int n = (int) x.size();

    // Squares are 0.25 + 4 + 1 + 0 = 5.25; the plain sum keeps the signs, giving -0.5, while the
    // magnitudes give 3.5.
    EXPECT_FLOAT_EQ (VectorOps::sumOfSquares (x.data(), n), 5.25f);
    EXPECT_FLOAT_EQ (VectorOps::rms (x.data(), n), std::sqrt (5.25f / 4.0f));
    EXPECT_FLOAT_EQ (VectorOps::sum (x.data(), n), -0.5f);
    EXPECT_FLOAT_EQ (VectorOps::sumOfMagnitudes (x.data(), n), 3.5f);
    EXPECT_FLOAT_EQ (VectorOps::peakMagnitude (x.data(), n), 2.0f); // negative peak counts
    EXPECT_FLOAT_EQ (VectorOps::findMinimum (x.data(), n), -2.0f);
    EXPECT_FLOAT_EQ (VectorOps::findMaximum (x.data(), n), 1.0f);
    EXPECT_EQ (VectorOps::findMinAndMax (x.data(), n), juce::Range<float> (-2.0f, 1.0f));
}

TEST (AnalysisVectorOps, EmptyOrNullInputIsHarmless)
{
    // Stays at 3 unless one of the calls below writes through its pointer, which the last check
    // would show.
    float value = 3.0f;
    EXPECT_EQ (VectorOps::sumOfSquares (nullptr, 10), 0.0f);
    EXPECT_EQ (VectorOps::rms (&value, 0), 0.0f);
    EXPECT_EQ (VectorOps::peakMagnitude (&value, -1), 0.0f);
    EXPECT_TRUE (VectorOps::findMinAndMax (nullptr, 4).isEmpty());
    VectorOps::scale (nullptr, 2.0f, 4);
    VectorOps::multiplyAdd (&value, nullptr, 2.0f, 1);
    VectorOps::clear (&value, 0);
    EXPECT_EQ (value, 3.0f);
}

TEST (AnalysisVectorOps, ElementwiseOperations)
{
    std::vector<float> a { 1.0f, 2.0f, 3.0f };
    const std::vector<float> b { 1.0f, -1.0f, 0.5f };

    VectorOps::scale (a.data(), 2.0f, 3);
    EXPECT_EQ (a, (std::vector<float> { 2.0f, 4.0f, 6.0f }));

    // Adds b times 4 to a: 2 + 4, 4 - 4, 6 + 2.
    VectorOps::multiplyAdd (a.data(), b.data(), 4.0f, 3);
    EXPECT_EQ (a, (std::vector<float> { 6.0f, 0.0f, 8.0f }));

    // The middle product is 0 times -1, a negative zero, which still compares equal to 0.
    VectorOps::multiply (a.data(), b.data(), 3);
    EXPECT_EQ (a, (std::vector<float> { 6.0f, 0.0f, 4.0f }));

    VectorOps::add (a.data(), b.data(), 3);
    EXPECT_EQ (a, (std::vector<float> { 7.0f, -1.0f, 4.5f }));

    std::vector<float> c (3, 9.0f);
    VectorOps::copyScaled (c.data(), b.data(), -2.0f, 3);
    EXPECT_EQ (c, (std::vector<float> { -2.0f, 2.0f, -1.0f }));

    // Copies two of three elements, so the last keeps -1 from copyScaled.
    VectorOps::copy (c.data(), a.data(), 2);
    EXPECT_EQ (c, (std::vector<float> { 7.0f, -1.0f, -1.0f }));

    VectorOps::clear (c.data(), 3);
    EXPECT_EQ (c, (std::vector<float> (3, 0.0f)));
}
