// The settings menu as data: which items exist under which submenu, their ticks, enabled
// states and texts for a given state of the window.
#include "UI/SettingsMenu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace
{
// The defaults matter: looking up an id the menu lacks with operator[] yields an item with empty
// text, disabled and unticked. An expectation of false therefore also holds for an absent item.
struct Item
{
    juce::String text;
    bool enabled = false, ticked = false;
};

// Every item with an id, by id; submenus by their text.
void collect (const juce::PopupMenu& menu, std::map<int, Item>& items, juce::StringArray& submenus)
{
    // The iterator stays on one level unless told otherwise, so collect calls itself for each
    // submenu. Entries with id 0, such as separators, are left out.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.subMenu != nullptr)
        {
            // The name is added before descending, so an outer submenu comes ahead of those inside
            // it and the list follows the order of the menu.
            submenus.add (item.text);
            collect (*item.subMenu, items, submenus);
        }
        else if (item.itemID != 0)
            items[item.itemID] = { item.text, item.isEnabled, item.isTicked };
    }
}

struct Built
{
    // Both containers are already constructed when the body runs, although they are declared
    // below.
    explicit Built (const SettingsMenu::State& s) { collect (SettingsMenu::build (s), items, submenus); }
    std::map<int, Item> items;
    juce::StringArray submenus;
};
} // namespace

TEST (UISettingsMenu, DefaultsTickTheOriginalFormatAndShowTheTempFolder)
{
    SettingsMenu::State s;
    // The device rate appears in the system item in kilohertz with one decimal: 48000 / 1000 gives
    // 48.0.
    s.deviceSampleRate = 48000.0;
    Built m (s);
    // Compares the complete list in order, so adding, renaming or moving a submenu means changing
    // this expectation.
    EXPECT_EQ (m.submenus, juce::StringArray ({ "Bit Depth", "Sample Rate", "Channels", "Auto-Gain Target", "Rulers",
                                               "Default Export Folder", "Transport Sync", "Theme (Light)" }));
    EXPECT_TRUE (m.items[SettingsMenu::bitOriginal].ticked);
    EXPECT_FALSE (m.items[SettingsMenu::bit24].ticked);
    EXPECT_EQ (m.items[SettingsMenu::rateSystem].text, "As System (48.0 kHz)");
    EXPECT_TRUE (m.items[SettingsMenu::rateOriginal].ticked);
    EXPECT_TRUE (m.items[SettingsMenu::channelsOriginal].ticked);
    EXPECT_EQ (m.items[SettingsMenu::exportFolderCurrent].text, "Current: (System temp)");
    // The current folder is a line to read, not a command, so it is disabled. Reset is disabled
    // too while no folder has been chosen.
    EXPECT_FALSE (m.items[SettingsMenu::exportFolderCurrent].enabled);
    EXPECT_FALSE (m.items[SettingsMenu::exportFolderReset].enabled);
    EXPECT_EQ (m.items[SettingsMenu::rulerBars].text, "Bars|Beats");
    EXPECT_TRUE (m.items[SettingsMenu::rulerTime].ticked);
    EXPECT_FALSE (m.items[SettingsMenu::rulerSamples].ticked);
    EXPECT_TRUE (m.items[SettingsMenu::syncOff].ticked);
    EXPECT_TRUE (m.items[SettingsMenu::themeLight].ticked);
    EXPECT_TRUE (m.items[SettingsMenu::showExtensions].ticked);
    EXPECT_FALSE (m.items[SettingsMenu::alwaysOnTop].ticked);
    // Without a strip no target is ticked.
    for (int id = SettingsMenu::gain0; id <= SettingsMenu::gain12; ++id)
        EXPECT_FALSE (m.items[id].ticked) << id;
    // These are found by text rather than id, so the wording is what is checked here.
    for (const auto* text : { "Audio Output...", "Scroll Sensitivity...", "Keyboard Shortcuts...", "Variation Setup...", "Library Doctor..." })
        EXPECT_TRUE (std::any_of (m.items.begin(), m.items.end(), [text] (const auto& kv) { return kv.second.text == text; })) << text;
}

