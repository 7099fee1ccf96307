#include "GeneratorHelperBridge.h"

#include "Platform/PipedChildProcess.h"

#include <cerrno>
#include <utility>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
using namespace PipedChildProcess;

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

juce::var makeCommand (const juce::String& name, const juce::var& payload)
{
    auto command = makeCommand (name);
    command.getDynamicObject()->setProperty ("payload", payload);
    return command;
}

double numberOr (const juce::DynamicObject& object, const juce::Identifier& key, double fallback)
{
    return object.hasProperty (key) ? (double) object.getProperty (key) : fallback;
}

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
    slot.slot = object.hasProperty ("slot") ? (int) object.getProperty ("slot") : -1;
    slot.path = object.getProperty ("path").toString();
    return slot;
}

GeneratorHelperBridge::ProgressInfo readProgress (const juce::DynamicObject& object)
{
    return { numberOr (object, "pct", 0.0), numberOr (object, "eta", 0.0) };
}

bool hasParentStep (const juce::String& path)
{
    return juce::StringArray::fromTokens (path, "/", "").contains ("..");
}

void sleepMs (int ms)
{
    ::usleep ((useconds_t) ms * 1000);
}
} // namespace

GeneratorHelperBridge::GeneratorHelperBridge() : juce::Thread ("GeneratorHelperBridge.Reader") {}

GeneratorHelperBridge::~GeneratorHelperBridge()
{
    stop();
    stopTimer();
    cancelPendingUpdate();
}

