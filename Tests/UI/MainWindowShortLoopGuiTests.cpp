// A one-bar loop at a fast tempo lasts under 1.5 s. Dropped on the window in a folder whose
// name says nothing, it is listed as a loop with its tempo, beside a single hit of the same
// length that stays a one-shot without one.
#include "Controllers/LibraryFolderController.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"
#include "CachedRows.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velto::test;

TEST (UIMainWindowShortLoopGui, AOneBarLoopInAPlainFolderIsListedAsALoopWithItsTempo)
{
    constexpr double rate = 44100.0;
    const auto folder = makeTempFolder ("short-loop-window").getChildFile ("Pack");
    folder.createDirectory();
    ASSERT_TRUE (writeMono (folder.getChildFile ("a_groove.wav"), clickTrain (180.0, 240.0 / 180.0, rate)));
    auto hit = noise (240.0 / 180.0, rate, 0.9f, 8);
    for (size_t i = 0; i < hit.size(); ++i)
        hit[i] *= (float) std::exp (-(double) i / rate / 0.2);
    ASSERT_TRUE (writeMono (folder.getChildFile ("b_hit.wav"), hit));

    WindowDriver ui;
    auto& browser = *ui.main().getBrowserController();
    const int before = browser.rowCount.load();
    ASSERT_TRUE (ui.dropFiles ({ folder.getFullPathName() }));
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return ! ui.main().getFolderController()->enrolling.load()
                                       && browser.rowCount.load() == before + 2 && ! ui.main().getAnalysisStatus().running;
                            },
                            30000));
    ui.main().getSearchBox().setText ("", true);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return cachedRowHas (browser, "a_groove.wav", [] (auto& r) { return r.durationMs > 0; })
                                       && cachedRowHas (browser, "b_hit.wav", [] (auto& r) { return r.durationMs > 0; });
                            }));

    const auto loop = *cachedRecordOf (browser, "a_groove.wav");
    EXPECT_EQ (loop.bpm, 180);
    EXPECT_TRUE (loop.isLoop);
    const auto oneShot = *cachedRecordOf (browser, "b_hit.wav");
    EXPECT_EQ (oneShot.bpm, 0);
    EXPECT_FALSE (oneShot.isLoop);
}
