/*
 * Counts the SAMPLES indexes present in the library file, and checks that a quit during an index
 * build is quick and that the next start finishes the job. The count comes from a separate raw
 * connection, so it shows what is committed on disk and works with the window closed.
 */
#include "MissingIndexes.h"

#include "Controllers/SampleBrowserController.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Platform/AppPaths.h"
#include "Platform/ThreadStopping.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace velto::test
{
int missingIndexesOnDisk()
{
    RawDatabase raw (AppPaths::databaseFile());
    // SQLite names the indexes it makes for its own constraints sqlite_autoindex, so they are left
    // out. With 12 expected and 9 found the result is 3.
    return DatabaseManager::sampleIndexCount()
           - std::atoi (raw.value ("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND tbl_name='SAMPLES'"
                                   " AND name NOT LIKE 'sqlite_autoindex%';")
                            .c_str());
}

void quitDuringAnIndexBuildThenReopen (WindowDriver& ui, const std::atomic<bool>& stopped, int missing, int rows)
{
    // The counter is a running total, so only its change across the quit matters.
    const int abandonedBefore = ThreadStopping::abandonedCount().load();
    const auto t0 = std::chrono::steady_clock::now();
    ui.quit();
    const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT (ms, MainComponent::backgroundWaitLimitMs) << "the quit waited for the index build";
    EXPECT_EQ (ThreadStopping::abandonedCount().load(), abandonedBefore);
    EXPECT_TRUE (stopped.load());
    // Has to be read before the reopen, whose window starts building the missing indexes.
    EXPECT_EQ (missingIndexesOnDisk(), missing);

    ui.reopen();
    EXPECT_TRUE (ui.waitUntil ([&] { return ui.main().getBrowserController()->rowCount.load() == rows; }, 20000));
    EXPECT_TRUE (ui.waitUntil ([] { return missingIndexesOnDisk() == 0; }, 20000));
}
} // namespace velto::test
