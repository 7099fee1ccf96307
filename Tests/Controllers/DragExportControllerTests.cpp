// Drag-out export: which files a drag carries, when it renders, its description, list and
// image, drop suppression, and clean-up of its renders.
#include "Controllers/DragExportController.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/MessageThreadFileLooks.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/time.h>

using Kind = DragExportController::DragSourceKind;

namespace
{
// Drives a DragExportController through its callbacks, with no window or real drag: the fixture's
// performDrag hook records each drag as a DragCall, and the tests read those records back. Pitch,
// gain, active sample and export folder are fixture fields which the hooks read at the time of the
// call, so a test sets the field first and then starts the drag. Unedited rows drag at once, while
// renders and export copies finish on a worker and hand back through the message loop, so those
// tests must pump until the drag count rises.
constexpr double rate = 44100.0;

struct DragCall
{
    juce::String description;
    juce::Image image;
    bool allowExternal = false;
    std::optional<juce::Point<int>> offset;
};

// Wall-clock time in milliseconds, to compare with the time the controller passes to
// suppressDropsUntil. The cast comes before the multiplication so that the product is 64-bit; 5 s
// and 250999 µs give 5250, the remainder being cut off.
juce::int64 nowMs()
{
    struct timeval t {};
    ::gettimeofday (&t, nullptr);
    return (juce::int64) t.tv_sec * 1000 + t.tv_usec / 1000;
}

// Each test gets a new folder with three one-second files and a new controller. The hooks capture
// the fixture itself, so a controller must not outlive it.
class ControllersDragExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = velto::test::makeTempFolder ("drag");
        for (auto* name : { "a.wav", "b.wav", "c.wav" })
        {
            auto file = folder.getChildFile (name);
            ASSERT_TRUE (velto::test::writeMono (file, velto::test::sine (220.0, 1.0, rate, 0.25f)));
            files.add (file.getFullPathName());
        }
        controller = makeController();
    }

    // Builds a controller with each hook pointed at the fixture. It is separate from SetUp because
    // one test needs a new controller on each pass; the state the hooks record is shared between
    // them and must be cleared by the caller.
    std::unique_ptr<DragExportController> makeController()
    {
        auto c = std::make_unique<DragExportController>();
        c->performDrag = [this] (const juce::var& d, juce::Component*, const juce::ScaledImage& image, bool external,
                                 std::optional<juce::Point<int>> offset)
        { drags.push_back ({ d.toString(), image.getImage(), external, offset }); };
        c->makeFallbackImage = [this] (int size, const juce::String& label)
        {
            fallbackLabels.add (label);
            return juce::Image (juce::Image::ARGB, juce::jmax (size, 1), juce::jmax (size, 1), true);
        };
        c->getPitchSemitones = [this] { return semitones; };
        c->getDspGain = [this] { return gain; };
        c->getActiveSample = [this] { return active; };
        c->getDefaultExportFolder = [this] { return exportFolder; };
        c->suppressDropsUntil = [this] (juce::int64 t) { suppressedUntil = t; };
        return c;
    }

    // Asks for a drag as a list of rows would, pairing each path with its parent folder. The drag
    // itself shows up in drags, at once or after a render; the returned value is only the row
    // description.
    juce::var dragRows (const juce::StringArray& paths)
    {
        std::vector<std::pair<juce::String, juce::String>> rows;
        for (auto& p : paths)
            rows.emplace_back (p, juce::File (p).getParentDirectory().getFullPathName());
        return controller->buildDragDescriptionForRows (rows);
    }

    // The count is the total since drags was last empty, not the number of new drags, so callers
    // that drag repeatedly pass the earlier size plus one.
    bool waitForDrag (size_t count) { return velto::test::pumpUntil ([&] { return drags.size() >= count; }, 15000); }

    // Splits at every bar, so it suits only paths that contain none. Text without the FILES::
    // prefix gives an empty list.
    static juce::StringArray pathsOf (const juce::String& description)
    {
        return juce::StringArray::fromTokens (description.fromFirstOccurrenceOf ("FILES::", false, false), "|", "");
    }

    // Tells a rendered copy from a source file by place alone: anything below the render cache
    // folder, at any depth, counts as a render.
    static bool isRender (const juce::String& path) { return juce::File (path).isAChildOf (AppPaths::renderCacheFolder()); }

    // exportFolder starts as an empty File, meaning no default export folder; only the tests of
    // export copies set it.
    juce::File folder, exportFolder;
    juce::StringArray files;
    double semitones = 0.0;
    float gain = 1.0f;
    std::optional<DragExportController::ActiveSampleState> active;
    // Stays 0 until the controller asks for drops to be suppressed, so 0 proves that it never
    // asked.
    juce::int64 suppressedUntil = 0;
    std::vector<DragCall> drags;
    // Grows only when the controller needs a fallback image, so its indexes match those of drags
    // only while no drag brings its own image.
    juce::StringArray fallbackLabels;
    // Declared last so that it is destroyed first, while the fields its hooks refer to still
    // exist.
    std::unique_ptr<DragExportController> controller;
};
} // namespace

