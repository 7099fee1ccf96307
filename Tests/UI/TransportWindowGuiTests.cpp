// The transport bar and the settings strip in the composed window, driven through the
// window's peer: play shows pause, stop returns to the start only while the play
// button's menu item is on, a typed time seeks, the time text and the meter move while
// playing, the counter shows the file's length and a typed position as they are in every timebase,
// the pitch box takes typed values and a Ctrl-click lock, and the timebase and
// the FX row survive a restart, a loop over the whole sample keeps going round, the
// MIDI transport sync sends no Stop when a sample plays to its end, and an audition with
// no device ends at its length and does not redraw the waveform on every heartbeat after.
#include "TransportWindowSupport.h"

#include "Database/DatabaseTestSupport.h"

#include "Audio/AudioThreadLockCounter.h"
#include "Audio/FakeAudioDevice.h"
#include "UI/WaveformPanel.h"
#include "Support/StallingWindowAudio.h"
#include "Support/WriteWhenFree.h"
#include "UI/MessageThreadWatchdog.h"

using namespace velto::test;

namespace
{
bool sounding (AudioEngine& engine)
{
    return engine.playing.load() || (engine.auditionStartMs.load() != 0 && engine.getAuditionPool().hasActiveVoices());
}

// Selects the row and waits until its file is the loaded one, then silences it.
void selectAndStop (WindowDriver& ui, int sampleId, double seconds)
{
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    TransportLibrary::clickRow (ui, TransportLibrary::rowOf (main, sampleId));
    ASSERT_TRUE (ui.waitUntil ([&] { return std::abs (engine.lengthSec.load() - seconds) < 0.01; }));
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getTransportPanel()->showingPause; })) << "the audition sounds";
    ui.click (main.getTransportPanel()->stopButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! sounding (engine) && ! main.getTransportPanel()->showingPause; }));
}

// Stands in for the "Velto Sync" MIDI output and keeps the MMC command byte of each message.
struct SyncCommands : MidiTransportSyncController::Port
{
    explicit SyncCommands (std::vector<juce::uint8>& c) : commands (c) {}
    void sendNow (const juce::MidiMessage& m) override
    {
        ASSERT_EQ (m.getRawDataSize(), 6);
        commands.push_back (m.getRawData()[4]);
    }
    std::vector<juce::uint8>& commands;
};
} // namespace

TEST (UITransportWindowGui, PlayShowsPauseAndStopReturnsToTheStartOnlyWhenAsked)
{
    TransportLibrary library ({ { "a_tone.wav", 4.0, 0, 44100.0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    auto* transport = main.getTransportPanel();
    ASSERT_NE (transport, nullptr);
    ASSERT_NE (main.getSettingsPanel(), nullptr);
    EXPECT_TRUE (transport->playButton.isShowing());
    EXPECT_TRUE (main.getLayout().topStrip.contains (transport->playButton.getBounds()));
    EXPECT_TRUE (transport->returnToStartButton.getToggleState());

    selectAndStop (ui, library.ids["a_tone.wav"], 4.0);
    EXPECT_EQ (main.getFileNameText(), "a_tone.wav");

    ui.click (transport->playButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.playing.load() && transport->showingPause; }));
    const double start = engine.playStartSec.load();
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.positionSec.load() > start + 1.0; }));
    ui.snapshot ("playing");
    ui.click (transport->stopButton);
    EXPECT_FALSE (engine.playing.load());
    EXPECT_NEAR (engine.positionSec.load(), start, 1.0e-6) << "back to where playback started";

    // The play button's right-click menu turns return-to-start off; it does not play.
    ui.rightClick (transport->playButton);
    const auto items = ui.waitForMenu();
    ASSERT_EQ (items.size(), 1u);
    EXPECT_EQ (items[0].text, "Return to start on stop");
    EXPECT_TRUE (items[0].ticked);
    ASSERT_TRUE (ui.chooseMenuItem ("Return to start on stop"));
    ASSERT_TRUE (ui.waitUntil ([&] { return ! transport->returnToStartButton.getToggleState(); }));
    EXPECT_FALSE (engine.returnToStartOnStop.load());
    EXPECT_FALSE (engine.playing.load());

    ui.click (transport->playButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.positionSec.load() > start + 1.0; }));
    ui.click (transport->stopButton);
    EXPECT_FALSE (engine.playing.load());
    EXPECT_GT (engine.positionSec.load(), start + 1.0) << "stays where it stopped";
    ASSERT_TRUE (ui.waitUntil ([&] { return ! transport->showingPause; }));

    // Rewind goes to the start of the sample (no selection) and keeps the stop point.
    const double returnPoint = engine.playStartSec.load();
    ui.click (transport->rewindButton);
    EXPECT_NEAR (engine.positionSec.load(), 0.0, 1.0e-9);
    EXPECT_NEAR (engine.playStartSec.load(), returnPoint, 1.0e-9);
    EXPECT_FALSE (engine.playing.load());
}

