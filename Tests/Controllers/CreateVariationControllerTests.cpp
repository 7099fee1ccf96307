// The variation controller with the stand-in helper as a real child process, a stub
// renderer and a fixture library: every path of a job from request to lineage.
#include "Audio/AudioFileOpener.h"
#include "Controllers/CreateVariationController.h"
#include "Support/StandInHelper.h"
#include "Platform/AppPaths.h"
#include "Support/TestPool.h"
#include "Support/VariationFixtures.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using namespace velto::test;

// The limit for one wait, in milliseconds. It has to cover the start of a real Python process; a
// wait ends as soon as its condition holds.
constexpr int waitMs = 20000;

struct ControllerRun
{
    explicit ControllerRun (std::initializer_list<std::pair<const char*, juce::String>> settings = {})
        : environment (settings)
    {
        environment.set ("VELTO_STANDIN_LOG", log.getFullPathName());
        configureStandIn (bridge);
        // Set after configureStandIn, so these values stand whatever it sets. Short grace times
        // keep the many helper stops in these tests from adding up.
        bridge.timing.shutdownGraceMs = 300;
        bridge.timing.terminateGraceMs = 300;
        AudioFileOpener::registerFormats (formats);

        controller = std::make_unique<CreateVariationController> (library.database, bridge, formats, pool, nullptr);
        auto& c = *controller;
        // The folder and the editor state are read through lambdas at call time, so a test can
        // change either after the controller is built and before its request.
        c.getExportFolder = [this] { return library.exportFolder; };
        c.getEditorState = [this] { return editor; };
        c.onJobStarted = [this] (const VariationJob& job)
        {
            events.add ("started " + juce::File (job.sourcePath).getFileName());
            jobKeys.push_back (job.jobKey);
        };
        c.onJobStatus = [this] (juce::String text) { events.add ("status " + text); };
        c.onJobFailed = [this] (juce::String code, juce::String message)
        {
            events.add ("failed " + code);
            lastMessage = message;
        };
        c.onJobCancelled = [this] { events.add ("cancelled"); };
        c.onQueueCount = [this] (int n) { events.add ("queue " + juce::String (n)); };
        c.onJobCompleted = [this] (int setId, long long jobKey, juce::StringArray paths, juce::String label)
        {
            events.add ("completed");
            completedSet = setId;
            completedKey = jobKey;
            completedPaths = paths;
            completedLabel = label;
        };
        c.onSlotImported = [this] (int, int slot, bool first, int) { events.add ("slot " + juce::String (slot) + (first ? " first" : "")); };
        c.onJobWarning = [this] (juce::String code, juce::String) { events.add ("warning " + code); };
        // The stub renderer runs off the message thread: tests go on pumping messages while it is
        // held. That is why holdRender and renders are atomic. failRender is a plain bool and has
        // to be set before the request.
        c.renderSource = [this] (const VariationJob& job, juce::String& error) -> juce::File
        {
            // Counted before the hold, so a test can wait for renders == 1 and know that a render
            // is in progress and not finished.
            ++renders;
            while (holdRender.load())
                juce::Thread::sleep (5);
            // A failed render is an empty file together with a text, and the text reaches the user
            // through onJobFailed.
            if (failRender)
            {
                error = "Could not open source file: " + job.sourceFile.getFileName();
                return {};
            }
            // The count is in the name, so the first render of a run is render-1.wav. The audio is
            // a plain copy: what matters is that the file is separate from the source and can be
            // deleted with the job.
            const auto out = renderFolder.getChildFile ("render-" + juce::String (renders.load()) + ".wav");
            job.sourceFile.copyFileTo (out);
            return out;
        };
        source = library.addSample ("Kick 01.wav", "TAGS='kick', CATEGORY=1, KEY_INT=9, IS_LOOP=0, DUR_MS=1000");
    }

    // The order counts. A held render is released first, or its worker would sleep on and the pool
    // could not drain. Then the job is cancelled, the helper stopped and the pool emptied, and
    // only then does the controller go, since the callbacks and jobs use it. A test may already
    // have destroyed the controller.
    ~ControllerRun()
    {
        holdRender = false;
        if (controller != nullptr)
            controller->requestCancel();
        bridge.stop();
        pool.removeAllJobs (true, 5000);
        controller.reset();
    }

    // Three variations, unless the test asks otherwise.
    bool request()
    {
        // Three variations give the letters A, B and C and the indices 0, 1 and 2 that the tests
        // look for.
        VariationParams params;
        params.count = 3;
        return controller->requestVariation (source, params);
    }

    // Events are never cleared, so an event from an earlier job satisfies this at once. To wait
    // for a second one of the same name, poll count().
    bool waitFor (const juce::String& event) { return pumpUntil ([&] { return events.contains (event); }, waitMs); }
    int count (const juce::String& event) const
    {
        int n = 0;
        for (auto& e : events)
            n += e == event ? 1 : 0;
        return n;
    }
    // Reads the helper's own log, so it counts the commands that arrived in the child process and
    // not those the controller meant to send.
    int generateCommands() const
    {
        int n = 0;
        for (auto& line : readLogLines (log))
            n += line == "recv generate" ? 1 : 0;
        return n;
    }
    std::string sql (const juce::String& query) { return library.value (query); }

    juce::File renderFolder = makeTempFolder ("renders");
    juce::File log = renderFolder.getChildFile ("helper.log");
    ScopedEnvironment environment;
    VariationLibrary library;
    GeneratorHelperBridge bridge;
    juce::AudioFormatManager formats;
    TestPool pool { 2 };
    std::unique_ptr<CreateVariationController> controller;
    VariationRequest::EditorState editor;
    // While true, the stub renderer waits in its worker. The destructor clears it, so a test that
    // stops early does not leave the worker waiting.
    std::atomic<bool> holdRender { false };
    bool failRender = false;
    std::atomic<int> renders { 0 };
    int source = -1;

