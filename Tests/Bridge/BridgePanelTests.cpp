// The bridge panel on its own: which buttons each state enables, what a new panel shows,
// what a failed Connect shows, and that an unchanged snapshot relabels nothing.
#include "Bridge/ProToolsBridgePanel.h"
#include "Support/TestSupport.h"
#include "UI/AppSettings.h"

#include <gtest/gtest.h>

using namespace velto::test;
using Controller = ProToolsBridgeController;

TEST (BridgePanel, EnablingFollowsBusyAndState)
{
    using E = ProToolsBridgePanel::Enabling;
    struct Case
    {
        bool busy;
        int state;
        E expected; // connect, test, disconnect, export, spot
    };
    const Case cases[] = {
        { false, 0, { true, true, false, false, false } },  { false, 1, { false, true, true, false, false } },
        { false, 2, { false, true, true, true, true } },    { false, 3, { true, true, false, false, false } },
        { true, 0, { false, false, false, false, false } }, { true, 2, { false, false, false, false, false } },
    };
    for (const auto& c : cases)
        EXPECT_TRUE (ProToolsBridgePanel::enablingFor (c.busy, c.state) == c.expected) << c.busy << " " << c.state;
}

TEST (BridgePanel, ShowsTheSnapshotAndTheBusyTextAndKeepsItsDisplayWhenTheBridgeGoes)
{
    juce::Component owner;
    AppSettings settings (makeTempFolder ("bridge-panel").getChildFile ("Velto.settings"));
    auto controller = Controller::create (owner, settings, {});
    ProToolsBridgePanel panel (controller);
    EXPECT_EQ (panel.getWidth(), 380);
    EXPECT_EQ (panel.getHeight(), 300);
    EXPECT_EQ (panel.statusLabel.getText(), "Not Connected");
    EXPECT_EQ (panel.detailLabel.getText(), "Pro Tools has not been contacted. Connect explicitly.");
    EXPECT_EQ (panel.sessionLabel.getText(), "Session: -");
    EXPECT_EQ (panel.trackLabel.getText(), "Track: -");
    EXPECT_TRUE (panel.lastErrorLabel.getText().isEmpty());
    EXPECT_TRUE (panel.connectButton.isEnabled());
    EXPECT_TRUE (panel.testButton.isEnabled());
    EXPECT_FALSE (panel.disconnectButton.isEnabled());
    EXPECT_FALSE (panel.exportButton.isEnabled());
    EXPECT_FALSE (panel.spotButton.isEnabled());

    // While an operation runs: its busy text, every button off.
    controller->connectAsync();
    panel.refreshFromController();
    EXPECT_EQ (panel.statusLabel.getText(), "Connecting");
    for (auto* b : { &panel.connectButton, &panel.testButton, &panel.disconnectButton, &panel.exportButton, &panel.spotButton })
        EXPECT_FALSE (b->isEnabled()) << b->getButtonText();

    ASSERT_TRUE (pumpUntil ([&] { return ! controller->getSnapshot().busy; }));
    panel.refreshFromController();
    EXPECT_EQ (panel.statusLabel.getText(), "Error");
    EXPECT_EQ (panel.lastErrorLabel.getText(), "Last error: " + juce::String (ProToolsSDKBridge::notIncludedMessage));
    EXPECT_TRUE (panel.connectButton.isEnabled());

    // An unchanged snapshot relabels nothing: a label changed behind its back stays so.
    panel.detailLabel.setText ("marker", juce::dontSendNotification);
    panel.refreshFromController();
    EXPECT_EQ (panel.detailLabel.getText(), "marker");

    // The bridge gone: the buttons do nothing and the panel keeps what it showed.
    controller.reset();
    panel.refreshFromController();
    EXPECT_EQ (panel.statusLabel.getText(), "Error");
    panel.connectButton.triggerClick();
    pumpFor (50);
    EXPECT_EQ (panel.statusLabel.getText(), "Error");
}
