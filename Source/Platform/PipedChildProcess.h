#pragma once

#include <juce_core/juce_core.h>

// A child program spoken to through pipes on its standard input, output and error.
// It is started by absolute path with an argument vector (never through a shell), in a
// process group of its own (so signals reach anything it starts), with every signal at
// its default disposition and an empty signal mask, and with no descriptor of ours but
// its three pipes. The pipe ends we keep are close-on-exec; standard input is
// non-blocking so a child that stops reading can never hang the writer.
// Stateless functions; any thread. The caller owns the descriptors and must reap the
// child (reap) exactly once.
namespace PipedChildProcess
{
struct Handles
{
    int pid = -1;
    int stdinFd = -1;  // write end, non-blocking
    int stdoutFd = -1; // read end, non-blocking
    int stderrFd = -1; // read end, non-blocking
};

// argv[0] must be an absolute path. An empty working directory keeps ours.
// On failure nothing is left open and no child exists; the message says why.
juce::Result launch (const juce::StringArray& argv, const juce::File& workingDirectory, Handles& out);

// True when the child has ended (it stays a zombie until reap). Also true when it is
// not our child any more (already reaped elsewhere).
bool hasEnded (int pid);

// Collects the ended child; with block, waits for it.
void reap (int pid, bool block);

// Sends the signal to the child's whole process group.
void signalGroup (int pid, int signalNumber);

// Writes all bytes, waiting at most timeoutMs in total while the pipe is full.
// False on any error (the reader gone, the time up).
bool writeAll (int fd, const char* data, size_t size, int timeoutMs);

// Closes the descriptor when it is open and sets it to -1.
void closeFd (int& fd);

// Adds FD_CLOEXEC (and O_NONBLOCK when asked); a descriptor whose flags cannot be read
// is left as it is.
void setCloexec (int fd);
void setNonBlocking (int fd);
} // namespace PipedChildProcess
