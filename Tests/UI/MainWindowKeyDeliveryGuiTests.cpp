// A key pressed on the X server reaches the list at once, even when the window reads it off
// its connection while waiting for the answer to another request (a pointer query of a timer,
// the check for finished paints before a repaint) instead of in its event loop: then nothing
// else would wake the loop for it until the next X event, often the key's own release.
#include "Platform/XEventQueueRelay.h"
#include "Support/FocusedHitsList.h"
#include "Support/RealPointer.h"
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "Support/XPropertyReads.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (UIMainWindowKeyDeliveryGui, AKeyPressReadAheadByAnotherRequestStepsTheListAtOnce)
{
    constexpr int total = 8;
    ASSERT_NO_FATAL_FAILURE (writeHitsLibrary ("key-read-ahead", total));

    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    ASSERT_TRUE (XEventQueueRelay::isInstalled());
    ASSERT_NO_FATAL_FAILURE (focusListAtFirstRow (ui, total));
    // Down goes down on the server, and a request that waits for an answer, made before the
    // loop runs again (here: whether the window is minimised), reads the press off the
    // connection into Xlib's queue. Then the server is held, as a busy server is: nothing more
    // reaches the window until it lets go, so only the press already read can be taken. The
    // hold lasts until the press is taken (seconds at most, when it waits for the next event),
    // however slow a loaded machine is; the key does not repeat meanwhile.
    // A press taken after the hold says the press waited for the next X event, unless the
    // window's loop did not run during the hold (it waited on the held server for a request of
    // its own first, a timer's or a paint's, on a loaded machine), or the press had not
    // reached the window when it asked (a loaded server passing it on late): such a press
    // says nothing, and another is tried. A message posted when the hold begins runs after
    // the relay's: run while held, the loop was free to take the press.
    const KeyRepeatOff noRepeat ("Down");
    ASSERT_TRUE (noRepeat.isOff());
    auto* peer = main.getTopLevelComponent()->getPeer();
    ASSERT_NE (peer, nullptr);
    struct Probe
    {
        ServerGrab* grab = nullptr;
        bool ran = false, ranWhileHeld = false;
    };
    int told = 0;
    for (int trial = 0; trial < 5 && told == 0; ++trial)
    {
        // The window settles: no paint or other event of its own is on its way.
        pumpFor (300);
        const int before = table.getSelectedRow();
        bool takenWhileHeld = false, taken = false, readAhead = false;
        const auto probe = std::make_shared<Probe>();
        std::unique_ptr<ServerGrab> grab;
        {
            const XKeyPressesTaken watch ([&]
            {
                if (taken)
                    return;
                taken = true;
                takenWhileHeld = grab != nullptr && grab->isHeld();
            });
            ASSERT_TRUE (ui.waitUntil ([] { return xEventsHeldInQueue() == 0; }));
            ASSERT_TRUE (sendRealKey ("Down", true));
            struct Release
            {
                ~Release() { sendRealKey ("Down", false); }
            } release;
            // The press on the window's connection (a loaded server passes it on late), then read.
            waitForXInputToRead (2000);
            ASSERT_FALSE (peer->isMinimised());
            readAhead = xKeyPressHeldInQueue();
            grab = std::make_unique<ServerGrab> (3000);
            ASSERT_TRUE (grab->isHeld());
            probe->grab = grab.get();
            juce::MessageManager::callAsync ([probe]
            {
                probe->ran = true;
                probe->ranWhileHeld = probe->grab != nullptr && probe->grab->isHeld();
            });

            // Taken up without waiting for another event to come; then the server and the key are let go.
            ASSERT_TRUE (ui.waitUntil ([&] { return taken; }, 5000));
            ASSERT_TRUE (ui.waitUntil ([&] { return probe->ran; }));
            probe->grab = nullptr;
            grab.reset();
            EXPECT_TRUE (sendRealKey ("Down", false));
        }
        if (takenWhileHeld)
            ++told;
        else if (readAhead)
            EXPECT_FALSE (probe->ranWhileHeld) << "the press waited in Xlib's queue for the next X event";
        ASSERT_FALSE (HasFailure());
        ASSERT_TRUE (ui.waitUntil ([&] { return table.getSelectedRow() == before + 1; })) << table.getSelectedRow();
        ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == browser.cache.getRow (before + 1)->id; }));
    }
    EXPECT_EQ (told, 1) << "in every press the window's loop was held up until the server was let go";
}
