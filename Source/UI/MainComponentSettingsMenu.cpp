// The gear button's settings menu: export defaults, auto-gain target, rulers, export folder,
// transport sync, audio output, theme, window options and the tools, with its two call-outs.
#include "MainComponent.h"

#include "SettingsMenu.h"
#include "SettingsPanel.h"
#include "ThemeEditorPanel.h"
#include "Platform/PlatformFonts.h"
#include "Controllers/MidiTransportSyncController.h"
#include "Bridge/ProToolsBridgeController.h"

namespace
{
// Content of the scroll sensitivity call-out. A slider move first writes the static that the
// sample table shares and then calls back, so the callback can rely on the static being current.
class ScrollSensitivityCallout : public juce::Component
{
public:
    explicit ScrollSensitivityCallout (std::function<void (double)> changed) : onChange (std::move (changed))
    {
        const auto& p = ThemeManager::current();
        label.setText ("Scroll Sensitivity", juce::dontSendNotification);
        label.setFont (PlatformFonts::makeFont (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::bold));
        label.setJustificationType (juce::Justification::centredLeft);
        label.setColour (juce::Label::textColourId, p.text);
        addAndMakeVisible (label);

        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 56, 22);
        slider.setRange (0.1, 3.0, 0.05);
        slider.setDoubleClickReturnValue (true, 1.0);
        slider.setColour (juce::Slider::thumbColourId, p.text);
        slider.setColour (juce::Slider::trackColourId, p.silver);
        slider.setColour (juce::Slider::backgroundColourId, p.border);
        // The range is set first because the slider clamps and snaps to it: a stored 0.97 shows as
        // 0.95 with steps of 0.05 from 0.1. The value goes in without a notification and before
        // the handler is attached, so opening the call-out neither changes nor stores anything.
        slider.setValue (SampleTableListBox::sScrollSensitivity, juce::dontSendNotification);
        slider.onValueChange = [this]
        {
            SampleTableListBox::sScrollSensitivity = (float) slider.getValue();
            if (onChange)
                onChange (slider.getValue());
        };
        addAndMakeVisible (slider);
        setSize (320, 80);
    }

    void paint (juce::Graphics& g) override { g.fillAll (ThemeManager::current().bg); }

    void resized() override
    {
        // At the 320 by 80 set in the constructor, the label takes 22 pixels from y 8 and the
        // slider 38 from y 34, which leaves 8 below it. The limit of 0 keeps the slider's height
        // from going negative in a very low component.
        const int w = getWidth(), h = getHeight();
        const int labelHeight = juce::jmin (h - 16, 22);
        label.setBounds (10, 8, w - 20, labelHeight);
        slider.setBounds (10, labelHeight + 12, w - 20, juce::jmax (0, h - 16 - labelHeight - 4));
    }

    juce::Slider slider;

private:
    juce::Label label;
    std::function<void (double)> onChange;
};
} // namespace

// Gives the anchor for the menu, the bridge panel and the call-outs, in screen coordinates because
// they are placed on the desktop and not inside this component. If the strip is missing or its
// gear is not showing, the whole component serves as the anchor.
juce::Rectangle<int> MainComponent::settingsMenuTarget() const
{
    if (settingsPanel != nullptr && settingsPanel->gearButton.isShowing())
        return settingsPanel->gearButton.getScreenBounds();
    return getScreenBounds();
}

// Copies the current settings into a plain state object and builds the menu from that. The menu is
// asynchronous: this method returns while it is still open, and the choice arrives later in
// handleSettingsResult as an item id.
void MainComponent::showSettings()
{
    JUCE_ASSERT_MESSAGE_THREAD

    SettingsMenu::State s;
    s.exportBitDepth = exportBitDepth;
    s.exportSampleRate = exportSampleRate;
    s.exportChannels = exportChannels;
    s.deviceSampleRate = audioEngine.deviceSampleRate.load();
    s.defaultExportFolder = defaultExportFolder;
    // The target is held by the strip itself; without a strip the state keeps its own initial
    // value.
    if (settingsPanel != nullptr)
        s.autoGainTargetDb = settingsPanel->autoGainTargetDb;
    s.rulerTime = rulerTimeVisible;
    s.rulerBars = rulerBarVisible;
    s.rulerSamples = rulerSamplesVisible;
    s.transportSyncMode = transportSyncMode;
    s.themeName = themeManager.name;
    s.themeModified = themeManager.modified;
    // The list read off the message thread: the menu opens without a look at the disk.
    userThemeNames = knownThemeNames;
    // The ids of the user theme items are offsets into this list. It stays in a member so that
    // handleSettingsResult looks an id up in the very list the menu was built from, even if
    // knownThemeNames changes while the menu is open.
    s.userThemes = userThemeNames;
    s.showFileExtension = showFileExtension;
    s.alwaysOnTop = alwaysOnTop;
    s.hasBridge = bridge != nullptr;
    s.rulerSyncEnabled = rulerSyncEnabled;
    s.workstationLink = ProToolsSDKBridge::isIncluded();

    auto menu = SettingsMenu::build (s);
    menu.setLookAndFeel (&popupMenuLookAndFeel);
    juce::Component::SafePointer<MainComponent> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (settingsMenuTarget()),
                        [safe] (int result)
                        {
                            // A result of 0 means the menu was closed without a choice.
                            if (auto* self = safe.getComponent(); self != nullptr && result != 0)
                                self->handleSettingsResult (result);
                        });
}

