// The columns lists are answered from are read again in the background after an import
// changed too many rows at once for them to follow row by row, and an import's batch is
// merged into them in the background, not by the list read that finds it; meanwhile lists
// are read by SQL and stay right.
#include "UI/SampleOpsWindowSupport.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/LibraryImport.h"
#include "UI/FileBrowserPanel.h"
#include "UI/SampleTableModel.h"
#include "Platform/AppPaths.h"
#include "Platform/WorkerPriority.h"
#include "Support/AnalysisWritesHeld.h"
#include "Support/ListOrders.h"
#include "Support/WriteWhenFree.h"

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

using namespace velto::test;

namespace
{
// A window whose library is 30 files, "pad0.wav" to "pad29.wav", in a folder "Pads".
struct PadsWindow
{
    explicit PadsWindow (const juce::String& folderName) : base (prepare (folderName)) {}

    // Imported through the sidebar, listed, and the columns in with every order.
    ::testing::AssertionResult importAndWaitForTheColumns()
    {
        importThroughSidebar (ui, base.getChildFile ("Pads"));
        if (ui.waitUntil ([&] { return browser.rowCount.load() == 30 && queries.columnsWhole(); }, 15000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "rows " << browser.rowCount.load() << ", columns " << queries.columnsMemory();
    }

    static juce::File prepare (const juce::String& folderName)
    {
        deleteLibraryDatabase();
        auto folder = makeTempFolder (folderName);
        touchAudioNamedFiles (folder.getChildFile ("Pads"), 30, "pad");
        return folder;
    }

    juce::File base;
    SampleOpsWindow::MigrationMarkedDone migrationDone;
    WindowDriver ui;
    MainComponent& main = ui.main();
    DatabaseManager& database = main.getDatabase();
    SampleQueryService& queries = database.queries;
    SampleBrowserController& browser = *main.getBrowserController();
};
} // namespace

// An import too large to follow row by row drops the columns; they are read again in the
// background, below the window's priority, and lists then come from them.
TEST (UIMainWindowColumnsGui, AnImportTooLargeToFollowRowByRowIsReadAgainAndListsComeFromTheColumns)
{
    deleteLibraryDatabase();
    const auto base = makeTempFolder ("columns-again");
    touchAudioNamedFiles (base.getChildFile ("First"), 30, "pad");
    touchAudioNamedFiles (base.getChildFile ("Second"), 400, "hit");

    SampleOpsWindow::MigrationMarkedDone migrationDone;
    WindowDriver ui;
    auto& main = ui.main();
    auto& queries = main.getDatabase().queries;
    auto& browser = *main.getBrowserController();
    // A commit of more rows than this is not followed row by row (the import's is 400).
    queries.maxPatchRows = 100;

    importThroughSidebar (ui, base.getChildFile ("First"));
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 30 && queries.columnsWhole(); }, 15000))
        << "rows " << browser.rowCount.load() << ", columns " << queries.columnsMemory();

    // Every read of the columns from here on, by the niceness of the thread it ran on: the
    // window's own background read, below the window and above the passes over the library.
    std::mutex readsMutex;
    std::set<int> readAt;
    queries.onColumnsSnapshot = [&]
    {
        const std::lock_guard<std::mutex> lock (readsMutex);
        readAt.insert (WorkerPriority::currentThreadNiceness());
        return false;
    };
    importThroughSidebar (ui, base.getChildFile ("Second"));
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 430; }, 15000)) << browser.rowCount.load();
    // Read again after the drop, then a list of the window from them: the search box cleared.
    ASSERT_TRUE (ui.waitUntil ([&] { return queries.columnsWhole() && ! queries.columnsWanted(); }, 15000))
        << "the columns were not read again after the import";
    queries.onColumnsSnapshot = nullptr;
    {
        const std::lock_guard<std::mutex> lock (readsMutex);
        EXPECT_EQ (readAt, std::set<int> { WorkerPriority::nicenessOf (WorkerPriority::Level::window) });
    }
    auto& search = main.getFileBrowser()->searchBox;
    ui.typeInto (search, "hit39");
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 11; }, 10000)) << browser.rowCount.load();
    const int servedBefore = queries.listsServedFromColumns();
    ui.typeInto (search, "");
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 430; }, 10000)) << browser.rowCount.load();
    EXPECT_GT (queries.listsServedFromColumns(), servedBefore) << "the whole list did not come from the columns";
    EXPECT_EQ (main.getDatabase().getTotalCount(), 430);
}

