// Checks of the test harness itself: the fresh home and the fixture writers.
#include "Analysis/FileNameHints.h"
#include "AudioFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (UIHarness, HomeIsIsolatedAndFixturesRoundTrip)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_EQ (home.getFullPathName(), testHome().getFullPathName());

    auto folder = makeTempFolder ("fixtures");
    struct Case { FixtureFormat format; const char* name; int bits; };
    for (auto c : { Case { FixtureFormat::wav, "a.wav", 24 }, Case { FixtureFormat::aiff, "a.aiff", 16 },
                    Case { FixtureFormat::flac, "a.flac", 16 }, Case { FixtureFormat::ogg, "a.ogg", 16 } })
    {
        auto file = folder.getChildFile (c.name);
        ASSERT_TRUE (writeMono (file, sine (440.0, 0.5, 48000.0), { 48000.0, 2, c.bits, c.format })) << c.name;
        double rate = 0;
        auto buffer = readAudioFile (file, &rate);
        EXPECT_EQ (rate, 48000.0) << c.name;
        EXPECT_EQ (buffer.getNumChannels(), 2) << c.name;
        EXPECT_NEAR (buffer.getMagnitude (0, 0, buffer.getNumSamples()), 0.5f, 0.05f) << c.name;
    }

    auto bad = folder.getChildFile ("text.wav");
    ASSERT_TRUE (writeNonAudio (bad));
    EXPECT_EQ (readAudioFile (bad).getNumChannels(), 0);
}

// Fixtures under the test home are analysed with the home's own folder names in their
// paths: a word the analysis reads there would change what every fixture is taken for.
TEST (UIHarness, TheTestHomeSpellsNoWordTheAnalysisReads)
{
    const auto hints = classifyNameHints (makeNameHintText (makeTempFolder ("audio").getChildFile ("tone.wav")));
    EXPECT_FALSE (hints.percussiveByName) << testHome().getFullPathName();
    EXPECT_FALSE (hints.oneShotByName) << testHome().getFullPathName();
}
