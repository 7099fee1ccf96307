// The workstation bridge in the composed window, by the mouse: the gear menu opens the
// bridge panel, whose Connect reports the layer's message; a row's spot entry ends in the
// layer's message and stages nothing; "PTSL" and the ruler sync, which cannot work in
// this build, are offered disabled and never ticked; the hidden DAW row, shown by the
// test, answers with "Coming Soon" while another workstation is chosen; and the waveform
// menu's spot submenus hand the bridge the loaded sample alone.
#include "UI/SampleOpsWindowSupport.h"
#include "Bridge/ProToolsBridgePanel.h"
#include "Controllers/ActiveSampleController.h"
#include "Support/MessageThreadFileLooks.h"
#include "UI/AppSettings.h"
#include "UI/SettingsPanel.h"
#include "UI/WaveformPanel.h"

#include <unistd.h>

using namespace velto::test;

namespace
{
const juce::String notIncluded = ProToolsSDKBridge::notIncludedMessage;

std::vector<WindowDriver::MenuItem> openGear (WindowDriver& ui)
{
    return ui.openMenu ([&] { ui.click (ui.main().getSettingsPanel()->gearButton); });
}

// The bridge's compact alert with this title, shown in the window.
juce::Component* bridgeAlert (MainComponent& main, const juce::String& title)
{
    return WindowDriver::find<juce::Component> (main, [&] (juce::Component& c)
                                                { return c.getTitle() == title && c.findParentComponentOfClass<juce::CallOutBox>() != nullptr; });
}

void dismissCallOuts (MainComponent& main)
{
    for (auto* box : WindowDriver::findAll<juce::CallOutBox> (main))
        box->dismiss();
    pumpUntil ([&] { return WindowDriver::find<juce::CallOutBox> (main) == nullptr; });
}
} // namespace

TEST (BridgeMainWindowGui, ThePanelConnectsAndPtslIsNotOfferedWithoutTheLink)
{
    SampleOpsWindow w ({ "kick_a.wav" });
    auto& ui = w.ui;
    auto& main = ui.main();
    ui.startFakeAudio();
    ASSERT_NE (main.getBridge(), nullptr);

    // Gear menu, "Pro Tools Bridge...": the panel opens in a call-out and shows the defaults.
    const auto items = openGear (ui);
    ASSERT_FALSE (items.empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Pro Tools Bridge..."));
    ASSERT_TRUE (ui.waitUntil ([&] { return WindowDriver::find<ProToolsBridgePanel> (main) != nullptr; }));
    auto* panel = WindowDriver::find<ProToolsBridgePanel> (main);
    ASSERT_TRUE (ui.waitUntil ([&] { return panel->isShowing(); }));
    EXPECT_EQ (panel->statusLabel.getText(), "Not Connected");
    EXPECT_FALSE (panel->spotButton.isEnabled());
    ui.snapshot ("bridge-panel");

    // Connect: the status pill reads "Error" and the last error is the layer's message.
    ui.click (panel->connectButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return panel->statusLabel.getText() == "Error"; }));
    EXPECT_EQ (panel->lastErrorLabel.getText(), "Last error: " + notIncluded);
    EXPECT_TRUE (panel->connectButton.isEnabled());
    ui.snapshot ("bridge-panel-error");

    // Disconnect returns to "Not Connected".
    ui.click (panel->testButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.getBridge()->getSnapshot().busy; }));
    dismissCallOuts (main);
    {
        auto* bridge = main.getBridge();
        bridge->disconnectAsync();
        ASSERT_TRUE (ui.waitUntil ([&] { return bridge->getSnapshot().state == 0 && ! bridge->getSnapshot().busy; }));
    }

    // A loaded, stopped sample. "PTSL" cannot follow anything in this build: it is shown
    // disabled and unticked, and Play sends nothing to the bridge.
    ui.click (w.table(), w.cell ("kick_a.wav", SampleTableModel::nameColumn));
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentFile.getFileName() == "kick_a.wav"; }));
    auto& transport = *main.getTransportPanel();
    ui.click (transport.stopButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.getAudioEngine().playing.load(); }));
    ASSERT_FALSE (openGear (ui).empty());
    ASSERT_TRUE (ui.chooseMenuPath ({ "Transport Sync" }));
    ASSERT_TRUE (ui.waitUntil ([] { return WindowDriver::findMenuItem ("PTSL").has_value(); }));
    const auto ptsl = *WindowDriver::findMenuItem ("PTSL");
    EXPECT_FALSE (ptsl.enabled);
    EXPECT_FALSE (ptsl.ticked);
    WindowDriver::dismissMenus();

    ui.click (transport.playButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getAudioEngine().playing.load(); }));
    ui.waitUntil ([] { return false; }, 200);
    EXPECT_EQ (main.getBridge()->getSnapshot().state, 0) << "nothing is sent to a workstation this build cannot reach";

    // A settings file from a build with the link, asking for it, opens with sync off.
    ui.close();
    {
        juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
        props.setValue ("transportSyncMode", 1);
        ASSERT_TRUE (props.save());
    }
    ui.reopen();
    ASSERT_FALSE (openGear (ui).empty());
    ASSERT_TRUE (ui.chooseMenuPath ({ "Transport Sync" }));
    ASSERT_TRUE (ui.waitUntil ([] { return WindowDriver::findMenuItem ("Off").has_value(); }));
    EXPECT_TRUE (WindowDriver::findMenuItem ("Off")->ticked);
    EXPECT_FALSE (WindowDriver::findMenuItem ("PTSL")->ticked);
    WindowDriver::dismissMenus();
}

