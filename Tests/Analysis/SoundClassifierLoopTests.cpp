/*
 * Pins the decision whether a sound is a loop. classifyIsLoop walks through ordered steps, and the
 * first that applies settles the answer: words in the name, folders in the path, duration, fit to
 * the tempo, then the spread of energy over the file. The table feeds it one row at a time, with
 * an envelope built by makeEnvelope. A row that tests a late step must slip past the earlier ones,
 * so a word or folder added to the classifier can change rows far below it.
 */
#include "Analysis/SoundClassifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Shapes aimed at the two rules that read levels: the count of bins above 0.4 when a tempo is
// known, and the share of energy in the first quarter of the file.
enum class Envelope
{
    none,        // no values
    flat,        // 100 x 0.5: spread over the file, every bin above 0.4
    decaying,    // one-shot shape: the level sits at the start, only 2 bins above 0.4
    threePeaks,  // 0.9, 0.8, 0.5 then silence: 3 bins above 0.4, all at the start
    twoPeaks,    // 0.9, 0.8, 0.4 then silence: 0.4 is not above 0.4
    zeros,       // 100 x 0
    sevenSpread, // 7 values: too few for the spread rule
    fortyPercent // 8 values with exactly 40 % in the first quarter
};

std::vector<float> makeEnvelope (Envelope kind)
{
    switch (kind)
    {
        case Envelope::none: return {};
        // Equal values put 25 % of the total in the first quarter, under the 40 % limit of the
        // spread rule.
        case Envelope::flat: return std::vector<float> (100, 0.5f);
        case Envelope::decaying:
        {
            std::vector<float> v (100, 0.0f);
            // Halving gives 0.9, 0.45, 0.225 and so on, so two bins exceed 0.4, and all the energy
            // lies within the first 25 of the 100 values.
            for (size_t i = 0; i < 20; ++i)
                v[i] = 0.9f * std::pow (0.5f, (float) i);
            return v;
        }
        case Envelope::threePeaks:
        {
            std::vector<float> v (100, 0.0f);
            v[0] = 0.9f, v[1] = 0.8f, v[2] = 0.5f;
            return v;
        }
        case Envelope::twoPeaks:
        {
            std::vector<float> v (100, 0.0f);
            v[0] = 0.9f, v[1] = 0.8f, v[2] = 0.4f;
            return v;
        }
        case Envelope::zeros: return std::vector<float> (100, 0.0f);
        // The level is even, so only the number of values can make the spread rule refuse it.
        case Envelope::sevenSpread: return std::vector<float> (7, 0.3f);
        // The first quarter is 2 of 8 values: 2.0 out of a total of 5.0 is exactly 40 %. These
        // values add up without binary rounding, so the sums are exact at the limit.
        case Envelope::fortyPercent: return { 1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    }
    // Reached only for a value outside the enumerators; without it the function could end without
    // returning.
    return {};
}

struct LoopCase
{
    const char* name;
    const char* path;
    int durationMs;
    int bpm;
    Envelope envelope;
    bool expected;
    const char* why;
};
} // namespace