TEST (UITransportWindowGui, ATypedTimeSeeksAndTheTimeAndMeterMoveWhilePlaying)
{
    TransportLibrary library ({ { "a_tone.wav", 4.0, 0, 44100.0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    auto* transport = main.getTransportPanel();
    auto& timeCode = *transport->timeCode;
    auto& meter = *main.getSettingsPanel()->levelMeter;
    selectAndStop (ui, library.ids["a_tone.wav"], 4.0);
    ASSERT_TRUE (ui.waitUntil ([&] { return timeCode.currentText().endsWith ("0:04.000"); }));

    // Click the seconds, type 02 and 000 for the milliseconds, press Return.
    const auto seconds = timeCode.segmentRects()[1];
    ui.click (timeCode, seconds.getCentre());
    ASSERT_TRUE (timeCode.editing);
    EXPECT_EQ (timeCode.activeSegment, 1);
    ui.type ("02000");
    ui.key (juce::KeyPress::returnKey);
    EXPECT_FALSE (timeCode.editing);
    EXPECT_NEAR (engine.positionSec.load(), 2.0, 1.0e-9);
    EXPECT_NEAR (engine.playStartSec.load(), 2.0, 1.0e-9);
    ASSERT_TRUE (ui.waitUntil ([&] { return timeCode.currentText().startsWith ("0:02.000"); }));

    ui.click (transport->playButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.playing.load(); }));
    const double shown = timeCode.positionSeconds;
    ASSERT_TRUE (ui.waitUntil ([&] { return timeCode.positionSeconds > shown + 0.3; })) << "the time text moves";
    EXPECT_GE (shown, 2.0);
    ASSERT_TRUE (ui.waitUntil ([&] { return meter.displayPeakLeft > 0.2f && meter.displayRmsLeft > 0.1f; }))
        << "the meter moves";
    ui.snapshot ("meter");

    // Stopped, the meter falls back.
    ui.click (transport->stopButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return meter.displayPeakLeft < 0.01f; }));
}

