#pragma once

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <atomic>
#include <optional>

#include "ScopedTransaction.h"

// The two handles on the library file: one read-write handle for every write and one
// read-only handle for reads, each guarded by its own lock.
// Owned by DatabaseManager (first member); the repositories hold a reference to it.
// Any thread may call it. Lock order: writerLock, then readerLock; no read takes both.
class SqliteConnection
{
public:
    SqliteConnection() = default;
    ~SqliteConnection();

    // Runs one SQL text without a row callback; true when it returned SQLITE_OK.
    static bool exec (sqlite3* handle, const char* sql);

    // Opens (or creates) the file read-write into `writer`.
    juce::Result openWriter (const juce::File& file);

    // Opens the file read-only into `reader`; on failure reads fall back to the writer.
    void openReader (const juce::File& file);

    // Closes the reader, checkpoints and truncates the write-ahead log, closes the writer.
    void close();

    bool isOpen() const noexcept { return writer.load() != nullptr; }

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

    // The read rule: the reader under its lock when open, else the writer under its lock.
    // fn receives the handle and returns the result; `emptyResult` when no handle is open.
    template <typename Fn, typename Result>
    Result withReader (Fn&& fn, Result emptyResult) const
    {
        if (reader.load() != nullptr)
        {
            const juce::ScopedLock sl (readerLock);
            if (auto* handle = reader.load())
                return fn (handle);
        }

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
        // The read rule spelled out rather than through withReader: copying an empty
        // optional through it trips a false maybe-uninitialized warning in GCC 12.
        if (reader.load() != nullptr)
        {
            const juce::ScopedLock sl (readerLock);
            if (auto* handle = reader.load())
                return fn (handle);
        }

        const juce::ScopedLock sl (writerLock);
        if (auto* handle = writer.load())
            return fn (handle);
        return std::nullopt;
    }

    std::atomic<sqlite3*> writer { nullptr };
    mutable juce::CriticalSection writerLock;
    std::atomic<sqlite3*> reader { nullptr };
    mutable juce::CriticalSection readerLock;

private:
    JUCE_DECLARE_NON_COPYABLE (SqliteConnection)
};
