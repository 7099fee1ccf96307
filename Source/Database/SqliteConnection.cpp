#include "SqliteConnection.h"

#include "SampleIdSet.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
unsigned int writerVersion (sqlite3* handle)
{
    unsigned int version = 0;
    sqlite3_file_control (handle, "main", SQLITE_FCNTL_DATA_VERSION, &version);
    return version;
}
} // namespace

SqliteConnection::~SqliteConnection()
{
    close();
}

bool SqliteConnection::exec (sqlite3* handle, const char* sql)
{
    if (handle == nullptr)
        return false;

    char* error = nullptr;
    const auto rc = sqlite3_exec (handle, sql, nullptr, nullptr, &error);
    sqlite3_free (error);
    return rc == SQLITE_OK;
}

juce::Result SqliteConnection::openWriter (const juce::File& file)
{
    const juce::ScopedLock sl (writerLock);

    // The library's paths are the user's alone: the database is made 0600, and SQLite
    // gives its journal files the database's mode. Files of older runs are narrowed too.
    const auto path = file.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close (fd);
    for (const auto* suffix : { "", "-wal", "-shm", "-journal" })
        ::chmod ((path + suffix).toRawUTF8(), 0600);

    sqlite3* handle = nullptr;
    const auto rc = sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &handle,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK || handle == nullptr)
    {
        const juce::String message = handle != nullptr ? juce::String::fromUTF8 (sqlite3_errmsg (handle))
                                                       : juce::String ("null handle");
        sqlite3_close (handle);
        writer = nullptr;
        return juce::Result::fail ("sqlite3_open failed: " + message);
    }

    SampleIdSet::registerSqlFunction (handle);
    installChangeHooks (handle);
    expectedWriterVersion.store (writerVersion (handle));
    writer = handle;
    return juce::Result::ok();
}

namespace
{
constexpr unsigned int changedLibrary = 1, changedHistory = 2, changedAny = 4;
// Past these, a commit's changed rows are not listed one by one, and older records go.
constexpr std::size_t maxIdsPerCommit = 100000, maxIdsKept = 300000;

// Tables no browser list reads: a commit that changes only these keeps every count. The loop
// lists' sizes and the values' counts change with SAMPLES but for their first count, which
// changes no list.
bool isUnreadByLists (const char* table)
{
    for (const auto* name : { "COVER_ART_CACHE", "PEAK_PYRAMIDS", "TRANSIENTS", "ANALYSIS_FAILURES", "SAVED_SEARCHES",
                              "STACKS", "STACK_SLOTS", "LOOP_LIST_SIZES", "SEARCH_PATHS_STAMP", "VALUE_COUNTS_STATE",
                              "VALUE_COUNTS_CATEGORY", "VALUE_COUNTS_TEMPO", "VALUE_COUNTS_KEY", "VALUE_COUNTS_TAGS" })
        if (std::strcmp (table, name) == 0)
            return true;
    return false;
}
} // namespace