TEST (UIMainWindowColumnsGui, AnImportBatchIsMergedIntoTheColumnsInTheBackgroundNotByAListRead)
{
    deleteLibraryDatabase();
    const auto base = makeTempFolder ("columns-behind");
    touchAudioNamedFiles (base.getChildFile ("First"), 30, "pad");
    touchAudioNamedFiles (base.getChildFile ("Second"), 200, "hit");

    // The analysis finds no audio and writes its failures, batch after batch, while the lists
    // below are read: a list read meeting one of those commits is rightly read by SQL. Only the
    // imports write here; the hold goes before the window closes.
    std::optional<AnalysisWritesHeld> analysisHeld;
    analysisHeld.emplace();
    SampleOpsWindow::MigrationMarkedDone migrationDone;
    WindowDriver ui;
    const struct ReleaseFirst
    {
        std::optional<AnalysisWritesHeld>& held;
        ~ReleaseFirst() { held.reset(); }
    } releaseBeforeTheWindowCloses { analysisHeld };
    auto& main = ui.main();
    auto& queries = main.getDatabase().queries;
    auto& browser = *main.getBrowserController();

    importThroughSidebar (ui, base.getChildFile ("First"));
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 30 && queries.columnsWhole(); }, 15000))
        << "rows " << browser.rowCount.load() << ", columns " << queries.columnsMemory();

    // One commit of 200 rows: more than a list read merges into the columns itself, few
    // enough to follow without reading them again.
    ASSERT_GT ((size_t) 200, queries.maxPatchRowsOnRead.load());
    importThroughSidebar (ui, base.getChildFile ("Second"));
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 230; }, 15000)) << browser.rowCount.load();
    const auto limit = queries.maxPatchRowsOnRead.load();
    ASSERT_TRUE (ui.waitUntil ([&] { return queries.patchesInBackground() > 0 || queries.largestPatchByARead() > limit; }, 15000))
        << "the import's rows were never patched into the columns";
    EXPECT_LE (queries.largestPatchByARead(), limit) << "a list read merged the import's batch itself";
    EXPECT_GT (queries.patchesInBackground(), 0) << "the import's rows were not patched in by the background job";
    EXPECT_GT (queries.columnsMemory(), 0u) << "the columns were dropped instead of patched";

    // Lists come from the columns again, and hold the new rows.
    auto& search = main.getFileBrowser()->searchBox;
    ui.typeInto (search, "hit1");
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 111; }, 10000)) << browser.rowCount.load();
    const int servedBefore = queries.listsServedFromColumns();
    ui.typeInto (search, "");
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 230; }, 10000)) << browser.rowCount.load();
    EXPECT_GT (queries.listsServedFromColumns(), servedBefore) << "the whole list did not come from the columns";
    EXPECT_LE (queries.largestPatchByARead(), limit);
}

