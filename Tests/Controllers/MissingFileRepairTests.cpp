// The repair's per-row decisions and its pass over a real library database.
#include "Controllers/MissingFileLooks.h"
#include "Controllers/MissingFileRepair.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;
using Action = MissingFileRepair::RowAction;

TEST (ControllersMissingFileRepair, RowDecisionTable)
{
    const auto root = makeTempFolder ("repair-rows");
    const auto mounted = root.getChildFile ("Mounted");
    mounted.createDirectory();
    mounted.getChildFile ("here.wav").replaceWithText ("x");
    const auto gone = root.getChildFile ("Unplugged").getFullPathName();

    const std::vector<FolderRepository::FolderInfo> folders { { mounted.getFullPathName() + "/", true }, { gone, false } };
    const auto m = mounted.getFullPathName();

    struct Case
    {
        juce::String path;
        bool missing;
        Action expected;
    } cases[] {
        { m + "/here.wav", false, Action::keep },                 // present and not flagged
        { m + "/here.wav", true, Action::clearMissing },          // came back
        { m + "/deleted.wav", false, Action::keep },              // deleted by hand: folder still there
        { m + "/deleted.wav", true, Action::keep },               // already flagged
        { gone + "/kick.wav", false, Action::setMissing },        // volume gone, inactive folder still owns it
        { gone + "/kick.wav", true, Action::keep },
        { root.getFullPathName() + "/elsewhere.wav", false, Action::remove }, // under no folder
        { m + "2/sibling.wav", false, Action::remove },           // a sibling with the same prefix
        { m.toLowerCase() + "/HERE.wav", false, Action::remove }, // case counts on Linux
        { "", false, Action::remove },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MissingFileRepair::decide ({ 1, c.path, c.missing }, folders), c.expected) << c.path << " " << c.missing;
}

TEST (ControllersMissingFileRepair, PassFlagsAndRestoresAndNeverDeletesWithoutFolders)
{
    DatabaseManager db (freshDatabaseFile());
    const auto pack = makeTempFolder ("repair-pass").getChildFile ("Pack");
    pack.createDirectory();
    for (auto name : { "a.wav", "b.wav" })
        pack.getChildFile (name).replaceWithText ("x");

    // No folders registered: nothing is deleted, whatever the rows say.
    ASSERT_EQ (db.insertSampleBatch ({ pack.getChildFile ("a.wav").getFullPathName(), pack.getChildFile ("b.wav").getFullPathName() }), 2);
    auto outcome = MissingFileRepair::run (db);
    EXPECT_FALSE (outcome.changed);
    EXPECT_EQ (db.getAllFilePaths (0, 0).size(), 2u);

    db.folders.create ({ pack.getFullPathName() });
    const auto away = pack.getSiblingFile ("Pack-away");
    ASSERT_TRUE (pack.moveFileTo (away));
    outcome = MissingFileRepair::run (db);
    EXPECT_TRUE (outcome.changed);
    for (const auto& row : db.getAllFilePaths (0, 0))
        EXPECT_TRUE (row.missing) << row.path;

    ASSERT_TRUE (away.moveFileTo (pack));
    outcome = MissingFileRepair::run (db);
    EXPECT_EQ (outcome.restoredByFolder, 2);
    for (const auto& row : db.getAllFilePaths (0, 0))
        EXPECT_FALSE (row.missing) << row.path;
}

