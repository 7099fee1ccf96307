// Audio fingerprints in the composed window: a folder dropped on the window is analysed and
// "Find Similar Sounds" then lists its nearest sounds first; a library analysed before
// fingerprints were taken gets them at the next start, without adding its folders again.
#include "SampleOpsWindowSupport.h"
#include "UI/AppSettings.h"
#include "Support/WriteWhenFree.h"

using namespace velto::test;

namespace
{
constexpr double rate = 22050.0;

// A kick, the same kick played softer, a higher drum and a noise hit.
SampleOpsWindow::Sounds drumSounds()
{
    return { { "kick_ref.wav", decaying (sine (55.0, 0.6, rate, 0.8f), 8.0, rate) },
             { "kick_soft.wav", decaying (sine (55.0, 0.6, rate, 0.2f), 8.0, rate) },
             { "tom.wav", decaying (sine (180.0, 0.5, rate, 0.6f), 10.0, rate) },
             { "hiss.wav", decaying (noise (0.4, rate, 0.7f, 3), 12.0, rate) } };
}

int fingerprintCount()
{
    RawDatabase raw (AppPaths::databaseFile());
    return std::atoi (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE MFCC_BLOB IS NOT NULL;").c_str());
}

// Right-clicks the row, chooses "Find Similar Sounds" and waits for the matches.
void findSimilarTo (SampleOpsWindow& w, const juce::String& name, int expectedMatches)
{
    w.openMenu (name);
    ASSERT_TRUE (w.ui.chooseMenuItem ("Find Similar Sounds"));
    ASSERT_TRUE (w.ui.waitUntil ([&]
                                 {
                                     if (w.ui.main().getSearchText() != "Similar to: " + name
                                         || w.browser().rowCount.load() != expectedMatches)
                                         return false;
                                     for (int row = 0; row < expectedMatches; ++row)
                                         if (! w.browser().cache.hasRow (row))
                                             return false;
                                     return true;
                                 },
                                 15000))
        << "rows " << w.browser().rowCount.load();
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);
}

juce::StringArray listedNames (SampleOpsWindow& w)
{
    juce::StringArray names;
    for (int row = 0; row < w.browser().rowCount.load(); ++row)
        names.add (w.browser().cache.getRow (row)->fileName);
    return names;
}
} // namespace

TEST (UIMainWindowFingerprintsGui, ADroppedFolderIsAnalysedAndFindsItsNearestSoundsFirst)
{
    SampleOpsWindow w (drumSounds(), SampleOpsWindow::dropped);
    EXPECT_EQ (fingerprintCount(), 4);

    findSimilarTo (w, "kick_ref.wav", 3);
    EXPECT_EQ (listedNames (w), juce::StringArray ({ "kick_soft.wav", "tom.wav", "hiss.wav" }));
    EXPECT_EQ (w.ui.main().getCountLabelText(), "3 / (4)");
    w.ui.snapshot ("similar-to-kick");

    // From the noise: the two kicks, one sound at two levels, sit side by side.
    findSimilarTo (w, "hiss.wav", 3);
    const auto fromNoise = listedNames (w);
    EXPECT_EQ (std::abs (fromNoise.indexOf ("kick_ref.wav") - fromNoise.indexOf ("kick_soft.wav")), 1)
        << fromNoise.joinIntoString (", ");
}

TEST (UIMainWindowFingerprintsGui, ALibraryAnalysedWithoutFingerprintsGetsThemAtTheNextStart)
{
    SampleOpsWindow w (drumSounds(), SampleOpsWindow::chosen);
    ASSERT_EQ (fingerprintCount(), 4);

    // The library as an earlier build left it: analysed, no fingerprints, never back-filled.
    w.ui.close();
    {
        RawDatabase raw (AppPaths::databaseFile());
        ASSERT_TRUE (writeWhenFree (raw, "UPDATE SAMPLES SET MFCC_BLOB=NULL;"));
        juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
        props.removeValue ("fingerprintBackfill1");
        ASSERT_TRUE (props.save());
    }
    ASSERT_EQ (fingerprintCount(), 0);

    w.ui.reopen();
    ASSERT_TRUE (w.ui.waitUntil ([] { return fingerprintCount() == 4; }, 30000)) << fingerprintCount();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowOf ("kick_ref.wav") >= 0; }, 10000));

    findSimilarTo (w, "kick_ref.wav", 3);
    EXPECT_EQ (listedNames (w), juce::StringArray ({ "kick_soft.wav", "tom.wav", "hiss.wav" }));

    // Done once: the next start reads no file for it.
    EXPECT_TRUE (w.ui.waitUntil ([]
                                 {
                                     juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
                                     return props.getBoolValue ("fingerprintBackfill1", false);
                                 },
                                 10000));
}