TEST (BridgeMainWindowGui, ARowsSpotEntryEndsInTheLayersMessageAndStagesNothing)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& ui = w.ui;
    auto& main = ui.main();
    const auto staging = ProToolsBridgeController::stagingFolder();
    staging.deleteRecursively();

    const auto items = w.openMenu ("snare_b.wav");
    ASSERT_FALSE (items.empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Spot to New Track"));
    ASSERT_TRUE (ui.waitUntil ([&] { return bridgeAlert (main, "Spot Failed") != nullptr; }));
    EXPECT_EQ (bridgeAlert (main, "Spot Failed")->getDescription(), notIncluded);
    ui.snapshot ("spot-failed");
    EXPECT_FALSE (main.getBridge()->getSnapshot().busy);
    EXPECT_EQ (main.getBridge()->getSnapshot().state, 3);
    EXPECT_TRUE (! staging.exists() || staging.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0);
    dismissCallOuts (main);
}

// A spot asks whether the loaded file is still there on a worker, never on the message
// thread, where a drive that stopped answering would hold the window; the refusals for a
// loaded file gone from disk read as they always have.
TEST (BridgeMainWindowGui, ASpotLooksAtTheLoadedFileOnlyOffTheMessageThread)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& ui = w.ui;
    auto& main = ui.main();
    auto& active = *main.getActiveSample();
    auto* panel = main.getWaveformPanel();
    ASSERT_NE (panel, nullptr);
    const auto loaded = w.pack.getChildFile ("kick_a.wav");
    ui.click (w.table(), w.cell ("kick_a.wav", SampleTableModel::nameColumn));
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentFile == loaded && panel->fileAvailable && active.pendingAuditionTicks < 0; }));
    pumpFor (300);
    MessageThreadFileLooks looks (w.pack.getFullPathName().toStdString());
    const auto alertSays = [&] (const juce::String& title, const juce::String& text)
    {
        if (! ui.waitUntil ([&] { return bridgeAlert (main, title) != nullptr; }))
            return false;
        EXPECT_EQ (bridgeAlert (main, title)->getDescription(), text);
        dismissCallOuts (main);
        return true;
    };

    // The loaded sample's own row, spotted raw: the request is for the loaded sample.
    ASSERT_FALSE (w.openMenu ("kick_a.wav").empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Spot to New Track"));
    EXPECT_TRUE (alertSays ("Spot Failed", notIncluded));
    EXPECT_EQ (looks.count(), 0) << looks.lastPath();

    // Gone from disk: its slices are refused as not the loaded sample. Removed without a
    // look of the test's own, so that only the window's looks count.
    ASSERT_EQ (::unlink (loaded.getFullPathName().toRawUTF8()), 0);
    const auto items = ui.openMenu ([&] { ui.rightClick (*panel, juce::Point<int> (panel->getWidth() / 2, 20)); });
    ASSERT_TRUE (std::any_of (items.begin(), items.end(), [] (auto& i) { return i.text == "Spot Slices (Transients)"; }));
    ASSERT_TRUE (ui.chooseMenuPath ({ "Spot Slices (Transients)", "To New Track" }));
    EXPECT_TRUE (alertSays ("Spot Slices", "Spot Slices uses the active waveform sample. Load the sample in the waveform first."));
    EXPECT_EQ (looks.count(), 0) << looks.lastPath();

    // No row selected: the spot button has nothing to send.
    ui.click (w.table(), w.cell ("kick_a.wav", SampleTableModel::nameColumn), juce::ModifierKeys::ctrlModifier);
    ASSERT_TRUE (ui.waitUntil ([&] { return w.table().getNumSelectedRows() == 0; }));
    ASSERT_EQ (active.currentFile, loaded);
    auto* spot = dynamic_cast<juce::TextButton*> (WindowDriver::findNamed (main, "PTButton_Spot"));
    ASSERT_NE (spot, nullptr);
    spot->setBounds (120, main.getHeight() / 2, 60, 26);
    spot->setVisible (true);
    spot->toFront (false);
    ui.click (*spot);
    EXPECT_TRUE (alertSays ("Spot to Pro Tools", "No active sample to send."));
    EXPECT_EQ (looks.count(), 0) << looks.lastPath();
    spot->setVisible (false);
}

