/*
 * Holds the FFT-based difference function to the direct sum over varied signals, then checks that
 * pitch confidence doesn't depend on whether a calculator is reused. Both tests keep one
 * YinDifference across several signals, so state left over from an earlier signal would show up as
 * a mismatch.
 */
#include "Analysis/KeyDetector.h"
#include "Analysis/YinDifference.h"
#include "Support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velto::test;

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 2048;
constexpr int kMaxLag = 1023;
} // namespace

TEST (AnalysisYinDifference, FftFormMatchesTheDirectSumWithinFloatRounding)
{
    auto clicks = clickTrain (480.0, 0.1, kRate);
    std::vector<float> dc ((size_t) kBlock, 0.25f);
    std::vector<float> impulse ((size_t) kBlock, 0.0f);
    impulse[700] = 1.0f;
    const std::pair<const char*, std::vector<float>> signals[] = {
        { "sine", sine (440.0, 0.1, kRate) },          { "low sine", sine (55.0, 0.1, kRate, 0.9f) },
        { "chord", chord ({ 220.0, 277.2, 329.6 }, 0.1, kRate) }, { "noise", noise (0.1, kRate, 0.8f, 9) },
        { "square", square (1000.0, 0.1, kRate) },     { "clicks", clicks },
        { "dc", dc },                                  { "impulse", impulse },
        { "quiet sine", sine (440.0, 0.1, kRate, 0.001f) },
    };

    YinDifference fast (kBlock);
    // Lags run from 0 to kMaxLag inclusive, hence 1024 entries.
    std::vector<float> viaFft ((size_t) kMaxLag + 1), direct ((size_t) kMaxLag + 1);
    for (const auto& [name, signal] : signals)
    {
        // The 0.1 s signals should hold about 4410 samples; a shorter one would make the reads
        // below run past its end.
        ASSERT_GE (signal.size(), (size_t) kBlock) << name;
        fast.compute (signal.data(), kBlock, kMaxLag, viaFft.data());
        YinDifference::computeDirect (signal.data(), kBlock, kMaxLag, direct.data());

        // Both sum the same squares; the FFT's float rounding scales with the block's
        // energy (about 1e-6 relative per term, a few hundred terms).
        double energy = 0.0;
        for (int i = 0; i < kBlock; ++i)
            energy += (double) signal[(size_t) i] * signal[(size_t) i];
        // For the dc signal the energy is 2048 * 0.0625 = 128, which allows about 0.005; the 1e-9
        // keeps the tolerance above zero for a silent block.
        const double tolerance = 2e-5 * 2.0 * energy + 1e-9;
        for (int tau = 0; tau <= kMaxLag; ++tau)
            ASSERT_NEAR (viaFft[(size_t) tau], direct[(size_t) tau], tolerance) << name << " lag " << tau;
    }
}

TEST (AnalysisYinDifference, ConfidenceWithAKeptCalculatorEqualsAFreshOne)
{
    YinDifference kept (kBlock);
    for (double frequency : { 110.0, 440.0, 1500.0 })
    {
        const auto tone = sine (frequency, 0.1, kRate);
        const auto a = estimatePitchConfidence (tone.data(), kBlock, kRate, kept);
        const auto b = estimatePitchConfidence (tone.data(), kBlock, kRate);
        ASSERT_TRUE (a.has_value() && b.has_value());
        // Exact equality is intended: reuse must not change even the last bit, including after
        // tones of other frequencies.
        EXPECT_EQ (*a, *b);
        EXPECT_GT (*a, 0.9f);
    }
}
