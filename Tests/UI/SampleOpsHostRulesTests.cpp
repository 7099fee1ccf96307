// The main window's answers to the sample operations: export settings with their
// fallbacks, the drop routing with its reference titles, and the similar-sounds count.
#include "UI/ExportDefaults.h"
#include "UI/FileDropRouting.h"
#include "UI/MainComponent.h"
#include "UI/UiSymbols.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

// Calls the helpers directly with fixed inputs and compares what they return, so no main window is
// built. The settings and routing tests loop over tables of cases, and their failure messages
// print the inputs because all rows of a table share one assertion line. The tests share no state
// and can run in any order.
TEST (UISampleOpsHostRules, ExportSettingsFallBackToTheirDefaults)
{
    struct Case
    {
        int bitDepth;
        int expectedBitDepth;
        double rate, deviceRate, expectedRate;
    };
    for (const auto& c : std::vector<Case> {
             { 0, 0, 0.0, 48000.0, 0.0 },          // 0 keeps the source's
             { 16, 16, 44100.0, 48000.0, 44100.0 },
             { -1, 24, -1.0, 48000.0, 48000.0 },  // negative: 24 bits, the device's rate
             { 32, 32, -1.0, 0.0, 44100.0 },      // no device rate either
         })
    {
        EXPECT_EQ (ExportDefaults::bitDepth (c.bitDepth), c.expectedBitDepth) << c.bitDepth;
        // Exact equality is fine for these doubles: the expected rates are whole numbers, which a
        // double holds without rounding.
        EXPECT_EQ (ExportDefaults::sampleRate (c.rate, c.deviceRate), c.expectedRate) << c.rate << " " << c.deviceRate;
    }

    // The folder must exist on disk, since the same path with a missing child gives an empty File
    // below.
    const auto folder = velto::test::makeTempFolder ("export-defaults");
    EXPECT_EQ (ExportDefaults::folder (folder.getFullPathName()), folder);
    EXPECT_EQ (ExportDefaults::folder (folder.getChildFile ("gone").getFullPathName()), juce::File());
    EXPECT_EQ (ExportDefaults::folder ({}), juce::File());
    // A relative path is refused, not resolved against the working directory.
    EXPECT_EQ (ExportDefaults::folder ("relative/path"), juce::File());
}

TEST (UISampleOpsHostRules, DropRoutesAndReferenceTitles)
{
    using R = FileDropRouting::Route;
    // The clock is an argument, so a fixed value can test the edge exactly: suppression until
    // 1000001 still ignores the drop, until 1000000 no longer does.
    const juce::int64 now = 1000000;
    struct Case
    {
        juce::StringArray paths;
        juce::int64 suppressedUntil;
        bool enrolling;
        R expected;
    };
    // A lone audio file is matched even during enrolment, while a folder or several files are then
    // ignored. Suppression overrides both routes.
    const std::vector<Case> cases {
        { { "/a/kick.wav" }, 0, false, R::referenceMatch },
        { { "/a/KICK.WAV" }, 0, false, R::referenceMatch },
        { { "/a/loop.Aiff" }, 0, false, R::referenceMatch },
        { { "/a/voice.m4a" }, 0, true, R::referenceMatch }, // matching needs no enrolment
        { { "/a/notes.txt" }, 0, false, R::enrol },
        { { "/a/Folder" }, 0, false, R::enrol },
        { { "/a/kick.wav", "/a/snare.wav" }, 0, false, R::enrol },
        { { "/a/kick.wav", "/a/snare.wav" }, 0, true, R::ignore },
        { { "/a/Folder" }, 0, true, R::ignore },
        { { "/a/kick.wav" }, now + 1, false, R::ignore },     // within the drag-out window
        { { "/a/Folder" }, now + 2000, false, R::ignore },
        { { "/a/Folder" }, now, false, R::enrol },            // the window has just ended
        { {}, 0, false, R::ignore },
    };
    for (const auto& c : cases)
        EXPECT_EQ (FileDropRouting::route (c.paths, now, c.suppressedUntil, c.enrolling), c.expected)
            << c.paths.joinIntoString (",") << " " << c.suppressedUntil << " " << c.enrolling;

    EXPECT_EQ (FileDropRouting::referenceTitle ("kick1"), "kick1 [Ref]");
    // Fifteen characters still fit whole. The 17 below lose "pq" to the ellipsis, and the suffix
    // follows the cut, so it stays complete.
    EXPECT_EQ (FileDropRouting::referenceTitle ("abcdefghijklmno"), "abcdefghijklmno [Ref]");
    EXPECT_EQ (FileDropRouting::referenceTitle ("abcdefghijklmnopq"), "abcdefghijklmno" + UiSymbols::ellipsis() + " [Ref]");
}

TEST (UISampleOpsHostRules, SimilarCountLabelsAndVariationTitles)
{
    EXPECT_EQ (MainComponent::formatSimilarCountLabel (3, 1234), "3 / (1,234)");
    // Three digits take no separator, the seven below take two.
    EXPECT_EQ (MainComponent::formatSimilarCountLabel (3, 999), "3 / (999)");
    EXPECT_EQ (MainComponent::formatSimilarCountLabel (0, 1234567), "0 / (1,234,567)");
    EXPECT_EQ (MainComponent::variationsTabTitle ("kick_01"), "kick_01 " + UiSymbols::middleDot() + " variations");
}
