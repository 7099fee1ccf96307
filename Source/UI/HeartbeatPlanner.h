#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// The decisions of the main window's 33 ms heartbeat that do not need a component:
// countdowns, one-shot flags, the progress value and the texts shown by the analyse
// button and the time display. The window gathers the inputs from its objects and
// applies the answers, so each step can be checked with plain values.
// Owned by MainComponent; message thread only (the refilter flag is the only atomic
// it touches, written by other threads).
class HeartbeatPlanner
{
public:
    // A countdown of ticks: above 0 counts down, exactly 0 fires once and becomes -1.
    // True when it fires this tick.
    static bool stepCountdown (int& countdown) noexcept;

    // The deferred load of a selected row: the row, and what it showed when selected (the
    // sample, -1 when not known, and the list it was a row of), so that a list replaced
    // meanwhile loads that sample, or nothing, and never what has come to that row since.
    struct DeferredLoad
    {
        int row = -1;
        int sampleId = -1;
        int listGeneration = -1;
        bool play = false;
    };
    // Hands over the pending load (row -1: none) and clears it when the countdown fires.
    static DeferredLoad stepDeferredLoad (int& countdown, DeferredLoad& pending) noexcept;

    // Reads and clears a flag raised by another thread; true at most once per raise.
    static bool consumeFlag (std::atomic<bool>& flag) noexcept;

    // The progress bar's value: enrolment first, then analysis, then a variation job;
    // -1 when nothing runs (or an enrolment has no total yet).
    static double progressValue (bool enrolling, int enrolTotal, int enrolDone,
                                 bool analysisRunning, double analysisProgress,
                                 double variationProgress) noexcept;

    // The bar's visibility after this tick, with hysteresis around zero.
    static bool progressShown (bool wasShown, double value) noexcept;

    // Counts above 999 in thousands with one decimal ("1.2k").
    static juce::String formatCount (int count);

    // The analyse button's text.
    static juce::String analyzeButtonText (bool analysisRunning, const juce::String& statusText,
                                           bool enrolling, int found, int total, int done);

    // "mm:ss.ss" of a time in seconds.
    static juce::String formatTime (double seconds);

    // The time display: the selection in brackets, else position over length.
    static juce::String timeDisplayText (double position, double length, bool hasSelection,
                                         double selectionStart, double selectionEnd);

    // Follows the engine from tick to tick and tells when playback stopped because it
    // reached the end by itself (not a stop or a pause near the end). Either this tick
    // finds the engine stopped at the end, or the engine counted an end since the last
    // tick: its own end handling may already have moved the position back to the start.
    class EndTracker
    {
    public:
        // A stop or pause requested by the user or the window; it holds until a tick sees
        // playback again, so an end the engine counts late is not taken for a natural one.
        void noteStopRequested() noexcept { stopRequested = true; }

        // One tick; `engineEnds` is the engine's running count of ends. True on the tick
        // where playback is found ended by itself.
        bool tick (bool playing, double position, double length, juce::uint32 engineEnds) noexcept;

    private:
        bool wasPlaying = false;
        bool stopRequested = false;
        juce::uint32 seenEngineEnds = 0;
    };

    // The loop restart decision of a tick where the engine is not playing.
    static bool shouldRestartLoop (bool loop, bool endedByItself) noexcept;

    static constexpr double endMarginSec = 0.05;

    // Coming to the front re-checks missing files, at most once per 5001 ms.
    static bool shouldRecheckMissing (bool foreground, bool wasForeground, juce::int64 nowMs,
                                      juce::int64 lastCheckMs) noexcept;

    // Counts the ticks between mount polls; true on every 60th tick, which starts one.
    static bool stepMountPoll (int& ticksSincePoll) noexcept;
};
