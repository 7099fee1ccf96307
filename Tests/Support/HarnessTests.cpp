// Checks of the test harness itself: the fresh home and the fixture writers.
#include "Analysis/FileNameHints.h"
#include "AudioFixtures.h"
#include "TestSupport.h"
#include "WriteWhenFree.h"

#include <gtest/gtest-spi.h>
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

// Another program's write made while the window's writer holds the file waits for it with
// the message loop running (here the window's write ends only through it) and then goes in;
// a statement SQLite refuses for another reason is told at once, and a file that stays
// held is told after the wait.
TEST (UIHarness, AnotherProgramsWriteWaitsForTheWindowsWriter)
{
    const auto file = makeTempFolder ("write-when-free").getChildFile ("library.db");
    RawDatabase window (file);
    ASSERT_TRUE (window.exec ("PRAGMA journal_mode=WAL; CREATE TABLE T (V INTEGER);"));
    RawDatabase other (file);

    ASSERT_TRUE (window.exec ("BEGIN IMMEDIATE; INSERT INTO T VALUES (1);"));
    EXPECT_FALSE (other.exec ("INSERT INTO T VALUES (2);")) << "the window's writer did not hold the file";
    EXPECT_NONFATAL_FAILURE (EXPECT_FALSE (writeWhenFree (other, "INSERT INTO T VALUES (2);", 200)), "the file stayed busy");

    bool ended = false;
    juce::Timer::callAfterDelay (300, [&] { ended = window.exec ("COMMIT;"); });
    EXPECT_TRUE (writeWhenFree (other, "INSERT INTO T VALUES (2); INSERT INTO T VALUES (3);"));
    ASSERT_TRUE (pumpUntil ([&] { return ended; }));
    EXPECT_EQ (other.column ("SELECT V FROM T ORDER BY V;"), (std::vector<std::string> { "1", "2", "3" }));

    const auto asked = juce::Time::getMillisecondCounterHiRes();
    EXPECT_NONFATAL_FAILURE (EXPECT_FALSE (writeWhenFree (other, "UPDATE NOWHERE SET V = 4;", 60000)), "no such table");
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - asked, 30000.0) << "a refused statement was tried again";
    EXPECT_EQ (other.value ("SELECT COUNT(*) FROM T;"), "3");
}