// Another process writes a value the columns cannot hold (text in a tempo): the columns are
// dropped and read again once, which fails; they are not read again and again after it,
// and lists stay right by SQL.
TEST (UIMainWindowColumnsGui, ColumnsThatCannotHoldTheLibraryAreNotReadAgainAndAgain)
{
    PadsWindow w ("columns-cannot-hold");
    ASSERT_TRUE (w.importAndWaitForTheColumns());

    // Counts each read of the columns' values.
    std::atomic<int> reads { 0 };
    const auto trace = [] (unsigned, void* ctx, void* statement, void*)
    {
        if (const char* sql = sqlite3_sql (static_cast<sqlite3_stmt*> (statement)); sql != nullptr
            && juce::String (sql).contains ("TAGS, FILENAME, PARENT_DIR FROM SAMPLES ORDER BY ID"))
            ++*static_cast<std::atomic<int>*> (ctx);
        return 0;
    };
    for (auto& slot : w.database.connection.readers)
        sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_STMT, trace, &reads);
    const struct Untrace
    {
        DatabaseManager& db;
        ~Untrace()
        {
            for (auto& slot : db.connection.readers)
                sqlite3_trace_v2 (slot.handle.load(), 0, nullptr, nullptr);
        }
    } untrace { w.database };

    {
        RawDatabase other (w.database.getDatabaseFile());
        ASSERT_TRUE (writeWhenFree (other, "UPDATE SAMPLES SET BPM_INT = 'fast' WHERE ID = (SELECT MIN(ID) FROM SAMPLES);"));
    }
    auto& search = w.main.getFileBrowser()->searchBox;
    w.ui.typeInto (search, "pad1");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.browser.rowCount.load() == 11; }, 10000)) << w.browser.rowCount.load();
    EXPECT_TRUE (w.ui.waitUntil ([&] { return reads.load() > 0 && ! w.queries.columnsWanted(); }, 10000))
        << "still wanted after " << reads.load() << " reads of the columns";
    const int readsThen = reads.load();

    w.ui.typeInto (search, "");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.browser.rowCount.load() == 30; }, 10000)) << w.browser.rowCount.load();
    w.ui.typeInto (search, "pad2");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.browser.rowCount.load() == 11; }, 10000)) << w.browser.rowCount.load();
    EXPECT_EQ (reads.load(), readsThen) << "the columns were read again with nothing changed";
    EXPECT_LE (readsThen, 2);
    EXPECT_EQ (w.queries.columnsMemory(), 0u);
}

// A read of the columns that finds the writer busy committing reads nothing and is asked
// for again: after a pause, not at once, thread after thread, for as long as the commit lasts.
TEST (UIMainWindowColumnsGui, ColumnsDroppedWhileTheWriterIsBusyAreAskedForAgainWithoutASpin)
{
    PadsWindow w ("columns-busy-writer");
    ASSERT_TRUE (w.importAndWaitForTheColumns());

    // Another program writes, so the next list read drops the columns; for the next second
    // every read of them finds the writer busy.
    std::atomic<int> tries { 0 };
    std::atomic<bool> busy { true };
    w.queries.onColumnsSnapshot = [&]
    {
        ++tries;
        return busy.load();
    };
    {
        // Its write waits for the window's own (the import's analysis may still be writing).
        RawDatabase other (w.database.getDatabaseFile());
        ASSERT_TRUE (writeWhenFree (other, "UPDATE SAMPLES SET RATING = 3 WHERE ID = (SELECT MIN(ID) FROM SAMPLES);"));
    }
    auto& search = w.main.getFileBrowser()->searchBox;
    w.ui.typeInto (search, "pad1");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.browser.rowCount.load() == 11; }, 10000)) << w.browser.rowCount.load();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return tries.load() > 0; }, 10000)) << "the columns were not read again";
    w.ui.waitUntil ([] { return false; }, 1000);
    const int whileBusy = tries.load();
    busy = false;

    // Read once the writer is free, and lists come from them again.
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.queries.columnsWhole(); }, 10000));
    w.queries.onColumnsSnapshot = nullptr;
    EXPECT_LE (whileBusy, 60) << "tries in a second while the writer was busy";
    w.ui.typeInto (search, "");
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.browser.rowCount.load() == 30; }, 10000)) << w.browser.rowCount.load();
}

// The first read of the columns, after the first rows, meets a commit under way (the
// analysis writes while it starts) and reads nothing: they are read again once the writer
// is free, not left out for the rest of the run.
TEST (UIMainWindowColumnsGui, AFirstReadOfTheColumnsThatMeetsACommitIsMadeAgain)
{
    deleteLibraryDatabase();
    const auto base = makeTempFolder ("columns-first-busy");
    touchAudioNamedFiles (base.getChildFile ("Pads"), 30, "pad");
    {
        DatabaseManager database (AppPaths::databaseFile());
        std::vector<juce::String> paths;
        for (const auto& file : base.getChildFile ("Pads").findChildFiles (juce::File::findFiles, false))
            paths.push_back (file.getFullPathName());
        ASSERT_EQ (database.insertSampleBatch (paths), 30);
    }

    // The window is made here so that the first read is met before any message runs.
    SampleOpsWindow::MigrationMarkedDone migrationDone;
    const auto tries = std::make_shared<std::atomic<int>> (0);
    auto main = std::make_unique<MainComponent>();
    auto& queries = main->getDatabase().queries;
    queries.onColumnsSnapshot = [tries] { return ++*tries == 1; };
    main->setSize (880, 900);
    WindowDriver ui (*main);
    EXPECT_TRUE (ui.waitUntil ([&] { return queries.columnsWhole(); }, 15000))
        << "the columns were read " << tries->load() << " times and never taken in";
    EXPECT_GE (tries->load(), 2);
    EXPECT_FALSE (queries.columnsWanted());
    EXPECT_TRUE (ui.waitUntil ([&] { return main->getBrowserController()->rowCount.load() == 30; }, 10000));
}

