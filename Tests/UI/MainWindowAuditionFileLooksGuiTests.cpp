// The audition of a row whose head was read moments ago sounds at once and looks at no file
// on the message thread: a click, arrow steps both ways and a click on the sample already
// loaded. A stat there would hold the window on a stalled drive between the key and the
// first block.
#include "SampleOpsWindowSupport.h"
#include "Audio/AudioEngine.h"
#include "Controllers/ActiveSampleController.h"
#include "Support/AudioFixtures.h"
#include "Support/MessageThreadFileLooks.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
struct AuditionWindow : SampleOpsWindow
{
    AuditionWindow()
        : SampleOpsWindow (Sounds { { "a.wav", square (110.0, 2.0, 22050.0, 0.5f) },
                                    { "b.wav", chord ({ 220.0, 330.0 }, 2.0, 22050.0, 0.5f) },
                                    { "c.wav", sine (440.0, 2.0, 22050.0, 0.5f) } },
                           chosen)
    {
    }

    AudioEngine& engine() { return ui.main().getAudioEngine(); }
    AuditionPool& pool() { return engine().getAuditionPool(); }
    ActiveSampleController& active() { return *ui.main().getActiveSample(); }

    juce::String nameAt (int row)
    {
        const auto record = browser().cache.getRow (row);
        return record.has_value() ? record->fileName : juce::String();
    }
};

// Whether a voice sounded once each play on the message thread had handed its voice over,
// before its build could run.
struct SoundAtPlay
{
    explicit SoundAtPlay (AuditionPool& p) : pool (p)
    {
        AuditionPool::benchHookStep = [this] (AuditionPool::Step step)
        {
            if (step == AuditionPool::Step::voiceHandedOver)
            {
                ++plays;
                soundedAtOnce = pool.hasActiveVoices();
            }
        };
    }
    ~SoundAtPlay() { AuditionPool::benchHookStep = nullptr; }

    AuditionPool& pool;
    int plays = 0;
    bool soundedAtOnce = false;
};
} // namespace

TEST (UIMainWindowAuditionFileLooksGui, ClicksAndArrowStepsOntoRecentlyReadHeadsSoundAtOnceWithoutLookingAtTheFile)
{
    AuditionWindow w;
    // Heads read at the start of the test count as read moments ago for all of it: with the
    // 2 s window a slow machine can take longer than that between the first read and a later
    // gesture, and the head would then rightly wait for a look at its file.
    const AuditionPool::RecentLookWindow longWindow (60000);
    w.ui.startFakeAudio();

    const juce::String names[] = { w.nameAt (0), w.nameAt (1), w.nameAt (2) };
    int ids[3] {};
    for (int row = 0; row < 3; ++row)
    {
        ASSERT_TRUE (names[row].isNotEmpty());
        ids[row] = w.recordOf (names[row])->id;
    }

    // The first row is clicked and sounds; the rows near it have their heads read meanwhile.
    w.ui.click (w.table(), w.cell (names[0], SampleTableModel::nameColumn));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.active().currentSampleId == ids[0] && w.engine().isAuditionSounding(); }, 10000));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.pool().hasCachedHead (ids[0]) && w.pool().hasCachedHead (ids[1])
                                              && w.pool().hasCachedHead (ids[2]); }, 10000));

    struct Gesture
    {
        const char* what;
        int row;
        std::function<void()> act;
    };
    const auto arrow = [&] (int keyCode)
    {
        w.table().grabKeyboardFocus();
        w.ui.key (keyCode);
    };
    const Gesture gestures[] = {
        { "an arrow step down", 1, [&] { arrow (juce::KeyPress::downKey); } },
        { "a second step down", 2, [&] { arrow (juce::KeyPress::downKey); } },
        { "a step back up", 1, [&] { arrow (juce::KeyPress::upKey); } },
        { "a click", 0, [&] { w.ui.click (w.table(), w.cell (names[0], SampleTableModel::nameColumn)); } },
        { "a click on the loaded sample", 0, [&] { w.ui.click (w.table(), w.cell (names[0], SampleTableModel::nameColumn)); } },
    };
    for (const auto& g : gestures)
    {
        SCOPED_TRACE (g.what);
        // The voice before is ended, so a voice sounding at the play is this gesture's own.
        ASSERT_TRUE (w.ui.waitUntil ([&] { return w.active().currentSampleId != -1; }));
        w.pool().stopAll();
        w.engine().auditionStartMs.store (0);
        ASSERT_FALSE (w.pool().hasActiveVoices());

        MessageThreadFileLooks looks (w.pack.getFullPathName().toStdString());
        SoundAtPlay atPlay (w.pool());
        g.act();
        ASSERT_TRUE (w.ui.waitUntil ([&] { return w.active().currentSampleId == ids[g.row] && w.engine().isAuditionSounding(); }, 10000))
            << "it never sounded";
        EXPECT_EQ (looks.count(), 0) << "the message thread looked at " << looks.lastPath();
        EXPECT_EQ (atPlay.plays, 1);
        EXPECT_TRUE (atPlay.soundedAtOnce) << "its head was read moments ago, yet it waited for a look at the file";
    }
    w.ui.stopFakeAudio();
}
