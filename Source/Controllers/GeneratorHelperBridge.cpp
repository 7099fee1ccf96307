/*
 * Runs a child process and talks to it over pipes, one JSON object per line: commands go to its
 * stdin, events come back on stdout, stderr is kept for reports. Each start gets a numbered Run,
 * whose reader thread turns output into events that the message thread delivers while that number
 * is current. Letting go of a run swaps it out under runLock and hands it to a detached thread,
 * which ends the process, joins the reader and closes the pipes. A timer watches the limits while
 * something is awaited.
 */
#include "GeneratorHelperBridge.h"

#include "Platform/DetachedThread.h"
#include "Platform/PipedChildProcess.h"

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
using namespace PipedChildProcess;

// JSON cannot express NaN or infinity, so they become 0 at any depth: {"gain": NaN, "n": 3} turns
// into {"gain": 0, "n": 3}. Arrays and objects are rebuilt rather than changed in place, because a
// juce::var shares them by reference and the caller's payload would change with them.
juce::var finiteNumbersOnly (const juce::var& value)
{
    if (value.isDouble())
        return std::isfinite ((double) value) ? value : juce::var (0);
    if (auto* array = value.getArray())
    {
        juce::Array<juce::var> copy;
        for (auto& element : *array)
            copy.add (finiteNumbersOnly (element));
        return copy;
    }
    if (auto* object = value.getDynamicObject())
    {
        // The var made below takes ownership by reference count, so nothing deletes this by hand.
        auto* copy = new juce::DynamicObject();
        for (auto& property : object->getProperties())
            copy->setProperty (property.name, finiteNumbersOnly (property.value));
        return juce::var (copy);
    }
    return value;
}

juce::var makeCommand (const juce::String& name)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("command", name);
    return juce::var (object);
}

// Extends the plain form to {"command": name, "payload": ...}. The object fetched from it cannot
// be null, as it was made one line earlier.
juce::var makeCommand (const juce::String& name, const juce::var& payload)
{
    auto command = makeCommand (name);
    command.getDynamicObject()->setProperty ("payload", payload);
    return command;
}

// The fallback covers a missing key only; a value that is present is converted by juce::var, so
// text that is no number gives 0.
double numberOr (const juce::DynamicObject& object, const juce::Identifier& key, double fallback)
{
    return object.hasProperty (key) ? (double) object.getProperty (key) : fallback;
}

// Anything but an array gives an empty list, and elements that are not strings are turned into
// text.
juce::StringArray textList (const juce::var& value)
{
    juce::StringArray list;
    if (auto* array = value.getArray())
        for (auto& element : *array)
            list.add (element.toString());
    return list;
}

GeneratorHelperBridge::SlotReady readSlot (const juce::DynamicObject& object)
{
    GeneratorHelperBridge::SlotReady slot;
    // A missing number becomes -1, so that it is not taken for slot 0.
    slot.slot = object.hasProperty ("slot") ? (int) object.getProperty ("slot") : -1;
    slot.path = object.getProperty ("path").toString();
    return slot;
}

GeneratorHelperBridge::ProgressInfo readProgress (const juce::DynamicObject& object)
{
    return { numberOr (object, "pct", 0.0), numberOr (object, "eta", 0.0) };
}

// Looks for a whole ".." between slashes: "/a/../b" matches, "/a/b..c" does not.
bool hasParentStep (const juce::String& path)
{
    return juce::StringArray::fromTokens (path, "/", "").contains ("..");
}

void sleepMs (int ms)
{
    ::usleep ((useconds_t) ms * 1000);
}

// Wraps a function as a juce::Thread, so that the reading itself can be a method of the bridge
// with access to its members.
class ReaderThread : public juce::Thread
{
public:
    explicit ReaderThread (std::function<void()> bodyToRun)
        : juce::Thread ("GeneratorHelperBridge.Reader"), body (std::move (bodyToRun))
    {
    }
    void run() override { body(); }

private:
    std::function<void()> body;
};
} // namespace

// What belongs to one start of the helper. It is shared between the bridge, which holds it as
// current, and the ending that later closes it down, so a new start can go ahead with its own Run
// while the old one is still ending. It has no destructor that closes descriptors: end() does
// that.
struct GeneratorHelperBridge::Run
{
    // Compared with the bridge's runNumber to tell whether this run has been let go of.
    int number = 0;
    Timing timing; // the ending runs without the bridge
    // Swapped to -1 by whoever takes on the killing and reaping, so that the reader and the ending
    // do not both signal the same id.
    std::atomic<int> pid { -1 };
    // Closed only under writeLock, so a write never reaches a reused descriptor.
    juce::CriticalSection writeLock;
    int stdinFd = -1;
    // What the helper has not taken yet, oldest first: lines are written as far as its
    // input pipe has room and the reader writes the rest when it has. Under writeLock.
    std::string outbox;
    // Bytes are waiting, since when nothing more was taken (milliseconds counter); a
    // write failed (the helper closed its input).
    std::atomic<bool> outboxWaiting { false }, writeFailed { false };
    std::atomic<juce::uint32> outboxProgressAt { 0 };
    // Read by the reader without a lock, which is why they are closed only after it has been
    // joined.
    int stdoutFd = -1, stderrFd = -1;
    // A pipe to the reader itself: a byte written to the second end makes its poll on the first
    // return.
    int wakeFds[2] = { -1, -1 };
    std::unique_ptr<ReaderThread> reader;

    // Reader thread only.
    std::string stdoutBytes, stderrBytes;
    // Null when no log was asked for or it could not be opened; lines are then kept in memory
    // only.
    std::unique_ptr<juce::FileOutputStream> errorLogStream;
    juce::int64 errorLogWritten = 0;