namespace
{
// A window on 6000 rows of lengths (DUR_MS) whose files are nowhere and whose tempo is
// written as text, so that the columns cannot hold the library and lists stay with SQL.
// The read of a list's ids in the length order is held where SQL steps it, on the reader
// it took, so that rows far down are read from the query itself; the analysis, which
// would write every row, is held from before the window opens.
struct LengthsWindow
{
    static constexpr int rows = 6000;

    LengthsWindow() : expected (prepare()) {}
    ~LengthsWindow()
    {
        queries.onOrderKeysSnapshot = nullptr;
        hold->letGo();
        for (auto& slot : database.connection.readers)
            sqlite3_trace_v2 (slot.handle.load(), 0, nullptr, nullptr);
        analysisHeld.reset();
    }

    // The length order the list must show, by the definition.
    static std::vector<int> prepare()
    {
        deleteLibraryDatabase();
        DatabaseManager database (AppPaths::databaseFile());
        std::vector<juce::String> paths;
        for (int i = 0; i < rows; ++i)
            paths.push_back ("/nowhere/Lengths/hit_" + juce::String (i) + ".wav");
        if (database.insertSampleBatch (paths) != rows || ! exec (database, "UPDATE SAMPLES SET DUR_MS = (ID * 7) % 50;")
            || ! exec (database, "UPDATE SAMPLES SET BPM_INT = 'fast' WHERE ID = 1;"))
            return {};
        BrowserFilter byLength;
        byLength.sortColumn = 4;
        return idsByCompiledSql (database, byLength);
    }

    // The list shown, then sorted by length from its header, its ids held and its first row in.
    ::testing::AssertionResult sortByLengthWithTheIdsHeld()
    {
        if ((int) expected.size() != rows)
            return ::testing::AssertionFailure() << "the library has " << expected.size() << " rows";
        if (! ui.waitUntil ([&] { return browser.rowCount.load() == rows && main.haveRowsBeenPainted(); }, 20000))
            return ::testing::AssertionFailure() << "the list was not shown";
        if (queries.columnsMemory() != 0)
            return ::testing::AssertionFailure() << "the columns hold the library";

        const auto trace = [] (unsigned, void* ctx, void* statement, void*)
        {
            const juce::String sql (sqlite3_sql (static_cast<sqlite3_stmt*> (statement)));
            if (sql.startsWith ("SELECT ID FROM SAMPLES") && sql.contains ("ORDER BY DUR_MS"))
            {
                auto& h = *static_cast<IdListHold*> (ctx);
                ++h.held;
                // Bounded: a read that waits for this reader in vain must not hold the test
                // past its own failure.
                h.released.wait_for (std::chrono::seconds (60));
            }
            return 0;
        };
        for (auto& slot : database.connection.readers)
            sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_STMT, trace, hold.get());

