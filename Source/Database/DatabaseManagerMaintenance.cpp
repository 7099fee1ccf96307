// Operations on the library as a whole: folder removal, orphan clean-up, restoring
// remounted folders, rebuilding the search index and wiping the library
// (part of DatabaseManager).
#include "DatabaseManager.h"

#include "FolderPathMatch.h"
#include "LibraryTotalFile.h"
#include "SampleRemoval.h"
#include "SamplePathIndexFile.h"
#include "SqliteStatement.h"
#include "Platform/DetachedThread.h"
#include "Platform/SafeFileOps.h"
#include "SetAsideFiles.h"

#include <string>
#include <string_view>
#include <unordered_set>

namespace
{
constexpr const char* kSamplesUnderFolder = "SELECT ID FROM SAMPLES WHERE FILEPATH = ? OR (FILEPATH >= ? AND FILEPATH < ?);";
constexpr const char* kRestoreUnderFolder =
    "UPDATE SAMPLES SET IS_MISSING=0 WHERE IS_MISSING=1 AND (FILEPATH = ? OR (FILEPATH >= ? AND FILEPATH < ?));";

void bindFolder (SqliteStatement& statement, const FolderPathMatch& match)
{
    statement.bindText (1, match.exact);
    statement.bindText (2, match.lower);
    statement.bindText (3, match.upper);
}

// Puts the writer back to normal durability however removeFolder ends.
struct SyncRestore
{
    explicit SyncRestore (sqlite3* handle) : db (handle) {}
    ~SyncRestore() { SqliteConnection::exec (db, "PRAGMA synchronous=NORMAL;"); }
    sqlite3* db;
};

// The registered folders as a set: a sample is tested through its own ancestors (one
// lookup per "/" in its path) instead of against every folder. Covers exactly what
// FolderPathMatch::matches covers.
class FolderRoots
{
public:
    explicit FolderRoots (const std::vector<FolderRepository::FolderInfo>& folders)
    {
        for (const auto& folder : folders)
        {
            if (const auto match = FolderPathMatch::forFolder (folder.path))
            {
                if (match->exact == "/")
                    coversEveryAbsolutePath = true;
                else
                    storage.push_back (match->exact.toStdString());
            }
        }
        for (const auto& root : storage)
            roots.insert (root);
    }

    bool covers (const juce::String& path) const
    {
        const std::string_view p (path.toRawUTF8(), path.getNumBytesAsUTF8());
        if (coversEveryAbsolutePath && ! p.empty() && p.front() == '/')
            return true;
        if (roots.count (p) != 0)
            return true;
        for (size_t i = 1; i < p.size(); ++i)
            if (p[i] == '/' && roots.count (p.substr (0, i)) != 0)
                return true;
        return false;
    }

private:
    std::vector<std::string> storage;             // owns the text the views point into
    std::unordered_set<std::string_view> roots;
    bool coversEveryAbsolutePath = false;
};

// Every (id, path) of the library; nothing when the read failed, so that a failed read
// never turns into "these samples are orphans".
std::optional<std::vector<std::pair<int, juce::String>>> readAllSamplePaths (const SqliteConnection& connection)
{
    using Rows = std::vector<std::pair<int, juce::String>>;
    return connection.tryRead<Rows> ([] (sqlite3* handle) -> std::optional<Rows>
    {
        Rows rows;
        SqliteStatement select (handle, "SELECT ID, FILEPATH FROM SAMPLES;");
        while (select.next())
            rows.emplace_back (select.columnInt (0), select.isNull (1) ? juce::String() : select.columnText (1));
        if (select.failed())
            return std::nullopt;
        return rows;
    });
}
} // namespace

