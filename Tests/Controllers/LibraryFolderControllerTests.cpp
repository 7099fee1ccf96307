#include "Controllers/LibraryFolderController.h"
#include "Controllers/WalkAnalysisLink.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Database/OpenFollowUp.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

namespace
{
using velto::test::pumpFor;
using velto::test::pumpUntil;

void touch (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE (fd, 0) << file.getFullPathName();
    ::close (fd);
}

void touchMany (const juce::File& folder, int count, const char* stem = "s")
{
    folder.createDirectory();
    for (int i = 0; i < count; ++i)
        touch (folder.getChildFile (juce::String (stem) + juce::String (i) + ".wav"));
}

void makeLink (const juce::String& target, const juce::File& linkFile)
{
    ASSERT_EQ (::symlink (target.toRawUTF8(), linkFile.getFullPathName().toRawUTF8()), 0) << linkFile.getFullPathName();
}

// A controller over a fresh library, recording every hook it calls.
struct Harness
{
    Harness()
        : dbFile (velto::test::freshDatabaseFile()),
          database (std::make_unique<DatabaseManager> (dbFile)),
          controller (std::make_unique<LibraryFolderController> (*database))
    {
        auto& c = *controller;
        c.onFoldersChanged = [this] { events.push_back ("folders"); };
        c.onTriggerAnalysis = [this] (bool all) { events.push_back (all ? "analyse:all" : "analyse:new"); };
        c.onStopAudio = [this] { events.push_back ("stop"); };
        c.onBusyChanged = [this] (bool busy) { events.push_back (busy ? "busy:1" : "busy:0"); };
        c.onEnrollmentCancelled = [this] { events.push_back ("cancelled"); };
        c.onRemoveAllFolders = [this] { events.push_back ("removeAll"); };
        c.getAnalysisCoordinator = [this]
        {
            LibraryFolderController::AnalysisCoordinatorLink l { &running, &cancel, &pause, {} };
            l.shutdown = [this] { ++shutdowns; cancel = true; };
            return l;
        };
        c.onNewFolders = [this] (const std::vector<juce::String>& folders)
        {
            {
                const std::lock_guard<std::mutex> lock (batchMutex);
                batchParents.push_back (folders);
            }
            if (afterBatch)
                afterBatch();
        };
    }

    ~Harness()
    {
        controller.reset();
        database.reset();
    }

    // Claims the enrolment as every starter does, then waits for its completion and the
    // index build after it.
    void enrol (const juce::StringArray& paths)
    {
        start (paths);
        ASSERT_TRUE (pumpUntil ([this] { return ! controller->enrolling.load() && ! controller->hasBackgroundWork(); }, 20000));
    }

    void start (const juce::StringArray& paths)
    {
        ASSERT_FALSE (controller->enrolling.exchange (true));
        controller->runEnrollment (paths);
    }

    std::set<juce::String> storedPaths()
    {
        velto::test::RawDatabase raw (dbFile);
        std::set<juce::String> out;
        for (const auto& p : raw.column ("SELECT FILEPATH FROM SAMPLES;"))
            out.insert (juce::String::fromUTF8 (p.c_str()));
        return out;
    }

    int rowCount() { return database->getTotalCount(); }

    size_t batchCount()
    {
        const std::lock_guard<std::mutex> lock (batchMutex);
        return batchParents.size();
    }

    juce::File dbFile;
    std::unique_ptr<DatabaseManager> database;
    std::unique_ptr<LibraryFolderController> controller;
    std::vector<std::string> events;
    std::atomic<bool> running { false }, cancel { false }, pause { false };
    std::atomic<int> shutdowns { 0 };
    std::mutex batchMutex;
    std::vector<std::vector<juce::String>> batchParents;
    std::function<void()> afterBatch;   // enrolment thread, after each batch
};

int countEndingWith (const std::set<juce::String>& paths, const juce::String& tail)
{
    int n = 0;
    for (const auto& p : paths)
        n += p.endsWith (tail) ? 1 : 0;
    return n;
}
} // namespace

