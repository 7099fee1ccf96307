/*
 * Starts a program with three pipes as its standard streams and offers the calls to feed, watch,
 * signal and collect it. launch hands the caller a pid and three non-blocking descriptors;
 * writeAll feeds the input, while reading the outputs is left to the caller. hasEnded only looks,
 * leaving the ended child for reap, so its pid cannot be reused in between. signalGroup relies on
 * launch having made the child the leader of its own process group.
 */
#include "PipedChildProcess.h"
#include "SpawnArguments.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace PipedChildProcess
{
// Setting -1 makes a second call harmless, which launch needs: its cleanup runs over all six ends
// after some are already closed.
void closeFd (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

void setCloexec (int fd)
{
    const int flags = ::fcntl (fd, F_GETFD);
    if (flags >= 0)
        ::fcntl (fd, F_SETFD, flags | FD_CLOEXEC);
}

void setNonBlocking (int fd)
{
    const int flags = ::fcntl (fd, F_GETFL);
    if (flags >= 0)
        ::fcntl (fd, F_SETFL, flags | O_NONBLOCK);
}

juce::Result launch (const juce::StringArray& argv, const juce::File& workingDirectory, Handles& out)
{
    // Cleared first, so that after any failure the handles read as -1.
    out = {};
    if (argv.isEmpty() || ! juce::File::isAbsolutePath (argv[0]))
        return juce::Result::fail ("The program to start needs an absolute path");

    // Created close-on-exec, so no other child started meanwhile inherits them; the
    // spawn's dup2 onto 0, 1 and 2 clears the flag for this child only.
    int in[2] = { -1, -1 }, outPipe[2] = { -1, -1 }, err[2] = { -1, -1 };
    auto closeAll = [&]
    {
        for (int* p : { in, outPipe, err })
        {
            closeFd (p[0]);
            closeFd (p[1]);
        }
    };
    if (::pipe2 (in, O_CLOEXEC) != 0 || ::pipe2 (outPipe, O_CLOEXEC) != 0 || ::pipe2 (err, O_CLOEXEC) != 0)
    {
        // Read before closeAll, since closing may change errno.
        const juce::String reason (std::strerror (errno));
        closeAll();
        return juce::Result::fail ("Could not create pipes for the program: " + reason);
    }

    const SpawnArguments args (argv);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, in[0], 0);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, err[1], 2);
    // File actions run in the order they were added, so this must follow the dup2 calls: it closes
    // everything from 3 up, including the pipes' original descriptors.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);
    const std::string folder = workingDirectory.getFullPathName().toStdString();
    if (workingDirectory != juce::File() && workingDirectory.isDirectory())
        posix_spawn_file_actions_addchdir_np (&actions, folder.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t all;
    sigfillset (&all);
    // Ignored signals and the signal mask would otherwise be inherited from this process.
    posix_spawnattr_setsigdefault (&attributes, &all);
    sigset_t none;
    sigemptyset (&none);
    posix_spawnattr_setsigmask (&attributes, &none);
    // Group 0 means a new group whose id is the child's pid, which is what signalGroup addresses.
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int error = ::posix_spawn (&pid, args.program(), &actions, &attributes, args.get(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);

    // The child's ends must be closed here: while this process held a write end of the output
    // pipes, reading them would never reach end of file.
    closeFd (in[0]);
    closeFd (outPipe[1]);
    closeFd (err[1]);

    if (error != 0)
    {
        closeAll();
        return juce::Result::fail ("Could not start " + argv[0] + ": " + juce::String (std::strerror (error)));
    }

    out.pid = pid;
    out.stdinFd = in[1];
    out.stdoutFd = outPipe[0];
    out.stderrFd = err[0];
    setNonBlocking (out.stdinFd);
    setNonBlocking (out.stdoutFd);
    setNonBlocking (out.stderrFd);
    return juce::Result::ok();
}

bool hasEnded (int pid)
{
    if (pid <= 0)
        return true;
    siginfo_t info {};
    for (;;)
    {
        // With WNOHANG the call also succeeds while the child runs, leaving si_pid at 0, so the
        // pid comparison tells the two cases apart. WNOWAIT leaves the child to be collected by
        // reap.
        if (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid;
        if (errno != EINTR)
            return true; // ECHILD: not ours any more
    }
}

void reap (int pid, bool block)
{
    if (pid <= 0)
        return;
    int status = 0;
    // Repeats only when interrupted by a signal. Without block, a child still running is left
    // uncollected.
    while (::waitpid (pid, &status, block ? 0 : WNOHANG) < 0 && errno == EINTR) {}
}

void signalGroup (int pid, int signalNumber)
{
    // A negative pid addresses the whole group. The guard matters: 0 would signal our own group,
    // and the unset -1 would turn into process 1.
    if (pid > 0)
        ::kill (-pid, signalNumber);
}

// Expects a non-blocking descriptor, as launch sets up. The time limit is checked only when the
// pipe is full: of 100,000 bytes into an empty 65,536-byte pipe, the first write takes 65,536, and
// the other 34,464 wait in poll for the reader. With a timeout of 0, a full pipe fails at once.
bool writeAll (int fd, const char* data, size_t size, int timeoutMs)
{
    if (fd < 0)
        return false;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    size_t done = 0;
    while (done < size)
    {
        const auto written = ::write (fd, data + done, size - done);
        if (written > 0)
        {
            done += (size_t) written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= end)
                return false;
            pollfd p { fd, POLLOUT, 0 };
            ::poll (&p, 1, (int) (end - now));
            continue;
        }
        return false;
    }
    return true;
}
} // namespace PipedChildProcess
