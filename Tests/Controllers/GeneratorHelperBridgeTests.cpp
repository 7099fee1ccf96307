// The generator helper bridge against the stand-in helper, run as a real child process.
#include "Controllers/GeneratorHelperBridge.h"
#include "Support/StandInHelper.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

namespace
{
using namespace velto::test;

// Upper limit in milliseconds for something that has to happen, not a fixed delay. Limits that a
// test wants to see expire are set far below it.
constexpr int waitMs = 15000;

juce::var generatePayload (const juce::File& outputDir, int count)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("count", count);
    payload->setProperty ("output_dir", outputDir.getFullPathName());
    return juce::var (payload);
}

// The index keeps queued requests distinct: 2 gives /tmp/source_2.wav. These tests never create
// the files, the path is just payload.
juce::var backgroundPayload (int i)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("source_path", "/tmp/source_" + juce::String (i) + ".wav");
    return juce::var (payload);
}

// One bridge with its own folder, log and event record. Members are built in the order declared
// and destroyed in reverse, and both directions matter: logFile and output need folder, events
// needs bridge, and the environment is in place before the bridge exists and outlasts it.
struct BridgeRun
{
    explicit BridgeRun (std::initializer_list<std::pair<const char*, juce::String>> settings = {})
        : environment (settings)
    {
        // The log path has to be set before the first start, because a child gets its environment
        // when it is launched. For the same reason a later change to the environment reaches the
        // next helper and not the running one.
        environment.set ("VELTO_STANDIN_LOG", logFile.getFullPathName());
        configureStandIn (bridge);
        // A helper that obeys "shutdown" ends the wait as soon as it exits, so a long grace
        // costs nothing and never mistakes a slow start for a helper that ignores it; the
        // escalation case sets a short one.
        bridge.timing.shutdownGraceMs = waitMs;
        bridge.timing.terminateGraceMs = 300;
    }

    // Returns false at once if the start is refused. On success the state is ready, but the
    // "ready" event may still be waiting for delivery; a test that needs the event itself must
    // pump for it separately.
    bool startAndWaitReady()
    {
        return bridge.start().wasOk()
               && pumpUntil ([this] { return bridge.getState() == GeneratorHelperBridge::ready; }, waitMs);
    }

    // Reads the file anew on each call, so it can be polled inside a pumpUntil condition while the
    // helper is still writing.
    juce::StringArray log() const { return readLogLines (logFile); }

    juce::File folder = makeTempFolder ("bridge");
    juce::File logFile = folder.getChildFile ("helper.log");
    juce::File output = folder.getChildFile ("out");
    ScopedEnvironment environment;
    GeneratorHelperBridge bridge;
    // Events are recorded as text such as "completed 2" or "failed oom Out of memory."; tests look
    // them up by the leading word or by more of the text when the details matter.
    BridgeEventLog events { bridge };
};
} // namespace

// Runs a whole generation twice, with and without slot events. The second row still expects
// "completed 2" and two files, so the final result must come from the completion itself and not
// from counting slots.
TEST (ControllersGeneratorHelperBridge, GenerationEventsArriveInOrderAndStopLeavesNoChild)
{
    VELTO_REQUIRE_PYTHON();
    struct Case
    {
        const char* slots;
        juce::StringArray expected;
    };
    const Case cases[] = {
        { "2", { "ready", "progress 5", "slot 0", "progress 50", "slot 1", "progress 100", "completed 2" } },
        { "0", { "ready", "progress 5", "progress 50", "progress 100", "completed 2" } },
    };
    for (const auto& c : cases)
    {
        BridgeRun run ({ { "VELTO_STANDIN_SLOTS", c.slots } });
        run.output.createDirectory();
        ASSERT_TRUE (run.startAndWaitReady());
        // Taken while the helper runs, because after stop() the bridge no longer gives this id and
        // the checks on the ended process need it.
        const int pid = run.bridge.getChildProcessId();
        ASSERT_GT (pid, 0);

        ASSERT_TRUE (run.bridge.dispatchGenerate ("generate", generatePayload (run.output, 2)));
        // The state changes inside the dispatch call itself, before the helper has answered
        // anything.
        EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::generating);
        ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("completed"); }, waitMs));
        EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::ready);

        juce::StringArray got;
        // A slot event ends in a word that differs from run to run, so it is cut at the last
        // space: "slot 0 X" becomes "slot 0". Other events are compared whole.
        for (auto& e : run.events.protocolEvents())
            got.add (e.startsWith ("slot ") ? e.upToLastOccurrenceOf (" ", false, false) : e);
        EXPECT_EQ (got, c.expected) << got.joinIntoString (", ");
        EXPECT_EQ (run.events.completedFiles.size(), 2);
        EXPECT_TRUE (juce::File (run.events.completedFiles[1]).existsAsFile());

        // The first error line is delivered; the unterminated last one never is.
        EXPECT_TRUE (run.events.has ("stderr stand-in helper starting"));
        // Joined into one text so that the fragment is found wherever it may sit in an event;
        // contains() on the array would compare entire entries.
        EXPECT_FALSE (run.events.events.joinIntoString ("|").contains ("without newline"));

        // stop() hands back something to wait on. The state is already stopped before that wait,
        // while the process itself may be gone only after it.
        const auto ended = run.bridge.stop();
        EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::stopped);
        ASSERT_TRUE (ended->wait (waitMs));
        EXPECT_TRUE (processGone (pid));
        EXPECT_TRUE (childProcesses().empty());
        EXPECT_TRUE (run.log().contains ("exit shutdown"));
        // The event needs the message loop to run before it is recorded. The result is not checked
        // here because the count on the next line fails both for a missing and for a doubled
        // event.
        pumpUntil ([&] { return run.events.has ("stopped"); }, waitMs);
        EXPECT_EQ (run.events.count ("stopped"), 1);
        EXPECT_EQ (run.events.count ("exited"), 0);
    }
}

