/*
 * Times the message thread from outside: a Pinger thread posts one numbered message, polls until
 * the message thread has answered it, and records the wait as a stall if it passed the threshold.
 * While a wait runs over, it notes the open scope and, if asked, interrupts the message thread
 * with SIGUSR2 to have it write down its own stack. On Linux, counts read from /proc before and
 * after tell running from waiting for a core. Answers and stalls travel through Shared, which the
 * posted messages keep alive; start must run on the message thread, because it records that thread
 * as the one to watch.
 */
#include "MessageThreadWatchdog.h"

#include <algorithm>
#include <chrono>

#if JUCE_LINUX
 #include <csignal>
 #include <cxxabi.h>
 #include <dirent.h>
 #include <execinfo.h>
 #include <fstream>
 #include <pthread.h>
 #include <sched.h>
 #include <sstream>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace
{
// One variable for the whole process, so every watchdog sees the same scope. It is atomic because
// the message thread sets it while a Pinger reads it.
std::atomic<const char*> openScope { nullptr };

double nowMs() noexcept
{
    // A steady clock, so setting the system time cannot produce or hide a stall.
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

#if JUCE_LINUX
// Filled by the signal handler on the message thread; read by the watchdog thread.
constexpr int maxFrames = 48;
void* sampledFrames[maxFrames];
// Below 0 means the handler has not answered yet. The release store here pairs with the acquire
// load in sampleMessageThreadStack, so a reader that sees a count also sees the frames written
// before it.
std::atomic<int> sampledFrameCount { -1 };

void sampleStack (int)
{
    sampledFrameCount.store (backtrace (sampledFrames, maxFrames), std::memory_order_release);
}

void installStackSampler()
{
    // The static runs the setup once however many watchdogs start; the handler then holds for the
    // whole process.
    static const bool installed = []
    {
        // The first backtrace loads the unwinder, which must not happen inside the handler.
        void* warm[2];
        backtrace (warm, 2);
        struct sigaction action {};
        action.sa_handler = sampleStack;
        // Lets system calls that can be restarted carry on after the signal instead of failing
        // with EINTR in the code being watched.
        action.sa_flags = SA_RESTART;
        sigemptyset (&action.sa_mask);
        return sigaction (SIGUSR2, &action, nullptr) == 0;
    }();
    juce::ignoreUnused (installed);
}

juce::String readableFrame (const char* raw)
{
    // "binary(mangled+0x1f) [0x...]"
    juce::String line (raw);
    const auto open = line.indexOfChar ('('), plus = line.indexOfChar (open, '+');
    // A frame without a symbol name, such as "app(+0x1f)", has its plus right after the bracket
    // and is returned unchanged.
    if (open < 0 || plus <= open + 1)
        return line;
    const auto mangled = line.substring (open + 1, plus);
    int status = 0;
    // Names that are not mangled, such as those of C functions, fail here and are kept as they
    // are. The buffer comes from malloc, hence the free, which accepts null as well.
    char* demangled = abi::__cxa_demangle (mangled.toRawUTF8(), nullptr, nullptr, &status);
    juce::String name = status == 0 && demangled != nullptr ? juce::String (demangled) : mangled;
    std::free (demangled);
    return name;
}

// Running totals, of use only as the difference between two readings; -1 marks a reading that
// failed.
struct SchedTimes
{
    double onCpuMs = -1.0, queuedMs = -1.0;
};

// The kernel's count, for one thread, of its time on a core and its time ready but waiting.
SchedTimes readSchedTimes (long tid)
{
    // The first two numbers are nanoseconds, so 2500000 becomes 2.5 ms. A thread that has ended
    // cannot be read and gives the -1 defaults.
    std::ifstream in ("/proc/self/task/" + std::to_string (tid) + "/schedstat");
    unsigned long long run = 0, wait = 0;
    if (! (in >> run >> wait))
        return {};
    return { (double) run / 1.0e6, (double) wait / 1.0e6 };
}

// Other processes' threads running or ready to on the cores this process may use, as
// "name/pid"; what a message thread waiting for a core competes with besides its own process.
juce::StringArray runnableOutsideOnOurCores()
{
    juce::StringArray names;
    cpu_set_t ours;
    CPU_ZERO (&ours);
    if (sched_getaffinity (0, sizeof (ours), &ours) != 0)
        return names;
    const long self = (long) getpid();
    DIR* procs = opendir ("/proc");
    if (procs == nullptr)
        return names;
    while (const auto* proc = readdir (procs))
    {
        // Entries that are not process numbers turn into 0 and are skipped.
        const long pid = std::atol (proc->d_name);
        if (pid <= 0 || pid == self)
            continue;
        const std::string taskDir = std::string ("/proc/") + proc->d_name + "/task";
        DIR* tasks = opendir (taskDir.c_str());
        if (tasks == nullptr)
            continue;
        while (const auto* task = readdir (tasks))
        {
            if (std::atol (task->d_name) <= 0)
                continue;
            std::ifstream in (taskDir + "/" + task->d_name + "/stat");
            std::string line;
            std::getline (in, line);
            // The name may itself hold brackets, so it runs from the first opening to the last
            // closing one: "7 (a) b) R" gives "a) b". The state letter stands two characters after
            // the last bracket.
            const auto open = line.find ('('), close = line.rfind (')');
            if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'R')
                continue;
            // The last core it ran on is the 39th field; the state is the 3rd.
            std::istringstream rest (line.substr (close + 2));
            std::string field;
            int cpu = -1;
            // Counting starts at 3 because the text was cut at the state field. A line that is too
            // short leaves cpu at -1 and is dropped.
            for (int i = 3; i <= 39 && rest >> field; ++i)
                if (i == 39)
                    cpu = std::atoi (field.c_str());
            // Adds one entry for each runnable thread, with the thread's name but its process's
            // number, so one process can appear several times.
            if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET (cpu, &ours))
                names.add (juce::String (line.substr (open + 1, close - open - 1)) + "/" + juce::String (pid));
        }
        closedir (tasks);
    }
    closedir (procs);
    return names;
}