TEST (UISettingsMenu, TopLevelItemsEndWithTheWindowOptionsAndTheTools)
{
    // Not passed through collect, which flattens the submenus into a map sorted by id. This test
    // needs the top level alone, in menu order.
    const auto menu = SettingsMenu::build ({});
    std::vector<std::pair<int, juce::String>> tail;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (const auto& item = it.getItem(); item.subMenu == nullptr && item.itemID != 0)
        {
            tail.emplace_back (item.itemID, item.text);
            EXPECT_TRUE (item.isEnabled) << item.text;
        }
    const std::vector<std::pair<int, juce::String>> expected {
        { SettingsMenu::bridgePanel, "Pro Tools Bridge..." },
        { SettingsMenu::audioOutput, "Audio Output..." },
        { SettingsMenu::showExtensions, "Show File Extensions" },
        { SettingsMenu::alwaysOnTop, "Always on Top" },
        { SettingsMenu::scrollSensitivity, "Scroll Sensitivity..." },
        { SettingsMenu::keyboardShortcuts, "Keyboard Shortcuts..." },
        { SettingsMenu::autoTag, "Auto-Tag All Samples..." },
        { SettingsMenu::variationSetup, "Variation Setup..." },
        { SettingsMenu::packBuilder, "Build Pack from Basket..." },
        { SettingsMenu::libraryDoctor, "Library Doctor..." },
        { SettingsMenu::rescanMissing, "Rescan Missing Files..." },
    };
    // The whole sequence is compared, so any further top-level command has to be added to expected
    // in its place.
    EXPECT_EQ (tail, expected);
}

TEST (UISettingsMenu, ChosenValuesAreTicked)
{
    SettingsMenu::State s;
    s.exportBitDepth = 24;
    // A rate of -1 stands for following the system rate and ticks that item.
    s.exportSampleRate = -1.0;
    s.exportChannels = 2;
    s.defaultExportFolder = "/home/me/Exports";
    // Mode 2 ticks the MIDI item; mode 1, used in the last test, ticks the bridge item.
    s.transportSyncMode = 2;
    s.showFileExtension = false;
    s.alwaysOnTop = true;
    Built m (s);
    EXPECT_TRUE (m.items[SettingsMenu::bit24].ticked);
    EXPECT_FALSE (m.items[SettingsMenu::bitOriginal].ticked);
    EXPECT_TRUE (m.items[SettingsMenu::rateSystem].ticked);
    EXPECT_TRUE (m.items[SettingsMenu::channelsStereo].ticked);
    EXPECT_EQ (m.items[SettingsMenu::exportFolderCurrent].text, "Current: /home/me/Exports");
    EXPECT_TRUE (m.items[SettingsMenu::exportFolderReset].enabled);
    EXPECT_TRUE (m.items[SettingsMenu::syncMidi].ticked);
    EXPECT_FALSE (m.items[SettingsMenu::showExtensions].ticked);
    EXPECT_TRUE (m.items[SettingsMenu::alwaysOnTop].ticked);
}

// The target is a float that need not match a menu value exactly, so the tick allows a small
// distance.
TEST (UISettingsMenu, AutoGainTargetTicksWithinAHundredthOfADecibel)
{
    struct Case
    {
        float target;
        int ticked; // 0 for none
    };
    // -2.995 lies 0.005 from -3 and ticks that item. -2.98 lies 0.02 away, so nothing is ticked.
    const Case cases[] = { { 0.0f, SettingsMenu::gain0 },   { -1.0f, SettingsMenu::gain1 }, { -2.995f, SettingsMenu::gain3 },
                           { -2.98f, 0 },                   { -6.0f, SettingsMenu::gain6 }, { -12.0f, SettingsMenu::gain12 } };
    for (const auto& c : cases)
    {
        SettingsMenu::State s;
        s.autoGainTargetDb = c.target;
        Built m (s);
        // Goes through the ids as consecutive integers, which also shows that no second target is
        // ticked. An id in the range without an item reads as unticked.
        for (int id = SettingsMenu::gain0; id <= SettingsMenu::gain12; ++id)
            EXPECT_EQ (m.items[id].ticked, id == c.ticked) << c.target << " " << id;
    }
    // Gain becomes decibels as 20 * log10 (gain), with a floor at -60. Zero has no finite
    // logarithm and gets the floor; a gain of one millionth would be -120 and is raised to it.
    EXPECT_FLOAT_EQ (SettingsMenu::targetFromGain (0.0f), -60.0f);
    EXPECT_FLOAT_EQ (SettingsMenu::targetFromGain (1.0f), 0.0f);
    // 20 * log10 (0.5) is about -6.02.
    EXPECT_NEAR (SettingsMenu::targetFromGain (0.5f), -6.02f, 0.01f);
    EXPECT_FLOAT_EQ (SettingsMenu::targetFromGain (1.0e-6f), -60.0f);
}