        auto& header = table.getHeader();
        ui.click (header, header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::timeColumn, true)).getCentre());
        if (! ui.waitUntil ([&] { return hold->held.load() > 0; }, 10000))
            return ::testing::AssertionFailure() << "the list's ids were not read";
        if (! ui.waitUntil ([&] { return rowIsTheLists (0); }, 10000))
            return ::testing::AssertionFailure() << "the first row is not the list's first";
        return ::testing::AssertionSuccess();
    }

    // The first row clicked and End pressed: the view goes to the end of the list.
    void goToTheEnd()
    {
        ui.click (table, juce::Point<int> (table.getWidth() / 2, table.getHeaderHeight() + table.getRowHeight() / 2));
        ui.key (juce::KeyPress::endKey);
    }

    bool rowIsTheLists (int row) const
    {
        const auto record = browser.cache.getRow (row);
        return record.has_value() && record->id == expected[(size_t) row];
    }

    // What the list and its reads were doing, for a failure's message.
    juce::String state() const
    {
        juce::String s;
        s << "id list reads " << hold->held.load() << ", list " << browser.generation.load() << ", rows " << browser.rowCount.load()
          << ", order bytes " << queries.orderKeysMemory() << ", view at y " << table.getViewport()->getViewPositionY()
          << ", last block pending " << (int) browser.cache.isBlockPending ((rows - 1) / SampleBrowserController::blockSize)
          << ", selected " << table.getSelectedRow() << ", readers busy";
        for (auto& slot : database.connection.readers)
        {
            const juce::ScopedTryLock tl (slot.lock);
            s << (tl.isLocked() ? " 0" : " 1");
        }
        return s;
    }

    struct IdListHold
    {
        void letGo()
        {
            if (! gone.exchange (true))
                release.set_value();
        }
        std::promise<void> release;
        std::shared_future<void> released { release.get_future().share() };
        std::atomic<int> held { 0 };
        std::atomic<bool> gone { false };
    };

    const std::vector<int> expected;
    std::optional<AnalysisWritesHeld> analysisHeld { std::in_place };
    WindowDriver ui;
    MainComponent& main = ui.main();
    DatabaseManager& database = main.getDatabase();
    SampleQueryService& queries = database.queries;
    SampleBrowserController& browser = *main.getBrowserController();
    SampleTableListBox& table = *main.getSampleTableListBox();
    // A reader let go at the end may still be returning from its wait when the test ends:
    // the hold lives until the process does.
    std::shared_ptr<IdListHold> hold = keptForLateReaders().emplace_back (std::make_shared<IdListHold>());

    static std::vector<std::shared_ptr<IdListHold>>& keptForLateReaders()
    {
        static std::vector<std::shared_ptr<IdListHold>> kept;
        return kept;
    }
};
} // namespace

// Before a list's ids are in, the last rows of it sorted by length are read by SQL; that
// read has the window read the length order into memory in the background, after which
// deep rows of the list come from it, the rows SQL gives. The columns cannot hold this
// library (a tempo written as text), so lists stay with SQL throughout.
TEST (UIMainWindowColumnsGui, TheLastRowsOfAListSortedByLengthHaveTheOrderReadForTheDeepRowsAfterThem)
{
    LengthsWindow w;
    ASSERT_TRUE (w.sortByLengthWithTheIdsHeld());
    EXPECT_EQ (w.queries.orderKeysMemory(), 0u);

    // The end of the list: read by SQL, and the order read in the background after it.
    constexpr int rows = LengthsWindow::rows;
    w.goToTheEnd();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowIsTheLists (rows - 1); }, 10000)) << "the last row is not the list's last: " << w.state();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.queries.orderKeysMemory() > 0; }, 10000)) << "the length order was never read: " << w.state();

    // The block of rows above the last comes from it, the list's own rows.
    const int served = w.queries.listsServedFromOrderKeys();
    const int above = rows - SampleBrowserController::blockSize - 50;
    for (int i = 0; i < 40 && ! w.browser.cache.hasRow (above); ++i)
    {
        w.ui.wheel (w.table, w.table.getLocalBounds().getCentre(), 0.0f, 0.5f);
        w.ui.waitUntil ([&] { return w.browser.cache.hasRow (above); }, 500);
    }
    ASSERT_TRUE (w.browser.cache.hasRow (above)) << "the rows above the last block never came: " << w.state();
    EXPECT_GT (w.queries.listsServedFromOrderKeys(), served) << "no deep row came from the order read";
    int compared = 0;
    for (int i = rows - 1; i >= rows - 20 * SampleBrowserController::blockSize; --i)
        if (const auto row = w.browser.cache.getRow (i))
        {
            EXPECT_EQ (row->id, w.expected[(size_t) i]) << "row " << i;
            ++compared;
        }
    EXPECT_GE (compared, 2 * SampleBrowserController::blockSize);
    EXPECT_EQ (w.hold->held.load(), 1) << "the id list was read again";
}

