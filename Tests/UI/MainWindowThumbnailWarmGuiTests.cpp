// The waveform thumbnails of the rows in view are built in the background: when the table's
// scroll settles, every file the window opens for them is opened off the message thread,
// and the thumbnails are there afterwards. Thumbnails the window lets go of (the rows
// scrolled away, the library removed) go without the window waiting for a read of theirs
// that a slow disk holds.
#include "Controllers/LibraryFolderController.h"
#include "Support/AudioFixtures.h"
#include "Support/HookedReader.h"
#include "Support/LibraryImport.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"
#include "UI/MessageThreadWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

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

namespace
{
// Every read of the thumbnails' files held, as a slow disk holds it, until the test lets
// go; the safety limit (once reached, it lets every read go) only keeps a failing run from
// hanging.
struct HeldThumbnailReads
{
    std::atomic<bool> entered { false }, released { false }, timedOut { false };
    std::mutex mutex;
    juce::StringArray opened; // file names, as their files are opened

    bool wasOpened (const juce::String& name)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return opened.contains (name);
    }

    void hold()
    {
        entered = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (8);
        while (! released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        timedOut = timedOut || ! released.load();
        released = true;
    }
};

// A library of 90 short tones in a new window whose thumbnail reads are held; returns once
// the first rows' thumbnails are made and the cache's thread is held reading one of them.
std::shared_ptr<HeldThumbnailReads> holdTheFirstRowsThumbnails (WindowDriver& ui, const juce::String& folderName)
{
    const auto root = makeTempFolder (folderName);
    for (int i = 0; i < 90; ++i)
        EXPECT_TRUE (writeMono (root.getChildFile ("tone_" + juce::String (i).paddedLeft ('0', 3) + ".wav"),
                                sine (200.0 + i, 0.5, 22050.0), { 22050.0 }));

    auto& main = ui.main();
    auto held = std::make_shared<HeldThumbnailReads>();
    main.getThumbnailWarmer().openedReaderTestHook = [held] (juce::AudioFormatReader* reader) -> juce::AudioFormatReader*
    {
        return new HookedReader (reader, [held] { held->hold(); });
    };
    main.getThumbnailWarmer().beforeOpenTestHook = [held] (const juce::String& path)
    {
        const std::lock_guard<std::mutex> lock (held->mutex);
        held->opened.add (juce::File (path).getFileName());
    };
    main.getFolderController()->enrolChosenFolders ({ root });
    auto* browser = main.getBrowserController();
    EXPECT_TRUE (ui.waitUntil ([&] { return ! main.getFolderController()->enrolling.load() && browser->rowCount.load() == 90; }, 30000));
    EXPECT_TRUE (ui.waitUntil ([&] { return held->entered.load() && main.getThumbnailWarmer().getNumThumbnails() > 0; }, 10000));
    return held;
}
} // namespace

TEST (UIMainWindowThumbnailWarmGui, ScrollingAwayFromRowsWhoseThumbnailReadIsHeldKeepsTheWindowRunning)
{
    WindowDriver ui;
    auto& main = ui.main();
    auto held = holdTheFirstRowsThumbnails (ui, "held-thumbnails-scroll");
    if (HasFailure())
        return;

    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    auto& table = *main.getSampleTableListBox();
    for (int i = 0; i < 80 && table.getRowContainingPosition (10, 5) < 40; ++i)
    {
        ui.wheel (table, table.getLocalBounds().getCentre(), 0.0f, -0.5f);
        ui.waitUntil ([] { return false; }, 30);
    }
    const int firstInView = table.getRowContainingPosition (10, 5);
    ASSERT_GE (firstInView, 32);
    // The rows now in view get their thumbnails while the old rows' read is still held.
    auto* browser = main.getBrowserController();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser->cache.hasRow (firstInView); }));
    const auto name = browser->cache.getRow (firstInView)->fileName;
    EXPECT_TRUE (ui.waitUntil ([&] { return held->wasOpened (name); }, 5000)) << name;
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getThumbnailWarmer().getNumThumbnails() > 0; }, 5000));
    pumpFor (200);
    watchdog.stop();
    EXPECT_FALSE (held->timedOut.load());
    EXPECT_TRUE (watchdog.getStalls().empty()) << watchdog.longestMilliseconds() << " ms";
    held->released = true;
}

TEST (UIMainWindowThumbnailWarmGui, RemoveAllWhileAThumbnailReadIsHeldKeepsTheWindowRunning)
{
    WindowDriver ui;
    auto& main = ui.main();
    auto held = holdTheFirstRowsThumbnails (ui, "held-thumbnails-remove-all");
    if (HasFailure())
        return;

    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    removeAllAndWaitForTheWipe (ui);
    EXPECT_EQ (main.getThumbnailWarmer().getNumThumbnails(), 0);
    pumpFor (200);
    watchdog.stop();
    EXPECT_TRUE (watchdog.getStalls().empty()) << watchdog.longestMilliseconds() << " ms";
    held->released = true;
}
