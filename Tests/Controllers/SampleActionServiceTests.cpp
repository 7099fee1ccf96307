// The repairs of missing and duplicate files: relink, removal of missing rows, and moves
// to the trash with their rows, each followed by a browser refresh when it did something.
#include "Controllers/SampleActionService.h"
#include "SampleOperationsTestSupport.h"
#include "Support/DesktopFakes.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
struct ServiceFixture : SampleOpsFixture
{
    ServiceFixture() : SampleOpsFixture ({ "a.wav", "b.wav", "c.wav" })
    {
        service.onSampleFileChanged = [this] (int id) { changedFiles.push_back (id); };
    }

    int refreshes() const { return browser.generation.load() - generationAtStart; }

    SampleActionService service { database, browser, panel, guard };
    const int generationAtStart = browser.generation.load();
    std::vector<int> changedFiles;
};
} // namespace

TEST (ControllersSampleActionService, RelinkChangesTheRowOnlyForAnotherUsableFile)
{
    ServiceFixture f;
    f.database.setMissing (f.ids[0], true);
    const auto elsewhere = f.pack.getChildFile ("Moved");
    elsewhere.createDirectory();

    using Outcome = SampleFileOperations::RelinkOutcome;
    EXPECT_EQ (f.service.relinkSample (f.ids[0], elsewhere).outcome, Outcome::notAFile);
    EXPECT_EQ (f.service.relinkSample (f.ids[0], elsewhere.getChildFile ("none.wav")).outcome, Outcome::notAFile);
    EXPECT_EQ (f.service.relinkSample (f.ids[0], f.file (1)).outcome, Outcome::ownedByAnother);
    EXPECT_EQ (f.refreshes(), 0);
    EXPECT_TRUE (f.changedFiles.empty());
    EXPECT_TRUE (f.record (0).isMissing);

    const auto other = elsewhere.getChildFile ("other.aif");
    ASSERT_TRUE (f.file (1).copyFileTo (other));
    EXPECT_EQ (f.service.relinkSample (f.ids[0], other).outcome, Outcome::relinked);
    EXPECT_EQ (f.record (0).fileName, "other.aif");
    EXPECT_EQ (f.record (0).filePath, other.getFullPathName());
    EXPECT_FALSE (f.record (0).isMissing);
    EXPECT_EQ (f.refreshes(), 1);
    EXPECT_EQ (f.changedFiles, std::vector<int> ({ f.ids[0] }));
    // The browser shows the relinked row once the query ran, and the library recounted after it
    // (the recount is a step of its own on the browser's pool).
    ASSERT_TRUE (pumpUntil ([&] { return f.browser.cache.hasRow (0) && f.browser.rowCount.load() == 3; }));
    EXPECT_TRUE (pumpUntil ([&] { return f.browser.totalCount.load() == 3; })) << f.browser.totalCount.load();
}

TEST (ControllersSampleActionService, RemoveMissingDeletesRowsButNeverFiles)
{
    ServiceFixture f;
    f.service.removeMissingSamples ({});
    EXPECT_EQ (f.refreshes(), 0);

    f.service.removeMissingSamples ({ f.ids[0], f.ids[2] });
    EXPECT_FALSE (f.rowExists (f.ids[0]));
    EXPECT_TRUE (f.rowExists (f.ids[1]));
    EXPECT_FALSE (f.rowExists (f.ids[2]));
    EXPECT_TRUE (f.pack.getChildFile ("a.wav").existsAsFile());
    EXPECT_EQ (f.refreshes(), 1);
    ASSERT_TRUE (pumpUntil ([&] { return f.browser.totalCount.load() == 1 && f.browser.rowCount.load() == 1; }));
}

TEST (ControllersSampleActionService, TrashMovesFilesThenDeletesTheRowsOfThoseThatMoved)
{
    ServiceFixture f;
    ScopedEnv dataHome ("XDG_DATA_HOME", f.folder.getChildFile ("data").getFullPathName());
    const std::vector<juce::File> files { f.file (0), f.file (1), f.file (2) };

    std::vector<std::vector<int>> done;
    const auto onDone = [&] (const std::vector<int>& ids) { done.push_back (ids); };

    // Lists that do not pair up, or empty ones, do nothing.
    f.service.moveFilesToTrash ({ f.ids[0], f.ids[1] }, files, onDone);
    f.service.moveFilesToTrash ({}, {}, onDone);
    f.service.moveFilesToTrash ({ f.ids[0] }, {}, onDone);
    pumpFor (100);
    EXPECT_TRUE (done.empty());
    EXPECT_TRUE (files[0].existsAsFile());
    EXPECT_EQ (f.refreshes(), 0);

    // The second file cannot go (it is gone already): its row stays.
    ASSERT_TRUE (files[1].deleteFile());
    f.service.moveFilesToTrash ({ f.ids[0], f.ids[1], f.ids[2] }, files, onDone);
    ASSERT_TRUE (pumpUntil ([&] { return ! done.empty(); }));
    EXPECT_EQ (done.front(), std::vector<int> ({ f.ids[0], f.ids[2] }));
    EXPECT_FALSE (f.rowExists (f.ids[0]));
    EXPECT_TRUE (f.rowExists (f.ids[1]));
    EXPECT_FALSE (f.rowExists (f.ids[2]));
    const auto trash = f.folder.getChildFile ("data/Trash");
    EXPECT_TRUE (trash.getChildFile ("files/a.wav").existsAsFile());
    EXPECT_TRUE (trash.getChildFile ("info/c.wav.trashinfo").existsAsFile());
    EXPECT_EQ (f.refreshes(), 1);
}