TEST (UITransportWindowGui, TheCounterShowsTheFileLengthAndATypedPositionAsTheyAreInEveryTimebase)
{
    // 598,518 frames at 96 kHz, a loop at 87 BPM: neither the length, nor a typed frame, nor
    // a beat or a frame of timecode falls on the 10 ms the time text carries, and a beat or
    // a frame's start is not exact in binary.
    TransportLibrary library ({ { "a_loop.wav", 6.23456, 87, 96000.0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    auto& timeCode = *main.getTransportPanel()->timeCode;
    selectAndStop (ui, library.ids["a_loop.wav"], 6.23456);
    ASSERT_TRUE (ui.waitUntil ([&] { return std::abs (timeCode.bpm - 87.0) < 1.0e-9; }));

    struct Case
    {
        juce::StringArray menuPath;
        TimeCodeEditComponent::Timebase timebase;
        const char* typed;
        double seconds;
        juce::String shown, length;
    };
    const Case cases[] = {
        { { "Samples" }, TimeCodeEditComponent::Samples, "100001", 100001.0 / 96000.0, "100001", "598518" },
        { { "Bars|Beats|Ticks" }, TimeCodeEditComponent::BarsBeatsTicks, "2\t2000", 5.0 * 60.0 / 87.0, "2.2.000", "3.2.039" },
        { { "Timecode (HH:MM:SS:FF)", "24 fps" }, TimeCodeEditComponent::Timecode, "00000102", 1.0 + 2.0 / 24.0,
          "00:00:01:02", "00:00:06:05" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (timeCode); }).empty());
        ASSERT_TRUE (ui.chooseMenuPath (c.menuPath));
        ASSERT_TRUE (ui.waitUntil ([&] { return timeCode.timebase == c.timebase; }));
        EXPECT_TRUE (ui.waitUntil ([&] { return timeCode.currentText().endsWith ("  /  " + c.length); })) << timeCode.currentText();

        ui.click (timeCode, timeCode.segmentRects()[0].getCentre());
        ASSERT_TRUE (timeCode.editing);
        // A tab moves on to the next segment.
        const auto parts = juce::StringArray::fromTokens (c.typed, "\t", {});
        for (int i = 0; i < parts.size(); ++i)
        {
            if (i > 0)
                ui.key (juce::KeyPress::tabKey);
            ui.type (parts[i]);
        }
        ui.key (juce::KeyPress::returnKey);
        EXPECT_NEAR (engine.positionSec.load(), c.seconds, 1.0e-9);
        // The heartbeats after the seek show where it went.
        const auto pushed = HeartbeatPlanner::formatTime (c.seconds) + " /";
        ASSERT_TRUE (ui.waitUntil ([&] { return timeCode.lastText.startsWith (pushed); })) << timeCode.lastText;
        pumpFor (100);
        EXPECT_TRUE (timeCode.currentText().startsWith (c.shown + "  /")) << timeCode.currentText();
    }
}

TEST (UITransportWindowGui, AFileOfMillionsOfFramesShowsItsLengthToTheFrameAndItsRulersOverItsWaveform)
{
    // 12,500,017 frames at 88.2 kHz (2 min 22 s): in single precision its length is two
    // thirds of a frame short, so a length kept as a float shows one frame less and slides
    // the rulers off the waveform at a deep zoom near its end.
    constexpr juce::int64 frames = 12500017;
    constexpr double rate = 88200.0, seconds = (double) frames / rate;
    TransportLibrary library ({ { "a_long.wav", seconds, 0, rate } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& timeCode = *main.getTransportPanel()->timeCode;
    selectAndStop (ui, library.ids["a_long.wav"], seconds);
    auto* panel = main.getWaveformPanel();
    ASSERT_NE (panel, nullptr);
    ASSERT_TRUE (ui.waitUntil ([&] { return panel->getDurationSeconds() == seconds; }, 20000)) << "its peaks are read";

    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (timeCode); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Samples"));
    ASSERT_TRUE (ui.waitUntil ([&] { return timeCode.timebase == TimeCodeEditComponent::Samples; }));
    pumpFor (100);
    EXPECT_TRUE (timeCode.currentText().endsWith ("  /  " + juce::String (frames))) << timeCode.currentText();

    // Ctrl+wheel near the right edge down to one frame over 50 pixels: the time ruler's mark
    // for the frame the waveform draws in the middle stands over it.
    const int W = panel->getWidth();
    const double deepest = (double) frames / (main.getLayout().waveformArea.getWidth() * 0.02);
    for (int i = 0; i < 40 && main.getViewZoom() < deepest * (1.0 - 1.0e-6); ++i)
        ui.wheel (*panel, juce::Point<int> (W - 1, 40), 0.0f, 1.5f, juce::ModifierKeys::ctrlModifier);
    ASSERT_NEAR (main.getViewZoom(), deepest, deepest * 1.0e-6);
    pumpFor (100);
    auto& ruler = *main.getTimeRuler();
    const double frame = std::floor (panel->timeAtX (W / 2) * rate);
    ASSERT_GT (frame, 0.99 * (double) frames);
    const double onWaveform = panel->getX() + panel->xOfTime (frame / rate);
    EXPECT_NEAR (ruler.getX() + ruler.geometry (ruler.getWidth()).xOf (frame / rate), onWaveform, 1.0)
        << "the ruler's length " << juce::String (ruler.durationSec, 9) << " s, the waveform's " << juce::String (seconds, 9);
}

// A sample not analysed yet is drawn over a stand-in length (60 s) until its peaks are read.
// A fade dragged meanwhile must not hand that stand-in to the transport: the counter, the
// rulers and the playhead's limit keep the file's own length once its waveform is there.
TEST (UITransportWindowGui, AFadeDraggedBeforeTheWaveformIsReadLeavesTheFileLengthAlone)
{
    TransportLibrary library ({ { "a_new.wav", 3.0, 0, 22050.0 } });
    {
        RawDatabase raw (AppPaths::databaseFile());
        ASSERT_TRUE (writeWhenFree (raw, "UPDATE SAMPLES SET DUR_MS=0;"));
    }
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto* panel = main.getWaveformPanel();
    ASSERT_NE (panel, nullptr);
    const auto engineLength = [&] { return main.getAudioEngine().lengthSec.load(); };

    // Its peaks are read once both of the peak pool's threads are free.
    juce::WaitableEvent letGo (true);
    for (int i = 0; i < main.getPeakPool().getNumThreads(); ++i)
        main.getPeakPool().addJob ([&letGo] { letGo.wait (20000); });
    TransportLibrary::clickRow (ui, TransportLibrary::rowOf (main, library.ids["a_new.wav"]));
    ASSERT_TRUE (ui.waitUntil ([&] { return engineLength() == 3.0 && panel->fileAvailable; }));
    ui.click (main.getTransportPanel()->stopButton);
    ASSERT_EQ (panel->getPyramid(), nullptr);
    ASSERT_EQ (panel->getDurationSeconds(), 60.0);

    // The fade-out handle at the waveform's top right, dragged left.
    const int W = panel->getWidth();
    ui.drag (*panel, { W - 4, 8 }, { W - W / 10, 8 });
    letGo.signal();
    ASSERT_GT (main.getActiveSample()->fadeOut, 0.0);
    ASSERT_TRUE (ui.waitUntil ([&] { return panel->getPyramid() != nullptr; }, 10000));
    pumpFor (200);
    EXPECT_EQ (engineLength(), 3.0);
    EXPECT_TRUE (main.getTransportPanel()->timeCode->currentText().endsWith ("  /  0:03.000"))
        << main.getTransportPanel()->timeCode->currentText();
    EXPECT_NEAR (main.getTimeRuler()->durationSec, 3.0, 1.0e-9);
}

TEST (UITransportWindowGui, PitchBoxLockTimebaseAndFxRowThroughTheWindow)
{
    WindowDriver ui;
    auto* strip = ui.main().getSettingsPanel();
    ASSERT_NE (strip, nullptr);

    // A click opens the pitch box with the bare number; a typed value is clamped.
    // A fresh start hides the advanced controls; the arrow shows them.
    EXPECT_FALSE (strip->fxAdvanced);
    EXPECT_FALSE (strip->pitchLabel.isShowing());
    ui.click (strip->fxButton);
    ASSERT_TRUE (strip->pitchLabel.isShowing());
    ui.click (strip->pitchLabel);
    auto* editor = strip->pitchLabel.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "0.0");
    ui.typeInto (*editor, "30");
    ui.key (juce::KeyPress::returnKey);
    EXPECT_DOUBLE_EQ (strip->pitchSlider.getValue(), 24.0);
    EXPECT_EQ (strip->pitchLabel.getText(), "+24.0 st");

    // Ctrl-click (the command click here) locks instead of editing.
    ui.click (strip->pitchLabel, {}, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
    ASSERT_TRUE (ui.waitUntil ([&] { return strip->pitchLocked; }));
    EXPECT_EQ (strip->pitchLabel.getCurrentTextEditor(), nullptr);
    EXPECT_EQ (strip->pitchLabel.getTooltip(), "Pitch locked  (Cmd+click to unlock)");
    EXPECT_DOUBLE_EQ (strip->pitchSlider.getValue(), 24.0);

    // The timebase from the time code's menu and the FX row's state outlive the window.
    auto* transport = ui.main().getTransportPanel();
    ui.rightClick (*transport->timeCode);
    ASSERT_FALSE (ui.waitForMenu().empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Samples"));
    ASSERT_TRUE (ui.waitUntil ([&] { return ui.main().getMainTimeScale() == 2; }));
    ui.click (strip->fxButton);
    EXPECT_FALSE (strip->fxAdvanced);
    EXPECT_FALSE (strip->modeButton.isVisible());
    ui.snapshot ("fx-hidden");

    ui.reopen();
    EXPECT_EQ (ui.main().getMainTimeScale(), 2);
    EXPECT_EQ (ui.main().getTransportPanel()->timeCode->timebase, TimeCodeEditComponent::Samples);
    strip = ui.main().getSettingsPanel();
    EXPECT_FALSE (strip->fxAdvanced);
    EXPECT_FALSE (strip->modeButton.isShowing());
    EXPECT_TRUE (strip->transientsButton.isShowing());
    EXPECT_DOUBLE_EQ (strip->pitchSlider.getValue(), 0.0) << "the pitch is not kept";
}

TEST (UITransportWindowGui, AWholeSampleLoopGoesRoundWhicheverSeesTheEndFirst)
{
    constexpr double length = 0.5;
    TransportLibrary library ({ { "a_loop.wav", length, 0, 44100.0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    auto* transport = main.getTransportPanel();
    selectAndStop (ui, library.ids["a_loop.wav"], length);

    // The loop button, with no selection: the loop is the whole sample.
    auto& active = *main.getActiveSample();
    EXPECT_LE (std::abs (active.selectionEnd - active.selectionStart), 0.01);
    auto& loopButton = main.getSettingsPanel()->loopButton;
    ASSERT_TRUE (loopButton.isShowing());
    ui.click (loopButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return active.loopEnabled; }));

    ui.click (transport->playButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.playing.load() && transport->showingPause; }));

    // Counts the times the position falls back to the start while it is watched.
    int wraps = 0;
    double last = engine.positionSec.load();
    const auto watch = [&]
    {
        const double now = engine.positionSec.load();
        if (now < last - length / 2)
            ++wraps;
        last = now;
    };

    // Left alone for more than two lengths, it keeps going round.
    ASSERT_TRUE (ui.waitUntil ([&] { watch(); return wraps >= 2; }, 10000));
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.playing.load(); }));

    // The engine's own end handling, which moves the position back to where playback
    // started, runs before the window's next look at the transport: still round.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE (ui.waitUntil ([&] { watch(); return engine.playing.load() && transport->showingPause; }));
        main.stopTimer();
        ASSERT_TRUE (ui.waitUntil ([&]
                                   {
                                       watch();
                                       return ! engine.playing.load() && ! engine.wasPlaying.load()
                                              && engine.positionSec.load() < length / 2;
                                   }))
            << "the engine handled the end, round " << round;
        main.startTimer (33);
        ASSERT_TRUE (ui.waitUntil ([&] { watch(); return engine.playing.load(); })) << "round " << round;
    }
    EXPECT_GE (wraps, 4);

    ui.click (transport->stopButton);
    EXPECT_FALSE (engine.playing.load());
    ASSERT_TRUE (ui.waitUntil ([&] { return ! transport->showingPause; }));
}

