#include "Analysis/SpectralFeatures.h"
#include "Support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr double rate = 44100.0;

// Mean features over every full hop of a signal; counts the hops that yielded a value.
struct MeanFeatures
{
    float frequency = 0.0f;
    float noisiness = 0.0f;
    int voicedHops = 0;
    int hops = 0;
};

MeanFeatures meanFeatures (const std::vector<float>& signal)
{
    MeanFeatures mean;
    double frequencySum = 0.0, noisinessSum = 0.0;
    for (size_t start = 0; start + kHopFeatureSize <= signal.size(); start += kHopFeatureSize)
    {
        ++mean.hops;
        if (const auto features = hopFeatures (signal.data() + start, rate))
        {
            frequencySum += features->first;
            noisinessSum += features->second;
            ++mean.voicedHops;
        }
    }
    if (mean.voicedHops > 0)
    {
        mean.frequency = (float) (frequencySum / mean.voicedHops);
        mean.noisiness = (float) (noisinessSum / mean.voicedHops);
    }
    return mean;
}
} // namespace

TEST (AnalysisHopFeatures, SquareWaveGivesItsFrequency)
{
    const auto mean = meanFeatures (velto::test::square (1000.0, 0.5, rate, 1.0f));
    ASSERT_EQ (mean.voicedHops, mean.hops);
    // 2000 crossings per second give 23 or 24 per hop, so each hop lies within one
    // crossing (43 Hz) of 1000 Hz and the mean much closer.
    EXPECT_NEAR (mean.frequency, 1000.0f, 15.0f);
    // A square wave only moves at its edges.
    EXPECT_LT (mean.noisiness, 0.1f);
}

TEST (AnalysisHopFeatures, WhiteNoiseIsNoisyAndLowSineIsSmooth)
{
    // Uniform white noise: E|x - y| / (2 E|x|) = 2/3.
    const auto noise = meanFeatures (velto::test::noise (0.5, rate, 0.5f));
    EXPECT_NEAR (noise.noisiness, 0.667f, 0.03f);
    EXPECT_GT (noise.frequency, 5000.0f);

    const auto sine = meanFeatures (velto::test::sine (100.0, 0.5, rate, 0.5f));
    EXPECT_LT (sine.noisiness, 0.02f);
}

TEST (AnalysisHopFeatures, SignFlipEverySampleIsFullyNoisyAtNyquist)
{
    std::vector<float> hop (kHopFeatureSize);
    for (int i = 0; i < kHopFeatureSize; ++i)
        hop[(size_t) i] = (i % 2 == 0) ? 0.5f : -0.5f;

    const auto features = hopFeatures (hop.data(), rate);
    ASSERT_TRUE (features.has_value());
    // 511 crossings x 44100 / 1022 is exactly half the rate.
    EXPECT_FLOAT_EQ (features->first, 22050.0f);
    // 511 differences of 1 over twice 512 magnitudes of 0.5.
    EXPECT_FLOAT_EQ (features->second, 511.0f / 512.0f);
}

TEST (AnalysisHopFeatures, SilenceThresholdDecidesWhetherAHopCounts)
{
    struct Case
    {
        float level;
        bool expectFeatures;
    };
    const Case cases[] = {
        { 0.0f, false },     // digital silence
        { 0.00049f, false }, // RMS just below 0.0005
        { 0.00051f, true },  // just above: counted although nearly silent
        { 0.5f, true },
    };

    for (const auto& c : cases)
    {
        const std::vector<float> hop (kHopFeatureSize, c.level);
        const auto features = hopFeatures (hop.data(), rate);
        EXPECT_EQ (features.has_value(), c.expectFeatures) << c.level;
        if (features)
        {
            // A constant never crosses zero and has no first difference.
            EXPECT_EQ (features->first, 0.0f);
            EXPECT_EQ (features->second, 0.0f);
        }
    }

    EXPECT_FALSE (hopFeatures (nullptr, rate).has_value());
    EXPECT_TRUE (meanFeatures (velto::test::silence (0.2, rate)).voicedHops == 0);
}
