// A library an older version left carries indexes no list of this one reads. Dropping them
// frees every page they hold (seconds of the writer at a million samples): the window's
// first rows come first, the drop after them, off the message thread.
#include "Controllers/SampleBrowserController.h"
#include "Database/DatabaseTestSupport.h"
#include "Platform/AppPaths.h"
#include "Support/LibraryImport.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"
#include "Support/WriteWhenFree.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (UIMainWindowRetiredIndexesGui, TheFirstRowsComeBeforeTheDropOfIndexesNoListReads)
{
    startWithoutLoadingASample();
    juce::StringArray names;
    for (int i = 0; i < 8; ++i)
        names.add ("hit_" + juce::String (i) + ".wav");
    ASSERT_EQ ((int) writeShortSineLibrary ("retired-indexes", names).size(), 8);
    const std::string retired = "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_key_scale', 'IDX_SAMPLES_FILTER_ORDER');";
    {
        RawDatabase raw (AppPaths::databaseFile());
        ASSERT_TRUE (writeWhenFree (raw, "CREATE INDEX IF NOT EXISTS idx_key_scale ON SAMPLES(KEY_INT, SCALE);"));
        ASSERT_TRUE (writeWhenFree (raw, "CREATE INDEX IF NOT EXISTS IDX_SAMPLES_FILTER_ORDER ON SAMPLES(BPM_INT, RATING, FILENAME);"));
    }

    // Looked at from the window's first moment: waiting for its start-up browse first could
    // let the work that follows the first rows begin before the first look.
    WindowDriver::Options early;
    early.waitForStartup = false;
    WindowDriver ui (early);
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    // Until the work that follows the first rows starts (the level back-fill with it), the
    // indexes are all there.
    int looks = 0, goneEarly = 0;
    ASSERT_TRUE (ui.waitUntil ([&]
    {
        if (main.getRmsBackfill() != nullptr)
            return browser.cache.hasRow (0);
        ++looks;
        if (RawDatabase (AppPaths::databaseFile()).value (retired) != "2")
            ++goneEarly;
        return false;
    }, 10000));
    EXPECT_GT (looks, 0);
    EXPECT_EQ (goneEarly, 0) << "dropped before the first rows";

    // Then they go, and the rows stay.
    EXPECT_TRUE (ui.waitUntil ([&] { return RawDatabase (AppPaths::databaseFile()).value (retired) == "0"; }, 10000));
    EXPECT_EQ (RawDatabase (AppPaths::databaseFile()).value ("SELECT COUNT(*) FROM SAMPLES;"), "8");
    EXPECT_TRUE (backgroundWorkEndedAndHandedBack (ui));
}
