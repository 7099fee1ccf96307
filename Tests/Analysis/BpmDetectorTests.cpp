#include "Analysis/BpmDetector.h"
#include "Analysis/EnergyTransientDetector.h"
#include "Support/AudioFixtures.h"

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
// One bar of sixteenth steps per instrument: 'X' accented, 'x' played, '.' rest.
struct Groove
{
    const char* name;
    const char* kick;
    const char* snare;
    const char* hat;
    double swing; // where the off-beat eighth falls within the beat: 0.5 straight
    // An acoustic kit: the snare has a tuned body under its noise, the hats are only hiss
    // (first-differenced noise), so kick, snare and hats differ by band as on a real kit.
    bool acoustic = false;
    // Strummed chords, no drums: 'd' a strum down (low string first), 'u' a softer one up,
    // each ringing until the next. Empty: none.
    const char* strums = "";
    const char* bass = "";
    // Synth chords, three detuned saws per note: 'c' one that holds until the next 'c'.
    const char* chords = "";
    // Gain of the bass and the chords.
    double layer = 1.0;
};

// A drum loop as played: synthesised kick, snare and hat hits with a few ms of timing jitter
// and varied velocity, cut to exactly `bars` bars, the ring-out wrapped round to the start.
std::vector<float> renderGroove (const Groove& g, double bpm, int bars)
{
    const double beat = 60.0 / bpm;
    const auto length = (size_t) std::lround (bars * 4 * beat * kRate);
    std::vector<float> out (length, 0.0f);
    std::mt19937 random (7);
    std::normal_distribution<double> jitter (0.0, 0.003);
    std::uniform_real_distribution<float> velocity (0.75f, 1.0f);

    auto hit = [&] (double seconds, int kind, float level)
    {
        const auto start = (long) std::lround (seconds * kRate);
        const int n = (int) (kRate * (kind == 0 ? 0.3 : kind == 1 ? 0.2 : 0.05));
        double previous = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double t = i / kRate;
            double v;
            if (kind == 0)
                v = std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 * t + 60.0 * (1.0 - std::exp (-t * 40.0)) / 40.0)) * std::exp (-t * 12.0);
            else
                v = ((double) (random() % 2001) / 1000.0 - 1.0) * std::exp (-t * (kind == 1 ? 25.0 : 90.0));
            if (g.acoustic && kind == 2)
            {
                const double white = v;
                v = white - previous;
                previous = white;
            }
            else if (g.acoustic && kind == 1)
                v = 0.6 * v + 0.8 * std::sin (2.0 * juce::MathConstants<double>::pi * 185.0 * t) * std::exp (-t * 30.0);
            auto& sample = out[(size_t) ((start + i) % (long) length)];
            sample += (float) (v * level * (kind == 2 ? 0.35 : 0.8));
        }
    };

    // One chord per bar (C, A minor, F, G), six strings plucked 12 ms apart.
    auto strum = [&] (double seconds, double ringSeconds, int bar, bool down, float level)
    {
        static const double chords[4][6] = { { 130.8, 164.8, 196.0, 261.6, 329.6, 392.0 },
                                             { 110.0, 164.8, 220.0, 261.6, 329.6, 440.0 },
                                             { 87.3, 130.8, 174.6, 220.0, 261.6, 349.2 },
                                             { 98.0, 123.5, 146.8, 196.0, 246.9, 392.0 } };
        const auto start = (long) std::lround (seconds * kRate);
        const int n = (int) (ringSeconds * kRate);
        for (int s = 0; s < 6; ++s)
        {
            const double hz = chords[bar % 4][down ? s : 5 - s];
            const int delay = (int) (s * 0.012 * kRate);
            for (int i = delay; i < n; ++i)
            {
                const double t = (i - delay) / kRate;
                double v = 0.0;
                for (int h = 1; h <= 5; ++h)
                    v += std::sin (2.0 * juce::MathConstants<double>::pi * hz * h * t) / h;
                const double fade = std::min (1.0, (n - i) / (0.01 * kRate));
                out[(size_t) ((start + i) % (long) length)] += (float) (0.1 * level * v * std::exp (-t * 3.0) * fade);
            }
        }
    };
    // A synthesised bass: a saw through a one-pole low-pass, one note per 'b', pitch per beat.
    if (std::strlen (g.bass) == 16)
        for (int bar = 0; bar < bars; ++bar)
            for (int step = 0; step < 16; ++step)
            {
                if (g.bass[step] != 'b')
                    continue;
                int next = step + 1;
                while (next < 16 && g.bass[next] == '.')
                    ++next;
                static const int degrees[] = { 0, 7, 5, 3, 10, 12, 0, 5 };
                const double hz = 55.0 * std::pow (2.0, degrees[(bar * 4 + step / 4) % 8] / 12.0);
                const auto start = (long) std::lround (((bar * 4 + step / 4.0) * beat + jitter (random)) * kRate);
                const int n = (int) ((next - step) * beat / 4.0 * 0.9 * kRate);
                double phase = 0.0, lp = 0.0;
                const double cutoff = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 900.0 / kRate);
                for (int i = 0; i < n; ++i)
                {
                    phase += hz / kRate;
                    phase -= std::floor (phase);
                    lp += cutoff * (2.0 * phase - 1.0 - lp);
                    const double t = i / kRate;
                    const double env = std::min (1.0, t / 0.004) * std::exp (-t * 3.0) * std::min (1.0, (n - i) / (0.005 * kRate));
                    out[(size_t) ((std::max (0L, start) + i) % (long) length)] += (float) (0.4 * g.layer * lp * env);
                }
            }
    if (std::strlen (g.chords) == 16)
        for (int bar = 0; bar < bars; ++bar)
            for (int step = 0; step < 16; ++step)
            {
                if (g.chords[step] != 'c')
                    continue;
                int next = step + 1;
                while (next < 16 && g.chords[next] == '.')
                    ++next;
                static const int triads[4][3] = { { 0, 4, 7 }, { 9, 12, 16 }, { 5, 9, 12 }, { 7, 11, 14 } };
                const auto start = (long) std::lround (((bar * 4 + step / 4.0) * beat + jitter (random)) * kRate);
                const int n = (int) ((next - step) * beat / 4.0 * 0.85 * kRate);
                const double cutoff = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 2500.0 / kRate);
                for (int note = 0; note < 3; ++note)
                {
                    const double hz = 130.8 * std::pow (2.0, triads[bar % 4][note] / 12.0) * (1.0 + 0.002 * (note - 1));
                    double phase = 0.0, lp = 0.0;
                    for (int i = 0; i < n; ++i)
                    {
                        phase += hz / kRate;
                        phase -= std::floor (phase);
                        lp += cutoff * (2.0 * phase - 1.0 - lp);
                        const double t = i / kRate;
                        const double env = std::min (1.0, t / 0.01) * (0.6 + 0.4 * std::exp (-t * 4.0)) * std::min (1.0, (n - i) / (0.01 * kRate));
                        out[(size_t) ((std::max (0L, start) + i) % (long) length)] += (float) (0.1 * g.layer * lp * env);
                    }
                }
            }
    if (std::strlen (g.strums) == 16)
        for (int bar = 0; bar < bars; ++bar)
            for (int step = 0; step < 16; ++step)
            {
                const char c = g.strums[step];
                if (c == '.')
                    continue;
                int next = step + 1;
                while (next < 16 && g.strums[next] == '.')
                    ++next;
                double position = step / 4.0;
                if (step % 2 == 1)
                    position += (g.swing - 0.5) * 0.5;
                strum (std::max (0.0, (bar * 4 + position) * beat + jitter (random)), (next - step) * beat / 4.0, bar, c == 'd',
                       velocity (random) * (c == 'd' ? 1.0f : 0.6f));
            }

    for (int bar = 0; bar < bars; ++bar)
        for (int step = 0; step < 16; ++step)
        {
            double position = step / 4.0;
            if (step % 4 == 2)
                position += g.swing - 0.5;
            const double t = (bar * 4 + position) * beat;
            const char* lanes[] = { g.kick, g.snare, g.hat };
            for (int kind = 0; kind < 3; ++kind)
                if (const char c = lanes[kind][step]; c != '.')
                    hit (std::max (0.0, t + jitter (random)), kind, velocity (random) * (c == 'X' ? 1.0f : 0.7f));
        }
    return out;
}