struct ThreadTimes
{
    long tid = 0;
    juce::String name;
    int niceness = 0;
    SchedTimes times;
};

// Calls `use (tid, name, fields)` for every thread of this process but the two named, with
// the fields of its stat line after the name ("tid (name) S ...": the name may hold spaces
// and parentheses).
template <typename Use>
void forEachOtherThread (long skipA, long skipB, Use&& use)
{
    DIR* dir = opendir ("/proc/self/task");
    if (dir == nullptr)
        return;
    while (const auto* entry = readdir (dir))
    {
        const long tid = std::atol (entry->d_name);
        if (tid <= 0 || tid == skipA || tid == skipB)
            continue;
        std::ifstream in (std::string ("/proc/self/task/") + entry->d_name + "/stat");
        std::string line;
        std::getline (in, line);
        const auto open = line.find ('('), close = line.rfind (')');
        // A thread that ended after being listed leaves an empty line and is skipped here. The
        // size check also guarantees callers at least one character in fields.
        if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size())
            continue;
        use (tid, juce::String (line.substr (open + 1, close - open - 1)), line.substr (close + 2));
    }
    closedir (dir);
}

// Every other thread of this process with its name, niceness and the kernel's count of its
// time on a core and waiting for one.
std::vector<ThreadTimes> everyThreadsTimes (long skipA, long skipB)
{
    std::vector<ThreadTimes> all;
    forEachOtherThread (skipA, skipB, [&all] (long tid, const juce::String& name, const std::string& fields)
    {
        // After the name: the state is the 3rd field, the niceness the 19th.
        std::istringstream rest (fields);
        std::string field;
        int niceness = 0;
        for (int i = 3; i <= 19 && rest >> field; ++i)
            if (i == 19)
                niceness = std::atoi (field.c_str());
        ThreadTimes t;
        t.tid = tid;
        t.name = name;
        t.niceness = niceness;
        t.times = readSchedTimes (tid);
        // Drops a thread that ended before its times could be read, so the -1 marks never enter
        // the subtraction in threadsRanBetween.
        if (t.times.onCpuMs >= 0.0)
            all.push_back (std::move (t));
    });
    return all;
}