TEST (ControllersLibraryFolder, WalkEnrolsOnlyRegularAudioFilesAndEntersEachFolderOnce)
{
    Harness h;
    const auto root = velto::test::makeTempFolder ("walk").getChildFile ("Lib rary");

    juce::StringArray audioNames { "top.wav", "with space.wav", "quote'single.wav", "quote\"double.WAV", "100%_done.Ogg",
                                   "under_score.aif", ".hidden.wav", "Mixed.Flac", "x.AIFF", "x.mp3" };
    audioNames.add (juce::String::fromUTF8 ("\xc3\xbcn\xc3\xaf c\xc3\xb8" "d\xc3\xa9 \xe9\x9f\xb3.flac"));
    std::set<juce::String> expected;
    for (const auto& name : audioNames)
    {
        touch (root.getChildFile (name));
        expected.insert (root.getChildFile (name).getFullPathName());
    }

    for (const auto* name : { "notes.txt", "clip.m4a", "clip.aifc", "noext", "wav", "x.wav.bak" })
        touch (root.getChildFile (name));

    // A folder named like audio is walked, not enrolled.
    touch (root.getChildFile ("dir.wav/inner.wav"));
    expected.insert (root.getChildFile ("dir.wav/inner.wav").getFullPathName());

    // Nested folders with a loop to itself, a link to the parent and a second route.
    touch (root.getChildFile ("a/afile.wav"));
    touch (root.getChildFile ("a/b/bfile.wav"));
    touch (root.getChildFile ("a/b/c/deep.mp3"));
    expected.insert (root.getChildFile ("a/afile.wav").getFullPathName());
    makeLink (".", root.getChildFile ("a/self"));
    makeLink ("..", root.getChildFile ("a/b/up"));
    makeLink ("../..", root.getChildFile ("a/b/c/toRoot"));
    makeLink (root.getChildFile ("a/b").getFullPathName(), root.getChildFile ("alias"));

    // A link to a regular audio file is a file; a broken one and a pipe are not.
    makeLink ("top.wav", root.getChildFile ("linked.wav"));
    expected.insert (root.getChildFile ("linked.wav").getFullPathName());
    makeLink ("nowhere.wav", root.getChildFile ("broken.wav"));
    ASSERT_EQ (::mkfifo (root.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0644), 0);

    // A name that is not UTF-8 cannot be stored as itself and is left out.
    const auto rawBad = root.getFullPathName().toStdString() + "/bad\xff.wav";
    ::close (::open (rawBad.c_str(), O_WRONLY | O_CREAT, 0644));

    // An unreadable folder is skipped (a superuser still reads it).
    touch (root.getChildFile ("locked/secret.wav"));
    ASSERT_EQ (::chmod (root.getChildFile ("locked").getFullPathName().toRawUTF8(), 0), 0);
    const bool canReadLocked = ::access (root.getChildFile ("locked").getFullPathName().toRawUTF8(), R_OK) == 0;
    if (canReadLocked)
        expected.insert (root.getChildFile ("locked/secret.wav").getFullPathName());

    h.enrol ({ root.getFullPathName() });
    ::chmod (root.getChildFile ("locked").getFullPathName().toRawUTF8(), 0755);

    auto stored = h.storedPaths();
    // a/b is reached through "alias" and "a/b": once, under the route met first.
    EXPECT_EQ (countEndingWith (stored, "/bfile.wav"), 1);
    EXPECT_EQ (countEndingWith (stored, "/c/deep.mp3"), 1);
    for (auto it = stored.begin(); it != stored.end();)
        it = (it->endsWith ("/bfile.wav") || it->endsWith ("/deep.mp3")) ? stored.erase (it) : std::next (it);
    EXPECT_EQ (stored, expected);

    const auto total = (int) expected.size() + 2;
    EXPECT_EQ (h.controller->filesFound.load(), total);
    EXPECT_EQ (h.controller->filesTotal.load(), total);
    EXPECT_EQ (h.controller->filesInserted.load(), total);

    const auto folders = h.database->folders.activePaths();
    ASSERT_EQ (folders.size(), 1);
    EXPECT_EQ (folders[0], root.getFullPathName());

    // Busy on, busy off, refresh, then analysis of the new samples only.
    EXPECT_EQ (h.events, (std::vector<std::string> { "stop", "busy:1", "busy:0", "folders", "analyse:new" }));
}