TEST (ControllersMissingFileRepair, MountPollReportsOnlySwitchesOfKnownFolders)
{
    const auto root = makeTempFolder ("repair-mounts");
    const auto drive = root.getChildFile ("Drive");
    drive.createDirectory();
    const std::vector<FolderRepository::FolderInfo> folders { { drive.getFullPathName() + "//", true },
                                                              { root.getChildFile ("Off").getFullPathName(), false } };

    auto first = MissingFileRepair::pollMounts (folders, {});
    EXPECT_FALSE (first.changed);
    ASSERT_EQ (first.states.size(), 1u);
    EXPECT_TRUE (first.states.at (MissingFileRepair::folderKey (drive.getFullPathName())));

    EXPECT_FALSE (MissingFileRepair::pollMounts (folders, first.states).changed);
    ASSERT_TRUE (drive.deleteRecursively());
    auto second = MissingFileRepair::pollMounts (folders, first.states);
    EXPECT_TRUE (second.changed);
    drive.createDirectory();
    EXPECT_TRUE (MissingFileRepair::pollMounts (folders, second.states).changed);

    EXPECT_EQ (MissingFileRepair::folderKey ("ab/"), (juce::int64) ('a' * 101 + 'b'));
    EXPECT_EQ (MissingFileRepair::folderKey ("/media/someone/Sample Drive/Kits///"), MissingFileRepair::folderKey ("/media/someone/Sample Drive/Kits"));
}

TEST (ControllersMissingFileRepair, AFolderRenamedDuringAPassLeavesItsRowsUnflagged)
{
    DatabaseManager db (freshDatabaseFile());
    const auto pack = makeTempFolder ("repair-rename").getChildFile ("Pack");
    pack.createDirectory();
    pack.getChildFile ("a.wav").replaceWithText ("x");
    db.folders.create ({ pack.getFullPathName() });
    ASSERT_EQ (db.insertSampleBatch ({ pack.getChildFile ("a.wav").getFullPathName() }), 1);
    const auto renamed = pack.getSiblingFile ("Pack 2");

    // The pass has read the folders and the rows; the user renames the folder before the
    // row is judged (the pass looks at its stop flag after reading the folders, before
    // each page of rows and before each row: the third look is the first row's).
    int looks = 0;
    const auto outcome = MissingFileRepair::run (db, [&]
    {
        if (++looks == 3)
        {
            EXPECT_TRUE (pack.moveFileTo (renamed));
            EXPECT_TRUE (db.moveFolderRows (pack.getFullPathName(), renamed.getFullPathName()));
            db.folders.rename (pack.getFullPathName(), "Pack 2");
        }
        return false;
    });
    EXPECT_GE (looks, 3);
    juce::ignoreUnused (outcome);

    const auto rows = db.getAllFilePaths (0, 0);
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0].path, renamed.getChildFile ("a.wav").getFullPathName());
    EXPECT_FALSE (rows[0].missing);
}

TEST (ControllersMissingFileRepair, APassWritesManyChangedRowsInAFewCommits)
{
    // Rows of each change the pass makes, enough that a commit per row shows: an inactive
    // folder whose drive is gone (flagged), an inactive folder that is back (cleared) and
    // rows under no folder (removed). A commit per row is a change of the library each.
    DatabaseManager db (freshDatabaseFile());
    const auto root = makeTempFolder ("repair-commits");
    const auto gone = root.getChildFile ("Unplugged");
    const auto back = root.getChildFile ("Back");
    back.createDirectory();
    constexpr int perKind = 300;
    juce::StringArray goneRows, backRows, strayRows;
    for (int i = 0; i < perKind; ++i)
    {
        const auto name = "s" + juce::String (i) + ".wav";
        goneRows.add (gone.getChildFile (name).getFullPathName());
        backRows.add (back.getChildFile (name).getFullPathName());
        back.getChildFile (name).replaceWithText ("x");
        strayRows.add (root.getChildFile ("Loose").getChildFile (name).getFullPathName());
    }
    std::vector<juce::String> all;
    for (const auto* kind : { &goneRows, &backRows, &strayRows })
        all.insert (all.end(), kind->begin(), kind->end());
    ASSERT_EQ (db.insertSampleBatch (all), perKind * 3);
    db.folders.create ({ gone.getFullPathName(), back.getFullPathName() });
    db.folders.setActive (gone.getFullPathName(), false);
    db.folders.setActive (back.getFullPathName(), false);
    for (const auto& row : db.getAllFilePaths (0, 0))
        if (backRows.contains (row.path))
            db.setMissing (row.id, true);

    const auto before = db.connection.changeCount().library;
    const auto outcome = MissingFileRepair::run (db);
    const auto commits = db.connection.changeCount().library - before;

    EXPECT_TRUE (outcome.changed);
    EXPECT_TRUE (outcome.restored);
    EXPECT_FALSE (outcome.stopped);
    // 900 changed rows; a transaction holds about 10 ms of them.
    EXPECT_LE (commits, 20u) << "the pass committed row by row";
    const auto rows = db.getAllFilePaths (0, 0);
    ASSERT_EQ (rows.size(), (size_t) perKind * 2) << "the rows under no folder stayed";
    for (const auto& row : rows)
        EXPECT_EQ (row.missing, goneRows.contains (row.path)) << row.path;
}

