#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Small vector-maths layer over juce::FloatVectorOperations (with plain loops where JUCE
// has no routine), so analysis, engine and waveform code share one set of helpers.
// Stateless and pure: any thread may call any function, the audio thread included
// (nothing allocates or locks). Null pointers or counts <= 0 are treated as empty input.
struct VectorOps
{
    // Sum of x[i]^2, accumulated in float.
    static float sumOfSquares (const float* x, int count) noexcept;
    // sqrt (sumOfSquares / count); 0 for empty input.
    static float rms (const float* x, int count) noexcept;
    // Sum of x[i], accumulated in float.
    static float sum (const float* x, int count) noexcept;
    // Sum of |x[i]|, accumulated in float.
    static float sumOfMagnitudes (const float* x, int count) noexcept;
    // Largest |x[i]|, at least 0.
    static float peakMagnitude (const float* x, int count) noexcept;
    // Smallest and largest value; an empty range for empty input.
    static juce::Range<float> findMinAndMax (const float* x, int count) noexcept;
    static float findMinimum (const float* x, int count) noexcept;
    static float findMaximum (const float* x, int count) noexcept;

    // x[i] *= factor.
    static void scale (float* x, float factor, int count) noexcept;
    // dest[i] = src[i] * factor.
    static void copyScaled (float* dest, const float* src, float factor, int count) noexcept;
    // dest[i] += src[i] * factor.
    static void multiplyAdd (float* dest, const float* src, float factor, int count) noexcept;
    // dest[i] += src[i].
    static void add (float* dest, const float* src, int count) noexcept;
    // dest[i] *= src[i].
    static void multiply (float* dest, const float* src, int count) noexcept;
    // dest[i] = 0.
    static void clear (float* dest, int count) noexcept;
    // dest[i] = src[i].
    static void copy (float* dest, const float* src, int count) noexcept;
};