void DatabaseManager::removeFolder (const juce::String& folderPath)
{
    const juce::ScopedLock sl (dbMutex);

    // A blank path would otherwise reach every sample of the library.
    const auto match = FolderPathMatch::forFolder (folderPath);
    if (! match || db == nullptr)
        return;

    SqliteConnection::exec (db, "PRAGMA synchronous=OFF;");
    const SyncRestore restore (db);

    ScopedTransaction transaction (db);
    if (! transaction.begin())
        return;

    {
        if (! SampleRemoval::clearList (db))
            return;
        SqliteStatement listSamples (db, juce::String ("INSERT INTO ") + SampleRemoval::listTable + " (ID) " + kSamplesUnderFolder);
        bindFolder (listSamples, *match);
        if (! listSamples.execute())
            return;
        if (removeListedSamples() < 0)
            return;
    }

    {
        // The row as registered, with or without a trailing "/": its samples are gone.
        SqliteStatement deleteFolder (db, "DELETE FROM FOLDERS WHERE PATH=? OR PATH=?;");
        deleteFolder.bindText (1, folderPath);
        deleteFolder.bindText (2, match->exact);
        if (! deleteFolder.execute())
            return;
    }

    coverArt.removeUnderPath (folderPath);
    transaction.commit();
}

DatabaseManager::FolderContents DatabaseManager::folderContents (const juce::String& folderPath) const
{
    const auto match = FolderPathMatch::forFolder (folderPath);
    if (! match)
        return {};
    return connection.withReader ([&match] (sqlite3* handle)
    {
        FolderContents contents;
        SqliteStatement select (handle,
                                "SELECT COUNT(*), TOTAL(IFNULL(TAGS,'')<>''), TOTAL(IFNULL(RATING,0)>0), TOTAL(IFNULL(NOTE,'')<>''),"
                                " TOTAL(EXISTS (SELECT 1 FROM CRATE_MEMBERS M WHERE M.SAMPLE_ID = SAMPLES.ID))"
                                " FROM SAMPLES WHERE FILEPATH = ? OR (FILEPATH >= ? AND FILEPATH < ?);");
        bindFolder (select, *match);
        if (select.next())
        {
            contents.samples = select.columnInt (0);
            contents.tagged = select.columnInt (1);
            contents.rated = select.columnInt (2);
            contents.noted = select.columnInt (3);
            contents.inCollections = select.columnInt (4);
        }
        return contents;
    }, FolderContents {});
}

int DatabaseManager::cleanOrphanedFiles (int libraryGeneration)
{
    const int library = libraryGeneration < 0 ? getLibraryGeneration() : libraryGeneration;
    // Samples first, folders second: a folder is registered before its files are enrolled,
    // so every sample read here has its folder in the list read after it. A folder renamed
    // between the two reads moves its rows too: each delete checks the path it judged.
    const auto samples = readAllSamplePaths (connection);
    if (! samples)
        return 0;

    const auto folderList = folders.tryList();
    if (! folderList)
        return 0;

    const FolderRoots roots (*folderList);
    std::vector<std::pair<int, juce::String>> orphans;
    for (const auto& [id, path] : *samples)
        if (! roots.covers (path))
            orphans.emplace_back (id, path);

    if (orphans.empty())
        return 0;

    // A wipe between the reads and the delete gave the ids to the new library's samples.
    sqlite3_int64 removed = 0;
    bool committed = false;
    writeIfLibrary (library, [&]
    {
        committed = connection.withWriterTransaction ([&] (sqlite3* handle)
        {
            return SampleRemoval::clearList (handle) && SampleRemoval::listWhereStillAt (handle, orphans)
                   && (removed = removeListedSamples()) >= 0;
        });
    });

    return committed ? (int) removed : 0;
}

sqlite3_int64 DatabaseManager::removeListedSamples()
{
    const juce::ScopedLock sl (dbMutex);
    SqliteStatement counts (db, juce::String ("SELECT (SELECT COUNT(*) FROM ") + SampleRemoval::listTable + "), (SELECT COUNT(*) FROM SAMPLES);");
    if (! counts.next())
        return -1;
    const bool withoutIndexes = SampleRemoval::quickerWithoutIndexes (counts.columnInt64 (0), counts.columnInt64 (1));
    counts.reset();
    if (withoutIndexes && ! dropSampleIndexes())
        return -1;
    const auto removed = SampleRemoval::removeListed (db);
    if (removed < 0 || (withoutIndexes && ! createSampleIndexes()))
        return -1;
    return removed;
}