// Three independent helpers, one per block. In each of them the bridge has to be usable after the
// odd outcome, without a restart.
TEST (ControllersGeneratorHelperBridge, FailureCancelAndGarbage)
{
    VELTO_REQUIRE_PYTHON();
    {
        BridgeRun run ({ { "VELTO_STANDIN_MODE", "fail" }, { "VELTO_STANDIN_FAIL_CODE", "oom" },
                         { "VELTO_STANDIN_FAIL_MESSAGE", "Out of memory." } });
        ASSERT_TRUE (run.startAndWaitReady());
        ASSERT_TRUE (run.bridge.dispatchGenerate ("generate", generatePayload (run.output, 2)));
        ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("failed"); }, waitMs));
        // The helper's code and its message both reach the listener unchanged, in this order.
        EXPECT_TRUE (run.events.has ("failed oom Out of memory."));
        EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::ready);
        EXPECT_FALSE (run.events.has ("cancelled"));
    }
    {
        // A cancel the helper answers: back to ready, the helper keeps running. The helper
        // answers once the gate file exists, so what the bridge is until then is not a race
        // with the helper's answer.
        const auto cancelGate = makeTempFolder ("bridge-cancel").getChildFile ("answer");
        BridgeRun run ({ { "VELTO_STANDIN_HOLD", "1" }, { "VELTO_STANDIN_CANCEL_GATE", cancelGate.getFullPathName() } });
        run.output.createDirectory();
        ASSERT_TRUE (run.startAndWaitReady());
        // With no generation running there is nothing to cancel, so the request is refused and the
        // state must not move to cancelling.
        EXPECT_FALSE (run.bridge.requestCancel());
        ASSERT_TRUE (run.bridge.dispatchGenerate ("generate", generatePayload (run.output, 2)));
        // One generation at a time: a second one is refused, not queued, unlike background work.
        EXPECT_FALSE (run.bridge.dispatchGenerate ("generate", generatePayload (run.output, 2)));
        // Waiting for the first progress makes sure the helper has begun the job, so the cancel
        // meets a generation in progress.
        ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("progress 5"); }, waitMs));
        EXPECT_TRUE (run.bridge.requestCancel());
        EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::cancelling);
        // Still cancelling once the helper has the cancel, until it answers.
        ASSERT_TRUE (pumpUntil ([&] { return run.log().contains ("recv cancel"); }, waitMs));
        EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::cancelling);
        EXPECT_FALSE (run.bridge.requestCancel()) << "a second cancel is not sent";
        ASSERT_TRUE (cancelGate.create().wasOk());
        ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("cancelled"); }, waitMs));
        EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::ready);
        // An answered cancel keeps the same process, which is what sets it apart from the
        // watchdog's kill, where the bridge ends up stopped.
        EXPECT_FALSE (processGone (run.bridge.getChildProcessId()));
    }
    {
        // Lines that are not JSON objects with a known event change nothing.
        BridgeRun run ({ { "VELTO_STANDIN_MODE", "garbage" } });
        run.output.createDirectory();
        ASSERT_TRUE (run.startAndWaitReady());
        ASSERT_TRUE (run.bridge.dispatchGenerate ("generate", generatePayload (run.output, 2)));
        ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("completed"); }, waitMs));
        // Seven as in a normal run: ready, three progress events, two slots and completed. A
        // garbage line turned into an event would raise the number, and a good line lost beside it
        // would lower it.
        EXPECT_EQ (run.events.protocolEvents().size(), 7);
        EXPECT_EQ (run.events.count ("slot"), 2);
    }
}

// The helper takes the cancel but never acts on it, so the bridge has to end the job by killing
// the process. To the listener this must look like the cancel that was asked for: one "cancelled"
// and no "exited".
TEST (ControllersGeneratorHelperBridge, WatchdogKillsAHelperThatIgnoresCancel)
{
    VELTO_REQUIRE_PYTHON();
    BridgeRun run ({ { "VELTO_STANDIN_MODE", "ignore_cancel" }, { "VELTO_STANDIN_HOLD", "1" } });
    // Short, so the kill comes about 300 ms after the cancel instead of after the normal limit. It
    // has to be set before requestCancel().
    run.bridge.timing.cancelWatchdogMs = 300;
    run.output.createDirectory();
    ASSERT_TRUE (run.startAndWaitReady());
    const int pid = run.bridge.getChildProcessId();
    ASSERT_TRUE (run.bridge.dispatchGenerate ("generate", generatePayload (run.output, 2)));
    ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("progress 5"); }, waitMs));

    // Waiting work is queued while generating and dropped by the kill.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (run.bridge.preGenerate (backgroundPayload (i)));
    EXPECT_EQ (run.bridge.getPreGenerateQueueSize(), 3);

    ASSERT_TRUE (run.bridge.requestCancel());
    ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("cancelled"); }, waitMs));
    EXPECT_EQ (run.events.count ("cancelled"), 1);
    // Stopped and not ready: the helper is gone, so the next job needs a new start.
    EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::stopped);
    ASSERT_TRUE (run.bridge.waitForEndedRuns (waitMs));
    EXPECT_TRUE (processGone (pid));
    // A killed child stays in the process table until its parent collects it, so being dead is not
    // enough; it must have been reaped as well.
    EXPECT_TRUE (zombieChildren().empty());
    EXPECT_EQ (run.bridge.getPreGenerateQueueSize(), 0);
    EXPECT_FALSE (run.bridge.isPreGenerateInFlight());
    // Gives a late "exited" from the killed process time to arrive before its absence is checked.
    pumpFor (200);
    EXPECT_EQ (run.events.count ("exited"), 0);

    // The next helper starts cleanly.
    ASSERT_TRUE (run.startAndWaitReady());
}

