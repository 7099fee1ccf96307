#include "SqliteConnection.h"

#include "SampleIdSet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    writer = handle;
    return juce::Result::ok();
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
        exec (handle, "PRAGMA mmap_size=30000000000;");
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

void SqliteConnection::close()
{
    closeReaders();

    const juce::ScopedLock sl (writerLock);
    if (auto* handle = writer.load())
    {
        exec (handle, "PRAGMA wal_checkpoint(TRUNCATE);");
        // close_v2 so that a statement someone forgot to finalize cannot keep the handle alive
        sqlite3_close_v2 (handle);
        writer = nullptr;
    }
}