TEST (UITransportWindowGui, MidiSyncSendsNoStopWhenTheSampleEndsWhicheverSeesTheEndFirst)
{
    constexpr juce::uint8 play = 0x02, stop = 0x01;
    using Commands = std::vector<juce::uint8>;
    Commands sent;
    constexpr double length = 1.5;
    TransportLibrary library ({ { "a_tone.wav", length, 0, 44100.0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    auto* transport = main.getTransportPanel();
    selectAndStop (ui, library.ids["a_tone.wav"], length);

    // Gear menu, Transport Sync, MIDI MMC. The output is a stand-in that keeps the commands.
    ASSERT_FALSE (ui.openMenu ([&] { ui.click (main.getSettingsPanel()->gearButton); }).empty());
    ASSERT_TRUE (ui.chooseMenuPath ({ "Transport Sync", "MIDI MMC" }));
    auto& sync = *main.getMidiSync();
    ASSERT_TRUE (ui.waitUntil ([&] { return sync.enabled; }));
    sync.output = std::make_unique<SyncCommands> (sent);
    ASSERT_TRUE (ui.waitUntil ([&] { return sync.stateKnown && ! sync.lastPlaying; }));
    sent.clear();

    // Played and stopped at once by the user: Play, then Stop.
    ui.click (transport->playButton);
    ui.click (transport->stopButton);
    EXPECT_EQ (sent, (Commands { play, stop }));
    sent.clear();

    // Played to the end, with the engine's own end handling (back to where playback
    // started) done before the window's next look at the transport: no Stop.
    ui.click (transport->playButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.playing.load() && sync.lastPlaying; }));
    main.stopTimer();
    ASSERT_TRUE (ui.waitUntil ([&]
                               {
                                   return ! engine.playing.load() && ! engine.wasPlaying.load()
                                          && engine.positionSec.load() < length / 2;
                               },
                               10000))
        << "the engine handled the end";
    main.startTimer (33);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! sync.lastPlaying; }));
    EXPECT_EQ (sent, (Commands { play }));
    sent.clear();

    // Left alone to the end, whichever looks first: no Stop either.
    ui.click (transport->playButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return sync.lastPlaying; }));
    ASSERT_TRUE (ui.waitUntil ([&] { return ! engine.playing.load() && ! sync.lastPlaying; }, 10000));
    EXPECT_EQ (sent, (Commands { play }));
}