// What each thread ran between two counts; a thread started in between counts from zero.
std::vector<MessageThreadWatchdog::Stall::ThreadRan> threadsRanBetween (const std::vector<ThreadTimes>& before,
                                                                        const std::vector<ThreadTimes>& after)
{
    std::vector<MessageThreadWatchdog::Stall::ThreadRan> ran;
    // Goes by the later list, so a thread that ended in between is left out. One at 12.0 ms before
    // and 20.5 ms after is listed with 8.5 ms.
    for (const auto& a : after)
    {
        SchedTimes from { 0.0, 0.0 };
        for (const auto& b : before)
            if (b.tid == a.tid)
                from = b.times;
        const double onCpu = a.times.onCpuMs - from.onCpuMs;
        // Below a few microseconds is a thread waking to find nothing to do.
        if (onCpu > 0.01)
            ran.push_back ({ a.name, a.niceness, onCpu, a.times.queuedMs - from.queuedMs });
    }
    std::sort (ran.begin(), ran.end(), [] (const auto& x, const auto& y) { return x.onCpuMs > y.onCpuMs; });
    return ran;
}

// This process's threads that are running or ready to, by name, but for the ones named.
juce::StringArray runnableThreads (long skipA, long skipB)
{
    juce::StringArray names;
    forEachOtherThread (skipA, skipB, [&names] (long, const juce::String& name, const std::string& fields)
    {
        if (fields[0] == 'R')
            names.add (name);
    });
    return names;
}
#endif
} // namespace

// Held by the watchdog, the Pinger and each posted message, so a message handled after the
// watchdog is gone still writes to live memory.
struct MessageThreadWatchdog::Shared
{
    std::atomic<juce::uint64> answered { 0 };
    std::atomic<double> answeredAt { 0.0 };
    mutable std::mutex mutex;
    std::vector<Stall> stalls;
#if JUCE_LINUX
    // Set in start before the Pinger runs and only read by it, so they need no lock.
    pthread_t messageThread {};
    long messageTid = 0;
#endif
};

class MessageThreadWatchdog::Pinger : public juce::Thread
{
public:
    Pinger (std::shared_ptr<Shared> s, double thresholdMs, bool stacks)
        : juce::Thread ("Message watchdog"), shared (std::move (s)), threshold (thresholdMs), captureStacks (stacks)
    {
    }