TEST (BridgeMainWindowGui, RulerSyncIsNotOfferedWithoutTheLinkAndTheHiddenDawRow)
{
    SampleOpsWindow w ({ "kick_a.wav" });
    auto& ui = w.ui;
    auto& main = ui.main();

    // Nothing could arrive from a workstation in this build: "Sync Ruler to PT Timeline" is
    // disabled and unticked, and the ruler shows no sync tag.
    ASSERT_FALSE (openGear (ui).empty());
    ASSERT_TRUE (ui.chooseMenuPath ({ "Transport Sync" }));
    ASSERT_TRUE (ui.waitUntil ([] { return WindowDriver::findMenuItem ("Sync Ruler to PT Timeline").has_value(); }));
    const auto rulerItem = *WindowDriver::findMenuItem ("Sync Ruler to PT Timeline");
    EXPECT_FALSE (rulerItem.enabled);
    EXPECT_FALSE (rulerItem.ticked);
    EXPECT_FALSE (WindowDriver::findMenuItem ("Sync Ruler Now").has_value());
    WindowDriver::dismissMenus();
    pumpFor (100);
    EXPECT_FALSE (main.isRulerSyncEnabled());
    auto* ruler = main.getTimeRuler();
    ASSERT_NE (ruler, nullptr);
    EXPECT_FALSE (ruler->dawTimeline);
    EXPECT_EQ (ruler->timeOrigin, 0.0);

    // The DAW row is there, named, and hidden.
    auto* spot = dynamic_cast<juce::TextButton*> (WindowDriver::findNamed (main, "PTButton_Spot"));
    auto* import = dynamic_cast<juce::TextButton*> (WindowDriver::findNamed (main, "PTButton_Import"));
    ASSERT_NE (spot, nullptr);
    ASSERT_NE (import, nullptr);
    EXPECT_FALSE (spot->isVisible());
    EXPECT_FALSE (import->isVisible());
    EXPECT_FALSE (main.dawSelectorButton.isVisible());
    EXPECT_FALSE (main.openSessionButton.isVisible());
    EXPECT_EQ (spot->getTooltip(), "Spot to Pro Tools (PTSL gRPC)");
    EXPECT_TRUE (spot->getButtonText().isEmpty());

    // Shown for the test: the selector offers Pro Tools alone; picking it keeps index 0.
    const auto show = [&] (juce::Component& b, int x)
    {
        b.setBounds (x, main.getHeight() / 2, 60, 26);
        b.setVisible (true);
        b.toFront (false);
    };
    show (main.dawSelectorButton, 40);
    const auto dawItems = ui.openMenu ([&] { ui.click (main.dawSelectorButton); });
    ASSERT_EQ (dawItems.size(), 6u);
    EXPECT_EQ (dawItems[0].text, "Pro Tools");
    EXPECT_TRUE (dawItems[0].enabled && dawItems[0].ticked);
    EXPECT_EQ (dawItems[1].text, "Logic Pro  (coming soon)");
    for (size_t i = 1; i < dawItems.size(); ++i)
        EXPECT_FALSE (dawItems[i].enabled) << dawItems[i].text;
    ASSERT_TRUE (ui.chooseMenuItem ("Pro Tools"));
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.dawSelectorButton.isVisible(); }));
    EXPECT_EQ (main.selectedDaw, 0);

    // With Pro Tools, the spot button offers the bridge's destination menu for the selected
    // row, and a raw spot ends in the layer's message.
    ui.click (w.table(), w.cell ("kick_a.wav", SampleTableModel::nameColumn));
    ASSERT_TRUE (ui.waitUntil ([&] { return w.table().getNumSelectedRows() == 1; }));
    show (*spot, 120);
    const auto spotItems = ui.openMenu ([&] { ui.click (*spot); });
    ASSERT_EQ (spotItems.size(), 2u);
    EXPECT_EQ (spotItems[0].text, "Spot Raw (Single Clip)");
    EXPECT_EQ (spotItems[1].text, "Spot Slices (Transients)");
    ASSERT_TRUE (ui.chooseMenuPath ({ "Spot Raw (Single Clip)", "To New Track" }));
    ASSERT_TRUE (ui.waitUntil ([&] { return bridgeAlert (main, "Spot Failed") != nullptr; }));
    EXPECT_EQ (bridgeAlert (main, "Spot Failed")->getDescription(), notIncluded);
    dismissCallOuts (main);

    // Another workstation (no menu entry can choose one): both buttons say "Coming Soon".
    main.selectedDaw = 2;
    main.updateDawButtonState();
    EXPECT_EQ (main.openSessionButton.getButtonText(), "Open Set");
    for (auto* b : { spot, import })
    {
        show (*b, 200);
        ui.click (*b);
        auto* alert = ui.waitForAlert();
        ASSERT_NE (alert, nullptr) << b->getName();
        EXPECT_EQ (alert->getName(), "Coming Soon");
        EXPECT_EQ (WindowDriver::alertMessage (*alert), "Integration for this DAW is not yet available.");
        ASSERT_TRUE (ui.pressAlertButton ("OK"));
        ui.waitUntil ([] { return WindowDriver::currentAlert() == nullptr; });
        b->setVisible (false);
    }
    EXPECT_EQ (bridgeAlert (main, "Spot Failed"), nullptr);
}

