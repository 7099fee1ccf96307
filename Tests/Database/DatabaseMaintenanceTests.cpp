// Folder removal, orphan clean-up, restoring remounted folders, the search-index
// rebuild and the library wipe, on small fixture libraries.
#include "Database/DatabaseManager.h"
#include "Database/SetAsideFiles.h"
#include "Database/SqliteStatement.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

using namespace velto::test;

namespace
{
std::vector<std::string> samplePaths (const juce::File& file)
{
    RawDatabase raw (file);
    return raw.column ("SELECT FILEPATH FROM SAMPLES ORDER BY FILEPATH;");
}

bool renameFolder (const juce::File& from, const juce::File& to)
{
    return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

std::vector<std::string> sorted (std::vector<std::string> v)
{
    std::sort (v.begin(), v.end());
    return v;
}

int writerSynchronous (DatabaseManager& manager)
{
    const juce::ScopedLock sl (manager.connection.writerLock);
    SqliteStatement pragma (manager.connection.writer.load(), "PRAGMA synchronous;");
    return pragma.next() ? pragma.columnInt (0) : -1;
}

const std::vector<juce::String> kLibrary { "/S/Drums/kick.wav", "/S/Drums/sub/snare.wav", "/S/Drums", "/S/Drums2/kick.wav",
                                           "/S/Drums_old/a.wav", "/S/Drums\\b.wav", "/s/drums/lower.wav", "/S/Keys/piano.wav",
                                           "/S/Drums/it's 100%_x.wav" };
} // namespace

TEST (DatabaseMaintenance, RemoveFolderRemovesExactlyItsRows)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    ASSERT_EQ (manager.insertSampleBatch (kLibrary), (int) kLibrary.size());
    manager.folders.create ({ "/S/Drums", "/S/Drums2", "/S/Keys", "/s/drums" });
    for (const auto* dir : { "/S/Drums", "/S/Drums/sub", "/S/Drums2", "/s/drums" })
    {
        CoverArtRepository::CoverArtCacheRecord record;
        record.dirPath = dir;
        manager.coverArt.upsert (record);
    }
    RawDatabase raw (file);
    ASSERT_TRUE (raw.exec ("INSERT INTO BASKET VALUES (1, 0, 1); INSERT INTO CRATE_MEMBERS VALUES (1, 1, 0);"
                           "INSERT INTO AUDITION_HISTORY (SAMPLE_ID, FILEPATH, HEARD_AT) VALUES (1, '/S/Drums/kick.wav', 0);"));

    manager.removeFolder ("/S/Drums/");

    EXPECT_EQ (samplePaths (file), sorted ({ "/S/Drums2/kick.wav", "/S/Drums_old/a.wav", "/S/Drums\\b.wav",
                                             "/s/drums/lower.wav", "/S/Keys/piano.wav" }));
    EXPECT_EQ (raw.column ("SELECT PATH FROM FOLDERS ORDER BY PATH;"), (std::vector<std::string> { "/S/Drums2", "/S/Keys", "/s/drums" }));
    EXPECT_EQ (raw.column ("SELECT DIR_PATH FROM COVER_ART_CACHE ORDER BY DIR_PATH;"), (std::vector<std::string> { "/S/Drums2", "/s/drums" }));
    // The full-text index lost the removed samples.
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts WHERE samples_fts MATCH 'snare';"), "0");
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts WHERE samples_fts MATCH 'kick';"), "1");
    // Rows of other tables stay; the removed samples' ids are never reused.
    EXPECT_EQ (raw.value ("SELECT (SELECT COUNT(*) FROM BASKET) || (SELECT COUNT(*) FROM CRATE_MEMBERS) || (SELECT COUNT(*) FROM AUDITION_HISTORY);"), "111");
    EXPECT_EQ (writerSynchronous (manager), 1);
}