    void run() override
    {
        juce::uint64 sequence = 0;
        while (! threadShouldExit())
        {
            // One message is out at a time: the next is posted only after this one was answered,
            // so a long block gives one stall and not a queue of them.
            const juce::uint64 mine = ++sequence;
            const double posted = nowMs();
            // The same moment on JUCE's clock, for the times a stall reports; durations are
            // measured with nowMs alone.
            const double postedHiRes = juce::Time::getMillisecondCounterHiRes();
            juce::MessageManager::callAsync ([state = shared, mine]
                                             {
                                                 // The time is stored before the number, since run
                                                 // reads the time as soon as it sees the number.
                                                 state->answeredAt.store (nowMs());
                                                 state->answered.store (mine);
                                             });
            Stall stall;
            bool sampled = false;
#if JUCE_LINUX
            // Read right after posting, so that the difference at the end covers the wait itself.
            const auto timesBefore = readSchedTimes (shared->messageTid);
            const long self = (long) syscall (SYS_gettid);
#endif
            double nextSampleAt = 0.0;
#if JUCE_LINUX
            std::vector<ThreadTimes> othersAtThreshold;
#endif
            while (! threadShouldExit() && shared->answered.load() < mine)
            {
                const double elapsed = nowMs() - posted;
                // Taken once per stall, at the first poll past the threshold, while the message
                // thread is still busy with what holds it up.
                if (! sampled && elapsed > threshold)
                {
                    sampled = true;
                    stall.sampledAtMs = juce::Time::getMillisecondCounterHiRes();
                    if (const char* scope = openScope.load())
                        stall.scope = scope;
#if JUCE_LINUX
                    // The starting count for threadsRan, taken before the slower stack sampling so
                    // that what runs during the sampling is counted too.
                    othersAtThreshold = everyThreadsTimes (self, shared->messageTid);
#endif
                    if (captureStacks)
                    {
                        stall.stack = sampleMessageThreadStack();
#if JUCE_LINUX
                        stall.othersRunnable = runnableThreads (self, shared->messageTid);
                        // Then whatever else wanted this process's cores, marked as such.
                        for (const auto& outside : runnableOutsideOnOurCores())
                            stall.othersRunnable.add ("outside: " + outside);
#endif
                        nextSampleAt = elapsed + laterSampleGapMs;
                    }
                }
                else if (sampled && captureStacks && elapsed >= nextSampleAt && stall.laterStacks.size() < maxLaterStacks)
                {
                    // Up to 16 more stacks, at least 8 ms apart counted from the start of one
                    // sample to the start of the next. With a threshold of 50 ms they come at
                    // about 59, 67 and 75 ms.
                    stall.laterStacks.add (sampleMessageThreadStack());
                    nextSampleAt = elapsed + laterSampleGapMs;
                }
                wait (1);
            }
            // The loop also ends when the thread is told to stop; a message still unanswered then
            // has no known length and is not recorded.
            if (shared->answered.load() < mine)
                return;
            // Uses the time noted by the message thread, so a late poll does not lengthen the
            // stall.
            stall.milliseconds = shared->answeredAt.load() - posted;
            stall.postedAtMs = postedHiRes;
#if JUCE_LINUX
            if (stall.milliseconds > threshold)
            {
                const auto timesAfter = readSchedTimes (shared->messageTid);
                if (timesBefore.onCpuMs >= 0.0 && timesAfter.onCpuMs >= 0.0)
                {
                    stall.onCpuMs = timesAfter.onCpuMs - timesBefore.onCpuMs;
                    stall.queuedMs = timesAfter.queuedMs - timesBefore.queuedMs;
                }
                // A wait can pass the threshold and be answered between two polls. It is then
                // recorded without a scope, stack or thread list, as there is no starting count to
                // compare with.
                if (sampled)
                    stall.threadsRan = threadsRanBetween (othersAtThreshold, everyThreadsTimes (self, shared->messageTid));
            }
#endif
            if (stall.milliseconds > threshold)
            {
                std::lock_guard<std::mutex> lock (shared->mutex);
                shared->stalls.push_back (std::move (stall));
            }
            // Sets the pace of the messages; unlike a plain sleep, this wait is cut short by
            // stopThread.
            wait (2);
        }
    }

private:
    juce::String sampleMessageThreadStack()
    {
#if JUCE_LINUX
        // Cleared before the signal goes out, or the count of the previous sample would pass for
        // the answer to this one.
        sampledFrameCount.store (-1);
        if (pthread_kill (shared->messageThread, SIGUSR2) != 0)
            return {};
        const double asked = nowMs();
        // Gives the handler up to 100 ms; without an answer the count stays below 0 and the stack
        // is returned empty.
        while (sampledFrameCount.load (std::memory_order_acquire) < 0 && nowMs() - asked < 100.0)
            juce::Thread::sleep (1);
        const int count = sampledFrameCount.load (std::memory_order_acquire);
        if (count <= 0)
            return {};
        juce::StringArray lines;
        if (char** symbols = backtrace_symbols (sampledFrames, count))
        {
            // The first two frames are the handler and the signal trampoline.
            for (int i = 2; i < count; ++i)
                lines.add (readableFrame (symbols[i]));
            // The strings lie in the same block as the array, so this one free releases them all.
            std::free (symbols);
        }
        return lines.joinIntoString ("\n");
#else
        return {};
#endif
    }

    static constexpr double laterSampleGapMs = 8.0;
    static constexpr int maxLaterStacks = 16;

    std::shared_ptr<Shared> shared;
    double threshold;
    bool captureStacks;
};