TEST (ControllersLibraryFolder, BatchesOfTwoThousandAndReEnrolmentInsertsNothing)
{
    struct Case { int files; size_t batches; };
    for (const auto& test : { Case { 2000, 1 }, Case { 2001, 2 } })
    {
        SCOPED_TRACE (test.files);
        Harness h;
        const auto folder = velto::test::makeTempFolder ("batch").getChildFile ("Kit");
        touchMany (folder, test.files);

        h.enrol ({ folder.getFullPathName() });
        EXPECT_EQ (h.rowCount(), test.files);
        EXPECT_EQ (h.controller->filesInserted.load(), test.files);
        ASSERT_EQ (h.batchCount(), test.batches);
        for (const auto& parents : h.batchParents)
            EXPECT_EQ (parents, std::vector<juce::String> { folder.getFullPathName() });

        // Known files are found again but not inserted; analysis is still asked for.
        h.events.clear();
        h.enrol ({ folder.getFullPathName() });
        EXPECT_EQ (h.controller->filesFound.load(), test.files);
        EXPECT_EQ (h.controller->filesInserted.load(), 0);
        EXPECT_EQ (h.rowCount(), test.files);
        EXPECT_EQ (h.events.back(), "analyse:new");
    }
}

TEST (ControllersLibraryFolder, OverlappingInputsAndLooseFiles)
{
    Harness h;
    const auto base = velto::test::makeTempFolder ("loose");
    const auto outer = base.getChildFile ("Outer");
    touch (outer.getChildFile ("o.wav"));
    touch (outer.getChildFile ("Inner/i.wav"));
    const auto looseFile = base.getChildFile ("Elsewhere/dropped.WAV");
    touch (looseFile);
    touch (base.getChildFile ("Elsewhere/readme.txt"));

    h.enrol ({ outer.getFullPathName(), outer.getChildFile ("Inner").getFullPathName(), looseFile.getFullPathName(),
               base.getChildFile ("Elsewhere/readme.txt").getFullPathName(),
               base.getChildFile ("missing.wav").getFullPathName(), "relative/path.wav", "" });

    // The inner folder's file is found twice, inserted once; the loose audio file is
    // enrolled and registered as a root of its own (not its folder, which holds more);
    // the rest is ignored.
    EXPECT_EQ (h.controller->filesFound.load(), 4);
    EXPECT_EQ (h.controller->filesInserted.load(), 3);
    EXPECT_EQ (h.storedPaths(), (std::set<juce::String> { outer.getChildFile ("o.wav").getFullPathName(),
                                                          outer.getChildFile ("Inner/i.wav").getFullPathName(),
                                                          looseFile.getFullPathName() }));
    EXPECT_EQ (h.database->folders.activePaths(),
               (juce::StringArray { looseFile.getFullPathName(), outer.getFullPathName(),
                                    outer.getChildFile ("Inner").getFullPathName() }));

    // An input folder with no audio is still registered.
    const auto empty = base.getChildFile ("Empty");
    empty.createDirectory();
    h.enrol ({ empty.getFullPathName() });
    EXPECT_EQ (h.database->folders.activePaths().size(), 4);
}

TEST (ControllersLibraryFolder, PauseThenCancelMidwayInsertsWhatWasFound)
{
    Harness h;
    const auto folder = velto::test::makeTempFolder ("cancel").getChildFile ("Big");
    touchMany (folder, 5000);

    // The first batch pauses the walk at its next entry.
    h.afterBatch = [&h] { h.pause = true; };
    h.pause = true;   // cleared by the start of the enrolment
    h.cancel = true;
    h.start ({ folder.getFullPathName() });

    ASSERT_TRUE (pumpUntil ([&h] { return h.controller->filesInserted.load() == 2000; }));
    pumpFor (120);
    EXPECT_TRUE (h.controller->enrolling.load());
    EXPECT_EQ (h.controller->filesFound.load(), 2000);

    // Cancel while paused: it wakes, stops and reports the cancel, without analysis.
    h.cancel = true;
    ASSERT_TRUE (pumpUntil ([&h] { return ! h.controller->enrolling.load(); }));
    EXPECT_EQ (h.rowCount(), 2000);
    EXPECT_EQ (h.events, (std::vector<std::string> { "stop", "busy:1", "cancelled", "busy:0" }));

    // A new start request while one runs is dropped by the claim.
    h.cancel = false;
    h.pause = false;
    h.afterBatch = nullptr;
    h.start ({ folder.getFullPathName() });
    EXPECT_TRUE (h.controller->enrolling.exchange (true));
    ASSERT_TRUE (pumpUntil ([&h] { return ! h.controller->enrolling.load(); }));
    EXPECT_EQ (h.rowCount(), 5000);
}

