// A search typed into the box waits a second before it runs. A list put up meanwhile by other
// means (a sidebar scope) is the one the user asked for last: the waiting search must not
// replace it a moment later.
#include "SampleOpsWindowSupport.h"
#include "Support/LibraryImport.h"
#include "UI/SidebarPanel.h"

using namespace velto::test;

TEST (UIMainWindowSearchDebounceGui, AListPutUpWhileASearchWaitsIsNotReplacedByIt)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav", "hat_c.wav" });
    auto& main = w.ui.main();
    const int total = w.browser().rowCount.load();
    ASSERT_EQ (total, 3);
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
}
