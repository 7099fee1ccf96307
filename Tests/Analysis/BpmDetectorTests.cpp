#include "Analysis/BpmDetector.h"
#include "Support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velto::test;

namespace
{
constexpr double kRate = 44100.0;

// Feeds the first 15 s of a signal hop by hop, plus the exact click times as onsets.
BpmDetector::Result detect (const std::vector<float>& signal, double bpm, double duration, bool withOnsets = true)
{
    BpmDetector detector (kRate);
    const size_t limit = std::min (signal.size(), (size_t) (15.0 * kRate));
    for (size_t start = 0; start + BpmDetector::hopSize <= limit; start += BpmDetector::hopSize)
        detector.processFrame (signal.data() + start);
    if (withOnsets && bpm > 0.0)
        for (double t = 0.0; t < std::min (duration, 15.0); t += 60.0 / bpm)
            detector.addOnsetTime (t);
    return detector.finalize (duration);
}
} // namespace

struct TempoCase
{
    double bpm;
    int bars;
};

class AnalysisBpmDetectorTempo : public ::testing::TestWithParam<TempoCase> {};

TEST_P (AnalysisBpmDetectorTempo, ClickTrainOverWholeBarsGivesItsTempo)
{
    const auto [bpm, bars] = GetParam();
    const double duration = bars * 240.0 / bpm;
    const auto clicks = clickTrain (bpm, duration, kRate);
    const auto result = detect (clicks, bpm, (double) clicks.size() / kRate);

    // Neither half nor double, and sure enough for the final tempo (0.7).
    EXPECT_EQ (result.bpm, (int) bpm);
    EXPECT_GE (result.confidence, 0.7f);
    EXPECT_LE (result.confidence, 1.0f);
}

INSTANTIATE_TEST_SUITE_P (AnalysisTempi, AnalysisBpmDetectorTempo,
                          ::testing::Values (TempoCase { 120.0, 2 }, TempoCase { 90.0, 4 }, TempoCase { 140.0, 4 },
                                             TempoCase { 174.0, 8 }, TempoCase { 75.0, 2 }, TempoCase { 100.0, 4 },
                                             TempoCase { 160.0, 4 }, TempoCase { 128.0, 16 }),
                          [] (const ::testing::TestParamInfo<TempoCase>& info)
                          { return std::to_string ((int) info.param.bpm) + "bpm" + std::to_string (info.param.bars) + "bars"; });

TEST (AnalysisBpmDetector, FewerThanFourOnsetsGiveNoTempo)
{
    // The same periodic novelty, with 0..3 onsets of its beat grid: no evidence of a period.
    const auto clicks = clickTrain (120.0, 4.0, kRate);
    for (int onsets : { 0, 1, 3 })
    {
        BpmDetector detector (kRate);
        for (size_t start = 0; start + BpmDetector::hopSize <= clicks.size(); start += BpmDetector::hopSize)
            detector.processFrame (clicks.data() + start);
        for (int i = 0; i < onsets; ++i)
            detector.addOnsetTime (i * 0.5);
        const auto result = detector.finalize (4.0);
        EXPECT_EQ (result.bpm, 0) << onsets;
        EXPECT_EQ (result.confidence, 0.0f) << onsets;
    }
}

TEST (AnalysisBpmDetector, OneDecayingHitOverWholeBarsGivesNoTempo)
{
    // A cymbal-like hit: noise with a slow exponential decay, lasting exactly 2 bars at 120.
    auto hit = noise (4.0, kRate, 0.8f);
    for (size_t i = 0; i < hit.size(); ++i)
        hit[i] *= (float) std::exp (-1.2 * (double) i / kRate);
    BpmDetector detector (kRate);
    for (size_t start = 0; start + BpmDetector::hopSize <= hit.size(); start += BpmDetector::hopSize)
        detector.processFrame (hit.data() + start);
    detector.addOnsetTime (0.0);
    EXPECT_EQ (detector.finalize (4.0).bpm, 0);
}

TEST (AnalysisBpmDetector, SilenceGivesNoTempo)
{
    const auto result = detect (silence (4.0, kRate), 0.0, 4.0);
    EXPECT_EQ (result.bpm, 0);
    EXPECT_EQ (result.confidence, 0.0f);
}

TEST (AnalysisBpmDetector, DurationsOffTheBarGridGiveNoTempo)
{
    const auto clicks = clickTrain (120.0, 4.0, kRate);
    // 0.2 s is too short; 1 s would be one bar at 240 BPM; 80 s would be 16 bars at 48 BPM.
    for (double duration : { 0.2, 1.0, 80.0 })
    {
        const auto result = detect (clicks, 120.0, duration);
        EXPECT_EQ (result.bpm, 0) << duration;
        EXPECT_EQ (result.confidence, 0.0f) << duration;
    }
}

TEST (AnalysisBpmDetector, FewerThanEightHopsGiveNoTempo)
{
    BpmDetector detector (kRate);
    const auto clicks = clickTrain (120.0, 4.0, kRate);
    for (int hop = 0; hop < 7; ++hop)
        detector.processFrame (clicks.data() + hop * BpmDetector::hopSize);
    EXPECT_EQ (detector.finalize (4.0).bpm, 0);
}

TEST (AnalysisBpmDetector, FirstNoveltyIsTheSumOfMagnitudes)
{
    BpmDetector detector (kRate);
    const auto tone = sine (1000.0, 0.1, kRate);
    detector.processFrame (tone.data());
    detector.processFrame (tone.data());
    ASSERT_EQ (detector.getNovelty().size(), 2u);
    EXPECT_GT (detector.getNovelty()[0], 1.0f);
    // An identical second hop adds no positive flux.
    EXPECT_NEAR (detector.getNovelty()[1], 0.0f, 1e-3f);
}
