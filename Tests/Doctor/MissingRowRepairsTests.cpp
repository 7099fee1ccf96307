// The doctor's repairs of a missing file look again right before they write: over a
// temporary library, a row whose file is back, a row gone or pointing elsewhere, and a
// library wiped by "Remove ALL" between the scan and the repair.
#include "Database/DatabaseManager.h"
#include "Doctor/MissingRowRepairs.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;
using Check = MissingRowRepairs::RelinkCheck;

namespace
{
// What happens between the scan (which saw the file missing) and the repair.
enum class Meanwhile
{
    // Row and disk stay as the scan left them, so this is the one case where both repairs go
    // through.
    nothing,
    fileBack,
    rowRemoved,
    rowRelinked,
    libraryRemoved
};

struct Library
{
    // The path of gone gets a row but no file is written for it, so the row starts out missing.
    // The other two files exist on disk but have no rows.
    Library()
    {
        database.insertSampleBatch ({ gone.getFullPathName() });
        id = *database.getSampleIdByFilepath (gone.getFullPathName());
        EXPECT_TRUE (writeMono (replacement, sine (330.0, 0.1, 22050.0), { 22050.0 }));
        EXPECT_TRUE (writeMono (elsewhere, sine (440.0, 0.1, 22050.0), { 22050.0 }));
    }

    // Must run after the library generation has been read, because each case stands for a change
    // the scan could not have seen.
    void apply (Meanwhile what)
    {
        switch (what)
        {
            case Meanwhile::nothing: break;
            case Meanwhile::fileBack: EXPECT_TRUE (writeMono (gone, sine (220.0, 0.1, 22050.0), { 22050.0 })); break;
            case Meanwhile::rowRemoved: database.removeSample (id); break;
            case Meanwhile::rowRelinked:
                // The new target exists on disk, yet the expected answer is rowChanged and not
                // fileBack: the row no longer holds the path that was scanned.
                EXPECT_TRUE (database.updateSamplePath (id, elsewhere.getFileName(), elsewhere.getFullPathName()));
                break;
            // The row is still at its old path afterwards and its file is still missing, so only
            // the generation read earlier can tell the repair to stop.
            case Meanwhile::libraryRemoved: database.beginLibraryReset(); break;
        }
    }

    // Members initialise in declaration order: the folder has to come first, since the database
    // and the three files are built from it.
    juce::File folder = makeTempFolder ("missing-rows");
    DatabaseManager database { folder.getChildFile ("library.db") };
    juce::File gone = folder.getChildFile ("gone.wav"), replacement = folder.getChildFile ("found.wav"),
               elsewhere = folder.getChildFile ("moved.wav");
    int id = -1;
};

struct Case
{
    const char* name;
    Meanwhile meanwhile;
    Check relink;
    // Remove Missing: removed, file back, row changed, library removed.
    int removed, back, changed;
    bool libraryRemoved;
    // The row's path afterwards; empty: no row.
    const char* pathAfterRemoval;
};
} // namespace

// Every case runs relinking and removal on separate libraries. With a shared one, a successful
// relink to found.wav would make the removal report a changed row instead of a removed one.
TEST (DoctorMissingRowRepairs, EachRepairActsOnlyOnARowStillMissingAtThePathTheScanSaw)
{
    const std::vector<Case> cases {
        { "still missing", Meanwhile::nothing, Check::written, 1, 0, 0, false, "" },
        { "file back", Meanwhile::fileBack, Check::fileBack, 0, 1, 0, false, "gone.wav" },
        { "row removed", Meanwhile::rowRemoved, Check::rowGone, 0, 0, 1, false, "" },
        { "row relinked", Meanwhile::rowRelinked, Check::rowChanged, 0, 0, 1, false, "moved.wav" },
        { "Remove ALL", Meanwhile::libraryRemoved, Check::libraryRemoved, 0, 0, 0, true, "gone.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        {
            Library l;
            const int library = l.database.getLibraryGeneration();
            const MissingRowRepairs::Seen seen { l.id, l.gone.getFullPathName() };
            l.apply (c.meanwhile);
            const auto relink = MissingRowRepairs::relinkStillMissing (l.database, library, seen, l.replacement);
            EXPECT_EQ (relink.check, c.relink);
            EXPECT_EQ (relink.relinked(), c.relink == Check::written);
            // For a removed row this path is empty, which also differs from the replacement.
            const auto path = l.database.getFilePath (l.id);
            if (c.relink == Check::written)
                EXPECT_EQ (path, l.replacement.getFullPathName());
            else
                EXPECT_NE (path, l.replacement.getFullPathName());
            // A description is expected exactly when nothing was relinked, so a refusal always
            // comes with a text.
            EXPECT_EQ (MissingRowRepairs::describe (relink, seen, l.replacement).isEmpty(), relink.relinked());
        }
        {
            Library l;
            const int library = l.database.getLibraryGeneration();
            l.apply (c.meanwhile);
            const auto removal = MissingRowRepairs::removeStillMissing (l.database, library, { { l.id, l.gone.getFullPathName() } });
            EXPECT_EQ ((int) removal.removed.size(), c.removed);
            EXPECT_EQ (removal.fileBack, c.back);
            // Removal counts a vanished row and a relinked one together here, while relinking
            // tells them apart as rowGone and rowChanged.
            EXPECT_EQ (removal.rowChanged, c.changed);
            EXPECT_EQ (removal.libraryRemoved, c.libraryRemoved);
            // Skipping a row is an expected outcome, not a failure.
            EXPECT_FALSE (removal.failed);
            const juce::String after (c.pathAfterRemoval);
            // An empty name is handled apart, because as a child of the folder it would give the
            // folder's path rather than an empty one.
            EXPECT_EQ (l.database.getFilePath (l.id), after.isEmpty() ? juce::String() : l.folder.getChildFile (after).getFullPathName());
        }
    }
}
