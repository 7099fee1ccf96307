// Opening, the writer/reader rule, transactions and closing of the library database.
#include "Database/DatabaseManager.h"
#include "Database/SqliteStatement.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace velto::test;

namespace
{
int countSamples (DatabaseManager& manager)
{
    return manager.connection.withReader ([] (sqlite3* handle)
    {
        SqliteStatement count (handle, "SELECT COUNT(*) FROM SAMPLES;");
        return count.next() ? count.columnInt (0) : -1;
    }, -2);
}

bool execInBody (DatabaseManager& manager, const char* sql)
{
    return SqliteConnection::exec (manager.connection.writer.load(), sql);
}

// Kilobytes of the file's memory-mapped views that are in this process's page tables.
long mappedKilobytesOf (const juce::File& file)
{
    const auto path = file.getFullPathName();
    long kilobytes = 0;
    bool inFile = false;
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/self/smaps").loadFileAsString());
    for (const auto& line : lines)
    {
        // A mapping's first line starts with its address range ("7f12...-7f34..."); the lines
        // about it that follow start with a name and a colon ("Rss:").
        const auto first = line.upToFirstOccurrenceOf (" ", false, false);
        if (first.containsChar ('-') && ! first.containsChar (':'))
            inFile = line.endsWith (" " + path);
        else if (inFile && line.startsWith ("Rss:"))
            kilobytes += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    }
    return kilobytes;
}
} // namespace

TEST (DatabaseConnection, ReadsUseReaderAndFallBackToWriter)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    ASSERT_NE (manager.connection.reader.load(), nullptr);
    ASSERT_EQ (manager.insertSampleBatch ({ "/x/1.wav", "/x/2.wav" }), 2);

    sqlite3* used = nullptr;
    manager.connection.withReader ([&] (sqlite3* h) { used = h; return 0; }, 0);
    EXPECT_EQ (used, manager.connection.reader.load());

    // A reader that fails to open leaves reads on the writer.
    manager.connection.openReader (file.getSiblingFile ("missing").getChildFile ("none.db"));
    EXPECT_EQ (manager.connection.reader.load(), nullptr);
    manager.connection.withReader ([&] (sqlite3* h) { used = h; return 0; }, 0);
    EXPECT_EQ (used, manager.connection.writer.load());
    EXPECT_EQ (countSamples (manager), 2);
}

TEST (DatabaseConnection, ReaderSeesCommittedStateDuringWriterTransaction)
{
    DatabaseManager manager (freshDatabaseFile());
    ASSERT_EQ (manager.insertSampleBatch ({ "/x/1.wav" }), 1);
    const bool committed = manager.withWriterTransaction ([&]
    {
        manager.insertSampleBatch ({ "/x/2.wav" });
        EXPECT_EQ (countSamples (manager), 1); // the reader does not see the open transaction
        return true;
    });
    EXPECT_TRUE (committed);
    EXPECT_EQ (countSamples (manager), 2);
}

TEST (DatabaseConnection, TryReadTellsFailureFromNoRows)
{
    DatabaseManager manager (freshDatabaseFile());
    auto readPaths = [] (const char* sql)
    {
        return [sql] (sqlite3* handle) -> std::optional<std::vector<juce::String>>
        {
            SqliteStatement query (handle, sql);
            std::vector<juce::String> rows;
            while (query.next())
                rows.push_back (query.columnText (0));
            if (query.failed())
                return std::nullopt;
            return rows;
        };
    };

    auto empty = manager.connection.tryRead<std::vector<juce::String>> (readPaths ("SELECT PATH FROM FOLDERS;"));
    ASSERT_TRUE (empty.has_value());
    EXPECT_TRUE (empty->empty());
    EXPECT_FALSE (manager.connection.tryRead<std::vector<juce::String>> (readPaths ("SELECT NOPE FROM FOLDERS;")).has_value());

    manager.connection.close();
    EXPECT_FALSE (manager.connection.tryRead<std::vector<juce::String>> (readPaths ("SELECT PATH FROM FOLDERS;")).has_value());
}

TEST (DatabaseConnection, UncreatableFolderLeavesNoDatabaseManager)
{
    auto blocker = makeTempFolder ("db").getChildFile ("plain-file");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    DatabaseManager manager (blocker.getChildFile ("Velto").getChildFile ("velto.db"));

    EXPECT_FALSE (manager.isOpen());
    EXPECT_FALSE (manager.ftsAvailable.load());
    EXPECT_EQ (manager.insertSampleBatch ({ "/a.wav" }), 0);
    EXPECT_EQ (countSamples (manager), -2);
    bool called = false;
    EXPECT_FALSE (manager.withWriterTransaction ([&] { called = true; return true; }));
    EXPECT_FALSE (called);
    EXPECT_EQ (manager.initDatabase().getErrorMessage(), "Failed to create FOLDERS table");
    EXPECT_TRUE (blocker.existsAsFile());
}

