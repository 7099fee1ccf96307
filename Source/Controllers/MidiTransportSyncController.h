#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>
#include <optional>

// Mirrors the transport's play and stop to other music software as MIDI Machine
// Control messages on a virtual output port named "Velto Sync".
// Owned by the main window; message thread only.
class MidiTransportSyncController
{
public:
    // The output the controller writes to. The real one wraps a virtual juce::MidiOutput;
    // tests put a capturing one in its place.
    struct Port
    {
        virtual ~Port() = default;
        virtual void sendNow (const juce::MidiMessage& message) = 0;
    };
    using PortFactory = std::function<std::unique_ptr<Port>()>;

    // Without a factory the controller opens a virtual port through JUCE; on a machine
    // without a MIDI sequencer that fails and the controller just keeps no port.
    explicit MidiTransportSyncController (PortFactory factory = {});
    ~MidiTransportSyncController();

    bool ensurePortOpen();
    void setEnabled (bool shouldBeEnabled);
    void handleTransportState (bool isEnabled, bool playing, double position);

    // The main window's test before each report: playback that ran to the natural end
    // of a sample sends no Stop. It stopped within 0.15 s of the end, or the engine counted
    // an end since the last test (`engineEnds`, its running count): the engine's own end
    // handling may already have moved the position back to where playback started.
    bool reachedNaturalEnd (bool playing, double lengthSec, double positionSec, juce::uint32 engineEnds);

    static juce::MidiMessage makePlay();
    static juce::MidiMessage makeStop();

    bool isPortOpen() const { return output != nullptr; }

    std::unique_ptr<Port> output;
    bool enabled = false;
    bool stateKnown = false;
    bool lastPlaying = false;
    bool suppressNextStop = false;
    juce::String lastError;

private:
    PortFactory portFactory;
    std::optional<juce::uint32> seenEngineEnds;

    JUCE_DECLARE_NON_COPYABLE (MidiTransportSyncController)
};
