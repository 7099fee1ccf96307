// Every filter change leaves out the inactive folders, on the message thread: they are kept
// from their last read, so that a chip clicked while every reader is busy with a long list
// waits for none, and still follow a folder switched off here or by another program.
#include "UI/SampleOpsWindowSupport.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/HeldReaders.h"
#include "Support/LibraryImport.h"
#include "Support/WriteWhenFree.h"

#include <chrono>

using namespace velto::test;

TEST (UIMainWindowFolderListGui, AChipClickedWhileEveryReaderIsBusyWaitsForNone)
{
    deleteLibraryDatabase();
    const auto base = makeTempFolder ("folder-list");
    touchAudioNamedFiles (base.getChildFile ("Kit"), 6, "kick");
    touchAudioNamedFiles (base.getChildFile ("Other"), 4, "kick");

    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& db = main.getDatabase();
    importThroughSidebar (ui, base.getChildFile ("Kit"));
    // An import asked for while one is still walking is not taken; a slow machine is
    // still walking the first when the second click comes.
    auto& folders = *main.getFolderController();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.totalCount.load() == 6 && ! folders.enrolling.load(); }, 15000));
    importThroughSidebar (ui, base.getChildFile ("Other"));
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.totalCount.load() == 10 && browser.rowCount.load() == 10; }, 15000)) << browser.totalCount.load() << " " << browser.rowCount.load() << " " << db.getTotalCount() << " " << main.getSidebar()->getFolders().joinIntoString (",");

    auto& panel = *main.getFileBrowser();
    ui.click (panel.tagStripToggle);
    juce::TextButton* kicks = nullptr;
    for (auto* chip : panel.categoryChips)
        if (chip->getButtonText() == "kicks")
            kicks = chip;
    ASSERT_TRUE (kicks != nullptr);

    RawDatabase other (db.getDatabaseFile());
    const auto otherPath = base.getChildFile ("Other").getFullPathName();
    struct Step
    {
        const char* name;
        std::function<void()> change;
        int rows;
    };
    const Step steps[] = {
        { "nothing changed", [] {}, 10 },
        { "a folder switched off here", [&] { db.folders.setActive (otherPath, false); }, 6 },
        { "switched on by another program", [&] { ASSERT_TRUE (writeWhenFree (other, "UPDATE FOLDERS SET IS_ACTIVE=1;")); }, 10 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.change();

        // The lists as the folders are now: the chip on, then off again.
        ui.click (*kicks);
        ASSERT_TRUE (ui.waitUntil ([&] { return kicks->getToggleState(); }, 5000));
        ui.click (*kicks);
        ASSERT_TRUE (ui.waitUntil ([&] { return ! kicks->getToggleState() && browser.rowCount.load() == step.rows; }, 10000))
            << browser.rowCount.load();

        // Another list's long read holds every reader for three seconds.
        HeldReaders reading (db, std::chrono::seconds (3));

        const auto clicked = juce::Time::getMillisecondCounterHiRes();
        ui.click (*kicks);
        const auto took = juce::Time::getMillisecondCounterHiRes() - clicked;
        reading.join();
        EXPECT_LT (took, 1000.0) << "the click waited for a reader";

        ui.click (*kicks);
        ASSERT_TRUE (ui.waitUntil ([&] { return ! kicks->getToggleState() && browser.rowCount.load() == step.rows; }, 10000))
            << browser.rowCount.load();
    }
}