TEST (DatabaseMaintenance, BlankFolderPathsRemoveNothing)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    ASSERT_EQ (manager.insertSampleBatch (kLibrary), (int) kLibrary.size());
    manager.folders.create ({ "" });
    CoverArtRepository::CoverArtCacheRecord record;
    record.dirPath = "/S/Drums";
    manager.coverArt.upsert (record);

    for (const auto* blank : { "", " ", "\t\n" })
    {
        manager.removeFolder (blank);
        manager.coverArt.removeUnderPath (blank);
    }

    EXPECT_EQ (samplePaths (file).size(), kLibrary.size());
    EXPECT_TRUE (manager.coverArt.get ("/S/Drums").has_value());
    EXPECT_EQ (manager.folders.list().size(), 1u);
}

TEST (DatabaseMaintenance, FailedRemoveFolderChangesNothing)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    ASSERT_EQ (manager.insertSampleBatch (kLibrary), (int) kLibrary.size());
    manager.folders.create ({ "/S/Drums" });
    CoverArtRepository::CoverArtCacheRecord record;
    record.dirPath = "/S/Drums";
    manager.coverArt.upsert (record);
    RawDatabase raw (file);
    ASSERT_TRUE (raw.exec ("CREATE TRIGGER no_folder_delete BEFORE DELETE ON FOLDERS BEGIN SELECT RAISE(ABORT, 'x'); END;"));

    manager.removeFolder ("/S/Drums");

    EXPECT_EQ (samplePaths (file).size(), kLibrary.size());
    EXPECT_EQ (manager.folders.list().size(), 1u);
    EXPECT_TRUE (manager.coverArt.get ("/S/Drums").has_value());
    EXPECT_EQ (writerSynchronous (manager), 1);
    EXPECT_NE (sqlite3_get_autocommit (manager.connection.writer.load()), 0);
}

TEST (DatabaseMaintenance, CleanOrphansKeepsWhatIsUnderAFolder)
{
    struct Case
    {
        const char* what;
        juce::StringArray folders;
        std::vector<std::string> kept;
    };
    std::vector<std::string> allPaths;
    for (const auto& path : kLibrary)
        allPaths.push_back (path.toStdString());

    const Case cases[] = {
        { "one folder", { "/S/Drums" }, { "/S/Drums", "/S/Drums/it's 100%_x.wav", "/S/Drums/kick.wav", "/S/Drums/sub/snare.wav" } },
        { "trailing slash", { "/S/Drums/" }, { "/S/Drums", "/S/Drums/it's 100%_x.wav", "/S/Drums/kick.wav", "/S/Drums/sub/snare.wav" } },
        { "nested and sibling", { "/S/Drums/sub", "/S/Drums2", "/S/Keys" }, { "/S/Drums/sub/snare.wav", "/S/Drums2/kick.wav", "/S/Keys/piano.wav" } },
        { "lower case folder", { "/s/drums" }, { "/s/drums/lower.wav" } },
        { "root folder", { "/" }, allPaths },
        { "no folders", {}, {} },
        { "only a blank folder", { "  " }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = freshDatabaseFile();
        DatabaseManager manager (file);
        ASSERT_EQ (manager.insertSampleBatch (kLibrary), (int) kLibrary.size());
        manager.folders.create (c.folders);
        // Inactive folders still cover their samples.
        for (const auto& folder : c.folders)
            manager.folders.setActive (folder, false);

        EXPECT_EQ (manager.cleanOrphanedFiles(), (int) (kLibrary.size() - c.kept.size()));
        EXPECT_EQ (samplePaths (file), sorted (c.kept));
        EXPECT_EQ (manager.cleanOrphanedFiles(), 0);
    }
}

TEST (DatabaseMaintenance, CleanOrphansDeletesNothingWhenAReadFails)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    ASSERT_EQ (manager.insertSampleBatch (kLibrary), (int) kLibrary.size());
    RawDatabase raw (file);

    // An unreadable folder list is not an empty one.
    ASSERT_TRUE (raw.exec ("ALTER TABLE FOLDERS RENAME TO FOLDERS_AWAY;"));
    EXPECT_EQ (manager.cleanOrphanedFiles(), 0);
    EXPECT_EQ (samplePaths (file).size(), kLibrary.size());
    ASSERT_TRUE (raw.exec ("ALTER TABLE FOLDERS_AWAY RENAME TO FOLDERS;"));

    // A delete that fails part-way keeps every sample.
    manager.folders.create ({ "/S/Keys" });
    ASSERT_TRUE (raw.exec ("CREATE TRIGGER no_lower BEFORE DELETE ON SAMPLES WHEN old.FILEPATH GLOB '/s/*' BEGIN SELECT RAISE(ABORT, 'x'); END;"));
    EXPECT_EQ (manager.cleanOrphanedFiles(), 0);
    EXPECT_EQ (samplePaths (file).size(), kLibrary.size());
    ASSERT_TRUE (raw.exec ("DROP TRIGGER no_lower;"));

    // Asked for a library "Remove ALL" has replaced since: its ids name other samples now.
    const int asked = manager.getLibraryGeneration();
    manager.beginLibraryReset();
    EXPECT_EQ (manager.cleanOrphanedFiles (asked), 0);
    EXPECT_EQ (samplePaths (file).size(), kLibrary.size());
    EXPECT_EQ (manager.cleanOrphanedFiles (manager.getLibraryGeneration()), (int) kLibrary.size() - 1);
}