    juce::StringArray events;
    // Filled when jobs start, in start order; the first entry is compared with the key reported at
    // completion.
    std::vector<juce::int64> jobKeys;
    juce::String lastMessage, completedLabel;
    int completedSet = -2;
    long long completedKey = 0;
    juce::StringArray completedPaths;
};

// Edits that need a render: the source reversed.
VariationRequest::EditorState reversedEditor (const ControllerRun& run)
{
    // The id and path name the very sample that request() asks for, so the editor's edits belong
    // to the request. Reverse alone is enough to need a render.
    VariationRequest::EditorState editor;
    editor.loadedSampleId = run.source;
    editor.loadedPath = run.library.audioFolder.getChildFile ("Kick 01.wav").getFullPathName();
    editor.reverse = true;
    return editor;
}
} // namespace

TEST (ControllersCreateVariation, WholeJobIntoTheEarlySet)
{
    VELTO_REQUIRE_PYTHON();
    // With no slot announced during the run, all three files are taken in one go at completion.
    ControllerRun run ({ { "VELTO_STANDIN_SLOTS", "0" } });
    ASSERT_TRUE (run.request());
    // The job starts once its sample is read off the message thread.
    ASSERT_TRUE (run.waitFor ("started Kick 01.wav"));
    // A job passes through the Rendering state even when nothing is edited and no render follows.
    EXPECT_EQ (run.controller->getState(), CreateVariationController::Rendering);
    ASSERT_TRUE (run.waitFor ("completed"));
    EXPECT_EQ (run.controller->getState(), CreateVariationController::Idle);
    EXPECT_EQ (run.renders.load(), 0); // nothing edited: the source itself goes to the helper
    EXPECT_EQ (run.generateCommands(), 1);

    ASSERT_EQ (run.completedPaths.size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        const juce::File file (run.completedPaths[i]);
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_EQ (file.getParentDirectory(), run.library.exportFolder);
        // Index 0 ends in " - A.wav", 1 in " - B.wav" and 2 in " - C.wav", so the paths are
        // reported in letter order.
        EXPECT_TRUE (file.getFileName().endsWith (" - " + juce::String::charToString ((juce::juce_wchar) ('A' + i)) + ".wav"));
    }
    // The label holds a middle dot, two bytes in UTF-8. CharPointer_UTF8 is needed because a plain
    // char literal in juce::String is taken as ASCII.
    EXPECT_TRUE (run.completedLabel.startsWith (juce::String (juce::CharPointer_UTF8 ("Kick 01 \xc2\xb7 var "))));
    EXPECT_EQ (run.completedKey, (long long) run.jobKeys.front());

    // One set only (the early one), holding the three members with the source's tags.
    EXPECT_EQ (run.sql ("SELECT COUNT(*) FROM VARIATION_SETS;"), "1");
    // With a single row in the table, this also shows that the reported set is the one made early
    // and not a second one made at completion.
    EXPECT_EQ (run.sql ("SELECT ID FROM VARIATION_SETS;"), std::to_string (run.completedSet));
    EXPECT_EQ (run.sql ("SELECT GROUP_CONCAT(GENERATION_INDEX || LETTER, ',') FROM VARIATION_MEMBERS;"), "0A,1B,2C");
    // Each new sample takes the category and the tag of its source, and "variation" is added
    // behind the tag.
    EXPECT_EQ (run.sql ("SELECT COUNT(*) FROM SAMPLES WHERE TAGS='kick,variation' AND CATEGORY=1;"), "3");
    // Counts the whole staging root, so folders left by any job would show, not just those of this
    // one.
    EXPECT_EQ (VariationRequest::getStagingRoot().getNumberOfChildFiles (juce::File::findDirectories), 0);
}

TEST (ControllersCreateVariation, SlotsAreTakenAsTheyArriveAndTheRestAtCompletion)
{
    VELTO_REQUIRE_PYTHON();
    // Two of the three files are announced while the job runs, so both ways into the library are
    // used in one job.
    ControllerRun run ({ { "VELTO_STANDIN_SLOTS", "2" } });
    ASSERT_TRUE (run.request());
    ASSERT_TRUE (run.waitFor ("completed"));
    // The "first" flag comes with slot 0 only; slot 1 is reported without it.
    EXPECT_EQ (run.count ("slot 0 first"), 1);
    EXPECT_EQ (run.count ("slot 1"), 1);
    // The slot was imported during the job and not merely reported along with its end.
    EXPECT_LT (run.events.indexOf ("slot 1"), run.events.indexOf ("completed"));

    // The unannounced third file comes in at completion with its own letter and index.
    EXPECT_EQ (run.sql ("SELECT GROUP_CONCAT(GENERATION_INDEX || LETTER, ',') FROM VARIATION_MEMBERS WHERE SET_ID="
                        + juce::String (run.completedSet) + ";"),
               "0A,1B,2C");
    EXPECT_EQ (run.sql ("SELECT COUNT(*) FROM VARIATION_SETS;"), "1");
    // Three rows and not five: the two files taken early are not imported again at completion.
    EXPECT_EQ (run.sql ("SELECT COUNT(*) FROM SAMPLES WHERE TAGS='kick,variation';"), "3");
    EXPECT_EQ (run.completedPaths.size(), 3);
    EXPECT_EQ (VariationRequest::getStagingRoot().getNumberOfChildFiles (juce::File::findDirectories), 0);
}