TEST (ControllersMissingFileRepair, APassLooksOnlyAtFlaggedFilesBelowAFolderThatIsThere)
{
    // A folder that is there (inactive, so the restore step leaves its flags to the pass) and
    // one whose drive is gone, with many rows of each kind: a pass that asked the file system
    // about every row shows in the count of looks. The answers must be those of a look per row.
    DatabaseManager db (freshDatabaseFile());
    const auto root = makeTempFolder ("repair-looks");
    const auto here = root.getChildFile ("Here");
    const auto gone = root.getChildFile ("Unplugged");
    here.createDirectory();
    constexpr int many = 200;
    std::vector<juce::String> all;
    juce::StringArray deletedByHand, flaggedAndBack, flaggedAndGone, goneRows, goneFlagged;
    for (int i = 0; i < many; ++i)
    {
        const auto name = "s" + juce::String (i) + ".wav";
        here.getChildFile ("on-disk-" + name).replaceWithText ("x");
        all.push_back (here.getChildFile ("on-disk-" + name).getFullPathName());
        deletedByHand.add (here.getChildFile ("deleted-" + name).getFullPathName());
        goneRows.add (gone.getChildFile (name).getFullPathName());
        goneFlagged.add (gone.getChildFile ("flagged-" + name).getFullPathName());
    }
    here.getChildFile ("back.wav").replaceWithText ("x");
    flaggedAndBack.add (here.getChildFile ("back.wav").getFullPathName());
    flaggedAndGone.add (here.getChildFile ("still-gone.wav").getFullPathName());
    for (const auto* kind : { &deletedByHand, &flaggedAndBack, &flaggedAndGone, &goneRows, &goneFlagged })
        all.insert (all.end(), kind->begin(), kind->end());
    ASSERT_EQ (db.insertSampleBatch (all), (int) all.size());
    db.folders.create ({ here.getFullPathName(), gone.getFullPathName() });
    db.folders.setActive (here.getFullPathName(), false);
    for (const auto& row : db.getAllFilePaths (0, 0))
        if (flaggedAndBack.contains (row.path) || flaggedAndGone.contains (row.path) || goneFlagged.contains (row.path))
            db.setMissing (row.id, true);

    const auto looksBefore = MissingFileLooks::count().load();
    const auto outcome = MissingFileRepair::run (db);
    const auto looks = MissingFileLooks::count().load() - looksBefore;

    EXPECT_TRUE (outcome.changed);
    EXPECT_TRUE (outcome.restored);
    const auto rows = db.getAllFilePaths (0, 0);
    ASSERT_EQ (rows.size(), all.size()) << "no row is under no folder";
    for (const auto& row : rows)
    {
        const bool flagged = flaggedAndGone.contains (row.path) || goneRows.contains (row.path) || goneFlagged.contains (row.path);
        EXPECT_EQ (row.missing, flagged) << row.path;
    }
    // The two flagged rows below the folder that is there; nothing else needs a look.
    EXPECT_EQ (looks, 2) << "the pass looked at files their folder already answers for";
}
