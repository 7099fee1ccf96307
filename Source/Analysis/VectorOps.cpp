/*
 * Checks each array for emptiness, then either sums it in a plain loop or passes it to JUCE's
 * vector routines. The summing functions share one template, sumOf, and differ only in the term
 * they give it; rms in turn builds on sumOfSquares. For empty input the reductions return zero or
 * an empty range, while the functions that write leave their destination untouched.
 */
#include "VectorOps.h"

#include <cmath>

using FVO = juce::FloatVectorOperations;

namespace
{
bool isEmpty (const float* x, int count) noexcept
{
    return x == nullptr || count <= 0;
}

// Eight running sums side by side let the compiler vectorise without reordering rules it
// may not assume; the result differs from a serial sum only by float rounding.
template <typename Term>
float sumOf (const float* x, int count, Term term) noexcept
{
    float lanes[8] = {};
    int i = 0;
    // Whole groups of eight go into the lanes and the last loop takes the rest: with count 19, two
    // rounds cover indices 0 to 15 and the tail adds 16 to 18.
    for (; i + 8 <= count; i += 8)
        for (int l = 0; l < 8; ++l)
            lanes[l] += term (x[i + l]);
    float total = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    for (; i < count; ++i)
        total += term (x[i]);
    return total;
}
} // namespace

float VectorOps::sumOfSquares (const float* x, int count) noexcept
{
    if (isEmpty (x, count))
        return 0.0f;

    return sumOf (x, count, [] (float v) { return v * v; });
}

float VectorOps::rms (const float* x, int count) noexcept
{
    if (isEmpty (x, count))
        return 0.0f;
    // The guard keeps count at 1 or more, so this never divides by zero; the values 3 and 4 give
    // sqrt (25 / 2), about 3.54.
    return std::sqrt (sumOfSquares (x, count) / (float) count);
}

float VectorOps::sum (const float* x, int count) noexcept
{
    if (isEmpty (x, count))
        return 0.0f;

    return sumOf (x, count, [] (float v) { return v; });
}

float VectorOps::sumOfMagnitudes (const float* x, int count) noexcept
{
    if (isEmpty (x, count))
        return 0.0f;

    return sumOf (x, count, [] (float v) { return std::abs (v); });
}

float VectorOps::peakMagnitude (const float* x, int count) noexcept
{
    if (isEmpty (x, count))
        return 0.0f;

    const auto range = FVO::findMinAndMax (x, count);
    // The largest magnitude sits at one end of the range, so a single min/max pass is enough:
    // values from -0.8 to 0.5 give 0.8.
    return juce::jmax (0.0f, -range.getStart(), range.getEnd());
}

juce::Range<float> VectorOps::findMinAndMax (const float* x, int count) noexcept
{
    // The default range runs from 0 to 0, which a caller cannot tell from a block of zeros.
    if (isEmpty (x, count))
        return {};
    return FVO::findMinAndMax (x, count);
}

float VectorOps::findMinimum (const float* x, int count) noexcept
{
    if (isEmpty (x, count))
        return 0.0f;
    return FVO::findMinimum (x, count);
}

float VectorOps::findMaximum (const float* x, int count) noexcept
{
    if (isEmpty (x, count))
        return 0.0f;
    return FVO::findMaximum (x, count);
}

void VectorOps::scale (float* x, float factor, int count) noexcept
{
    if (! isEmpty (x, count))
        FVO::multiply (x, factor, count);
}

void VectorOps::copyScaled (float* dest, const float* src, float factor, int count) noexcept
{
    // isEmpty covers only the source and the count, so the destination needs its own null test.
    if (dest != nullptr && ! isEmpty (src, count))
        FVO::copyWithMultiply (dest, src, factor, count);
}

void VectorOps::multiplyAdd (float* dest, const float* src, float factor, int count) noexcept
{
    // Accumulates onto what dest already holds, so its contents must be initialised before the
    // first call.
    if (dest != nullptr && ! isEmpty (src, count))
        FVO::addWithMultiply (dest, src, factor, count);
}

void VectorOps::add (float* dest, const float* src, int count) noexcept
{
    if (dest != nullptr && ! isEmpty (src, count))
        FVO::add (dest, src, count);
}

void VectorOps::multiply (float* dest, const float* src, int count) noexcept
{
    if (dest != nullptr && ! isEmpty (src, count))
        FVO::multiply (dest, src, count);
}

void VectorOps::clear (float* dest, int count) noexcept
{
    if (! isEmpty (dest, count))
        FVO::clear (dest, count);
}

void VectorOps::copy (float* dest, const float* src, int count) noexcept
{
    if (dest != nullptr && ! isEmpty (src, count))
        FVO::copy (dest, src, count);
}