TEST (ControllersCreateVariation, ReadyBeforeOrAfterTheRenderSendsOneGenerate)
{
    VELTO_REQUIRE_PYTHON();
    {
        // Ready first: the render is held until the helper is ready.
        ControllerRun run;
        // The controller reads the editor state when asked for a variation, so it has to be in
        // place before request().
        run.editor = reversedEditor (run);
        ASSERT_TRUE (run.bridge.start().wasOk());
        ASSERT_TRUE (pumpUntil ([&] { return run.bridge.getState() == GeneratorHelperBridge::ready; }, waitMs));
        // Set before the request, since the stub would otherwise finish at once and the order this
        // block is about would not be forced.
        run.holdRender = true;
        ASSERT_TRUE (run.request());
        ASSERT_TRUE (run.waitFor ("status Rendering..."));
        run.holdRender = false;
        ASSERT_TRUE (run.waitFor ("completed"));
        // Two things must have happened before the command goes out, a ready helper and a finished
        // render. Whichever comes last may send it, but only one of them.
        EXPECT_EQ (run.generateCommands(), 1);
        EXPECT_EQ (run.renders.load(), 1);
        EXPECT_LT (run.events.indexOf ("status Rendering..."), run.events.indexOf ("status Generating..."));
        // The rendered temporary goes with the job; the source stays.
        EXPECT_FALSE (run.renderFolder.getChildFile ("render-1.wav").exists());
        EXPECT_TRUE (run.library.audioFolder.getChildFile ("Kick 01.wav").existsAsFile());
    }
    {
        // Render first: the helper reports ready late.
        ControllerRun run ({ { "VELTO_STANDIN_READY_DELAY_MS", "500" } });
        run.editor = reversedEditor (run);
        ASSERT_TRUE (run.request());
        ASSERT_TRUE (run.waitFor ("completed"));
        EXPECT_EQ (run.generateCommands(), 1);
    }
}

TEST (ControllersCreateVariation, CancelInEachState)
{
    VELTO_REQUIRE_PYTHON();
    {
        ControllerRun run;
        EXPECT_FALSE (run.controller->requestCancel()); // idle
        run.editor = reversedEditor (run);
        run.holdRender = true;
        ASSERT_TRUE (run.request());
        // Waits until the worker is inside the held render, so the cancel lands in the middle of
        // it.
        ASSERT_TRUE (pumpUntil ([&] { return run.renders.load() == 1; }, waitMs));
        EXPECT_TRUE (run.controller->requestCancel());
        // Ended once its staging is tidied off the message thread.
        EXPECT_FALSE (run.controller->requestCancel());
        ASSERT_TRUE (run.waitFor ("cancelled"));
        EXPECT_EQ (run.events[run.events.size() - 1], "cancelled");
        EXPECT_EQ (run.controller->getState(), CreateVariationController::Idle);
        // The render is let go only after the job has ended. The 300 ms of pumping give its result
        // time to arrive, so the checks below would see a command sent for it.
        run.holdRender = false;
        pumpFor (300);
        EXPECT_FALSE (run.events.contains ("status Generating...")); // the late render is dropped
        EXPECT_EQ (run.generateCommands(), 0);
    }
    {
        // Hold keeps the helper from finishing, so the job stays in Generating until it is
        // cancelled.
        ControllerRun run ({ { "VELTO_STANDIN_HOLD", "1" } });
        ASSERT_TRUE (run.request());
        ASSERT_TRUE (pumpUntil ([&] { return run.controller->getState() == CreateVariationController::Generating; }, waitMs));
        // Copied before the cancel, because the current job is gone by the time the folder is
        // checked.
        const auto staging = run.controller->getCurrentJob()->stagingDir;
        // Written on the import thread as the generation starts.
        EXPECT_TRUE (pumpUntil ([&] { return run.sql ("SELECT COUNT(*) FROM VARIATION_SETS;") == "1"; }, waitMs));
        EXPECT_TRUE (run.controller->requestCancel());
        // During generation a cancel is not final at once: the controller stays in Cancelling
        // until the helper side has ended, and takes no second cancel meanwhile.
        EXPECT_EQ (run.controller->getState(), CreateVariationController::Cancelling);
        EXPECT_FALSE (run.controller->requestCancel());
        ASSERT_TRUE (run.waitFor ("cancelled"));
        EXPECT_EQ (run.controller->getState(), CreateVariationController::Idle);
        EXPECT_FALSE (staging.exists());
        // The empty early set goes, after the job's other steps.
        EXPECT_TRUE (pumpUntil ([&] { return run.sql ("SELECT COUNT(*) FROM VARIATION_SETS;") == "0"; }, waitMs));
    }
}

