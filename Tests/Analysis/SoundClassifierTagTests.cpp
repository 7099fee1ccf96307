/*
 * Pins the text that generateAutoTags returns: tags joined by a bar character in a fixed order,
 * with duplicates dropped. Feature tags come first, then those from keywords and the category.
 * Tests for one source hold the others still: neutral features silence the feature rules, and the
 * name xyz with category -1 silences the rest. Results are compared as whole strings, so
 * reordering rules or rows breaks expectations even when the set of tags stays the same.
 */
#include "Analysis/SoundClassifier.h"

#include <gtest/gtest.h>

namespace
{
// Middling values for which no feature rule fires.
constexpr SpectralFeatures neutral { 2000.0f, 0.3f, 0.5f };
// Above the 500 ms limit of short and below the 4000 ms that sustained must exceed, so no duration
// rule fires either.
constexpr int neutralMs = 2000;

// The result holds only tags from the keywords and the category. The default of -1 adds no
// category tag but still allows drum tags.
juce::String keywordTags (const char* name, const char* path, int category = -1)
{
    return SoundClassifier::generateAutoTags (neutral, neutralMs, false, name, path, (SoundCategory) category);
}
} // namespace

// Centroid 600 gives dark and, with noisiness 0.1, sub; the noisiness alone gives clean, and pitch
// confidence 0.2 gives percussion. 250 ms gives short and, with the low noisiness, punchy and
// tight. Heavy stays out because 600 is too low a centroid for it. The Drums folder adds drums.
TEST (AnalysisSoundClassifierTags, WorkedExampleOfAKick)
{
    const SpectralFeatures features { 600.0f, 0.1f, 0.2f };
    EXPECT_EQ (SoundClassifier::generateAutoTags (features, 250, false, "Kick_Hard_01",
                                                  "/Music/Drums/Kicks/Kick_Hard_01.wav", SoundCategories::kick),
               "dark|clean|sub|percussion|short|punchy|tight|drums");
}

// The baseline for the keyword tests: if the neutral values ever fired a rule, its tag would turn
// up in their results too.
TEST (AnalysisSoundClassifierTags, NothingFiresForMiddlingValuesAndPlainNames)
{
    EXPECT_EQ (keywordTags ("xyz_01", "/lib/xyz_01.wav"), "");
}

TEST (AnalysisSoundClassifierTags, FeatureRuleBoundaries)
{
    struct Case
    {
        float c, n, p;
        int durationMs;
        bool isLoop;
        const char* expected;
    };
    // Comparisons are strict: 3501 is bright, 3500 is not. Some rules need several values at once:
    // crisp fires at centroid 5001 with noisiness 0.41 but not at 5000, and neither row gets
    // noise, which needs more than 0.45.
    const Case cases[] = {
        { 3500.0f, 0.3f, 0.5f, 2000, false, "" },            // neither bright nor dark
        { 3501.0f, 0.3f, 0.5f, 2000, false, "bright" },
        { 1199.0f, 0.3f, 0.5f, 2000, false, "dark" },
        { 1200.0f, 0.3f, 0.5f, 2000, false, "" },
        { 2000.0f, 0.46f, 0.5f, 2000, false, "noise" },
        { 2000.0f, 0.45f, 0.5f, 2000, false, "" },
        { 2000.0f, 0.14f, 0.5f, 2000, false, "clean" },
        { 2000.0f, 0.15f, 0.5f, 2000, false, "" },
        { 5001.0f, 0.41f, 0.5f, 2000, false, "bright|crisp" },
        { 5000.0f, 0.41f, 0.5f, 2000, false, "bright" },
        { 799.0f, 0.19f, 0.5f, 2000, false, "dark|sub" },
        { 800.0f, 0.19f, 0.5f, 2000, false, "dark" },
        { 2000.0f, 0.3f, 0.76f, 2000, false, "melody" },
        { 2000.0f, 0.3f, 0.75f, 2000, false, "" },
        { 2000.0f, 0.3f, 0.29f, 2000, false, "percussion" },
        { 2000.0f, 0.3f, 0.29f, 2000, true, "" },            // loops are never percussion
        { 2000.0f, 0.3f, 0.5f, 499, false, "short" },
        { 2000.0f, 0.3f, 0.5f, 500, false, "" },
        { 2000.0f, 0.3f, 0.5f, 10000, false, "sustained" },  // not long yet
        { 2000.0f, 0.3f, 0.5f, 10001, true, "long|sustained" },
        { 2000.0f, 0.3f, 0.5f, 4000, true, "" },
        { 2000.0f, 0.3f, 0.5f, 4001, true, "sustained" },   // loops included
        { 2000.0f, 0.29f, 0.5f, 999, false, "punchy" },
        { 2000.0f, 0.29f, 0.5f, 1000, false, "" },
        { 2000.0f, 0.29f, 0.5f, 999, true, "" },
        { 2001.0f, 0.29f, 0.5f, 699, false, "punchy|heavy" },
        { 2001.0f, 0.29f, 0.5f, 700, false, "punchy" },
        { 2001.0f, 0.29f, 0.5f, 699, true, "" },
        { 2000.0f, 0.34f, 0.5f, 299, false, "short|tight" },
        { 2000.0f, 0.35f, 0.5f, 299, false, "short" },
        { 2000.0f, 0.34f, 0.5f, 300, false, "short" },
        { 2000.0f, 0.34f, 0.5f, 299, true, "short" },
        { 9000.0f, 0.9f, 0.9f, 20000, true, "bright|noise|crisp|melody|long|sustained" },
    };

    for (const auto& c : cases)
    {
        const SpectralFeatures features { c.c, c.n, c.p };
        // xyz matches no keyword row and category -1 adds no tag, so what is left comes from the
        // features.
        EXPECT_EQ (SoundClassifier::generateAutoTags (features, c.durationMs, c.isLoop, "xyz", "/lib/xyz.wav", -1),
                   c.expected)
            << "c " << c.c << " n " << c.n << " p " << c.p << " d " << c.durationMs << " loop " << c.isLoop;
    }
}

