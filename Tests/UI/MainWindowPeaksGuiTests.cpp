// The main window's peak store: peak files written for samples of the library are
// forgotten when the active sample's file is about to change on disk, and the whole peak
// folder is emptied by "Remove ALL Folders & Data".
#include "Controllers/DragExportController.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/LibraryImport.h"
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "SampleOpsWindowSupport.h"
#include "UI/MainComponent.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/SidebarPanel.h"
#include "UI/WaveformPanel.h"
#include "Waveform/WaveformPeakManager.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (UIMainWindowPeaksGui, PeaksAreForgottenForChangedFilesAndTheWipe)
{
    const auto folder = makeTempFolder ("peak-window");
    std::vector<juce::String> paths;
    for (int i = 0; i < 3; ++i)
    {
        const auto file = folder.getChildFile ("tone" + juce::String (i) + ".wav");
        ASSERT_TRUE (writeMono (file, sine (200.0 + 50.0 * i, 0.5, 44100.0)));
        paths.push_back (file.getFullPathName());
    }

    WindowDriver driver;
    auto* main = &driver.main();
    auto* peaks = main->getPeakManager();
    ASSERT_NE (peaks, nullptr);
    const auto peakFolder = AppPaths::cacheFolder().getChildFile ("peaks");
    EXPECT_EQ (peaks->getCacheFolder(), peakFolder);

    auto& db = main->getDatabase();
    db.insertSampleBatch (paths);
    std::vector<int> ids;
    for (const auto& path : paths)
    {
        const auto id = db.getSampleIdByFilepath (path);
        ASSERT_TRUE (id.has_value());
        ids.push_back (*id);
        int delivered = 0;
        peaks->requestPyramid (*id, juce::File (path), [&delivered] (juce::int64, auto p) { delivered += p != nullptr; });
        ASSERT_TRUE (pumpUntil ([&] { return delivered == 1; }));
    }
    ASSERT_TRUE (pumpUntil ([&] { return peakFolder.getNumberOfChildFiles (juce::File::findFiles, "*.vhpk") == 3; }));

    // The active sample's file is about to change: its peaks go, the others stay.
    const auto record = db.getSampleFullRecord (ids[0]);
    ASSERT_TRUE (record.has_value());
    main->getAuditionCoordinator()->audition (*record, false);
    ASSERT_EQ (main->getActiveSample()->currentSampleId, ids[0]);
    main->stopPlaybackIf (juce::File (paths[1]));
    EXPECT_TRUE (juce::File (peaks->fileCachePathForId (ids[0])).existsAsFile());
    main->stopPlaybackIf (juce::File (paths[0]));
    EXPECT_FALSE (juce::File (peaks->fileCachePathForId (ids[0])).exists());
    EXPECT_EQ (peaks->getCache().get (ids[0]), nullptr);
    EXPECT_FALSE (main->getAudioEngine().playing.load());
    ASSERT_TRUE (pumpUntil ([&] { return main->getAudioEngine().currentContext.load() == nullptr; }));
    ASSERT_TRUE (pumpUntil ([&] { return db.peakPyramids.getBlob (ids[0]).empty(); }));
    EXPECT_FALSE (db.peakPyramids.getBlob (ids[1]).empty());

    // The same hook reaches the drag-out controller.
    ASSERT_NE (main->getDragExport(), nullptr);
    ASSERT_TRUE ((bool) main->getDragExport()->stopPlaybackIf);

    // As a user asks for it: the sidebar's menu (offered once a folder is in the library)
    // and its confirmation.
    importThroughSidebar (driver, folder);
    ASSERT_TRUE (driver.waitUntil ([&] { return main->getSidebar()->getFolders().size() == 1; }, 10000));
    removeAllAndWaitForTheWipe (driver);
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_EQ (peakFolder.getNumberOfChildFiles (juce::File::findFiles, "*"), 0);
    EXPECT_EQ (peaks->getCache().size(), 0);
    EXPECT_TRUE (peakFolder.isDirectory());
}

TEST (UIMainWindowPeaksGui, WhatAnEarlierRunSetAsideIsDeletedAtTheNextStart)
{
    // The first run quit before its pool deleted the peak folder the wipe set aside and a
    // peak file a rename retired; the next start deletes both and keeps the live file.
    WindowDriver driver;
    const auto peakFolder = AppPaths::cacheFolder().getChildFile ("peaks");
    driver.close();

    const auto setAside = peakFolder.getSiblingFile ("peaks.old-1765700000000");
    ASSERT_TRUE (setAside.createDirectory());
    ASSERT_TRUE (setAside.getChildFile ("3.vhpk").replaceWithText ("old peaks"));
    const auto retired = peakFolder.getChildFile ("3.vhpk.retired-1");
    ASSERT_TRUE (retired.replaceWithText ("old peaks"));
    const auto live = peakFolder.getChildFile ("4.vhpk");
    ASSERT_TRUE (live.replaceWithText ("live peaks"));

    driver.reopen();
    EXPECT_TRUE (pumpUntil ([&] { return ! setAside.exists() && ! retired.exists(); }, 10000));
    EXPECT_TRUE (live.existsAsFile());
}

