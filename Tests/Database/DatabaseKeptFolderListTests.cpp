// The folder list kept for the message thread: what each folder write leaves in it, that
// asking it never reads the library, and another program's change or another library.
#include "Database/DatabaseManager.h"
#include "Database/KeptFolderList.h"
#include "DatabaseTestSupport.h"
#include "Support/MessageThreadStatements.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace velto::test;

namespace
{
using Rows = std::vector<std::string>;

Rows rowsOf (const KeptFolderList& kept)
{
    return folderRowsOf (kept.list());
}
} // namespace

// Each write is made and the list read again on another thread, as the folder jobs do; the
// message thread only asks for the list, and never reads the library for it.
TEST (DatabaseKeptFolderList, FollowsEachFolderWriteAndIsNeverReadWhereAsked)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    manager.insertSampleBatch ({ "/S/Drums/kick.wav", "/S/Keys/pad.wav" });
    KeptFolderList kept;
    MessageThreadStatements reads (manager, "FOLDERS", MessageThreadStatements::Match::anywhere);

    struct Step
    {
        const char* what;
        std::function<void()> write;
        Rows expected;
    };
    const Step steps[] = {
        { "create", [&] { manager.folders.create ({ "/S/Drums", "/S/Keys", "/S/Loops" }); },
          { "/S/Drums on", "/S/Keys on", "/S/Loops on" } },
        { "switch off", [&] { manager.folders.setActive ("/S/Keys", false); }, { "/S/Drums on", "/S/Keys off", "/S/Loops on" } },
        { "reorder", [&] { manager.folders.reorder ({ "/S/Loops", "/S/Keys", "/S/Drums" }); },
          { "/S/Loops on", "/S/Keys off", "/S/Drums on" } },
        { "move with its rows", [&] { EXPECT_TRUE (manager.moveFolderRows ("/S/Drums", "/S/Perc")); },
          { "/S/Loops on", "/S/Keys off", "/S/Perc on" } },
        { "remove with its rows", [&] { manager.removeFolder ("/S/Keys"); }, { "/S/Loops on", "/S/Perc on" } },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        std::thread ([&] { step.write(); EXPECT_TRUE (kept.refresh (manager.folders)); }).join();
        EXPECT_EQ (rowsOf (kept), step.expected);
    }
    EXPECT_EQ (toStd (kept.activePaths()), (std::vector<std::string> { "/S/Loops", "/S/Perc" }));
    EXPECT_TRUE (kept.inactivePaths().isEmpty());

    // Another program's change: kept as it was until a read sees it.
    RawDatabase raw (file);
    ASSERT_TRUE (raw.exec ("UPDATE FOLDERS SET IS_ACTIVE=0 WHERE PATH='/S/Perc';"));
    EXPECT_EQ (rowsOf (kept), (Rows { "/S/Loops on", "/S/Perc on" }));
    std::thread ([&] { EXPECT_TRUE (kept.refresh (manager.folders)); }).join();
    EXPECT_EQ (toStd (kept.inactivePaths()), (std::vector<std::string> { "/S/Perc" }));
    EXPECT_EQ (toStd (kept.activePaths()), (std::vector<std::string> { "/S/Loops" }));
    EXPECT_EQ (reads.count(), 0);

    // A read that fails leaves the list as it was.
    ASSERT_TRUE (raw.exec ("ALTER TABLE FOLDERS RENAME TO FOLDERS_GONE;"));
    std::thread ([&] { EXPECT_FALSE (kept.refresh (manager.folders)); }).join();
    EXPECT_EQ (rowsOf (kept), (Rows { "/S/Loops on", "/S/Perc off" }));

    // Another library: nothing is kept until it is read.
    kept.forget();
    EXPECT_TRUE (kept.list().empty());
}