TEST (AnalysisSoundClassifierTags, DrumKeywordAndCategoryTags)
{
    // The category is part of a row because drum tags depend on it: the same folder gives drums
    // for 6 and nothing for 7.
    struct Case
    {
        const char* name;
        const char* path;
        int category;
        const char* expected;
    };
    // Some words are cancelled by others: "house_groove" loses house under /warehouse/ but keeps
    // grooves, and trap is dropped where strap appears in the name or path. Several rows may fire
    // for one name: "reverse crash" gives crash, reverse and fx. A drum machine in the name keeps
    // the drums folder from adding its own tag.
    const Case cases[] = {
        // Drum tags: only for -1 and 1..6, at most one.
        { "a", "/lib/drums/a.wav", -1, "drums" },
        { "a", "/lib/drums/a.wav", 6, "drums" },
        { "a", "/lib/drums/a.wav", 7, "" },
        { "a", "/lib/drums/a.wav", 18, "" },
        { "Drum Machine 2", "/lib/drums/a.wav", 1, "drum machine" },
        { "drummachine", "/lib/a.wav", -1, "drum machine" },
        { "drums_01", "/lib/a.wav", -1, "drums" },
        { "drumroll", "/lib/a.wav", -1, "" },
        // Exclusions and word boundaries.
        { "house_groove", "/lib/a.wav", -1, "house|grooves" },
        { "house_groove", "/lib/warehouse/a.wav", -1, "grooves" },
        { "trap_beat", "/lib/a.wav", -1, "trap" },
        { "trap strap", "/lib/a.wav", -1, "" },
        { "trap", "/lib/strap/a.wav", -1, "" },
        { "trapeze", "/lib/a.wav", -1, "" },
        { "open_hat", "/lib/a.wav", -1, "hats" },
        { "hatch", "/lib/a.wav", -1, "" },
        { "a", "/lib/hihat/a.wav", -1, "hats" },
        { "pop snare", "/lib/a.wav", -1, "pop" },
        { "popcorn", "/lib/a.wav", -1, "" },
        { "a_pop_b", "/lib/a.wav", -1, "pop" },
        { "a", "/lib/pop/a.wav", -1, "pop" },
        // "has" reads the path too, which holds the file name.
        { "a", "/lib/disco/a.wav", -1, "disco" },
        { "a", "/lib/a_juno.wav", -1, "juno" },
        // Rows fire in table order, fx among the specific ones.
        { "big whoosh", "/lib/a.wav", -1, "fx|whooshes" },
        { "fall", "/lib/a.wav", -1, "fx|falls" },
        { "zap", "/lib/a.wav", -1, "fx|zaps" },
        { "sub drop", "/lib/a.wav", -1, "fx|sub drops" },
        { "laser", "/lib/a.wav", -1, "lasers|fx" },
        { "a", "/lib/laser/a.wav", -1, "lasers" }, // the fx row reads the name only
        { "R&B horn stab", "/lib/a.wav", -1, "stabs|rnb|brass & woodwinds|fx" },
        { "disco_funk_groove_128", "/lib/a.wav", -1, "disco|funk|grooves" },
        { "reverse crash", "/lib/a.wav", -1, "crash|reverse|fx" },
        // Category tags.
        { "a", "/lib/a.wav", 12, "pads" },
        { "a", "/lib/a.wav", 13, "keys" },
        { "a", "/lib/a.wav", 14, "leads" },
        { "a", "/lib/a.wav", 16, "strings" },
        { "a", "/lib/a.wav", 7, "" },
        // Duplicates keep their first position.
        { "keys_chord", "/lib/a.wav", 13, "chords|keys" },
        { "a", "/lib/pads/a.wav", 12, "pads" },
        { "string_lead", "/lib/a.wav", 14, "leads|strings" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (keywordTags (c.name, c.path, c.category), c.expected) << c.name << " | " << c.path;
}

TEST (AnalysisSoundClassifierTags, FeatureAndKeywordDuplicatesAppearOnce)
{
    // heavy and tight come from both the feature rules and their keyword rows.
    const SpectralFeatures features { 2500.0f, 0.1f, 0.5f };
    // The features alone give all five tags, since centroid 2500 with noisiness 0.1 at 250 ms
    // meets punchy, heavy and tight. The keywords then find heavy and tight again and leave the
    // string unchanged. As a loop the sound loses punchy, while heavy and tight survive through
    // the name.
    EXPECT_EQ (SoundClassifier::generateAutoTags (features, 250, false, "Heavy_Tight", "/lib/Heavy_Tight.wav", -1),
               "clean|short|punchy|heavy|tight");

    // Loops never get the one-shot feature tags but keep keyword tags.
    EXPECT_EQ (SoundClassifier::generateAutoTags (features, 250, true, "Heavy_Tight", "/lib/Heavy_Tight.wav", -1),
               "clean|short|heavy|tight");
}