TEST (DatabaseMaintenance, RestoreMissingOnRemountedFolder)
{
    auto root = makeTempFolder ("mnt");
    auto pack = root.getChildFile ("Pack");
    auto sibling = root.getChildFile ("Pack2");
    auto inactive = root.getChildFile ("Off");
    for (auto& folder : { pack, sibling, inactive })
        ASSERT_TRUE (folder.createDirectory());

    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    const auto p = [] (const juce::File& f, const char* name) { return f.getFullPathName() + "/" + name; };
    ASSERT_EQ (manager.insertSampleBatch ({ p (pack, "a.wav"), p (pack, "sub/b.wav"), p (pack, "c.wav"), p (sibling, "d.wav"),
                                            p (inactive, "e.wav") }), 5);
    manager.folders.create ({ pack.getFullPathName() + "/", pack.getFullPathName() + "/sub", inactive.getFullPathName(),
                              root.getChildFile ("NeverThere").getFullPathName() });
    manager.folders.setActive (inactive.getFullPathName(), false);
    RawDatabase raw (file);
    ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET IS_MISSING = 1 WHERE FILEPATH NOT LIKE '%/c.wav';"));

    // Unplugged: the folder is not there, nothing is restored.
    auto away = root.getChildFile ("Pack-unplugged");
    ASSERT_TRUE (renameFolder (pack, away));
    EXPECT_EQ (manager.restoreMissingForMountedFolders(), 0);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE IS_MISSING = 1;"), "4");

    // Back again: the samples below it (nested folder counted once) are restored; the
    // sibling with a shared prefix and the inactive folder's samples stay missing.
    ASSERT_TRUE (renameFolder (away, pack));
    EXPECT_EQ (manager.restoreMissingForMountedFolders(), 2);
    EXPECT_EQ (raw.column ("SELECT FILEPATH FROM SAMPLES WHERE IS_MISSING = 1 ORDER BY FILEPATH;"),
               (std::vector<std::string> { p (inactive, "e.wav").toStdString(), p (sibling, "d.wav").toStdString() }));
    EXPECT_EQ (manager.restoreMissingForMountedFolders(), 0);
}

TEST (DatabaseMaintenance, RebuildFtsIndex)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    ASSERT_EQ (manager.insertSampleBatch ({ "/S/x/kick.wav", "/S/x/snare.wav" }), 2);
    RawDatabase raw (file);
    ASSERT_TRUE (raw.exec ("INSERT INTO samples_fts(samples_fts) VALUES('delete-all');"));
    ASSERT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts WHERE samples_fts MATCH 'kick';"), "0");

    manager.rebuildFtsIndex();
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts WHERE samples_fts MATCH 'kick';"), "1");

    // Without the index table: nothing happens, nothing breaks.
    ASSERT_TRUE (raw.exec ("DROP TABLE samples_fts;"));
    manager.rebuildFtsIndex();
    EXPECT_EQ (samplePaths (file).size(), 2u);
}

