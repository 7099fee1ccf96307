// Starts the built application on this test run's private home, waits for its window,
// asks the window manager to close it and checks that it exits cleanly and in time.
#include "Support/AppProcess.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#ifndef VELTO_APP_PATH
 #define VELTO_APP_PATH ""
#endif

using velto::test::findVeltoWindow;

TEST (UIAppSmokeGui, StartsShowsItsWindowAndExitsCleanlyOnClose)
{
    if (const auto missing = velto::test::missingWindowManagerTools(); missing.isNotEmpty())
        GTEST_SKIP() << missing;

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

    // Task bars and wmctrl read the UTF-8 title, not only the old WM_NAME. The two are set
    // one after the other, so the window can be found by its old name a moment before.
    EXPECT_TRUE (velto::test::pumpUntil ([&] {
        return velto::test::runCommand ({ "xprop", "-id", windowId, "_NET_WM_NAME" }).contains ("= \"Velto\"");
    }, 10000)) << "the window has no UTF-8 title \"Velto\"";

    // Ask as the window manager's close button would: the app gets WM_DELETE_WINDOW.
    // A window that is mapped but not yet managed ignores the request, so it is repeated.
    const bool exited = velto::test::closeWindowAndWait (process, windowId);
    if (! exited)
        process.kill();
    ASSERT_TRUE (exited) << "the app did not exit within 15 s of the close request";
    EXPECT_EQ (process.getExitCode(), 0u);
}
