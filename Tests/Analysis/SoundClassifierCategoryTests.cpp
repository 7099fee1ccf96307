/*
 * Pins the category code that classify picks: 1 to 18, or -1 when nothing fits. Keywords in the
 * name or the path decide first, and the measured features count only when no keyword matches. The
 * keyword tests therefore use features that yield -1, while the feature test uses a name and path
 * free of keywords. Because groups are tried in a fixed order, moving one or adding a word to it
 * can change the result for names that match two groups.
 */
#include "Analysis/SoundClassifier.h"

#include <gtest/gtest.h>

namespace
{
// One row: the name and path given to the classifier and the code it must return. Rows named "a"
// leave the decision to the path.
struct KeywordCase
{
    const char* name;
    const char* path;
    int expected;
};

// A long one-shot with all features 0 falls back to -1, so any other result comes
// from a keyword.
int categoryOf (const juce::String& name, const char* path)
{
    // The 1000 ms matter: at 699 ms the same zero features would give 1, and a missed keyword
    // could pass for a kick.
    return SoundClassifier::classify ({}, 1000, 0, false, name, path);
}
} // namespace

// Some words match only when whole, so "hat" gives 3 in "open_hat" but not in "hatch" or "chat".
// Others match inside a longer run, as in "myhihats". Group order is not code order: "synth pad"
// gives 12, not 8, and "guitar chord" gives 8, not 11.
TEST (AnalysisSoundClassifierCategory, KeywordGroups)
{
    // The UTF-8 names are split into two literals because a hex escape takes in all hex digits
    // that follow: without the split, \x9c would swallow the b and e of "ber".
    const KeywordCase cases[] = {
        { "Kick_01", "/lib/a.wav", 1 },
        { "dirty bd", "/lib/a.wav", 1 },
        { "a", "/lib/drums/kicks/a.wav", 1 },
        { "bassdrum", "/lib/a.wav", 1 },    // a bass drum is a kick
        { "808 kick", "/lib/a.wav", 1 },    // kick group before bass group
        { "kick_hat_01", "/lib/a.wav", 1 },
        { "snare", "/lib/a.wav", 2 },
        { "tight sd", "/lib/a.wav", 2 },
        { "a", "/lib/snares/a.wav", 2 },
        { "open_hat", "/lib/a.wav", 3 },
        { "HAT", "/lib/a.wav", 3 },
        { "hat.01", "/lib/a.wav", 3 },
        { "hatch", "/lib/a.wav", -1 },
        { "chat", "/lib/a.wav", -1 },
        { "caf\xc3\xa9" "hat", "/lib/a.wav", -1 }, // nor is a non-ASCII letter
        { "\xc3\x9c" "ber_HAT", "/lib/a.wav", 3 },
        { "hat(1)", "/lib/a.wav", 3 },      // any other ASCII sign is
        { "closed hh", "/lib/a.wav", 3 },
        { "a", "/lib/myhihats/a.wav", 3 },  // no slash needed
        { "cymbal", "/lib/a.wav", 4 },
        { "crash", "/lib/a.wav", 4 },
        { "ride_bell", "/lib/a.wav", 4 },
        { "override", "/lib/a.wav", -1 },
        { "tom-low", "/lib/a.wav", 5 },
        { "tomato", "/lib/a.wav", -1 },
        { "a", "/lib/toms/a.wav", 5 },
        { "sub bass", "/lib/a.wav", 7 },
        { "808", "/lib/a.wav", 7 },
        { "vocal_chop", "/lib/a.wav", 9 },
        { "vox", "/lib/a.wav", 9 },
        { "voxel", "/lib/a.wav", -1 },
        { "sfx_boom", "/lib/a.wav", 10 },
        { "riser", "/lib/a.wav", 10 },
        { "sweep", "/lib/a.wav", 10 },
        { "Big Pad", "/lib/a.wav", 12 },
        { "padded", "/lib/a.wav", -1 },
        { "a", "/lib/pads/a.wav", 12 },
        { "rhodes", "/lib/a.wav", 13 },
        { "clavinet", "/lib/a.wav", 13 },
        { "a", "/lib/keys/a.wav", 13 },
        { "lead", "/lib/a.wav", 14 },
        { "arp_1", "/lib/a.wav", 14 },
        { "arpeggio", "/lib/a.wav", -1 },
        { "pluck", "/lib/a.wav", 15 },
        { "orchestra", "/lib/a.wav", 16 },
        { "cello", "/lib/a.wav", 16 },
        { "horn", "/lib/a.wav", 17 },
        { "hornet", "/lib/a.wav", -1 },
        { "alto sax", "/lib/a.wav", 17 },
        { "flute", "/lib/a.wav", 18 },
        { "wind", "/lib/a.wav", 18 },
        { "oboe", "/lib/a.wav", 18 },
        { "synth", "/lib/a.wav", 8 },
        { "chord", "/lib/a.wav", 8 },
        { "gtr", "/lib/a.wav", 11 },
        { "a", "/lib/guitar/a.wav", 11 },
        // Group order decides between words of two groups.
        { "bass synth", "/lib/a.wav", 7 },
        { "synth pad", "/lib/a.wav", 12 },
        { "fx vocal", "/lib/a.wav", 9 },
        { "guitar chord", "/lib/a.wav", 8 },
        { "string pluck", "/lib/a.wav", 15 },
        { "piano lead", "/lib/a.wav", 13 },
        { "brass flute", "/lib/a.wav", 17 },
        { "a", "/lib/a.wav", -1 },
    };

    // Some names hold UTF-8 bytes, while JUCE's plain const char* constructor expects ASCII. The
    // path is printed too because several rows share the name "a".
    for (const auto& c : cases)
        EXPECT_EQ (categoryOf (juce::String::fromUTF8 (c.name), c.path), c.expected) << c.name << " | " << c.path;
}

