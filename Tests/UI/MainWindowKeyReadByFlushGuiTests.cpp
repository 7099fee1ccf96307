// A key press that a flush of the window's X connection reads, outside the window's own
// handling of its events, reaches the list at once. The window flushes when it gives up a
// paint image (after a few idle seconds, or to paint a larger area), and Xlib flushes by
// itself whenever its output buffer is full: no call that waits for an answer is involved,
// and the press would wait in Xlib's queue for the next X event, often its own release.
#include "Platform/XEventQueueRelay.h"
#include "Support/FocusedHitsList.h"
#include "Support/RealPointer.h"
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "Support/XPaintImage.h"
#include "Support/XPropertyReads.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (UIMainWindowKeyReadByFlushGui, AKeyPressReadByAFlushStepsTheListAtOnce)
{
    constexpr int total = 8;
    ASSERT_NO_FATAL_FAILURE (writeHitsLibrary ("key-flush", total));

    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    ASSERT_TRUE (XEventQueueRelay::isInstalled());
    ASSERT_NO_FATAL_FAILURE (focusListAtFirstRow (ui, total));

    // Down goes down on the server and reaches the connection; before the loop runs again a
    // paint image is given up, and its flush reads the press into Xlib's queue. Then the server
    // is held, as a busy server is, so that no later event can carry the press along, and a
    // message is posted: the press is taken before that message runs, or it waited (until some
    // later X call happened to look, or the hold ended by itself after seconds). A trial says
    // nothing when the loop did not run during the hold (it waited on the held server for a
    // request of a timer's, posted first), or when the flush read something else (the press
    // reached the connection late): another is tried.
    const KeyRepeatOff noRepeat ("Down");
    ASSERT_TRUE (noRepeat.isOff());
    struct Probe
    {
        ServerGrab* grab = nullptr;
        bool ran = false, ranWhileHeld = false;
    };
    int told = 0, readByFlush = 0;
    for (int trial = 0; trial < 5 && told == 0; ++trial)
    {
        pumpFor (300);
        const int before = table.getSelectedRow();
        XPaintImage image (256, 256);
        ASSERT_TRUE (image.exists());
        bool taken = false, takenFirst = false, readAhead = false;
        const auto probe = std::make_shared<Probe>();
        std::unique_ptr<ServerGrab> grab;
        {
            const XKeyPressesTaken watch ([&]
            {
                if (taken)
                    return;
                taken = true;
                takenFirst = grab != nullptr && grab->isHeld() && ! probe->ran;
                // What the press sets off may wait on the server: no need to hold it any longer.
                if (grab != nullptr)
                    grab->release();
            });
            // Nothing on its way that could carry the press along: no event queued, no take-up
            // posted, nothing held back to send that the server would answer.
            const auto settled = [&]
            {
                for (int attempt = 0; attempt < 50; ++attempt)
                {
                    if (! ui.waitUntil ([] { return xEventsHeldInQueue() == 0 && ! XEventQueueRelay::isTakeUpPending(); }))
                        return false;
                    syncXConnection();
                    if (xEventsHeldInQueue() == 0 && ! XEventQueueRelay::isTakeUpPending())
                        return true;
                }
                return false;
            };
            ASSERT_TRUE (settled());
            ASSERT_TRUE (sendRealKey ("Down", true));
            struct Release
            {
                ~Release() { sendRealKey ("Down", false); }
            } release;
            waitForXInputToRead (2000);
            ASSERT_FALSE (xKeyPressHeldInQueue());
            image.giveUp();
            readAhead = xKeyPressHeldInQueue();
            grab = std::make_unique<ServerGrab> (3000);
            ASSERT_TRUE (grab->isHeld());
            probe->grab = grab.get();
            juce::MessageManager::callAsync ([probe]
            {
                probe->ran = true;
                probe->ranWhileHeld = probe->grab != nullptr && probe->grab->isHeld();
            });

            ASSERT_TRUE (ui.waitUntil ([&] { return taken; }, 5000));
            ASSERT_TRUE (ui.waitUntil ([&] { return probe->ran; }));
            probe->grab = nullptr;
            grab.reset();
            EXPECT_TRUE (sendRealKey ("Down", false));
        }
        if (readAhead)
        {
            ++readByFlush;
            if (takenFirst)
                ++told;
            else
                EXPECT_FALSE (probe->ranWhileHeld) << "the press waited in Xlib's queue for a later X call or event";
        }
        ASSERT_FALSE (HasFailure());
        ASSERT_TRUE (ui.waitUntil ([&] { return table.getSelectedRow() == before + 1; })) << table.getSelectedRow();
        ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == browser.cache.getRow (before + 1)->id; }));
    }
    EXPECT_GT (readByFlush, 0) << "no press reached the connection before the flush";
    EXPECT_EQ (told, 1) << "in every press the window's loop was held up until the server was let go";
}
