/*
 * Drives MidiTransportSyncController with reports of the transport state and checks which MIDI
 * messages leave it. Most tests hand the controller a factory for fake ports that write into a
 * Capture, so sent bytes and port openings can be compared without MIDI hardware. A report goes in
 * through handleTransportState; reachedNaturalEnd is asked beforehand where a sample may have run
 * out, and its answer becomes suppressNextStop. The last test uses the default constructor and
 * accepts a machine with or without a MIDI port.
 */
#include "Controllers/MidiTransportSyncController.h"

#include <gtest/gtest.h>

namespace
{
// The factory and its ports hold references to this, so a test declares it before the controller,
// which is then destroyed first.
struct Capture
{
    std::vector<std::vector<juce::uint8>> sent;
    int opened = 0;
    bool failOpen = false;
};

struct CapturePort : MidiTransportSyncController::Port
{
    explicit CapturePort (Capture& c) : capture (c) {}
    void sendNow (const juce::MidiMessage& m) override
    {
        // Copies the whole message, including the F0 and F7 framing, because the reference need
        // not outlive the call.
        capture.sent.emplace_back (m.getRawData(), m.getRawData() + m.getRawDataSize());
    }
    Capture& capture;
};

MidiTransportSyncController makeController (Capture& capture)
{
    return MidiTransportSyncController ([&capture]() -> std::unique_ptr<MidiTransportSyncController::Port> {
        // Read at each attempt, so a test can let opening succeed later on the same controller. A
        // refused attempt does not count in opened.
        if (capture.failOpen)
            return nullptr;
        ++capture.opened;
        return std::make_unique<CapturePort> (capture);
    });
}

// MIDI Machine Control: F0 7F starts a universal real-time message, the second 7F addresses all
// devices, 06 marks a command, then 02 is Play and 01 Stop.
const std::vector<juce::uint8> play { 0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7 };
const std::vector<juce::uint8> stop { 0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7 };
} // namespace

TEST (ControllersMidiTransportSync, SendsExactMmcBytesOncePerTransition)
{
    Capture capture;
    auto sync = makeController (capture);

    sync.handleTransportState (true, false, 0.0); // first report while stopped sends Stop
    sync.handleTransportState (true, false, 0.0);
    sync.handleTransportState (true, true, 0.1);
    sync.handleTransportState (true, true, 0.2);
    sync.handleTransportState (true, false, 0.3);

    ASSERT_EQ (capture.sent.size(), 3u);
    EXPECT_EQ (capture.sent[0], stop);
    EXPECT_EQ (capture.sent[1], play);
    EXPECT_EQ (capture.sent[2], stop);
    EXPECT_EQ (capture.opened, 1);
}

TEST (ControllersMidiTransportSync, NaturalEndSendsNoStopAndDisablingForgetsState)
{
    Capture capture;
    auto sync = makeController (capture);
    sync.handleTransportState (true, true, 0.0);

    // Played to the end of a 2 s sample: the main window sets the suppression first.
    EXPECT_TRUE (sync.reachedNaturalEnd (false, 2.0, 1.9, 0));
    // With a length of 2.0, position 1.9 counts as the end and 1.8 does not.
    EXPECT_FALSE (sync.reachedNaturalEnd (false, 2.0, 1.8, 0));
    EXPECT_FALSE (sync.reachedNaturalEnd (false, 0.05, 0.05, 0));
    EXPECT_FALSE (sync.reachedNaturalEnd (true, 2.0, 1.95, 0));
    sync.suppressNextStop = true;
    sync.handleTransportState (true, false, 2.0);
    // The flag covers one stop only; left set, it would swallow the next stop the user makes.
    EXPECT_FALSE (sync.suppressNextStop);
    // Play goes out again only because the suppressed stop was still remembered as a stop.
    sync.handleTransportState (true, true, 0.0);
    ASSERT_EQ (capture.sent.size(), 2u);
    EXPECT_EQ (capture.sent[1], play);

    // Off closes the port and forgets; on again sends the current state.
    sync.handleTransportState (false, true, 0.0);
    EXPECT_FALSE (sync.isPortOpen());
    EXPECT_FALSE (sync.stateKnown);
    sync.handleTransportState (true, true, 0.0);
    ASSERT_EQ (capture.sent.size(), 3u);
    EXPECT_EQ (capture.sent[2], play);
    EXPECT_EQ (capture.opened, 2);
}

