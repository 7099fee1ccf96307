/*
 * Works out per-tick answers from plain values. State lives with the caller, who passes
 * countdowns, flags and counters by reference, except in EndTracker, which remembers the previous
 * tick itself. EndTracker::tick must therefore see the ticks in order, and its answer can be fed
 * to shouldRestartLoop.
 */
#include "HeartbeatPlanner.h"

#include <utility>

bool HeartbeatPlanner::stepCountdown (int& countdown) noexcept
{
    // A countdown of 1 drops to 0 and fires in the same call; a negative one is idle and passes
    // through untouched.
    if (countdown > 0)
        --countdown;
    if (countdown != 0)
        return false;
    countdown = -1;
    return true;
}

HeartbeatPlanner::DeferredLoad HeartbeatPlanner::stepDeferredLoad (int& countdown, DeferredLoad& pending) noexcept
{
    if (countdown > 0)
        --countdown;
    if (countdown != 0)
        return {};

    countdown = -1;
    // The exchange leaves a default load with row -1 behind, so the same load is not handed out
    // twice.
    return std::exchange (pending, DeferredLoad {});
}

bool HeartbeatPlanner::consumeFlag (std::atomic<bool>& flag) noexcept
{
    // Reading and clearing are one atomic step; done apart, a raise landing between them would be
    // lost.
    return flag.exchange (false);
}

double HeartbeatPlanner::progressValue (bool enrolling, int enrolTotal, int enrolDone, bool analysisRunning,
                                        double analysisProgress, double variationProgress) noexcept
{
    if (enrolling)
        return enrolTotal > 0 ? (double) enrolDone / (double) enrolTotal : -1.0;
    if (analysisRunning)
        return analysisProgress;
    return variationProgress >= 0.0 ? variationProgress : -1.0;
}

bool HeartbeatPlanner::progressShown (bool wasShown, double value) noexcept
{
    if (! wasShown)
        return value >= 0.0;
    // A hidden bar needs 0 or more to appear, but a shown one stays through rounding noise such as
    // -1e-7 and goes at -1.
    return ! (value < -1e-6);
}

juce::String HeartbeatPlanner::formatCount (int count)
{
    if (count > 999)
        return juce::String ((double) count / 1000.0, 1) + "k";
    return juce::String (count);
}

juce::String HeartbeatPlanner::analyzeButtonText (bool analysisRunning, const juce::String& statusText, bool enrolling,
                                                  int found, int total, int done)
{
    if (analysisRunning)
        return statusText;
    if (enrolling)
    {
        if (total == 0)
            return "Found " + formatCount (found);
        return "Save " + formatCount (done) + "/" + formatCount (total);
    }
    if (statusText.isNotEmpty())
        return statusText;
    return "Analyze";
}

juce::String HeartbeatPlanner::formatTime (double seconds)
{
    const int minutes = (int) seconds / 60;
    // 75.5 seconds gives 1 minute and 15.5 left over, shown as "01:15.50".
    return juce::String::formatted ("%02d:%05.2f", minutes, seconds - 60.0 * minutes);
}

juce::String HeartbeatPlanner::timeDisplayText (double position, double length, bool hasSelection,
                                                double selectionStart, double selectionEnd)
{
    // A selection dragged backwards still prints its earlier edge first.
    if (hasSelection)
        return "[" + formatTime (juce::jmin (selectionStart, selectionEnd)) + " / "
               + formatTime (juce::jmax (selectionStart, selectionEnd)) + "]";
    return formatTime (position) + " / " + formatTime (length);
}

bool HeartbeatPlanner::EndTracker::tick (bool playing, double position, double length, juce::uint32 engineEnds) noexcept
{
    // The position test keeps an empty length from counting as an end: 0 >= 0 - 0.05 would hold.
    const bool stoppedAtEnd = wasPlaying && ! playing && position > 0.0 && position >= length - endMarginSec;
    const bool engineEnded = engineEnds != seenEngineEnds;
    const bool ended = ! playing && ! stopRequested && (stoppedAtEnd || engineEnded);
    // Taken over even when a requested stop hid the end, so that end is not reported on a later
    // tick.
    seenEngineEnds = engineEnds;
    wasPlaying = playing;
    if (playing)
        stopRequested = false;
    return ended;
}

bool HeartbeatPlanner::shouldRestartLoop (bool loop, bool endedByItself) noexcept
{
    return loop && endedByItself;
}

bool HeartbeatPlanner::shouldRecheckMissing (bool foreground, bool wasForeground, juce::int64 nowMs,
                                             juce::int64 lastCheckMs) noexcept
{
    return foreground && ! wasForeground && nowMs - lastCheckMs >= 5001;
}

bool HeartbeatPlanner::stepMountPoll (int& ticksSincePoll) noexcept
{
    // Starting from 0, calls 1 to 59 return false and the 60th finds 59 and fires.
    if (ticksSincePoll++ < 59)
        return false;
    ticksSincePoll = 0;
    return true;
}