TEST (ControllersLibraryFolder, DestroyingMidWalkStopsItAndRunsQueuedJobs)
{
    Harness h;
    const auto folder = velto::test::makeTempFolder ("destroy").getChildFile ("Big");
    touchMany (folder, 3000);

    h.afterBatch = [&h] { h.pause = true; };
    h.start ({ folder.getFullPathName() });
    ASSERT_TRUE (pumpUntil ([&h] { return h.controller->filesInserted.load() == 2000; }));

    std::atomic<bool> jobRan { false };
    h.controller->enqueueDbWork ([&jobRan] { std::this_thread::sleep_for (std::chrono::milliseconds (50)); jobRan = true; });
    h.controller.reset();

    EXPECT_TRUE (jobRan.load());
    EXPECT_EQ (h.rowCount(), 2000);
    pumpFor (50);
    EXPECT_EQ (h.events, (std::vector<std::string> { "stop", "busy:1" }));
}

TEST (ControllersLibraryFolder, ToggleHidesRowsFromQueriesAndRemovalTakesExactlyThatFolder)
{
    Harness h;
    const auto base = velto::test::makeTempFolder ("manage");
    const auto drums = base.getChildFile ("Drums"), drums2 = base.getChildFile ("Drums2"), odd = base.getChildFile ("Drums_%");
    touchMany (drums, 3, "d");
    touchMany (drums2, 4, "e");
    touchMany (odd, 5, "f");
    const auto loose = base.getChildFile ("Loose/one.wav");
    touch (loose);
    h.enrol ({ drums.getFullPathName(), drums2.getFullPathName(), odd.getFullPathName(), loose.getFullPathName() });
    ASSERT_EQ (h.rowCount(), 13);

    auto visibleRows = [&h]
    {
        BrowserFilter filter;
        for (const auto& path : h.database->folders.inactivePaths())
            filter.excludedFolders.add (path);
        return h.database->queries.countMatching (filter);
    };
    auto waitForRefresh = [&h] (size_t count)
    {
        return pumpUntil ([&h, count] { return (size_t) std::count (h.events.begin(), h.events.end(), "folders") >= count; });
    };

    h.events.clear();
    h.controller->setFolderActive (drums.getFullPathName(), false);
    ASSERT_TRUE (waitForRefresh (1));
    EXPECT_EQ (visibleRows(), 10);
    h.controller->setFolderActive (drums.getFullPathName(), true);
    ASSERT_TRUE (waitForRefresh (2));
    EXPECT_EQ (visibleRows(), 13);

    // Removal through the menu's snapshot: the prefix sibling, the "_%" folder and the
    // loose file (a root of its own) stay.
    std::vector<LibraryFolderController::FD> snapshot;
    for (const auto& info : h.database->folders.list())
        snapshot.push_back ({ info.path, info.active });
    ASSERT_EQ (snapshot.size(), 4u);
    ASSERT_EQ (snapshot[0].path, drums.getFullPathName());
    h.controller->handleMenuResult (LibraryFolderController::removeItemId (0), snapshot);
    // It asks first, naming what goes; "Remove" answers.
    juce::AlertWindow* question = nullptr;
    ASSERT_TRUE (pumpUntil ([&question]
                            {
                                question = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
                                return question != nullptr;
                            }));
    EXPECT_EQ (question->getName(), "Remove Folder?");
    EXPECT_EQ (h.rowCount(), 13);
    question->exitModalState (1);
    ASSERT_TRUE (waitForRefresh (3));

    EXPECT_EQ (h.rowCount(), 10);
    EXPECT_EQ (countEndingWith (h.storedPaths(), "/e0.wav") + countEndingWith (h.storedPaths(), "/f4.wav"), 2);
    EXPECT_EQ (countEndingWith (h.storedPaths(), "/one.wav"), 1);
    EXPECT_EQ (h.database->folders.activePaths(),
               (juce::StringArray { drums2.getFullPathName(), odd.getFullPathName(), loose.getFullPathName() }));

    // The toggle acts on the snapshot: a folder shown active is switched off even if it
    // was switched off meanwhile.
    h.database->folders.setActive (odd.getFullPathName(), false);
    snapshot = { { drums2.getFullPathName(), true }, { odd.getFullPathName(), true } };
    h.controller->handleMenuResult (LibraryFolderController::toggleItemId (1), snapshot);
    ASSERT_TRUE (waitForRefresh (4));
    EXPECT_EQ (h.database->folders.inactivePaths(), juce::StringArray { odd.getFullPathName() });
}