int DatabaseManager::restoreMissingForMountedFolders()
{
    const auto folderList = folders.tryList();
    if (! folderList)
        return 0;

    std::vector<FolderPathMatch> mounted;
    for (const auto& folder : *folderList)
    {
        if (! folder.active)
            continue;
        auto match = FolderPathMatch::forFolder (folder.path);
        if (match && juce::File::isAbsolutePath (match->exact) && juce::File (match->exact).isDirectory())
            mounted.push_back (std::move (*match));
    }

    if (mounted.empty())
        return 0;

    int total = 0;
    const bool committed = connection.withWriterTransaction ([&] (sqlite3* handle)
    {
        SqliteStatement restore (handle, kRestoreUnderFolder);
        for (const auto& match : mounted)
        {
            bindFolder (restore, match);
            if (! restore.execute())
                return false;
            // Nested folders count each sample once: the second pass finds its flag cleared.
            total += sqlite3_changes (handle);
            restore.reset();
        }
        return true;
    });

    return committed ? total : 0;
}

void DatabaseManager::rebuildFtsIndex()
{
    const juce::ScopedLock sl (dbMutex);
    SqliteConnection::exec (db, "INSERT INTO samples_fts(samples_fts) VALUES('rebuild');");
}

void DatabaseManager::wipeAllData()
{
    // The new library's schema is written before the writer lock is taken: those writes can
    // take seconds behind a busy disk, and every write of the window (and every worker a
    // quit or "Remove ALL" waits for) would queue behind them.
    bool alreadyWritten = false;
    {
        const juce::ScopedLock pl (preparedLock);
        alreadyWritten = preparedLibrary.existsAsFile();
    }
    if (! alreadyWritten)
        prepareEmptyLibrary();

    const juce::ScopedLock sl (dbMutex);
    ++libraryGeneration;
    folders.forget();

    finalizeCachedStatements();
    // Its files are deleted next: writing the log back into them first is wasted time.
    // Closing unmaps the whole file from every handle, which takes a while on a large
    // library: a thread of its own does it, once the files are aside.
    auto oldHandles = connection.release();
    db = nullptr;
    ftsAvailable = false;

    // Only this library's own files: the database, its log companions and the cover-art
    // thumbnails beside it. The rest of "cache", the settings and the audio stay.
    // They are renamed aside at once and deleted on a thread of their own: deleting a
    // large library's file or its thumbnails takes long. What a quit interrupts goes at
    // the next start (SetAsideFiles).
    const auto folder = databaseFile.getParentDirectory();
    const auto stamp = ".old-" + juce::String (juce::Time::currentTimeMillis());
    std::vector<juce::File> aside;
    const auto setAside = [&aside, &stamp] (const juce::File& f)
    {
        if (! f.exists())
            return;
        const juce::File to (f.getFullPathName() + stamp);
        if (SafeFileOps::moveNoReplace (f, to).wasOk())
            aside.push_back (to);
        else if (f.isDirectory())
            f.deleteRecursively();
        else
            f.deleteFile();
    };
    setAside (folder.getChildFile ("cache").getChildFile ("cover-art"));
    // One file, gone at once: every path of the old library (and its loop flags).
    SamplePathIndexFile::forLibrary (databaseFile).deleteFile();
    SamplePathIndexFile::loopFlagsBeside (SamplePathIndexFile::forLibrary (databaseFile)).deleteFile();
    LibraryTotalFile::beside (SamplePathIndexFile::forLibrary (databaseFile)).deleteFile();
    for (const auto* suffix : { "", "-wal", "-shm" })
        setAside (juce::File (databaseFile.getFullPathName() + suffix));
    auto closing = [handles = std::move (oldHandles), aside, hook = onClosingWipedLibrary]() mutable
    {
        if (hook)
            hook();
        SqliteConnection::closeReleased (std::move (handles));
        SetAsideFiles::remove (aside);
    };
    if (! launchDetachedThread (closing))
        closing();

    juce::File prepared;
    {
        const juce::ScopedLock pl (preparedLock);
        std::swap (prepared, preparedLibrary);
    }
    const bool inPlace = prepared.existsAsFile() && SafeFileOps::moveNoReplace (prepared, databaseFile).wasOk();
    if (! inPlace)
        prepared.deleteFile();
    open (inPlace);
    if (! inPlace && onEmptyLibraryWritten)
        onEmptyLibraryWritten();
    if (onWipedLibraryOpened)
        onWipedLibraryOpened();
}

