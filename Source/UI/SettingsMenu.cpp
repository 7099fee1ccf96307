/*
 * Builds the settings popup from a snapshot of the current state and converts between menu ids,
 * gain values and label texts. Nothing is changed or carried out here: build only decides which
 * items exist, which are enabled and which are ticked, and an id identifies the choice. The same
 * gain table serves the ticks and gainTargetFor, so what is ticked agrees with what an id stands
 * for.
 */
#include "SettingsMenu.h"

#include <cmath>

namespace
{
// In dB, in the order of the ids from gain0 to gain12. Those ids must stay consecutive and match
// both this table and the texts in build, as all are indexed by id - gain0.
constexpr float gainTargets[] = { 0.0f, -1.0f, -3.0f, -6.0f, -12.0f };
}

juce::String SettingsMenu::kiloHertz (double rate)
{
    // One decimal: 44100 gives "44.1" and 48000 gives "48.0".
    return juce::String (rate / 1000.0, 1);
}

float SettingsMenu::gainTargetFor (int id)
{
    // An id outside the gain range gives 0 dB instead of reading past the table.
    return id >= gain0 && id <= gain12 ? gainTargets[id - gain0] : 0.0f;
}

float SettingsMenu::targetFromGain (float linearGain)
{
    // Linear gain to dB with a floor of -60: 1.0 gives 0, 0.5 about -6.02, and 0.0001 would be -80
    // but gives -60. Zero and negative gains skip the logarithm, which has no finite value for
    // them.
    return linearGain > 0.0f ? juce::jmax (20.0f * std::log10 (linearGain), -60.0f) : -60.0f;
}