TEST (ControllersLibraryFolder, MenuIdsNeverCollideAndDecodeAgainstTheSnapshot)
{
    using C = LibraryFolderController;
    using A = C::MenuChoice::Action;

    std::set<int> ids { C::addFolderItemId, C::removeAllItemId };
    for (int i = 0; i < 5000; ++i)
    {
        ASSERT_TRUE (ids.insert (C::toggleItemId (i)).second) << i;
        ASSERT_TRUE (ids.insert (C::removeItemId (i)).second) << i;
    }

    struct Case { int id; int count; A action; int index; };
    for (const auto& test : { Case { 0, 3, A::none, -1 }, Case { C::addFolderItemId, 0, A::addFolder, -1 },
                              Case { C::removeAllItemId, 3, A::removeAll, -1 }, Case { 999, 3, A::none, -1 },
                              Case { C::toggleItemId (2), 3, A::toggleFolder, 2 }, Case { C::removeItemId (2), 3, A::removeFolder, 2 },
                              Case { C::toggleItemId (3), 3, A::none, -1 }, Case { C::removeItemId (1500), 2000, A::removeFolder, 1500 },
                              Case { C::toggleItemId (1500), 2000, A::toggleFolder, 1500 }, Case { -5, 3, A::none, -1 } })
    {
        SCOPED_TRACE (test.id);
        const auto choice = C::decodeMenuResult (test.id, test.count);
        EXPECT_EQ (choice.action, test.action);
        EXPECT_EQ (choice.folderIndex, test.index);
    }

    auto describe = [] (const juce::PopupMenu& menu)
    {
        std::vector<std::string> out;
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        {
            const auto& item = it.getItem();
            out.push_back (item.isSeparator ? std::string ("--")
                                            : juce::String (item.itemID).toStdString() + (item.isTicked ? "*" : "") + " "
                                                  + item.text.toStdString());
        }
        return out;
    };

    EXPECT_EQ (describe (C::buildFoldersMenu ({}, nullptr)), (std::vector<std::string> { "1 + Add New Folder...", "--" }));

    // Two folders with one last component: same text, each its own id.
    const auto menu = C::buildFoldersMenu ({ { "/a/Kicks", true }, { "/b/Kicks", false } }, nullptr);
    EXPECT_EQ (describe (menu), (std::vector<std::string> { "1 + Add New Folder...", "--", "1000* Kicks", "1002 Kicks", "--",
                                                            "0 Remove Folder...", "1001 Kicks", "1003 Kicks", "--",
                                                            "2 Remove ALL Folders & Data..." }));
}

TEST (ControllersLibraryFolder, RemoveAllStopsAnalysisWaitsForQueuedJobsThenHandsOver)
{
    Harness h;
    const auto folder = velto::test::makeTempFolder ("wipe").getChildFile ("Big");
    touchMany (folder, 2500);

    // Remove everything during a paused walk, with a folder job still queued.
    h.afterBatch = [&h] { h.pause = true; };
    h.start ({ folder.getFullPathName() });
    ASSERT_TRUE (pumpUntil ([&h] { return h.controller->filesInserted.load() == 2000; }));

    std::atomic<bool> jobDone { false };
    h.controller->enqueueDbWork ([&jobDone] { std::this_thread::sleep_for (std::chrono::milliseconds (100)); jobDone = true; });
    bool sawJobDone = false;
    h.controller->onRemoveAllFolders = [&]
    {
        sawJobDone = jobDone.load();
        h.events.push_back ("removeAll");
        h.database->wipeAllData();
    };

    h.controller->removeAllFolders();
    EXPECT_TRUE (sawJobDone);
    EXPECT_EQ (h.shutdowns.load(), 1);
    EXPECT_FALSE (h.controller->enrolling.load());
    EXPECT_EQ (h.rowCount(), 0);
    EXPECT_TRUE (h.database->folders.list().empty());

    // The cancelled completion arrives afterwards.
    ASSERT_TRUE (pumpUntil ([&h] { return h.events.back() == "busy:0"; }));
    EXPECT_EQ (h.events, (std::vector<std::string> { "stop", "busy:1", "removeAll", "cancelled", "busy:0" }));
}