TEST (ControllersMidiTransportSync, ANaturalEndSendsNoStopWhicheverSeesTheEndFirst)
{
    // One look of the main window: the engine's playing flag, its position and its running
    // count of ends reached.
    struct Look
    {
        bool playing;
        double position;
        // A running total, so a rise since an earlier look matters, not the value: starting at 3
        // is no end, while 3 to 4 is one.
        juce::uint32 engineEnds;
    };
    struct Order
    {
        const char* name;
        double length;
        std::vector<Look> looks;
        std::vector<std::vector<juce::uint8>> sent;
    };
    const std::vector<Order> orders {
        { "stopped at the end before the engine counts it", 2.0, { { true, 1.0, 0 }, { false, 1.95, 0 }, { false, 0.0, 1 } }, { play } },
        { "counted by the engine, still at the end", 2.0, { { true, 1.0, 0 }, { false, 1.95, 1 } }, { play } },
        { "the engine went back to the start first", 2.0, { { true, 1.0, 0 }, { false, 0.0, 1 } }, { play } },
        { "the engine went back to the play start first", 2.0, { { true, 1.2, 0 }, { false, 0.5, 1 } }, { play } },
        { "a second run ends the same way", 2.0, { { true, 1.0, 0 }, { false, 0.0, 1 }, { true, 0.5, 1 }, { false, 0.0, 2 } }, { play, play } },
        { "ends counted before the first look", 2.0, { { false, 0.0, 3 }, { true, 0.5, 3 }, { false, 0.0, 4 } }, { stop, play } },
        { "stopped in the middle", 2.0, { { true, 1.0, 0 }, { false, 0.8, 0 } }, { play, stop } },
        { "stopped near the end", 2.0, { { true, 1.9, 0 }, { false, 1.9, 0 } }, { play } },
        { "an end counted after its stop was sent, then a stop in the middle", 2.0,
          { { true, 1.0, 0 }, { false, 1.95, 0 }, { false, 0.0, 1 }, { true, 0.2, 1 }, { false, 0.9, 1 } }, { play, play, stop } },
        { "an end counted while playing again, then a stop in the middle", 2.0,
          { { true, 1.9, 0 }, { true, 0.1, 1 }, { false, 0.7, 1 } }, { play, stop } },
        { "a sample too short to have an end", 0.05, { { true, 0.0, 0 }, { false, 0.0, 1 } }, { play, stop } },
    };

    for (const auto& order : orders)
    {
        Capture capture;
        auto sync = makeController (capture);
        for (const auto& look : order.looks)
        {
            // Asked at every look, playing or not, so a count that rises during playback is used
            // up there and cannot hide a later stop. It must come before handleTransportState,
            // which would already have sent Stop.
            if (sync.reachedNaturalEnd (look.playing, order.length, look.position, look.engineEnds))
                sync.suppressNextStop = true;
            sync.handleTransportState (true, look.playing, look.position);
        }
        EXPECT_EQ (capture.sent, order.sent) << order.name;
    }
}

TEST (ControllersMidiTransportSync, FailedPortRetriesAndRemembersNothing)
{
    Capture capture;
    capture.failOpen = true;
    auto sync = makeController (capture);

    sync.setEnabled (true);
    EXPECT_TRUE (sync.enabled);
    EXPECT_EQ (sync.lastError, "Could not create Velto Sync MIDI output.");
    sync.handleTransportState (true, true, 0.0);
    // Had the failed Play been remembered, the identical report below would be no transition and
    // send nothing.
    EXPECT_FALSE (sync.stateKnown);
    EXPECT_TRUE (capture.sent.empty());

    capture.failOpen = false;
    sync.handleTransportState (true, true, 0.0);
    EXPECT_TRUE (sync.lastError.isEmpty());
    ASSERT_EQ (capture.sent.size(), 1u);
    EXPECT_EQ (capture.sent[0], play);
    EXPECT_FALSE (sync.ensurePortOpen() == false);
}

TEST (ControllersMidiTransportSync, RealVirtualPortIsOptional)
{
    // Without a MIDI sequencer on the machine the port simply is not there.
    MidiTransportSyncController sync;
    sync.setEnabled (true);
    if (sync.isPortOpen())
        EXPECT_TRUE (sync.lastError.isEmpty());
    else
        EXPECT_EQ (sync.lastError, "Could not create Velto Sync MIDI output.");
    // Has to be harmless when no port could be opened.
    sync.handleTransportState (true, true, 0.0);
    sync.setEnabled (false);
    EXPECT_FALSE (sync.isPortOpen());
}