TEST (UITransportWindowGui, AnAuditionNoDevicePlaysOutEndsAtItsLengthAndRedrawsTheWaveformOnce)
{
    constexpr double length = 1.0;
    TransportLibrary library ({ { "a_tone.wav", length, 0, 22050.0 } });
    WindowDriver ui;
    auto& main = ui.main();
    // As on a machine without a sound output: nothing plays the audition's voice out.
    main.shutdownAudio();
    auto& engine = main.getAudioEngine();
    auto* panel = main.getWaveformPanel();
    ASSERT_NE (panel, nullptr);
    ASSERT_TRUE (main.getTransportPanel()->returnToStartButton.getToggleState());

    // The click auditions the row; its voice ends once the sample's length has passed, as
    // a device would play it out, and the play button shows play again.
    TransportLibrary::clickRow (ui, TransportLibrary::rowOf (main, library.ids["a_tone.wav"]));
    ASSERT_TRUE (ui.waitUntil ([&] { return std::abs (engine.lengthSec.load() - length) < 0.01 && panel->fileAvailable; }));
    const auto started = engine.auditionStartMs.load();
    ASSERT_NE (started, 0);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! sounding (engine) && ! main.getTransportPanel()->showingPause; }, 15000))
        << "the audition's voice was never retired";
    EXPECT_GE (juce::Time::currentTimeMillis() - started, (juce::int64) (length * 1000.0) - 5);

    // A second's worth of heartbeats past the end: the waveform is not drawn again on each.
    const int rendersBefore = panel->getRendersStarted();
    const int beatsBefore = main.getHeartbeatCount();
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getHeartbeatCount() >= beatsBefore + 30; }, 60000));
    EXPECT_LE (panel->getRendersStarted() - rendersBefore, 1);
    EXPECT_FALSE (main.getTransportPanel()->showingPause);
    EXPECT_NEAR (engine.positionSec.load(), engine.playStartSec.load(), 0.01);
}

