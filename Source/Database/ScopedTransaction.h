#pragma once

#include <sqlite3.h>

// Transaction guard for one multi-statement write: rolls back unless committed.
// When the handle already has a transaction open (an operation called inside
// withWriterTransaction), it uses a savepoint instead, so the inner operation still
// takes effect, can fail on its own, and leaves the outer decision to its caller.
// Lives on the stack of the thread that holds the writer lock.
struct ScopedTransaction
{
    explicit ScopedTransaction (sqlite3* handle) noexcept : db (handle) {}
    ~ScopedTransaction();

    // "BEGIN TRANSACTION;" or a savepoint when a transaction is open; false when it failed.
    bool begin();

    // Commits (or releases the savepoint); on failure rolls back and returns false.
    bool commit();

    // Undoes everything since begin(); harmless when nothing is open.
    void rollback();

    sqlite3* db = nullptr;
    bool begun = false;
    bool committed = false;
    bool nested = false;

    ScopedTransaction (const ScopedTransaction&) = delete;
    ScopedTransaction& operator= (const ScopedTransaction&) = delete;
};