//==============================================================================
juce::String MessageThreadWatchdog::Stall::threadsRanText() const
{
    struct Sum
    {
        juce::String name;
        int niceness = 0, count = 0;
        double onCpuMs = 0.0;
    };
    std::vector<Sum> sums;
    for (const auto& t : threadsRan)
    {
        // Threads are merged only when name and niceness both match: two called "worker" at nice 0
        // with 3.0 and 1.5 ms become "worker x2 (nice 0) 4.5 ms".
        auto it = std::find_if (sums.begin(), sums.end(), [&] (const Sum& s) { return s.name == t.name && s.niceness == t.niceness; });
        if (it == sums.end())
            it = sums.insert (sums.end(), Sum { t.name, t.niceness, 0, 0.0 });
        ++it->count;
        it->onCpuMs += t.onCpuMs;
    }
    std::sort (sums.begin(), sums.end(), [] (const Sum& a, const Sum& b) { return a.onCpuMs > b.onCpuMs; });
    juce::StringArray parts;
    for (const auto& s : sums)
        parts.add (s.name + (s.count > 1 ? " x" + juce::String (s.count) : juce::String()) + " (nice " + juce::String (s.niceness)
                   + ") " + juce::String (s.onCpuMs, 1) + " ms");
    return parts.joinIntoString (", ");
}

MessageThreadWatchdog::MessageThreadWatchdog (double thresholdMs, bool stacks)
    : shared (std::make_shared<Shared>()), threshold (thresholdMs), captureStacks (stacks)
{
}

MessageThreadWatchdog::~MessageThreadWatchdog()
{
    stop();
}

// Does nothing while a Pinger exists. The thread and its kernel number are those of the caller,
// which is why only the message thread may call this.
void MessageThreadWatchdog::start()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (pinger != nullptr)
        return;
#if JUCE_LINUX
    shared->messageThread = pthread_self();
    shared->messageTid = (long) syscall (SYS_gettid);
    // Must come before the Pinger starts: without a handler, SIGUSR2 ends the process.
    if (captureStacks)
        installStackSampler();
#endif
    pinger = std::make_unique<Pinger> (shared, threshold, captureStacks);
    pinger->startThread();
}

// Ends both loops of the Pinger and waits up to two seconds for it. The stalls stay in Shared and
// can still be read afterwards.
void MessageThreadWatchdog::stop()
{
    if (pinger == nullptr)
        return;
    pinger->signalThreadShouldExit();
    pinger->stopThread (2000);
    pinger.reset();
}

// Returns a copy made under the lock, so the caller can sort or keep it while the Pinger adds
// more.
std::vector<MessageThreadWatchdog::Stall> MessageThreadWatchdog::getStalls() const
{
    std::lock_guard<std::mutex> lock (shared->mutex);
    return shared->stalls;
}

std::vector<MessageThreadWatchdog::Stall> MessageThreadWatchdog::longest (int count) const
{
    auto all = getStalls();
    std::sort (all.begin(), all.end(), [] (const Stall& a, const Stall& b) { return a.milliseconds > b.milliseconds; });
    // A count larger than the list returns everything, and zero or less returns nothing.
    if ((int) all.size() > count)
        all.resize ((size_t) juce::jmax (0, count));
    return all;
}

double MessageThreadWatchdog::longestMilliseconds() const
{
    const auto top = longest (1);
    // With no stall recorded the answer is 0, so it can be compared with a limit directly.
    return top.empty() ? 0.0 : top.front().milliseconds;
}

void MessageThreadWatchdog::clear()
{
    std::lock_guard<std::mutex> lock (shared->mutex);
    shared->stalls.clear();
}

//==============================================================================
MessageThreadWatchdog::Scope::Scope (const char* name) noexcept : previous (openScope.exchange (name))
{
}

// Puts back the name the constructor found, which is right only when scopes close in the reverse
// order of opening, as local variables do.
MessageThreadWatchdog::Scope::~Scope()
{
    openScope.store (previous);
}

const char* MessageThreadWatchdog::currentScope() noexcept
{
    return openScope.load();
}
