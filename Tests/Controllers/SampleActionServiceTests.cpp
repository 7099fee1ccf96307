// Moves to the trash with their rows, followed by a browser refresh when they did
// something. The doctor's window tests drive the rest through the window.
#include "Controllers/SampleActionService.h"
#include "SampleOperationsTestSupport.h"
#include "Support/DesktopFakes.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
struct ServiceFixture : SampleOpsFixture
{
    ServiceFixture() : SampleOpsFixture ({ "a.wav", "b.wav", "c.wav" }) {}

    int refreshes() const { return browser.generation.load() - generationAtStart; }

    SampleActionService service { database, browser, panel, guard };
    const int generationAtStart = browser.generation.load();
};
} // namespace

TEST (ControllersSampleActionService, TrashMovesFilesThenDeletesTheRowsOfThoseThatMoved)
{
    ServiceFixture f;
    ScopedEnv dataHome ("XDG_DATA_HOME", f.folder.getChildFile ("data").getFullPathName());
    const std::vector<juce::File> files { f.file (0), f.file (1), f.file (2) };

    std::vector<std::vector<int>> done;
    const auto onDone = [&] (const SampleActionService::TrashResult& result) { done.push_back (result.trashedIds); };

    // An empty plan does nothing.
    f.service.trashAsSeen ({}, onDone);
    pumpFor (100);
    EXPECT_TRUE (done.empty());
    EXPECT_TRUE (files[0].existsAsFile());
    EXPECT_EQ (f.refreshes(), 0);

    // The second file cannot go (it is gone already): its row stays.
    ASSERT_TRUE (files[1].deleteFile());
    TrashRecheck plan;
    for (size_t i = 0; i < files.size(); ++i)
        plan.candidates.push_back ({ f.ids[i], files[i] });
    f.service.trashAsSeen (plan, onDone);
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
