// Fixture generation shared by the benchmarks: sizes from the environment, and audio files
// synthesised on the spot so the benchmarks need nothing on disk. Called from benchmark setup on the benchmark thread.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace benchfixtures
{
// The whole number in environment variable `name`, at least `minimum`; `fallback` when unset.
int envCount (const char* name, int fallback, int minimum);

// Writes the buffer as a WAV file of the given bit depth, replacing any file there.
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bitsPerSample = 16);

// Two sine channels, 220 Hz left and 330 Hz right, at 0.4 amplitude.
juce::AudioBuffer<float> stereoSine (double rate, double seconds);

// One sample at time t of a groove: a 55 Hz bass with a noise click on every beat.
float grooveSample (double t, double bpm, juce::Random& random);

// One sample at time t of a noise hit decaying over about a sixth of a second.
float noiseHitSample (double t, juce::Random& random);

// A window bench's private home: "bench-homes/<name>" beside the benchmark program, in the
// build folder rather than the working directory, so a run leaves nothing in a checkout.
// What is in it from an earlier run is the caller's to keep or clear.
juce::File benchHome (const juce::String& name);

// Points HOME, the XDG folders and TMPDIR at benchHome (name), with its four sub-folders made;
// what was in it is cleared first when `fresh`. Returns the home.
juce::File useBenchHome (const juce::String& name, bool fresh);

// Makes the bench home `homeName` afresh (useBenchHome) and copies into it, as its library,
// the file the environment variable `envName` names (the shared million-row library when
// unset). False, with `why` said, when there is no such file or it cannot be copied.
bool copyLibraryIntoFreshHome (const char* envName, const juce::String& homeName, juce::File& home, juce::String& why);

// The first `count` frames of a stall's stack, one a line, each cut to `width` characters,
// without the watchdog's own frames and the signal's (not what the thread was doing).
juce::String topStackFrames (const juce::String& stack, int count, int width);

// The idle window's baseline: the longest stall of the message loop over `idleMs` with
// nothing to do, and five repaints of the whole window (the software renderer), `gapMs`
// apart, in ms and sorted.
struct IdleWindowBaseline
{
    double longestIdleStallMs = 0.0;
    std::vector<double> repaintMs;
};
IdleWindowBaseline measureIdleWindow (juce::Component& window, int idleMs, int gapMs);

// Runs the message loop (1 ms steps, fine enough to time a window) until `condition` holds or
// `timeoutMs` pass; the condition's last answer.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

// Runs the message loop as the application's own loop does, until `condition` holds: asleep
// in poll until an event or message arrives, so an event is taken up as soon as it comes
// (pumpUntil sleeps up to a millisecond in between). The condition is looked at after each
// dispatch, so whatever makes it true must also post a message to wake the loop.
void runLoopAsTheAppDoes (const std::function<bool()>& condition);

// Every audio file under the real drum kits' folder (Debian's hydrogen packages, or the
// folder VELTO_BENCH_KITS_DIR names), in a stable order; empty when none is installed.
std::vector<juce::File> kitFiles();

// CPU seconds the calling thread has used; unlike wall time, barely moved by other work on
// a shared machine.
double threadCpuSeconds();

// Seconds to decode every file in full, in the analysis' chunk size, through the readers
// `open` makes (files it cannot open are skipped).
double decodeAll (const std::vector<juce::File>& files,
                  const std::function<std::unique_ptr<juce::AudioFormatReader> (const juce::File&)>& open);
} // namespace benchfixtures