TEST (DatabaseConnection, UnopenableFileReportsSqliteMessage)
{
    SqliteConnection connection;
    auto folder = makeTempFolder ("db");
    const auto result = connection.openWriter (folder); // a folder is not a database file
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().startsWith ("sqlite3_open failed: "));
    EXPECT_EQ (connection.writer.load(), nullptr);
}

TEST (DatabaseConnection, CloseTruncatesWalAndIsRepeatable)
{
    const auto file = freshDatabaseFile();
    const auto wal = file.getSiblingFile (file.getFileName() + "-wal");
    {
        DatabaseManager manager (file);
        manager.insertSampleBatch ({ "/a/1.wav", "/a/2.wav", "/a/3.wav" });
        EXPECT_TRUE (wal.existsAsFile());
        EXPECT_GT (wal.getSize(), 0);
        manager.connection.close();
        manager.connection.close();
        EXPECT_EQ (manager.connection.writer.load(), nullptr);
        EXPECT_EQ (manager.connection.reader.load(), nullptr);
    }
    EXPECT_TRUE (! wal.existsAsFile() || wal.getSize() == 0);
    RawDatabase raw (file);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES;"), "3");
}

TEST (DatabaseConnection, NoReaderMapsTheLibraryFile)
{
    // After a commit every page a mapped reader reads is mapped again by a fault: a count after
    // an audition, or a folder's first count while the warm-up maps the path file, would wait.
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    std::vector<juce::String> paths;
    for (int i = 0; i < 3000; ++i)
        paths.push_back ("/library/" + juce::String::repeatedString ("deep-folder/", 12) + "sample_" + juce::String (i) + ".wav");
    ASSERT_EQ (manager.insertSampleBatch (paths), 3000);
    ASSERT_TRUE (execInBody (manager, "PRAGMA wal_checkpoint(TRUNCATE);")); // read from the file itself
    ASSERT_GT (file.getSize(), 1024 * 1024);

    struct Case
    {
        const char* name;
        const char* sql;
    };
    const Case cases[] = {
        { "a scan of every path", "SELECT FILEPATH FROM SAMPLES;" },
        { "a range of paths", "SELECT FILEPATH FROM SAMPLES WHERE FILEPATH >= '/library/deep-folder/deep-folder/' LIMIT 500;" },
        { "one row", "SELECT FILEPATH FROM SAMPLES WHERE ID = 7;" },
    };
    for (int slot = 0; slot < SqliteConnection::readerCount; ++slot)
    {
        auto* handle = manager.connection.readers[(size_t) slot].handle.load();
        ASSERT_NE (handle, nullptr);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String ("reader ") + juce::String (slot) + ", " + c.name);
            ASSERT_TRUE (execInBody (manager, "UPDATE SAMPLES SET DUR_MS = ID WHERE ID = 1;")); // a commit first
            const auto before = mappedKilobytesOf (file);
            juce::int64 bytes = 0;
            {
                const juce::ScopedLock sl (manager.connection.readers[(size_t) slot].lock);
                SqliteStatement query (handle, c.sql);
                while (query.next())
                    bytes += sqlite3_column_bytes (query.get(), 0);
            }
            EXPECT_GT (bytes, 0);
            EXPECT_LE (mappedKilobytesOf (file), before) << "the read mapped pages of the file";
            SqliteStatement size (handle, "PRAGMA mmap_size;");
            ASSERT_TRUE (size.next());
            EXPECT_EQ (size.columnInt64 (0), 0);
        }
    }
}