// Rows follow the order of the steps, and many set later evidence against the step under test:
// "kick one shot loop" has a loop word, a fitting tempo and an even envelope, yet the one-shot
// word makes it false.
TEST (AnalysisSoundClassifierLoop, DecisionTable)
{
    // A bar is four beats, 240000 / BPM ms, so 2000 ms at 120. 4190 ms is 190 / 4000 = 4.75 % off
    // two bars and passes; 4210 ms is 5.25 % off and fails. One bar is held tighter: 1390 ms at
    // 180 BPM is about 4.3 % off 1333 ms and fails. When no bar count fits, as with 3700 ms at 100
    // BPM, the peak count decides.
    const LoopCase cases[] = {
        // Step 1: one-shot words win over everything after them.
        { "kick one shot loop", "/lib/kick one shot loop.wav", 4000, 120, Envelope::flat, false, "one-shot word before loop word" },
        { "Snare_OneShot", "/lib/loops/a.wav", 4000, 120, Envelope::flat, false, "case folded" },
        { "crash_hit", "/lib/loops/crash_hit.wav", 4000, 120, Envelope::flat, false, "ends with _hit" },
        { "big hit", "/lib/loops/big hit.wav", 4000, 120, Envelope::flat, false, "ends with  hit" },
        { "big hit now", "/lib/big hit now.wav", 4000, 120, Envelope::flat, false, "contains  hit " },
        { "perc 1shot", "/lib/a.wav", 4000, 120, Envelope::flat, false, "1shot" },
        { "hit me", "/lib/loops/hit me.wav", 2000, 0, Envelope::decaying, true, "hit without leading blank is no marker" },
        // Step 2: loop words, whatever the duration.
        { "kick_128bpm", "/lib/a.wav", 120, 0, Envelope::none, true, "bpm at 120 ms" },
        { "Drum Loop", "/lib/a.wav", 100, 0, Envelope::none, true, "loop" },
        { "drum_lp", "/lib/a.wav", 100, 0, Envelope::none, true, "ends with _lp" },
        { "drum lp", "/lib/a.wav", 100, 0, Envelope::none, true, "ends with  lp" },
        { "drum-lp", "/lib/a.wav", 100, 0, Envelope::none, true, "ends with -lp" },
        { "drum_lp_01", "/lib/a.wav", 100, 0, Envelope::none, true, "contains _lp_" },
        { "drum_lpf", "/lib/a.wav", 500, 0, Envelope::none, false, "lpf is no loop word" },
        // Step 3: loop folders need more than 800 ms.
        { "a", "/lib/loops/a.wav", 801, 0, Envelope::decaying, true, "/loops/ above 800 ms" },
        { "a", "/lib/Loop/a.wav", 801, 0, Envelope::decaying, true, "/loop/ case folded" },
        { "a", "C:\\lib\\loops\\a.wav", 801, 0, Envelope::decaying, true, "backslash folders" },
        { "a", "/lib/loops/a.wav", 800, 0, Envelope::flat, false, "exactly 800 ms: passes step 5, fails step 7" },
        { "a", "/lib/myloops/a.wav", 2000, 0, Envelope::decaying, false, "folder must be a whole segment" },
        // Step 4: one-shot folders.
        { "a", "/lib/one shots/a.wav", 4000, 120, Envelope::flat, false, "/one shots/" },
        { "a", "/lib/oneshots/a.wav", 4000, 120, Envelope::flat, false, "/oneshots/" },
        { "a", "/lib/one-shots/a.wav", 4000, 120, Envelope::flat, false, "/one-shots/" },
        { "a", "/lib/hits/a.wav", 4000, 120, Envelope::flat, false, "/hits/" },
        { "a", "C:\\lib\\hits\\a.wav", 4000, 120, Envelope::flat, false, "\\hits\\" },
        { "a", "/lib/loops/hits/a.wav", 4000, 120, Envelope::flat, true, "loop folder tried first" },
        // Step 5.
        { "a", "/lib/a.wav", 799, 120, Envelope::flat, false, "below 800 ms" },
        // Step 6: bar fit at 120 BPM (bar = 2 s), then peak count.
        { "a", "/lib/a.wav", 4100, 120, Envelope::decaying, true, "2.5 % off 2 bars" },
        { "a", "/lib/a.wav", 6200, 120, Envelope::decaying, true, "3.3 % off 3 bars" },
        { "a", "/lib/a.wav", 4190, 120, Envelope::decaying, true, "4.75 % off 2 bars" },
        { "a", "/lib/a.wav", 4210, 120, Envelope::decaying, false, "5.25 % off 2 bars" },
        { "a", "/lib/a.wav", 5000, 120, Envelope::decaying, false, "2.5 bars fits no multiple" },
        { "a", "/lib/a.wav", 1501, 160, Envelope::decaying, true, "one bar of 1.5 s just above 1500 ms" },
        { "a", "/lib/a.wav", 1500, 160, Envelope::decaying, true, "a tempo over one whole bar of exactly 1500 ms" },
        { "a", "/lib/a.wav", 1333, 180, Envelope::decaying, true, "one bar at 180 BPM, under 1500 ms" },
        { "a", "/lib/a.wav", 1200, 200, Envelope::decaying, true, "one bar at 200 BPM" },
        { "a", "/lib/a.wav", 1000, 120, Envelope::decaying, false, "half a bar is no loop" },
        { "a", "/lib/a.wav", 1390, 180, Envelope::decaying, false, "4 % off one bar" },
        { "a", "/lib/one shots/a.wav", 1333, 180, Envelope::decaying, false, "one-shot folder before the tempo" },
        { "a", "/lib/a.wav", 3700, 100, Envelope::threePeaks, true, "three bins above 0.4" },
        { "a", "/lib/a.wav", 3700, 100, Envelope::twoPeaks, false, "0.4 itself does not count" },
        { "a", "/lib/a.wav", 3700, 0, Envelope::threePeaks, false, "no tempo: no peak count" },
        // Steps 7 and 8: energy spread from 1500 ms on.
        { "a", "/lib/a.wav", 1499, 0, Envelope::flat, false, "below 1500 ms" },
        { "a", "/lib/a.wav", 1500, 0, Envelope::flat, true, "exactly 1500 ms reaches the spread rule" },
        { "a", "/lib/a.wav", 1500, 0, Envelope::sevenSpread, false, "fewer than 8 values" },
        { "a", "/lib/a.wav", 1500, 0, Envelope::none, false, "no values" },
        { "a", "/lib/a.wav", 1500, 0, Envelope::zeros, false, "total must be above 0" },
        { "a", "/lib/a.wav", 1500, 0, Envelope::fortyPercent, false, "40 % is not below 40 %" },
        { "a", "/lib/a.wav", 9000, 0, Envelope::decaying, false, "level at the start" },
    };

    for (const auto& c : cases)
    {
        // The defaults are enough, as the features play no part in this decision;
        // FeaturesAreNotConsulted covers that.
        const SpectralFeatures features;
        EXPECT_EQ (SoundClassifier::classifyIsLoop (features, c.durationMs, c.bpm, c.name, c.path,
                                                    makeEnvelope (c.envelope)),
                   c.expected)
            << c.name << " | " << c.path << " | " << c.durationMs << " ms: " << c.why;
    }
}

// 1500 ms, no tempo and a plain name and folder lead past the earlier steps to the spread rule, so
// extreme features get the chance to matter up to the last step.
TEST (AnalysisSoundClassifierLoop, FeaturesAreNotConsulted)
{
    const SpectralFeatures loud { 9000.0f, 1.0f, 1.0f };
    const auto envelope = makeEnvelope (Envelope::flat);
    // The two results are compared with each other, not with a fixed answer; the decision table
    // holds that for the same input.
    EXPECT_EQ (SoundClassifier::classifyIsLoop (loud, 1500, 0, "a", "/lib/a.wav", envelope),
               SoundClassifier::classifyIsLoop ({}, 1500, 0, "a", "/lib/a.wav", envelope));
}