// The process dies in the middle of a generation with nobody having asked for it. The listener
// gets one "exited", queued work is dropped and the child is collected without a call to stop().
TEST (ControllersGeneratorHelperBridge, AHelperThatEndsByItselfIsReportedOnceAndReaped)
{
    VELTO_REQUIRE_PYTHON();
    BridgeRun run ({ { "VELTO_STANDIN_MODE", "crash" } });
    ASSERT_TRUE (run.startAndWaitReady());
    const int pid = run.bridge.getChildProcessId();
    EXPECT_TRUE (run.bridge.preEncode (backgroundPayload (1)));
    ASSERT_TRUE (run.bridge.dispatchGenerate ("generate", generatePayload (run.output, 2)));
    ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("exited"); }, waitMs));
    // Pumps on after the first report so that a second one would be counted.
    pumpFor (300);
    EXPECT_EQ (run.events.count ("exited"), 1);
    EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::stopped);
    ASSERT_TRUE (run.bridge.waitForEndedRuns (waitMs));
    EXPECT_TRUE (processGone (pid));
    EXPECT_TRUE (childProcesses().empty());
    // Neither size can be negative, so a sum of zero means that both queues are empty.
    EXPECT_EQ (run.bridge.getPreEncodeQueueSize() + run.bridge.getPreGenerateQueueSize(), 0);
    EXPECT_FALSE (run.bridge.dispatchGenerate ("generate", generatePayload (run.output, 2)));

    // Stop after the exit is harmless and reports nothing more.
    run.bridge.stop();
    pumpFor (100);
    EXPECT_EQ (run.events.count ("exited"), 1);
}

TEST (ControllersGeneratorHelperBridge, FramingBlankCrLfSplitAndUnterminatedLines)
{
    VELTO_REQUIRE_PYTHON();
    BridgeRun run ({ { "VELTO_STANDIN_MODE", "framing" } });
    ASSERT_TRUE (run.startAndWaitReady());
    ASSERT_TRUE (run.bridge.requestSetupStatus());
    ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("exited"); }, waitMs));
    EXPECT_EQ (run.events.protocolEvents(), juce::StringArray ({ "progress 1", "ready", "setup framed", "progress 99", "exited" }));
    // The version comes from the helper's own words and is kept on the bridge after the helper has
    // gone.
    EXPECT_EQ (run.bridge.helperVersion, "framed");
}

// Covers the starting state from both sides: a helper that becomes ready late, and one that never
// does and is stopped while still starting.
TEST (ControllersGeneratorHelperBridge, LateAndNeverReadyHelpers)
{
    VELTO_REQUIRE_PYTHON();
    {
        // Requests sent while starting wait in the pipe until the helper reads them.
        BridgeRun run ({ { "VELTO_STANDIN_READY_DELAY_MS", "400" }, { "VELTO_STANDIN_VERSION", "late-2" } });
        // Calls start() directly, since startAndWaitReady() would wait past the very state this
        // block looks at.
        ASSERT_TRUE (run.bridge.start().wasOk());
        EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::starting);
        EXPECT_TRUE (run.bridge.warmSource ("/tmp/a.wav", 120));
        // An empty source path is refused before anything is sent, even though the same call with
        // a path has just been accepted.
        EXPECT_FALSE (run.bridge.warmSource ({}, 120));
        EXPECT_TRUE (run.bridge.requestSetupStatus());
        // Warming and the setup question are taken while starting, a generation is not: it needs a
        // ready helper.
        EXPECT_FALSE (run.bridge.dispatchGenerate ("generate", generatePayload (run.output, 1)));
        ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("setup"); }, waitMs));
        // The setup request was sent before the helper was ready, yet its answer comes after
        // "ready". Nothing else may show up between them.
        EXPECT_EQ (run.events.protocolEvents(), juce::StringArray ({ "ready", "setup late-2" }));
        EXPECT_TRUE (run.log().contains ("recv warm"));
    }
    {
        BridgeRun run ({ { "VELTO_STANDIN_MODE", "never_ready" } });
        ASSERT_TRUE (run.bridge.start().wasOk());
        const int pid = run.bridge.getChildProcessId();
        // Accepted but held back: background work waits in the queue until the helper is ready,
        // which is why the size below is still 1 after a later command has been read.
        EXPECT_TRUE (run.bridge.preEncode (backgroundPayload (1)));
        // Once it has read a command it is past the point where it would have said ready.
        EXPECT_TRUE (run.bridge.warmSource ("/tmp/a.wav", 120));
        ASSERT_TRUE (pumpUntil ([&] { return run.log().contains ("recv warm"); }, waitMs));
        EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::starting);
        EXPECT_EQ (run.bridge.getPreEncodeQueueSize(), 1);
        ASSERT_TRUE (run.bridge.stop()->wait (waitMs));
        EXPECT_TRUE (processGone (pid));
        // This helper ended because its input closed, not through the shutdown command, and no
        // signal was needed. Stopping therefore has to close the input as well as send the
        // command.
        EXPECT_TRUE (run.log().contains ("exit eof"));
        EXPECT_FALSE (run.log().contains ("sigterm"));
    }
}