// The detector fed as the analysis feeds it: every hop, and the transient detector's onsets.
BpmDetector::Result detectAsAnalysed (const std::vector<float>& signal)
{
    BpmDetector detector (kRate);
    EnergyTransientDetector transients (kRate, 0.08f, 0);
    const size_t limit = std::min (signal.size(), (size_t) (15.0 * kRate));
    for (size_t start = 0; start + BpmDetector::hopSize <= limit; start += BpmDetector::hopSize)
    {
        double onset = 0.0;
        if (transients.processHop (signal.data() + start, BpmDetector::hopSize, (juce::int64) start, onset))
            detector.addOnsetTime (onset);
        detector.processFrame (signal.data() + start);
    }
    return detector.finalize ((double) signal.size() / kRate);
}

struct GrooveCase
{
    Groove groove;
    double bpm;
    int bars;
};

void PrintTo (const GrooveCase& c, std::ostream* os)
{
    *os << c.groove.name << " at " << c.bpm << " BPM over " << c.bars << " bars";
}
} // namespace

class AnalysisBpmDetectorGroove : public ::testing::TestWithParam<GrooveCase> {};

TEST_P (AnalysisBpmDetectorGroove, PlayedLoopOverWholeBarsGivesItsTempo)
{
    const auto& c = GetParam();
    const auto result = detectAsAnalysed (renderGroove (c.groove, c.bpm, c.bars));
    // The tempo itself, sure enough for the final tempo (0.7).
    EXPECT_EQ (result.bpm, (int) c.bpm);
    EXPECT_GE (result.confidence, 0.7f);
}