TEST (DatabaseConnection, APagesRowsAfterACommitAreReadWithoutMappingTheFile)
{
    // A commit lets a mapped reader's view of the file go; a deep page in duration order is
    // rows from all over the file, each of whose pages would be mapped again by a fault.
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    std::vector<juce::String> paths;
    for (int i = 0; i < 3000; ++i)
        paths.push_back ("/library/" + juce::String::repeatedString ("deep-folder/", 12) + "sample_" + juce::String (i) + ".wav");
    ASSERT_EQ (manager.insertSampleBatch (paths), 3000);
    ASSERT_TRUE (execInBody (manager, "PRAGMA wal_checkpoint(TRUNCATE);"));

    BrowserFilter filter;
    filter.sortColumn = 4;
    filter.sortAscending = true;
    std::vector<int> expected;
    {
        SqliteStatement query (manager.connection.writer.load(), "SELECT ID FROM SAMPLES ORDER BY (ID * 7919) % 3001, ID LIMIT 100 OFFSET 1700;");
        while (query.next())
            expected.push_back (query.columnInt (0));
    }
    ASSERT_EQ (expected.size(), 100u);

    // As the window has it after a first deep page: the order read into memory, which leaves
    // the page's rows to be read by id.
    manager.queries.onOrderKeysWanted = [] {};
    ASSERT_FALSE (manager.queries.queryPage (filter, 100, 1700, {}).rows.empty());
    ASSERT_TRUE (manager.queries.readOrderKeys ({}));

    // The handles the page's rows were read on.
    const auto trace = [] (unsigned, void* ctx, void* statement, void*) -> int
    {
        if (const char* sql = sqlite3_sql (static_cast<sqlite3_stmt*> (statement)); sql != nullptr && juce::String (sql).contains ("WHERE ID IN"))
            static_cast<std::vector<sqlite3*>*> (ctx)->push_back (sqlite3_db_handle (static_cast<sqlite3_stmt*> (statement)));
        return 0;
    };
    struct Case
    {
        const char* name;
        bool lastReaderBusy;
    };
    for (const Case c : { Case { "every reader free", false }, Case { "the last reader busy", true } })
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (execInBody (manager, "UPDATE SAMPLES SET DUR_MS = (ID * 7919) % 3001;"));
        std::vector<sqlite3*> used;
        for (auto& slot : manager.connection.readers)
            sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_STMT, trace, &used);

        juce::WaitableEvent held, done;
        std::thread holder;
        if (c.lastReaderBusy)
        {
            holder = std::thread ([&]
            {
                const juce::ScopedLock sl (manager.connection.readers[(size_t) SqliteConnection::readerCount - 1].lock);
                held.signal();
                done.wait (10000);
            });
            held.wait (10000);
        }
        std::vector<int> page;
        for (const auto& row : manager.queries.queryPage (filter, 100, 1700, {}).rows)
            page.push_back (row.id);
        done.signal();
        if (holder.joinable())
            holder.join();
        for (auto& slot : manager.connection.readers)
            sqlite3_trace_v2 (slot.handle.load(), 0, nullptr, nullptr);

        EXPECT_EQ (page, expected);
        ASSERT_FALSE (used.empty());
        for (auto* handle : used)
        {
            SqliteStatement size (handle, "PRAGMA mmap_size;");
            ASSERT_TRUE (size.next());
            EXPECT_EQ (size.columnInt64 (0), 0) << "the page's rows were read through a map of the file";
        }
    }
}

TEST (DatabaseTransaction, CommitRollbackAndThrow)
{
    DatabaseManager manager (freshDatabaseFile());
    const auto insert = [&] (const char* path)
    {
        return execInBody (manager, (juce::String ("INSERT INTO SAMPLES (FILENAME, FILEPATH) VALUES ('f', '") + path + "');").toRawUTF8());
    };

    EXPECT_TRUE (manager.withWriterTransaction ([&] { return insert ("/a") && insert ("/b"); }));
    EXPECT_EQ (countSamples (manager), 2);

    EXPECT_FALSE (manager.withWriterTransaction ([&] { insert ("/c"); insert ("/d"); return false; }));
    EXPECT_EQ (countSamples (manager), 2);

    EXPECT_THROW (manager.withWriterTransaction ([&]() -> bool { insert ("/e"); throw std::runtime_error ("boom"); }),
                  std::runtime_error);
    EXPECT_EQ (countSamples (manager), 2);

    // The lock was released and no transaction was left open.
    EXPECT_TRUE (sqlite3_get_autocommit (manager.connection.writer.load()) != 0);
    std::thread other ([&] { EXPECT_EQ (manager.insertSampleBatch ({ "/from/other/thread.wav" }), 1); });
    other.join();
    EXPECT_EQ (countSamples (manager), 3);
}

