// Library folders and collections: registration, activation, renaming, ordering.
#include "Database/DatabaseManager.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
// Keeps the order of the list and gives each folder as its path and "on" or "off", so one
// comparison checks paths, order and flags together.
std::vector<std::string> folderRows (DatabaseManager& manager)
{
    return folderRowsOf (manager.folders.list());
}
} // namespace

TEST (DatabaseFolders, CreateKeepsExistingFlagsAndPositions)
{
    DatabaseManager manager (freshDatabaseFile());
    manager.folders.create ({ "/b", "/a", "/A" });
    manager.folders.setActive ("/a", false);
    // "/b" gets position 0, which folders never reordered have too, so the whole list still sorts
    // by path, with "/A" before "/a".
    manager.folders.reorder ({ "/b" });

    // Only "/c" is new here. Registering "/a" again must not switch it back on.
    manager.folders.create ({ "/a", "/b", "/c" });
    manager.folders.create ({});

    // Paths differing only in case are two folders; setActive touched only "/a".
    EXPECT_EQ (folderRows (manager), (std::vector<std::string> { "/A on", "/a off", "/b on", "/c on" }));
    EXPECT_EQ (toStd (manager.folders.activePaths()), (std::vector<std::string> { "/A", "/b", "/c" }));
    EXPECT_EQ (toStd (manager.folders.inactivePaths()), (std::vector<std::string> { "/a" }));
}

TEST (DatabaseFolders, CreateIsAllOrNothing)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    RawDatabase raw (file);
    // RAISE(ABORT) undoes just the failing statement and leaves an enclosing transaction open. If
    // each path is inserted by its own statement, "/ok" goes only when create rolls the
    // transaction back.
    ASSERT_TRUE (raw.exec ("CREATE TRIGGER no_bad BEFORE INSERT ON FOLDERS WHEN new.PATH = '/bad' BEGIN SELECT RAISE(ABORT, 'x'); END;"));

    manager.folders.create ({ "/ok", "/bad" });
    EXPECT_TRUE (manager.folders.list().empty());
}

TEST (DatabaseFolders, RenameChangesOneComponentOnly)
{
    struct Case
    {
        const char* current;
        const char* name;
        const char* expected; // the folder that replaces `current`, nullptr: nothing changes
    };
    // A trailing slash does not count as an empty last component, and a folder directly under the
    // root keeps a single leading slash. Names that are empty, dots or contain a slash are
    // refused, since they would point to another place instead of renaming the last component.
    const Case cases[] = {
        { "/Music/Kicks", "Drums", "/Music/Drums" },
        { "/Music/Kicks/", "Drums", "/Music/Drums" },
        { "/Kicks", "Drums", "/Drums" },
        { "/Music/Kicks", "Dr ums (2)", "/Music/Dr ums (2)" },
        { "/Music/Kicks", "Kicks", nullptr },
        { "/Music/Kicks", "", nullptr },
        { "/Music/Kicks", ".", nullptr },
        { "/Music/Kicks", "..", nullptr },
        { "/Music/Kicks", "a/b", nullptr },
        { "/Music/Kicks", "/", nullptr },
        { "/Music/Kicks", "../Kicks2", nullptr },
        { "/Music/Kicks", "Taken", nullptr },   // already registered
        { "/music/kicks", "Drums", nullptr },   // not registered in this letter case
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.current) + " -> " + c.name);
        DatabaseManager manager (freshDatabaseFile());
        const juce::String current (c.current);
        manager.folders.create ({ current, "/Music/Taken" });
        manager.folders.setActive (current, false);
        // The folder under test is now switched off and at position 1, behind "/Music/Taken". A
        // rename that lost the position would sort "/Music/Drums" first by path, and one that lost
        // the flag would show it as on.
        manager.folders.reorder ({ "/Music/Taken", current });

        // In the last case the registered folder is "/music/kicks" and the rename asks for
        // "/Music/Kicks", so it must find nothing to change.
        manager.folders.rename (current == "/music/kicks" ? juce::String ("/Music/Kicks") : current, c.name);

        std::vector<std::string> expected = { std::string ("/Music/Taken on"),
                                              std::string (c.expected != nullptr ? c.expected : c.current) + " off" };
        EXPECT_EQ (folderRows (manager), expected);
    }
}