void SqliteConnection::installChangeHooks (sqlite3* handle)
{
    hookedWriter = handle;
    // A DELETE without WHERE empties a table without reporting its rows to the update hook;
    // ignoring the action makes SQLite delete row by row instead (the rows still go). A DROP
    // asks for a delete too (of the schema table and of what it drops), where an ignored one
    // would skip the DROP: those pass.
    sqlite3_set_authorizer (handle, [] (void* self, int action, const char* name, const char*, const char*, const char*)
    {
        auto& dropping = static_cast<SqliteConnection*> (self)->droppingName;
        switch (action)
        {
            case SQLITE_DROP_TABLE: case SQLITE_DROP_TEMP_TABLE: case SQLITE_DROP_VIEW: case SQLITE_DROP_TEMP_VIEW:
            case SQLITE_DROP_VTABLE:
                dropping = name != nullptr ? name : "";
                return SQLITE_OK;
            case SQLITE_DELETE:
                if (name == nullptr || std::strncmp (name, "sqlite_", 7) == 0)
                    return SQLITE_OK;
                if (dropping == name)
                {
                    dropping.clear();
                    return SQLITE_OK;
                }
                return SQLITE_IGNORE;
            default:
                return SQLITE_OK;
        }
    }, this);

    sqlite3_update_hook (handle, [] (void* self, int, const char*, const char* table, sqlite3_int64 rowid)
    {
        auto& c = *static_cast<SqliteConnection*> (self);
        c.pendingChanges |= changedAny;
        if (std::strcmp (table, "SAMPLES") == 0 && ! c.pendingSampleOverflow)
        {
            if (c.pendingSampleIds.size() < maxIdsPerCommit)
            {
                c.pendingSampleIds.push_back (rowid);
            }
            else
            {
                c.pendingSampleOverflow = true;
                c.pendingSampleIds = {};
            }
        }
        if (std::strncmp (table, "VARIATION_", 10) == 0)
            c.pendingVariations = true;
        if (std::strcmp (table, "FOLDERS") == 0)
            c.pendingFolders = true;
        if (std::strcmp (table, "AUDITION_HISTORY") == 0)
            c.pendingChanges |= changedHistory;
        else if (! isUnreadByLists (table))
            c.pendingChanges |= changedLibrary;
    }, this);

    // Before the commit is visible: counts of a snapshot read now may be stale.
    sqlite3_commit_hook (handle, [] (void* self)
    {
        auto& c = *static_cast<SqliteConnection*> (self);
        // This commit's snapshot is the newest (a write needs it): whatever another process
        // committed before it shows here, and this commit will step the version once.
        c.compareWriterVersion (c.hookedWriter, 1);
        // A commit that changed no row (a schema change, an empty transaction) changes no
        // count, and may write nothing, so that no later hook would settle it.
        if (c.pendingChanges == 0)
            return 0;
        c.anyStarted.fetch_add (1);
        if (c.pendingChanges & changedLibrary)
        {
            const auto number = c.libraryStarted.fetch_add (1) + 1;
            if (! c.pendingSampleIds.empty() || c.pendingSampleOverflow || c.pendingVariations)
            {
                std::lock_guard<std::mutex> guard (c.sampleChangeLock);
                c.sampleChangeIds += c.pendingSampleIds.size();
                c.sampleChanges.push_back ({ number, std::move (c.pendingSampleIds), c.pendingSampleOverflow, c.pendingVariations });
                while (c.sampleChanges.size() > 1 && (c.sampleChangeIds > maxIdsKept || c.sampleChanges.size() > 1024))
                {
                    c.sampleChangeIds -= c.sampleChanges.front().ids.size();
                    c.sampleChangesDroppedThrough = c.sampleChanges.front().library;
                    c.sampleChanges.pop_front();
                }
            }
        }
        if (c.pendingChanges & changedHistory)
            c.historyStarted.fetch_add (1);
        if (c.pendingFolders)
            c.foldersStarted.fetch_add (1);
        c.pendingFolders = false;
        c.pendingChanges = 0;
        c.pendingSampleIds.clear();
        c.pendingSampleOverflow = false;
        c.pendingVariations = false;
        return 0;
    }, this);

    sqlite3_rollback_hook (handle, [] (void* self)
    {
        auto& c = *static_cast<SqliteConnection*> (self);
        c.pendingChanges = 0;
        c.pendingSampleIds.clear();
        c.pendingSampleOverflow = false;
        c.pendingVariations = false;
        c.pendingFolders = false;
        c.libraryVisible.store (c.libraryStarted.load());
        c.historyVisible.store (c.historyStarted.load());
        c.anyVisible.store (c.anyStarted.load());
        c.foldersVisible.store (c.foldersStarted.load());
    }, this);

    // After the commit, once readers can see it. This replaces SQLite's own hook, whose
    // automatic checkpoint it keeps (a passive one past 1000 pages).
    sqlite3_wal_hook (handle, [] (void* self, sqlite3* db, const char* name, int pages)
    {
        auto& c = *static_cast<SqliteConnection*> (self);
        c.expectedWriterVersion.store (writerVersion (db));
        c.libraryVisible.store (c.libraryStarted.load());
        c.historyVisible.store (c.historyStarted.load());
        c.anyVisible.store (c.anyStarted.load());
        c.foldersVisible.store (c.foldersStarted.load());
        if (pages >= 1000)
            sqlite3_wal_checkpoint_v2 (db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }, this);
}

void SqliteConnection::compareWriterVersion (sqlite3* handle, unsigned int stepsOfItsOwn)
{
    if (handle == nullptr)
        return;
    const auto version = writerVersion (handle);
    // A step not of our own: the writer found the file changed by another connection.
    // (A commit that failed after its hook also leaves one; counting it too only costs caches.)
    if (version != expectedWriterVersion.load())
        outsideSeen.fetch_add (1);
    expectedWriterVersion.store (version + stepsOfItsOwn);
}

bool SqliteConnection::noticeOutsideCommits()
{
    const juce::ScopedTryLock tl (writerLock);
    auto* handle = writer.load();
    if (! tl.isLocked() || handle == nullptr)
        return false;
    // A read on the writer looks at the newest commit.
    exec (handle, "PRAGMA data_version;");
    compareWriterVersion (handle, 0);
    return true;
}

void SqliteConnection::settleQuietCommits() const noexcept
{
    if (libraryVisible.load() == libraryStarted.load() && historyVisible.load() == historyStarted.load()
        && anyVisible.load() == anyStarted.load() && foldersVisible.load() == foldersStarted.load())
        return;
    // A commit that rewrote rows with the values they had writes no page, so the log hook
    // never comes for it. Once the writer is between transactions, every commit it started
    // has ended and readers see it.
    const juce::ScopedTryLock tl (writerLock);
    auto* handle = writer.load();
    if (! tl.isLocked() || handle == nullptr || sqlite3_get_autocommit (handle) == 0)
        return;
    libraryVisible.store (libraryStarted.load());
    historyVisible.store (historyStarted.load());
    anyVisible.store (anyStarted.load());
    foldersVisible.store (foldersStarted.load());
}

std::uint64_t SqliteConnection::folderCommits (bool& settled) const noexcept
{
    settleQuietCommits();
    const auto visible = foldersVisible.load();
    settled = visible == foldersStarted.load();
    return visible;
}

SqliteConnection::ChangeCount SqliteConnection::changeCount() const noexcept
{
    settleQuietCommits();
    ChangeCount count;
    count.outside = outsideSeen.load();
    count.library = libraryVisible.load();
    count.history = historyVisible.load();
    count.any = anyVisible.load();
    count.settled = count.library == libraryStarted.load() && count.history == historyStarted.load() && count.any == anyStarted.load();
    return count;
}

std::optional<std::vector<std::int64_t>> SqliteConnection::changedSampleIds (std::uint64_t after, std::uint64_t upTo) const
{
    std::vector<std::int64_t> ids;
    std::lock_guard<std::mutex> guard (sampleChangeLock);
    if (after < sampleChangesDroppedThrough)
        return std::nullopt;
    for (const auto& change : sampleChanges)
    {
        if (change.library <= after || change.library > upTo)
            continue;
        if (change.overflow)
            return std::nullopt;
        ids.insert (ids.end(), change.ids.begin(), change.ids.end());
    }
    std::sort (ids.begin(), ids.end());
    ids.erase (std::unique (ids.begin(), ids.end()), ids.end());
    return ids;
}

bool SqliteConnection::variationsChanged (std::uint64_t after, std::uint64_t upTo) const
{
    std::lock_guard<std::mutex> guard (sampleChangeLock);
    if (after < sampleChangesDroppedThrough)
        return true;
    for (const auto& change : sampleChanges)
        if (change.library > after && change.library <= upTo && change.variations)
            return true;
    return false;
}

void SqliteConnection::letReaderGo() const
{
    readersLetGo.fetch_add (1);
    if (readerWaiters.load() > 0)
    {
        const std::lock_guard<std::mutex> lock (readerWaitLock);
        readerFreed.notify_all();
    }
}

void SqliteConnection::waitForAReader (std::uint64_t seen) const
{
    ++readerWaiters;
    {
        std::unique_lock<std::mutex> lock (readerWaitLock);
        // A reader let go of without a read (opened, closed) wakes no one: looked at again
        // after a short while all the same.
        readerFreed.wait_for (lock, std::chrono::milliseconds (10), [&] { return readersLetGo.load() != seen; });
    }
    --readerWaiters;
}

void SqliteConnection::openReader (const juce::File& file)
{
    closeReaders();

    // The first slot last: `reader` turns non-null only once every slot is usable.
    for (int i = readerCount; --i >= 0;)
    {
        auto& slot = readers[(size_t) i];
        const juce::ScopedLock sl (slot.lock);

        sqlite3* handle = nullptr;
        const auto rc = sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &handle,
                                         SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK || handle == nullptr)
        {
            sqlite3_close (handle);
            closeReaders();
            return;
        }

        sqlite3_busy_timeout (handle, 3000);
        exec (handle, "PRAGMA busy_timeout=3000;");
        exec (handle, "PRAGMA temp_store=MEMORY;");
        // No reader maps the file. After any commit SQLite lets a reader's whole view of the
        // file go, and each page it reads after that is mapped again by a fault, far dearer
        // on some machines than a copy into its cache (a count after an audition, a folder's
        // first count while the warm-up maps the path file). The cache holds what one read
        // of a list touches between two commits.
        exec (handle, "PRAGMA mmap_size=0;");
        exec (handle, "PRAGMA cache_size=-64000;");
        SampleIdSet::registerSqlFunction (handle);
        slot.handle = handle;
    }
}