// Applies one menu choice. Cases that end in break share the save at the bottom, while cases that
// return skip it. A new case that changes a stored field must therefore break, or call
// saveSettings itself as the sync and file extension cases do.
void MainComponent::handleSettingsResult (int id)
{
    JUCE_ASSERT_MESSAGE_THREAD
    using M = SettingsMenu;

    switch (id)
    {
        // Depth and rate use the same scheme: 0 for the original format, -1 for the system's, and
        // otherwise the real number of bits or hertz. Channels have 0 for the original and no
        // system choice.
        case M::bitOriginal: exportBitDepth = 0; break;
        case M::bit16: exportBitDepth = 16; break;
        case M::bit24: exportBitDepth = 24; break;
        case M::bit32: exportBitDepth = 32; break;
        case M::bitSystem: exportBitDepth = -1; break;
        case M::rateOriginal: exportSampleRate = 0.0; break;
        case M::rate44: exportSampleRate = 44100.0; break;
        case M::rate48: exportSampleRate = 48000.0; break;
        case M::rate88: exportSampleRate = 88200.0; break;
        case M::rate96: exportSampleRate = 96000.0; break;
        case M::rateSystem: exportSampleRate = -1.0; break;
        case M::channelsOriginal: exportChannels = 0; break;
        case M::channelsMono: exportChannels = 1; break;
        case M::channelsStereo: exportChannels = 2; break;

        // Returns without saving because nothing has been chosen yet; the chooser's callback saves
        // once a folder is picked.
        case M::exportFolderChoose: chooseDefaultExportFolder(); return;
        // The empty text stands for no folder of the user's own. A start-up check still running
        // does no harm here, since its reply acts only if the field still holds the path it looked
        // at.
        case M::exportFolderReset: defaultExportFolder = {}; break;

        case M::audioOutput: showAudioOutputCallout(); return;

        case M::showExtensions:
            showFileExtension = ! showFileExtension;
            // The table model draws from its own copy of the flag, so that copy has to change
            // before the repaint below.
            if (tableModel != nullptr)
                tableModel->showFileExtension = showFileExtension;
            saveSettings();
            if (sampleTable != nullptr)
                sampleTable->repaint();
            return;
        case M::alwaysOnTop:
            alwaysOnTop = ! alwaysOnTop;
            // The flag is switched and saved in either case, but it can be applied only to a
            // top-level component that is a desktop window of its own.
            if (auto* top = getTopLevelComponent(); top != nullptr && top->isOnDesktop())
                top->setAlwaysOnTop (alwaysOnTop);
            break;
        case M::scrollSensitivity: showScrollSensitivityCallout(); return;
        case M::keyboardShortcuts: openShortcutsDialog(); return;
        case M::autoTag: autoTagSamples(); return;

        case M::syncOff:
        case M::syncBridge:
            // Following the workstation cannot work without the link: such a choice stays off.
            transportSyncMode = id == M::syncBridge && ProToolsSDKBridge::isIncluded() ? 1 : 0;
            // Both choices turn MIDI sync off, so it does not go on running beside the workstation
            // link or after sync was switched off. The mode is set before the tick below, which
            // has to see the new one.
            if (midiSync != nullptr)
                midiSync->setEnabled (false);
            saveSettings();
            handleTransportSyncTick();
            return;
        case M::syncMidi:
            transportSyncMode = 2;
            if (midiSync != nullptr)
            {
                midiSync->enabled = true;
                midiSync->ensurePortOpen();
            }
            saveSettings();
            handleTransportSyncTick();
            return;

        case M::bridgePanel:
            if (bridge != nullptr)
                bridge->showBridgePanel (settingsMenuTarget());
            return;
        case M::rulerSync:
            // Toggles only in a build that has the link; without it the result is false whatever
            // the flag was before.
            rulerSyncEnabled = ProToolsSDKBridge::isIncluded() && ! rulerSyncEnabled;
            syncRulerToPt();
            return;
        case M::rulerSyncNow: syncRulerToPt(); return;

        case M::variationSetup: showGeneratorSetupDialog(); return;
        case M::packBuilder: showPackBuilderDialog(); return;
        case M::libraryDoctor: showLibraryDoctor(); return;
        // The explicit rescan records its time itself, so a return to the front right
        // after it does not check again.
        case M::rescanMissing: repairMissingFiles (true); return;

        // The target is a field of the strip, so without one there is nothing to change and the
        // save is skipped too.
        case M::gain0: case M::gain1: case M::gain3: case M::gain6: case M::gain12:
            if (settingsPanel == nullptr)
                return;
            settingsPanel->autoGainTargetDb = M::gainTargetFor (id);
            break;
        case M::gainFromCurrent:
            if (settingsPanel == nullptr)
                return;
            settingsPanel->autoGainTargetDb = M::targetFromGain (settingsPanel->getDspGain());
            break;

        // Showing or hiding a ruler changes the layout, so resized() is called directly; the
        // window's own size has not changed and would not trigger it.
        case M::rulerTime: rulerTimeVisible = ! rulerTimeVisible; resized(); break;
        case M::rulerBars: rulerBarVisible = ! rulerBarVisible; resized(); break;
        case M::rulerSamples: rulerSamplesVisible = ! rulerSamplesVisible; resized(); break;

        case M::themeLight: selectTheme ("Light"); return;
        case M::themeEdit: openThemeEditor(); return;

        default:
            // Turns an id back into a list index: themeUserFirst + 2 is the third user theme,
            // index 2. The second bound stops a long list from reaching into the fixed ids that
            // begin at themeEdit. Any other unknown id does nothing and saves nothing.
            if (id >= M::themeUserFirst && id < M::themeUserFirst + userThemeNames.size() && id < M::themeEdit)
                selectTheme (userThemeNames[id - M::themeUserFirst]);
            return;
    }
    saveSettings();
}

