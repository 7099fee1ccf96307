#pragma once

#include <juce_core/juce_core.h>

// Background workers (analysis, peak decoding, the waveform strip's images, cover art, the
// level and fingerprint back-fills) run a few steps of niceness below the rest of the
// process, so that on a busy machine the message thread, the audio threads and the X server
// are scheduled first, while on an idle one the workers still get every free core. Not
// SCHED_IDLE: that would starve them whenever anything else runs. Not the import: the user
// waits for its rows, and lowered it took a tenth longer on two otherwise idle cores. Nor
// the waveform panel's image, waited for after every step through the list. Nor a thread
// holding something the message thread waits for (the writers, the column warm-up's reader).
// Linux only; elsewhere these do nothing.
//
// A thread cannot be raised again once lowered, and threads it starts inherit its
// niceness: lower only threads that do background work for their whole life, never the
// message thread, an audio thread or a thread that starts one.
namespace WorkerPriority
{
// How many steps of niceness the workers run below the process's main thread.
constexpr int backgroundSteps = 5;

// Lowers the calling thread. Calling it again does nothing more.
void lowerCurrentThread() noexcept;

// Lowers every thread of a pool that has no jobs yet: one short job per thread, each held
// until all have started so that every thread takes one. The caller does not wait. A pool
// emptied in the meantime ends them early.
void lowerPoolThreads (juce::ThreadPool& pool);

// Niceness of the calling thread and of the process's main thread (0 where there is none).
int currentThreadNiceness() noexcept;
int mainThreadNiceness() noexcept;
// Niceness of another of the process's threads by its kernel id; 0 where there is none.
int threadNiceness (int threadId) noexcept;
// The calling thread's kernel id (0 where there is none).
int currentThreadId() noexcept;
} // namespace WorkerPriority