TEST (DatabaseTransaction, OperationsWithTheirOwnTransactionNestInside)
{
    DatabaseManager manager (freshDatabaseFile());

    // Committed together with the outer body.
    EXPECT_TRUE (manager.withWriterTransaction ([&]
    {
        return manager.insertSampleBatch ({ "/n/1.wav", "/n/2.wav" }) == 2
            && execInBody (manager, "UPDATE SAMPLES SET RATING = 4 WHERE FILEPATH = '/n/1.wav';");
    }));
    EXPECT_EQ (countSamples (manager), 2);

    // Rolled back together with the outer body.
    EXPECT_FALSE (manager.withWriterTransaction ([&]
    {
        EXPECT_EQ (manager.insertSampleBatch ({ "/n/3.wav" }), 1);
        return false;
    }));
    EXPECT_EQ (countSamples (manager), 2);

    // An inner operation that fails undoes only its own part; the outer body goes on.
    ASSERT_TRUE (execInBody (manager, "CREATE TEMP TRIGGER fail_bad AFTER INSERT ON SAMPLES WHEN new.FILEPATH LIKE '%bad%' "
                                      "BEGIN SELECT RAISE(ABORT, 'forced'); END;"));
    EXPECT_TRUE (manager.withWriterTransaction ([&]
    {
        EXPECT_EQ (manager.insertSampleBatch ({ "/n/4.wav", "/n/bad.wav" }), 0);
        return manager.insertSampleBatch ({ "/n/5.wav" }) == 1;
    }));
    RawDatabase raw (manager.getDatabaseFile());
    EXPECT_EQ (raw.column ("SELECT FILEPATH FROM SAMPLES ORDER BY ID;"),
               (std::vector<std::string> { "/n/1.wav", "/n/2.wav", "/n/5.wav" }));
    EXPECT_EQ (raw.value ("SELECT RATING FROM SAMPLES WHERE FILEPATH = '/n/1.wav';"), "4");

    // Nested explicit transactions behave the same way.
    EXPECT_TRUE (manager.withWriterTransaction ([&]
    {
        EXPECT_FALSE (manager.withWriterTransaction ([&] { manager.insertSampleBatch ({ "/n/6.wav" }); return false; }));
        return manager.withWriterTransaction ([&] { return manager.insertSampleBatch ({ "/n/7.wav" }) == 1; });
    }));
    EXPECT_EQ (raw.column ("SELECT FILEPATH FROM SAMPLES WHERE ID > 3 ORDER BY ID;").back(), "/n/7.wav");
    EXPECT_EQ (countSamples (manager), 4);
}

// A commit that writes a row back with the values it had may write no page to the log; the
// caches of lists must still count it as seen once it is done, not wait for the next commit.
TEST (DatabaseConnection, ACommitThatChangedNoByteIsSettledOnceDone)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    ASSERT_EQ (manager.insertSampleBatch ({ "/x/1.wav", "/x/2.wav" }), 2);
    auto seen = manager.connection.changeCount();
    ASSERT_TRUE (seen.settled);
    for (auto* sql : { "UPDATE SAMPLES SET IS_MISSING = 1 WHERE ID = 1;", "UPDATE SAMPLES SET IS_MISSING = 1 WHERE ID = 1;",
                       "UPDATE SAMPLES SET PEAKS_BLOB = PEAKS_BLOB WHERE ID = 1;", "UPDATE SAMPLES SET NOTE = NOTE WHERE ID = 1;",
                       "UPDATE SAMPLES SET RATING = RATING WHERE ID = 1;" })
    {
        {
            const juce::ScopedLock writing (manager.connection.writerLock);
            ASSERT_TRUE (execInBody (manager, sql));
        }
        const auto now = manager.connection.changeCount();
        EXPECT_TRUE (now.settled) << sql << ": the list caches stay unusable until another commit";
        EXPECT_EQ (now.library, seen.library + 1) << sql;
        seen = now;
    }
}

// With every reader busy, a read takes the first reader let go: one reader may be held for
// seconds by a long read, and a read that waited for that one would wait as long.
TEST (DatabaseConnection, AReadWhileEveryReaderIsBusyTakesTheFirstLetGo)
{
    DatabaseManager manager (freshDatabaseFile());
    ASSERT_EQ (manager.insertSampleBatch ({ "/x/1.wav", "/x/2.wav" }), 2);
    auto& readers = manager.connection.readers;

    // Each reader held by a thread of its own: each in turn is the one held long, the others
    // are let go after a moment. Reads of a new connection that waited in turn would start
    // at the first reader, then the second, and so on.
    for (size_t heldLong = 0; heldLong < readers.size(); ++heldLong)
    {
        juce::WaitableEvent letGoLong (true);
        std::atomic<int> holding { 0 };
        std::vector<std::thread> holders;
        for (size_t i = 0; i < readers.size(); ++i)
            holders.emplace_back ([&, i, &lock = readers[i].lock]
            {
                const juce::ScopedLock held (lock);
                ++holding;
                if (i == heldLong)
                    letGoLong.wait (20000);
                else
                    std::this_thread::sleep_for (std::chrono::milliseconds (100));
            });
        while (holding.load() < (int) readers.size())
            std::this_thread::yield();

        auto read = std::async (std::launch::async, [&] { return countSamples (manager); });
        const bool readInTime = read.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
        letGoLong.signal();
        for (auto& t : holders)
            t.join();
        EXPECT_TRUE (readInTime) << "the read waited for reader " << heldLong << ", held long";
        EXPECT_EQ (read.get(), 2);
    }
}