TEST (ControllersGeneratorHelperBridge, ErrorOutputFloodBeforeReadyCannotStallTheBridge)
{
    VELTO_REQUIRE_PYTHON();
    // Far more than a pipe holds. If error output were read only after "ready", the helper would
    // block while writing it and never get as far as saying ready.
    constexpr int floodBytes = 4 * 1024 * 1024;
    BridgeRun run ({ { "VELTO_STANDIN_MODE", "flood" }, { "VELTO_STANDIN_FLOOD_BYTES", juce::String (floodBytes) } });
    ASSERT_TRUE (run.startAndWaitReady());
    // The state can be ahead of delivery, so the event is awaited too before the error lines are
    // counted.
    ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("ready"); }, waitMs));
    // 100-byte lines; the first one follows the unterminated line of the start.
    EXPECT_EQ (run.events.count ("stderr"), 1 + floodBytes / 100);
}

// Three ways to end: the helper obeys, it ignores the command, or it obeys but leaves a process of
// its own behind.
TEST (ControllersGeneratorHelperBridge, StopEscalatesOnlyWhenTheHelperIgnoresShutdown)
{
    VELTO_REQUIRE_PYTHON();
    {
        BridgeRun run;
        ASSERT_TRUE (run.startAndWaitReady());
        const int pid = run.bridge.getChildProcessId();
        // The returned object is used directly: the wait ends when this run has ended, so the
        // process check needs no polling.
        ASSERT_TRUE (run.bridge.stop()->wait (waitMs));
        EXPECT_TRUE (processGone (pid));
        const auto log = run.log();
        EXPECT_TRUE (log.contains ("exit shutdown"));
        EXPECT_FALSE (log.contains ("sigterm"));
    }
    {
        BridgeRun run ({ { "VELTO_STANDIN_MODE", "ignore_shutdown" } });
        // Replaces the long grace of BridgeRun, because here the grace really has to run out
        // before the next step begins.
        run.bridge.timing.shutdownGraceMs = 300;
        ASSERT_TRUE (run.startAndWaitReady());
        const int pid = run.bridge.getChildProcessId();
        ASSERT_TRUE (run.bridge.stop()->wait (waitMs));
        EXPECT_TRUE (processGone (pid));
        EXPECT_TRUE (childProcesses().empty());
        const auto log = run.log();
        EXPECT_TRUE (log.contains ("recv shutdown"));
        EXPECT_TRUE (log.contains ("sigterm"));
        // Searches the joined text because the log's exit lines carry a reason, such as "exit
        // eof". Any of them would mean that the helper ended in good order after all.
        EXPECT_FALSE (log.joinIntoString ("|").contains ("exit"));
    }
    {
        // Something the helper started keeps its output open; stop still ends it all.
        BridgeRun run ({ { "VELTO_STANDIN_MODE", "grandchild" } });
        ASSERT_TRUE (run.startAndWaitReady());
        // Stays -1 if no such line is logged, and text that is no number reads as 0, so the check
        // below catches both before the id is used.
        int grandchild = -1;
        for (auto& line : run.log())
            if (line.startsWith ("grandchild "))
                grandchild = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        ASSERT_GT (grandchild, 0);
        ASSERT_TRUE (run.bridge.stop()->wait (waitMs));
        // Polled, because the process was started by the helper and not by this one: it is not
        // among the children that childProcesses() could show here.
        EXPECT_TRUE (pumpUntil ([&] { return processGone (grandchild); }, waitMs));
        EXPECT_TRUE (childProcesses().empty());
    }
}

// A helper that ignores "shutdown" and SIGTERM is still running when stop() returns: the
// wait for it is not the caller's. The next start gets a helper of its own at once, whose
// answers are the only ones delivered, and the old one is killed and reaped meanwhile.
TEST (ControllersGeneratorHelperBridge, StopLeavesTheEndingToAThreadAndTheNextStartGetsItsOwnHelper)
{
    VELTO_REQUIRE_PYTHON();
    BridgeRun run ({ { "VELTO_STANDIN_MODE", "ignore_shutdown" }, { "VELTO_STANDIN_VERSION", "old" } });
    // Long enough for the checks right after stop() to find the old helper alive, and short enough
    // for the test to see it killed.
    run.bridge.timing.shutdownGraceMs = 2000;
    ASSERT_TRUE (run.startAndWaitReady());
    const int oldPid = run.bridge.getChildProcessId();

    const auto ended = run.bridge.stop();
    EXPECT_FALSE (processGone (oldPid)) << "stop() waited for the helper";
    // A wait of 0 just asks whether the run has ended; it has not, since the grace of two seconds
    // is still running.
    EXPECT_FALSE (ended->wait (0));
    EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::stopped);
    EXPECT_EQ (run.bridge.getChildProcessId(), -1);

    // The old helper keeps the settings it was launched with, so from here on the two can be told
    // apart by the version in their answers.
    run.environment.set ("VELTO_STANDIN_MODE", "normal");
    run.environment.set ("VELTO_STANDIN_VERSION", "new");
    ASSERT_TRUE (run.bridge.start().wasOk());
    const int newPid = run.bridge.getChildProcessId();
    EXPECT_NE (newPid, oldPid);
    ASSERT_TRUE (run.bridge.requestSetupStatus());
    ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("setup"); }, waitMs));

    // The old run ends while the new helper is already at work, so its clean-up overlaps a live
    // run of the same bridge.
    ASSERT_TRUE (ended->wait (waitMs));
    EXPECT_TRUE (processGone (oldPid));
    EXPECT_TRUE (run.log().contains ("sigterm"));
    pumpFor (100);
    EXPECT_EQ (run.events.count ("setup"), 1);
    EXPECT_TRUE (run.events.has ("setup new"));
    // Two counts added: neither the killed old helper nor the new one may have caused either
    // report.
    EXPECT_EQ (run.events.count ("exited") + run.events.count ("timeout"), 0);
    EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::ready);
    // The end of the old run must not reset the state or the process id, which by now belong to
    // the new one.
    EXPECT_EQ (run.bridge.getChildProcessId(), newPid);
    EXPECT_FALSE (processGone (newPid));
    ASSERT_TRUE (run.bridge.stop()->wait (waitMs));
    EXPECT_TRUE (childProcesses().empty());
}

