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
// it generates, its answer to "setup_status" and to "cancel", and its taking of the lines
// written to it, which no caller waits for. A helper that misses a limit is stopped
// (child and reader) and the owner is told why.
//
// Owned by the main window for the whole run. Message thread: every public operation,
// the watchdog, event delivery and every callback. Each start has its own child, pipes
// and reader thread; the reader reads both output streams together (so a helper that
// floods its error output cannot stall it), parses lines, changes the state and pumps the
// background queues, and stops touching the bridge once its start is no longer the
// current one. A stopped start is ended (asked, then signalled, reaped, its reader joined)
// on a thread of its own, so no stop waits for the helper; the destructor waits for them
// all. Configuration members are written only while the bridge is stopped.
class GeneratorHelperBridge : private juce::Timer,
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
        int writeTimeoutMs = 2000;    // a helper whose input takes nothing for this long is stopped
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
    // A limit was missed and the helper has been stopped. waitingFor is "write" when the
    // helper took none of its input for writeTimeoutMs (or closed it).
    std::function<void (TimeoutInfo)> onTimedOut;

    //==== operations (message thread)
    // Launches the helper and the reader; the state becomes starting until "ready".
    // Fails with a reason when the bridge is busy (no exit report then), or when the
    // configuration is unusable or the launch fails (one onExited follows).
    juce::Result start();
    // Lets go of the helper at once: no event of it is delivered any more and the next
    // start launches a new one. Off this thread, the helper is asked to shut down, then
    // gets SIGTERM, then SIGKILL on its process group, is reaped, its reader joined and its
    // pipes closed; the event returned is signalled then (at once when there was none).
    // Harmless in any state.
    std::shared_ptr<juce::WaitableEvent> stop();
    // Waits up to limitMs (-1: no limit) until every helper let go of so far has ended as
    // above; true when they all have. For the quit and tests.
    bool waitForEndedRuns (int limitMs);
    // Signalled once the helper last let go of (by a stop, a missed limit or its own exit)
    // has ended; already signalled when there was none. For work that must follow its end.
    std::shared_ptr<juce::WaitableEvent> getLastEnding() const;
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
    // One start: its child, pipes and reader (defined with the code).
    struct Run;
    // The ends still under way, for the destructor's wait.
    struct Endings;

    void timerCallback() override;
    void handleAsyncUpdate() override;

    bool sendCommand (const juce::var& command);
    // Never waits: what the helper's input has no room for is written by the reader.
    bool writeLine (Run& run, const juce::String& line);
    bool queueBackground (BackgroundQueue& queue, int cap, const juce::var& payload);
    // Sends the next pre-encode (else pregenerate) entry when the helper is ready; from
    // the message thread for the current start, from a reader for its own.
    void pumpQueues (Run& run);
    static bool takeNext (BackgroundQueue& queue, juce::var& entry);
    static void clearQueue (BackgroundQueue& queue);
    void clearQueues();

    // Reader thread of `run`.
    void readOutput (Run& run);
    void handleJsonLine (Run& run, const juce::String& line);
    void appendStdout (Run& run, const char* data, int size);
    void appendStderr (Run& run, const char* data, int size);
    void keepErrorLine (Run& run, const juce::String& line);
    // True while `run` is the current start; callers hold runLock.
    bool isCurrent (const Run& run) const;

    void enqueueEvent (std::function<void()> event);
    // An event of `run`'s, dropped if the run is let go of before it is delivered.
    void enqueueRunEvent (const Run& run, std::function<void()> event);
    void postExitReport (int run);
    // Lets go of the current start with no report of it following; the helper is killed
    // without being asked first.
    void tearDown();
    // Takes the current start out (runLock held by the caller): no event of it counts any more.
    std::shared_ptr<Run> detachCurrent();
    // Ends the run off this thread (asking the helper first when askFirst); the event is
    // signalled once it has ended.
    std::shared_ptr<juce::WaitableEvent> leaveToEnd (std::shared_ptr<Run> run, bool askFirst);
    void keepDeadlines();
    void answerSetupStatus (SetupStatusReply::Outcome outcome, const SetupStatusInfo& info);

    std::atomic<int> state { stopped };
    std::atomic<int> childPid { -1 };
    // Counts starts and stops; a report or event of an earlier run is dropped. Raised only
    // under runLock, which a reader holds while its events change the bridge.
    std::atomic<int> runNumber { 0 };
    juce::CriticalSection runLock;
    std::shared_ptr<Run> current; // message thread
    std::shared_ptr<Endings> endings;

    std::vector<std::function<void()>> pendingEvents;

    // Deadlines (milliseconds counter). lastActivity is written by the reader.
    juce::uint32 startedAt = 0, cancelledAt = 0, setupAskedAt = 0;
    std::atomic<juce::uint32> lastActivity { 0 };
    std::function<void (SetupStatusReply)> pendingSetupReply;

    mutable juce::CriticalSection errorTailLock;
    std::deque<juce::String> errorTail;

    juce::CriticalSection eventLock;
    BackgroundQueue preEncodeQueue, preGenerateQueue;

    JUCE_DECLARE_NON_COPYABLE (GeneratorHelperBridge)
};