TEST (DatabaseMaintenance, WipeLeavesAFreshSchemaAndOtherFiles)
{
    const auto folder = makeTempFolder ("lib");
    const auto file = folder.getChildFile ("velto.db");
    const auto coverArt = folder.getChildFile ("cache").getChildFile ("cover-art");
    const auto peaks = folder.getChildFile ("cache").getChildFile ("peaks").getChildFile ("1.vhpk");
    const auto settings = folder.getChildFile ("Velto.settings");
    ASSERT_TRUE (coverArt.createDirectory() && peaks.getParentDirectory().createDirectory());
    ASSERT_TRUE (coverArt.getChildFile ("thumb.png").replaceWithText ("png"));
    ASSERT_TRUE (peaks.replaceWithText ("peaks"));
    ASSERT_TRUE (settings.replaceWithText ("settings"));

    DatabaseManager manager (file);
    ASSERT_EQ (manager.insertSampleBatch ({ "/S/a.wav", "/S/b.wav" }), 2);
    manager.folders.create ({ "/S" });
    manager.toggleFavourite (1, true);
    manager.crates.create ("C", 0);

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        manager.wipeAllData();

        EXPECT_TRUE (manager.isOpen());
        EXPECT_NE (manager.connection.reader.load(), nullptr);
        EXPECT_TRUE (manager.ftsAvailable.load());
        EXPECT_FALSE (coverArt.exists());
        EXPECT_TRUE (peaks.existsAsFile());
        EXPECT_TRUE (settings.existsAsFile());

        RawDatabase raw (file);
        EXPECT_EQ (raw.value ("SELECT (SELECT COUNT(*) FROM SAMPLES) + (SELECT COUNT(*) FROM FOLDERS) + (SELECT COUNT(*) FROM CRATES);"), "0");
        EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM pragma_table_info('SAMPLES') WHERE name IN ('MARKERS_JSON', 'RANDOM_KEY');"), "2");
        EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('samples_fts', 'PEAK_PYRAMIDS', 'STACK_SLOTS', 'COVER_ART_CACHE');"), "4");

        // The library works again at once, cached statements included.
        ASSERT_EQ (manager.insertSampleBatch ({ "/T/new.wav" }), 1);
        const int id = std::stoi (raw.value ("SELECT ID FROM SAMPLES;"));
        EXPECT_TRUE (manager.toggleFavourite (id, true));
        EXPECT_EQ (raw.value ("SELECT IS_FAV FROM SAMPLES;"), "1");
        EXPECT_TRUE (manager.folders.list().empty());

        // The old files were set aside and go on a thread of their own; nothing else does.
        const auto setAside = [&]
        {
            return folder.findChildFiles (juce::File::findFiles, false, "velto.db*.old-*").size()
                   + folder.getChildFile ("cache").findChildFiles (juce::File::findDirectories, false, "cover-art.old-*").size();
        };
        EXPECT_TRUE (pumpUntil ([&] { return setAside() == 0; }));
    }

    // A quit before that thread ran leaves them; the next start's sweep takes them and
    // only them.
    const auto leftDb = folder.getChildFile ("velto.db.old-1765700000000");
    const auto leftArt = folder.getChildFile ("cache").getChildFile ("cover-art.old-1765700000000");
    const auto notOurs = folder.getChildFile ("velto.db.old-backup");
    // And so do an empty library written for a wipe that never came, and its log.
    const auto leftNew = folder.getChildFile ("velto.db.new-1765700000000");
    const auto leftNewLog = folder.getChildFile ("velto.db.new-1765700000000-wal");
    const auto notOursNew = folder.getChildFile ("velto.db.new-mine");
    ASSERT_TRUE (leftDb.replaceWithText ("old") && leftArt.createDirectory() && notOurs.replaceWithText ("mine"));
    ASSERT_TRUE (leftNew.replaceWithText ("new") && leftNewLog.replaceWithText ("log") && notOursNew.replaceWithText ("mine"));
    ASSERT_TRUE (leftArt.getChildFile ("thumb.png").replaceWithText ("png"));
    EXPECT_EQ (SetAsideFiles::removeLeftovers (file), 4);
    EXPECT_FALSE (leftDb.exists());
    EXPECT_FALSE (leftArt.exists());
    EXPECT_FALSE (leftNew.exists());
    EXPECT_FALSE (leftNewLog.exists());
    EXPECT_TRUE (notOurs.existsAsFile());
    EXPECT_TRUE (notOursNew.existsAsFile());
    EXPECT_TRUE (file.existsAsFile());
}

