#pragma once

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ScopedTransaction.h"

// The handles on the library file: one read-write handle for every write and a small
// pool of read-only handles for reads, each guarded by its own lock. A read takes the
// first reader that is free, so a long background scan never keeps the browser waiting.
// Owned by DatabaseManager (first member); the repositories hold a reference to it.
// Any thread may call it. Lock order: writerLock, then a reader lock; no read takes two.
class SqliteConnection
{
public:
    SqliteConnection() = default;
    ~SqliteConnection();

    // Runs one SQL text without a row callback; true when it returned SQLITE_OK.
    static bool exec (sqlite3* handle, const char* sql);

    // Opens (or creates) the file read-write into `writer`.
    juce::Result openWriter (const juce::File& file);

    // Opens the file read-only into every reader slot (`reader` is the first); on failure
    // reads fall back to the writer.
    void openReader (const juce::File& file);

    // Closes the reader, checkpoints and truncates the write-ahead log, closes the writer.
    // Without the checkpoint for files about to be deleted, whose log is not worth writing back.
    void close (bool checkpoint = true);

    bool isOpen() const noexcept { return writer.load() != nullptr; }

    // The open handles, taken out so that another thread can close them (closing unmaps a
    // large library's file, which takes a while). The connection is left closed.
    struct Released
    {
        sqlite3* writer = nullptr;
        std::vector<sqlite3*> readers;
    };
    Released release();
    // Closes handles taken out by release(): readers first, then the writer without writing
    // its log back. No log file is deleted, so the files may be renamed aside beforehand and
    // a new library opened under the old names.
    static void closeReleased (Released handles);

    // Runs body(writerHandle) in one transaction and commits when it returns true.
    // Inside an open transaction of the same thread it runs in a savepoint instead.
    template <typename Body>
    bool withWriterTransaction (Body&& body)
    {
        const juce::ScopedLock sl (writerLock);
        auto* handle = writer.load();
        if (handle == nullptr)
            return false;

        ScopedTransaction transaction (handle);
        if (! transaction.begin())
            return false;

        if (! body (handle))
        {
            transaction.rollback();
            return false;
        }
        return transaction.commit();
    }

    // The read rule: a reader under its lock when open (a free one; when all are busy, the
    // first let go), else the writer under its lock. fn receives the handle and
    // returns the result; `emptyResult` when no handle is open.
    template <typename Fn, typename Result>
    Result withReader (Fn&& fn, Result emptyResult) const
    {
        std::optional<Result> result;
        if (useReader ([&] (sqlite3* handle) { result.emplace (fn (handle)); }))
            return std::move (*result);

        const juce::ScopedLock sl (writerLock);
        if (auto* handle = writer.load())
            return fn (handle);
        return emptyResult;
    }

    // Like withReader, for callers that must tell a failed query from an empty answer
    // (for example before deleting what is missing from the answer): fn returns
    // std::optional<T>, empty when its statement failed; no open handle also gives empty.
    template <typename T, typename Fn>
    std::optional<T> tryRead (Fn&& fn) const
    {
        std::optional<T> result;
        if (useReader ([&] (sqlite3* handle) { result = fn (handle); }))
            return result;

        const juce::ScopedLock sl (writerLock);
        if (auto* handle = writer.load())
            return fn (handle);
        return std::nullopt;
    }

    static constexpr int readerCount = 4;

    // What this process's commits have changed, for caches of what lists hold. `library`
    // counts commits that changed a table a browser list reads (every table but the
    // audition history and a few caches no list reads), `history` those that changed the
    // audition history, `any` every commit. Each is counted as its commit starts and again
    // once readers can see it; a counter whose two counts differ has a commit in flight.
    struct ChangeCount
    {
        std::uint64_t library = 0, history = 0, any = 0;
        std::uint64_t outside = 0; // other connections' commits the writer has noticed (see outsideCommits)
        bool settled = false; // no commit in flight: readers see every commit counted
        bool operator== (const ChangeCount& o) const noexcept
        {
            return library == o.library && history == o.history && any == o.any && outside == o.outside && settled == o.settled;
        }
    };
    ChangeCount changeCount() const noexcept;

    // This process's commits that changed the library folders, counted like ChangeCount's;
    // `settled` is false while one of them is in flight.
    std::uint64_t folderCommits (bool& settled) const noexcept;