//==============================================================================
juce::Result GeneratorHelperBridge::start()
{
    // The previous helper went away by itself and its exit report is still on its way:
    // its reader has ended, so tidy up now and let this start go ahead.
    if (state.load() == stopped && childPid.load() < 0 && ! isThreadRunning() && hasResources())
        releaseResources();

    if (state.load() != stopped || isThreadRunning() || hasResources() || childPid.load() >= 0)
        return juce::Result::fail ("The generator helper is already running.");

    const int run = ++runNumber;
    auto refuse = [this, run] (const juce::String& reason)
    {
        postExitReport (run);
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
    if (python.isNotEmpty() && pythonPath.exists())
        argv.add (python);
    argv.add (script);
    argv.addArray (scriptArgs);

    if (::pipe2 (wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        wakeFds[0] = wakeFds[1] = -1;
        return refuse ("Could not create a pipe for the generator helper.");
    }

    state = starting;
    Handles child;
    const auto launched = PipedChildProcess::launch (argv, workingDirectory.isDirectory() ? workingDirectory : juce::File(), child);
    if (launched.failed())
    {
        state = stopped;
        closeFd (wakeFds[0]);
        closeFd (wakeFds[1]);
        return refuse (launched.getErrorMessage());
    }

    {
        const juce::ScopedLock sl (writeLock);
        stdinFd = child.stdinFd;
    }
    stdoutFd = child.stdoutFd;
    stderrFd = child.stderrFd;
    childPid = child.pid;
    stdoutBytes.clear();
    stderrBytes.clear();
    {
        const juce::ScopedLock sl (errorTailLock);
        errorTail.clear();
    }
    errorLogStream.reset();
    errorLogWritten = 0;
    if (errorLog != juce::File() && errorLog.getParentDirectory().createDirectory())
    {
        errorLog.deleteFile();
        errorLogStream = std::make_unique<juce::FileOutputStream> (errorLog);
        if (errorLogStream->failedToOpen())
            errorLogStream.reset();
    }
    stopping = false;
    readerRun = run;
    startedAt = juce::Time::getMillisecondCounter();
    lastActivity = startedAt;
    startThread (juce::Thread::Priority::high);
    keepDeadlines();
    return juce::Result::ok();
}

void GeneratorHelperBridge::stop()
{
    const bool hadHelper = childPid.load() >= 0 || isThreadRunning() || hasResources();
    if (state.load() == stopped && ! hadHelper)
        return;

    stopping = true;
    const int stoppedRun = ++runNumber;
    clearQueues();

    {
        const juce::ScopedLock sl (writeLock);
        if (stdinFd >= 0)
        {
            // A helper whose input is full gets no shutdown line rather than a wait.
            const auto line = encodeCommand (makeCommand ("shutdown"));
            writeAll (stdinFd, line.toRawUTF8(), line.getNumBytesAsUTF8(), juce::jmin (timing.writeTimeoutMs, 100));
            closeFd (stdinFd);
        }
    }

    int pid = childPid.load();
    if (pid >= 0)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timing.shutdownGraceMs;
        for (;;)
        {
            if (hasEnded (pid))
            {
                if (childPid.compare_exchange_strong (pid, -1))
                {
                    // Whatever it started is left without a purpose.
                    signalGroup (pid, SIGKILL);
                    reap (pid, true);
                }
                break;
            }
            if (juce::Time::getMillisecondCounter() >= end)
                break;
            sleepMs (20);
        }
    }

    terminateChild();
    releaseResources();
    state = stopped;
    answerSetupStatus (SetupStatusReply::helperGone, {});

    if (hadHelper)
        enqueueEvent ([this, stoppedRun]
                      {
                          // A start since then belongs to someone else's job.
                          if (stoppedRun == runNumber.load() && onStopped)
                              onStopped();
                      });
}

bool GeneratorHelperBridge::dispatchGenerate (const juce::String& command, const juce::var& payload)
{
    if (state.load() != ready)
        return false;

    {
        const juce::ScopedLock sl (preEncodeQueue.lock);
        preEncodeQueue.entries.clear();
    }
    state = generating;
    lastActivity = juce::Time::getMillisecondCounter();
    if (! sendCommand (makeCommand (command, payload)))
    {
        // A helper that cannot take the command is of no use any more; left running it
        // would make the next start refuse.
        tearDown();
        return false;
    }
    keepDeadlines();
    return true;
}

bool GeneratorHelperBridge::requestCancel()
{
    int expected = generating;
    if (! state.compare_exchange_strong (expected, cancelling))
        return false;
    cancelledAt = juce::Time::getMillisecondCounter();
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

bool GeneratorHelperBridge::requestSetupStatus()
{
    if (state.load() == stopped)
        return false;
    return sendCommand (makeCommand ("setup_status"));
}

bool GeneratorHelperBridge::askSetupStatus (std::function<void (SetupStatusReply)> reply)
{
    if (state.load() == stopped)
        return false;
    // A command that cannot be written means a helper on its way out or not reading: its
    // exit report or the time limit answers then.
    sendCommand (makeCommand ("setup_status"));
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
    auto reply = std::exchange (pendingSetupReply, nullptr);
    SetupStatusReply answer;
    answer.outcome = outcome;
    answer.info = info;
    // Never from inside stop() or a teardown: the reply may start or stop the helper.
    enqueueEvent ([reply, answer] { reply (answer); });
}

juce::StringArray GeneratorHelperBridge::getRecentErrorOutput() const
{
    const juce::ScopedLock sl (errorTailLock);
    juce::StringArray lines;
    for (auto& line : errorTail)
        lines.add (line);
    return lines;
}

void GeneratorHelperBridge::keepErrorLine (const juce::String& line)
{
    if (errorLogStream != nullptr && errorLogWritten < errorLogBytes)
    {
        errorLogStream->writeText (line + "\n", false, false, "\n");
        errorLogStream->flush();
        errorLogWritten += (juce::int64) line.getNumBytesAsUTF8() + 1;
    }
    const juce::ScopedLock sl (errorTailLock);
    errorTail.push_back (line.length() > errorLineChars ? line.substring (0, errorLineChars) + "..." : line);
    while ((int) errorTail.size() > errorTailLines)
        errorTail.pop_front();
}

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
    return juce::JSON::toString (finiteNumbersOnly (command), true, 15) + "\n";
}

bool GeneratorHelperBridge::sendCommand (const juce::var& command)
{
    const auto line = encodeCommand (command);
    const juce::ScopedLock sl (writeLock);
    if (stdinFd < 0)
        return false;
    return writeAll (stdinFd, line.toRawUTF8(), line.getNumBytesAsUTF8(), timing.writeTimeoutMs);
}

//==============================================================================
bool GeneratorHelperBridge::queueBackground (BackgroundQueue& queue, int cap, const juce::var& payload)
{
    {
        const juce::ScopedLock sl (queue.lock);
        while ((int) queue.entries.size() >= cap)
            queue.entries.pop_front();
        queue.entries.push_back (payload);
    }

    switch (state.load())
    {
        case ready:
            pumpPreEncodeQueue();
            return true;
        case stopped:
            return start().wasOk();
        default:
            return true;
    }
}

void GeneratorHelperBridge::pumpPreEncodeQueue()
{
    if (state.load() != ready)
        return;
    if (! pumpOne (preEncodeQueue, "pre_encode"))
        pumpOne (preGenerateQueue, "pregenerate");
}

bool GeneratorHelperBridge::pumpOne (BackgroundQueue& queue, const char* command)
{
    juce::var entry;
    {
        const juce::ScopedLock sl (queue.lock);
        if (queue.inFlight || queue.entries.empty())
            return false;
        entry = queue.entries.front();
        queue.entries.pop_front();
        queue.inFlight = true;
    }
    if (! sendCommand (makeCommand (command, entry)))
    {
        const juce::ScopedLock sl (queue.lock);
        queue.inFlight = false;
    }
    return true;
}

void GeneratorHelperBridge::clearQueue (BackgroundQueue& queue)
{
    const juce::ScopedLock sl (queue.lock);
    queue.entries.clear();
    queue.inFlight = false;
}

void GeneratorHelperBridge::clearQueues()
{
    clearQueue (preEncodeQueue);
    clearQueue (preGenerateQueue);
}

void GeneratorHelperBridge::answerBackground (BackgroundQueue& queue)
{
    {
        const juce::ScopedLock sl (queue.lock);
        queue.inFlight = false;
    }
    pumpPreEncodeQueue();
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
void GeneratorHelperBridge::run()
{
    char buffer[4096];
    bool errorOpen = true;
    auto lastExitCheck = juce::Time::getMillisecondCounter();

    auto drainStderr = [&]
    {
        for (;;)
        {
            const auto got = ::read (stderrFd, buffer, sizeof buffer);
            if (got > 0)
            {
                appendStderr (buffer, (int) got);
                continue;
            }
            if (got == 0)
                errorOpen = false;
            else if (errno == EINTR)
                continue;
            return;
        }
    };

    auto drainStdout = [&]
    {
        for (;;)
        {
            const auto got = ::read (stdoutFd, buffer, sizeof buffer);
            if (got > 0)
                appendStdout (buffer, (int) got);
            else if (got < 0 && errno == EINTR)
                continue;
            else
                return;
        }
    };

    while (! threadShouldExit())
    {
        pollfd fds[3] = { { stdoutFd, POLLIN, 0 }, { errorOpen ? stderrFd : -1, POLLIN, 0 }, { wakeFds[0], POLLIN, 0 } };
        const int ready = ::poll (fds, 3, timing.exitCheckMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (threadShouldExit() || (ready > 0 && fds[2].revents != 0))
            break;

        if (ready > 0 && fds[1].revents != 0)
            drainStderr();

        if (ready > 0 && fds[0].revents != 0)
        {
            const auto got = ::read (stdoutFd, buffer, sizeof buffer);
            if (got > 0)
                appendStdout (buffer, (int) got);
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                break;
        }

        // A helper that ended while something it started still holds its output open
        // would never bring the end of the stream.
        const auto now = juce::Time::getMillisecondCounter();
        if (now - lastExitCheck >= (juce::uint32) timing.exitCheckMs)
        {
            lastExitCheck = now;
            if (hasEnded (childPid.load()))
            {
                drainStdout();
                break;
            }
        }
    }

    if (! stdoutBytes.empty())
    {
        const auto rest = juce::String::fromUTF8 (stdoutBytes.data(), (int) stdoutBytes.size()).trim();
        stdoutBytes.clear();
        if (rest.isNotEmpty())
            handleJsonLine (rest);
    }
    if (errorOpen)
        drainStderr();
    if (! stderrBytes.empty())
    {
        // Not delivered as a line, but often the helper's last word (a traceback's end).
        const auto rest = juce::String::fromUTF8 (stderrBytes.data(), (int) stderrBytes.size()).trimEnd();
        stderrBytes.clear();
        if (rest.isNotEmpty())
            keepErrorLine (rest);
    }
    errorLogStream.reset();

    if (threadShouldExit() || stopping.load())
        return;

    // The helper went away by itself.
    terminateChild();
    {
        const juce::ScopedLock sl (writeLock);
        closeFd (stdinFd);
    }
    clearQueues();
    state = stopped;
    postExitReport (readerRun);
}

void GeneratorHelperBridge::appendStdout (const char* data, int size)
{
    stdoutBytes.append (data, (size_t) size);
    size_t begin = 0;
    for (;;)
    {
        const auto newline = stdoutBytes.find ('\n', begin);
        if (newline == std::string::npos)
            break;
        const auto line = juce::String::fromUTF8 (stdoutBytes.data() + begin, (int) (newline - begin)).trim();
        begin = newline + 1;
        if (line.isNotEmpty())
            handleJsonLine (line);
    }
    stdoutBytes.erase (0, begin);
}

void GeneratorHelperBridge::appendStderr (const char* data, int size)
{
    stderrBytes.append (data, (size_t) size);
    size_t begin = 0;
    for (;;)
    {
        const auto newline = stderrBytes.find ('\n', begin);
        if (newline == std::string::npos)
            break;
        auto line = juce::String::fromUTF8 (stderrBytes.data() + begin, (int) (newline - begin));
        begin = newline + 1;
        if (line.isNotEmpty())
            keepErrorLine (line.trimEnd());
        if (line.isNotEmpty())
            enqueueEvent ([this, line]
                          {
                              if (onStderrLine)
                                  onStderrLine (line);
                          });
    }
    stderrBytes.erase (0, begin);
}

void GeneratorHelperBridge::handleJsonLine (const juce::String& line)
{
    juce::var parsed;
    if (juce::JSON::parse (line, parsed).failed())
        return;
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return;
    const auto event = object->getProperty ("event").toString();
    if (event.isEmpty())
        return;
    lastActivity = juce::Time::getMillisecondCounter();

    if (event == "ready")
    {
        state = ready;
        pumpPreEncodeQueue();
        enqueueEvent ([this] { if (onReady) onReady(); });
    }
    else if (event == "progress" || event == "text_progress")
    {
        const auto info = readProgress (*object);
        const bool text = event == "text_progress";
        enqueueEvent ([this, info, text]
                      {
                          auto& callback = text ? onTextProgress : onProgress;
                          if (callback)
                              callback (info);
                      });
    }
    else if (event == "slot_ready" || event == "text_slot_ready")
    {
        const auto slot = readSlot (*object);
        const bool text = event == "text_slot_ready";
        enqueueEvent ([this, slot, text]
                      {
                          auto& callback = text ? onTextSlotReady : onSlotReady;
                          if (callback)
                              callback (slot);
                      });
    }
    else if (event == "completed" || event == "text_completed")
    {
        state = ready;
        pumpPreEncodeQueue();
        const CompletedFiles files { textList (object->getProperty ("files")) };
        const bool text = event == "text_completed";
        enqueueEvent ([this, files, text]
                      {
                          auto& callback = text ? onTextCompleted : onCompleted;
                          if (callback)
                              callback (files);
                      });
    }
    else if (event == "failed")
    {
        const int before = state.exchange (ready);
        pumpPreEncodeQueue();
        const FailedInfo info { object->getProperty ("code").toString(), object->getProperty ("message").toString() };
        enqueueEvent ([this, info, before]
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
        pumpPreEncodeQueue();
        enqueueEvent ([this]
                      {
                          if (onCancelled)
                              onCancelled();
                      });
    }
    else if (event == "pre_encoded" || event == "pre_encode_failed")
    {
        answerBackground (preEncodeQueue);
    }
    else if (event == "pregenerated" || event == "pregenerate_failed")
    {
        answerBackground (preGenerateQueue);
    }
    else if (event == "setup_status")
    {
        SetupStatusInfo info;
        info.ok = (bool) object->getProperty ("ok");
        info.version = object->getProperty ("version").toString();
        info.missing = textList (object->getProperty ("missing"));
        enqueueEvent ([this, info]
                      {
                          helperVersion = info.version;
                          if (onSetupStatus)
                              onSetupStatus (info);
                          answerSetupStatus (SetupStatusReply::answered, info);
                      });
    }
}

//==============================================================================
void GeneratorHelperBridge::enqueueEvent (std::function<void()> event)
{
    {
        const juce::ScopedLock sl (eventLock);
        pendingEvents.push_back (std::move (event));
    }
    triggerAsyncUpdate();
}

void GeneratorHelperBridge::handleAsyncUpdate()
{
    std::vector<std::function<void()>> events;
    {
        const juce::ScopedLock sl (eventLock);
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
                      if (! isThreadRunning() || waitForThreadToExit (1000))
                          releaseResources();
                      answerSetupStatus (SetupStatusReply::helperGone, {});
                      if (onExited)
                          onExited();
                  });
}

void GeneratorHelperBridge::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    const int current = state.load();

    if (current == cancelling && now - cancelledAt >= (juce::uint32) timing.cancelWatchdogMs)
    {
        tearDown();
        answerSetupStatus (SetupStatusReply::helperGone, {});
        if (onCancelled)
            onCancelled();
    }
    else if ((current == starting && now - startedAt >= (juce::uint32) timing.readyTimeoutMs)
             || (current == generating && now - lastActivity.load() >= (juce::uint32) timing.replyTimeoutMs))
    {
        const TimeoutInfo info { current == starting ? "ready" : "generate",
                                 current == starting ? timing.readyTimeoutMs : timing.replyTimeoutMs };
        tearDown();
        answerSetupStatus (SetupStatusReply::helperGone, {});
        if (onTimedOut)
            onTimedOut (info);
    }

    if (pendingSetupReply && now - setupAskedAt >= (juce::uint32) timing.setupStatusTimeoutMs)
        answerSetupStatus (SetupStatusReply::timedOut, {});

    keepDeadlines();
}

void GeneratorHelperBridge::keepDeadlines()
{
    const int current = state.load();
    const bool waiting = current == starting || current == generating || current == cancelling || pendingSetupReply != nullptr;
    if (! waiting)
        stopTimer();
    else if (! isTimerRunning())
        startTimer (juce::jmax (1, timing.deadlineCheckMs));
}

void GeneratorHelperBridge::tearDown()
{
    stopping = true;
    ++runNumber;
    terminateChild();
    releaseResources();
    clearQueues();
    state = stopped;
}

//==============================================================================
void GeneratorHelperBridge::terminateChild()
{
    const int pid = childPid.exchange (-1);
    if (pid < 0)
        return;

    if (! hasEnded (pid))
    {
        signalGroup (pid, SIGTERM);
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timing.terminateGraceMs;
        while (! hasEnded (pid) && juce::Time::getMillisecondCounter() < end)
            sleepMs (20);
    }
    // The leader is not reaped yet, so its group id still names only its own group.
    signalGroup (pid, SIGKILL);
    reap (pid, true);
}

void GeneratorHelperBridge::wakeReader()
{
    if (wakeFds[1] >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (wakeFds[1], &byte, 1);
    }
}

void GeneratorHelperBridge::releaseResources()
{
    signalThreadShouldExit();
    wakeReader();
    // The reader leaves at its next wake-up; a write it is making is bounded by the
    // write timeout, so this wait is bounded too.
    waitForThreadToExit (-1);

    {
        const juce::ScopedLock sl (writeLock);
        closeFd (stdinFd);
    }
    closeFd (stdoutFd);
    closeFd (stderrFd);
    closeFd (wakeFds[0]);
    closeFd (wakeFds[1]);
}

bool GeneratorHelperBridge::hasResources() const
{
    const juce::ScopedLock sl (writeLock);
    return stdinFd >= 0 || stdoutFd >= 0 || stderrFd >= 0 || wakeFds[0] >= 0 || wakeFds[1] >= 0;
}
