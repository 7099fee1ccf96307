// The table menu's library items in the composed window, chosen as a user chooses them:
// "Find Similar Sounds" lists the nearest samples with their count over the library,
// "Re-analyze" analyses the row again, and "Show Variations" opens the sample's tab.
#include "SampleOpsWindowSupport.h"
#include "Support/FingerprintFixtures.h"
#include "Support/MessageThreadStatements.h"
#include "UI/TabManagerPanel.h"
#include "UI/UiSymbols.h"
#include "Support/WriteWhenFree.h"

using namespace velto::test;

TEST (UIMainWindowSimilarGui, FindSimilarSoundsListsTheMatchesAndTheirCount)
{
    SampleOpsWindow w ({ "ref.wav", "close.wav", "closer.wav", "away.wav", "bare.wav" });
    auto& main = w.ui.main();
    const int total = w.browser().rowCount.load();
    std::map<juce::String, int> id;
    for (const auto* name : { "ref.wav", "close.wav", "closer.wav", "away.wav", "bare.wav" })
        id[name] = w.recordOf (name)->id;
    {
        RawDatabase raw (AppPaths::databaseFile());
        ASSERT_TRUE (storeFingerprint (raw, id["ref.wav"], fingerprint (2)));
        ASSERT_TRUE (storeFingerprint (raw, id["close.wav"], fingerprint (2, 0.5f)));
        ASSERT_TRUE (storeFingerprint (raw, id["closer.wav"], fingerprint (2, 0.2f)));
        ASSERT_TRUE (storeFingerprint (raw, id["away.wav"], fingerprint (9)));
        // As a sample analysed before fingerprints were taken.
        ASSERT_TRUE (storeFingerprint (raw, id["bare.wav"], {}));
    }

    // A sample without a fingerprint: the user is told, the list stays.
    w.openMenu ("bare.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Find Similar Sounds"));
    auto* alert = w.ui.waitForAlert (10000);
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Find Similar");
    EXPECT_EQ (WindowDriver::alertMessage (*alert), "No audio fingerprint yet " + UiSymbols::emDash() + " let analysis finish first.");
    ASSERT_TRUE (w.ui.pressAlertButton ("OK"));
    EXPECT_EQ (w.browser().rowCount.load(), total);

    // The reference's matches, nearest first, itself and the unprinted sample left out.
    w.openMenu ("ref.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Find Similar Sounds"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.browser().rowCount.load() == 3; }, 10000));
    EXPECT_EQ (w.browser().cache.getRow (0)->id, id["closer.wav"]);
    EXPECT_EQ (w.browser().cache.getRow (1)->id, id["close.wav"]);
    EXPECT_EQ (w.browser().cache.getRow (2)->id, id["away.wav"]);
    EXPECT_EQ (main.getCountLabelText(), "3 / (" + juce::String (w.browser().totalCount.load()) + ")");
    EXPECT_EQ (main.getSearchText(), "Similar to: ref.wav");
    EXPECT_EQ (w.table().getNumSelectedRows(), 0);
    EXPECT_EQ (w.table().getNumRows(), 3);
    w.ui.snapshot ("similar");
}

TEST (UIMainWindowSimilarGui, ReanalyzeAndShowVariationsFromTheMenu)
{
    SampleOpsWindow w ({ "kick_01.wav", "snare_02.wav" });
    auto& main = w.ui.main();
    const int kick = w.recordOf ("kick_01.wav")->id;

    // A row whose analysis was lost is analysed again.
    {
        RawDatabase raw (AppPaths::databaseFile());
        ASSERT_TRUE (writeWhenFree (raw, "UPDATE SAMPLES SET DUR_MS=0 WHERE ID=" + std::to_string (kick) + ";"));
    }
    w.openMenu ("kick_01.wav");
    {
        // The row is read on a worker: with every reader busy the read waits for the writer.
        MessageThreadStatements sampleReads (main.getDatabase(), "FROM SAMPLES", MessageThreadStatements::Match::anywhere);
        ASSERT_TRUE (w.ui.chooseMenuItem ("Re-analyze"));
        EXPECT_TRUE (w.ui.waitUntil ([&]
                                     {
                                         RawDatabase raw (AppPaths::databaseFile());
                                         return std::atoi (raw.value ("SELECT DUR_MS FROM SAMPLES WHERE ID=" + std::to_string (kick) + ";").c_str()) > 0;
                                     },
                                     15000));
        EXPECT_EQ (sampleReads.count(), 0) << "\"Re-analyze\" read the library on the message thread";
    }

    // "Show Variations" opens the sample's variations tab, its title's name read on a worker.
    auto& tabs = *main.getTabManager();
    w.openMenu ("kick_01.wav");
    {
        MessageThreadStatements sampleReads (main.getDatabase(), "FROM SAMPLES", MessageThreadStatements::Match::anywhere);
        ASSERT_TRUE (w.ui.chooseMenuItem ("Show Variations"));
        ASSERT_TRUE (w.ui.waitUntil ([&] { return ! tabs.tabs.empty() && tabs.tabs.back().title.endsWith ("variations"); }));
        EXPECT_EQ (sampleReads.count(), 0) << "\"Show Variations\" read the library on the message thread";
    }
    EXPECT_EQ (tabs.activeIndex, (int) tabs.tabs.size() - 1);
    EXPECT_EQ (tabs.tabs.back().title, "kick_01 " + UiSymbols::middleDot() + " variations");
    EXPECT_EQ (tabs.tabs.back().variationSourceId, kick);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.browser().variationSourceId == kick; }));
}