// Events are read on one thread and delivered on another. The test holds delivery back by not
// pumping, stops the bridge in that gap and then pumps to see what still comes through.
TEST (ControllersGeneratorHelperBridge, WhatAStoppedHelperSaidBeforeTheStopIsNotDeliveredAfterIt)
{
    VELTO_REQUIRE_PYTHON();
    // The reader has taken the line (the state shows it) but the message thread has not yet
    // delivered it when the stop comes: a late "ready" would reach the next job as if its
    // own helper were ready, a late "completed" a job already ended.
    const auto waitWithoutDelivering = [] (const std::function<bool()>& done)
    {
        // Sleeps in 5 ms steps on the message thread, so nothing is delivered meanwhile. pumpUntil
        // would deliver the very event whose absence is tested.
        for (int waited = 0; ! done() && waited < waitMs; waited += 5)
            juce::Thread::sleep (5);
        // Asked once more, so a condition met during the last sleep still counts.
        return done();
    };
    struct Case
    {
        bool generate;
        juce::StringArray expected;
    };
    // In the first row the "ready" is still undelivered at the stop and must vanish. In the second
    // it was delivered before the generation, so it stays, while the progress, slot and completed
    // events after it must not appear.
    for (const auto& c : { Case { false, { "stopped" } }, Case { true, { "ready", "stopped" } } })
    {
        SCOPED_TRACE (c.generate ? "completed" : "ready");
        BridgeRun run;
        run.output.createDirectory();
        if (c.generate)
        {
            ASSERT_TRUE (run.startAndWaitReady());
            // The state turns ready on the reader before its event is delivered; this run's
            // "ready" belongs before the stop.
            ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("ready"); }, waitMs));
            ASSERT_TRUE (run.bridge.dispatchGenerate ("generate", generatePayload (run.output, 1)));
        }
        else
        {
            ASSERT_TRUE (run.bridge.start().wasOk());
        }
        // For the generation row, ready means finished: dispatching has set the state to
        // generating, and it turns back once the reader has taken the end of the job.
        ASSERT_TRUE (waitWithoutDelivering ([&] { return run.bridge.getState() == GeneratorHelperBridge::ready; }));

        ASSERT_TRUE (run.bridge.stop()->wait (waitMs));
        ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("stopped"); }, waitMs));
        // Time for anything held back to come through after "stopped", before the list is
        // compared.
        pumpFor (200);
        EXPECT_EQ (run.events.protocolEvents(), c.expected) << run.events.protocolEvents().joinIntoString (", ");
    }
}

// A pipe reports its end only when the last process holding it has closed it, so with a grandchild
// alive the end of output does not show that the helper died. The bridge has to look at the
// process itself.
TEST (ControllersGeneratorHelperBridge, AHelperEndingWhileSomethingItStartedHoldsItsOutputIsSeen)
{
    VELTO_REQUIRE_PYTHON();
    BridgeRun run ({ { "VELTO_STANDIN_MODE", "grandchild" } });
    // The interval of that look, shortened so that the death is noticed quickly.
    run.bridge.timing.exitCheckMs = 50;
    ASSERT_TRUE (run.startAndWaitReady());
    ::kill (run.bridge.getChildProcessId(), SIGKILL);
    ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("exited"); }, waitMs));
    EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::stopped);
    ASSERT_TRUE (run.bridge.waitForEndedRuns (waitMs));
    EXPECT_TRUE (childProcesses().empty());
}

// A failed start answers twice: at once through the result, with the reason, and later through one
// "exited" event. Code that relies on events alone therefore learns of it too.
TEST (ControllersGeneratorHelperBridge, StartsThatFailSayWhyAndReportOneExit)
{
    VELTO_REQUIRE_PYTHON();
    const auto folder = makeTempFolder ("bridge-start");
    const auto notExecutable = folder.getChildFile ("helper.py");
    notExecutable.replaceWithText ("print('hi')\n");

    struct Case
    {
        juce::File python, script;
        juce::String reasonPart;
    };
    // The first two rows have a working interpreter and fail on the script; the last two have a
    // script and fail to launch it.
    const Case cases[] = {
        { systemPython(), {}, "No generator helper script" },
        { systemPython(), folder.getChildFile ("missing.py"), "does not exist" },
        { {}, notExecutable, "Could not start" },                                      // run directly, no execute bit
        { folder.getChildFile ("no-python"), notExecutable, "Could not start" },       // interpreter missing: same
    };

    // Counted around the whole table. Each bridge is destroyed at the end of its row, so pipes
    // opened for a failed launch have to be closed again by the time of the second count.
    const int descriptorsBefore = countOpenDescriptors();
    for (const auto& c : cases)
    {
        GeneratorHelperBridge bridge;
        BridgeEventLog events (bridge);
        bridge.pythonPath = c.python;
        bridge.scriptPath = c.script;
        const auto result = bridge.start();
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.reasonPart)) << result.getErrorMessage();
        EXPECT_EQ (bridge.getState(), GeneratorHelperBridge::stopped);
        EXPECT_EQ (bridge.getChildProcessId(), -1);
        // The event comes through the message loop, so it is not there yet when start() returns.
        ASSERT_TRUE (pumpUntil ([&] { return events.has ("exited"); }, waitMs));
        pumpFor (50);
        EXPECT_EQ (events.count ("exited"), 1);
    }
    EXPECT_EQ (countOpenDescriptors(), descriptorsBefore);
    EXPECT_TRUE (childProcesses().empty());
}