TEST (UIMainWindowPeaksGui, RenamingTheLoadedSampleWhileItsPeaksAreWrittenAnswersAtOnce)
{
    // The loaded sample's peaks are shown and then held while they are being written (an
    // hour of audio behind a busy disk). Renaming it from its menu answers at once, and
    // once the write ends the sample keeps everything and its peaks are right again.
    SampleOpsWindow w ({ "kick_a.wav", "loop_b.wav" }, sine (110.0, 1.5, 22050.0));
    auto& main = w.ui.main();
    auto* peaks = main.getPeakManager();
    ASSERT_NE (peaks, nullptr);
    const auto original = w.pack.getChildFile ("loop_b.wav");
    const auto bytes = bytesOf (original);
    const auto record = w.recordOf ("loop_b.wav");
    ASSERT_TRUE (record.has_value());
    const juce::int64 id = record->id;
    const int rows = w.browser().rowCount.load();
    peaks->invalidate (id);
    ASSERT_TRUE (pumpUntil ([&] { return main.getPeakPool().getNumJobs() == 0; }));

    juce::WaitableEvent letGo;
    std::atomic<int> holding { 0 };
    std::atomic<bool> heldToTheEnd { true };
    peaks->onWriteStarting = [&] (juce::int64 writing)
    {
        if (writing != id)
            return;
        holding = 1;
        if (! letGo.wait (5000))
            heldToTheEnd = false;
        holding = 2;
    };

    w.ui.click (w.table(), w.cell ("loop_b.wav", SampleTableModel::nameColumn));
    ASSERT_TRUE (pumpUntil ([&] { return holding.load() == 1 && main.getActiveSample()->currentSampleId == id
                                   && main.getWaveformPanel()->getPyramid() != nullptr; }));

    // A wait on the held write would last until it is let go (seconds); the rename's own
    // work takes a few hundred ms in a ThreadSanitizer build on a busy machine.
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    w.openMenu ("loop_b.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename..."));
    auto* alert = w.ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    w.ui.typeInto (*alert->getTextEditor ("name"), "loop renamed");
    ASSERT_TRUE (w.ui.pressAlertButton ("Rename"));

    // Renamed on disk and in the list while the write is still held.
    const auto renamed = w.pack.getChildFile ("loop renamed.wav");
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.rowOf ("loop renamed.wav") >= 0; }, 3000));
    EXPECT_EQ (holding.load(), 1);
    EXPECT_TRUE (renamed.existsAsFile());
    EXPECT_FALSE (original.exists());
    pumpFor (100);
    EXPECT_TRUE (watchdog.getStalls().empty()) << watchdog.longestMilliseconds() << " ms";
    watchdog.stop();

    letGo.signal();
    ASSERT_TRUE (pumpUntil ([&] { return holding.load() == 2 && main.getPeakPool().getNumJobs() == 0; }, 10000));
    EXPECT_TRUE (heldToTheEnd.load());
    peaks->onWriteStarting = nullptr;

    // Nothing lost: the same row, the same audio, every row still there.
    const auto after = w.recordOf ("loop renamed.wav");
    ASSERT_TRUE (after.has_value());
    EXPECT_EQ (after->id, id);
    EXPECT_EQ (bytesOf (renamed), bytes);
    EXPECT_EQ (w.browser().rowCount.load(), rows);

    // Loaded again, its waveform comes from the renamed file and its peaks are stored
    // under the sample again, for the whole file.
    const auto peakFile = juce::File (peaks->fileCachePathForId (id));
    w.ui.click (w.table(), w.cell ("kick_a.wav", SampleTableModel::nameColumn));
    w.ui.click (w.table(), w.cell ("loop renamed.wav", SampleTableModel::nameColumn));
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                auto* active = main.getActiveSample();
                                return active->currentSampleId == id && active->currentFile == renamed
                                       && main.getWaveformPanel()->getPyramid() != nullptr;
                            }));
    EXPECT_EQ (main.getWaveformPanel()->getPyramid()->totalSamples, (juce::int64) (1.5 * 22050.0));
    ASSERT_TRUE (pumpUntil ([&] { return peakFile.existsAsFile() && main.getPeakPool().getNumJobs() == 0; }, 10000));
    const auto stored = WaveformPeakPyramid::loadFromFile (peakFile.getFullPathName().toStdString());
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->totalSamples, (juce::int64) (1.5 * 22050.0));
}
