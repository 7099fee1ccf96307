#pragma once

#include "ProToolsBridgeController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The bridge's call-out: shows the controller's readiness snapshot and offers Connect,
// Test, Disconnect, clip export and spotting. It polls the controller every 100 ms and
// keeps its last display when the controller goes away. Owned by its call-out box;
// message thread only.
class ProToolsBridgePanel : public juce::Component,
                            private juce::Timer
{
public:
    explicit ProToolsBridgePanel (std::weak_ptr<ProToolsBridgeController> controller);
    ~ProToolsBridgePanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Reads the snapshot and updates labels and buttons when it changed.
    void refreshFromController();

    // Which buttons a snapshot enables, in the order Connect, Test, Disconnect, Export, Spot.
    struct Enabling
    {
        bool connect = false, test = false, disconnect = false, exportClips = false, spot = false;
        bool operator== (const Enabling& o) const
        {
            return connect == o.connect && test == o.test && disconnect == o.disconnect && exportClips == o.exportClips
                   && spot == o.spot;
        }
    };
    static Enabling enablingFor (bool busy, int state);

    const ProToolsBridgeController::ReadinessSnapshot& getShownSnapshot() const noexcept { return shown; }

    juce::Label titleLabel, statusLabel, detailLabel, sessionLabel, trackLabel, lastErrorLabel;
    juce::TextButton connectButton { "Connect" }, testButton { "Test" }, disconnectButton { "Disconnect" },
        exportButton { "Export Selected PT Clips" }, spotButton { "Spot Raw / Slices" };

private:
    void timerCallback() override { refreshFromController(); }
    void show (const ProToolsBridgeController::ReadinessSnapshot&);

    std::weak_ptr<ProToolsBridgeController> controller;
    ProToolsBridgeController::ReadinessSnapshot shown;
    bool hasShown = false;
    BridgeButtonLookAndFeel buttonLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProToolsBridgePanel)
};