// The reads of the length order meet commits (the missing-file repair writes its flags in
// short transactions) until the rows the user went to are in: the order is read again once
// the writer is free, though no list asks for it again, and the deep rows come from it.
TEST (UIMainWindowColumnsGui, AReadOfTheLengthOrderThatMeetsACommitIsMadeAgain)
{
    LengthsWindow w;
    ASSERT_TRUE (w.sortByLengthWithTheIdsHeld());
    const auto tries = std::make_shared<std::atomic<int>> (0);
    const auto busy = std::make_shared<std::atomic<bool>> (true);
    w.queries.onOrderKeysSnapshot = [tries, busy]
    {
        ++*tries;
        return busy->load();
    };

    constexpr int rows = LengthsWindow::rows;
    w.goToTheEnd();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowIsTheLists (rows - 1); }, 10000)) << "the last row is not the list's last: " << w.state();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return tries->load() > 0; }, 10000)) << "the order was not asked for: " << w.state();
    // The reads the rows at the end made are over; the writer is free from here on.
    w.ui.waitUntil ([] { return false; }, 1000);
    const int whileBusy = tries->load();
    *busy = false;
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.queries.orderKeysMemory() > 0; }, 10000))
        << "the order was read " << tries->load() << " times and never kept: " << w.state();
    EXPECT_GT (tries->load(), whileBusy);
    EXPECT_LE (whileBusy, 60) << "tries in a second while the writer was busy";

    // The rows above the last block come from it.
    const int served = w.queries.listsServedFromOrderKeys();
    const int above = rows - SampleBrowserController::blockSize - 50;
    for (int i = 0; i < 40 && ! w.browser.cache.hasRow (above); ++i)
    {
        w.ui.wheel (w.table, w.table.getLocalBounds().getCentre(), 0.0f, 0.5f);
        w.ui.waitUntil ([&] { return w.browser.cache.hasRow (above); }, 500);
    }
    ASSERT_TRUE (w.browser.cache.hasRow (above)) << "the rows above the last block never came: " << w.state();
    EXPECT_TRUE (w.rowIsTheLists (above));
    EXPECT_GT (w.queries.listsServedFromOrderKeys(), served) << "no deep row came from the order read";
}

// While the list's ids are being read on one reader, every other reader is busy for a
// moment as the user goes to the end and back: each block the view needs waits for the
// first reader let go, never for the one the long read holds, and its rows come.
TEST (UIMainWindowColumnsGui, RowsInViewComeWhileALongReadHoldsAReaderAndTheOthersAreBusyAMoment)
{
    LengthsWindow w;
    ASSERT_TRUE (w.sortByLengthWithTheIdsHeld());
    constexpr int rows = LengthsWindow::rows;

    // Every reader the long read does not hold, held by threads of the test for a moment (a
    // reader another read is using is waited for a little); meanwhile other reads wait, as
    // many as there are readers, so that reads waiting for a reader in turn would wait for
    // each of them, the held one too.
    struct BusyForAMoment
    {
        explicit BusyForAMoment (DatabaseManager& database)
        {
            for (auto& slot : database.connection.readers)
                holders.emplace_back ([this, &lock = slot.lock]
                {
                    const auto giveUp = juce::Time::getMillisecondCounter() + 400;
                    while (! lock.tryEnter())
                        if (juce::Time::getMillisecondCounter() > giveUp)
                        {
                            ++tried;
                            return;
                        }
                    ++taken;
                    ++tried;
                    std::this_thread::sleep_for (std::chrono::milliseconds (1000));
                    lock.exit();
                });
            while (tried.load() < (int) holders.size())
                std::this_thread::yield();
        }
        ~BusyForAMoment()
        {
            for (auto& t : holders)
                t.join();
        }
        std::atomic<int> taken { 0 }, tried { 0 };
        std::vector<std::thread> holders;
    };

    for (int round = 0; round < 4; ++round)
    {
        const bool toTheEnd = round % 2 == 0;
        const auto started = juce::Time::getMillisecondCounter();
        std::optional<BusyForAMoment> busy (std::in_place, w.database);
        // A reader another read of the window kept is busy all the same.
        if (busy->taken.load() == SqliteConnection::readerCount)
        {
            const int taken = busy->taken.load();
            busy.reset();
            FAIL() << "round " << round << ": the long read holds no reader (" << taken << " taken), " << w.state();
        }
        std::vector<std::future<int>> others;
        for (int i = 0; i < SqliteConnection::readerCount - 1; ++i)
            others.push_back (std::async (std::launch::async, [&] { return w.database.getTotalCount(); }));
        if (toTheEnd)
            w.goToTheEnd();
        else
            w.ui.key (juce::KeyPress::homeKey);
        const int row = toTheEnd ? rows - 1 : 0;
        const bool came = w.ui.waitUntil ([&] { return w.rowIsTheLists (row); }, 5000);
        busy.reset();
        bool othersRead = true;
        for (auto& other : others)
            othersRead = other.wait_for (std::chrono::seconds (5)) == std::future_status::ready && othersRead;
        if (! othersRead)
            w.hold->letGo(); // lets the reads waiting for the held reader end
        ASSERT_TRUE (came) << "round " << round << ": row " << row << " never came: " << w.state();
        ASSERT_TRUE (othersRead) << "round " << round << ": a read waited for the reader the long read holds";
        // The window itself never waited for it either (its own reads are as many waiters).
        ASSERT_LT (juce::Time::getMillisecondCounter() - started, 8000u) << "round " << round << ": the window stood still";
    }
}