// The start-up sweep runs seconds after start, when a "Remove ALL" of this run may have its
// empty library written and waiting to go in place: what is stamped from then on stays.
TEST (DatabaseMaintenance, TheLeftoverSweepLeavesWhatAWipeOfThisRunStillOwns)
{
    const auto folder = makeTempFolder ("lib");
    const auto file = folder.getChildFile ("velto.db");
    ASSERT_TRUE (folder.getChildFile ("cache").createDirectory());
    const auto earlierNew = folder.getChildFile ("velto.db.new-1765700000000");
    const auto earlierOld = folder.getChildFile ("velto.db.old-1765700000000");
    const auto laterNew = folder.getChildFile ("velto.db.new-1765700002000");
    const auto laterNewLog = folder.getChildFile ("velto.db.new-1765700002000-wal");
    const auto laterOld = folder.getChildFile ("velto.db-wal.old-1765700002000");
    const auto laterArt = folder.getChildFile ("cache").getChildFile ("cover-art.old-1765700002000");
    for (const auto& f : { earlierNew, earlierOld, laterNew, laterNewLog, laterOld })
        ASSERT_TRUE (f.replaceWithText ("x"));
    ASSERT_TRUE (laterArt.createDirectory());

    EXPECT_EQ (SetAsideFiles::removeLeftovers (file, 1765700001000), 2);
    EXPECT_FALSE (earlierNew.exists());
    EXPECT_FALSE (earlierOld.exists());
    for (const auto& f : { laterNew, laterNewLog, laterOld })
        EXPECT_TRUE (f.existsAsFile()) << f.getFileName();
    EXPECT_TRUE (laterArt.isDirectory());
}

// Closing a large library unmaps its whole file from every handle: a wipe leaves that to a
// thread of its own, which closes the old handles after the new library is open under the
// same names. That close must leave the new library's log alone.
TEST (DatabaseMaintenance, AWipeClosesTheOldLibraryElsewhereAndLeavesTheNewLogAlone)
{
    const auto folder = makeTempFolder ("lib");
    const auto file = folder.getChildFile ("velto.db");
    DatabaseManager manager (file);
    ASSERT_EQ (manager.insertSampleBatch ({ "/S/a.wav", "/S/b.wav" }), 2);
    ASSERT_EQ (manager.getTotalCount(), 2);

    juce::WaitableEvent closing, mayClose;
    std::thread::id closer;
    manager.onClosingWipedLibrary = [&]
    {
        closer = std::this_thread::get_id();
        closing.signal();
        mayClose.wait (10000);
    };
    manager.wipeAllData();
    ASSERT_TRUE (closing.wait (10000));
    EXPECT_NE (closer, std::this_thread::get_id());

    // The new library is written to while the old handles are still open.
    ASSERT_EQ (manager.insertSampleBatch ({ "/T/new.wav" }), 1);
    const juce::File log (file.getFullPathName() + "-wal");
    const auto logSize = log.getSize();
    EXPECT_GT (logSize, 0);
    mayClose.signal();
    // The thread removes the set-aside files once it has closed the handles.
    EXPECT_TRUE (pumpUntil ([&] { return folder.findChildFiles (juce::File::findFiles, false, "velto.db*.old-*").isEmpty(); }));
    manager.onClosingWipedLibrary = nullptr;

    EXPECT_EQ (log.getSize(), logSize);
    RawDatabase raw (file);
    EXPECT_EQ (raw.value ("SELECT GROUP_CONCAT(FILEPATH) FROM SAMPLES;"), "/T/new.wav");
    EXPECT_EQ (manager.getTotalCount(), 1);
    ASSERT_EQ (manager.insertSampleBatch ({ "/T/other.wav" }), 1);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES;"), "2");
}