TEST_F (ControllersDragExportTest, UneditedRowsDragTheirSourcesAtOnce)
{
    EXPECT_TRUE (dragRows (files).isVoid());
    ASSERT_EQ (drags.size(), 1u); // no render, no waiting
    EXPECT_EQ (drags[0].description, "FILES::" + files.joinIntoString ("|"));
    EXPECT_TRUE (drags[0].allowExternal);
    EXPECT_EQ (fallbackLabels.joinIntoString (","), "3 files");
    EXPECT_EQ (drags[0].image.getWidth(), 40);
    // Half of the 40-pixel image, negated, which puts the pointer at its centre.
    EXPECT_EQ (drags[0].offset, juce::Point<int> (-20, -20));
    EXPECT_TRUE (controller->dragActive);
    EXPECT_EQ (suppressedUntil, 0); // only waveform drags suppress drops

    // One row drag at a time, until the window reports the drag ended.
    dragRows ({ files[0] });
    EXPECT_EQ (drags.size(), 1u);
    controller->dragActive = false;
    dragRows ({ files[0] });
    ASSERT_EQ (drags.size(), 2u);
    EXPECT_EQ (drags[1].description, "FILES::" + files[0]);
    EXPECT_EQ (fallbackLabels[1], "a");
}

TEST_F (ControllersDragExportTest, EditsDecideWhetherRowsRenderFirst)
{
    // Each row changes one edit from neutral, so a failure names the edit responsible. The pitch
    // rows fix the threshold as inclusive: 0.005 semitones still drags the source, 0.01 renders.
    struct Case { const char* name; double semitones; float gain; double fadeIn; bool reverse; bool renders; };
    const Case cases[] = {
        { "pitch below threshold", 0.005, 1.0f, 0.0, false, false },
        { "pitch at threshold", 0.01, 1.0f, 0.0, false, true },
        { "gain", 0.0, 1.5f, 0.0, false, true },
        { "active sample fade-in", 0.0, 1.0f, 0.5, false, true },
        { "reverse", 0.0, 1.0f, 0.0, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        semitones = c.semitones;
        gain = c.gain;
        // The active sample has no file here, so its fade and reverse can only reach the dragged
        // rows as settings that apply to all of them.
        active = DragExportController::ActiveSampleState { juce::File(), 0.0, 0.0, c.fadeIn, 0.0, c.reverse };
        // A row drag is ignored while this is set, and the previous pass left it set.
        controller->dragActive = false;
        const auto before = drags.size();
        dragRows ({ files[0], files[1] });
        ASSERT_TRUE (waitForDrag (before + 1));
        const auto paths = pathsOf (drags.back().description);
        ASSERT_EQ (paths.size(), 2);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ (isRender (paths[i]), c.renders) << paths[i];
            EXPECT_EQ (paths[i] == files[i], ! c.renders);
        }
        EXPECT_FALSE (controller->rendering);
        EXPECT_FALSE (controller->showPreparing);
        if (c.renders && c.fadeIn > 0.0)
        {
            // The fade reaches every row: the render starts in silence.
            const auto audio = velto::test::readAudioFile (juce::File (paths[1]));
            ASSERT_GT (audio.getNumSamples(), 1000);
            // 100 samples at 44100 Hz are about half a cycle of the 220 Hz tone, enough to come
            // near its peak wherever it starts, so only a fade can keep them this quiet.
            EXPECT_LT (audio.getMagnitude (0, 0, 100), 0.01f);
        }
    }
}