// A walk stuck in a listing is let go of by "Remove ALL", and the old analysis goes while it
// waits: its flags then mean nothing (freed, the memory is used again). Read as "paused", they
// would hold the walk for good, and the next import behind it.
TEST (ControllersLibraryFolder, AWalkLetGoOfByRemoveAllNoLongerFollowsTheOldAnalysis)
{
    Harness h;
    const auto folder = velto::test::makeTempFolder ("letgo").getChildFile ("Root");
    touchMany (folder.getChildFile ("Sub"), 3);
    touchMany (folder, 3);

    std::atomic<bool> entered { false }, released { false };
    LibraryFolderController::testHookInFolderListing = [&]
    {
        entered = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (15);
        while (! released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    const std::unique_ptr<void, void (*) (void*)> hookCleared (&h, [] (void*) { LibraryFolderController::testHookInFolderListing = nullptr; });
    h.start ({ folder.getFullPathName() });
    ASSERT_TRUE (pumpUntil ([&] { return entered.load(); }, 10000));

    h.controller->onRemoveAllFolders = [&h] { h.database->wipeAllData(); };
    h.controller->removeAllFolders();
    EXPECT_TRUE (h.controller->hasBackgroundWork()) << "the stuck walk was waited for";

    h.cancel = false;
    h.pause = true;
    released = true;
    EXPECT_TRUE (pumpUntil ([&h] { return ! h.controller->hasBackgroundWork(); }, 10000)) << "the walk still follows the old analysis";
    EXPECT_EQ (h.rowCount(), 0);
}

TEST (ControllersLibraryFolder, RescanAndChooserStartOnlyWhenIdle)
{
    Harness h;
    const auto base = velto::test::makeTempFolder ("rescan");
    const auto folder = base.getChildFile ("Kit");
    touchMany (folder, 3);

    // No folders yet: nothing happens.
    h.controller->autoRescanFolders();
    EXPECT_FALSE (h.controller->enrolling.load());

    // The chooser's result: items that no longer exist are skipped; nothing left, nothing done
    // (they are looked at off the message thread, so the answer is waited for).
    h.events.clear();
    h.controller->enrolChosenFolders ({ base.getChildFile ("gone") });
    pumpFor (300);
    EXPECT_FALSE (h.controller->enrolling.load());
    EXPECT_TRUE (h.events.empty());
    h.controller->enrolChosenFolders ({ folder, base.getChildFile ("gone") });
    ASSERT_TRUE (pumpUntil ([&h] { return h.rowCount() == 3 && ! h.controller->enrolling.load(); }));

    // A rescan while analysis runs does nothing; afterwards it inserts only new files.
    touch (folder.getChildFile ("new.wav"));
    h.running = true;
    h.controller->autoRescanFolders();
    EXPECT_FALSE (h.controller->enrolling.load());
    h.running = false;
    h.controller->autoRescanFolders();
    EXPECT_TRUE (h.controller->enrolling.load());
    ASSERT_TRUE (pumpUntil ([&h] { return ! h.controller->enrolling.load(); }));
    EXPECT_EQ (h.controller->filesFound.load(), 4);
    EXPECT_EQ (h.controller->filesInserted.load(), 1);
}

// The state a crash would leave: rows, full-text table and schema as committed so far.
void expectWholeLibrary (const juce::File& dbFile, int rows)
{
    velto::test::RawDatabase raw (dbFile);
    EXPECT_EQ (raw.value ("PRAGMA integrity_check;"), "ok");
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES;"), std::to_string (rows));
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts_docsize;"), std::to_string (rows));
    EXPECT_TRUE (raw.exec ("INSERT INTO samples_fts(samples_fts) VALUES('integrity-check');"));
    // Three full-text triggers, the one that deletes a removed sample's stored peaks, the
    // three that keep the loop lists' sizes and the three that keep the values' counts, which
    // are their rows'.
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger';"), "10");
    EXPECT_EQ (raw.value ("SELECT SUM(ROWS) FROM VALUE_COUNTS_CATEGORY;"), raw.value ("SELECT COUNT(CATEGORY) FROM SAMPLES;"));
    EXPECT_EQ (raw.value ("SELECT COUNTED + CHANGED FROM LOOP_LIST_SIZES WHERE LOOP_MODE = 1;"),
               raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE IS_LOOP = 1 OR FILENAME LIKE '%loop%' OR FILEPATH LIKE '%loop%';"));
    EXPECT_EQ (raw.value ("SELECT COUNTED + CHANGED FROM LOOP_LIST_SIZES WHERE LOOP_MODE = 2;"),
               raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE IS_LOOP = 0 AND FILENAME NOT LIKE '%loop%' AND FILEPATH NOT LIKE '%loop%';"));
}

TEST (ControllersLibraryFolder, LargeImportBuildsTheIndexesAtItsEndAndALargeLibraryKeepsThem)
{
    Harness h;
    const auto base = velto::test::makeTempFolder ("bulk");
    touchMany (base.getChildFile ("First/A"), 2500);
    touchMany (base.getChildFile ("First/B"), 2500);
    touchMany (base.getChildFile ("Second"), 2000);

    std::mutex seenMutex;
    std::vector<int> missingAfterBatch;
    h.afterBatch = [&]
    {
        const auto missing = h.database->missingSampleIndexCount();
        const std::lock_guard<std::mutex> lock (seenMutex);
        missingAfterBatch.push_back (missing);
    };

    // Into an empty library: every batch goes in without the indexes. The completion comes
    // with every row in and the indexes still missing; they are built after it.
    std::atomic<bool> buildHeld { false }, letBuildGo { false };
    LibraryFolderController::testHookBeforeIndexBuild = [&] (const std::function<bool()>&)
    {
        buildHeld = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! letBuildGo.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    h.start ({ base.getChildFile ("First").getFullPathName() });
    ASSERT_TRUE (pumpUntil ([&] { return ! h.controller->enrolling.load() && buildHeld.load(); }, 20000));
    ASSERT_EQ (DatabaseManager::importDroppedIndexCount(), DatabaseManager::sampleIndexCount());
    EXPECT_EQ (missingAfterBatch, std::vector<int> (3, DatabaseManager::importDroppedIndexCount()));
    EXPECT_EQ (h.events.back(), "analyse:new");
    EXPECT_EQ (h.rowCount(), 5000);
    EXPECT_EQ (h.database->missingSampleIndexCount(), DatabaseManager::importDroppedIndexCount());
    EXPECT_TRUE (h.controller->hasBackgroundWork());
    letBuildGo = true;
    ASSERT_TRUE (pumpUntil ([&] { return ! h.controller->hasBackgroundWork(); }, 20000));
    LibraryFolderController::testHookBeforeIndexBuild = nullptr;
    EXPECT_EQ (h.database->missingSampleIndexCount(), 0);
    expectWholeLibrary (h.dbFile, 5000);

    // Fewer new rows than the library holds: the indexes are kept up to date throughout.
    missingAfterBatch.clear();
    h.enrol ({ base.getChildFile ("Second").getFullPathName() });
    EXPECT_EQ (missingAfterBatch, (std::vector<int> { 0 }));
    expectWholeLibrary (h.dbFile, 7000);
    EXPECT_EQ (h.database->missingSampleIndexCount(), 0);
}

TEST (ControllersLibraryFolder, AnInterruptedImportLeavesAWholeLibraryThatHealsAndCompletes)
{
    const auto base = velto::test::makeTempFolder ("interrupt");
    const auto folder = base.getChildFile ("Big");
    touchMany (folder, 5000);

    {
        // Cancelled after its first batch: what was found stays, indexed.
        Harness h;
        h.afterBatch = [&h] { h.cancel = true; };
        h.enrol ({ folder.getFullPathName() });
        EXPECT_EQ (h.events.back(), "busy:0");
        EXPECT_EQ (h.events[h.events.size() - 2], "cancelled");
        EXPECT_EQ (h.database->missingSampleIndexCount(), 0);
        expectWholeLibrary (h.dbFile, 2000);

        h.afterBatch = nullptr;
        h.enrol ({ folder.getFullPathName() });
        EXPECT_EQ (h.controller->filesInserted.load(), 3000);
        expectWholeLibrary (h.dbFile, 5000);
    }

    // A crash mid-walk: the files as they are on disk while the walk waits between batches
    // (the indexes dropped, one batch committed), opened as the next start would.
    Harness h;
    h.afterBatch = [&h] { h.pause = true; };
    h.start ({ folder.getFullPathName() });
    ASSERT_TRUE (pumpUntil ([&h] { return h.controller->filesInserted.load() == 2000; }));
    ASSERT_EQ (h.database->missingSampleIndexCount(), DatabaseManager::importDroppedIndexCount());
    const auto crashed = velto::test::makeTempFolder ("crashed").getChildFile ("velto.db");
    for (const auto* suffix : { "", "-wal" })
        if (juce::File (h.dbFile.getFullPathName() + suffix).existsAsFile())
            ASSERT_TRUE (juce::File (h.dbFile.getFullPathName() + suffix).copyFileTo (juce::File (crashed.getFullPathName() + suffix)));

    // Quitting mid-walk leaves the build to the next start, which does it after its first
    // rows; a quit during that build leaves it to the start after.
    h.controller.reset();
    EXPECT_EQ (h.database->missingSampleIndexCount(), DatabaseManager::importDroppedIndexCount());
    expectWholeLibrary (h.dbFile, 2000);
    h.database = std::make_unique<DatabaseManager> (h.dbFile);
    EXPECT_EQ (h.database->missingSampleIndexCount(), DatabaseManager::importDroppedIndexCount()) << "built before the first rows";
    EXPECT_EQ (h.database->getTotalCount(), 2000);
    // Stopped a few asks into the build, as a quit stops it.
    int asked = 0;
    EXPECT_FALSE (OpenFollowUp::run (*h.database, [&asked] { return ++asked <= 8; }));
    EXPECT_GT (h.database->missingSampleIndexCount(), 0);
    expectWholeLibrary (h.dbFile, 2000);
    h.database = std::make_unique<DatabaseManager> (h.dbFile);
    EXPECT_TRUE (OpenFollowUp::run (*h.database, {}));
    EXPECT_EQ (h.database->missingSampleIndexCount(), 0);
    expectWholeLibrary (h.dbFile, 2000);

    {
        DatabaseManager reopened (crashed);
        EXPECT_EQ (reopened.missingSampleIndexCount(), DatabaseManager::importDroppedIndexCount());
        EXPECT_TRUE (OpenFollowUp::run (reopened, {}));
        EXPECT_EQ (reopened.missingSampleIndexCount(), 0);
        expectWholeLibrary (crashed, 2000);

        // The next enrolment completes the folder.
        LibraryFolderController controller (reopened);
        ASSERT_FALSE (controller.enrolling.exchange (true));
        controller.runEnrollment ({ folder.getFullPathName() });
        ASSERT_TRUE (pumpUntil ([&controller] { return ! controller.enrolling.load() && ! controller.hasBackgroundWork(); }, 20000));
        EXPECT_EQ (controller.filesInserted.load(), 3000);
        EXPECT_EQ (reopened.missingSampleIndexCount(), 0);
    }
    expectWholeLibrary (crashed, 5000);
}

TEST (ControllersLibraryFolder, AudioExtensionsInAnyCase)
{
    for (const auto* name : { "a.wav", "A.WAV", "b.Mp3", "c.aif", "d.AIFF", "e.flac", "f.OGG", ".wav", "x.y.wav" })
        EXPECT_TRUE (LibraryFolderController::hasAudioExtension (name)) << name;
    for (const auto* name : { "a.m4a", "b.aifc", "wav", "c.wav.txt", "d.", "", "e.wave", "f.w" })
        EXPECT_FALSE (LibraryFolderController::hasAudioExtension (name)) << name;
}

TEST (ControllersLibraryFolderGui, RemoveAllAsksFirstEscapeKeepsReturnRemoves)
{
    Harness h;
    std::vector<std::string> order;
    h.controller->onStopAudio = [&order] { order.push_back ("stop"); };
    h.controller->onRemoveAllFolders = [&order] { order.push_back ("removeAll"); };

    auto confirm = [&h] (const juce::KeyPress& key)
    {
        h.controller->handleMenuResult (LibraryFolderController::removeAllItemId, {});
        auto* alert = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "Remove All Folders");
        EXPECT_EQ (alert->getNumButtons(), 2);
        static_cast<juce::Component*> (alert)->keyPressed (key);
        ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
        pumpFor (20);
    };

    confirm (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (order.empty());

    confirm (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (order, (std::vector<std::string> { "stop", "removeAll" }));
}

TEST (ControllersLibraryFolder, CuttingAWalkOffCutsOffTheWalksItWaitsBehind)
{
    // Three imports, the first two stuck in reads: the removal cuts off only the newest link
    // it holds, and the older walks must stop following the analysis as well.
    std::atomic<bool> running { false }, cancel { false }, pause { true };
    LibraryFolderController::AnalysisCoordinatorLink analysis;
    analysis.running = &running;
    analysis.cancel = &cancel;
    analysis.pause = &pause;

    auto first = std::make_shared<WalkAnalysisLink> (analysis);
    auto second = std::make_shared<WalkAnalysisLink> (analysis);
    auto third = std::make_shared<WalkAnalysisLink> (analysis);
    second->keepWithIt (first);
    third->keepWithIt (second);
    for (auto* link : { first.get(), second.get(), third.get() })
        ASSERT_TRUE (link->paused());

    third->cutOff();
    for (auto* link : { first.get(), second.get(), third.get() })
    {
        EXPECT_TRUE (link->cancelled());
        EXPECT_FALSE (link->paused());
    }
}
