// The library's total beside the list ("shown / (total)") is a count of every row: at a
// million samples a read of its own. The window never makes it on the message thread; the
// list read that follows a change recounts on the browser's pool.
#include "UI/SampleOpsWindowSupport.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Database/LibraryTotalFile.h"
#include "Database/SamplePathIndexFile.h"
#include "Platform/AppPaths.h"
#include "Support/LibraryImport.h"
#include "Support/WriteWhenFree.h"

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

// The total one window counted is kept for the next: a window over the library as the last
// one left it reads it (the kept file stays as it was), and one over a library another
// program changed in between counts again.
TEST (UIMainWindowTotalCountGui, TheNextWindowHasTheTotalTheLastOneKeptUntilTheLibraryChanges)
{
    startWithoutLoadingASample();
    juce::StringArray names;
    for (int i = 0; i < 6; ++i)
        names.add ("tom_" + juce::String (i) + ".wav");
    ASSERT_EQ ((int) writeShortSineLibrary ("kept-total", names).size(), 6);
    const auto kept = LibraryTotalFile::beside (SamplePathIndexFile::forLibrary (AppPaths::databaseFile()));
    kept.deleteFile();

    WindowDriver ui;
    const auto showsTotal = [&ui] (int total)
    {
        return ui.waitUntil ([&] { return ui.main().getCountLabelText().endsWith ("(" + juce::String (total) + ")"); }, 10000);
    };
    EXPECT_TRUE (showsTotal (6)) << ui.main().getCountLabelText();
    ASSERT_TRUE (ui.waitUntil ([&] { return kept.existsAsFile(); }, 5000)) << "the total was not kept";
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (ui));
    ui.close();

    // Another program adds a row between two windows.
    ASSERT_TRUE (writeWhenFree (AppPaths::databaseFile(), "INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR) "
                                                          "VALUES ('tom_9.wav', '/elsewhere/tom_9.wav', '/elsewhere');"));
    ui.reopen();
    EXPECT_TRUE (showsTotal (7)) << ui.main().getCountLabelText();
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (ui));
    ui.close();

    // Nothing changed since: the next window reads the total and writes nothing.
    const auto keptAt = kept.getLastModificationTime();
    juce::MemoryBlock before;
    ASSERT_TRUE (kept.loadFileAsData (before));
    ui.reopen();
    EXPECT_TRUE (showsTotal (7)) << ui.main().getCountLabelText();
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (ui));
    juce::MemoryBlock after;
    ASSERT_TRUE (kept.loadFileAsData (after));
    EXPECT_EQ (after, before);
    EXPECT_EQ (kept.getLastModificationTime(), keptAt) << "the total was counted again";
}
