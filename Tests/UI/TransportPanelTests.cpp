// The transport bar against the real engine on a fake sound card: its buttons drive the
// engine through the hooks, a committed time-code edit seeks (keeping playback, turning
// an audition into playback, or only moving the position and the stop point), the
// return-to-start menu choice, the play image and the band.
#include "Audio/AudioEngine.h"
#include "Audio/FakeAudioDevice.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"
#include "UI/TransportPanel.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
struct TransportRig
{
    TransportRig()
    {
        engine.prepareToPlay (512, 44100.0);
        file = makeTempFolder ("transport").getChildFile ("tone.wav");
        EXPECT_TRUE (writeMono (file, sine (330.0, 4.0, 44100.0, 0.5f)));
        const int before = engine.getPublishCount();
        engine.requestLoadFile (file, false);
        EXPECT_TRUE (pumpUntil ([&] { return engine.getPublishCount() > before; }, 8000));
        device.start (1.0);

        // The hooks as the window fills them.
        panel.onPlayPause = [this]
        {
            engine.togglePlay();
            ++hookCalls;
        };
        panel.onStop = [this]
        {
            engine.stop();
            ++hookCalls;
        };
        panel.onReturnToStartChanged = [this] (bool on)
        {
            engine.returnToStartOnStop.store (on);
            ++returnToStartCalls;
        };
    }

    ~TransportRig() { device.stop(); }

    // A real click: the button posts its click and the message loop delivers it.
    void click (juce::Button& button)
    {
        const int before = hookCalls;
        button.triggerClick();
        EXPECT_TRUE (pumpUntil ([&] { return hookCalls > before; }));
    }

    bool playedPast (double seconds)
    {
        return pumpUntil ([&] { return engine.positionSec.load() > seconds; }, 8000);
    }

    juce::AudioDeviceManager deviceManager;
    AudioEngine engine { deviceManager };
    FakeAudioDevice device { engine };
    TransportPanel panel { engine, nullptr };
    juce::File file;
    int returnToStartCalls = 0;
    int hookCalls = 0;
};
} // namespace

TEST (UITransportPanel, ButtonsPlayStopAndReturnToTheStart)
{
    TransportRig t;
    EXPECT_EQ (t.panel.playButton.getName(), "play");
    EXPECT_FALSE (t.panel.playButton.getWantsKeyboardFocus());

    t.click (t.panel.playButton);
    EXPECT_TRUE (t.engine.playing.load());
    ASSERT_TRUE (t.playedPast (0.5));

    // Stop returns to where playback started while return-to-start is on.
    t.click (t.panel.stopButton);
    EXPECT_FALSE (t.engine.playing.load());
    EXPECT_NEAR (t.engine.positionSec.load(), 0.0, 1.0e-6);

    // Choosing the ticked menu item turns it off without a click of its own.
    t.panel.returnToStartButton.setToggleState (true, juce::dontSendNotification);
    t.panel.applyPlayMenuChoice (1, true);
    EXPECT_FALSE (t.panel.returnToStartButton.getToggleState());
    EXPECT_EQ (t.returnToStartCalls, 1);
    EXPECT_FALSE (t.engine.returnToStartOnStop.load());
    t.panel.applyPlayMenuChoice (0, false);
    EXPECT_EQ (t.returnToStartCalls, 1) << "a dismissed menu changes nothing";

    t.click (t.panel.playButton);
    ASSERT_TRUE (t.playedPast (0.5));
    t.click (t.panel.playButton); // pause
    EXPECT_FALSE (t.engine.playing.load());
    EXPECT_GT (t.engine.positionSec.load(), 0.5) << "stays put";
}

TEST (UITransportPanel, TimeCodeSeeksKeepOrStartPlayback)
{
    TransportRig t;

    // Silent: only the position and the stop point move.
    t.panel.timeCode->onSeek (2.0);
    EXPECT_FALSE (t.engine.playing.load());
    EXPECT_DOUBLE_EQ (t.engine.positionSec.load(), 2.0);
    EXPECT_DOUBLE_EQ (t.engine.playStartSec.load(), 2.0);

    // Playing: it keeps playing from the new time.
    t.engine.play();
    ASSERT_TRUE (t.playedPast (2.2));
    t.panel.timeCode->onSeek (0.5);
    EXPECT_TRUE (t.engine.playing.load());
    EXPECT_LT (t.engine.positionSec.load(), 1.0);
    ASSERT_TRUE (t.playedPast (0.7));
    t.engine.stop();
    EXPECT_NEAR (t.engine.positionSec.load(), 0.5, 1.0e-6) << "the seek moved the stop point";

    // An audition: it stops and the transport plays from the new time.
    t.engine.playAudition (1, t.file);
    ASSERT_TRUE (pumpUntil ([&] { return t.engine.getAuditionPool().hasActiveVoices(); }));
    t.panel.timeCode->onSeek (3.0);
    EXPECT_EQ (t.engine.auditionStartMs.load(), 0);
    EXPECT_TRUE (t.engine.playing.load());
    EXPECT_GE (t.engine.positionSec.load(), 3.0);

    // Past the end with no file would only move the numbers.
    t.engine.stop();
}

TEST (UITransportPanel, PlayImageAndBand)
{
    TransportRig t;
    auto* before = t.panel.playButton.getNormalImage();
    t.panel.setShowingPause (true);
    EXPECT_TRUE (t.panel.showingPause);
    EXPECT_NE (t.panel.playButton.getNormalImage(), before);
    t.panel.setShowingPause (false);
    EXPECT_FALSE (t.panel.showingPause);

    t.panel.setSize (400, 300);
    juce::Image image (juce::Image::ARGB, 400, 300, true);
    {
        juce::Graphics g (image);
        t.panel.paint (g);
    }
    EXPECT_EQ (image.getPixelAt (10, 10).getAlpha(), 0) << "no band before the first layout";

    t.panel.setBandRect ({ 0, 0, 400, juce::jmin (300, 48) });
    t.panel.setBandColour (juce::Colour (0xFF123456));
    {
        juce::Graphics g (image);
        t.panel.paint (g);
    }
    EXPECT_EQ (image.getPixelAt (10, 10), juce::Colour (0xFF123456));
    EXPECT_EQ (image.getPixelAt (10, 60).getAlpha(), 0) << "only the band is painted";
}
