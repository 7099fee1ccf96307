#include "Analysis/BpmDetector.h"
#include "Analysis/EnergyTransientDetector.h"
#include "Support/AudioFixtures.h"
#include "Support/GrooveFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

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

TEST (AnalysisBpmDetector, FewerThanFourHitsGiveNoTempo)
{
    // 0..3 clicks of a 120 BPM grid in 2 bars of silence, with as many onsets: no evidence of
    // a period, whether counted by onsets or by spectral-flux peaks.
    for (int onsets : { 0, 1, 3 })
    {
        auto clicks = clickTrain (120.0, 4.0, kRate);
        std::fill (clicks.begin() + (long) (onsets * 0.5 * kRate), clicks.end(), 0.0f);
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
    // Too short for a tempo; finalize still hands out the novelty of every hop.
    EXPECT_EQ (detector.finalize (0.1).bpm, 0);
    ASSERT_EQ (detector.getNovelty().size(), 2u);
    EXPECT_GT (detector.getNovelty()[0], 1.0f);
    // An identical second hop adds no positive flux.
    EXPECT_NEAR (detector.getNovelty()[1], 0.0f, 1e-3f);
}

namespace
{
// The detector fed as the analysis feeds it: every hop, and the transient detector's onsets.
BpmDetector::Result detectAsAnalysed (const std::vector<float>& signal, double rate = kRate)
{
    BpmDetector detector (rate);
    EnergyTransientDetector transients (rate, 0.08f, 0);
    const size_t limit = std::min (signal.size(), (size_t) (15.0 * rate));
    for (size_t start = 0; start + BpmDetector::hopSize <= limit; start += BpmDetector::hopSize)
    {
        double onset = 0.0;
        if (transients.processHop (signal.data() + start, BpmDetector::hopSize, (juce::int64) start, onset))
            detector.addOnsetTime (onset);
        detector.processFrame (signal.data() + start);
    }
    return detector.finalize ((double) signal.size() / rate);
}

struct GrooveCase
{
    Groove groove;
    double bpm;
    int bars;
    double rate = kRate;
};

void PrintTo (const GrooveCase& c, std::ostream* os)
{
    *os << c.groove.name << " at " << c.bpm << " BPM over " << c.bars << " bars, " << c.rate << " Hz";
}

std::string grooveCaseName (const ::testing::TestParamInfo<GrooveCase>& info)
{
    return std::string (info.param.groove.name) + std::to_string ((int) info.param.bpm) + "bpm" + std::to_string (info.param.bars)
           + "bars" + (info.param.rate == kRate ? "" : std::to_string ((int) info.param.rate) + "Hz");
}
} // namespace

class AnalysisBpmDetectorGroove : public ::testing::TestWithParam<GrooveCase> {};

TEST_P (AnalysisBpmDetectorGroove, PlayedLoopOverWholeBarsGivesItsTempo)
{
    const auto& c = GetParam();
    const auto result = detectAsAnalysed (renderGroove (c.groove, c.bpm, c.bars, c.rate), c.rate);
    // The tempo itself, sure enough for the final tempo (0.7).
    EXPECT_EQ (result.bpm, (int) c.bpm);
    EXPECT_GE (result.confidence, 0.7f);
}


INSTANTIATE_TEST_SUITE_P (AnalysisLayered, AnalysisBpmDetectorGroove,
                          ::testing::Values (GrooveCase { jazzChords, 84.0, 1 }, GrooveCase { jazzChords, 92.0, 2 },
                                             GrooveCase { rockChords, 88.0, 2 }, GrooveCase { rockChords, 76.0, 1 },
                                             GrooveCase { rockChords, 150.0, 4 }, GrooveCase { rockStabs, 98.0, 2 },
                                             GrooveCase { brokenBass, 90.0, 4 }, GrooveCase { shuffleBass, 158.0, 4 }),
                          grooveCaseName);

// One bar of drums under a loud chord layer, or of strums, at 22.05 kHz: over a hop of 23 ms
// the layer's energy hides the hits from the transient detector, and the flux peaks of so
// few hops merge.
INSTANTIATE_TEST_SUITE_P (AnalysisLowRate, AnalysisBpmDetectorGroove,
                          ::testing::Values (GrooveCase { jazzChords, 87.0, 1, 22050.0 }, GrooveCase { jazzChords, 174.0, 1, 22050.0 },
                                             GrooveCase { rockChords, 70.0, 1, 22050.0 }, GrooveCase { rockChords, 140.0, 1, 22050.0 },
                                             GrooveCase { strummed, 95.0, 1, 22050.0 }, GrooveCase { strummed, 128.0, 1, 22050.0 }),
                          grooveCaseName);

// Bass lines, strums and layered loops whose eighths also sit on the sixteenth grid of the tempo
// at 3:2, and whose length is 3 or 6 bars at that tempo.
INSTANTIATE_TEST_SUITE_P (AnalysisThreeTwo, AnalysisBpmDetectorGroove,
                          ::testing::Values (GrooveCase { jazzChords, 104.0, 4 }, GrooveCase { jazzChords, 96.0, 4 },
                                             GrooveCase { bass8, 128.0, 2 }, GrooveCase { bass8, 140.0, 4 },
                                             GrooveCase { bassDotted, 172.0, 4 }, GrooveCase { strums, 128.0, 4 },
                                             GrooveCase { strums, 140.0, 4 }, GrooveCase { strummed, 172.0, 4 }),
                          grooveCaseName);

INSTANTIATE_TEST_SUITE_P (AnalysisGrooves, AnalysisBpmDetectorGroove,
                          ::testing::Values (GrooveCase { straight, 96.0, 2 }, GrooveCase { straight, 132.0, 4 },
                                             GrooveCase { straight, 170.0, 8 }, GrooveCase { syncopated, 104.0, 2 },
                                             GrooveCase { syncopated, 124.0, 4 }, GrooveCase { syncopated, 93.0, 1 },
                                             GrooveCase { swung, 120.0, 4 }, GrooveCase { swung, 138.0, 2 },
                                             GrooveCase { swung, 97.0, 4 }, GrooveCase { straight, 62.0, 1 },
                                             GrooveCase { swung, 75.0, 2 }, GrooveCase { syncopated, 188.0, 8 },
                                             GrooveCase { straight, 198.0, 4 }, GrooveCase { rock, 78.0, 2 },
                                             GrooveCase { rock, 84.0, 4 }, GrooveCase { rock, 72.0, 1 },
                                             GrooveCase { rock, 150.0, 4 }, GrooveCase { rock, 166.0, 2 },
                                             GrooveCase { funk, 76.0, 2 }, GrooveCase { funk, 88.0, 4 },
                                             GrooveCase { funk, 120.0, 2 }, GrooveCase { shuffle, 82.0, 4 },
                                             GrooveCase { shuffle, 70.0, 2 }, GrooveCase { shuffle, 160.0, 4 },
                                             GrooveCase { trap, 140.0, 2 }, GrooveCase { trap, 156.0, 4 },
                                             GrooveCase { broken, 74.0, 2 }, GrooveCase { broken, 86.0, 4 },
                                             GrooveCase { house, 78.0, 2 }, GrooveCase { house, 84.0, 4 },
                                             GrooveCase { house, 124.0, 4 }, GrooveCase { strums, 96.0, 1 },
                                             GrooveCase { strummed, 140.0, 2 }, GrooveCase { bass8, 104.0, 1 },
                                             GrooveCase { bass8, 134.0, 1 }, GrooveCase { bass8, 170.0, 1 },
                                             GrooveCase { bassDotted, 150.0, 1 }, GrooveCase { bassDotted, 170.0, 2 },
                                             GrooveCase { bass4, 134.0, 1 }, GrooveCase { bass4, 170.0, 2 }),
                          grooveCaseName);

namespace
{
// A bass line in eighths under chords held for a bar, no drums: the notes fall on every eighth
// alike, and only the bass's pitch, which moves on the beats and repeats between them, tells the
// beat from its eighths.
const Groove bassUnderChords { "bassunderchords", none, none, none, 0.5, false, "", "b.b.b.b.b.b.b.b.", "c...............", 1.0 };
} // namespace

// Loops that read at twice their tempo when every eighth counted alike; and one at a tempo whose
// off-beats bring new notes, which keeps it.
INSTANTIATE_TEST_SUITE_P (AnalysisDrumlessNotes, AnalysisBpmDetectorGroove,
                          ::testing::Values (GrooveCase { bassUnderChords, 84.0, 1 }, GrooveCase { bassUnderChords, 84.0, 4 },
                                             GrooveCase { bass8, 96.0, 2 }, GrooveCase { bassUnderChords, 84.0, 2, 22050.0 },
                                             GrooveCase { bass8, 84.0, 2, 48000.0 }, GrooveCase { bassUnderChords, 140.0, 2 }),
                          grooveCaseName);

namespace
{
// Each kit groove at the tempi loops are most often made at, over 1, 2 or 4 bars in turn,
// and the one-bar swung loop at 128. The confidence must reach the final tempo's 0.7 too:
// a loop whose half tempo also repeats (a syncopated one at 174) is still surely a loop.
std::vector<GrooveCase> commonTempi()
{
    const Groove* grooves[] = { &straight, &syncopated, &swung, &rock, &funk, &broken, &house, &shuffle, &trap };
    const double tempi[] = { 87.0, 100.0, 128.0, 140.0, 174.0 };
    const int bars[] = { 1, 2, 4 };
    std::vector<GrooveCase> cases;
    for (size_t g = 0; g < std::size (grooves); ++g)
        for (size_t t = 0; t < std::size (tempi); ++t)
            cases.push_back ({ *grooves[g], tempi[t], bars[(g + t) % 3] });
    cases.push_back ({ swung, 128.0, 1 });
    return cases;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (AnalysisCommonTempi, AnalysisBpmDetectorGroove, ::testing::ValuesIn (commonTempi()),
                          grooveCaseName);

TEST (AnalysisBpmDetector, OneStrumOverWholeBarsGivesNoTempo)
{
    // Six strings plucked 15 ms apart, ringing for one bar at 120: the strings' spectral-flux
    // peaks come within a moment, so they show no period, whatever the detector makes of them.
    std::vector<float> strum ((size_t) (2.0 * kRate), 0.0f);
    const double strings[] = { 82.4, 110.0, 146.8, 196.0, 246.9, 329.6 };
    for (int s = 0; s < 6; ++s)
        for (size_t i = (size_t) (s * 0.015 * kRate); i < strum.size(); ++i)
        {
            const double t = (double) i / kRate - s * 0.015;
            double v = 0.0;
            for (int h = 1; h <= 6; ++h)
                v += std::sin (2.0 * juce::MathConstants<double>::pi * strings[s] * h * t) / h;
            strum[i] += (float) (0.12 * v * std::exp (-t * 2.5));
        }
    const auto result = detectAsAnalysed (strum);
    EXPECT_EQ (result.bpm, 0);
}

