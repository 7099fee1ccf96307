// The back-fills' reads over a large library: read in bounded windows of ids, asking
// their stop flag between windows, so a quit never waits on one long statement; and
// each back-fill loop ends promptly once asked, wherever it is, on the same library.
#include "Analysis/FingerprintBackfillJob.h"
#include "Audio/AudioFileOpener.h"
#include "Audio/RmsBackfillJob.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Platform/ThreadStopping.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
constexpr int largeRows = 120000;

// A library of `largeRows` analysed rows whose files are gone, every level and
// fingerprint still to compute, written straight into the file.
juce::File largeLibrary()
{
    static const juce::File file = []
    {
        const auto f = freshDatabaseFile ("large.db");
        {
            DatabaseManager schema (f);
            EXPECT_TRUE (schema.isOpen());
        }
        RawDatabase raw (f);
        EXPECT_TRUE (raw.exec ("BEGIN;"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                               + std::to_string (largeRows)
                               + ") INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR, DUR_MS, RMS_PEAK) "
                                 "SELECT 'f' || i || '.wav', '/no/such/folder/f' || i || '.wav', '/no/such/folder', 1000, 0 FROM n;"
                                 "COMMIT;"));
        return f;
    }();
    return file;
}
} // namespace

TEST (DatabaseBackgroundScans, BothBackfillReadsStopBetweenBoundedWindows)
{
    DatabaseManager db (largeLibrary());
    ASSERT_EQ (db.getTotalCount(), largeRows);
    const int windows = (largeRows + DatabaseManager::scanWindowIds - 1) / DatabaseManager::scanWindowIds;

    // A whole read asks its flag once per window; a raised flag ends it at the next one.
    struct Case
    {
        const char* name;
        std::function<size_t (const std::function<bool()>&)> read;
    };
    const Case cases[] = {
        { "levels", [&] (const std::function<bool()>& stop) { return db.getFilesNeedingRmsBackfill (0, 0, stop).size(); } },
        { "fingerprints", [&] (const std::function<bool()>& stop) { return db.getSamplesNeedingFingerprint (stop).size(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int asked = 0;
        EXPECT_EQ (c.read ([&] { ++asked; return false; }), (size_t) largeRows);
        EXPECT_EQ (asked, windows);

        asked = 0;
        const auto partial = c.read ([&] { return ++asked > 2; });
        EXPECT_EQ (asked, 3);
        EXPECT_EQ (partial, (size_t) (2 * DatabaseManager::scanWindowIds));
    }

    // A batch starts after the last measured row and takes no more than asked.
    const auto batch = db.getFilesNeedingRmsBackfill (100, 50000);
    ASSERT_EQ (batch.size(), 100u);
    EXPECT_EQ (batch.front().first, 50001);
    EXPECT_EQ (batch.back().first, 50100);
}

TEST (DatabaseBackgroundScans, EachBackfillLoopEndsAtOnceWhenAskedOnALargeLibrary)
{
    DatabaseManager db (largeLibrary());
    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);

    // Stopped as soon as it has started, and again once it is well into its work.
    for (const bool deep : { false, true })
    {
        SCOPED_TRACE (deep ? "deep in its work" : "at its start");
        const int abandonedBefore = ThreadStopping::abandonedCount().load();

        auto levels = std::make_unique<RmsBackfillJob> (&db, &formats, nullptr, nullptr);
        auto prints = std::make_unique<FingerprintBackfillJob> (&db, &formats, nullptr, nullptr);
        std::atomic<int> printsStored { 0 };
        prints->onStored = [&] (int n) { printsStored += n; };
        levels->startThread();
        prints->startThread();
        if (deep)
        {
            RawDatabase raw (largeLibrary());
            ASSERT_TRUE (pumpUntil ([&] { return std::atoi (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE RMS_PEAK > 0;").c_str()) > 1000; },
                                    30000));
        }

        // Asked to stop, each ends within the wait the window gives it; none is left.
        EXPECT_TRUE (ThreadStopping::stopOrAbandon (levels, 5000));
        EXPECT_TRUE (ThreadStopping::stopOrAbandon (prints, 5000));
        EXPECT_EQ (ThreadStopping::abandonedCount().load(), abandonedBefore);
    }
}
