/*
 * Turns reports of the transport's state into MMC Play and Stop messages, one for each change
 * rather than one for each report. A report opens the port if needed, is compared with the last
 * state sent, and goes out through the port. Disabling closes the port and forgets that state, so
 * the first report after enabling starts afresh.
 */
#include "MidiTransportSyncController.h"

namespace
{
class VirtualMidiPort : public MidiTransportSyncController::Port
{
public:
    explicit VirtualMidiPort (std::unique_ptr<juce::MidiOutput> out) : device (std::move (out)) {}
    void sendNow (const juce::MidiMessage& message) override { device->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> device;
};

std::unique_ptr<MidiTransportSyncController::Port> openVirtualPort()
{
    if (auto device = juce::MidiOutput::createNewDevice ("Velto Sync"))
        return std::make_unique<VirtualMidiPort> (std::move (device));
    return {};
}

// Universal real-time SysEx to all devices (id 7F), MMC sub-id 06, then the command.
juce::MidiMessage makeMmc (juce::uint8 command)
{
    const juce::uint8 bytes[] = { 0xF0, 0x7F, 0x7F, 0x06, command, 0xF7 };
    return juce::MidiMessage (bytes, (int) sizeof (bytes));
}
} // namespace

MidiTransportSyncController::MidiTransportSyncController (PortFactory factory)
    : portFactory (factory ? std::move (factory) : PortFactory (openVirtualPort))
{
}

MidiTransportSyncController::~MidiTransportSyncController()
{
    output.reset();
}

juce::MidiMessage MidiTransportSyncController::makePlay() { return makeMmc (0x02); }
juce::MidiMessage MidiTransportSyncController::makeStop() { return makeMmc (0x01); }

bool MidiTransportSyncController::reachedNaturalEnd (bool playing, double lengthSec, double positionSec,
                                                     juce::uint32 engineEnds)
{
    // The first look only learns the count: ends from before it were never reported.
    const bool engineEnded = seenEngineEnds.has_value() && *seenEngineEnds != engineEnds;
    // Stored on every call, even while playing, so an end counted during playback is used up by
    // that call. The test above is for inequality, so a count that wraps still registers.
    seenEngineEnds = engineEnds;
    // A 2 s sample stopped at 1.9 s passes, since the limit is 1.85 s; at 0.1 s long, any position
    // from zero passes.
    return ! playing && lengthSec > 0.05 && (engineEnded || positionSec >= lengthSec - 0.15);
}

bool MidiTransportSyncController::ensurePortOpen()
{
    if (! enabled)
        return false;
    if (output != nullptr)
        return true;

    output = portFactory();
    if (output != nullptr)
    {
        lastError.clear();
        return true;
    }
    lastError = "Could not create Velto Sync MIDI output.";
    return false;
}

void MidiTransportSyncController::setEnabled (bool shouldBeEnabled)
{
    if (shouldBeEnabled)
    {
        enabled = true;
        ensurePortOpen();
        return;
    }
    enabled = false;
    stateKnown = false;
    lastPlaying = false;
    lastError.clear();
    output.reset();
}

void MidiTransportSyncController::handleTransportState (bool isEnabled, bool playing, double)
{
    if (! isEnabled)
    {
        setEnabled (false);
        return;
    }
    enabled = true;
    // On failure the remembered state stays untouched, so a later report retries the factory and
    // still sends.
    if (! ensurePortOpen())
        return;
    // With no known state even a stopped transport is reported, as a Stop.
    if (stateKnown && playing == lastPlaying)
        return;

    if (playing)
        output->sendNow (makePlay());
    else if (! suppressNextStop)
        output->sendNow (makeStop());
    // A Play clears this too, so a suppression lasts for one change at most; repeated reports
    // return earlier and leave it set.
    suppressNextStop = false;

    lastPlaying = playing;
    stateKnown = true;
}
