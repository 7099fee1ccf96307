// The generator helper bridge. Events: 100,000 short event lines written by a child
// (cat of a prepared file) and delivered as callbacks on this thread, against reading the
// same bytes from the same kind of child over a plain pipe; counters events_per_s and
// ratio_to_pipe (bridge time / pipe time, same run). Stop: stop() of the stand-in helper until
// it has ended (its thread's work), when it obeys "shutdown" and when it ignores it, with the waits shortened to 200 ms and
// 100 ms; counter ratio_to_waits (stop time / the 300 ms of injected waits).
#include "Controllers/GeneratorHelperBridge.h"
#include "Platform/AppPaths.h"
#include "Platform/PipedChildProcess.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VELTO_SOURCE_DIR
 // Lets the file compile when the build defines no source folder; stopHelper checks that the
 // script exists before using it.
 #define VELTO_SOURCE_DIR ""
#endif

namespace
{
constexpr int eventLines = 100000;

juce::File eventFile()
{
    static const juce::File file = []
    {
        auto f = AppPaths::tempFolder().getChildFile ("bridge-bench-events.jsonl");
        std::string text;
        for (int i = 0; i < eventLines; ++i)
            text += "{\"event\": \"progress\", \"pct\": " + std::to_string (i % 100) + "}\n";
        f.replaceWithData (text.data(), text.size());
        return f;
    }();
    return file;
}

// Returns the milliseconds from before the launch until the child is reaped, or 0 when the launch
// fails. Process start-up is included because the bridge's time includes it too.
double readThroughPlainPipe()
{
    const auto began = juce::Time::getMillisecondCounterHiRes();
    PipedChildProcess::Handles child;
    if (PipedChildProcess::launch ({ "/bin/cat", eventFile().getFullPathName() }, {}, child).failed())
        return 0.0;
    PipedChildProcess::closeFd (child.stdinFd);
    char buffer[4096];
    size_t lines = 0;
    for (;;)
    {
        // Poll waits up to a second for output, so the loop doesn't spin when the descriptor has
        // nothing to read. A read of 0 is the end of the output; EAGAIN and EINTR go round again,
        // and the negative count then skips the line loop.
        pollfd p { child.stdoutFd, POLLIN, 0 };
        ::poll (&p, 1, 1000);
        const auto got = ::read (child.stdoutFd, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            break;
        for (ssize_t i = 0; i < got; ++i)
            lines += buffer[i] == '\n' ? 1 : 0;
    }
    PipedChildProcess::closeFd (child.stdoutFd);
    PipedChildProcess::closeFd (child.stderrFd);
    PipedChildProcess::reap (child.pid, true);
    benchmark::DoNotOptimize (lines);
    return juce::Time::getMillisecondCounterHiRes() - began;
}

// Runs cat in the helper's place and returns the milliseconds from start() to onExited, or 0 if
// the start fails. The count is reset before the start, so a failed start leaves it at 0 and the
// caller's check catches it.
double readThroughBridge (int& delivered)
{
    GeneratorHelperBridge bridge;
    bridge.scriptPath = juce::File ("/bin/cat");
    bridge.scriptArgs = { eventFile().getFullPathName() };
    delivered = 0;
    bool exited = false;
    bridge.onProgress = [&] (GeneratorHelperBridge::ProgressInfo) { ++delivered; };
    bridge.onExited = [&] { exited = true; };

    const auto began = juce::Time::getMillisecondCounterHiRes();
    if (bridge.start().failed())
        return 0.0;
    // The callbacks arrive through this thread's message loop, so it has to be pumped here;
    // sleeping instead would deliver nothing. Only onExited ends the loop.
    while (! exited)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    return juce::Time::getMillisecondCounterHiRes() - began;
}

void BM_GeneratorBridgeEventLines (benchmark::State& state)
{
    double bridgeMs = 0.0, pipeMs = 0.0;
    int delivered = 0;
    eventFile(); // written once, outside the timing
    for (auto _ : state)
    {
        // Pipe and bridge alternate within each pass, so a change in the machine's load touches
        // both sums. Only the bridge's time is reported as the iteration's time, in seconds.
        pipeMs += readThroughPlainPipe();
        const double took = readThroughBridge (delivered);
        bridgeMs += took;
        state.SetIterationTime (took / 1000.0);
    }
    // Each bridge run resets the count, so this checks the last pass.
    if (delivered != eventLines)
        state.SkipWithError ("not every event line was delivered");
    // Five passes taking 500 ms in total give 100,000 * 5 / 0.5 = 1,000,000 events per second.
    state.counters["events_per_s"] = (double) eventLines * (double) state.iterations() / (bridgeMs / 1000.0);
    state.counters["ratio_to_pipe"] = pipeMs > 0.0 ? bridgeMs / pipeMs : 0.0;
}

// The mode is put into this process's environment before the first bridge starts and removed after
// the loop, so later benchmarks don't inherit it.
void stopHelper (benchmark::State& state, const char* mode)
{
    const juce::File script (juce::String (VELTO_SOURCE_DIR) + "/Tests/Support/standin_generator_helper.py");
    if (! script.existsAsFile() || ! juce::File ("/usr/bin/python3").existsAsFile())
    {
        state.SkipWithError ("needs /usr/bin/python3 and the stand-in helper of the source tree");
        return;
    }
    ::setenv ("VELTO_STANDIN_MODE", mode, 1);
    // These two waits are also the divisor of ratio_to_waits: a mean stop of 330 ms gives 330 /
    // 300 = 1.1.
    constexpr int shutdownGraceMs = 200, terminateGraceMs = 100;
    double stopMs = 0.0;
    for (auto _ : state)
    {
        GeneratorHelperBridge bridge;
        bridge.pythonPath = juce::File ("/usr/bin/python3");
        bridge.scriptPath = script;
        bridge.timing.shutdownGraceMs = shutdownGraceMs;
        bridge.timing.terminateGraceMs = terminateGraceMs;
        bridge.start();
        // Getting the helper ready is not timed, and the 15 s limit keeps a helper that never
        // becomes ready from hanging the run.
        const auto end = juce::Time::getMillisecondCounterHiRes() + 15000.0;
        while (bridge.getState() != GeneratorHelperBridge::ready && juce::Time::getMillisecondCounterHiRes() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        const auto began = juce::Time::getMillisecondCounterHiRes();
        // The wait has no time limit, so the measured span covers the whole stop and not just the
        // request for it.
        bridge.stop()->wait (-1);
        const auto took = juce::Time::getMillisecondCounterHiRes() - began;
        stopMs += took;
        state.SetIterationTime (took / 1000.0);
    }
    ::unsetenv ("VELTO_STANDIN_MODE");
    state.counters["stop_ms"] = stopMs / (double) state.iterations();
    state.counters["ratio_to_waits"] = stopMs / (double) state.iterations() / (double) (shutdownGraceMs + terminateGraceMs);
}

void BM_GeneratorBridgeStopCooperative (benchmark::State& state) { stopHelper (state, "normal"); }
void BM_GeneratorBridgeStopIgnoringShutdown (benchmark::State& state) { stopHelper (state, "ignore_shutdown"); }
} // namespace

// Manual time makes the benchmark report what SetIterationTime was given, leaving out the pipe
// read. The pass count is fixed because each pass starts real processes.
BENCHMARK (BM_GeneratorBridgeEventLines)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (5);
BENCHMARK (BM_GeneratorBridgeStopCooperative)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (5);
BENCHMARK (BM_GeneratorBridgeStopIgnoringShutdown)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (5);