TEST (ControllersGeneratorHelperBridge, TheScriptRunsItselfWithoutAnInterpreter)
{
    VELTO_REQUIRE_PYTHON();
    BridgeRun run;
    // Only the interpreter is cleared, the script path stays. The system then launches the script
    // by its own first line, which needs the execute bit that the failing row above lacks.
    run.bridge.pythonPath = juce::File();
    ASSERT_TRUE (run.startAndWaitReady());
    run.bridge.stop();
}

// A leak of one descriptor per run would be hidden by a single start, but shows as a difference of
// eight here.
TEST (ControllersGeneratorHelperBridge, RepeatedStartAndStopLeakNoDescriptorsOrChildren)
{
    VELTO_REQUIRE_PYTHON();
    BridgeRun run;
    ASSERT_TRUE (run.startAndWaitReady()); // first run warms up lazily created descriptors
    ASSERT_TRUE (run.bridge.stop()->wait (waitMs));
    pumpFor (50);
    // The baseline follows a complete first run, so what is opened once and kept does not count as
    // a leak.
    const int before = countOpenDescriptors();
    for (int i = 0; i < 8; ++i)
    {
        ASSERT_TRUE (run.startAndWaitReady());
        EXPECT_TRUE (run.bridge.start().failed()); // already running: refused
        // Not waited for, so the next start can overlap the ending of the run before; the
        // descriptors of overlapping runs must not be lost either.
        run.bridge.stop();
    }
    // Waits for the endings left open by the loop. Counting earlier could catch pipes that are
    // about to be closed.
    ASSERT_TRUE (run.bridge.waitForEndedRuns (waitMs));
    pumpFor (50);
    EXPECT_EQ (countOpenDescriptors(), before);
    EXPECT_TRUE (childProcesses().empty());
    EXPECT_EQ (run.events.count ("exited"), 0);
}

TEST (ControllersGeneratorHelperBridge, BackgroundQueuesKeepTheNewestAndPumpOneOfEachKind)
{
    VELTO_REQUIRE_PYTHON();
    {
        BridgeRun run ({ { "VELTO_STANDIN_HOLD", "1" } });
        run.output.createDirectory();
        ASSERT_TRUE (run.startAndWaitReady());
        ASSERT_TRUE (run.bridge.dispatchGenerate ("generate", generatePayload (run.output, 1)));
        // The numbers here and in the next loop, 33 and 17, have to stay above the two caps. If a
        // cap is raised to them or beyond, nothing overflows and the loops must grow with it.
        for (int i = 0; i < 33; ++i)
            EXPECT_TRUE (run.bridge.preEncode (backgroundPayload (i)));
        for (int i = 0; i < 17; ++i)
            EXPECT_TRUE (run.bridge.preGenerate (backgroundPayload (i)));
        // Every call reported success, yet the size stops at the cap: an overflow drops an entry
        // of the queue and is not an error for the caller.
        EXPECT_EQ (run.bridge.getPreEncodeQueueSize(), GeneratorHelperBridge::preEncodeCap);
        EXPECT_EQ (run.bridge.getPreGenerateQueueSize(), GeneratorHelperBridge::preGenerateCap);

        // Answered after the cancel returns the helper to ready: everything drains.
        ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("progress 5"); }, waitMs));
        ASSERT_TRUE (run.bridge.requestCancel());
        // Empty queues alone are not enough, since the last request of each kind may have been
        // sent and not yet answered.
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return run.bridge.getPreEncodeQueueSize() + run.bridge.getPreGenerateQueueSize() == 0
                                           && ! run.bridge.isPreEncodeInFlight() && ! run.bridge.isPreGenerateInFlight();
                                }, waitMs));
        ASSERT_TRUE (pumpUntil ([&] { return run.log().joinIntoString ("|").contains ("recv pregenerate"); }, waitMs));
        int preEncodes = 0, preGenerates = 0;
        pumpFor (200);
        for (auto& line : run.log())
        {
            preEncodes += line == "recv pre_encode" ? 1 : 0;
            preGenerates += line == "recv pregenerate" ? 1 : 0;
        }
        // Equal to the cap: each request kept was sent once, and the ones dropped were never sent.
        EXPECT_EQ (preEncodes, GeneratorHelperBridge::preEncodeCap);
        EXPECT_EQ (preGenerates, GeneratorHelperBridge::preGenerateCap);
    }
    {
        // Unanswered requests: one of each kind in flight, nothing more sent.
        BridgeRun run ({ { "VELTO_STANDIN_HOLD_BACKGROUND", "1" } });
        ASSERT_TRUE (run.startAndWaitReady());
        for (int i = 0; i < 3; ++i)
        {
            run.bridge.preEncode (backgroundPayload (i));
            run.bridge.preGenerate (backgroundPayload (i));
        }
        EXPECT_TRUE (run.bridge.isPreEncodeInFlight());
        EXPECT_TRUE (run.bridge.isPreGenerateInFlight());
        // Three were added and one is in flight, which leaves two waiting. The first left the
        // queue as soon as it was sent, not when it was answered.
        EXPECT_EQ (run.bridge.getPreEncodeQueueSize(), 2);
        EXPECT_EQ (run.bridge.getPreGenerateQueueSize(), 2);
        // Works as a marker: the helper reads its commands in order, so once this answer is here,
        // whatever was sent before it is already in the log.
        ASSERT_TRUE (run.bridge.requestSetupStatus());
        ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("setup"); }, waitMs));
        auto log = run.log();
        auto occurrences = [&log] (const char* line)
        {
            int n = 0;
            for (auto& l : log)
                n += l == line ? 1 : 0;
            return n;
        };
        EXPECT_EQ (occurrences ("recv pre_encode"), 1);
        EXPECT_EQ (occurrences ("recv pregenerate"), 1);
        EXPECT_LT (log.indexOf ("recv pre_encode"), log.indexOf ("recv pregenerate"));
    }
}

