#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Runs the generator helper, an outside program, as a child process and talks to it in
// JSON lines: one object per line on its standard input (commands) and standard output
// (events). Owns the child, its pipes and one reader thread; turns the helper's lines
// into events delivered in line order on the message thread through the callback
// members; keeps the helper's state; queues background pre-encode and pregenerate
// requests; and guards a cancel with a watchdog that kills a helper that does not answer.
//
// Every wait for the helper is bounded: its "ready" after a start, its next event while
// it generates, its answer to "setup_status" and to "cancel". A helper that misses a
// limit is stopped (child and reader) and the owner is told why.
//
// Owned by the main window for the whole run. Message thread: every public operation,
// the watchdog, event delivery and every callback. The reader thread reads both output
// streams together (so a helper that floods its error output cannot stall it), parses
// lines, changes the state and pumps the background queues. Configuration members are
// written only while the bridge is stopped.
class GeneratorHelperBridge : private juce::Thread,
                              private juce::Timer,
                              private juce::AsyncUpdater
{
public:
    enum State
    {
        stopped = 0,
        starting = 1,
        ready = 2,
        generating = 3,
        cancelling = 4
    };

    struct ProgressInfo
    {
        double pct = 0.0;
        double eta = 0.0;
    };

    struct SlotReady
    {
        int slot = -1;
        juce::String path;
    };

    struct CompletedFiles
    {
        juce::StringArray files;
    };

    struct FailedInfo
    {
        juce::String code;
        juce::String message;
    };

    struct SetupStatusInfo
    {
        bool ok = false;
        juce::StringArray missing;
        juce::String version;
    };

    // What a "setup_status" asked with askSetupStatus came to.
    struct SetupStatusReply
    {
        enum Outcome
        {
            answered,  // info holds the answer
            timedOut,  // no answer within the limit; the helper is left running
            helperGone // the helper exited, was stopped or timed out before answering
        };
        Outcome outcome = helperGone;
        SetupStatusInfo info;
    };

    // A limit the helper missed: "ready" (after a start) or "generate" (no event while
    // generating). The helper has been stopped when this is reported.
    struct TimeoutInfo
    {
        juce::String waitingFor;
        int limitMs = 0;
    };

    // Waits and limits; tests shorten them.
    struct Timing
    {
        int shutdownGraceMs = 1000;   // after "shutdown", before SIGTERM
        int terminateGraceMs = 500;   // after SIGTERM, before SIGKILL
        int cancelWatchdogMs = 15000; // after "cancel", before the helper is killed
        int writeTimeoutMs = 2000;    // a full input pipe fails the write after this
        int exitCheckMs = 250;        // how often the reader checks for a helper that ended
        int readyTimeoutMs = 60000;   // after a start, before "ready" (models may load first)
        int replyTimeoutMs = 120000;  // while generating, the longest silence between events
        int setupStatusTimeoutMs = 20000; // after "setup_status", before the answer
        int deadlineCheckMs = 100;    // how often the limits above are checked
    };

    // Lines of error output kept for failure messages, and the longest line kept.
    static constexpr int errorTailLines = 40;
    static constexpr int errorLineChars = 400;

    GeneratorHelperBridge();
    ~GeneratorHelperBridge() override;

    //==== configuration (written while stopped)
    juce::File pythonPath;          // the interpreter; empty runs the script itself
    juce::File scriptPath;          // the helper script; required
    juce::StringArray scriptArgs;   // placed after the script
    juce::File workingDirectory;    // empty: the child keeps ours
    Timing timing;
    // When set, each run's whole error output is written here (truncated at each start,
    // at most errorLogBytes).
    juce::File errorLog;
    static constexpr int errorLogBytes = 1 << 20;

    // "version" of the last "setup_status" event; set when that event is delivered.
    juce::String helperVersion;

    //==== callbacks (message thread; an empty one is skipped)
    std::function<void()> onReady;
    std::function<void (ProgressInfo)> onProgress;
    std::function<void (CompletedFiles)> onCompleted;
    std::function<void (FailedInfo)> onFailed;
    std::function<void()> onCancelled;
    std::function<void (SetupStatusInfo)> onSetupStatus;
    std::function<void (SlotReady)> onSlotReady;
    std::function<void (ProgressInfo)> onTextProgress;
    std::function<void (SlotReady)> onTextSlotReady;
    std::function<void (CompletedFiles)> onTextCompleted;
    std::function<void (juce::String)> onStderrLine;
    // The helper went away by itself, or could not be started. One report per start.
    std::function<void()> onExited;
    // stop() tore down a helper that was running (a setup change, shutdown). Dropped when
    // a newer start has happened since.
    std::function<void()> onStopped;
    // A limit was missed and the helper has been stopped.
    std::function<void (TimeoutInfo)> onTimedOut;

    //==== operations (message thread)
    // Launches the helper and the reader; the state becomes starting until "ready".
    // Fails with a reason when the bridge is busy (no exit report then), or when the
    // configuration is unusable or the launch fails (one onExited follows).
    juce::Result start();
    // Asks the helper to shut down, then SIGTERM, then SIGKILL its process group; joins
    // the reader and closes the pipes. Harmless in any state.
    void stop();
    bool dispatchGenerate (const juce::String& command, const juce::var& payload);
    bool requestCancel();
    bool preEncode (const juce::var& payload);
    bool preGenerate (const juce::var& payload);
    bool requestSetupStatus();
    // Sends "setup_status" and calls reply exactly once: with the answer, after
    // setupStatusTimeoutMs without one, or when the helper goes first. False (and no
    // call) when the helper is not running. A newer ask replaces an older one, which is
    // then answered helperGone.
    bool askSetupStatus (std::function<void (SetupStatusReply)> reply);
    bool warmSource (const juce::String& sourcePath, int bpm);

    int getState() const noexcept { return state.load(); }
    int getChildProcessId() const noexcept { return childPid.load(); }
    // The last lines of the current (or last) run's error output, oldest first; a last
    // line without a newline is included once the helper has gone.
    juce::StringArray getRecentErrorOutput() const;

    // Queue inspection for tests.
    int getPreEncodeQueueSize() const;
    int getPreGenerateQueueSize() const;
    bool isPreEncodeInFlight() const;
    bool isPreGenerateInFlight() const;

    // One command as written to the helper: single-line JSON, at most 15 decimals,
    // numbers that are not finite written as 0, ended by "\n".
    static juce::String encodeCommand (const juce::var& command);

    static constexpr int preEncodeCap = 32;
    static constexpr int preGenerateCap = 16;

private:
    struct BackgroundQueue
    {
        juce::CriticalSection lock;
        std::deque<juce::var> entries;
        bool inFlight = false;
    };

    void run() override;
    void timerCallback() override;
    void handleAsyncUpdate() override;

    bool sendCommand (const juce::var& command);
    bool queueBackground (BackgroundQueue& queue, int cap, const juce::var& payload);
    void pumpPreEncodeQueue();
    bool pumpOne (BackgroundQueue& queue, const char* command);
    static void clearQueue (BackgroundQueue& queue);
    void clearQueues();
    void answerBackground (BackgroundQueue& queue);

    void handleJsonLine (const juce::String& line);
    void appendStdout (const char* data, int size);
    void appendStderr (const char* data, int size);
    void enqueueEvent (std::function<void()> event);
    void postExitReport (int run);
    // Kills the child, joins the reader, closes the pipes and empties the queues; no
    // report of this run follows.
    void tearDown();
    void keepDeadlines();
    void answerSetupStatus (SetupStatusReply::Outcome outcome, const SetupStatusInfo& info);
    void keepErrorLine (const juce::String& line);

    void terminateChild();
    // Wakes and joins the reader, then closes every pipe.
    void releaseResources();
    bool hasResources() const;
    void wakeReader();

    std::atomic<int> state { stopped };
    std::atomic<bool> stopping { false };
    std::atomic<int> childPid { -1 };
    // Counts starts and stops; an exit report of an earlier run is dropped.
    std::atomic<int> runNumber { 0 };
    int readerRun = 0; // the run the reader thread serves; set before it starts

    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;
    int wakeFds[2] = { -1, -1 };

    // Bytes received and not yet ended by a newline (reader thread only).
    std::string stdoutBytes, stderrBytes;

    std::vector<std::function<void()>> pendingEvents;

    // Deadlines (milliseconds counter). lastActivity is written by the reader.
    juce::uint32 startedAt = 0, cancelledAt = 0, setupAskedAt = 0;
    std::atomic<juce::uint32> lastActivity { 0 };
    std::function<void (SetupStatusReply)> pendingSetupReply;

    mutable juce::CriticalSection errorTailLock;
    std::deque<juce::String> errorTail;
    std::unique_ptr<juce::FileOutputStream> errorLogStream; // reader thread while it runs
    juce::int64 errorLogWritten = 0;

    juce::CriticalSection writeLock, eventLock;
    BackgroundQueue preEncodeQueue, preGenerateQueue;

    JUCE_DECLARE_NON_COPYABLE (GeneratorHelperBridge)
};
