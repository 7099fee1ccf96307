// A search typed into the box waits a second before it runs. A list put up meanwhile by other
// means (a sidebar scope, "Find Similar Sounds") is the one the user asked for last: the
// waiting search must not replace it a moment later.
#include "SampleOpsWindowSupport.h"
#include "Support/FingerprintFixtures.h"
#include "Support/LibraryImport.h"
#include "UI/SidebarPanel.h"

using namespace velto::test;

TEST (UIMainWindowSearchDebounceGui, AListPutUpWhileASearchWaitsIsNotReplacedByIt)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav", "hat_c.wav" });
    auto& main = w.ui.main();
    const int total = w.browser().rowCount.load();
    ASSERT_EQ (total, 3);
    {
        RawDatabase raw (AppPaths::databaseFile());
        ASSERT_TRUE (storeFingerprint (raw, w.recordOf ("kick_a.wav")->id, fingerprint (2)));
        ASSERT_TRUE (storeFingerprint (raw, w.recordOf ("hat_c.wav")->id, fingerprint (2, 0.5f)));
        ASSERT_TRUE (storeFingerprint (raw, w.recordOf ("snare_b.wav")->id, {}));
    }
    // A folder chosen in the sidebar right after typing: the folder's rows, as when chosen
    // after the search ran (the scope is applied with no search text).
    w.ui.typeInto (main.getSearchBox(), "kick");
    auto& sidebar = *main.getSidebar();
    const auto folder = findSidebarRow (sidebar, "Pack");
    ASSERT_TRUE (folder.has_value());
    w.ui.click (sidebar.getContent(), folder);
    // Longer than the search's wait (30 ticks of 33 ms) and its query.
    pumpFor (2000);
    EXPECT_EQ (w.browser().rowCount.load(), total) << "the waiting search replaced the folder's rows";

    // "Find Similar Sounds" right after typing: its matches stay.
    w.ui.typeInto (main.getSearchBox(), "snare");
    const int typedAt = main.getHeartbeatCount();
    w.openMenu ("kick_a.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Find Similar Sounds"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return main.getSearchText() == "Similar to: kick_a.wav"; }, 10000));
    ASSERT_LT (main.getHeartbeatCount() - typedAt, SampleBrowserController::searchDebounceTickCount)
        << "the typed search was due before the matches came";
    pumpFor (2000);
    EXPECT_EQ (main.getSearchText(), "Similar to: kick_a.wav");
    ASSERT_EQ (w.browser().rowCount.load(), 1);
    const auto shown = w.browser().cache.getRow (0);
    ASSERT_TRUE (shown.has_value());
    EXPECT_EQ (shown->fileName, juce::String ("hat_c.wav")) << "the waiting search replaced the matches";
}