TEST (ControllersCreateVariation, HelperFailureExitRefusalAndStopEndTheJob)
{
    VELTO_REQUIRE_PYTHON();
    {
        // The code given by the helper is passed on unchanged in the failure event.
        ControllerRun run ({ { "VELTO_STANDIN_MODE", "fail" }, { "VELTO_STANDIN_FAIL_CODE", "oom" } });
        ASSERT_TRUE (run.request());
        ASSERT_TRUE (run.waitFor ("failed oom"));
        EXPECT_EQ (run.controller->getState(), CreateVariationController::Idle);
        // The empty early set goes on the import thread, after the job's other steps.
        EXPECT_TRUE (pumpUntil ([&] { return run.sql ("SELECT COUNT(*) FROM VARIATION_SETS;") == "0"; }, waitMs))
            << run.sql ("SELECT COUNT(*) FROM VARIATION_SETS;");
    }
    {
        // The helper crashes; the next job starts a new helper.
        ControllerRun run ({ { "VELTO_STANDIN_MODE", "crash" } });
        ASSERT_TRUE (run.request());
        ASSERT_TRUE (run.waitFor ("failed helper_exited"));
        EXPECT_EQ (run.controller->getState(), CreateVariationController::Idle);
        // A running process does not see this change. It counts because the next request has to
        // launch a new helper, which starts with the new value.
        run.environment.set ("VELTO_STANDIN_MODE", "normal");
        ASSERT_TRUE (run.request());
        ASSERT_TRUE (run.waitFor ("completed"));
    }
    {
        // No helper can be started: the job fails with the reason instead of waiting.
        ControllerRun run;
        // The path points at a file that does not exist, and the message has to name it so the
        // user can see what could not be started.
        run.bridge.scriptPath = run.renderFolder.getChildFile ("missing_helper.py");
        ASSERT_TRUE (run.request());
        ASSERT_TRUE (run.waitFor ("failed helper_start_failed"));
        EXPECT_TRUE (run.lastMessage.contains ("missing_helper.py"));
        EXPECT_EQ (run.controller->getState(), CreateVariationController::Idle);
    }
    {
        // Stopped by its owner during a job (a setup change).
        ControllerRun run ({ { "VELTO_STANDIN_HOLD", "1" } });
        ASSERT_TRUE (run.request());
        ASSERT_TRUE (pumpUntil ([&] { return run.controller->getState() == CreateVariationController::Generating; }, waitMs));
        // Called on the bridge and not on the controller, which learns of it only through the
        // bridge. The job must end as failed and not wait for a reply that will not come.
        run.bridge.stop();
        ASSERT_TRUE (run.waitFor ("failed helper_stopped"));
        EXPECT_EQ (run.controller->getState(), CreateVariationController::Idle);
    }
    {
        // A render that fails never sends the unedited source.
        ControllerRun run;
        run.editor = reversedEditor (run);
        // The editor asks for a reversed sound. Sending the source after a failed render would
        // give variations of something the user did not choose, so no command may go out.
        run.failRender = true;
        ASSERT_TRUE (run.request());
        ASSERT_TRUE (run.waitFor ("failed render_failed"));
        EXPECT_TRUE (run.lastMessage.contains ("Kick 01.wav"));
        pumpFor (200);
        EXPECT_EQ (run.generateCommands(), 0);
    }
}

TEST (ControllersCreateVariation, QueuedJobsRunInOrder)
{
    VELTO_REQUIRE_PYTHON();
    // The 50 ms step slows the helper a little, which leaves the second request time to queue
    // behind the first job.
    ControllerRun run ({ { "VELTO_STANDIN_SLOTS", "0" }, { "VELTO_STANDIN_STEP_MS", "50" } });
    ASSERT_TRUE (run.request());
    ASSERT_TRUE (run.request());
    ASSERT_TRUE (run.waitFor ("queue 1"));
    EXPECT_EQ (run.controller->getQueueLength(), 1);
    ASSERT_TRUE (pumpUntil ([&] { return run.count ("completed") == 2; }, waitMs));

    // The second job starts before the first one's completion is reported.
    const int secondStart = run.events.indexOf ("started Kick 01.wav", false, run.events.indexOf ("started Kick 01.wav") + 1);
    // A missing second start would give -1, which would also be smaller than the position of
    // "completed"; this check rules that out.
    EXPECT_GT (secondStart, 0);
    EXPECT_LT (secondStart, run.events.indexOf ("completed"));
    ASSERT_EQ (run.jobKeys.size(), 2u);
    EXPECT_NE (run.jobKeys[0], run.jobKeys[1]);
    EXPECT_EQ (run.sql ("SELECT COUNT(*) FROM VARIATION_SETS;"), "2");
    // Two jobs with three members each. Together with the two sets this shows that the jobs did
    // not share one.
    EXPECT_EQ (run.sql ("SELECT COUNT(*) FROM VARIATION_MEMBERS;"), "6");
}

TEST (ControllersCreateVariation, RefusedRequestsChangeNothing)
{
    ControllerRun run;
    // Captured by reference, so the same callback first refuses and later allows.
    bool available = false;
    run.controller->ensureHelperAvailable = [&] { return available; };
    EXPECT_FALSE (run.request());
    // A refusal at this point is silent: no start, no failure and no queue count.
    EXPECT_TRUE (run.events.isEmpty());

    available = true;
    int needFolderFor = -1;
    // An empty File stands for an export folder that is not set. The request is turned down, but
    // its sample id is handed to the callback, so it can be made again once a folder is chosen.
    run.controller->getExportFolder = [] { return juce::File(); };
    run.controller->onNeedExportFolder = [&] (int id, VariationParams) { needFolderFor = id; };
    EXPECT_FALSE (run.request());
    EXPECT_EQ (needFolderFor, run.source);

    // With nobody to ask for a folder, the same refusal is reported as a failure instead.
    run.controller->onNeedExportFolder = nullptr;
    EXPECT_FALSE (run.request());
    EXPECT_TRUE (run.events.contains ("failed no_export_folder"));

    // A sample id without a row is taken, and refused once the read finds nothing.
    run.controller->getExportFolder = [&] { return run.library.exportFolder; };
    // request() returning true means only that the request was taken. The row is looked up later,
    // so the missing sample shows as an event and not in the return value.
    EXPECT_TRUE (run.controller->requestVariation (123456, {}));
    EXPECT_TRUE (run.waitFor ("failed source_missing"));
    EXPECT_EQ (run.controller->getState(), CreateVariationController::Idle);
    // None of the requests above got far enough to launch a helper, which is why this test needs
    // no Python.
    EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::stopped);
}

