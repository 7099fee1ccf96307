#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// The gear button's settings menu, built from a snapshot of the window's state so the ticks,
// texts and enabled states can be checked without a window. The main window shows it and
// acts on the chosen id (MainComponentSettingsMenu.cpp).
struct SettingsMenu
{
    enum Id
    {
        bitOriginal = 10, bit16 = 11, bit24 = 12, bit32 = 13, bitSystem = 14,
        rateOriginal = 21, rate44 = 22, rate48 = 23, rate88 = 24, rate96 = 25, rateSystem = 26,
        channelsOriginal = 31, channelsMono = 32, channelsStereo = 33,
        exportFolderCurrent = 40, exportFolderChoose = 41, exportFolderReset = 42,
        audioOutput = 99,
        keyboardShortcuts = 102, autoTag = 103, showExtensions = 104, alwaysOnTop = 105, scrollSensitivity = 106,
        syncOff = 120, syncBridge = 121, syncMidi = 122,
        bridgePanel = 111, rulerSync = 123, rulerSyncNow = 124,
        variationSetup = 130,
        libraryDoctor = 140, rescanMissing = 141,
        gain0 = 150, gain1 = 151, gain3 = 152, gain6 = 153, gain12 = 154, gainFromCurrent = 155,
        packBuilder = 160,
        rulerTime = 170, rulerBars = 171, rulerSamples = 172,
        themeLight = 1401, themeUserFirst = 1410, themeEdit = 1490
    };

    struct State
    {
        int exportBitDepth = 0;
        double exportSampleRate = 0.0;
        int exportChannels = 0;
        double deviceSampleRate = 0.0;
        juce::String defaultExportFolder;
        // The strip's auto-gain target; absent without a strip.
        std::optional<float> autoGainTargetDb;
        bool rulerTime = true, rulerBars = true, rulerSamples = false;
        int transportSyncMode = 0;
        juce::String themeName { "Light" };
        bool themeModified = false;
        juce::StringArray userThemes;
        bool showFileExtension = true, alwaysOnTop = false;
        // The workstation bridge: whether it exists, and whether the time ruler follows it.
        bool hasBridge = false, rulerSyncEnabled = false;
        // Whether this build can reach the workstation: without it the options that
        // follow it are shown disabled and never ticked.
        bool workstationLink = false;
    };

    static juce::PopupMenu build (const State&);

    // Auto-gain targets of items 150 .. 154, in dB.
    static float gainTargetFor (int id);
    // Item 155: the target that makes the current linear gain the target (-60 dB floor).
    static float targetFromGain (float linearGain);
    // The kHz text of a rate: 48000 -> "48.0".
    static juce::String kiloHertz (double rate);
};