juce::PopupMenu SettingsMenu::build (const State& s)
{
    juce::PopupMenu menu;

    juce::PopupMenu bits;
    bits.addItem (bitOriginal, "Original", true, s.exportBitDepth == 0);
    bits.addItem (bitSystem, "As System (24-bit)", true, s.exportBitDepth == -1);
    bits.addItem (bit16, "16-bit", true, s.exportBitDepth == 16);
    bits.addItem (bit24, "24-bit", true, s.exportBitDepth == 24);
    bits.addItem (bit32, "32-bit Float", true, s.exportBitDepth == 32);
    // addSubMenu takes the submenu by value, so it has to be filled before this call; items added
    // later would not show.
    menu.addSubMenu ("Bit Depth", bits);

    juce::PopupMenu rates;
    // The rates are compared exactly, so a stored rate that is not in this list leaves the whole
    // submenu without a tick.
    rates.addItem (rateOriginal, "Original", true, s.exportSampleRate == 0.0);
    rates.addItem (rateSystem, "As System (" + kiloHertz (s.deviceSampleRate) + " kHz)", true, s.exportSampleRate == -1.0);
    rates.addItem (rate44, "44.1 kHz", true, s.exportSampleRate == 44100.0);
    rates.addItem (rate48, "48.0 kHz", true, s.exportSampleRate == 48000.0);
    rates.addItem (rate88, "88.2 kHz", true, s.exportSampleRate == 88200.0);
    rates.addItem (rate96, "96.0 kHz", true, s.exportSampleRate == 96000.0);
    menu.addSubMenu ("Sample Rate", rates);

    juce::PopupMenu channels;
    channels.addItem (channelsOriginal, "Original", true, s.exportChannels == 0);
    channels.addItem (channelsMono, "Mono", true, s.exportChannels == 1);
    channels.addItem (channelsStereo, "Stereo", true, s.exportChannels == 2);
    menu.addSubMenu ("Channels", channels);

    juce::PopupMenu gain;
    const char* gainTexts[] = { "0 dB", "-1 dB", "-3 dB", "-6 dB", "-12 dB" };
    // The tolerance absorbs float noise but not a real difference: a target of -6.02, as from a
    // gain of 0.5, does not tick "-6 dB". Without a target no entry is ticked.
    for (int id = gain0; id <= gain12; ++id)
        gain.addItem (id, gainTexts[id - gain0], true,
                      s.autoGainTargetDb.has_value() && std::abs (*s.autoGainTargetDb - gainTargetFor (id)) <= 0.01f);
    gain.addSeparator();
    gain.addItem (gainFromCurrent, "Set Current Gain as Target");
    menu.addSubMenu ("Auto-Gain Target", gain);

    juce::PopupMenu rulers;
    rulers.addItem (rulerTime, "Time", true, s.rulerTime);
    rulers.addItem (rulerBars, "Bars|Beats", true, s.rulerBars);
    rulers.addItem (rulerSamples, "Samples", true, s.rulerSamples);
    menu.addSubMenu ("Rulers", rulers);

    juce::PopupMenu folder;
    // A disabled item that only displays the folder in use.
    folder.addItem (exportFolderCurrent,
                    "Current: " + (s.defaultExportFolder.isEmpty() ? juce::String ("(System temp)") : s.defaultExportFolder),
                    false, false);
    folder.addSeparator();
    folder.addItem (exportFolderChoose, "Choose Folder...");
    folder.addItem (exportFolderReset, "Reset to Temp", s.defaultExportFolder.isNotEmpty(), false);
    menu.addSubMenu ("Default Export Folder", folder);

    menu.addSeparator();
    menu.addItem (bridgePanel, "Pro Tools Bridge...");
    juce::PopupMenu sync;
    sync.addItem (syncOff, "Off", true, s.transportSyncMode == 0);
    // Needs the workstation link both to be enabled and to be ticked, so with mode 1 and no link
    // none of the three modes shows a tick.
    sync.addItem (syncBridge, "PTSL", s.workstationLink, s.workstationLink && s.transportSyncMode == 1);
    sync.addItem (syncMidi, "MIDI MMC", true, s.transportSyncMode == 2);
    const bool rulerFollows = s.workstationLink && s.rulerSyncEnabled;
    sync.addItem (rulerSync, "Sync Ruler to PT Timeline", s.workstationLink && s.hasBridge, rulerFollows);
    // The one-time sync is offered only while the ruler follows, and can be chosen only with a
    // bridge.
    if (rulerFollows)
        sync.addItem (rulerSyncNow, "Sync Ruler Now", s.hasBridge);
    menu.addSubMenu ("Transport Sync", sync);

    menu.addSeparator();
    menu.addItem (audioOutput, "Audio Output...");
    menu.addSeparator();

    // A modified theme matches no saved one, so no entry is ticked and the submenu title gets a
    // star instead.
    const bool pristine = ! s.themeModified;
    juce::PopupMenu themes;
    themes.addItem (themeLight, "Light", true, s.themeName == "Light" && pristine);
    if (! s.userThemes.isEmpty())
        themes.addSeparator();
    // User themes take the ids from themeUserFirst up to, but not including, themeEdit, and the
    // offset is the index in userThemes. If the two were ten apart, an eleventh theme would be
    // left out rather than share the id of "Edit Theme...".
    for (int i = 0; i < juce::jmin (s.userThemes.size(), themeEdit - themeUserFirst); ++i)
        themes.addItem (themeUserFirst + i, s.userThemes[i], true, s.userThemes[i] == s.themeName && pristine);
    themes.addSeparator();
    themes.addItem (themeEdit, "Edit Theme...");
    menu.addSubMenu ("Theme (" + s.themeName + (s.themeModified ? " *" : "") + ")", themes);

    menu.addItem (showExtensions, "Show File Extensions", true, s.showFileExtension);
    menu.addItem (alwaysOnTop, "Always on Top", true, s.alwaysOnTop);
    menu.addItem (scrollSensitivity, "Scroll Sensitivity...");
    menu.addItem (keyboardShortcuts, "Keyboard Shortcuts...");
    menu.addItem (autoTag, "Auto-Tag All Samples...");
    menu.addItem (variationSetup, "Variation Setup...");
    menu.addItem (packBuilder, "Build Pack from Basket...");
    menu.addItem (libraryDoctor, "Library Doctor...");
    menu.addItem (rescanMissing, "Rescan Missing Files...");
    return menu;
}