TEST (UISettingsMenu, ThemeSubmenuListsUserThemesAndMarksUnsavedEdits)
{
    SettingsMenu::State s;
    s.themeName = "Night";
    // User themes take consecutive ids from themeUserFirst in list order, so Dawn has offset 0 and
    // Night offset 1.
    s.userThemes = { "Dawn", "Night" };
    {
        Built m (s);
        EXPECT_TRUE (m.submenus.contains ("Theme (Night)"));
        EXPECT_FALSE (m.items[SettingsMenu::themeLight].ticked);
        EXPECT_EQ (m.items[SettingsMenu::themeUserFirst].text, "Dawn");
        EXPECT_TRUE (m.items[SettingsMenu::themeUserFirst + 1].ticked);
        EXPECT_EQ (m.items[SettingsMenu::themeEdit].text, "Edit Theme...");
    }
    s.themeModified = true;
    Built edited (s);
    // Unsaved edits add a star to the name in the submenu title and remove the tick, since the
    // colours in use no longer equal the stored theme.
    EXPECT_TRUE (edited.submenus.contains ("Theme (Night *)"));
    EXPECT_FALSE (edited.items[SettingsMenu::themeUserFirst + 1].ticked);
}

TEST (UISettingsMenu, BridgeItemsFollowTheBridgeTheLinkAndTheRulerSync)
{
    // The inputs are the link, a connected bridge and the ruler sync setting; the last four
    // columns are the expected menu.
    struct Case
    {
        bool link, hasBridge, rulerSync;
        // The sync item is enabled with link and bridge, and ticked with link and ruler sync. The
        // sync-now item exists with link and ruler sync, and is enabled when there is a bridge as
        // well. Row four has no bridge: sync stays ticked but disabled, and sync-now is shown
        // disabled.
        bool syncEnabled, syncTicked, nowPresent, nowEnabled;
    };
    // Without the workstation link nothing that follows the workstation is offered or ticked.
    const Case cases[] = { { true, true, false, true, false, false, false },
                           { true, true, true, true, true, true, true },
                           { true, false, false, false, false, false, false },
                           { true, false, true, false, true, true, false },
                           { false, true, false, false, false, false, false },
                           { false, true, true, false, false, false, false } };
    for (const auto& c : cases)
    {
        SettingsMenu::State s;
        s.workstationLink = c.link;
        s.hasBridge = c.hasBridge;
        s.rulerSyncEnabled = c.rulerSync;
        Built m (s);
        EXPECT_EQ (m.items[SettingsMenu::bridgePanel].text, "Pro Tools Bridge...");
        EXPECT_TRUE (m.items[SettingsMenu::bridgePanel].enabled);
        EXPECT_EQ (m.items[SettingsMenu::rulerSync].text, "Sync Ruler to PT Timeline");
        EXPECT_EQ (m.items[SettingsMenu::rulerSync].enabled, c.syncEnabled);
        EXPECT_EQ (m.items[SettingsMenu::rulerSync].ticked, c.syncTicked);
        // Presence has to be read before any operator[] on this id, because that would insert the
        // entry and make count return 1.
        const bool present = m.items.count (SettingsMenu::rulerSyncNow) > 0;
        EXPECT_EQ (present, c.nowPresent) << c.hasBridge << c.rulerSync;
        if (present)
        {
            EXPECT_EQ (m.items[SettingsMenu::rulerSyncNow].text, "Sync Ruler Now");
            EXPECT_EQ (m.items[SettingsMenu::rulerSyncNow].enabled, c.nowEnabled);
        }
    }
}

TEST (UISettingsMenu, WorkstationTransportSyncIsOfferedOnlyWithTheLink)
{
    for (const bool link : { true, false })
    {
        SettingsMenu::State s;
        s.workstationLink = link;
        // Mode 1 is kept in the state for both passes, so the second shows that a stored choice
        // loses its tick when the link is off.
        s.transportSyncMode = 1;
        Built m (s);
        EXPECT_EQ (m.items[SettingsMenu::syncBridge].text, "PTSL");
        EXPECT_EQ (m.items[SettingsMenu::syncBridge].enabled, link);
        EXPECT_EQ (m.items[SettingsMenu::syncBridge].ticked, link);
        // MIDI sync does not depend on the link.
        EXPECT_TRUE (m.items[SettingsMenu::syncMidi].enabled);
    }
}