bool DatabaseManager::prepareEmptyLibrary()
{
    const juce::File file (databaseFile.getFullPathName() + ".new-" + juce::String (juce::Time::currentTimeMillis()));
    const auto logs = [&file]
    {
        return std::vector<juce::File> { juce::File (file.getFullPathName() + "-wal"), juce::File (file.getFullPathName() + "-shm") };
    };
    bool written = false;
    {
        DatabaseManager empty (file);
        written = empty.isOpen() && empty.ftsAvailable.load();
    }
    // Closing wrote the log back into the file and removed it: one file to rename into place.
    for (const auto& log : logs())
        written = written && ! log.exists();
    if (! written)
    {
        auto all = logs();
        all.push_back (file);
        SetAsideFiles::remove (all);
        return false;
    }
    if (onEmptyLibraryWritten)
        onEmptyLibraryWritten();

    juce::File previous;
    {
        const juce::ScopedLock pl (preparedLock);
        previous = preparedLibrary;
        preparedLibrary = file;
    }
    if (previous != file)
        previous.deleteFile();
    return true;
}

void SetAsideFiles::remove (const std::vector<juce::File>& files)
{
    for (const auto& f : files)
    {
        if (f.isDirectory())
            f.deleteRecursively();
        else
            f.deleteFile();
    }
}

int SetAsideFiles::removeLeftovers (const juce::File& databaseFile, juce::int64 olderThanMs)
{
    const auto stampedBefore = [olderThanMs] (const juce::String& digits)
    {
        return digits.isNotEmpty() && digits.containsOnly ("0123456789") && digits.getLargeIntValue() < olderThanMs;
    };
    // "<name><suffix>.old-<digits>" beside the library and "cover-art.old-<digits>" in its cache.
    const auto isSetAside = [&stampedBefore] (const juce::String& name, const juce::String& stem)
    {
        if (! name.startsWith (stem))
            return false;
        const auto tail = name.fromLastOccurrenceOf (".old-", false, false);
        return name.contains (".old-") && stampedBefore (tail);
    };
    // "<name>.new-<digits>" (and its log files): an empty library a wipe never put in place.
    const auto isUnusedNew = [&stampedBefore] (const juce::String& name, const juce::String& stem)
    {
        if (! name.startsWith (stem + ".new-"))
            return false;
        auto tail = name.fromFirstOccurrenceOf (stem + ".new-", false, false);
        if (tail.endsWith ("-wal") || tail.endsWith ("-shm"))
            tail = tail.dropLastCharacters (4);
        return stampedBefore (tail);
    };
    std::vector<juce::File> found;
    const auto folder = databaseFile.getParentDirectory();
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, databaseFile.getFileName() + "*"))
        if (isSetAside (f.getFileName(), databaseFile.getFileName()) || isUnusedNew (f.getFileName(), databaseFile.getFileName()))
            found.push_back (f);
    for (const auto& f : folder.getChildFile ("cache").findChildFiles (juce::File::findDirectories, false, "cover-art.old-*"))
        if (isSetAside (f.getFileName(), "cover-art") && ! f.isSymbolicLink())
            found.push_back (f);
    remove (found);
    return (int) found.size();
}