// The drum must win over the bass: "Bass Drum 2" gives 1, while "bass drone" stays 7. Short
// abbreviations count only as words of their own, so "EP_Soft" gives 13 and "step" nothing.
// "Clave" and "clavinet" share four letters but belong to 6 and 13, so a looser match on either
// would break the other.
TEST (AnalysisSoundClassifierCategory, DrumKitAndInstrumentVocabulary)
{
    // The words and abbreviations of drum kits and instruments, as kits name their pieces.
    const KeywordCase cases[] = {
        { "BassDrum_01", "/lib/a.wav", 1 },
        { "Bass Drum 2", "/lib/a.wav", 1 },
        { "acoustic bass-drum", "/lib/a.wav", 1 },
        { "BD_Room", "/lib/a.wav", 1 },
        { "bass_drum_soft", "/lib/a.wav", 1 },
        { "bass", "/lib/a.wav", 7 },        // still a bass without the drum
        { "bass drone", "/lib/a.wav", 7 },
        { "SN_Tight", "/lib/a.wav", 2 },
        { "sn 3", "/lib/a.wav", 2 },
        { "SD-Brush", "/lib/a.wav", 2 },
        { "Snare Rimshot", "/lib/a.wav", 2 },
        { "SideStick-Hard", "/lib/a.wav", 2 },
        { "Stick", "/lib/a.wav", 2 },
        { "snack", "/lib/a.wav", -1 },      // no "sn" word
        { "HiHat Closed", "/lib/a.wav", 3 },
        { "hi-hat open", "/lib/a.wav", 3 },
        { "Splash-Soft", "/lib/a.wav", 4 },
        { "China 18", "/lib/a.wav", 4 },
        { "Crash", "/lib/a.wav", 4 },
        { "Ride 2", "/lib/a.wav", 4 },
        { "Hand Clap", "/lib/a.wav", 6 },
        { "Cowbell", "/lib/a.wav", 6 },
        { "Shaker", "/lib/a.wav", 6 },
        { "Conga Hi", "/lib/a.wav", 6 },
        { "Clave", "/lib/a.wav", 6 },
        { "tambourine", "/lib/a.wav", 6 },
        { "clavinet", "/lib/a.wav", 13 },     // the keyboard, not claves
        { "Organ C3", "/lib/a.wav", 13 },
        { "organ_chord", "/lib/a.wav", 13 }, // keys before synth chords
        { "organic", "/lib/a.wav", -1 },
        { "Grand Piano", "/lib/a.wav", 13 },
        { "Rhodes Mk1", "/lib/a.wav", 13 },
        { "EP_Soft", "/lib/a.wav", 13 },
        { "step", "/lib/a.wav", -1 },        // no "ep" word
    };
    for (const auto& c : cases)
        EXPECT_EQ (categoryOf (c.name, c.path), c.expected) << c.name;
}