// A request's sample is read off the message thread. A cancel, a quit's stop or a library
// removed before the read lands leaves nothing of the request; a controller gone meanwhile
// is no fault; and the next request is read and started as usual.
TEST (ControllersCreateVariation, ARequestEndedBeforeItsSampleIsReadStartsNothing)
{
    VELTO_REQUIRE_PYTHON();
    // Each case is a name for the trace and a way to end the request. The steps around it are the
    // same for all four.
    struct Case
    {
        const char* name;
        std::function<void (ControllerRun&)> end;
    };
    const Case cases[] = {
        { "cancel", [] (ControllerRun& run) { run.controller->requestCancel(); } },
        { "stop", [] (ControllerRun& run) { run.controller->stopKeepingFiles(); } },
        { "library removed", [] (ControllerRun& run) { run.library.database.beginLibraryReset(); } },
        { "controller gone", [] (ControllerRun& run) { run.controller.reset(); } },
    };
    const auto stagingCount = [] { return VariationRequest::getStagingRoot().getNumberOfChildFiles (juce::File::findDirectories); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ControllerRun run;
        // Taken as a base count, so folders already in the staging root do not disturb the
        // comparison below.
        const int staged = stagingCount();
        ASSERT_TRUE (run.request());
        // Runs straight after the request with no messages pumped in between, so the result of the
        // read cannot have been handled yet.
        c.end (run);
        // Gives the late read time to arrive. It has to find its request ended, and in the last
        // case its controller destroyed.
        pumpFor (300);
        EXPECT_TRUE (run.events.isEmpty()) << run.events.joinIntoString (", ");
        EXPECT_EQ (stagingCount(), staged);
        EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::stopped);
        // With the controller destroyed there is nothing more to ask, so the second half runs for
        // the other three cases.
        if (run.controller == nullptr)
            continue;
        EXPECT_EQ (run.controller->getState(), CreateVariationController::Idle);
        EXPECT_EQ (run.controller->getQueueLength(), 0);
        ASSERT_TRUE (run.request());
        // The list was empty up to here, so this start belongs to the new request.
        EXPECT_TRUE (run.waitFor ("started Kick 01.wav")) << run.events.joinIntoString (", ");
    }
}

TEST (ControllersCreateVariation, FilesThatCannotBePlacedAreKeptForTheUser)
{
    VELTO_REQUIRE_PYTHON();
    ControllerRun run ({ { "VELTO_STANDIN_SLOTS", "0" } });
    // Every name for slot A is taken: the whole-job move fails.
    run.controller->onJobStarted = [&] (const VariationJob& job)
    {
        const auto stem = VariationImporter::variationStem (job, 'A');
        run.library.exportFolder.getChildFile (stem + ".wav").replaceWithText ("taken");
        // The plain name and the numbered ones from -1 to -maxNameNumber are all taken, so the
        // importer runs out of names to try.
        for (int n = 1; n <= VariationImporter::maxNameNumber; ++n)
            run.library.exportFolder.getChildFile (stem + "-" + juce::String (n) + ".wav").replaceWithText ("taken");
    };
    ASSERT_TRUE (run.request());
    ASSERT_TRUE (run.waitFor ("failed move_failed"));
    EXPECT_TRUE (run.lastMessage.contains ("Velto Recovery"));
    const auto recovery = run.library.exportFolder.getChildFile ("Velto Recovery");
    // The search goes into subfolders. All three files are there, although only slot A had its
    // names blocked.
    EXPECT_EQ (recovery.findChildFiles (juce::File::findFiles, true, "*.wav").size(), 3);
    EXPECT_EQ (VariationRequest::getStagingRoot().getNumberOfChildFiles (juce::File::findDirectories), 0);
}

TEST (ControllersCreateVariation, PayloadExportFormatAndRenderBypassTables)
{
    VariationJob job;
    job.sourceDurationMs = 4000;
    job.params.isLoop = false;
    job.pitchConfidence = 0.25f;
    job.tags = { "kick", "dark" };
    const auto payload = CreateVariationController::buildGeneratePayload (job, juce::File ("/tmp/tokens"));
    auto* object = payload.getDynamicObject();
    ASSERT_NE (object, nullptr);
    // The full list of keys in their order. A key added to the payload, renamed or moved has to be
    // changed here too.
    const juce::StringArray keys { "source_path", "rendered_hash", "amount", "count", "prompt", "model_preset", "device", "seed",
                                   "output_dir", "sound_type", "category", "musical_key", "bpm", "source_key_int", "tags",
                                   "pitch_conf", "onset_count_per_bar", "variation_routing_category", "selection_frac",
                                   "pitch_shift_st", "reverse", "tokens_cache_dir", "cache_key" };
    // An ASSERT, because the loop below reads the properties by index and relies on equal lengths.
    ASSERT_EQ (object->getProperties().size(), keys.size());
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ (object->getProperties().getName (i).toString(), keys[i]);
    EXPECT_EQ (payload["sound_type"].toString(), "oneshot");
    EXPECT_EQ (payload["tags"].size(), 2);

    struct FracCase { double start, end; int durationMs; double expected; };
    // A selection from 1 to 2 s of 4 s gives 1 / 4 = 0.25. Start and end both 0 mean the whole
    // file. An end at 9 s is cut to the 4 s there are, giving 1.0. A duration of 0 also gives 1.0,
    // so nothing is divided by zero.
    for (auto c : { FracCase { 0, 0, 4000, 1.0 }, FracCase { 1, 2, 4000, 0.25 }, FracCase { 0, 9, 4000, 1.0 }, FracCase { 0, 0.5, 0, 1.0 } })
    {
        job.render.startSec = c.start;
        job.render.endSec = c.end;
        job.sourceDurationMs = c.durationMs;
        EXPECT_DOUBLE_EQ (CreateVariationController::selectionFraction (job), c.expected);
    }

    struct FormatCase { double rate; int bits, channels; double device; double eRate; int eBits, eChannels; };
    // A rate of 0 falls back to 44100 and -1 takes the device's rate, here 48000; with no device
    // rate either, -1 gives 44100 too. Zero bits become 24 and zero channels become 2. Values that
    // are set pass unchanged, as 96000, 16 and 1 do.
    for (auto c : { FormatCase { 0, 0, 0, 48000, 44100, 24, 2 }, FormatCase { 96000, 16, 1, 48000, 96000, 16, 1 },
                    FormatCase { -1, 0, 0, 48000, 48000, 24, 2 }, FormatCase { -1, 0, 0, 0, 44100, 24, 2 } })
    {
        const auto f = CreateVariationController::exportFormatFrom (c.rate, c.bits, c.channels, c.device);
        EXPECT_EQ (f.sampleRate, c.eRate);
        EXPECT_EQ (f.bitDepth, c.eBits);
        EXPECT_EQ (f.channels, c.eChannels);
    }

    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);
    const auto file = makeTempFolder ("bypass").getChildFile ("four.wav");
    // A real 4 s file, which makes the selection from 0 to 4.0 below cover all of it.
    writeMono (file, sine (100.0, 4.0, 44100.0));
    VariationJob edit;
    edit.sourceFile = file;
    struct BypassCase { double start, end, semitones; bool reverse; int mode; bool expected; };
    // The source can go as it is when nothing is selected, when the selection is only 5 ms long (1
    // to 1.005 s) or when it spans the whole 4 s. A real part such as 0.5 to 4.0 s, a pitch shift,
    // reverse or a mode other than 0 each force a render by themselves.
    for (auto c : { BypassCase { 0, 0, 0, false, 0, true }, BypassCase { 1, 1.005, 0, false, 0, true },
                    BypassCase { 0.5, 4.0, 0, false, 0, false }, BypassCase { 0, 4.0, 0, false, 0, true },
                    BypassCase { 0, 0, 2, false, 0, false }, BypassCase { 0, 0, 0, true, 0, false },
                    BypassCase { 0, 0, 0, false, 1, false } })
    {
        edit.render.startSec = c.start;
        edit.render.endSec = c.end;
        edit.render.semitones = c.semitones;
        edit.render.reverse = c.reverse;
        edit.render.mode = c.mode;
        EXPECT_EQ (CreateVariationController::canSendSourceAsIs (edit, formats), c.expected) << c.start << " " << c.end;
    }
}

