// A change written to a long list of samples in short transactions: exactly the listed
// rows change, the count of rows done moves, and a stop or a wipe in between ends it with
// what was written kept and reported.
#include "Database/DatabaseManager.h"
#include "Database/SampleBatchWrite.h"

#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
struct BatchLibrary
{
    explicit BatchLibrary (int rows)
    {
        std::vector<juce::String> paths;
        for (int i = 0; i < rows; ++i)
            paths.push_back ("/S/Kit/s" + juce::String (i) + ".wav");
        db.insertSampleBatch (paths);
        for (const auto& id : raw.column ("SELECT ID FROM SAMPLES ORDER BY ID;"))
            ids.push_back (std::stoi (id));
    }
    int count (const std::string& where) { return std::stoi (raw.column ("SELECT COUNT(*) FROM SAMPLES WHERE " + where + ";")[0]); }

    juce::File file = freshDatabaseFile();
    DatabaseManager db { file };
    RawDatabase raw { file };
    std::vector<int> ids;
};
} // namespace

TEST (DatabaseSampleBatchWrite, EveryListedRowChangesAndNoOther)
{
    BatchLibrary l (3000);
    // The selection's order, with a repeat: the rows are written once each, in id order.
    std::vector<int> chosen;
    for (size_t i = l.ids.size(); i-- > 0;)
        if (i % 3 != 0)
            chosen.push_back (l.ids[i]);
    chosen.push_back (chosen.front());
    std::atomic<int> done { 0 };

    const auto tagged = SampleBatchWrite::setTags (l.db, l.db.getLibraryGeneration(), chosen, "dusty", {}, &done);
    EXPECT_EQ (tagged.outcome, SampleBatchWrite::Outcome::written);
    EXPECT_EQ (tagged.written.size(), 2000u);
    EXPECT_TRUE (std::is_sorted (tagged.written.begin(), tagged.written.end()));
    EXPECT_EQ (done.load(), 2000);
    EXPECT_EQ (l.count ("TAGS = 'dusty'"), 2000);
    EXPECT_EQ (l.count ("TAGS = 'dusty' AND (ID - " + std::to_string (l.ids[0]) + ") % 3 = 0"), 0);

    const auto removed = SampleBatchWrite::remove (l.db, l.db.getLibraryGeneration(), chosen, {}, &done);
    EXPECT_EQ (removed.outcome, SampleBatchWrite::Outcome::written);
    EXPECT_EQ (removed.written, tagged.written);
    EXPECT_EQ (l.count ("1"), 1000);
    EXPECT_EQ (l.count ("TAGS = 'dusty'"), 0);
}

TEST (DatabaseSampleBatchWrite, AStopOrAWipeEndsItBetweenTransactionsKeepingWhatWasWritten)
{
    struct Case
    {
        const char* name;
        bool wipe;
    };
    for (const auto& c : { Case { "stop asked", false }, Case { "Remove ALL began", true } })
    {
        SCOPED_TRACE (c.name);
        BatchLibrary l (20000);
        int asked = 0;
        const int library = l.db.getLibraryGeneration();
        // Asked before each transaction: the first runs, then the stop (or the wipe) comes.
        const auto shouldStop = [&]
        {
            if (++asked == 2 && c.wipe)
                l.db.beginLibraryReset();
            return asked >= 2 && ! c.wipe;
        };
        // The library's writer made slow enough that the rows cannot all fit in one transaction.
        l.raw.exec ("CREATE TRIGGER slow AFTER UPDATE OF TAGS ON SAMPLES BEGIN SELECT count(*) FROM SAMPLES; END;");
        const auto result = SampleBatchWrite::setTags (l.db, library, l.ids, "kept", shouldStop);
        EXPECT_EQ (result.outcome, SampleBatchWrite::Outcome::stopped);
        EXPECT_GT (result.written.size(), 0u);
        EXPECT_LT (result.written.size(), l.ids.size());
        EXPECT_EQ (l.count ("TAGS = 'kept'"), (int) result.written.size());
        EXPECT_EQ (l.count ("TAGS = 'kept' AND ID > " + std::to_string (result.written.back())), 0);
    }
}

TEST (DatabaseSampleBatchWrite, AFailedTransactionLeavesItsRowsAsTheyWere)
{
    BatchLibrary l (50);
    l.raw.exec ("CREATE TRIGGER refuse BEFORE DELETE ON SAMPLES WHEN old.ID = " + std::to_string (l.ids[30])
                + " BEGIN SELECT RAISE(ABORT, 'no'); END;");
    const auto result = SampleBatchWrite::remove (l.db, l.db.getLibraryGeneration(), l.ids, {});
    EXPECT_EQ (result.outcome, SampleBatchWrite::Outcome::failed);
    EXPECT_TRUE (result.written.empty());
    EXPECT_EQ (l.count ("1"), 50);
}