// Finds a folder for the chooser to start in, then opens it. An absolute stored path is used if it
// is a directory, and an empty or relative one is replaced by the documents folder. If the
// candidate is not a directory, or the look takes too long, the home folder is used.
void MainComponent::chooseDefaultExportFolder()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto stored = defaultExportFolder;
    // Fetched before the job starts because it has two uses: as the answer when the time limit
    // passes, and inside the job when the candidate is not a directory.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    juce::Component::SafePointer<MainComponent> safe (this);
    // A missing folder would be offered only as a name, with Open disabled. A drive that does
    // not answer in time is not waited for: the chooser opens in the home folder.
    exportChooserLook.runWithin<juce::File> (exportFolderLookLimitMs, home, backgroundGuard,
                                            [stored, home]
                                            {
                                                // The test for an absolute path comes first because
                                                // juce::File expects one; an empty text fails the
                                                // test and leads to the documents folder.
                                                const auto start = juce::File::isAbsolutePath (stored)
                                                                       ? juce::File (stored)
                                                                       : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
                                                return start.isDirectory() ? start : home;
                                            },
                                            [safe] (juce::File start)
                                            {
                                                if (auto* self = safe.getComponent())
                                                    self->openExportFolderChooser (start);
                                            });
}

// The chooser is held in a member because it must stay alive until its callback has run; a local
// one would be destroyed on return, while the dialog is still open. Opening another replaces the
// one before.
void MainComponent::openExportFolderChooser (const juce::File& start)
{
    JUCE_ASSERT_MESSAGE_THREAD
    exportFolderChooser = std::make_unique<juce::FileChooser> ("Choose default export folder", start, juce::String(), true);
    juce::Component::SafePointer<MainComponent> safe (this);
    exportFolderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                      [safe] (const juce::FileChooser& chooser)
                                      {
                                          auto* self = safe.getComponent();
                                          const auto folder = chooser.getResult();
                                          // Cancelling gives an empty file, which leaves the
                                          // stored folder as it was. The directory test also turns
                                          // down a folder that has gone by the time the answer
                                          // arrives.
                                          if (self == nullptr || folder == juce::File() || ! folder.isDirectory())
                                              return;
                                          self->defaultExportFolder = folder.getFullPathName();
                                          // A start-up look still on its way must not drop this one.
                                          self->exportFolderLook.forget();
                                          self->saveSettings();
                                      });
}

void MainComponent::showAudioOutputCallout()
{
    // The arguments ask for no inputs and up to two outputs, hide both MIDI sections, list
    // channels as stereo pairs and show the advanced options without an extra button.
    auto selector = std::make_unique<juce::AudioDeviceSelectorComponent> (deviceManager, 0, 0, 0, 2, false, false, true, false);
    // The size has to be set before launching, since the call-out box fits itself around its
    // content.
    selector->setSize (450, 260);
    juce::CallOutBox::launchAsynchronously (std::move (selector), settingsMenuTarget(), nullptr);
}

// The call-out box takes ownership of the content, so the slider can outlive this component; the
// callback therefore holds a safe pointer and not this. The table is asked to apply the
// sensitivity without being given a value, because the slider has already written the static.
void MainComponent::showScrollSensitivityCallout()
{
    juce::Component::SafePointer<MainComponent> safe (this);
    auto callout = std::make_unique<ScrollSensitivityCallout> ([safe] (double value)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        if (self->sampleTable != nullptr)
            self->sampleTable->applyScrollSensitivity();
        // Stored at once, not at the next save of the window's keys.
        if (auto* file = self->properties.getFile())
        {
            // Without a properties file the new sensitivity still holds for this run, as it is
            // already in the static.
            file->setValue ("scrollSensitivity", value);
            const juce::ScopedLock lock (file->getLock());
            file->saveIfNeeded();
        }
    });
    juce::CallOutBox::launchAsynchronously (std::move (callout), settingsMenuTarget(), nullptr);
}