TEST_F (ControllersDragExportTest, WaveformSelectionRendersOnlyWhenItIsAStrictPart)
{
    // The files last one second. A selection from 0.004 to 0.995 still counts as whole, and one of
    // 0.005 s is too short to be meant as a part; both drag the source. Bounds may come in either
    // order.
    struct Case { const char* name; double lo, hi; bool renders; };
    const Case cases[] = {
        { "whole file within tolerance", 0.004, 1.0 - 0.005, false },
        { "tiny selection drags the file", 0.5, 0.505, false },
        { "selection from 0.02 s", 0.02, 1.0, true },
        { "middle, given backwards", 0.75, 0.25, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        active = DragExportController::ActiveSampleState { juce::File (files[0]), c.lo, c.hi, 0.0, 0.0, false };
        const auto before = drags.size();
        // Taken before the call, so the two-second lower bound below holds however long the render
        // takes.
        const auto start = nowMs();
        controller->exportAndDragSelection();
        ASSERT_TRUE (waitForDrag (before + 1));
        const auto paths = pathsOf (drags.back().description);
        ASSERT_EQ (paths.size(), 1);
        EXPECT_EQ (isRender (paths[0]), c.renders);
        EXPECT_GE (suppressedUntil, start + 2000);
        if (c.renders)
        {
            const auto audio = velto::test::readAudioFile (juce::File (paths[0]));
            const double lo = juce::jmin (c.lo, c.hi), hi = juce::jmax (c.lo, c.hi);
            // From 0.02 to 1.0 expects 43218 samples, and 0.75 to 0.25 expects 22050; two samples
            // are allowed for rounding at the ends.
            EXPECT_NEAR (audio.getNumSamples(), (hi - lo) * rate, 2.0);
        }
        else
        {
            EXPECT_EQ (paths[0], files[0]);
        }
    }

    // No active sample, or no file: nothing happens.
    const auto before = drags.size();
    active.reset();
    controller->exportAndDragSelection();
    active = DragExportController::ActiveSampleState { folder.getChildFile ("missing.wav"), 0, 0, 0, 0, false };
    controller->exportAndDragSelection();
    EXPECT_EQ (drags.size(), before);
}

TEST_F (ControllersDragExportTest, DefaultExportFolderGetsACopyUnderAFreeName)
{
    exportFolder = folder.getChildFile ("exports");
    ASSERT_TRUE (exportFolder.createDirectory());
    // Takes the name the copy would have had, so the copy must become a(2).wav and leave this text
    // as it was.
    ASSERT_TRUE (exportFolder.getChildFile ("a.wav").replaceWithText ("mine"));
    active = DragExportController::ActiveSampleState { juce::File (files[0]), 0.0, 0.0, 0.0, 0.0, false };

    // Made on the render worker: a long file's copy would hold the window.
    controller->exportAndDragSelection();
    ASSERT_TRUE (waitForDrag (1));
    ASSERT_EQ (drags.size(), 1u);
    const auto copy = exportFolder.getChildFile ("a(2).wav");
    EXPECT_EQ (drags[0].description, "FILES::" + copy.getFullPathName());
    EXPECT_EQ (copy.getSize(), juce::File (files[0]).getSize());
    EXPECT_EQ (exportFolder.getChildFile ("a.wav").loadFileAsString(), "mine");
}

// The window going (a quit) while the copy for a drag is being made: no drag will carry it, so
// nothing of it is left in the user's folder, neither a copy nor a part of one.
TEST_F (ControllersDragExportTest, ACopyForADragIsGivenUpWhenTheControllerGoes)
{
    exportFolder = folder.getChildFile ("exports");
    ASSERT_TRUE (exportFolder.createDirectory());
    active = DragExportController::ActiveSampleState { juce::File (files[0]), 0.0, 0.0, 0.0, 0.0, false };
    // Shared and captured by value, because the worker may still be waiting on them after the
    // controller, and even the test body, has gone.
    auto entered = std::make_shared<juce::WaitableEvent>();
    auto proceed = std::make_shared<juce::WaitableEvent>();
    controller->beforeExportCopy = [entered, proceed] (const juce::File&)
    {
        entered->signal();
        proceed->wait (10000);
    };
    controller->exportAndDragSelection();
    ASSERT_TRUE (entered->wait (10000));

    // The order matters: the worker is held just before its copy while the controller is
    // destroyed, and is let go only afterwards.
    controller.reset();
    proceed->signal();
    // The worker ends on its own; give it the time a copy of this file takes many times over.
    velto::test::pumpFor (500);
    EXPECT_TRUE (exportFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no)
                     .isEmpty());
    EXPECT_TRUE (drags.empty());
}

