/*
 * Runs a group of writes as a transaction, or as a savepoint inside one already open, and undoes
 * it on destruction unless commit() succeeded. What begin() finds decides which statements the
 * later calls use.
 */
#include "ScopedTransaction.h"

#include "SqliteConnection.h"

namespace
{
constexpr const char* kSavepointBegin = "SAVEPOINT velto_nested;";
constexpr const char* kSavepointRelease = "RELEASE velto_nested;";
// ROLLBACK TO undoes the changes but leaves the savepoint open, so it is released as well.
constexpr const char* kSavepointRollback = "ROLLBACK TO velto_nested; RELEASE velto_nested;";
} // namespace

ScopedTransaction::~ScopedTransaction()
{
    rollback();
}

bool ScopedTransaction::begin()
{
    if (db == nullptr || begun)
        return false;

    // Savepoints nest by name: ROLLBACK TO / RELEASE act on the innermost one.
    nested = sqlite3_get_autocommit (db) == 0;
    begun = SqliteConnection::exec (db, nested ? kSavepointBegin : "BEGIN TRANSACTION;");
    return begun;
}

bool ScopedTransaction::commit()
{
    if (db == nullptr || ! begun || committed)
        return committed;

    if (SqliteConnection::exec (db, nested ? kSavepointRelease : "COMMIT;"))
    {
        committed = true;
        return true;
    }

    rollback();
    return false;
}

void ScopedTransaction::rollback()
{
    if (db == nullptr || ! begun || committed)
        return;

    SqliteConnection::exec (db, nested ? kSavepointRollback : "ROLLBACK;");
    // Makes a second rollback, such as the destructor's, do nothing.
    begun = false;
}