// The empty library a wipe opens is written beforehand on another thread; the wipe only
// renames it into place and opens it without writing (so without a sync) and without
// checking its schema again. Without one prepared, the wipe writes it itself, beside the
// library and before it takes the writer lock: those writes can take seconds behind a busy
// disk, and the window's writes (and the workers a quit waits for) must not queue behind them.
TEST (DatabaseMaintenance, AWipePutsInPlaceTheEmptyLibraryWrittenBeforehand)
{
    for (const bool prepared : { true, false })
    {
        SCOPED_TRACE (prepared);
        const auto folder = makeTempFolder ("lib");
        const auto file = folder.getChildFile ("velto.db");
        DatabaseManager manager (file);
        ASSERT_EQ (manager.insertSampleBatch ({ "/S/a.wav", "/S/b.wav" }), 2);

        std::mutex lock;
        std::vector<std::thread::id> writers;
        // Whether another thread could take the writer lock while the empty library was
        // written. Its futures outlive the hook: one stuck on the lock is only let go once
        // the wipe releases it.
        std::vector<bool> writerLockFree;
        std::vector<std::future<void>> lockTakers;
        manager.onEmptyLibraryWritten = [&]
        {
            const std::lock_guard<std::mutex> g (lock);
            writers.push_back (std::this_thread::get_id());
            const int library = manager.getLibraryGeneration();
            lockTakers.push_back (std::async (std::launch::async, [&manager, library]
                                              { manager.writeIfLibrary (library, [] {}); }));
            writerLockFree.push_back (lockTakers.back().wait_for (std::chrono::seconds (2)) == std::future_status::ready);
        };
        const auto newFiles = [&] { return folder.findChildFiles (juce::File::findFiles, false, "velto.db.new-*"); };

        std::string schemaBefore;
        std::thread::id preparer;
        if (prepared)
        {
            std::thread worker ([&] { EXPECT_TRUE (manager.prepareEmptyLibrary()); });
            preparer = worker.get_id();
            worker.join();

            // One file beside the library, a complete empty library; the open one is untouched.
            const auto made = newFiles();
            ASSERT_EQ (made.size(), 1);
            {
                RawDatabase raw (made[0]);
                EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('samples_fts', 'PEAK_PYRAMIDS', 'STACK_SLOTS', 'samples_fts_update');"), "4");
                schemaBefore = raw.value ("PRAGMA schema_version;");
            }
            EXPECT_EQ (manager.getTotalCount(), 2);
        }

        int schemaChecks = 0;
        manager.onSchemaChecked = [&] { ++schemaChecks; };
        manager.wipeAllData();
        manager.onSchemaChecked = nullptr;
        EXPECT_EQ (schemaChecks, 0);
        // Opened without a write: its log is still empty.
        EXPECT_EQ (juce::File (file.getFullPathName() + "-wal").getSize(), 0);

        EXPECT_TRUE (manager.isOpen());
        EXPECT_TRUE (manager.ftsAvailable.load());
        EXPECT_EQ (manager.getTotalCount(), 0);
        EXPECT_TRUE (newFiles().isEmpty());
        {
            const std::lock_guard<std::mutex> g (lock);
            ASSERT_EQ (writers.size(), 1);
            EXPECT_EQ (writers[0], prepared ? preparer : std::this_thread::get_id());
            ASSERT_EQ (writerLockFree.size(), 1);
            EXPECT_TRUE (writerLockFree[0]);
        }
        lockTakers.clear();
        RawDatabase raw (file);
        if (prepared)
            EXPECT_EQ (raw.value ("PRAGMA schema_version;"), schemaBefore);
        EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM pragma_table_info('SAMPLES') WHERE name IN ('MARKERS_JSON', 'RANDOM_KEY');"), "2");
        ASSERT_EQ (manager.insertSampleBatch ({ "/T/new.wav" }), 1);
        EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts WHERE samples_fts MATCH 'new';"), "1");
    }

    // One written and never used goes with the manager.
    const auto folder = makeTempFolder ("lib");
    {
        DatabaseManager manager (folder.getChildFile ("velto.db"));
        ASSERT_TRUE (manager.prepareEmptyLibrary());
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "velto.db.new-*").size(), 1);
    }
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "velto.db.new-*").isEmpty());
}