TEST_F (ControllersDragExportTest, PathsWithABarArriveWholeAsAList)
{
    const auto odd = folder.getChildFile ("kick|snare.wav").getFullPathName();
    const juce::StringArray paths { odd, files[1] };
    controller->startDraggingFiles (paths, Kind::Galaxy, {});
    ASSERT_EQ (drags.size(), 1u);
    // Split at its bars, this text would give three pieces for two paths. The drop below must
    // therefore get its list from the current drag and not from the description.
    EXPECT_EQ (drags[0].description, "FILES::" + odd + "|" + files[1]);
    EXPECT_EQ (fallbackLabels[0], "2 files");

    juce::DragAndDropTarget::SourceDetails details (juce::var (drags[0].description), nullptr, {});
    juce::StringArray out;
    bool canMove = true;
    EXPECT_TRUE (controller->shouldDropFilesWhenDraggedExternally (details, out, canMove));
    EXPECT_EQ (out, paths);
    EXPECT_FALSE (canMove);

    // A description that is not the current drag's is read as text.
    struct Case { const char* text; bool accepted; std::vector<const char*> files; };
    const Case cases[] = {
        { "FILES::/p/one.wav|/p/two.wav", true, { "/p/one.wav", "/p/two.wav" } },
        { "FILES::", true, {} },
        { "FILES::/p/a.wav||/p/b.wav", true, { "/p/a.wav", "", "/p/b.wav" } },
        { "OTHER::/p/a.wav", false, {} },
        { "FILES:", false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        juce::DragAndDropTarget::SourceDetails d (juce::var (c.text), nullptr, {});
        // The entry already present shows that accepted paths are appended, and that a refused
        // description leaves both the list and the move flag untouched. An empty piece between two
        // bars is kept as an empty path.
        juce::StringArray got { "kept" };
        bool move = true;
        EXPECT_EQ (controller->shouldDropFilesWhenDraggedExternally (d, got, move), c.accepted);
        juce::StringArray expected { "kept" };
        for (auto* f : c.files)
            expected.add (f);
        EXPECT_EQ (got, expected);
        EXPECT_EQ (move, ! c.accepted);
    }
}

TEST_F (ControllersDragExportTest, DragImagesAreAtMost40PixelsAndCentred)
{
    controller->startDraggingFiles ({ files[0] }, Kind::Galaxy, juce::Image (juce::Image::RGB, 200, 100, true));
    ASSERT_EQ (drags.size(), 1u);
    EXPECT_EQ (drags[0].image.getWidth(), 40);
    EXPECT_EQ (drags[0].image.getHeight(), 40);
    EXPECT_EQ (drags[0].offset, juce::Point<int> (-20, -20));
    EXPECT_TRUE (fallbackLabels.isEmpty());

    controller->startDraggingFiles ({ files[0] }, Kind::Galaxy, juce::Image (juce::Image::RGB, 30, 10, true));
    EXPECT_EQ (drags[1].image.getWidth(), 30);
    EXPECT_EQ (drags[1].offset, juce::Point<int> (-15, -5));

    // With no hook to call, the drag must still go out, with a null image and no offset.
    controller->makeFallbackImage = nullptr;
    controller->startDraggingFiles ({ files[0] }, Kind::Galaxy, {});
    EXPECT_TRUE (drags[2].image.isNull());
    EXPECT_EQ (drags[2].offset, juce::Point<int> (0, 0));

    controller->startDraggingFiles ({}, Kind::Galaxy, {});
    EXPECT_EQ (drags.size(), 3u);
}

TEST_F (ControllersDragExportTest, RendersAreDeletedWhenTheControllerGoes)
{
    semitones = 3.0;
    dragRows (files);
    ASSERT_TRUE (waitForDrag (1));
    const auto rendered = pathsOf (drags[0].description);
    ASSERT_EQ (rendered.size(), 3);
    for (auto& p : rendered)
        EXPECT_TRUE (isRender (p) && juce::File (p).existsAsFile()) << p;
    EXPECT_EQ (controller->filesToDelete.size(), 3);

    // Files outside the temporary folder are never deleted, whatever the list says.
    controller->filesToDelete.add (juce::File (files[2]));
    controller.reset();
    for (auto& p : rendered)
        EXPECT_FALSE (juce::File (p).exists()) << p;
    for (auto& p : files)
        EXPECT_TRUE (juce::File (p).existsAsFile());
}

TEST_F (ControllersDragExportTest, DestroyedDuringARenderLeavesNoRenderAndNoDrag)
{
    // Held by the test as well as the controller, so the count of running work can still be read
    // once the controller is gone.
    auto guard = BackgroundWorkGuard::create();
    controller->workGuard = guard;
    const auto longFile = folder.getChildFile ("long.wav");
    // Thirty seconds of noise keep the worker busy long enough for the checks and the reset below
    // to happen during the render.
    ASSERT_TRUE (velto::test::writeMono (longFile, velto::test::noise (30.0, rate)));
    AppPaths::renderCacheFolder().deleteRecursively();

    semitones = 5.0;
    dragRows ({ longFile.getFullPathName(), files[0] });
    EXPECT_TRUE (controller->rendering);
    // A second drag while one renders is ignored.
    controller->renderFilesForDragAsync ({ juce::File (files[1]) }, {}, Kind::Galaxy, {});
    // Still 1: the refused request must not advance the count, or the running render would be
    // taken for an outdated one.
    EXPECT_EQ (controller->renderGeneration, 1);

    controller.reset();
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return guard->getInFlight() == 0; }, 15000));
    velto::test::pumpFor (50); // a posted hand-back, if any, runs
    EXPECT_TRUE (drags.empty());
    EXPECT_TRUE (AppPaths::renderCacheFolder().findChildFiles (juce::File::findFiles, false).isEmpty());
}