TEST (ControllersCreateVariation, HelpersThatHangOrDieFailWithTheirReasonAndTheNextJobSucceeds)
{
    VELTO_REQUIRE_PYTHON();
    // Each case gives the helper's mode and hold setting, the failure code expected, and a piece
    // of text the user's message must contain.
    struct Case
    {
        const char* mode;
        const char* hold;
        const char* code;
        const char* says;
    };
    const Case cases[] = {
        { "never_ready", "0", "helper_timeout", "did not say \"ready\" within 2 s" },
        { "normal", "1", "helper_timeout", "sent nothing for 2 s while generating" },
        { "deaf", "0", "dispatch_failed", "did not read the command" },
        { "import_error", "0", "helper_exited", "ModuleNotFoundError" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode + juce::String (" hold ") + c.hold);
        ControllerRun run ({ { "VELTO_STANDIN_MODE", c.mode }, { "VELTO_STANDIN_HOLD", c.hold } });
        // A copy of the normal limits, put back before the second job.
        const auto limits = run.bridge.timing;
        // Only the limit a case is about is short: a slow interpreter start on a busy machine
        // must not end a case, or the good job after it, for another reason.
        const bool neverReady = juce::String (c.mode) == "never_ready";
        // Only the case that hangs while generating gets the short reply limit here. The
        // never-ready case has its own limit cut further down, after the helper has started
        // writing.
        if (juce::String (c.code) == "helper_timeout" && ! neverReady)
            run.bridge.timing.replyTimeoutMs = 2000;
        ASSERT_TRUE (run.request());
        if (neverReady)
        {
            // The ready limit counts from the start; it is cut to 2 s once the helper has
            // written what its message must show.
            ASSERT_TRUE (pumpUntil ([&] { return run.bridge.getRecentErrorOutput().contains ("stand-in helper starting"); }, waitMs));
            run.bridge.timing.readyTimeoutMs = 2000;
        }
        ASSERT_TRUE (pumpUntil ([&] { return run.events.contains (juce::String ("failed ") + c.code); }, waitMs))
            << run.events.joinIntoString (", ");
        EXPECT_TRUE (run.lastMessage.contains (c.says)) << run.lastMessage;
        // Messages for helpers that went wrong carry what they wrote to their error output. The
        // normal helper that hangs while generating is left out of this check.
        if (juce::String (c.mode) != "normal")
            EXPECT_TRUE (run.lastMessage.contains ("stand-in helper starting")) << run.lastMessage; // its error output
        EXPECT_EQ (run.controller->getState(), CreateVariationController::Idle);
        // -1 means there is no child process: after a timeout, too, the hanging helper is not left
        // attached.
        EXPECT_EQ (run.bridge.getChildProcessId(), -1);

        // The next job, with a good helper, goes through without a restart of anything.
        run.bridge.timing = limits;
        run.environment.set ("VELTO_STANDIN_MODE", "normal");
        run.environment.set ("VELTO_STANDIN_HOLD", "0");
        ASSERT_TRUE (run.request());
        ASSERT_TRUE (run.waitFor ("completed")) << run.events.joinIntoString (", ");
    }
}