    void closeStdin()
    {
        const juce::ScopedLock sl (writeLock);
        closeFd (stdinFd);
    }

    // Writes what the pipe takes now, never waiting; under writeLock.
    void flushOutbox()
    {
        // Counts the bytes to drop from the front of the outbox at the end.
        size_t done = 0;
        while (done < outbox.size() && stdinFd >= 0)
        {
            // A write may take only a part. With 10000 bytes waiting and room for 4096, the first
            // call returns 4096, the next fails with EAGAIN, and 5904 bytes stay for later.
            const auto written = ::write (stdinFd, outbox.data() + done, outbox.size() - done);
            if (written > 0)
            {
                done += (size_t) written;
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            // A full pipe is no error: what is left stays in the outbox until the reader sees
            // room.
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // Any other result is final. The whole outbox is dropped, since nothing will take it
            // and waiting bytes would keep the reader polling a dead pipe.
            writeFailed = true;
            done = outbox.size();
        }
        // The progress time moves when bytes were taken or when the waiting begins. New lines
        // added to an outbox that is already blocked leave it alone, otherwise a steady flow of
        // commands would keep putting off the time limit.
        const bool wasWaiting = outboxWaiting.load();
        outbox.erase (0, done);
        if (done > 0 || ! wasWaiting)
            outboxProgressAt = juce::Time::getMillisecondCounter();
        outboxWaiting = ! outbox.empty();
    }

    // Queues a line behind those still waiting; false when the helper's input is closed
    // or a write failed.
    bool queueLine (const juce::String& line)
    {
        {
            const juce::ScopedLock sl (writeLock);
            if (stdinFd < 0 || writeFailed.load())
                return false;
            // Appended before the flush, so that a new line cannot overtake the rest of an older
            // one.
            outbox.append (line.toRawUTF8(), line.getNumBytesAsUTF8());
            flushOutbox();
        }
        // The reader may be inside a poll that does not watch the input pipe; waking it makes it
        // build a new set that does.
        if (outboxWaiting.load())
            wakeReader();
        // True means the line was accepted, not that the helper has read it: it may still be in
        // the outbox or the pipe.
        return ! writeFailed.load();
    }

    // A failed write counts at once, while a full pipe is given the write limit without a single
    // byte taken.
    bool isOutboxStuck (juce::uint32 now) const
    {
        return writeFailed.load()
               || (outboxWaiting.load() && now - outboxProgressAt.load() >= (juce::uint32) timing.writeTimeoutMs);
    }

    void wakeReader()
    {
        if (wakeFds[1] >= 0)
        {
            // The value is of no interest. If the pipe is full the write fails, which does not
            // matter, since the bytes already in it will wake the reader.
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write (wakeFds[1], &byte, 1);
        }
    }

    // SIGTERM, a grace, then SIGKILL to the group; reaped.
    void terminateChild()
    {
        // Taking the id out makes this a one-time job: the reader gets here when the helper went
        // by itself, the ending on every stop, and the second of them finds -1.
        const int id = pid.exchange (-1);
        if (id < 0)
            return;
        // A child that has already ended needs no request and no grace, only the signal to its
        // group and the reaping.
        if (! hasEnded (id))
        {
            signalGroup (id, SIGTERM);
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timing.terminateGraceMs;
            while (! hasEnded (id) && juce::Time::getMillisecondCounter() < end)
                sleepMs (20);
        }
        // The leader is not reaped yet, so its group id still names only its own group.
        signalGroup (id, SIGKILL);
        reap (id, true);
    }

    // Everything a stop promises, on the ending's thread.
    void end (bool askFirst)
    {
        {
            // Held from the last write to the close, so that no other line can slip in behind the
            // shutdown command.
            const juce::ScopedLock sl (writeLock);
            if (askFirst && stdinFd >= 0 && ! writeFailed.load())
            {
                // Behind what it has not taken yet; a helper that takes nothing gets no
                // shutdown line rather than a long wait.
                outbox += encodeCommand (makeCommand ("shutdown")).toStdString();
                // At most 100 ms: a write limit of 5000 gives 100 here, one of 50 gives 50.
                writeAll (stdinFd, outbox.data(), outbox.size(), juce::jmin (timing.writeTimeoutMs, 100));
            }
            outbox.clear();
            outboxWaiting = false;
            // Closed whether or not the helper was asked, so a helper that reads its input sees
            // the end of it.
            closeFd (stdinFd);
        }

        // Already -1 when the reader found the helper gone and took over the reaping; the grace
        // below is then skipped.
        int id = pid.load();
        if (askFirst && id >= 0)
        {
            const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timing.shutdownGraceMs;
            for (;;)
            {
                if (hasEnded (id))
                {
                    // Fails when the reader took the id in the meantime; signalling and reaping
                    // are then its job and there is nothing left to wait for.
                    if (pid.compare_exchange_strong (id, -1))
                    {
                        // Whatever it started is left without a purpose.
                        signalGroup (id, SIGKILL);
                        reap (id, true);
                    }
                    break;
                }
                if (juce::Time::getMillisecondCounter() >= until)
                    break;
                sleepMs (20);
            }
        }
        // Covers a grace that ran out and an ending that did not ask; it does nothing when the id
        // is already taken.
        terminateChild();

        if (reader != nullptr)
        {
            // The flag is set before the wake-up, so that the reader finds it when its poll
            // returns. The other way round it could go back to waiting for a full poll interval.
            reader->signalThreadShouldExit();
            wakeReader();
            // The reader leaves at its next wake-up: it never waits on a write.
            reader->waitForThreadToExit (-1);
            reader.reset();
        }
        // Closed after the join, because the reader polls and reads these without a lock.
        closeFd (stdoutFd);
        closeFd (stderrFd);
        closeFd (wakeFds[0]);
        closeFd (wakeFds[1]);
    }
};

// Counts the endings under way. It is shared rather than a plain member because an ending may
// still be releasing the mutex when the destructor's wait returns and the bridge goes.
struct GeneratorHelperBridge::Endings
{
    std::mutex mutex;
    std::condition_variable changed;
    // Runs handed over whose end() has not finished yet; under the mutex.
    int count = 0;
    std::shared_ptr<juce::WaitableEvent> last; // message thread
};

GeneratorHelperBridge::GeneratorHelperBridge() : endings (std::make_shared<Endings>())
{
    // Manual reset and signalled from the start, so that waiting for the last ending before there
    // was any returns at once.
    endings->last = std::make_shared<juce::WaitableEvent> (true);
    endings->last->signal();
}

GeneratorHelperBridge::~GeneratorHelperBridge()
{
    // Comes first, as it queues an event of its own; the pending update can be cancelled only
    // after that.
    stop();
    stopTimer();
    cancelPendingUpdate();
    // Every reader is joined before the members it uses go, and the quit never leaves a
    // helper running or unreaped.
    waitForEndedRuns (-1);
}

// The number is changed under runLock, so a caller that acts on the answer holds that lock until
// it is done.
bool GeneratorHelperBridge::isCurrent (const Run& run) const
{
    return run.number == runNumber.load();
}

std::shared_ptr<juce::WaitableEvent> GeneratorHelperBridge::getLastEnding() const
{
    return endings->last;
}

// A negative limit waits as long as it takes and returns true. Otherwise false means that endings
// were still running when the time was up; a limit of 0 just asks.
bool GeneratorHelperBridge::waitForEndedRuns (int limitMs)
{
    std::unique_lock<std::mutex> lock (endings->mutex);
    const auto none = [this] { return endings->count == 0; };
    if (limitMs < 0)
    {
        endings->changed.wait (lock, none);
        return true;
    }
    return endings->changed.wait_for (lock, std::chrono::milliseconds (limitMs), none);
}

// The caller holds runLock. Raising the number makes the old run's events and its reader's later
// changes stale. The run returned must go to leaveToEnd, as nothing else would then end its
// process.
std::shared_ptr<GeneratorHelperBridge::Run> GeneratorHelperBridge::detachCurrent()
{
    ++runNumber;
    clearQueues();
    state = stopped;
    childPid = -1;
    return std::exchange (current, nullptr);
}

// Returns an event that is signalled once the run has fully ended. Without a run it comes back
// signalled already, and the last ending stays what it was.
std::shared_ptr<juce::WaitableEvent> GeneratorHelperBridge::leaveToEnd (std::shared_ptr<Run> run, bool askFirst)
{
    auto ended = std::make_shared<juce::WaitableEvent> (true);
    if (run == nullptr)
    {
        ended->signal();
        return ended;
    }
    {
        const std::lock_guard<std::mutex> lock (endings->mutex);
        // Counted before the thread exists, so that a wait beginning right after this call cannot
        // see zero too early.
        ++endings->count;
    }
    endings->last = ended;
    // Holds its own references to the run and the counter and does not use the bridge; the run
    // lives at least until end() is through.
    auto finish = [run, askFirst, ended, counted = endings]
    {
        run->end (askFirst);
        ended->signal();
        const std::lock_guard<std::mutex> lock (counted->mutex);
        --counted->count;
        counted->changed.notify_all();
    };
    if (! launchDetachedThread (finish))
        finish(); // no thread to be had: it ends here, as it always used to
    return ended;
}

//==============================================================================
juce::Result GeneratorHelperBridge::start()
{
    // The previous helper went away by itself and its exit report is still on its way:
    // its reader is ending, so let it end on its own and let this start go ahead.
    if (state.load() == stopped && current != nullptr)
    {
        std::shared_ptr<Run> gone;
        {
            const juce::ScopedLock sl (runLock);
            gone = std::exchange (current, nullptr);
        }
        // Not asked to shut down, because its process is already gone. The new number taken below
        // makes its pending exit report stale, so onExited is not called for it.
        leaveToEnd (std::move (gone), false);
    }

    if (state.load() != stopped || current != nullptr)
        return juce::Result::fail ("The generator helper is already running.");

    // Taken before the checks, so that a refused start has a number of its own and its exit report
    // counts as current.
    int number = 0;
    {
        const juce::ScopedLock sl (runLock);
        number = ++runNumber;
    }
    // A refusal is told twice: by the result returned here, and later by the exit callback, as for
    // a helper that started and then left.
    auto refuse = [this, number] (const juce::String& reason)
    {
        postExitReport (number);
        return juce::Result::fail (reason);
    };

    const auto script = scriptPath.getFullPathName();
    if (script.isEmpty())
        return refuse ("No generator helper script is set.");
    if (! scriptPath.exists())
        return refuse ("The generator helper script does not exist: " + script);
    if (hasParentStep (script) || (pythonPath.existsAsFile() && hasParentStep (pythonPath.getFullPathName())))
        return refuse ("The generator helper path must not contain \"..\".");

    juce::StringArray argv;
    const auto python = pythonPath.getFullPathName();
    // With an interpreter the command is python, script, arguments. Without one the script comes
    // first and is launched as a program itself.
    if (python.isNotEmpty() && pythonPath.exists())
        argv.add (python);
    argv.add (script);
    argv.addArray (scriptArgs);

    auto run = std::make_shared<Run>();
    run->number = number;
    run->timing = timing;
    // Non-blocking, so that the reader can empty the pipe without getting stuck and a wake-up does
    // not wait on a full one; close-on-exec, so that the helper does not inherit it.
    if (::pipe2 (run->wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        run->wakeFds[0] = run->wakeFds[1] = -1;
        return refuse ("Could not create a pipe for the generator helper.");
    }

    state = starting;
    Handles child;
    const auto launched = PipedChildProcess::launch (argv, workingDirectory.isDirectory() ? workingDirectory : juce::File(), child);
    if (launched.failed())
    {
        state = stopped;
        // The run was not made current and will get no ending, so its pipe has to be closed by
        // hand.
        closeFd (run->wakeFds[0]);
        closeFd (run->wakeFds[1]);
        return refuse (launched.getErrorMessage());
    }

    run->stdinFd = child.stdinFd;
    run->stdoutFd = child.stdoutFd;
    run->stderrFd = child.stderrFd;
    run->pid = child.pid;
    childPid = child.pid;
    {
        const juce::ScopedLock sl (errorTailLock);
        errorTail.clear();
    }
    if (errorLog != juce::File() && errorLog.getParentDirectory().createDirectory())
    {
        // A juce::FileOutputStream appends to an existing file, so deleting it is what starts a
        // fresh log.
        errorLog.deleteFile();
        run->errorLogStream = std::make_unique<juce::FileOutputStream> (errorLog);
        // A log that cannot be opened does not stop the start; the helper runs without one.
        if (run->errorLogStream->failedToOpen())
            run->errorLogStream.reset();
    }
    startedAt = juce::Time::getMillisecondCounter();
    lastActivity = startedAt;
    // The reader gets the run itself: its ending joins the reader before letting go of it.
    run->reader = std::make_unique<ReaderThread> ([this, raw = run.get()] { readOutput (*raw); });
    current = run;
    run->reader->startThread (juce::Thread::Priority::high);
    // Starts the timer that limits the wait for the helper's first "ready".
    keepDeadlines();
    return juce::Result::ok();
}

std::shared_ptr<juce::WaitableEvent> GeneratorHelperBridge::stop()
{
    if (state.load() == stopped && current == nullptr)
        return leaveToEnd (nullptr, false);

    const bool hadHelper = current != nullptr;
    int stoppedRun = 0;
    std::shared_ptr<Run> run;
    {
        const juce::ScopedLock sl (runLock);
        run = detachCurrent();
        // The number after the detach, not the stopped run's own: the event below compares it to
        // find out whether a start came in between.
        stoppedRun = runNumber.load();
    }
    auto ended = leaveToEnd (std::move (run), true);
    // Queued ahead of onStopped, and events are delivered in order, so the waiting question is
    // answered first.
    answerSetupStatus (SetupStatusReply::helperGone, {});

    if (hadHelper)
        enqueueEvent ([this, stoppedRun]
                      {
                          // A start since then belongs to someone else's job.
                          if (stoppedRun == runNumber.load() && onStopped)
                              onStopped();
                      });
    return ended;
}

bool GeneratorHelperBridge::dispatchGenerate (const juce::String& command, const juce::var& payload)
{
    // One job at a time: a helper that is starting, generating or cancelling refuses another.
    if (state.load() != ready)
        return false;

    {
        // Drops the pre-encodes not sent yet. One already in flight keeps its flag, since the
        // helper still answers it, and the pre-generate entries stay for when the state is ready
        // again.
        const juce::ScopedLock sl (preEncodeQueue.lock);
        preEncodeQueue.entries.clear();
    }
    // Set before the command goes out. Set afterwards, it could overwrite the "ready" that the
    // reader stores for a very quick answer, and the bridge would seem busy until the time limit.
    state = generating;
    lastActivity = juce::Time::getMillisecondCounter();
    if (! sendCommand (makeCommand (command, payload)))
    {
        // A helper that cannot take the command is of no use any more; left running it
        // would make the next start refuse.
        tearDown();
        // A teardown calls no exit callback, so this result is how the caller learns of it.
        return false;
    }
    keepDeadlines();
    return true;
}

bool GeneratorHelperBridge::requestCancel()
{
    int expected = generating;
    // The reader may store "ready" at the same moment as the job completes. The exchange then
    // fails and the cancel is refused, instead of marking a finished job as being cancelled.
    if (! state.compare_exchange_strong (expected, cancelling))
        return false;
    cancelledAt = juce::Time::getMillisecondCounter();
    // The result is not needed: if the line cannot be written, the timer finds the outbox stuck
    // and ends the cancel with a teardown.
    sendCommand (makeCommand ("cancel"));
    keepDeadlines();
    return true;
}

bool GeneratorHelperBridge::preEncode (const juce::var& payload)
{
    return queueBackground (preEncodeQueue, preEncodeCap, payload);
}

bool GeneratorHelperBridge::preGenerate (const juce::var& payload)
{
    return queueBackground (preGenerateQueue, preGenerateCap, payload);
}

// The answer comes through onSetupStatus alone, with no time limit of its own.
bool GeneratorHelperBridge::requestSetupStatus()
{
    if (state.load() == stopped)
        return false;
    return sendCommand (makeCommand ("setup_status"));
}

// After false the reply is not called. After true it is called once, with an answer, a timeout or
// the news that the helper is gone, unless the bridge is destroyed first.
bool GeneratorHelperBridge::askSetupStatus (std::function<void (SetupStatusReply)> reply)
{
    if (state.load() == stopped)
        return false;
    // A command that cannot be written means a helper on its way out or not reading: its
    // exit report or the time limit answers then.
    sendCommand (makeCommand ("setup_status"));
    // A question still waiting is closed with helperGone before the new one takes its place, so
    // that its caller is not left without a reply.
    answerSetupStatus (SetupStatusReply::helperGone, {});
    pendingSetupReply = std::move (reply);
    setupAskedAt = juce::Time::getMillisecondCounter();
    keepDeadlines();
    return true;
}

void GeneratorHelperBridge::answerSetupStatus (SetupStatusReply::Outcome outcome, const SetupStatusInfo& info)
{
    if (! pendingSetupReply)
        return;
    // The slot is emptied before the answer is queued. A second cause, such as a stop right after
    // the reply came in, then finds nothing to answer.
    auto reply = std::exchange (pendingSetupReply, nullptr);
    SetupStatusReply answer;
    answer.outcome = outcome;
    answer.info = info;
    // Never from inside stop() or a teardown: the reply may start or stop the helper.
    enqueueEvent ([reply, answer] { reply (answer); });
}

juce::StringArray GeneratorHelperBridge::getRecentErrorOutput() const
{
    // Copied under the lock, because the reader may be adding lines meanwhile.
    const juce::ScopedLock sl (errorTailLock);
    juce::StringArray lines;
    for (auto& line : errorTail)
        lines.add (line);
    return lines;
}

void GeneratorHelperBridge::keepErrorLine (Run& run, const juce::String& line)
{
    // The limit is tested before the write, so the last line may pass it: with a limit of 1000 and
    // 990 written, a line of 50 bytes still goes in and makes 1041.
    if (run.errorLogStream != nullptr && run.errorLogWritten < errorLogBytes)
    {
        run.errorLogStream->writeText (line + "\n", false, false, "\n");
        // Flushed line by line, so that the file already holds the last words if this program ends
        // abruptly.
        run.errorLogStream->flush();
        run.errorLogWritten += (juce::int64) line.getNumBytesAsUTF8() + 1;
    }
    // A helper let go of says nothing into the next one's report.
    const juce::ScopedLock sl (runLock);
    if (! isCurrent (run))
        return;
    const juce::ScopedLock tl (errorTailLock);
    // Only the tail in memory cuts long lines; the log file above gets them whole.
    errorTail.push_back (line.length() > errorLineChars ? line.substring (0, errorLineChars) + "..." : line);
    while ((int) errorTail.size() > errorTailLines)
        errorTail.pop_front();
}

// Sent in any state but stopped. It goes through neither background queue, so nothing holds it
// back while the helper is busy.
bool GeneratorHelperBridge::warmSource (const juce::String& sourcePath, int bpm)
{
    if (state.load() == stopped || sourcePath.isEmpty())
        return false;
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("source_path", sourcePath);
    payload->setProperty ("source_bpm", bpm);
    return sendCommand (makeCommand ("warm", juce::var (payload)));
}

//==============================================================================
juce::String GeneratorHelperBridge::encodeCommand (const juce::var& command)
{
    // Written on one line, with line breaks inside strings escaped, so the newline added here is
    // the only one and marks the end of the command.
    return juce::JSON::toString (finiteNumbersOnly (command), true, 15) + "\n";
}

bool GeneratorHelperBridge::sendCommand (const juce::var& command)
{
    if (current == nullptr)
        return false;
    return writeLine (*current, encodeCommand (command));
}

bool GeneratorHelperBridge::writeLine (Run& run, const juce::String& line)
{
    const bool queued = run.queueLine (line);
    // A line the helper has not taken is watched by the deadline timer; this may be the
    // reader, so the message thread is asked to look.
    if (run.outboxWaiting.load() || run.writeFailed.load())
        enqueueEvent ([this] { keepDeadlines(); });
    return queued;
}

//==============================================================================
bool GeneratorHelperBridge::queueBackground (BackgroundQueue& queue, int cap, const juce::var& payload)
{
    {
        const juce::ScopedLock sl (queue.lock);
        // Makes room by dropping the oldest: with a cap of 2, a queue of A and B that gets C ends
        // as B and C.
        while ((int) queue.entries.size() >= cap)
            queue.entries.pop_front();
        queue.entries.push_back (payload);
    }

    switch (state.load())
    {
        case ready:
            // Sent at once if nothing of its kind is in flight; otherwise it stays queued until
            // the helper's next finishing event.
            if (current != nullptr)
                pumpQueues (*current);
            return true;
        case stopped:
            // The entry stays in the queue through the start and goes out when the helper reports
            // "ready".
            return start().wasOk();
        default:
            // Busy or starting: the entry waits for the reader, which pumps the queues when the
            // helper is ready again.
            return true;
    }
}

void GeneratorHelperBridge::pumpQueues (Run& run)
{
    // Sends at most one entry per call. The message thread calls it for a new entry and the reader
    // after an event that may have freed the helper.
    juce::var entry;
    BackgroundQueue* from = nullptr;
    const char* command = nullptr;
    {
        // Taken only while this start is current and ready, so an entry never goes to a
        // helper that was let go of, and a stop empties the queues after it.
        const juce::ScopedLock sl (runLock);
        if (! isCurrent (run) || state.load() != ready)
            return;
        // Pre-encodes have priority. While one is in flight the second queue gets its turn, so the
        // helper can have one of each kind at a time.
        if (takeNext (preEncodeQueue, entry))
            from = &preEncodeQueue, command = "pre_encode";
        else if (takeNext (preGenerateQueue, entry))
            from = &preGenerateQueue, command = "pregenerate";
        else
            return;
    }
    if (writeLine (run, encodeCommand (makeCommand (command, entry))))
        return;
    // No answer will come for a line that was not taken, so the flag is cleared again; the entry
    // itself is not put back. If the run has been replaced, the flag may already belong to its
    // successor and is left alone.
    const juce::ScopedLock sl (runLock);
    if (isCurrent (run))
    {
        const juce::ScopedLock ql (from->lock);
        from->inFlight = false;
    }
}

// Taking the entry and setting the flag happen under one lock, so two threads cannot both send.
// The caller then has to send the entry or clear the flag.
bool GeneratorHelperBridge::takeNext (BackgroundQueue& queue, juce::var& entry)
{
    const juce::ScopedLock sl (queue.lock);
    if (queue.inFlight || queue.entries.empty())
        return false;
    entry = queue.entries.front();
    queue.entries.pop_front();
    queue.inFlight = true;
    return true;
}

void GeneratorHelperBridge::clearQueue (BackgroundQueue& queue)
{
    const juce::ScopedLock sl (queue.lock);
    queue.entries.clear();
    // The helper that would have answered is being let go of; a flag left set would block this
    // queue for the next one.
    queue.inFlight = false;
}

void GeneratorHelperBridge::clearQueues()
{
    clearQueue (preEncodeQueue);
    clearQueue (preGenerateQueue);
}

int GeneratorHelperBridge::getPreEncodeQueueSize() const
{
    const juce::ScopedLock sl (preEncodeQueue.lock);
    return (int) preEncodeQueue.entries.size();
}

int GeneratorHelperBridge::getPreGenerateQueueSize() const
{
    const juce::ScopedLock sl (preGenerateQueue.lock);
    return (int) preGenerateQueue.entries.size();
}

bool GeneratorHelperBridge::isPreEncodeInFlight() const
{
    const juce::ScopedLock sl (preEncodeQueue.lock);
    return preEncodeQueue.inFlight;
}

bool GeneratorHelperBridge::isPreGenerateInFlight() const
{
    const juce::ScopedLock sl (preGenerateQueue.lock);
    return preGenerateQueue.inFlight;
}

//==============================================================================
void GeneratorHelperBridge::readOutput (Run& run)
{
    // Shared by the reads below, which all happen on this thread one after the other.
    char buffer[4096];
    bool errorOpen = true;
    auto lastExitCheck = juce::Time::getMillisecondCounter();
    auto* thread = juce::Thread::getCurrentThread();
    const auto shouldExit = [thread] { return thread != nullptr && thread->threadShouldExit(); };

    // Reads until the pipe is empty or closed. The end of the stream clears errorOpen, so that the
    // poll no longer reports the closed pipe on every pass.
    auto drainStderr = [&]
    {
        for (;;)
        {
            const auto got = ::read (run.stderrFd, buffer, sizeof buffer);
            if (got > 0)
            {
                appendStderr (run, buffer, (int) got);
                continue;
            }
            if (got == 0)
                errorOpen = false;
            else if (errno == EINTR)
                continue;
            return;
        }
    };

    // Used once the helper has ended, to collect what it wrote before that.
    auto drainStdout = [&]
    {
        for (;;)
        {
            const auto got = ::read (run.stdoutFd, buffer, sizeof buffer);
            if (got > 0)
                appendStdout (run, buffer, (int) got);
            else if (got < 0 && errno == EINTR)
                continue;
            else
                return;
        }
    };

    while (! shouldExit())
    {
        // The helper's input is watched while lines wait for room in it; a wake-up comes
        // with each line left waiting, and with the end.
        int inputFd = -1;
        {
            const juce::ScopedLock sl (run.writeLock);
            // Watched only while bytes wait. An idle pipe with room is always writable, so the
            // poll would return at once and the loop would spin.
            if (run.outboxWaiting.load())
                inputFd = run.stdinFd;
        }
        // Poll skips negative descriptors and reports nothing for them, so the positions stay
        // fixed whichever pipes are being watched.
        pollfd fds[4] = { { run.stdoutFd, POLLIN, 0 }, { errorOpen ? run.stderrFd : -1, POLLIN, 0 }, { run.wakeFds[0], POLLIN, 0 },
                          { inputFd, POLLOUT, 0 } };
        // The timeout also brings the loop round to the exit check below when the helper says
        // nothing.
        const int ready = ::poll (fds, 4, run.timing.exitCheckMs);
        // An interrupted poll leaves nothing to read from the set, hence the tests for a positive
        // result below.
        if (ready < 0 && errno != EINTR)
            break;
        if (shouldExit())
            break;
        // Emptied completely, as several wake-ups may have piled up and one pass answers them all.
        if (ready > 0 && fds[2].revents != 0)
            while (::read (run.wakeFds[0], buffer, sizeof buffer) > 0) {}
        if (ready > 0 && fds[3].revents != 0)
        {
            const juce::ScopedLock sl (run.writeLock);
            run.flushOutbox();
        }

        if (ready > 0 && fds[1].revents != 0)
            drainStderr();

        if (ready > 0 && fds[0].revents != 0)
        {
            // One read per pass, so that a helper with a lot to say does not keep its stderr and
            // its waiting input from being served.
            const auto got = ::read (run.stdoutFd, buffer, sizeof buffer);
            if (got > 0)
                appendStdout (run, buffer, (int) got);
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                break;
        }

        // A helper that ended while something it started still holds its output open
        // would never bring the end of the stream.
        const auto now = juce::Time::getMillisecondCounter();
        if (now - lastExitCheck >= (juce::uint32) run.timing.exitCheckMs)
        {
            lastExitCheck = now;
            if (hasEnded (run.pid.load()))
            {
                // Lines written just before the exit, perhaps the final "completed", may still be
                // in the pipe.
                drainStdout();
                break;
            }
        }
    }

    // A last line without a newline is still tried as an event; if it was cut short it does not
    // parse and is dropped.
    if (! run.stdoutBytes.empty())
    {
        const auto rest = juce::String::fromUTF8 (run.stdoutBytes.data(), (int) run.stdoutBytes.size()).trim();
        run.stdoutBytes.clear();
        if (rest.isNotEmpty())
            handleJsonLine (run, rest);
    }
    if (errorOpen)
        drainStderr();
    if (! run.stderrBytes.empty())
    {
        // Not delivered as a line, but often the helper's last word (a traceback's end).
        const auto rest = juce::String::fromUTF8 (run.stderrBytes.data(), (int) run.stderrBytes.size()).trimEnd();
        run.stderrBytes.clear();
        if (rest.isNotEmpty())
            keepErrorLine (run, rest);
    }
    // Closes the log before the exit is reported, so that it is complete by then.
    run.errorLogStream.reset();

    if (shouldExit())
        return;
    {
        // Let go of: its ending does the rest, asking first.
        const juce::ScopedLock sl (runLock);
        if (! isCurrent (run))
            return;
    }

    // The helper went away by itself.
    run.terminateChild();
    // Comes after the child is gone; further lines are refused from here on.
    run.closeStdin();
    {
        const juce::ScopedLock sl (runLock);
        // Asked again, because ending the process group can take a while and a stop may have come
        // during it; the state then belongs to that stop or to a later start.
        if (! isCurrent (run))
            return;
        clearQueues();
        state = stopped;
        childPid = -1;
    }
    // A thread cannot join itself, so the report lets the message thread hand this run to an
    // ending that does.
    postExitReport (run.number);
}

void GeneratorHelperBridge::appendStdout (Run& run, const char* data, int size)
{
    auto& bytes = run.stdoutBytes;
    // Carries an unfinished line over to the next read: after {"event":"re and then ady"} with a
    // newline and {"ev, one whole line is handled and {"ev stays.
    bytes.append (data, (size_t) size);
    size_t begin = 0;
    for (;;)
    {
        const auto newline = bytes.find ('\n', begin);
        if (newline == std::string::npos)
            break;
        // Decoded a whole line at a time, so that a UTF-8 character split between two reads is put
        // together first.
        const auto line = juce::String::fromUTF8 (bytes.data() + begin, (int) (newline - begin)).trim();
        begin = newline + 1;
        if (line.isNotEmpty())
            handleJsonLine (run, line);
    }
    // Removed in one go after the loop, so that the remaining bytes are not moved for every line.
    bytes.erase (0, begin);
}

void GeneratorHelperBridge::appendStderr (Run& run, const char* data, int size)
{
    auto& bytes = run.stderrBytes;
    bytes.append (data, (size_t) size);
    size_t begin = 0;
    for (;;)
    {
        const auto newline = bytes.find ('\n', begin);
        if (newline == std::string::npos)
            break;
        auto line = juce::String::fromUTF8 (bytes.data() + begin, (int) (newline - begin));
        begin = newline + 1;
        if (line.isEmpty())
            continue;
        // Trimmed at the end only, because the indentation of a traceback is part of it.
        keepErrorLine (run, line.trimEnd());
        const juce::ScopedLock sl (runLock);
        if (isCurrent (run))
            enqueueRunEvent (run, [this, line]
                                  {
                                      if (onStderrLine)
                                          onStderrLine (line);
                                  });
    }
    bytes.erase (0, begin);
}

void GeneratorHelperBridge::handleJsonLine (Run& run, const juce::String& line)
{
    juce::var parsed;
    // Text that is not a JSON object with an "event" name is skipped, so a stray print on stdout
    // is not taken for an answer.
    if (juce::JSON::parse (line, parsed).failed())
        return;
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return;
    const auto event = object->getProperty ("event").toString();
    if (event.isEmpty())
        return;

    // What the line changes is dropped once this start is let go of; sends come after.
    bool pump = true;
    const juce::ScopedLock sl (runLock);
    if (! isCurrent (run))
        return;
    // Any event counts as a sign of life, including names not known here.
    lastActivity = juce::Time::getMillisecondCounter();

    if (event == "ready")
    {
        state = ready;
        enqueueRunEvent (run, [this] { if (onReady) onReady(); });
    }
    else if (event == "progress" || event == "text_progress")
    {
        pump = false;
        const auto info = readProgress (*object);
        const bool text = event == "text_progress";
        enqueueRunEvent (run, [this, info, text]
                              {
                                  auto& callback = text ? onTextProgress : onProgress;
                                  if (callback)
                                      callback (info);
                              });
    }
    else if (event == "slot_ready" || event == "text_slot_ready")
    {
        pump = false;
        const auto slot = readSlot (*object);
        const bool text = event == "text_slot_ready";
        enqueueRunEvent (run, [this, slot, text]
                              {
                                  auto& callback = text ? onTextSlotReady : onSlotReady;
                                  if (callback)
                                      callback (slot);
                              });
    }
    else if (event == "completed" || event == "text_completed")
    {
        // Stored before the callback is queued, so that onCompleted can dispatch the next job
        // directly.
        state = ready;
        const CompletedFiles files { textList (object->getProperty ("files")) };
        const bool text = event == "text_completed";
        enqueueRunEvent (run, [this, files, text]
                              {
                                  auto& callback = text ? onTextCompleted : onCompleted;
                                  if (callback)
                                      callback (files);
                              });
    }
    else if (event == "failed")
    {
        // The state before tells what the failure means: after a cancel request it is reported as
        // the cancel, not as an error.
        const int before = state.exchange (ready);
        const FailedInfo info { object->getProperty ("code").toString(), object->getProperty ("message").toString() };
        enqueueRunEvent (run, [this, info, before]
                              {
                                  if (before == cancelling)
                                  {
                                      if (onCancelled)
                                          onCancelled();
                                  }
                                  else if (onFailed)
                                  {
                                      onFailed (info);
                                  }
                              });
    }
    else if (event == "cancelled")
    {
        state = ready;
        enqueueRunEvent (run, [this]
                              {
                                  if (onCancelled)
                                      onCancelled();
                              });
    }
    else if (event == "pre_encoded" || event == "pre_encode_failed")
    {
        // Success and failure both free the place for the next entry; the outcome itself is not
        // passed on.
        const juce::ScopedLock ql (preEncodeQueue.lock);
        preEncodeQueue.inFlight = false;
    }
    else if (event == "pregenerated" || event == "pregenerate_failed")
    {
        const juce::ScopedLock ql (preGenerateQueue.lock);
        preGenerateQueue.inFlight = false;
    }
    else if (event == "setup_status")
    {
        pump = false;
        SetupStatusInfo info;
        info.ok = (bool) object->getProperty ("ok");
        info.version = object->getProperty ("version").toString();
        info.missing = textList (object->getProperty ("missing"));
        enqueueRunEvent (run, [this, info]
                              {
                                  // Set during delivery, so on the message thread and only while
                                  // the run is still current.
                                  helperVersion = info.version;
                                  if (onSetupStatus)
                                      onSetupStatus (info);
                                  // One answer serves both ways of asking; this does nothing when
                                  // no reply is waiting.
                                  answerSetupStatus (SetupStatusReply::answered, info);
                              });
    }
    else
    {
        pump = false;
    }

    if (pump)
    {
        // The pipe is written without runLock, and pumpQueues takes the lock again and repeats the
        // check. This needs the lock to be held exactly once here, so callers must not hold it
        // already.
        const juce::ScopedUnlock su (runLock);
        pumpQueues (run);
    }
}

//==============================================================================
void GeneratorHelperBridge::enqueueEvent (std::function<void()> event)
{
    {
        // Called from the reader as well as the message thread; the list keeps the order in which
        // events arrive.
        const juce::ScopedLock sl (eventLock);
        pendingEvents.push_back (std::move (event));
    }
    // Several triggers may be merged into one update, which is why the handler takes the whole
    // list.
    triggerAsyncUpdate();
}

void GeneratorHelperBridge::enqueueRunEvent (const Run& run, std::function<void()> event)
{
    // Checked again as it is delivered: a stop or a missed limit between the line and its
    // delivery lets go of the run, and a late "ready" or "completed" would reach the next job.
    enqueueEvent ([this, number = run.number, event = std::move (event)]
                  {
                      if (number == runNumber.load())
                          event();
                  });
}

void GeneratorHelperBridge::handleAsyncUpdate()
{
    std::vector<std::function<void()>> events;
    {
        const juce::ScopedLock sl (eventLock);
        // Swapped out, so that the callbacks run without the lock and may queue events themselves;
        // those wait for the next update.
        events.swap (pendingEvents);
    }
    for (auto& event : events)
        event();
}

void GeneratorHelperBridge::postExitReport (int run)
{
    enqueueEvent ([this, run]
                  {
                      // A later start or a stop has taken over; this helper is history.
                      if (run != runNumber.load())
                          return;
                      // Its reader is on its way out: joined and its pipes closed off this thread.
                      std::shared_ptr<Run> gone;
                      {
                          const juce::ScopedLock sl (runLock);
                          // Null after a refused start, which leaveToEnd accepts.
                          gone = std::exchange (current, nullptr);
                      }
                      leaveToEnd (std::move (gone), false);
                      answerSetupStatus (SetupStatusReply::helperGone, {});
                      if (onExited)
                          onExited();
                  });
}

void GeneratorHelperBridge::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    const int shown = state.load();

    // A helper that takes no more of its input, or closed it, is of no use any more: a
    // cancel ends as with the watchdog, anything else as a missed limit.
    const bool stuck = current != nullptr && shown != stopped && current->isOutboxStuck (now);
    if (shown == cancelling && (stuck || now - cancelledAt >= (juce::uint32) timing.cancelWatchdogMs))
    {
        // Torn down before the callback, so that it finds the bridge stopped and may start a new
        // helper at once.
        tearDown();
        answerSetupStatus (SetupStatusReply::helperGone, {});
        if (onCancelled)
            onCancelled();
    }
    else if (stuck)
    {
        tearDown();
        answerSetupStatus (SetupStatusReply::helperGone, {});
        if (onTimedOut)
            onTimedOut ({ "write", timing.writeTimeoutMs });
    }
    else if ((shown == starting && now - startedAt >= (juce::uint32) timing.readyTimeoutMs)
             || (shown == generating && now - lastActivity.load() >= (juce::uint32) timing.replyTimeoutMs))
    {
        // A start is timed from its launch, a job from the last event received, so a long job that
        // keeps reporting progress does not run out of time.
        const TimeoutInfo info { shown == starting ? "ready" : "generate",
                                 shown == starting ? timing.readyTimeoutMs : timing.replyTimeoutMs };
        tearDown();
        answerSetupStatus (SetupStatusReply::helperGone, {});
        if (onTimedOut)
            onTimedOut (info);
    }

    // A missed status answer alone does not end the helper; only the question is closed.
    if (pendingSetupReply && now - setupAskedAt >= (juce::uint32) timing.setupStatusTimeoutMs)
        answerSetupStatus (SetupStatusReply::timedOut, {});

    keepDeadlines();
}

// Called whenever something to wait for may have begun or ended. The timer runs only while there
// is a limit to watch, and one already running is left as it is, since restarting it would put off
// the next check.
void GeneratorHelperBridge::keepDeadlines()
{
    const int shown = state.load();
    const bool waiting = shown == starting || shown == generating || shown == cancelling || pendingSetupReply != nullptr
                         || (current != nullptr && (current->outboxWaiting.load() || current->writeFailed.load()));
    if (! waiting)
        stopTimer();
    else if (! isTimerRunning())
        startTimer (juce::jmax (1, timing.deadlineCheckMs));
}

// Lets go of a helper that is of no more use, without a shutdown command or its grace. It reports
// nothing itself: the caller decides which callback tells the outcome.
void GeneratorHelperBridge::tearDown()
{
    std::shared_ptr<Run> run;
    {
        const juce::ScopedLock sl (runLock);
        run = detachCurrent();
    }
    leaveToEnd (std::move (run), false);
}