TEST (UITransportWindowGui, ClicksOnTheWaveformAndOnPlayAndStopWhilePlayingNeverMakeTheAudioCallbackWaitForALock)
{
    if (! lockCounterAvailable())
        GTEST_SKIP() << "lock counting is off under sanitizers";
    TransportLibrary library ({ { "a_tone.wav", 4.0, 0, 44100.0 } });
    WindowDriver ui;
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    auto* transport = main.getTransportPanel();
    auto* panel = main.getWaveformPanel();
    ASSERT_NE (panel, nullptr);

    // The window's own device callback (its player, then the window as a source), on a
    // device thread whose blocking locks are counted for the length of each callback.
    struct WatchedCallback : juce::AudioSource
    {
        explicit WatchedCallback (juce::AudioIODeviceCallback& d) : device (d) {}
        void prepareToPlay (int, double) override {}
        void releaseResources() override {}
        void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
        {
            const LockWatch watch;
            device.audioDeviceIOCallbackWithContext (nullptr, 0, info.buffer->getArrayOfWritePointers(),
                                                     info.buffer->getNumChannels(), info.numSamples, {});
        }
        juce::AudioIODeviceCallback& device;
    };
    main.shutdownAudio();
    auto& player = main.getAudioOutput();
    player.prepareToPlay (44100.0, 512);
    player.setSource (&main);
    WatchedCallback callback (player);
    FakeAudioDevice device (callback, 512, 2, 60.0, 44100.0);
    device.start (1.0);
    selectAndStop (ui, library.ids["a_tone.wav"], 4.0);

    resetWatchedLocks();
    const auto from = device.framesRecorded();
    ui.click (transport->playButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.playing.load(); }));
    const int width = panel->getWidth();
    for (int click = 0; click < 30; ++click)
    {
        // Each click seeks the playing transport; every tenth, Stop and Play as well.
        ui.click (*panel, juce::Point<int> (width * (1 + (click * 7) % 9) / 10, 40));
        if (click % 10 == 9)
        {
            ui.click (transport->stopButton);
            ui.click (transport->playButton);
        }
        pumpFor (10);
    }
    ui.click (transport->stopButton);
    const auto to = device.framesRecorded();
    device.stop();
    player.setSource (nullptr);

    EXPECT_EQ (watchedBlockingLocks(), 0) << watchedContendedLocks() << " of them found the lock taken; the longest waited "
                                         << longestWatchedWaitMs() << " ms";
    float peak = 0.0f;
    for (auto i = from; i < to; ++i)
        peak = juce::jmax (peak, std::abs (device.channel (0)[(size_t) i]));
    EXPECT_GT (peak, 0.2f) << "it played meanwhile";
    EXPECT_GT (to - from, 20 * 512);
}