TEST (ControllersCreateVariation, CancelWhileTheHelperStartsStopsItSoTheNextJobIsNotStuck)
{
    VELTO_REQUIRE_PYTHON();
    ControllerRun run ({ { "VELTO_STANDIN_MODE", "never_ready" } });
    ASSERT_TRUE (run.request());
    // "Generating..." is shown as soon as the job waits for the helper, even though the helper is
    // still starting.
    ASSERT_TRUE (run.waitFor ("status Generating..."));
    ASSERT_EQ (run.bridge.getState(), GeneratorHelperBridge::starting);
    // Read before the cancel, since the bridge gives -1 once no child is running.
    const int pid = run.bridge.getChildProcessId();
    EXPECT_TRUE (run.controller->cancelRunningJob());
    EXPECT_TRUE (run.waitFor ("cancelled"));
    // This helper would never become ready. If it were left in the starting state, the next job
    // would wait on it; stopped, the next request launches a fresh one.
    EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::stopped);
    // The stopped state comes before the process has really ended, so the test waits for that
    // before looking for the process id.
    ASSERT_TRUE (run.bridge.waitForEndedRuns (15000));
    EXPECT_TRUE (processGone (pid));

    run.environment.set ("VELTO_STANDIN_MODE", "normal");
    ASSERT_TRUE (run.request());
    ASSERT_TRUE (run.waitFor ("completed")) << run.events.joinIntoString (", ");
    EXPECT_FALSE (run.events.contains ("failed helper_stopped"));
}

TEST (ControllersCreateVariation, AHelperThatFailsAfterASlotWasKeptLeavesTheFileAndSaysWhere)
{
    VELTO_REQUIRE_PYTHON();
    // The slot cannot be placed when it arrives: the export folder went away, or every
    // name of the slot is taken. Either way it waits in staging, then the helper fails.
    for (const bool folderGone : { true, false })
    {
        SCOPED_TRACE (folderGone ? "export folder gone" : "names taken");
        // The helper delivers one slot and then fails, so the job ends with a finished file that
        // has not been placed anywhere.
        ControllerRun run ({ { "VELTO_STANDIN_MODE", "fail_after_slot" }, { "VELTO_STANDIN_FAIL_CODE", "oom" } });
        run.controller->onJobStarted = [&] (const VariationJob& job)
        {
            if (folderGone)
            {
                // Removed at the start of the job, after the request was accepted with a valid
                // folder.
                run.library.exportFolder.deleteRecursively();
                return;
            }
            const auto stem = VariationImporter::variationStem (job, 'A');
            run.library.exportFolder.getChildFile (stem + ".wav").replaceWithText ("taken");
            for (int n = 1; n <= VariationImporter::maxNameNumber; ++n)
                run.library.exportFolder.getChildFile (stem + "-" + juce::String (n) + ".wav").replaceWithText ("taken");
        };
        ASSERT_TRUE (run.request());
        ASSERT_TRUE (run.waitFor ("failed oom")) << run.events.joinIntoString (", ");

        // Kept files go beside the other exports when that folder exists, and into the
        // application's data folder when it is gone.
        const auto recovery = folderGone ? AppPaths::dataFolder().getChildFile ("Recovered Variations")
                                         : run.library.exportFolder.getChildFile ("Velto Recovery");
        const auto kept = recovery.findChildFiles (juce::File::findFiles, true, "var_a*.wav");
        ASSERT_EQ (kept.size(), 1) << run.lastMessage;
        // A plain WAV header is 44 bytes, so a larger file holds audio as well.
        EXPECT_GT (kept[0].getSize(), 44);
        // The helper's own reason comes first and the place of the kept file follows it, so
        // neither hides the other.
        EXPECT_TRUE (run.lastMessage.startsWith ("The model could not run.")) << run.lastMessage;
        EXPECT_TRUE (run.lastMessage.contains ("Generated files kept in " + kept[0].getParentDirectory().getFullPathName() + ": "
                                               + kept[0].getFileName()))
            << run.lastMessage;
        // The data folder outlives this round. Files left in it would be counted by a later search
        // for the same name.
        recovery.deleteRecursively();
    }
}

TEST (ControllersCreateVariation, FilesPlacedBeforeAMoveFailedAreNamedWithTheirFolder)
{
    VELTO_REQUIRE_PYTHON();
    ControllerRun run ({ { "VELTO_STANDIN_SLOTS", "0" } });
    // Slot A can be placed, slot B cannot: the move fails part-way.
    run.controller->onJobStarted = [&] (const VariationJob& job)
    {
        const auto stem = VariationImporter::variationStem (job, 'B');
        run.library.exportFolder.getChildFile (stem + ".wav").replaceWithText ("taken");
        for (int n = 1; n <= VariationImporter::maxNameNumber; ++n)
            run.library.exportFolder.getChildFile (stem + "-" + juce::String (n) + ".wav").replaceWithText ("taken");
    };
    ASSERT_TRUE (run.request());
    ASSERT_TRUE (run.waitFor ("failed move_failed"));

    // The pattern matches only names that end in " - A.wav", which leaves out the files put there
    // to block slot B.
    const auto placed = run.library.exportFolder.findChildFiles (juce::File::findFiles, false, "* - A.wav");
    ASSERT_EQ (placed.size(), 1);
    EXPECT_TRUE (run.lastMessage.contains ("Not in the library, placed in " + run.library.exportFolder.getFullPathName() + ": "
                                           + placed[0].getFileName()))
        << run.lastMessage;
    const auto recovery = run.library.exportFolder.getChildFile ("Velto Recovery");
    // B could not be placed and C was not placed after it, so both are kept. A stays where it was
    // put and is not among them.
    EXPECT_EQ (recovery.findChildFiles (juce::File::findFiles, true, "*.wav").size(), 2);
    EXPECT_TRUE (run.lastMessage.contains ("Generated files kept in " + recovery.getFullPathName())) << run.lastMessage;
    EXPECT_FALSE (run.lastMessage.contains ("left in staging"));
}

