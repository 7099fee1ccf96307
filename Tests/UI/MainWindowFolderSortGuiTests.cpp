// A folder chosen in the sidebar, then each sortable header clicked, up and down: the first
// and the last rows of the folder's list are the compiled SQL's, and no page of it sorts the
// folder's whole rows (its ids are put in order once, pages are cut from them).
#include "Database/SampleRowCodec.h"
#include "Platform/AppPaths.h"
#include "Support/AnalysisWritesHeld.h"
#include "Support/AudioFixtures.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"
#include "UI/SampleTableModel.h"

#include <gtest/gtest.h>

#include <atomic>

#include <unistd.h>

using namespace velto::test;

namespace
{
// The second folder is eight times the size of the first, so the full list of 2700 rows and the
// folder's list of 300 can be told apart by their count alone.
constexpr int kitRows = 300, otherRows = 2400;
constexpr int busyLimitMs = 60000;

// Statements that select whole sample rows sorted by a key other than the id; outlives the window.
std::atomic<int> wholeRowSorts { 0 };

// Called by SQLite as a statement starts on a traced connection, on whichever thread runs it,
// which is why the counter is atomic. The text it gets still has its placeholders, so bound values
// cannot affect the match.
int traceStatement (unsigned, void*, void* statement, void*)
{
    if (const char* sql = sqlite3_sql (static_cast<sqlite3_stmt*> (statement)); sql != nullptr)
    {
        const juce::String text (sql);
        // Matching is on exact text, case and spaces included: an order by ID passes uncounted
        // only when a space follows the name, as in " ORDER BY ID LIMIT".
        if (text.contains (kFullSampleColumns) && text.contains (" ORDER BY ") && ! text.contains (" ORDER BY ID "))
            ++wholeRowSorts;
    }
    return 0;
}

// Two library folders of real files (hard links of one clip); lengths, keys, tempi and
// likes with ties and gaps, so every order differs from the others.
void writeLibrary (const juce::File& kit, const juce::File& other)
{
    // The clip lies beside the two folders, not in them, so it adds no row; being under the same
    // base also keeps it on one file system, which hard links need.
    const auto clip = kit.getSiblingFile ("clip.wav");
    FixtureSpec spec;
    spec.sampleRate = 22050.0;
    ASSERT_TRUE (writeMono (clip, clickTrain (120, 0.5, spec.sampleRate), spec));
    std::vector<juce::String> paths;
    for (const auto& [folder, rows] : { std::pair<juce::File, int> { kit, kitRows }, { other, otherRows } })
    {
        folder.createDirectory();
        for (int i = 0; i < rows; ++i)
        {
            // The middle number repeats after 1000 files, so the index at the end keeps names
            // unique: 0 gives "hit 0_0.wav", 1 gives "Loop_919_1.wav".
            const auto file = folder.getChildFile ((i % 2 == 0 ? "hit " : "Loop_") + juce::String ((i * 7919) % 1000) + "_" + juce::String (i) + ".wav");
            ASSERT_EQ (::link (clip.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
            paths.push_back (file.getFullPathName());
        }
    }
    DatabaseManager database (AppPaths::databaseFile());
    database.folders.create ({ kit.getFullPathName(), other.getFullPathName() });
    ASSERT_EQ (database.insertSampleBatch (paths), kitRows + otherRows);
    // Worked for ID 36: length 1 + 1332 % 500 = 333, no key since 36 divides by 9, tempo 30,
    // liked. Tempo takes just five values and the like two, so many rows tie, and the window must
    // break ties exactly as the SQL does.
    ASSERT_TRUE (SqliteConnection::exec (database.connection.writer.load(),
                                         "UPDATE SAMPLES SET DUR_MS = 1 + (ID * 37) % 500, KEY_INT = CASE WHEN ID % 9 = 0 THEN NULL ELSE ID % 12 END, "
                                         "BPM_INT = (ID % 5) * 30, IS_FAV = (ID % 4 = 0);"));
}

// Gives the order the window is held to, by letting SQLite sort the filter's rows in one query. It
// selects ids alone, so running it on a traced reader does not raise the count.
std::vector<int> idsByCompiledSql (DatabaseManager& database, const BrowserFilter& filter)
{
    const auto compiled = SampleQueryService::compileFilter (filter);
    return database.connection.withReader ([&] (sqlite3* handle)
    {
        std::vector<int> ids;
        sqlite3_stmt* st = nullptr;
        // If this fails the statement stays null, the loop below reads nothing and the empty
        // result fails the caller's size check.
        sqlite3_prepare_v2 (handle, ("SELECT ID FROM SAMPLES" + compiled.where + compiled.orderBy + ";").toRawUTF8(), -1, &st, nullptr);
        // SQLite numbers placeholders from 1, and they are filled in the order the filter compiled
        // them.
        int i = 1;
        for (const auto& p : compiled.params)
            sqlite3_bind_text (st, i++, p.toRawUTF8(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step (st) == SQLITE_ROW)
            ids.push_back (sqlite3_column_int (st, 0));
        sqlite3_finalize (st);
        return ids;
    }, std::vector<int> {});
}
} // namespace

TEST (UIMainWindowFolderSortGui, EveryHeaderSortsAFolderAndItsFarEndPagesIn)
{
    const auto base = makeTempFolder ("foldersort");
    const auto kit = base.getChildFile ("Kit"), other = base.getChildFile ("Other");
    // The library must be complete before the window opens on the same database file.
    writeLibrary (kit, other);

    WindowDriver ui;
    // Keeps the analysis from replacing the lengths, keys and tempi the test set.
    const AnalysisWritesHeld held;
    auto& main = ui.main();
    auto* browser = main.getBrowserController();
    auto* table = main.getSampleTableListBox();
    auto* sidebar = main.getSidebar();
    ASSERT_NE (table, nullptr);
    ASSERT_NE (sidebar, nullptr);
    ASSERT_TRUE (ui.waitUntil ([&] { return browser->rowCount.load() == kitRows + otherRows && main.haveRowsBeenPainted(); }, busyLimitMs));

    // The folder's row in the sidebar scopes the list to it.
    std::optional<juce::Point<int>> kitRow;
    // The sidebar may not have listed its folders yet, so its items are searched again on each
    // poll until the label turns up.
    ASSERT_TRUE (ui.waitUntil ([&]
    {
        for (const auto& item : sidebar->getContent().getItems())
            if (item.label == "Kit")
                kitRow = item.bounds.getCentre();
        return kitRow.has_value();
    }, busyLimitMs));
    ui.click (sidebar->getContent(), *kitRow);
    // The row count alone is not enough: the list object must be there too before sorting and
    // paging are judged.
    ASSERT_TRUE (ui.waitUntil ([&] { return browser->rowCount.load() == kitRows && browser->currentList != nullptr; }, busyLimitMs));
    ASSERT_TRUE (browser->getCurrentFilter().folderScope.isNotEmpty());

    // Hooked up only now, so that the reads of start-up and of the first folder list are not
    // counted. The writer connection is not traced.
    for (auto& slot : main.getDatabase().connection.readers)
        sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_STMT, traceStatement, nullptr);
    // Clears whatever a reader still at work added while the hooks were going in.
    wholeRowSorts = 0;

    auto& header = table->getHeader();
    const auto firstRowPoint = juce::Point<int> (table->getWidth() / 2, table->getHeaderHeight() + table->getRowHeight() / 2);
    for (int column : { SampleTableModel::timeColumn, SampleTableModel::keyColumn, SampleTableModel::bpmColumn,
                        SampleTableModel::favColumn, SampleTableModel::packColumn })
        for (int click = 0; click < 2; ++click)
        {
            // Taken before the click as a copy, to compare with the filter afterwards.
            const auto before = browser->getCurrentFilter();
            ui.click (header, header.getColumnPosition (header.getIndexOfColumnId (column, true)).getCentre());
            ASSERT_TRUE (ui.waitUntil ([&]
            {
                const auto& now = browser->getCurrentFilter();
                // Clicking another header changes the column, clicking the same one again flips
                // the direction; either shows that the click was taken.
                return now.sortColumn != before.sortColumn || now.sortAscending != before.sortAscending;
            }, busyLimitMs)) << "header " << column;
            const auto filter = browser->getCurrentFilter();
            const auto expected = idsByCompiledSql (main.getDatabase(), filter);
            ASSERT_EQ ((int) expected.size(), kitRows);
            const auto label = "header " + std::to_string (column) + " sort " + std::to_string (filter.sortColumn)
                               + (filter.sortAscending ? " up" : " down");

            // The previous round left the table at its far end, so the top has to be brought back
            // before its first row is checked.
            ASSERT_TRUE (ui.key (juce::KeyPress::homeKey));
            EXPECT_TRUE (ui.waitUntil ([&]
            {
                const auto row = browser->cache.getRow (0);
                // Comparing the id keeps a row cached from the previous order from passing as the
                // new one.
                return row.has_value() && row->id == expected.front() && browser->rowCount.load() == kitRows;
            }, busyLimitMs)) << label;
            ui.click (*table, firstRowPoint);
            ASSERT_TRUE (ui.key (juce::KeyPress::endKey));
            EXPECT_TRUE (ui.waitUntil ([&]
            {
                // Row 299 is the last and row 293 lies a little above it, so the end must hold the
                // right rows in place, not just one right row.
                const auto row = browser->cache.getRow (kitRows - 1);
                const auto near = browser->cache.getRow (kitRows - 7);
                return row.has_value() && row->id == expected.back() && near.has_value() && near->id == expected[kitRows - 7];
            }, busyLimitMs)) << label;
        }
    // Covers all ten sorts, five columns clicked twice each.
    EXPECT_EQ (wholeRowSorts.load(), 0) << "the folder's pages are cut from its ids in order";
    // An empty mask and a null callback take the hook off while the window and its readers are
    // still open.
    for (auto& slot : main.getDatabase().connection.readers)
        sqlite3_trace_v2 (slot.handle.load(), 0, nullptr, nullptr);
}
