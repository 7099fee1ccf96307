// Arrow steps through the rows while the sound card has stopped calling back: every step
// hands the audio side a stop and a start that it does not take, so its queue fills. The
// window never waits for room there, and once the device is back the row the steps ended
// on is the one heard.
#include "SampleOpsWindowSupport.h"
#include "Audio/AudioEngine.h"
#include "Controllers/ActiveSampleController.h"
#include "Support/AudioFixtures.h"
#include "Support/StallingWindowAudio.h"
#include "UI/MessageThreadWatchdog.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (UIMainWindowAuditionStalledDeviceGui, ArrowStepsWhileTheDeviceStalledNeverHoldTheWindowAndTheLastRowSoundsOnceItIsBack)
{
    SampleOpsWindow w (SampleOpsWindow::Sounds { { "a.wav", square (110.0, 2.0, 22050.0, 0.5f) },
                                                 { "b.wav", sine (440.0, 2.0, 22050.0, 0.5f) } },
                       SampleOpsWindow::chosen);
    auto& engine = w.ui.main().getAudioEngine();
    auto& active = *w.ui.main().getActiveSample();
    StallingWindowAudio audio (w.ui.main());

    const auto first = w.recordOf ("a.wav"), second = w.recordOf ("b.wav");
    ASSERT_TRUE (first.has_value() && second.has_value());
    w.ui.click (w.table(), w.cell ("a.wav", SampleTableModel::nameColumn));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return active.currentSampleId == first->id && engine.isAuditionSounding(); }, 10000));
    const int firstRow = w.rowOf ("a.wav"), secondRow = w.rowOf ("b.wav");
    ASSERT_EQ (std::abs (firstRow - secondRow), 1);
    const int towardSecond = secondRow > firstRow ? juce::KeyPress::downKey : juce::KeyPress::upKey;
    const int towardFirst = secondRow > firstRow ? juce::KeyPress::upKey : juce::KeyPress::downKey;

    ASSERT_TRUE (audio.stall());
    // Once the queue was full, each hand-over waited 200 ms, and a step makes two or more.
    MessageThreadWatchdog watchdog (300.0);
    watchdog.start();
    w.table().grabKeyboardFocus();
    // Far more hand-overs than the queue holds (256); each step lands before the next.
    for (int step = 0; step <= 200; ++step)
    {
        const bool down = step % 2 == 0;
        w.ui.key (down ? towardSecond : towardFirst);
        ASSERT_TRUE (w.ui.waitUntil ([&] { return active.currentSampleId == (down ? second : first)->id; }))
            << "step " << step;
    }
    pumpFor (300);
    watchdog.stop();
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the device";
    ASSERT_EQ (active.currentSampleId, second->id);

    const auto stalledAt = audio.recorder().framesRecorded();
    audio.resume();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return audio.recorder().framesRecorded() > stalledAt + 60 * 512; }));
    // The 440 Hz sine crosses zero 880 times a second; the 110 Hz square of the other row
    // 220 times. Counted over the second after the queue has drained (the reaper hands over
    // what waited every 50 ms).
    const auto& left = audio.recorder().channel (0);
    const auto from = stalledAt + 10 * 512, to = from + 44100 / 4;
    ASSERT_TRUE (w.ui.waitUntil ([&] { return audio.recorder().framesRecorded() > to; }));
    int crossings = 0;
    float loudest = 0.0f;
    for (auto i = from + 1; i < to; ++i)
    {
        crossings += (left[(size_t) i - 1] < 0.0f) != (left[(size_t) i] < 0.0f) ? 1 : 0;
        loudest = juce::jmax (loudest, std::abs (left[(size_t) i]));
    }
    EXPECT_GT (loudest, 0.05f) << "nothing sounded once the device was back";
    // A quarter of a second: 220 crossings for the sine, 55 for the square.
    EXPECT_NEAR (crossings, 220, 30) << "not the row the steps ended on";
}