    // How many times the writer has found the file changed by another connection (another
    // process: the readers never write) since it opened. Looked at as each of this process's
    // commits starts, so a commit of another process between two of ours is always counted
    // by the second; one after our last is counted by noticeOutsideCommits.
    std::uint64_t outsideCommits() const noexcept { return outsideSeen.load(); }
    // Looks at the file from the writer now, when the writer is free (never waits for it);
    // false when it is busy.
    bool noticeOutsideCommits();

    // The SAMPLES rows (by id) that this process's commits numbered after `after` up to
    // `upTo` in ChangeCount::library may have changed; empty optional when they are not all
    // known (a commit changed too many rows, or its record was dropped for newer ones).
    std::optional<std::vector<std::int64_t>> changedSampleIds (std::uint64_t after, std::uint64_t upTo) const;
    // Whether those commits may have changed the variation sets or their members (true when
    // not all are known).
    bool variationsChanged (std::uint64_t after, std::uint64_t upTo) const;

    struct ReaderSlot
    {
        std::atomic<sqlite3*> handle { nullptr };
        juce::CriticalSection lock;
    };

    std::atomic<sqlite3*> writer { nullptr };
    mutable juce::CriticalSection writerLock;
    mutable std::array<ReaderSlot, readerCount> readers;
    // The first reader: null exactly when no reader is open.
    std::atomic<sqlite3*>& reader = readers[0].handle;
    juce::CriticalSection& readerLock = readers[0].lock;

private:
    // Runs use(handle) on a reader; false when no reader is open. When all are busy it waits
    // for whichever is let go first: one may be held for seconds (a list's ids read while the
    // paths are still being read), and a wait for that one in particular would hold a block
    // of rows for as long.
    template <typename Use>
    bool useReader (Use&& use) const
    {
        for (;;)
        {
            if (reader.load() == nullptr)
                return false;
            const auto seen = readersLetGo.load();
            for (auto& slot : readers)
            {
                bool used = false;
                {
                    const juce::ScopedTryLock tl (slot.lock);
                    if (! tl.isLocked())
                        continue;
                    if (auto* handle = slot.handle.load())
                    {
                        used = true;
                        use (handle);
                    }
                }
                if (used)
                {
                    letReaderGo();
                    return true;
                }
            }
            waitForAReader (seen);
        }
    }
    void letReaderGo() const;
    void waitForAReader (std::uint64_t seen) const;

    void closeReaders();
    void installChangeHooks (sqlite3* handle);

    // Touched by the writer's hooks, which run on the writing thread under its handle's mutex.
    unsigned int pendingChanges = 0;
    std::string droppingName; // the writer's authorizer: the table a DROP being prepared removes
    std::vector<std::int64_t> pendingSampleIds;
    bool pendingSampleOverflow = false;
    bool pendingVariations = false;
    bool pendingFolders = false;
    struct SampleChange
    {
        std::uint64_t library = 0;        // the commit's number in the library count
        std::vector<std::int64_t> ids;
        bool overflow = false;            // too many rows to list
        bool variations = false;          // it changed a variation table too
    };
    mutable std::mutex sampleChangeLock;
    std::deque<SampleChange> sampleChanges;      // oldest first; under sampleChangeLock
    std::size_t sampleChangeIds = 0;             // ids held in sampleChanges
    std::uint64_t sampleChangesDroppedThrough = 0; // records up to this number were dropped
    // The writer's data version (SQLITE_FCNTL_DATA_VERSION: one step per commit of its own and
    // per change of another connection it found) expected when nothing else wrote.
    std::atomic<unsigned int> expectedWriterVersion { 0 };
    sqlite3* hookedWriter = nullptr;
    std::atomic<std::uint64_t> outsideSeen { 0 };
    void compareWriterVersion (sqlite3* handle, unsigned int stepsOfItsOwn);

    std::atomic<std::uint64_t> libraryStarted { 0 }, historyStarted { 0 }, anyStarted { 0 };
    mutable std::atomic<std::uint64_t> libraryVisible { 0 }, historyVisible { 0 }, anyVisible { 0 };
    std::atomic<std::uint64_t> foldersStarted { 0 };
    mutable std::atomic<std::uint64_t> foldersVisible { 0 };
    void settleQuietCommits() const noexcept;

    // Reads let go of a reader (readersLetGo counts them) wake those waiting for one.
    mutable std::atomic<std::uint64_t> readersLetGo { 0 };
    mutable std::atomic<int> readerWaiters { 0 };
    mutable std::mutex readerWaitLock;
    mutable std::condition_variable readerFreed;

    JUCE_DECLARE_NON_COPYABLE (SqliteConnection)
};
