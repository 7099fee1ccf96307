/*
 * Profiles one thread by interrupting it with a signal and recording its call stack from inside
 * the handler. start() installs the handler and notes the calling thread as the target; run(), on
 * a thread of its own, then signals that thread about once a millisecond while it is runnable and
 * appends each stack with its CPU time to the samples. Handler and sampling thread share one
 * static buffer, handed over through an atomic count. heaviest() later turns the raw addresses
 * into names and sums CPU time per distinct call chain, so it belongs after stop().
 */
#include "MessageThreadSampler.h"

#include <algorithm>
#include <map>

#if JUCE_LINUX
 #include <csignal>
 #include <cxxabi.h>
 #include <dlfcn.h>
 #include <execinfo.h>
 #include <fstream>
 #include <pthread.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace
{
#if JUCE_LINUX
// The watchdog has SIGUSR2; this one takes a real-time signal of its own.
int samplerSignal()
{
    // SIGRTMIN is a runtime value in glibc, hence a function and not a constant.
    return SIGRTMIN + 3;
}

constexpr int maxFrames = 40;
void* frames[maxFrames];
// -1 means the handler has not answered yet; zero or more is the number of valid entries in
// frames.
std::atomic<int> frameCount { -1 };

void takeStack (int)
{
    // The release store pairs with the acquire load in run(), so a reader that sees the count also
    // sees the addresses.
    frameCount.store (backtrace (frames, maxFrames), std::memory_order_release);
}

double onCpuMsOf (long tid)
{
    // The first field is the time spent on a core in nanoseconds: 2500000 gives 2.5 ms. An
    // unreadable file gives -1.
    std::ifstream in ("/proc/self/task/" + std::to_string (tid) + "/schedstat");
    unsigned long long run = 0;
    return (in >> run) ? (double) run / 1.0e6 : -1.0;
}

// 'R' when running or ready to run.
char stateOf (long tid)
{
    std::ifstream in ("/proc/self/task/" + std::to_string (tid) + "/stat");
    std::string line;
    std::getline (in, line);
    // The thread name stands in parentheses and may itself hold spaces or ')', so the state is
    // sought after the last one: "12 (a) b) R" gives 'R'.
    const auto close = line.rfind (')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

juce::String demangled (const char* name)
{
    int status = 0;
    // The result is malloc'ed, so it is freed below; a name that is not a mangled C++ one fails
    // here and is kept as it is.
    char* out = abi::__cxa_demangle (name, nullptr, nullptr, &status);
    juce::String result = status == 0 && out != nullptr ? juce::String (out) : juce::String (name);
    std::free (out);
    return result;
}

// Names frames of this program, asking addr2line once for those without an exported name.
struct Namer
{
    std::map<void*, juce::String> names;
    std::map<void*, bool> inProgram;

    void add (void* frame)
    {
        if (names.count (frame) != 0)
            return;
        Dl_info info {};
        const bool found = dladdr (frame, &info) != 0;
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        const bool mine = found && info.dli_fname != nullptr && juce::File (info.dli_fname).getFullPathName() == self;
        inProgram[frame] = mine;
        // An exported symbol wins. A frame of this program without one becomes its offset from the
        // load base, such as "0x1a2b", which resolveOffsets() recognises by its prefix; other
        // frames fall back to their library's file name.
        if (found && info.dli_sname != nullptr)
            names[frame] = demangled (info.dli_sname);
        else if (mine)
            names[frame] = "0x" + juce::String::toHexString ((juce::pointer_sized_int) ((char*) frame - (char*) info.dli_fbase));
        else
            names[frame] = found && info.dli_fname != nullptr ? juce::File (info.dli_fname).getFileName() : juce::String ("?");
    }

    void resolveOffsets()
    {
        juce::StringArray args { "addr2line", "-f", "-C", "-e",
                                 juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName() };
        std::vector<void*> asked;
        for (auto& [frame, name] : names)
            if (name.startsWith ("0x"))
            {
                args.add (name);
                asked.push_back (frame);
            }
        if (asked.empty())
            return;
        juce::ChildProcess addr2line;
        if (! addr2line.start (args))
            return;
        juce::StringArray lines;
        lines.addLines (addr2line.readAllProcessOutput());
        for (size_t i = 0; i < asked.size() && (int) (2 * i) < lines.size(); ++i)
            names[asked[i]] = lines[(int) (2 * i)];
    }
};
#endif
} // namespace

MessageThreadSampler::MessageThreadSampler() = default;

MessageThreadSampler::~MessageThreadSampler()
{
    stop();
}

void MessageThreadSampler::start()
{
#if JUCE_LINUX
    struct sigaction action {};
    void* warm[2];
    backtrace (warm, 2); // loads the unwinder outside the handler
    action.sa_handler = takeStack;
    action.sa_flags = SA_RESTART;
    sigemptyset (&action.sa_mask);
    sigaction (samplerSignal(), &action, nullptr);
    // Two handles to the same thread: the kernel id for the /proc files, the pthread one for
    // pthread_kill.
    messageTid = (long) syscall (SYS_gettid);
    messageThread = (unsigned long) pthread_self();
    stopping = false;
    thread = std::thread ([this] { run(); });
#endif
}

void MessageThreadSampler::stop()
{
    stopping = true;
    // Not joinable when never started or already stopped, so stop() may be called repeatedly. The
    // join also makes samples readable without a lock.
    if (thread.joinable())
        thread.join();
}

void MessageThreadSampler::run()
{
#if JUCE_LINUX
    double lastCpu = onCpuMsOf (messageTid);
    while (! stopping.load())
    {
        std::this_thread::sleep_for (std::chrono::microseconds (1000));
        if (stateOf (messageTid) != 'R')
        {
            // Moves the baseline along, so work done before a wait is not charged to the first
            // sample after it.
            lastCpu = onCpuMsOf (messageTid);
            continue;
        }
        // Must come before the signal, or the previous sample's count would pass for the answer.
        frameCount.store (-1);
        if (pthread_kill ((pthread_t) messageThread, samplerSignal()) != 0)
            continue;
        const auto asked = juce::Time::getMillisecondCounterHiRes();
        while (frameCount.load (std::memory_order_acquire) < 0 && juce::Time::getMillisecondCounterHiRes() - asked < 50.0)
            std::this_thread::yield();
        const int count = frameCount.load (std::memory_order_acquire);
        const double cpu = onCpuMsOf (messageTid);
        // Covers a timeout too, where the count is still -1. lastCpu stays put, so the next sample
        // can carry this span's time.
        if (count <= 2)
            continue;
        Sample s;
        s.atMs = asked;
        s.onCpuMs = juce::jmax (0.0, cpu - lastCpu);
        lastCpu = cpu;
        // The handler's frame and the signal trampoline are not the thread's.
        s.frames.assign (frames + 2, frames + count);
        samples.push_back (std::move (s));
    }
#endif
}

juce::StringArray MessageThreadSampler::heaviest (double fromMs, double toMs, int depth, int lines) const
{
    juce::StringArray out;
#if JUCE_LINUX
    Namer namer;
    for (const auto& s : samples)
        if (s.atMs >= fromMs && s.atMs <= toMs)
            for (auto* f : s.frames)
                namer.add (f);
    // Has to precede the grouping: two addresses in one function differ as offsets but share a
    // name, and only then fall under one key.
    namer.resolveOffsets();
    std::map<juce::String, double> weights;
    for (const auto& s : samples)
    {
        if (s.atMs < fromMs || s.atMs > toMs)
            continue;
        juce::StringArray key;
        // What the thread was in outside this program (a system call, a library), then its
        // innermost frames of this program.
        if (! s.frames.empty() && ! namer.inProgram[s.frames.front()])
            key.add ("[" + namer.names[s.frames.front()] + "]");
        for (auto* f : s.frames)
        {
            if (! namer.inProgram[f])
                continue;
            key.add (namer.names[f].substring (0, 80));
            if (key.size() > depth)
                break;
        }
        // Equal chains add up: samples of 1.0 and 0.8 ms make one entry of 1.8 ms.
        weights[key.joinIntoString (" < ")] += s.onCpuMs;
    }
    std::vector<std::pair<double, juce::String>> sorted;
    for (auto& [k, w] : weights)
        sorted.emplace_back (w, k);
    std::sort (sorted.begin(), sorted.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < sorted.size() && (int) i < lines; ++i)
        out.add (juce::String (sorted[i].first, 1) + " ms  " + sorted[i].second);
#else
    juce::ignoreUnused (fromMs, toMs, depth, lines);
#endif
    return out;
}