TEST (DatabaseFolders, ReorderPositionsAndLaterFolders)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    manager.folders.create ({ "/A", "/B" });
    // "/B" gets position 0 and "/A" position 1. The unregistered path adds no folder.
    manager.folders.reorder ({ "/B", "/A", "/unknown" });
    EXPECT_EQ (folderRows (manager), (std::vector<std::string> { "/B on", "/A on" }));

    // A folder registered later carries position 0 and sorts with B by path.
    manager.folders.create ({ "/C" });
    EXPECT_EQ (folderRows (manager), (std::vector<std::string> { "/B on", "/C on", "/A on" }));

    // A failing step leaves every position as it was.
    RawDatabase raw (file);
    ASSERT_TRUE (raw.exec ("CREATE TRIGGER no_c BEFORE UPDATE OF SORT_ORDER ON FOLDERS WHEN new.PATH = '/C' BEGIN SELECT RAISE(ABORT, 'x'); END;"));
    // "/C" comes last, so the refusal follows the updates of "/A" and "/B" when they are made in
    // list order. Had those been kept, "/A" would be at 0 and "/B" at 1, and the list would read
    // A, C, B.
    manager.folders.reorder ({ "/A", "/B", "/C" });
    EXPECT_EQ (folderRows (manager), (std::vector<std::string> { "/B on", "/C on", "/A on" }));
}

TEST (DatabaseFolders, TryListTellsFailureFromNoFolders)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    ASSERT_TRUE (manager.folders.tryList().has_value());
    EXPECT_TRUE (manager.folders.tryList()->empty());

    RawDatabase raw (file);
    // With the table gone the read itself fails. tryList then has no value, while list gives the
    // same empty answer as for a library without folders.
    ASSERT_TRUE (raw.exec ("ALTER TABLE FOLDERS RENAME TO FOLDERS_GONE;"));
    EXPECT_FALSE (manager.folders.tryList().has_value());
    EXPECT_TRUE (manager.folders.list().empty());
}

TEST (DatabaseCrates, CreateRenameListAndReorder)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    const int a = manager.crates.create ("Alpha", 0);
    const int b = manager.crates.create ("Beta", 0);
    // The quote and semicolon would break or alter a statement that had the name pasted into it,
    // so the name must come back unchanged.
    const int c = manager.crates.create ("it's; DROP TABLE CRATES", 0);
    EXPECT_GT (a, 0);
    EXPECT_GT (b, a);
    EXPECT_GT (c, b);

    manager.crates.rename (b, "Bravo");
    // "Bravo" is left out of the new order and still comes before the two that are listed. The
    // empty reorder after it must change nothing.
    manager.crates.reorder ({ c, a });
    manager.crates.reorder ({});
    const std::vector<std::pair<int, juce::String>> expected { { b, "Bravo" }, { c, "it's; DROP TABLE CRATES" }, { a, "Alpha" } };
    EXPECT_EQ (manager.crates.list(), expected);

    RawDatabase raw (file);
    ASSERT_TRUE (raw.exec ("CREATE TRIGGER no_crates BEFORE INSERT ON CRATES BEGIN SELECT RAISE(ABORT, 'x'); END;"));
    EXPECT_EQ (manager.crates.create ("Gamma", 0), -1);
}