TEST (ControllersCreateVariation, FilesPlacedButNotImportedAreNamedWithTheirFolder)
{
    VELTO_REQUIRE_PYTHON();
    ControllerRun run ({ { "VELTO_STANDIN_SLOTS", "0" } });
    // The library refuses the new rows: the files are in the export folder, not in the library.
    ASSERT_TRUE (run.library.exec ("CREATE TRIGGER refuse_variations BEFORE INSERT ON SAMPLES "
                                   "WHEN NEW.FILEPATH LIKE '% - var %' BEGIN SELECT RAISE(IGNORE); END;"));
    ASSERT_TRUE (run.request());
    ASSERT_TRUE (run.waitFor ("failed import_failed")) << run.events.joinIntoString (", ");

    const auto placed = run.library.exportFolder.findChildFiles (juce::File::findFiles, false, "* - var *.wav");
    ASSERT_EQ (placed.size(), 3);
    // The part after "var" differs from run to run, so it is cut out of the message between "Kick
    // 01 - var " and the next " - ". The three names are then rebuilt in the order A, B, C, and
    // the message must list them in that order.
    juce::StringArray names;
    for (auto& letter : { "A", "B", "C" })
        names.add ("Kick 01 - var " + run.lastMessage.fromFirstOccurrenceOf ("Kick 01 - var ", false, false).upToFirstOccurrenceOf (" - ", false, false)
                   + " - " + letter + ".wav");
    EXPECT_TRUE (run.lastMessage.contains ("Not in the library, placed in " + run.library.exportFolder.getFullPathName() + ": "
                                           + names.joinIntoString (", ")))
        << run.lastMessage;
    // Checks the rebuilt names against the files on disk, since so far they have only been
    // compared with the message they came from.
    for (auto& file : placed)
        EXPECT_TRUE (names.contains (file.getFileName())) << file.getFileName();
}

TEST (ControllersCreateVariation, StoppingForAQuitKeepsWhatTheRunningJobFinished)
{
    VELTO_REQUIRE_PYTHON();
    // The helper finishes slot A, then takes its time over B when the window closes. The
    // file waits in staging: announced nowhere, or with nowhere to place it.
    for (const bool folderGone : { false, true })
    {
        SCOPED_TRACE (folderGone ? "export folder gone" : "export folder there");
        // A step of 60 s is longer than any wait here, so the job cannot finish by itself before
        // it is stopped.
        ControllerRun run ({ { "VELTO_STANDIN_SLOTS", "0" }, { "VELTO_STANDIN_STEP_MS", "60000" } });
        bool progressed = false;
        // Stays true once progress has passed 30 percent. With three variations that comes when
        // the first is done, and the check for var_a.wav below confirms it.
        run.controller->onJobProgress = [&] (double pct, double) { progressed = progressed || pct > 30.0; };
        ASSERT_TRUE (run.request());
        ASSERT_TRUE (pumpUntil ([&] { return progressed; }, waitMs)) << run.events.joinIntoString (", ");
        const auto staging = run.controller->getCurrentJob()->stagingDir;
        ASSERT_TRUE (staging.getChildFile ("var_a.wav").existsAsFile());
        if (folderGone)
            ASSERT_TRUE (run.library.exportFolder.deleteRecursively());

        // Returns the full paths of the files it kept. The checks that follow run without pumping,
        // so moving the files and ending the job are complete on return.
        const auto kept = run.controller->stopKeepingFiles();
        const auto recovery = folderGone ? AppPaths::dataFolder().getChildFile ("Recovered Variations")
                                         : run.library.exportFolder.getChildFile ("Velto Recovery");
        // Inside the recovery folder the files lie in a subfolder with the name of the job's
        // staging folder, which keeps different jobs apart.
        const auto files = recovery.getChildFile (staging.getFileName()).findChildFiles (juce::File::findFiles, true, "var_a*.wav");
        ASSERT_EQ (files.size(), 1) << kept.joinIntoString ("\n");
        EXPECT_GT (files[0].getSize(), 44);
        EXPECT_EQ (kept, juce::StringArray (files[0].getFullPathName()));
        EXPECT_FALSE (staging.exists());
        EXPECT_EQ (run.controller->getState(), (int) CreateVariationController::Idle);
        EXPECT_FALSE (run.controller->getCurrentJob().has_value());
        EXPECT_EQ (run.bridge.getState(), (int) GeneratorHelperBridge::stopped);
        // Ending the job is no cancel and no failure to report to a closing window.
        pumpFor (200);
        EXPECT_FALSE (run.events.contains ("cancelled")) << run.events.joinIntoString (", ");
        EXPECT_FALSE (run.events.joinIntoString ("|").contains ("failed")) << run.events.joinIntoString (", ");
        recovery.deleteRecursively();
    }

    // A job the user already cancelled (its helper has not answered yet) loses its files.
    ControllerRun run ({ { "VELTO_STANDIN_MODE", "ignore_cancel" }, { "VELTO_STANDIN_SLOTS", "0" }, { "VELTO_STANDIN_STEP_MS", "60000" } });
    bool progressed = false;
    run.controller->onJobProgress = [&] (double pct, double) { progressed = progressed || pct > 30.0; };
    ASSERT_TRUE (run.request());
    ASSERT_TRUE (pumpUntil ([&] { return progressed; }, waitMs)) << run.events.joinIntoString (", ");
    const auto staging = run.controller->getCurrentJob()->stagingDir;
    ASSERT_TRUE (run.controller->cancelRunningJob());
    ASSERT_EQ (run.controller->getState(), (int) CreateVariationController::Cancelling);
    // The user gave these files up, so nothing is returned, the staging folder is deleted with
    // var_a.wav in it, and no recovery folder is made.
    EXPECT_TRUE (run.controller->stopKeepingFiles().isEmpty());
    EXPECT_FALSE (staging.exists());
    EXPECT_FALSE (run.library.exportFolder.getChildFile ("Velto Recovery").exists());
}