// The sound card stops calling back while a sample plays (a stalled device). Stop returns at
// once; once the device is back, the stop's fade-out is followed by silence, and the return
// to where playback started has happened: Play goes on from there.
TEST (UITransportWindowGui, StopWithAStalledDeviceDoesNotHoldTheWindowAndReturnsToTheStartOnceItIsBack)
{
    TransportLibrary library ({ { "a_tone.wav", 4.0, 0, 44100.0 } });
    WindowDriver ui;
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    auto* transport = main.getTransportPanel();
    StallingWindowAudio audio (main);
    selectAndStop (ui, library.ids["a_tone.wav"], 4.0);

    ui.click (transport->playButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.playing.load() && transport->showingPause; }));
    const double start = engine.playStartSec.load();
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.positionSec.load() > start + 0.5; }));
    ASSERT_TRUE (audio.stall());
    const auto stalledAt = audio.recorder().framesRecorded();

    // The wait this replaces lasted a second.
    MessageThreadWatchdog watchdog (400.0);
    watchdog.start();
    ui.click (transport->stopButton);
    pumpFor (300);
    watchdog.stop();
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the device";
    EXPECT_FALSE (engine.playing.load());
    EXPECT_NEAR (engine.positionSec.load(), start, 1.0e-6);
    EXPECT_FALSE (transport->showingPause);

    audio.resume();
    ASSERT_TRUE (ui.waitUntil ([&] { return audio.recorder().framesRecorded() > stalledAt + 40 * 512; }));
    const auto& left = audio.recorder().channel (0);
    float fade = 0.0f, after = 0.0f;
    for (auto i = stalledAt; i < stalledAt + 256; ++i)
        fade = juce::jmax (fade, std::abs (left[(size_t) i]));
    for (auto i = stalledAt + 512; i < stalledAt + 40 * 512; ++i)
        after = juce::jmax (after, std::abs (left[(size_t) i]));
    EXPECT_GT (fade, 0.1f) << "the stop's fade-out was not heard";
    EXPECT_EQ (after, 0.0f) << "sound after the stop";

    ui.click (transport->playButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.playing.load(); }));
    EXPECT_NEAR (engine.playStartSec.load(), start, 1.0e-6);
    EXPECT_LT (engine.positionSec.load(), start + 0.3) << "it played on from where it stopped";
    ui.click (transport->stopButton);
}
