/*
 * Moves preferences between the settings store and the live fields of MainComponent. Reading
 * copies the stored values into the fields and keeps the whole set in storedSettings. Saving
 * starts from that set, overlays what the fields, table, sidebar and active sample hold now, and
 * passes the result on with a note of which panels exist. A value whose owner is absent therefore
 * goes out as it was last stored, not as a default. The export folder is checked separately in the
 * background, and its field may be cleared some time after reading.
 */
#include "MainComponent.h"

#include "Bridge/ProToolsSDKBridge.h"
#include "ExportDefaults.h"

void MainComponent::readSettings()
{
    storedSettings = properties.read();
    const auto& s = storedSettings;

    themeManager.restoreFromState (s.activeTheme, s.themeStash);

    waveformHeight = s.waveformHeight;
    sidebarWidth = s.sidebarWidth;
    mainTimeScale = s.mainTimeScale;
    rulerTimeVisible = s.rulerTimeVisible;
    rulerBarVisible = s.rulerBarVisible;
    rulerSamplesVisible = s.rulerSamplesVisible;
    autoSetClipGainOnLoad = s.autoSetClipGainOnLoad;
    showFileExtension = s.showFileExtension;
    alwaysOnTop = s.alwaysOnTop;
    exportBitDepth = s.exportBitDepth;
    exportSampleRate = s.exportSampleRate;
    exportChannels = s.exportChannels;
    defaultExportFolder = s.defaultExportFolder;
    // Has to follow the assignment above: the check takes its own copy of the path and later
    // compares the field with that copy.
    forgetExportFolderIfGone();
    // A workstation sync saved by a build with the link does nothing in one without it.
    transportSyncMode = s.transportSyncMode == 1 && ! ProToolsSDKBridge::isIncluded() ? 0 : s.transportSyncMode;
    autoGainOnLoad = s.autoGainOnLoad;
    randomOnStartup = s.randomOnStartup;
    autoLoadOnStartup = s.autoLoadOnStartup;
    transientsVisibleDefault = s.transientsVisibleDefault;
    transportBpm.store (s.transportBpm);
    bpmSyncEnabled.store (s.bpmSyncEnabled);
}

AppSettings::Values MainComponent::collectSettings() const
{
    auto v = storedSettings;
    v.activeTheme = themeManager.name;
    v.themeStash = themeManager.stashText();
    v.waveformHeight = waveformHeight;
    v.sidebarWidth = sidebarWidth;
    v.sidebarVisible = layoutState.sidebarVisible;
    if (sidebar != nullptr)
    {
        v.sidebarStacksOpen = sidebar->isStacksOpen();
        v.sidebarCollectionsOpen = sidebar->isCollectionsOpen();
        v.sidebarFoldersOpen = sidebar->isFoldersOpen();
    }
    v.mainTimeScale = mainTimeScale;
    v.rulerTimeVisible = rulerTimeVisible;
    v.rulerBarVisible = rulerBarVisible;
    v.rulerSamplesVisible = rulerSamplesVisible;
    v.autoSetClipGainOnLoad = autoSetClipGainOnLoad;
    v.showFileExtension = showFileExtension;
    if (sampleTable != nullptr)
    {
        auto& header = sampleTable->getHeader();
        // Column ids start at 1 and the array at 0, so the width of id 3 goes to columnWidths[2].
        // Passing false makes the lookup find hidden columns too, so their widths are kept as
        // well. An id the header does not have leaves the stored width alone.
        for (int id = 1; id <= (int) v.columnWidths.size(); ++id)
            if (header.getIndexOfColumnId (id, false) >= 0)
                v.columnWidths[(size_t) id - 1] = header.getColumnWidth (id);
    }
    v.alwaysOnTop = alwaysOnTop;
    v.exportBitDepth = exportBitDepth;
    v.exportSampleRate = exportSampleRate;
    v.exportChannels = exportChannels;
    v.defaultExportFolder = defaultExportFolder;
    v.transportSyncMode = transportSyncMode;
    v.autoGainOnLoad = autoGainOnLoad;
    v.randomOnStartup = randomOnStartup;
    v.autoLoadOnStartup = autoLoadOnStartup;
    v.transientsVisibleDefault = transientsVisibleDefault;
    v.transportBpm = transportBpm.load();
    v.bpmSyncEnabled = bpmSyncEnabled.load();
    saveTransportSettings (v);
    // Both values live in the sample; with none active, the last stored ones stay.
    if (activeSample != nullptr)
    {
        v.reverseSticky = activeSample->reverseSticky;
        v.verticalCalibrationOffset = activeSample->verticalCalibration;
    }
    return v;
}

AppSettings::Presence MainComponent::settingsPresence() const
{
    AppSettings::Presence presence;
    presence.sidebar = sidebar != nullptr;
    presence.transportPanel = transportPanel != nullptr;
    presence.settingsStrip = settingsPanel != nullptr;
    return presence;
}

void MainComponent::saveSettings()
{
    JUCE_ASSERT_MESSAGE_THREAD
    storedSettings = collectSettings();
    properties.save (storedSettings, settingsPresence());
}

// Meant for controls that report a stream of values, such as the two gain sliders. storedSettings
// is brought up to date at once, exactly as in saveSettings; just the call that passes it on
// differs.
void MainComponent::saveSettingsWhenSettled()
{
    JUCE_ASSERT_MESSAGE_THREAD
    storedSettings = collectSettings();
    properties.saveWhenSettled (storedSettings, settingsPresence());
}

void MainComponent::forgetExportFolderIfGone()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto stored = defaultExportFolder;
    if (stored.isEmpty())
        return;
    // The job gets the path by value and does not touch the component. The reply goes through the
    // safe pointer, which reads null once the component has been deleted.
    juce::Component::SafePointer<MainComponent> safe (this);
    exportFolderLook.run<bool> (backgroundGuard, [stored] { return ExportDefaults::folder (stored) != juce::File(); },
                                [safe, stored] (bool isThere)
                                {
                                    // A folder chosen meanwhile stays; the next save writes the empty one.
                                    if (auto* self = safe.getComponent(); self != nullptr && ! isThere
                                                                          && self->defaultExportFolder == stored)
                                        self->defaultExportFolder = {};
                                });
}