// A render whose drag is given up before its hand-back runs (the controller gone, or a newer
// drag counted) has its copies deleted off the message thread, where a sleeping disk would
// hold the window; a cached copy an earlier drag still carries is left alone.
TEST_F (ControllersDragExportTest, GivenUpRendersAreDeletedOffTheMessageThread)
{
    auto guard = BackgroundWorkGuard::create();
    const auto cache = AppPaths::renderCacheFolder();
    const auto renders = [&] { return cache.findChildFiles (juce::File::findFiles, false, "vw_*.wav").size(); };
    // Waits for the worker without running the message loop: its hand-back is posted, not run.
    const auto waitForHandBackPosted = [&]
    {
        const auto end = juce::Time::getMillisecondCounter() + 15000;
        while (guard->getInFlight() > 0 && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (1);
        return guard->getInFlight() == 0;
    };
    semitones = 3.0;

    for (const bool controllerGone : { true, false })
    {
        SCOPED_TRACE (controllerGone ? "controller gone" : "newer drag counted");
        cache.deleteRecursively();
        controller = makeController();
        controller->workGuard = guard;
        drags.clear();

        // Empty when the controller goes, so no render may remain; otherwise it names the two that
        // must survive.
        juce::StringArray held;
        if (! controllerGone)
        {
            // An earlier drag of a and b, still carried: its renders are the cache's files for
            // the same request.
            dragRows ({ files[0], files[1] });
            ASSERT_TRUE (waitForDrag (1));
            held = pathsOf (drags[0].description);
            ASSERT_EQ (held.size(), 2);
            controller->dragActive = false;
        }

        dragRows (files);
        ASSERT_TRUE (waitForHandBackPosted());
        // Three in both passes: in the second, the renders of a and b are found in the cache again
        // and only c is added.
        ASSERT_EQ (renders(), 3);
        {
            // Counts file access below the cache folder from the message thread. Its scope closes
            // before renders() is called again, since that listing runs on this same thread and
            // would be counted too.
            velto::test::MessageThreadFileLooks looks (cache.getFullPathName().toStdString());
            if (controllerGone)
                controller.reset();
            else
                ++controller->renderGeneration;
            velto::test::pumpFor (200); // the hand-back runs
            EXPECT_EQ (looks.count(), 0) << looks.lastPath();
        }
        // Deletion happens on another thread at its own pace, so the count is polled until it
        // falls from 3 to 0, or to the 2 held files.
        EXPECT_TRUE (velto::test::pumpUntil ([&] { return renders() == held.size(); }, 15000)) << renders();
        for (const auto& p : held)
            EXPECT_TRUE (juce::File (p).existsAsFile()) << p;
        EXPECT_EQ (drags.size(), controllerGone ? 0u : 1u);
    }
}