void SqliteConnection::closeReaders()
{
    for (auto& slot : readers)
    {
        const juce::ScopedLock sl (slot.lock);
        if (auto* handle = slot.handle.exchange (nullptr))
            sqlite3_close (handle);
    }
}

SqliteConnection::Released SqliteConnection::release()
{
    Released handles;
    for (auto& slot : readers)
    {
        const juce::ScopedLock sl (slot.lock);
        if (auto* handle = slot.handle.exchange (nullptr))
            handles.readers.push_back (handle);
    }
    const juce::ScopedLock sl (writerLock);
    handles.writer = writer.exchange (nullptr);
    return handles;
}

void SqliteConnection::closeReleased (Released handles)
{
    // While the writer is open no reader is the last connection, so none checkpoints or
    // deletes the log; the writer is told not to.
    for (auto* handle : handles.readers)
        sqlite3_close_v2 (handle);
    if (handles.writer != nullptr)
    {
        sqlite3_db_config (handles.writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close_v2 (handles.writer);
    }
}

void SqliteConnection::close (bool checkpoint)
{
    closeReaders();

    const juce::ScopedLock sl (writerLock);
    if (auto* handle = writer.load())
    {
        if (checkpoint)
            exec (handle, "PRAGMA wal_checkpoint(TRUNCATE);");
        else
            sqlite3_db_config (handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // close_v2 so that a statement someone forgot to finalize cannot keep the handle alive
        sqlite3_close_v2 (handle);
        writer = nullptr;
    }
}