TEST (DatabaseCrates, MembersAndRemoval)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    RawDatabase raw (file);
    const int keep = manager.crates.create ("Keep", 0);
    const int drop = manager.crates.create ("Drop", 0);

    // No samples were inserted in this library, so a crate takes member ids that have no sample
    // row.
    manager.crates.addMember (keep, 7);
    // Replaces the stored time with a marker, so a second add that rewrote the time would be
    // noticed.
    ASSERT_TRUE (raw.exec ("UPDATE CRATE_MEMBERS SET ADDED_AT = 1;"));
    manager.crates.addMember (keep, 7);   // already there: keeps its first time
    manager.crates.addMember (keep, 8);
    manager.crates.addMember (drop, 7);
    manager.crates.removeMember (keep, 8);
    manager.crates.removeMember (keep, 99);

    // The last part is 1 where the marker survived: the repeated add left it in "Keep", while the
    // row added to "Drop" afterwards has a time of its own.
    EXPECT_EQ (raw.column ("SELECT CRATE_ID || ':' || SAMPLE_ID || ':' || (ADDED_AT = 1) FROM CRATE_MEMBERS ORDER BY CRATE_ID, SAMPLE_ID;"),
               (std::vector<std::string> { std::to_string (keep) + ":7:1", std::to_string (drop) + ":7:0" }));

    // Removing a crate takes its member rows along, and an unknown id does nothing. Sample 7 stays
    // in "Keep", though it was in both crates.
    manager.crates.remove (drop);
    manager.crates.remove (12345);
    EXPECT_EQ (raw.column ("SELECT CRATE_ID FROM CRATE_MEMBERS;"), (std::vector<std::string> { std::to_string (keep) }));
    // Fatal on purpose: front() on an empty list would be undefined.
    ASSERT_EQ (manager.crates.list().size(), 1u);
    EXPECT_EQ (manager.crates.list().front().first, keep);

    // A failing member delete keeps the crate whole.
    ASSERT_TRUE (raw.exec ("CREATE TRIGGER no_member_delete BEFORE DELETE ON CRATE_MEMBERS BEGIN SELECT RAISE(ABORT, 'x'); END;"));
    manager.crates.remove (keep);
    EXPECT_EQ (manager.crates.list().size(), 1u);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM CRATE_MEMBERS;"), "1");
}

TEST (DatabaseFolders, ClosedDatabaseGivesEmptyAnswers)
{
    // A plain file stands where the database's folder would have to be, so the database cannot be
    // created there and the manager stays closed.
    auto blocker = makeTempFolder ("db").getChildFile ("plain-file");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    DatabaseManager manager (blocker.getChildFile ("velto.db"));
    ASSERT_FALSE (manager.isOpen());

    manager.folders.create ({ "/a" });
    manager.folders.rename ("/a", "b");
    EXPECT_TRUE (manager.folders.list().empty());
    EXPECT_FALSE (manager.folders.tryList().has_value());
    EXPECT_EQ (manager.crates.create ("x", 0), -1);
    EXPECT_TRUE (manager.crates.list().empty());
    EXPECT_EQ (manager.stacks.create ("x", 120), -1);
    // The 120 is the answer given without a database, not the tempo passed to create just above,
    // which stored nothing. Looping likewise answers true.
    EXPECT_EQ (manager.stacks.getTempo (1), 120);
    EXPECT_TRUE (manager.stacks.getLooping (1));
    EXPECT_TRUE (manager.stacks.slots (1).empty());
    EXPECT_EQ (manager.variations.createSet ({}), -1);
    EXPECT_FALSE (manager.variations.getSet (1).has_value());
    manager.basket.add (1);
    EXPECT_EQ (manager.basket.count(), 0);
    EXPECT_FALSE (manager.basket.contains (1));
    manager.auditionHistory.record (1, "/a.wav");
    EXPECT_FALSE (manager.coverArt.get ("/a").has_value());
    EXPECT_EQ (manager.cleanOrphanedFiles(), 0);
    EXPECT_EQ (manager.restoreMissingForMountedFolders(), 0);
    // These two calls return nothing to compare; the test only needs them to come back without a
    // crash on a closed database.
    manager.removeFolder ("/a");
    manager.rebuildFtsIndex();
}
