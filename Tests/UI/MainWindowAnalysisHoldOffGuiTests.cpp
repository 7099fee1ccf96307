// The passes over the library give way while the user works the window: a run of the
// analysis starts no new file during a burst of keys and wheel turns, and goes on at once
// after it; the back-fills count such input as a reason to wait.
#include "RepairWindowSupport.h"

#include "Analysis/AnalysisManager.h"
#include "Audio/RmsBackfillJob.h"
#include "Platform/UserActivity.h"
#include "UI/FileBrowserPanel.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace velto::test;

namespace
{
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

// Input marks the window busy for the hold-off and no longer; a wait for it ends when the
// input does, or at its limit under input that never stops.
TEST (UIMainWindowAnalysisHoldOff, InputHoldsTheLibraryPassesOffForAShortWhile)
{
    UserActivity::noteInput();
    EXPECT_TRUE (UserActivity::isRecent());
    EXPECT_TRUE (RmsBackfillJob::isBusy (nullptr, nullptr)) << "the back-fills do not wait for the user";
    std::this_thread::sleep_for (std::chrono::milliseconds (UserActivity::holdOffMs + 20));
    EXPECT_FALSE (UserActivity::isRecent());
    EXPECT_FALSE (RmsBackfillJob::isBusy (nullptr, nullptr));
    EXPECT_FALSE (UserActivity::holdOff ({}, 5000)) << "waited with no input";

    // Input every 10 ms for 200 ms: the wait lasts at least until the hold-off after the last.
    std::atomic<bool> typing { true };
    std::thread user ([&]
                      {
                          const auto end = nowMs() + 200.0;
                          while (nowMs() < end)
                          {
                              UserActivity::noteInput();
                              std::this_thread::sleep_for (std::chrono::milliseconds (10));
                          }
                          typing = false;
                      });
    UserActivity::noteInput();
    const auto started = nowMs();
    EXPECT_TRUE (UserActivity::holdOff ({}, 5000));
    EXPECT_FALSE (typing.load()) << "the wait ended while the input went on";
    EXPECT_GE (nowMs() - started, 200.0 + UserActivity::holdOffMs - 15.0);
    user.join();

    // Under input that never stops, the wait ends at its limit; a stop ends it at once.
    std::atomic<bool> stop { false };
    std::thread endless ([&]
                         {
                             while (! stop.load())
                             {
                                 UserActivity::noteInput();
                                 std::this_thread::sleep_for (std::chrono::milliseconds (10));
                             }
                         });
    UserActivity::noteInput();
    const auto limited = nowMs();
    EXPECT_TRUE (UserActivity::holdOff ({}, 100));
    EXPECT_GE (nowMs() - limited, 95.0);
    EXPECT_LT (nowMs() - limited, 4000.0);
    const auto stopped = nowMs();
    EXPECT_TRUE (UserActivity::holdOff ([] { return true; }, 5000));
    EXPECT_LT (nowMs() - stopped, 2000.0);
    stop = true;
    endless.join();
}

// A run of the analysis over every file starts none while the user steps through the list
// with the arrow keys, nor while the user turns the wheel over it, each for a moment with a
// pause between; it goes on in the pause and analyses every file once the user stops.
TEST (UIMainWindowAnalysisHoldOffGui, ARunStartsNoFileWhileTheUserWorksTheWindowAndGoesOnAfter)
{
    juce::StringArray names;
    for (int i = 0; i < 60; ++i)
        names.add ("hit_" + juce::String (i).paddedLeft ('0', 2) + ".wav");
    LibraryWindow w (names);
    auto& m = w.ui.main();
    m.isForegroundProcess = [] { return false; };
    ASSERT_NE (m.getAnalysisManager(), nullptr);
    auto& c = m.getAnalysisManager()->getCoordinator();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! c.running.load() && c.getNumPoolJobs() == 0; }, 20000));

    // When each file of the run starts; each takes a while, as a longer file would.
    struct Starts
    {
        std::mutex mutex;
        std::vector<double> at;
    };
    auto starts = std::make_shared<Starts>();
    c.analyzeFunction = [starts, engine = c.engine] (const juce::File& file, int id, std::atomic<bool>& cancel,
                                                     const AnalysisEngine::Callback& done)
    {
        {
            const std::lock_guard<std::mutex> lock (starts->mutex);
            starts->at.push_back (nowMs());
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        engine->analyzeFileAsync (file, id, cancel, done);
    };
    const auto startsBetween = [&] (double from, double to)
    {
        const std::lock_guard<std::mutex> lock (starts->mutex);
        return (int) std::count_if (starts->at.begin(), starts->at.end(), [&] (double s) { return s > from && s < to; });
    };

    auto* table = m.getSampleTableListBox();
    ASSERT_NE (table, nullptr);
    w.ui.click (*table, juce::Point<int> (table->getWidth() / 2, table->getHeaderHeight() + table->getRowHeight() / 2));
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.click (m.getFileBrowser()->analyzeButton); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("All Files"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return startsBetween (0.0, nowMs() + 1.0) > 0; }, 10000)) << "the run never started a file";

    struct Burst
    {
        const char* kind;
        std::function<void (int)> send;
    };
    const Burst bursts[] = {
        { "keys", [&] (int i) { w.ui.key (i % 2 == 0 ? juce::KeyPress::downKey : juce::KeyPress::upKey); } },
        { "wheel", [&] (int i) { w.ui.wheel (*table, table->getLocalBounds().getCentre(), 0.0f, i % 2 == 0 ? -0.05f : 0.05f); } },
    };
    for (const auto& burst : bursts)
    {
        SCOPED_TRACE (burst.kind);
        // A moment of input, well below the longest a file waits for the user.
        std::vector<double> inputAt;
        const auto burstEnds = nowMs() + 400.0;
        for (int i = 0; nowMs() < burstEnds; ++i)
        {
            inputAt.push_back (nowMs());
            burst.send (i);
            w.ui.waitUntil ([] { return false; }, 15);
        }
        // A file may start just as an input event comes (it looked a moment before); none
        // starts well inside the hold-off after one.
        w.ui.waitUntil ([] { return false; }, UserActivity::holdOffMs);
        int during = 0;
        for (const auto t : inputAt)
            during += startsBetween (t + 5.0, t + UserActivity::holdOffMs - 5.0);
        EXPECT_EQ (during, 0) << "files started while the user worked the window";
        // The run goes on in the pause that follows.
        const auto pause = nowMs();
        EXPECT_TRUE (w.ui.waitUntil ([&] { return startsBetween (pause, nowMs() + 1.0) > 0 || ! c.running.load(); }, 5000));
        EXPECT_GT (startsBetween (inputAt.back(), nowMs() + 1.0), 0) << "the run did not go on after the input";
    }

    EXPECT_TRUE (w.ui.waitUntil ([&] { return startsBetween (0.0, nowMs() + 1.0) >= names.size() && ! c.running.load()
                                              && c.getNumPoolJobs() == 0; }, 30000))
        << startsBetween (0.0, nowMs() + 1.0) << " of " << names.size() << " files started";
    c.analyzeFunction = nullptr;
}
