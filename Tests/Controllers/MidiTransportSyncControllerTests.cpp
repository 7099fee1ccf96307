#include "Controllers/MidiTransportSyncController.h"

#include <gtest/gtest.h>

namespace
{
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
        capture.sent.emplace_back (m.getRawData(), m.getRawData() + m.getRawDataSize());
    }
    Capture& capture;
};

MidiTransportSyncController makeController (Capture& capture)
{
    return MidiTransportSyncController ([&capture]() -> std::unique_ptr<MidiTransportSyncController::Port> {
        if (capture.failOpen)
            return nullptr;
        ++capture.opened;
        return std::make_unique<CapturePort> (capture);
    });
}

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
    EXPECT_TRUE (MidiTransportSyncController::reachedNaturalEnd (false, 2.0, 1.9));
    EXPECT_FALSE (MidiTransportSyncController::reachedNaturalEnd (false, 2.0, 1.8));
    EXPECT_FALSE (MidiTransportSyncController::reachedNaturalEnd (false, 0.05, 0.05));
    EXPECT_FALSE (MidiTransportSyncController::reachedNaturalEnd (true, 2.0, 1.95));
    sync.suppressNextStop = true;
    sync.handleTransportState (true, false, 2.0);
    EXPECT_FALSE (sync.suppressNextStop);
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

TEST (ControllersMidiTransportSync, FailedPortRetriesAndRemembersNothing)
{
    Capture capture;
    capture.failOpen = true;
    auto sync = makeController (capture);

    sync.setEnabled (true);
    EXPECT_TRUE (sync.enabled);
    EXPECT_EQ (sync.lastError, "Could not create Velto Sync MIDI output.");
    sync.handleTransportState (true, true, 0.0);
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
    sync.handleTransportState (true, true, 0.0);
    sync.setEnabled (false);
    EXPECT_FALSE (sync.isPortOpen());
}