// Checks the encoding alone, with no helper process, so it needs no Python.
TEST (ControllersGeneratorHelperBridge, CommandsAreSingleLinesWithFiniteNumbers)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("source_path", "/a b/c.wav");
    // JSON has no notation for NaN. The encoder writes 0 in its place, so the helper can still
    // parse the line.
    payload->setProperty ("pitch_conf", std::nan (""));
    payload->setProperty ("amount", 3);
    // Outside the 32-bit range, so a detour through int would change it.
    payload->setProperty ("seed", (juce::int64) -8000000000LL);
    payload->setProperty ("ratio", 0.1234567890123456789);
    payload->setProperty ("tags", juce::Array<juce::var> { "kick", "dark\nline" });
    auto* command = new juce::DynamicObject();
    command->setProperty ("command", "generate");
    command->setProperty ("payload", juce::var (payload));

    const auto line = GeneratorHelperBridge::encodeCommand (juce::var (command));
    EXPECT_TRUE (line.endsWith ("\n"));
    // trimEnd() takes off the final line break, so one found now would sit inside the command and
    // split it in two for a reader that works line by line.
    EXPECT_FALSE (line.trimEnd().containsChar ('\n'));
    EXPECT_TRUE (line.contains ("\"pitch_conf\": 0,")) << line;
    EXPECT_FALSE (line.containsIgnoreCase ("nan"));
    EXPECT_TRUE (line.contains ("-8000000000"));
    // Properties are written in the order they were set, which keeps the command name in front of
    // its payload.
    EXPECT_LT (line.indexOf ("\"command\""), line.indexOf ("\"payload\""));
    EXPECT_LT (line.indexOf ("\"source_path\""), line.indexOf ("\"pitch_conf\""));

    juce::var parsed;
    ASSERT_TRUE (juce::JSON::parse (line, parsed).wasOk());
    // The line break inside the tag was escaped, not removed: parsing gives it back.
    EXPECT_EQ (parsed["payload"]["tags"][1].toString(), "dark\nline");
}

// Each row makes the helper miss a different limit, and the same bridge then has to work with a
// good helper. A missed limit ends the helper and is reported as a timeout, never as "exited" too.
TEST (ControllersGeneratorHelperBridge, AHelperThatMissesALimitIsStoppedAndTheNextStartWorks)
{
    VELTO_REQUIRE_PYTHON();
    struct Case
    {
        const char* mode;
        const char* hold;
        const char* expected; // the bridge's report, or "refused" for a generate it could not send
    };
    // A helper that reads no more of its input: the generate is taken at once and the
    // helper stopped once its input has taken nothing for the write limit.
    for (const auto& c : { Case { "never_ready", "0", "timeout ready" }, Case { "normal", "1", "timeout generate" },
                           Case { "deaf", "0", "refused" }, Case { "full_input", "0", "timeout write" } })
    {
        SCOPED_TRACE (c.mode + juce::String (" hold ") + c.hold);
        BridgeRun run ({ { "VELTO_STANDIN_MODE", c.mode }, { "VELTO_STANDIN_HOLD", c.hold } });
        run.output.createDirectory();
        // The three limits are equal, so the time passed does not tell which one ran out; the text
        // of the report does.
        run.bridge.timing.readyTimeoutMs = 1500;
        run.bridge.timing.replyTimeoutMs = 1500;
        run.bridge.timing.writeTimeoutMs = 1500;
        ASSERT_TRUE (run.bridge.start().wasOk());
        const int pid = run.bridge.getChildProcessId();

        if (juce::String (c.expected) == "refused")
        {
            // Both conditions are needed: the state allows a generation and the log proves that
            // the input is closed, so the refusal below can come only from the failed send.
            ASSERT_TRUE (pumpUntil ([&] { return run.bridge.getState() == GeneratorHelperBridge::ready
                                                 && run.log().contains ("stdin closed"); }, waitMs));
            EXPECT_FALSE (run.bridge.dispatchGenerate ("generate", generatePayload (run.output, 1)));
        }
        else
        {
            // The "never_ready" helper is left out: it cannot reach the state waited for here, and
            // its limit has been running since the start.
            if (juce::String (c.mode) == "normal" || juce::String (c.mode) == "full_input")
            {
                ASSERT_TRUE (pumpUntil ([&] { return run.bridge.getState() == GeneratorHelperBridge::ready; }, waitMs));
                const auto before = juce::Time::getMillisecondCounterHiRes();
                ASSERT_TRUE (run.bridge.dispatchGenerate ("generate", generatePayload (run.output, 1)));
                // Well below the write limit.
                EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 500.0) << "the send waited for the helper";
            }
            // Within its limit and a little: never left waiting.
            ASSERT_TRUE (pumpUntil ([&] { return run.events.has (c.expected); }, 5000)) << run.events.events.joinIntoString (", ");
        }
        // The child and its reader are gone; nothing else is reported for that run.
        EXPECT_EQ (run.bridge.getState(), GeneratorHelperBridge::stopped);
        EXPECT_EQ (run.bridge.getChildProcessId(), -1);
        ASSERT_TRUE (run.bridge.waitForEndedRuns (waitMs));
        EXPECT_TRUE (processGone (pid));
        pumpFor (300);
        EXPECT_FALSE (run.events.has ("exited"));
        // A send that fails is told by the return value alone, so the refused row expects no
        // timeout event.
        EXPECT_EQ (run.events.count ("timeout"), juce::String (c.expected) == "refused" ? 0 : 1);

        // A good helper starts at once after it.
        run.environment.set ("VELTO_STANDIN_MODE", "normal");
        // Clears the hold too; otherwise the good helper would leave the generation unanswered and
        // run into the limit again.
        run.environment.set ("VELTO_STANDIN_HOLD", "0");
        ASSERT_TRUE (run.startAndWaitReady());
        ASSERT_TRUE (run.bridge.dispatchGenerate ("generate", generatePayload (run.output, 1)));
        EXPECT_TRUE (pumpUntil ([&] { return run.events.has ("completed"); }, waitMs));
    }
}