// "PaisteRide" splits between e and R and gives 4. "TOMATO" has no such change after TOM and gives
// -1, as does "absd", where sd follows another lower-case letter.
TEST (AnalysisSoundClassifierCategory, DigitsCaseChangesAndSeparatorsEndWords)
{
    // Ordinary sample names: a digit after letters, a lower-to-upper change and the start
    // of the name or any separator bound words and abbreviations.
    const KeywordCase cases[] = {
        { "ride01", "/lib/a.wav", 4 },
        { "PaisteRide", "/lib/a.wav", 4 },
        { "tom1", "/lib/a.wav", 5 },
        { "TomLow", "/lib/a.wav", 5 },
        { "pad01", "/lib/a.wav", 12 },
        { "01pad", "/lib/a.wav", 12 },
        { "bd_808", "/lib/a.wav", 1 },
        { "bd", "/lib/a.wav", 1 },
        { "808-bd", "/lib/a.wav", 1 },
        { "sd_05", "/lib/a.wav", 2 },
        { "sd-tight", "/lib/a.wav", 2 },
        { "hh_03", "/lib/a.wav", 3 },
        { "OpenHat", "/lib/a.wav", 3 },
        { "hat2", "/lib/a.wav", 3 },
        // Still no boundary inside a lower-case or an upper-case run.
        { "TOMATO", "/lib/a.wav", -1 },
        { "override", "/lib/a.wav", -1 },
        { "padded", "/lib/a.wav", -1 },
        { "absd", "/lib/a.wav", -1 },
        { "ahh", "/lib/a.wav", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (categoryOf (c.name, c.path), c.expected) << c.name;
}

TEST (AnalysisSoundClassifierCategory, FeatureFallbacks)
{
    // c, n and p fill SpectralFeatures in its field order: centroid, noisiness, pitch confidence.
    struct Case
    {
        float c, n, p;
        int durationMs;
        bool isLoop;
        int expected;
    };
    // Neighbouring rows straddle a limit, so a changed comparison shows up. Below 700 ms a
    // centroid of 799 with noisiness 0.24 gives 1; raising either to 800 or 0.25 gives 6. A loop
    // with pitch confidence 0.61 gives 7 at 599 and 8 at 600.
    const Case cases[] = {
        // Loops.
        { 599.0f, 0.0f, 0.61f, 4000, true, 7 },
        { 600.0f, 0.0f, 0.61f, 4000, true, 8 },
        { 300.0f, 0.9f, 0.6f, 4000, true, 6 },
        { 0.0f, 0.0f, 0.0f, 300, true, 6 },
        // One-shots of 700 ms or more.
        { 499.0f, 0.0f, 0.71f, 700, false, 7 },
        { 500.0f, 0.0f, 0.71f, 700, false, 8 },
        { 500.0f, 0.5f, 0.7f, 700, false, -1 }, // both comparisons strict
        { 500.0f, 0.51f, 0.7f, 700, false, 10 },
        { 0.0f, 0.0f, 0.0f, 700, false, -1 },
        // Shorter one-shots.
        { 799.0f, 0.24f, 0.9f, 699, false, 1 },
        { 800.0f, 0.24f, 0.0f, 699, false, 6 },
        { 799.0f, 0.25f, 0.0f, 699, false, 6 },
        { 4501.0f, 0.41f, 0.0f, 699, false, 3 },
        { 4500.0f, 0.9f, 0.0f, 699, false, 6 }, // neither hat nor snare
        { 4501.0f, 0.4f, 0.0f, 699, false, 6 }, // too smooth for a hat, too bright for a snare
        { 1201.0f, 0.31f, 0.0f, 699, false, 2 },
        { 1200.0f, 0.31f, 0.0f, 699, false, 6 },
        { 4499.0f, 0.3f, 0.0f, 699, false, 6 },
        { 0.0f, 0.0f, 0.0f, 699, false, 1 },
    };

    for (const auto& c : cases)
    {
        const SpectralFeatures features { c.c, c.n, c.p };
        // The name and path hold no keyword and the tempo stays at 120, so the features, the
        // duration and the loop flag make the difference between rows.
        EXPECT_EQ (SoundClassifier::classify (features, c.durationMs, 120, c.isLoop, "a", "/lib/a.wav"), c.expected)
            << "c " << c.c << " n " << c.n << " p " << c.p << " d " << c.durationMs << " loop " << c.isLoop;
    }
}

TEST (AnalysisSoundClassifierCategory, DisplayNamesByCode)
{
    // Names in code order from 1, hence code - 1 below. The array needs as many names as
    // SoundCategories::count, or the loop would read past its end.
    const char* expected[] = { "Kick", "Snare", "Hat",  "Cymbal", "Tom",  "Perc",  "Bass",   "Synth", "Vocal",
                               "FX",   "Guitar", "Pad", "Keys",   "Lead", "Pluck", "String", "Brass", "Wind" };
    for (int code = 1; code <= SoundCategories::count; ++code)
        EXPECT_EQ (SoundClassifier::categoryDisplayName (code), expected[code - 1]) << code;

    // -1 stands for no category; 0 and 19 lie just outside the range 1 to 18.
    for (const int code : { -1, 0, 19, 127 })
        EXPECT_TRUE (SoundClassifier::categoryDisplayName (code).isEmpty()) << code;
}
