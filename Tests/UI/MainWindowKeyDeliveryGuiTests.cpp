// A key pressed on the X server reaches the list at once, even when the window reads it off
// its connection while waiting for the answer to another request (a pointer query of a timer,
// the check for finished paints before a repaint) instead of in its event loop: then nothing
// else would wake the loop for it until the next X event, often the key's own release.
#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"
#include "Platform/XEventQueueRelay.h"
#include "Support/AudioFixtures.h"
#include "Support/RealPointer.h"
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "Support/XPropertyReads.h"
#include "UI/AppSettings.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (UIMainWindowKeyDeliveryGui, AKeyPressReadAheadByAnotherRequestStepsTheListAtOnce)
{
    {
        juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
        props.setValue ("randomOnStartup", false);
        props.setValue ("autoLoadOnStartup", false);
        ASSERT_TRUE (props.save());
    }
    constexpr int total = 4;
    {
        const auto folder = makeTempFolder ("key-read-ahead");
        std::vector<juce::String> paths;
        for (int i = 0; i < total; ++i)
        {
            const auto file = folder.getChildFile ("hit_" + juce::String (i) + ".wav");
            ASSERT_TRUE (writeMono (file, sine (220.0 + 20.0 * i, 0.05, 22050.0, 0.5f), FixtureSpec {}));
            paths.push_back (file.getFullPathName());
        }
        DatabaseManager database (AppPaths::databaseFile());
        ASSERT_EQ (database.insertSampleBatch (paths), total);
    }

    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    ASSERT_TRUE (XEventQueueRelay::isInstalled());
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == total && browser.cache.hasRow (total - 1); }));
    ASSERT_TRUE (WindowDriver::bringToFront (*main.getTopLevelComponent()));
    ASSERT_TRUE (ui.waitUntil ([&]
    {
        if (! table.hasKeyboardFocus (true))
            table.grabKeyboardFocus();
        return table.hasKeyboardFocus (true);
    }));
    table.selectRow (0);
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == browser.cache.getRow (0)->id; }));
    // The window settles: no paint or other event of its own is on its way.
    pumpFor (300);

    // Down goes down on the server, and a request that waits for an answer, made before the
    // loop runs again (here: whether the window is minimised), reads the press off the
    // connection into Xlib's queue. Then the server is held, as a busy server is: nothing more
    // reaches the window until it lets go, so only the press already read can be taken. The
    // hold lasts until the press is taken (seconds at most, when it waits for the next event),
    // however slow a loaded machine is; the key does not repeat meanwhile.
    const KeyRepeatOff noRepeat ("Down");
    ASSERT_TRUE (noRepeat.isOff());
    bool takenWhileHeld = false, taken = false;
    std::unique_ptr<ServerGrab> grab;
    const XKeyPressesTaken watch ([&]
    {
        if (taken)
            return;
        taken = true;
        takenWhileHeld = grab != nullptr && grab->isHeld();
    });
    ASSERT_TRUE (sendRealKey ("Down", true));
    struct Release
    {
        ~Release() { sendRealKey ("Down", false); }
    } release;
    auto* peer = main.getTopLevelComponent()->getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_FALSE (peer->isMinimised());
    grab = std::make_unique<ServerGrab> (3000);
    ASSERT_TRUE (grab->isHeld());

    // Taken up without waiting for another event to come; then the server and the key are let go.
    ASSERT_TRUE (ui.waitUntil ([&] { return taken; }, 5000));
    grab.reset();
    EXPECT_TRUE (sendRealKey ("Down", false));
    EXPECT_TRUE (takenWhileHeld) << "the press waited in Xlib's queue for the next X event";
    EXPECT_TRUE (ui.waitUntil ([&] { return table.getSelectedRow() == 1; }));
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == browser.cache.getRow (1)->id; }));
}