TEST (ControllersGeneratorHelperBridge, ErrorOutputIsKeptForTheReportAndLogged)
{
    VELTO_REQUIRE_PYTHON();
    BridgeRun run ({ { "VELTO_STANDIN_MODE", "import_error" } });
    run.bridge.errorLog = run.folder.getChildFile ("logs/helper-errors.log");
    run.bridge.errorLog.getParentDirectory().createDirectory();
    // Old text planted before the start, to show that the log is begun afresh for a run and not
    // appended to.
    run.bridge.errorLog.replaceWithText ("an older run\n");
    ASSERT_TRUE (run.bridge.start().wasOk());
    // The launch itself succeeds, because the interpreter starts; the failure comes afterwards as
    // an exit, and its cause is found just in the error output.
    ASSERT_TRUE (pumpUntil ([&] { return run.events.has ("exited"); }, waitMs));

    const auto tail = run.bridge.getRecentErrorOutput();
    ASSERT_FALSE (tail.isEmpty());
    // The output is short enough to be kept whole, so its first line is still there. The last line
    // matters most, since Python ends a traceback with the error itself.
    EXPECT_EQ (tail[0], "stand-in helper starting");
    EXPECT_TRUE (tail[tail.size() - 1].contains ("ModuleNotFoundError")) << tail.joinIntoString ("\n");
    const auto logged = run.bridge.errorLog.loadFileAsString();
    EXPECT_FALSE (logged.contains ("an older run"));
    EXPECT_TRUE (logged.contains ("Traceback")) << logged;
    EXPECT_TRUE (logged.contains ("velto_standin_missing_model"));

    // A long error output keeps only its last lines, each bounded.
    BridgeRun flood ({ { "VELTO_STANDIN_MODE", "flood" }, { "VELTO_STANDIN_FLOOD_BYTES", "20000" } });
    ASSERT_TRUE (flood.startAndWaitReady());
    // 20000 bytes in 100-byte lines make 200 events, so by now more lines have come than the tail
    // is expected to hold.
    ASSERT_TRUE (pumpUntil ([&] { return flood.events.count ("stderr") >= 200; }, waitMs));
    EXPECT_EQ (flood.bridge.getRecentErrorOutput().size(), GeneratorHelperBridge::errorTailLines);
}

// Whoever asks gets one reply whichever way it goes: an answer, a time limit or the end of the
// helper. The caller can therefore wait on the callback without a timer of its own.
TEST (ControllersGeneratorHelperBridge, SetupStatusIsAnsweredOnceWhateverTheHelperDoes)
{
    VELTO_REQUIRE_PYTHON();
    using Reply = GeneratorHelperBridge::SetupStatusReply;
    struct Case
    {
        const char* mode;
        Reply::Outcome expected;
    };
    for (const auto& c : { Case { "normal", Reply::answered }, Case { "never_ready", Reply::timedOut },
                           Case { "import_error", Reply::helperGone } })
    {
        SCOPED_TRACE (c.mode);
        BridgeRun run ({ { "VELTO_STANDIN_MODE", c.mode }, { "VELTO_STANDIN_VERSION", "answer-3" } });
        run.bridge.timing.setupStatusTimeoutMs = 1000;
        // A refused question returns false and must not call back as well, or the caller would
        // handle the same failure twice.
        EXPECT_FALSE (run.bridge.askSetupStatus ([] (Reply) { ADD_FAILURE() << "a stopped helper cannot answer"; }));
        ASSERT_TRUE (run.bridge.start().wasOk());
        std::vector<Reply> replies;
        ASSERT_TRUE (run.bridge.askSetupStatus ([&] (Reply r) { replies.push_back (r); }));
        ASSERT_TRUE (pumpUntil ([&] { return ! replies.empty(); }, 5000));
        // Longer than the 1000 ms limit, so a limit still running after the answer or the exit
        // would add a second reply and be noticed.
        pumpFor (1300);
        ASSERT_EQ (replies.size(), 1u);
        EXPECT_EQ (replies[0].outcome, c.expected);
        if (c.expected == Reply::answered)
        {
            // The info is checked for an answered question alone; the other two outcomes have
            // nothing from the helper to put in it.
            EXPECT_TRUE (replies[0].info.ok);
            EXPECT_EQ (replies[0].info.version, "answer-3");
        }
    }
}
