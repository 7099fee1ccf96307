#pragma once

// Helpers for tests that start the built application as a separate process and talk to
// its window through the X server and window manager tools (wmctrl, xwininfo, xprop).
#include <juce_core/juce_core.h>

namespace velto::test
{
// Runs a command to its end (at most timeoutMs) and returns what it printed.
inline juce::String runCommand (const juce::StringArray& args, int timeoutMs = 5000)
{
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdOut))
        return {};
    auto out = process.readAllProcessOutput();
    process.waitForProcessToFinish (timeoutMs);
    return out;
}

// The X id of the main window: titled "Velto" and at least the minimum window size
// (start-up briefly shows a small window of the same title), or empty.
inline juce::String findVeltoWindow()
{
    for (auto line : juce::StringArray::fromLines (runCommand ({ "xwininfo", "-root", "-tree" })))
    {
        if (! line.contains ("\"Velto\": ("))
            continue;
        auto tokens = juce::StringArray::fromTokens (line.fromFirstOccurrenceOf (")", false, false), " ", "");
        tokens.removeEmptyStrings();
        const auto size = tokens.isEmpty() ? juce::String() : tokens[0].upToFirstOccurrenceOf ("+", false, false);
        if (size.upToFirstOccurrenceOf ("x", false, false).getIntValue() >= 500
            && size.fromFirstOccurrenceOf ("x", false, false).getIntValue() >= 650)
            return line.trim().upToFirstOccurrenceOf (" ", false, false);
    }
    return {};
}

// An X display with an EWMH window manager and wmctrl, or a reason to skip.
inline juce::String missingWindowManagerTools()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! juce::File ("/usr/bin/wmctrl").existsAsFile())
        return "needs an X display with a window manager and wmctrl";
    if (runCommand ({ "wmctrl", "-m" }).isEmpty())
        return "no EWMH window manager running";
    return {};
}

// Asks as the window manager's close button would (WM_DELETE_WINDOW), repeating while the
// window is not yet managed; true when the process ended within `attempts` seconds.
inline bool closeWindowAndWait (juce::ChildProcess& process, const juce::String& windowId, int attempts = 15)
{
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        runCommand ({ "wmctrl", "-i", "-c", windowId });
        if (process.waitForProcessToFinish (1000))
            return true;
    }
    return false;
}
} // namespace velto::test
