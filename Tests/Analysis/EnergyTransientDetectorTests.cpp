#include "Analysis/EnergyTransientDetector.h"
#include "Support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int hop = 512;

// Runs the analysis' hop walk over a signal and returns the onset times.
std::vector<double> onsets (const std::vector<float>& signal, int mode = 0, float minLevel = 0.08f)
{
    EnergyTransientDetector detector (rate, minLevel, mode);
    std::vector<double> times;
    for (size_t start = 0; start + hop <= signal.size(); start += hop)
    {
        double time = -1.0;
        if (detector.processHop (signal.data() + start, hop, (juce::int64) start, time))
            times.push_back (time);
    }
    return times;
}
} // namespace

TEST (AnalysisTransientDetector, ClickTrainFiresOncePerClick)
{
    // 120 BPM: one click every 0.5 s, each a 10 ms burst that may spill into a second hop.
    const auto times = onsets (velto::test::clickTrain (120.0, 4.0, rate));
    ASSERT_EQ (times.size(), 8u);
    for (size_t k = 0; k < times.size(); ++k)
    {
        // The onset is the start of the hop holding the click's first sample.
        EXPECT_LE (times[k], 0.5 * (double) k + 1e-9);
        EXPECT_GT (times[k], 0.5 * (double) k - (double) hop / rate);
    }
}

TEST (AnalysisTransientDetector, SteadyToneFiresOnceAndSilenceNever)
{
    const auto tone = onsets (velto::test::sine (440.0, 2.0, rate, 0.5f));
    ASSERT_EQ (tone.size(), 1u);
    EXPECT_EQ (tone[0], 0.0);

    EXPECT_TRUE (onsets (velto::test::silence (2.0, rate)).empty());
    // Quiet noise stays under the level floor.
    EXPECT_TRUE (onsets (velto::test::noise (2.0, rate, 0.02f)).empty());
}

TEST (AnalysisTransientDetector, HoldTimeOfEachModeSuppressesCloseOnsets)
{
    // Impulses every 2048 samples, each at the start of a hop.
    std::vector<float> signal (2048 * 16, 0.0f);
    for (size_t i = 0; i < signal.size(); i += 2048)
        signal[i] = 1.0f;

    struct Case
    {
        int mode;
        size_t expectedStride; // in impulses
    };
    const Case cases[] = {
        { 0, 2 },  // hold 0.07 s = 3087 samples
        { 1, 1 },  // 0.04 s = 1764
        { 2, 4 },  // 0.15 s = 6615
        { 3, 2 },  // 0.05 s = 2205
        { 7, 2 },  // unknown modes behave as 0
        { -1, 2 },
    };

    for (const auto& c : cases)
    {
        const auto times = onsets (signal, c.mode);
        ASSERT_EQ (times.size(), 16u / c.expectedStride) << "mode " << c.mode;
        for (size_t k = 0; k < times.size(); ++k)
            EXPECT_DOUBLE_EQ (times[k], (double) (k * c.expectedStride * 2048) / rate) << "mode " << c.mode;
    }
}

TEST (AnalysisTransientDetector, HoldEndsExactlyAtTruncatedHoldSamples)
{
    const std::vector<float> loud (hop, 0.1f);
    const std::vector<float> louder (hop, 0.5f);

    for (const juce::int64 second : { (juce::int64) 3086, (juce::int64) 3087 })
    {
        EnergyTransientDetector detector (rate, 0.08f, 0);
        double time = -1.0;
        ASSERT_TRUE (detector.processHop (loud.data(), hop, 0, time));
        EXPECT_EQ (time, 0.0);

        time = -1.0;
        const bool fired = detector.processHop (louder.data(), hop, second, time);
        EXPECT_EQ (fired, second >= 3087) << second; // trunc (0.07 * 44100)
        EXPECT_EQ (time, fired ? (double) second / rate : -1.0);
    }
}

TEST (AnalysisTransientDetector, FirstHopNeedsBothRmsAndPeakAboveTheFloor)
{
    // Mode 0, minLevel 0.08, empty history: RMS must exceed 0.028 and peak 0.08.
    struct Case
    {
        float constant; // every sample
        float spike;    // first sample, when non-zero
        bool expected;
    };
    const Case cases[] = {
        { 0.09f, 0.0f, true },  // RMS 0.09, peak 0.09
        { 0.07f, 0.0f, false }, // RMS passes, peak 0.07 does not
        { 0.0f, 0.5f, false },  // peak passes, RMS 0.022 does not
        { 0.0f, 0.7f, true },   // RMS 0.031
    };

    for (const auto& c : cases)
    {
        std::vector<float> samples (hop, c.constant);
        if (c.spike != 0.0f)
            samples[0] = c.spike;

        EnergyTransientDetector detector (rate, 0.08f, 0);
        double time = -1.0;
        EXPECT_EQ (detector.processHop (samples.data(), hop, 0, time), c.expected)
            << c.constant << " " << c.spike;
    }
}

TEST (AnalysisTransientDetector, RunningMeanRaisesTheThreshold)
{
    // After one hop at 0.1 the mean is 0.1: RMS must exceed 0.186 and peak 0.232.
    struct Case
    {
        float constant;
        float spike; // first sample, when non-zero
        bool expected;
    };
    const Case cases[] = {
        { 0.24f, 0.0f, true },
        { 0.2f, 0.0f, false },  // RMS passes, peak does not
        { 0.15f, 0.9f, false }, // peak passes, RMS 0.155 does not
    };

    const std::vector<float> first (hop, 0.1f);
    for (const auto& c : cases)
    {
        EnergyTransientDetector detector (rate, 0.08f, 0);
        double time = 0.0;
        detector.processHop (first.data(), hop, 0, time);

        std::vector<float> next (hop, c.constant);
        if (c.spike != 0.0f)
            next[0] = c.spike;
        EXPECT_EQ (detector.processHop (next.data(), hop, 100000, time), c.expected) << c.constant;
    }
}

TEST (AnalysisTransientDetector, NullOrEmptyHopChangesNothing)
{
    EnergyTransientDetector detector (rate, 0.08f, 0);
    double time = -1.0;
    const std::vector<float> loud (hop, 0.5f);

    EXPECT_FALSE (detector.processHop (nullptr, hop, 0, time));
    EXPECT_FALSE (detector.processHop (loud.data(), 0, 0, time));
    EXPECT_EQ (time, -1.0);

    // Had the loud hop been recorded, the next loud hop would not clear 1.8 x 0.5.
    EXPECT_TRUE (detector.processHop (loud.data(), hop, 0, time));
    EXPECT_EQ (time, 0.0);
}

TEST (AnalysisTransientDetector, SampleRateBelowOneIsRaised)
{
    EnergyTransientDetector detector (0.0, 0.08f, 0);
    EXPECT_EQ (detector.getSampleRate(), 1.0);
    const std::vector<float> loud (hop, 0.5f);
    double time = 0.0;
    EXPECT_TRUE (detector.processHop (loud.data(), hop, 10, time));
    EXPECT_EQ (time, 10.0);
}
