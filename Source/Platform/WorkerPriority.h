#pragma once

#include <juce_core/juce_core.h>

// Background work runs below the rest of the process, so that on a busy machine the message
// thread, the audio threads and the X server are scheduled first, while on an idle one the
// workers still get every free core. Two levels: the window's own reads in the background
// (the browser's lists, the columns and paths, the galaxy map's drawing, a pack build) sit a
// few steps down; the passes over the library that nobody is watching (analysis, back-fills,
// peak decoding, cover art, repair, images drawn ahead) sit further down still, so that they
// give way to those reads as well as to the window. Not SCHED_IDLE: that would starve them
// whenever anything else runs. Not the import: the user waits for its rows, and lowered it
// took a tenth longer on two otherwise idle cores. Nor the waveform panel's image, waited for
// after every step through the list. Nor the writers, which the message thread waits for.
// Linux only; elsewhere these do nothing but name threads.
//
// A thread cannot be raised again once lowered, and threads it starts inherit its
// niceness: lower only threads that do background work for their whole life, never the
// message thread, an audio thread or a thread that starts one.
namespace WorkerPriority
{
enum class Level
{
    window, // the window's own background reads and drawing
    library // passes over the library
};

// How many steps of niceness each level runs below the process's main thread.
constexpr int windowSteps = 5;
constexpr int librarySteps = 10;

// The niceness a thread of that level has in this process.
int nicenessOf (Level level) noexcept;

// Names the calling thread as the kernel, the watchdog and a debugger show it (at most 15
// characters are kept).
void nameCurrentThread (const char* name) noexcept;

// Names and lowers the calling thread to the level; a thread already lower stays where it is.
// A null name leaves the name as it is. Calling it again costs next to nothing.
void lowerCurrentThread (Level level, const char* name) noexcept;

// Names and lowers every thread of a pool that has no jobs yet: one short job per thread,
// each held until all have started so that every thread takes one. The caller does not
// wait. A pool emptied in the meantime ends them early.
void lowerPoolThreads (juce::ThreadPool& pool, Level level, const char* name);
// The same without lowering: for pools that run at the process's priority.
void namePoolThreads (juce::ThreadPool& pool, const char* name);

// Niceness of the calling thread and of the process's main thread (0 where there is none).
int currentThreadNiceness() noexcept;
int mainThreadNiceness() noexcept;
// Niceness of another of the process's threads by its kernel id; 0 where there is none.
int threadNiceness (int threadId) noexcept;
// The calling thread's kernel id (0 where there is none).
int currentThreadId() noexcept;
} // namespace WorkerPriority