namespace
{
const Groove straight { "straight", "X.......X.x.....", "....X.......X...", "x.x.x.x.x.x.x.x.", 0.5 };
const Groove syncopated { "syncopated", "X..x..x...X..x..", "....X..x.x..X..x", "xxxxxxxxxxxxxxxx", 0.5 };
const Groove swung { "swung", "X.....x.X.......", "....X.......X..x", "x.x.x.x.x.x.x.x.", 0.64 };
const Groove rock { "rock", "X.......X.x.....", "....X.......X...", "x.x.x.x.x.x.x.x.", 0.5, true };
const Groove funk { "funk", "X..x..x...X..x..", "....X..x.x..X..x", "xxxxxxxxxxxxxxxx", 0.5, true };
const Groove broken { "broken", "X..x...x..x.....", "....x......x.x..", "x.xx.x.xx.xx.x.x", 0.5, true };
const Groove house { "house", "X...X...X...X...", "....x.......x...", "..X...X...X...X.", 0.5, true };
const Groove shuffle { "shuffle", "X.......X..x....", "....X.......X...", "x.x.x.x.x.x.x.x.", 0.62, true };
// The snare on beat 3 alone under hats in sixteenths: a half-time feel, not a backbeat at half
// the tempo, whose hats would run in thirty-seconds.
const Groove trap { "trap", "X......x..x.....", "........X.......", "xxxxxxxxxxxxxxxx", 0.5, true };
// Loops without drums: strummed chords and bass lines, where the spectral flux of the notes
// alone shows the beat. One bar of a bass line repeats only a few times within the file.
const char* const none = "................";
const Groove strums { "strums", none, none, none, 0.5, false, "d.d.d.du.ud.d.du" };
const Groove strummed { "strummed", none, none, none, 0.5, false, "d...d.u.d...d.u." };
const Groove bass8 { "basseighths", none, none, none, 0.5, false, "", "b.b.b.b.b.b.b.b." };
const Groove bassDotted { "bassdotted", none, none, none, 0.5, false, "", "b..b..b.b..b..b." };
const Groove bass4 { "bassquarters", none, none, none, 0.5, false, "", "b...b...b...b..." };
// Drums under a loud synth layer, which holds notes over the hits and raises the level the
// transient detector measures against: the drums still give the tempo.
const Groove jazzChords { "jazzchords", "X.........X.....", "....x.......x...", "x...x..xx...x..x", 0.62, true, "", "", "c.......c.......", 6.0 };
const Groove rockChords { "rockchords", "X.......X.x.....", "....X.......X...", "x.x.x.x.x.x.x.x.", 0.5, true, "", "", "c.......c.......", 6.0 };
const Groove rockStabs { "rockstabs", "X.......X.x.....", "....X.......X...", "x.x.x.x.x.x.x.x.", 0.5, true, "", "", "c..c..c...c..c..", 6.0 };
const Groove brokenBass { "brokenbass", "X..x...x..x.....", "....x......x.x..", "x.xx.x.xx.xx.x.x", 0.5, true, "", "b..b..b.b..b..b.", "", 6.0 };
const Groove shuffleBass { "shufflebass", "X.......X..x....", "....X.......X...", "x.x.x.x.x.x.x.x.", 0.62, true, "", "b...b...b...b...", "", 6.0 };
} // namespace

INSTANTIATE_TEST_SUITE_P (AnalysisLayered, AnalysisBpmDetectorGroove,
                          ::testing::Values (GrooveCase { jazzChords, 84.0, 1 }, GrooveCase { jazzChords, 92.0, 2 },
                                             GrooveCase { rockChords, 88.0, 2 }, GrooveCase { rockChords, 76.0, 1 },
                                             GrooveCase { rockChords, 150.0, 4 }, GrooveCase { rockStabs, 98.0, 2 },
                                             GrooveCase { brokenBass, 90.0, 4 }, GrooveCase { shuffleBass, 158.0, 4 }),
                          [] (const ::testing::TestParamInfo<GrooveCase>& info)
                          {
                              return std::string (info.param.groove.name) + std::to_string ((int) info.param.bpm) + "bpm"
                                     + std::to_string (info.param.bars) + "bars";
                          });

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
                          [] (const ::testing::TestParamInfo<GrooveCase>& info)
                          {
                              return std::string (info.param.groove.name) + std::to_string ((int) info.param.bpm) + "bpm"
                                     + std::to_string (info.param.bars) + "bars";
                          });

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

