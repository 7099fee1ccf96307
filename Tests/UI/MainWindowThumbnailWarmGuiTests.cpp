// The waveform thumbnails of the rows in view are built in the background: when the table's
// scroll settles, every file the window opens for them is opened off the message thread,
// and the thumbnails are there afterwards.
#include "Controllers/LibraryFolderController.h"
#include "Support/AudioFixtures.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace velto::test;

TEST (UIMainWindowThumbnailWarmGui, TheRowsInViewHaveTheirFilesOpenedOffTheMessageThread)
{
    const auto root = makeTempFolder ("warm-thumbnails");
    for (int i = 0; i < 90; ++i)
        ASSERT_TRUE (writeMono (root.getChildFile ("tone_" + juce::String (i).paddedLeft ('0', 3) + ".wav"),
                                sine (200.0 + i, 0.2, 22050.0), { 22050.0 }));

    WindowDriver ui;
    auto& main = ui.main();

    std::mutex mutex;
    juce::StringArray opened;
    int onMessageThread = 0;
    main.getThumbnailWarmer().beforeOpenTestHook = [&] (const juce::String& path)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        opened.add (juce::File (path).getFileName());
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++onMessageThread;
    };
    const auto openedCount = [&]
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return opened.size();
    };

    main.getFolderController()->enrolChosenFolders ({ root });
    auto* browser = main.getBrowserController();
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.getFolderController()->enrolling.load() && browser->rowCount.load() == 90; }, 30000));
    auto& table = *main.getSampleTableListBox();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser->cache.hasRow (0); }));
    ASSERT_TRUE (ui.waitUntil ([&] { return openedCount() > 0 && main.getThumbnailWarmer().getNumThumbnails() > 0; }, 10000))
        << "opened " << openedCount() << ", thumbnails " << main.getThumbnailWarmer().getNumThumbnails();

    // Wheel down past the first 32-row block: its successor's files are opened the same way.
    for (int i = 0; i < 80 && table.getRowContainingPosition (10, 5) < 40; ++i)
    {
        ui.wheel (table, table.getLocalBounds().getCentre(), 0.0f, -0.5f);
        ui.waitUntil ([] { return false; }, 30);
    }
    const int firstInView = table.getRowContainingPosition (10, 5);
    ASSERT_GE (firstInView, 32);
    ASSERT_TRUE (ui.waitUntil ([&] { return browser->cache.hasRow (firstInView); }));
    const auto name = browser->cache.getRow (firstInView)->fileName;
    ASSERT_TRUE (ui.waitUntil ([&]
                               {
                                   const std::lock_guard<std::mutex> lock (mutex);
                                   return opened.contains (name);
                               }, 10000))
        << name << " was never opened for its thumbnail";
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getThumbnailWarmer().getNumThumbnails() > 0; }, 10000));

    const std::lock_guard<std::mutex> lock (mutex);
    EXPECT_EQ (onMessageThread, 0) << "of " << opened.size() << " opens";
}