TEST (BridgeMainWindowGui, TheWaveformMenusSpotSubmenusHandTheBridgeTheLoadedSampleAlone)
{
    // Silence, then a tone: one clear onset.
    constexpr double rate = 22050.0;
    auto samples = silence (0.25, rate);
    const auto tone = sine (440.0, 0.5, rate, 0.7f);
    samples.insert (samples.end(), tone.begin(), tone.end());

    int analysedGeneration = -1; // outlives the window, whose analysis may report while it closes
    SampleOpsWindow w ({ "hit_a.wav", "hit_b.wav" }, samples);
    auto& ui = w.ui;
    auto& main = ui.main();
    auto& active = *main.getActiveSample();
    auto* panel = main.getWaveformPanel();
    ASSERT_NE (panel, nullptr);
    const auto staging = ProToolsBridgeController::stagingFolder();
    staging.deleteRecursively();
    auto previous = active.onAnalysisFinished;
    active.onAnalysisFinished = [&analysedGeneration, &active, previous] (bool levels)
    {
        analysedGeneration = active.getSampleGeneration();
        if (previous)
            previous (levels);
    };

    // Both rows selected in the table; one of them is loaded and its onsets found.
    ui.click (w.table(), w.cell ("hit_a.wav", SampleTableModel::nameColumn));
    ui.click (w.table(), w.cell ("hit_b.wav", SampleTableModel::nameColumn), juce::ModifierKeys::ctrlModifier);
    ASSERT_TRUE (ui.waitUntil ([&]
                               {
                                   return w.table().getNumSelectedRows() == 2 && active.pendingAuditionTicks < 0
                                          && active.currentFile.existsAsFile() && panel->fileAvailable
                                          && analysedGeneration == active.getSampleGeneration();
                               }));
    const int bodyY = juce::jmin (40, panel->getWaveHeight() / 2 - 2);
    const auto xOf = [&] (double t) { return juce::roundToInt (panel->xOfTime (t)); };

    const auto spot = [&] (const juce::String& submenu, const juce::String& item)
    {
        const auto items = ui.openMenu ([&] { ui.rightClick (*panel, juce::Point<int> (panel->getWidth() / 2, bodyY)); });
        EXPECT_TRUE (std::any_of (items.begin(), items.end(), [&] (auto& i) { return i.text == submenu; })) << submenu;
        return ui.chooseMenuPath ({ submenu, item });
    };
    const auto alertSays = [&] (const juce::String& title, const juce::String& text)
    {
        if (! ui.waitUntil ([&] { return bridgeAlert (main, title) != nullptr; }))
            return false;
        EXPECT_EQ (bridgeAlert (main, title)->getDescription(), text);
        EXPECT_FALSE (main.getBridge()->getSnapshot().busy);
        dismissCallOuts (main);
        return true;
    };

    // Alt-clicks take every marker away: the bridge gets the loaded sample (one path, the
    // active one) and refuses it for want of markers.
    ASSERT_FALSE (active.transients.empty()) << "the tone's onset";
    for (int n = 0; ! active.transients.empty() && n < 8; ++n)
        ui.click (*panel, juce::Point<int> (xOf (active.transients.front()), bodyY), juce::ModifierKeys::altModifier);
    ASSERT_TRUE (active.transients.empty());
    ASSERT_TRUE (spot ("Spot Slices (Transients)", "To New Track"));
    EXPECT_TRUE (alertSays ("Spot Slices", "No transient markers available for Spot Slices."));
    EXPECT_EQ (main.getBridge()->getSnapshot().state, 0) << "refused before the workstation is asked";

    // One marker put back inside the tone: the slices pass every check and the spot goes
    // to the workstation, which this build does not reach; nothing is left staged.
    ui.click (*panel, juce::Point<int> (xOf (0.45), bodyY), juce::ModifierKeys::altModifier);
    ASSERT_EQ (active.transients.size(), 1u);
    ASSERT_TRUE (spot ("Spot Slices (Transients)", "To Selected Track"));
    EXPECT_TRUE (alertSays ("Spot Failed", notIncluded));
    EXPECT_EQ (main.getBridge()->getSnapshot().state, 3);

    // Raw, to a new track: the same end, and still nothing staged.
    ASSERT_TRUE (spot ("Spot Raw (Single Clip)", "To New Track"));
    EXPECT_TRUE (alertSays ("Spot Failed", notIncluded));
    EXPECT_TRUE (! staging.exists() || staging.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0);
    ui.snapshot ("waveform-spot");
    active.onAnalysisFinished = previous;
}
