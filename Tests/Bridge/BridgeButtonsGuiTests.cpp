// The bridge's three buttons in a real window, attached to the controller: the export-clips
// button's right-click menu sets and clears the custom export folder; a left click exports,
// which over the empty scripting layer ends in the "Export Failed" alert.
#include "Bridge/ProToolsBridgeController.h"
#include "Support/WindowDriver.h"
#include "UI/AppSettings.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
struct DawRow : juce::Component
{
    DawRow()
    {
        spot.setName ("PTButton_Spot");
        exportClips.setName ("PTButton_Import");
        for (auto* b : { &spot, &exportClips, &open })
            addAndMakeVisible (b);
        setSize (480, 200);
    }
    void resized() override
    {
        spot.setBounds (10, 10, 140, 28);
        exportClips.setBounds (160, 10, 140, 28);
        open.setBounds (310, 10, 140, 28);
    }
    juce::TextButton spot { "Spot" }, exportClips { "Export Clips" }, open { "Open Session" };
};

struct BridgeWindow : juce::DocumentWindow
{
    explicit BridgeWindow (DawRow& row) : juce::DocumentWindow ("Bridge", juce::Colours::white, 0, false)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&row, true);
        centreWithSize (row.getWidth(), row.getHeight());
        addToDesktop();
        setVisible (true);
    }
};

juce::CallOutBox* openAlert (juce::Component& owner)
{
    for (auto* child : owner.getChildren())
        if (auto* box = dynamic_cast<juce::CallOutBox*> (child))
            return box;
    return nullptr;
}
} // namespace

TEST (BridgeButtonsGui, ExportButtonMenuSetsAndClearsTheCustomFolder)
{
    WindowDriver ui ({ 880, 900, false, false });
    DawRow row;
    BridgeWindow window (row);
    ASSERT_TRUE (WindowDriver::bringToFront (window));
    AppSettings settings (makeTempFolder ("bridge-gui").getChildFile ("Velto.settings"));
    auto controller = ProToolsBridgeController::create (row, settings, {});
    controller->attachButtons (row.spot, row.exportClips, row.open);
    const auto chosen = makeTempFolder ("exports");
    controller->desktop.chooseFile = [&] (const juce::String&, const juce::File&, const juce::String&, bool folders,
                                          std::function<void (juce::File)> done) { done (folders ? chosen : juce::File()); };

    // No folder yet: set, then the disabled current line.
    ui.rightClick (row.exportClips);
    auto items = ui.waitForMenu();
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0].text, "Set Custom Export Folder...");
    EXPECT_EQ (items[1].text, "Current: <session>/Bounced Files/");
    EXPECT_FALSE (items[1].enabled);
    ASSERT_TRUE (ui.chooseMenuItem ("Set Custom Export Folder..."));
    ASSERT_TRUE (ui.waitUntil ([&] { return controller->getCustomExportFolder() == chosen; }));
    EXPECT_EQ (settings.getFile()->getValue ("customExportFolder"), chosen.getFullPathName());
    EXPECT_NE (openAlert (row), nullptr); // "Custom Export Folder Set"
    // The right click opened the menu only: no export ran.
    EXPECT_FALSE (controller->getSnapshot().busy);
    EXPECT_EQ (controller->getSnapshot().state, 0);
    if (auto* box = openAlert (row))
        box->dismiss();
    ASSERT_TRUE (ui.waitUntil ([&] { return openAlert (row) == nullptr; }));

    ui.rightClick (row.exportClips);
    items = ui.waitForMenu();
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[1].text, "Clear Custom Folder (use Bounced Files)");
    EXPECT_EQ (items[2].text, "Current: " + chosen.getFullPathName());
    ASSERT_TRUE (ui.chooseMenuItem ("Clear Custom Folder (use Bounced Files)"));
    ASSERT_TRUE (ui.waitUntil ([&] { return ! settings.getFile()->containsKey ("customExportFolder"); }));
    EXPECT_EQ (controller->getCustomExportFolder(), juce::File());

    // A right click on the other buttons opens nothing; a left click on export exports.
    ui.rightClick (row.open);
    pumpFor (50);
    EXPECT_FALSE (WindowDriver::isMenuShowing());
    juce::StringArray busyTexts;
    controller->onReadinessChanged = [&] (const ProToolsBridgeController::ReadinessSnapshot& s) { busyTexts.add (s.busyText); };
    ui.click (row.exportClips);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! controller->getSnapshot().busy && openAlert (row) != nullptr; }));
    EXPECT_EQ (controller->getSnapshot().lastError, ProToolsSDKBridge::notIncludedMessage);
    EXPECT_EQ (busyTexts, juce::StringArray ({ "Exporting", "" }));
    EXPECT_FALSE (WindowDriver::isMenuShowing());

    controller->detachButtons();
    controller.reset();
    ui.click (row.exportClips); // detached: nothing happens
    pumpFor (50);
}