// The list's ids are read while a step of that read fails part way (as a busy or interrupted
// read would): the short list is not taken for the list's ids, the ids are read again, and the
// rows at the end of the list come when the user goes there.
TEST (UIMainWindowColumnsGui, TheRowsAtTheEndComeAfterTheReadOfTheListsIdsFailedPartWay)
{
    LengthsWindow w;
    constexpr int rows = LengthsWindow::rows;
    ASSERT_EQ ((int) w.expected.size(), rows);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.browser.rowCount.load() == rows && w.main.haveRowsBeenPainted(); }, 20000))
        << "the list was not shown";
    ASSERT_EQ (w.queries.columnsMemory(), 0u) << "the columns hold the library";

    // The first read of the length order's ids is stopped by SQLite a few steps in.
    struct FailOnce
    {
        std::atomic<bool> armed { true }, failed { false };
        std::atomic<int> steps { 0 };
    };
    FailOnce fail;
    // Set on the reader as the id read starts; a few steps in, it stops that read.
    const auto traceSet = [] (unsigned, void* ctx, void* statement, void*)
    {
        auto& f = *static_cast<FailOnce*> (ctx);
        const juce::String sql (sqlite3_sql (static_cast<sqlite3_stmt*> (statement)));
        if (f.armed.load() && sql.startsWith ("SELECT ID FROM SAMPLES") && sql.contains ("ORDER BY DUR_MS"))
            sqlite3_progress_handler (sqlite3_db_handle (static_cast<sqlite3_stmt*> (statement)), 50,
                                      [] (void* c)
                                      {
                                          auto& g = *static_cast<FailOnce*> (c);
                                          if (! g.armed.load() || ++g.steps < 20)
                                              return 0;
                                          g.armed = false;
                                          g.failed = true;
                                          return 1;
                                      },
                                      ctx);
        return 0;
    };
    for (auto& slot : w.database.connection.readers)
        sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_STMT, traceSet, &fail);

    auto& header = w.table.getHeader();
    w.ui.click (header, header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::timeColumn, true)).getCentre());
    const bool failed = w.ui.waitUntil ([&] { return fail.failed.load(); }, 10000);
    const bool indexed = failed && w.ui.waitUntil ([&] { return w.browser.currentList != nullptr; }, 10000);
    if (failed && indexed)
    {
        w.goToTheEnd();
        w.ui.waitUntil ([&] { return w.rowIsTheLists (rows - 1); }, 5000);
    }
    const bool lastCame = w.rowIsTheLists (rows - 1);
    for (auto& slot : w.database.connection.readers)
    {
        const juce::ScopedLock sl (slot.lock);
        sqlite3_trace_v2 (slot.handle.load(), 0, nullptr, nullptr);
        sqlite3_progress_handler (slot.handle.load(), 0, nullptr, nullptr);
    }
    ASSERT_TRUE (failed) << "the id read never failed: " << w.state();
    ASSERT_TRUE (indexed) << "the list's ids were never read: " << w.state();
    EXPECT_TRUE (lastCame) << "the last row never came: " << w.state();
    EXPECT_EQ (w.browser.currentList->size(), rows) << "a short list was kept as the list's ids";
}
