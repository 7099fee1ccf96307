// Moving a renamed folder's rows: every path under it follows, with the sample's
// metadata, in one transaction that leaves everything as it was when it fails.
#include "Database/DatabaseManager.h"

#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
struct RenameLibrary
{
    RenameLibrary()
    {
        db.folders.create ({ "/S/Keys", "/S/Keys2", "/S/Drums" });
        db.insertSampleBatch ({ "/S/Keys/a.wav", "/S/Keys/sub/b.wav", "/S/Keys2/c.wav", "/S/Drums/d.wav" });
        a = *db.getSampleIdByFilepath ("/S/Keys/a.wav");
        db.setTags (a, "warm");
        db.setSampleRating (a, 5);
        db.toggleFavourite (a, true);
        for (const auto* dir : { "/S/Keys", "/S/Keys/sub", "/S/Keys2" })
        {
            CoverArtRepository::CoverArtCacheRecord record;
            record.dirPath = dir;
            db.coverArt.upsert (record);
        }
    }

    std::vector<std::string> paths() { return raw.column ("SELECT FILEPATH || ' ' || PARENT_DIR FROM SAMPLES ORDER BY ID;"); }

    juce::File file = freshDatabaseFile();
    DatabaseManager db { file };
    RawDatabase raw { file };
    int a = -1;
};
} // namespace

TEST (DatabaseFolderRename, EveryRowUnderTheFolderFollowsAndNothingElse)
{
    RenameLibrary l;
    ASSERT_TRUE (l.db.moveFolderRows ("/S/Keys", "/S/Soft Pads"));

    EXPECT_EQ (l.paths(), (std::vector<std::string> { "/S/Soft Pads/a.wav /S/Soft Pads", "/S/Soft Pads/sub/b.wav /S/Soft Pads/sub",
                                                      "/S/Keys2/c.wav /S/Keys2", "/S/Drums/d.wav /S/Drums" }));
    EXPECT_EQ (l.db.folders.activePaths(), juce::StringArray ("/S/Drums", "/S/Keys2", "/S/Soft Pads"));
    EXPECT_EQ (l.raw.column ("SELECT DIR_PATH FROM COVER_ART_CACHE ORDER BY DIR_PATH;"),
               (std::vector<std::string> { "/S/Keys2", "/S/Soft Pads", "/S/Soft Pads/sub" }));

    // Nothing is orphaned, so the clean-up and the repair pass keep every row.
    EXPECT_EQ (l.db.cleanOrphanedFiles(), 0);
    l.db.restoreMissingForMountedFolders();
    EXPECT_EQ (l.db.getTotalCount(), 4);
    const auto record = l.db.getSampleFullRecord (l.a);
    ASSERT_TRUE (record.has_value());
    EXPECT_EQ (record->filePath, "/S/Soft Pads/a.wav");
    EXPECT_EQ (record->rating, 5);
    EXPECT_TRUE (record->isFav);
    EXPECT_TRUE (record->tags.contains ("warm"));

    // The search index follows the folder's new name.
    BrowserFilter search;
    search.searchText = "Soft";
    search.useFts = l.db.ftsAvailable.load();
    EXPECT_EQ (l.db.queries.countMatching (search), 2);
}

TEST (DatabaseFolderRename, ATakenPathOrAnImpossibleMoveChangesNothing)
{
    RenameLibrary l;
    l.db.insertSampleBatch ({ "/S/Held/a.wav" });
    const auto before = l.paths();

    struct Case { const char* from; const char* to; };
    for (const auto& k : { Case { "/S/Keys", "/S/Held" },    // a row already has a new path
                           Case { "/S/Keys", "/S/Keys2" },   // a registered folder already
                           Case { "/S/Keys", "/S/Keys/in" }, // into itself
                           Case { "/", "/T" },
                           Case { "", "/T" } })
    {
        EXPECT_FALSE (l.db.moveFolderRows (k.from, k.to)) << k.to;
        EXPECT_EQ (l.paths(), before) << k.to;
    }
    EXPECT_EQ (l.db.folders.activePaths(), juce::StringArray ("/S/Drums", "/S/Keys", "/S/Keys2"));
}

TEST (DatabaseFolderRename, ARowJudgedByItsOldPathIsNotRemovedAfterTheRename)
{
    // A repair pass read the folder list before the rename and the rows after it: every
    // row of the renamed folder looked as if it were under no folder.
    RenameLibrary l;
    ASSERT_TRUE (l.db.moveFolderRows ("/S/Keys", "/S/Soft Pads"));
    l.db.removeSampleAt (l.a, "/S/Keys/a.wav");
    EXPECT_EQ (l.db.getTotalCount(), 4);
    EXPECT_EQ (l.db.getFilePath (l.a), "/S/Soft Pads/a.wav");

    // Judged by the path it has, the row goes.
    l.db.removeSampleAt (l.a, "/S/Soft Pads/a.wav");
    EXPECT_EQ (l.db.getTotalCount(), 3);
}
