// The library's total beside the list ("shown / (total)") is a count of every row: at a
// million samples a read of its own. The window never makes it on the message thread; the
// list read that follows a change recounts on the browser's pool.
#include "UI/SampleOpsWindowSupport.h"
#include "Database/DatabaseManager.h"
#include "Support/LibraryImport.h"

#include <atomic>

using namespace velto::test;

TEST (UIMainWindowTotalCountGui, AnImportRecountsTheLibraryOffTheMessageThread)
{
    deleteLibraryDatabase();
    const auto base = makeTempFolder ("total-count");
    touchAudioNamedFiles (base.getChildFile ("First"), 30, "hit");
    touchAudioNamedFiles (base.getChildFile ("Second"), 12, "pad");

    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    std::atomic<int> counted { 0 }, countedOnMessageThread { 0 };
    main.getDatabase().onTotalCounted = [&]
    {
        ++counted;
        if (juce::MessageManager::existsAndIsCurrentThread())
            ++countedOnMessageThread;
    };

    for (const auto& [folder, total] : { std::pair { "First", 30 }, std::pair { "Second", 42 } })
    {
        SCOPED_TRACE (folder);
        importThroughSidebar (ui, base.getChildFile (folder));
        EXPECT_TRUE (ui.waitUntil ([&] { return browser.totalCount.load() == total
                                                && main.getCountLabelText().endsWith ("(" + juce::String (total) + ")"); },
                                   15000))
            << main.getCountLabelText();
    }
    EXPECT_GT (counted.load(), 0);
    EXPECT_EQ (countedOnMessageThread.load(), 0);
    main.getDatabase().onTotalCounted = nullptr;
}
