/*
 * Runs SQL on a library file as one transaction, taking the write lock first and committing last.
 * Both of those steps go through pumpUntil and are repeated while SQLite reports the file busy or
 * locked; the statements between them run once.
 */
#include "WriteWhenFree.h"

#include <gtest/gtest.h>

namespace velto::test
{
namespace
{
int run (sqlite3* handle, const std::string& sql, std::string& message)
{
    char* error = nullptr;
    const auto rc = sqlite3_exec (handle, sql.c_str(), nullptr, nullptr, &error);
    message = error != nullptr ? error : sqlite3_errmsg (handle);
    sqlite3_free (error);
    return rc;
}

bool isBusy (int rc)
{
    // The low byte is the primary code, so extended codes count too: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff is 5, SQLITE_BUSY.
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}
} // namespace

bool writeWhenFree (RawDatabase& db, const std::string& sql, int timeoutMs)
{
    std::string message;
    int rc = SQLITE_OK;
    // The write lock first: once it is held, nothing of the window's can make a statement
    // fail half way.
    pumpUntil ([&] { return ! isBusy (rc = run (db.handle, "BEGIN IMMEDIATE;", message)); }, timeoutMs);
    if (rc == SQLITE_OK)
    {
        rc = run (db.handle, sql, message);
        if (rc == SQLITE_OK)
            pumpUntil ([&] { return ! isBusy (rc = run (db.handle, "COMMIT;", message)); }, timeoutMs);
        std::string ignored;
        // Some errors have already rolled the transaction back, and a second ROLLBACK would itself
        // fail. Its text goes to `ignored`, so `message` keeps the error that is reported.
        if (rc != SQLITE_OK && sqlite3_get_autocommit (db.handle) == 0)
            run (db.handle, "ROLLBACK;", ignored);
    }
    if (rc != SQLITE_OK)
        ADD_FAILURE() << "\"" << sql << "\" did not go in: " << message << (isBusy (rc) ? " (the file stayed busy)" : "");
    return rc == SQLITE_OK;
}

bool writeWhenFree (const juce::File& library, const std::string& sql, int timeoutMs)
{
    RawDatabase db (library);
    return writeWhenFree (db, sql, timeoutMs);
}
} // namespace velto::test
