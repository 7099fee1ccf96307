// Starts the built application on this test run's private home, waits for its window,
// asks the window manager to close it and checks that it exits cleanly and in time.
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#ifndef VELTO_APP_PATH
 #define VELTO_APP_PATH ""
#endif

namespace
{
juce::String run (const juce::StringArray& args, int timeoutMs = 5000)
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
juce::String findVeltoWindow()
{
    for (auto line : juce::StringArray::fromLines (run ({ "xwininfo", "-root", "-tree" })))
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

bool haveWindowManagerTools()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty()
        && juce::File ("/usr/bin/wmctrl").existsAsFile();
}
} // namespace

TEST (UIAppSmokeGui, StartsShowsItsWindowAndExitsCleanlyOnClose)
{
    if (! haveWindowManagerTools())
        GTEST_SKIP() << "needs an X display with a window manager and wmctrl";
    if (run ({ "wmctrl", "-m" }).isEmpty())
        GTEST_SKIP() << "no EWMH window manager running";

    const juce::File app (VELTO_APP_PATH);
    ASSERT_TRUE (app.existsAsFile()) << app.getFullPathName();

    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray { app.getFullPathName() }, 0));

    juce::String windowId;
    const auto windowShown = velto::test::pumpUntil ([&] {
        windowId = findVeltoWindow();
        return windowId.isNotEmpty();
    }, 30000);
    if (! windowShown)
        process.kill();
    ASSERT_TRUE (windowShown) << "no window titled Velto appeared";

    // Ask as the window manager's close button would: the app gets WM_DELETE_WINDOW.
    // A window that is mapped but not yet managed ignores the request, so it is repeated.
    bool exited = false;
    for (int attempt = 0; attempt < 15 && ! exited; ++attempt)
    {
        run ({ "wmctrl", "-i", "-c", windowId });
        exited = process.waitForProcessToFinish (1000);
    }
    if (! exited)
        process.kill();
    ASSERT_TRUE (exited) << "the app did not exit within 15 s of the close request";
    EXPECT_EQ (process.getExitCode(), 0u);

}
