// The main window's side of the workstation bridge: the bridge and the four questions it
// asks the window, the DAW row (hidden in this build) with its guard and selector menu,
// the sample operations' spot hook, the ruler's timeline sync, and the release at shutdown.
#include "MainComponent.h"

#include "AlertBox.h"
#include "Bridge/BridgeRequests.h"
#include "Bridge/ProToolsBridgeController.h"
#include "Controllers/DragExportController.h"
#include "Controllers/SampleMenuController.h"
#include "Controllers/SampleOperationsController.h"

namespace
{
// The button texts and tooltips for one workstation. The pointers are to string literals, so a row
// can be copied or kept without owning anything.
struct DawInfo
{
    const char* shortName;
    const char* openText;
    const char* spotTip;
    const char* importTip;
};

// selectedDaw indexes this table, and kDawNames below runs in the same order. Moving or adding a
// row means changing both arrays, the loop and range check in showDawMenu and the clamp in
// updateDawButtonState, which have the six rows written in as numbers.
constexpr DawInfo kInfo[] = {
    { "PT", "Open Session", "Spot to Pro Tools (PTSL gRPC)", "Export Selected Pro Tools Clips" },
    { "Logic", "Open Session", "Spot to Logic Pro (coming soon)", "Import from Logic Pro (coming soon)" },
    { "Live", "Open Set", "Spot to Ableton Live (coming soon)", "Import from Ableton Live (coming soon)" },
    { "Reaper", "Open Project", "Spot to Reaper (coming soon)", "Import from Reaper (coming soon)" },
    { "Fender", "Open Session", "Spot to Fender Studio (coming soon)", "Import from Fender Studio (coming soon)" },
    { "Reason", "Open Song", "Spot to Reason (coming soon)", "Import from Reason (coming soon)" },
};

// Full names for the selector menu; the button itself shows the shortName of the row with the same
// index.
constexpr const char* kDawNames[] = { "Pro Tools", "Logic Pro", "Ableton Live", "Reaper", "Fender Studio", "Reason" };
} // namespace

// Builds the callbacks first, hands them to the bridge, then hooks up the buttons and the sample
// controllers. sampleOps and sampleMenu get their spot hooks only if they already exist when this
// runs. The callbacks hold a safe pointer, since they can be called after the window has gone.
void MainComponent::createBridge()
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::Component::SafePointer<MainComponent> safe (this);

    ProToolsBridgeController::Callbacks callbacks;
    // Every selected row, cached or not, as the sample menus take them: ids from the list,
    // paths read on a worker, where the answer is built too (a select-all's is a million).
    callbacks.getSelectedPaths = [safe] (std::function<void (SharedPaths)> done)
    {
        // With the window gone, done is never called, so the asking side can't count on an answer.
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        // The loaded path and the selected rows are read from the window's components here; the
        // worker gets only these copies.
        const auto active = self->activeSample != nullptr ? self->activeSample->currentFile.getFullPathName() : juce::String();
        const auto rows = self->sampleTable != nullptr ? self->sampleTable->getSelectedRows() : juce::SparseSet<int>();
        // Without a row the answer is the loaded file, looked at on the worker too: a drive
        // that stopped answering would hold the window.
        auto answer = [active, done] (juce::StringArray read) -> std::function<void()>
        {
            // Runs on the worker and builds the shared list there; the function it returns only
            // passes that list to done, so the message thread does no work per path.
            auto paths = PathLists::share (BridgeRequests::selectedPaths (read, active));
            return [done, paths] { done (paths); };
        };
        // Without the operations controller there is nothing to turn rows into paths, so the
        // selection is left out and the answer is built from an empty list and the loaded file.
        if (self->sampleOps == nullptr)
        {
            self->runInBackground (self->browserPool, [answer] (const BackgroundWorkGuard&) -> GuardedJob::HandBack<MainComponent>
            {
                // answer runs here, on the worker; use runs later as the hand-back to the window.
                return [use = answer ({})] (MainComponent&) { use(); };
            });
            return;
        }
        if (rows.isEmpty() || self->browserController == nullptr)
        {
            // An empty id list takes the same route as a real selection, so the loaded file is
            // answered through the same code.
            self->sampleOps->withShapedPaths (std::make_shared<const std::vector<int>>(), {}, std::move (answer));
            return;
        }
        // The ids may arrive after the controller has been destroyed; the weak reference then ends
        // the request without calling done.
        juce::WeakReference<SampleOperationsController> ops (self->sampleOps.get());
        self->sampleOps->withSharedTargetIds (SelectionTargets::ofSelection (*self->browserController, rows, -1, -1),
                                              [ops, answer] (SampleOperationsController::SharedIds ids)
                                              {
                                                  if (auto* o = ops.get())
                                                      o->withShapedPaths (std::move (ids), {}, answer);
                                              });
    };
    callbacks.getRenderSettings = [safe] (const juce::StringArray& paths)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return ProToolsBridgeController::RenderSettings();
        // A copy of the window's values at the time of asking. Fields whose source doesn't exist
        // keep their defaults, and hasStrip tells whether the pitch, gain and playback mode were
        // filled in.
        BridgeRequests::WindowState w;
        if (auto* a = self->activeSample.get())
        {
            w.activePath = a->currentFile.getFullPathName();
            w.selectionStart = a->selectionStart;
            w.selectionEnd = a->selectionEnd;
            w.fadeIn = a->fadeIn;
            w.fadeOut = a->fadeOut;
            w.reverse = a->reverse;
            w.transientsEdited = a->transientsEdited;
            w.transients = a->transients;
        }
        if (auto* strip = self->settingsPanel.get())
        {
            w.hasStrip = true;
            w.semitones = strip->pitchSlider.getValue();
            w.gain = strip->getDspGain();
            w.playbackMode = strip->playbackMode;
        }
        w.exportBitDepth = self->exportBitDepth;
        w.exportSampleRate = self->exportSampleRate;
        w.exportChannels = self->exportChannels;
        w.deviceSampleRate = self->audioEngine.deviceSampleRate.load();
        return BridgeRequests::renderSettings (paths, w);
    };
    // Spotted copies join this run's drag renders and go with them at shutdown.
    callbacks.onFilesSpotted = [safe] (std::vector<juce::File> files)
    {
        // Without a drag controller the spotted files are not put on the delete list.
        if (auto* self = safe.getComponent(); self != nullptr && self->dragExport != nullptr)
            for (const auto& f : files)
                self->dragExport->filesToDelete.add (f);
    };
    callbacks.isPlaying = [safe] { return safe != nullptr && safe->audioEngine.playing.load(); };

    bridge = ProToolsBridgeController::create (*this, properties, std::move (callbacks));

    ptSpotButton.setName ("PTButton_Spot");
    ptImportButton.setName ("PTButton_Import");
    ptSpotButton.setButtonText ({});
    ptImportButton.setButtonText ({});
    openSessionButton.setTooltip ("Open a session file in the selected DAW");
    dawSelectorButton.setTooltip ("Select DAW");
    for (auto* b : { &dawSelectorButton, &ptSpotButton, &ptImportButton, &openSessionButton })
    {
        // A click on one of these buttons leaves the keyboard focus where it was, for instance in
        // the list.
        b->setWantsKeyboardFocus (false);
        addChildComponent (b);
    }
    // Must come before the loop below, which copies the onClick each button has at that moment and
    // puts its own in front.
    bridge->attachButtons (ptSpotButton, ptImportButton, openSessionButton);

    // While another workstation is chosen, spot and clip export only say it is not there yet.
    for (auto* b : { &ptSpotButton, &ptImportButton })
        b->onClick = [safe, wrapped = b->onClick]
        {
            auto* self = safe.getComponent();
            if (self == nullptr)
                return;
            // Index 0 is the one workstation with a bridge behind it; the choice is read at each
            // click, so a change in the menu needs no rewiring.
            if (self->selectedDaw != 0)
                self->showDawComingSoon();
            else if (wrapped)
                wrapped();
        };
    dawSelectorButton.onClick = [safe]
    {
        if (auto* self = safe.getComponent())
            self->showDawMenu();
    };

    if (sampleOps != nullptr)
        sampleOps->onSpotFiles = [safe] (SharedPaths paths, int destination)
        {
            if (auto* self = safe.getComponent(); self != nullptr && self->bridge != nullptr)
                self->bridge->spotVeltoSamplesToProTools (std::move (paths), destination);
        };

    if (sampleMenu != nullptr)
        sampleMenu->onSpot = [safe] (SharedPaths paths, bool slices, int destination)
        {
            auto* self = safe.getComponent();
            if (self == nullptr || self->bridge == nullptr)
                return;
            // Only 2 means the selected track; every other number, such as 0 or 1, makes a new
            // one.
            const auto where = destination == 2 ? ProToolsBridgeController::SelectedTrack : ProToolsBridgeController::NewTrack;
            if (slices)
                self->bridge->spotSlices (std::move (paths), where);
            else
                self->bridge->spotRaw (std::move (paths), where);
        };

    updateDawButtonState();
}

// The buttons are members of the window and outlive the bridge, so they are detached while it
// still exists. A second call finds no bridge and does nothing.
void MainComponent::releaseBridge()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (bridge == nullptr)
        return;
    bridge->detachButtons();
    bridge.reset();
}

void MainComponent::showDawMenu()
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::PopupMenu menu;
    menu.setLookAndFeel (&popupMenuLookAndFeel);
    // Item ids are the index plus one, because the menu reports 0 when it is dismissed: the fourth
    // row has id 4 and is stored as selectedDaw 3. Only the first row can be chosen.
    for (int i = 0; i < 6; ++i)
        menu.addItem (i + 1, juce::String (kDawNames[i]) + (i == 0 ? "" : "  (coming soon)"), i == 0, selectedDaw == i);

    juce::Component::SafePointer<MainComponent> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&dawSelectorButton),
                        [safe] (int result)
                        {
                            auto* self = safe.getComponent();
                            if (self == nullptr || result < 1 || result > 6)
                                return;
                            self->selectedDaw = result - 1;
                            self->updateDawButtonState();
                        });
}

// Brings the row in line with selectedDaw, clamped to the table: a value of 9 shows the last
// entry, -1 the first.
void MainComponent::updateDawButtonState()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto& info = kInfo[juce::jlimit (0, 5, selectedDaw)];
    if (dawSelectorButton.getButtonText() != info.shortName)
        dawSelectorButton.setButtonText (info.shortName);
    if (openSessionButton.getButtonText() != info.openText)
        openSessionButton.setButtonText (info.openText);
    ptSpotButton.setTooltip (info.spotTip);
    ptImportButton.setTooltip (info.importTip);
    // Hidden on each update, whichever workstation is chosen; the layout is then run again.
    for (auto* b : { &dawSelectorButton, &ptSpotButton, &ptImportButton, &openSessionButton })
        b->setVisible (false);
    resized();
}

void MainComponent::showDawComingSoon()
{
    AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Coming Soon",
                                   "Integration for this DAW is not yet available.");
}

// With sync off, the ruler goes back to an origin of zero at once. With sync on, the position is
// asked of the bridge and the ruler moves when the reply comes.
void MainComponent::syncRulerToPt()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (timeRuler == nullptr)
        return;
    if (timeRuler->dawTimeline != rulerSyncEnabled)
    {
        timeRuler->dawTimeline = rulerSyncEnabled;
        timeRuler->repaint();
    }
    if (! rulerSyncEnabled)
    {
        // Differences up to a millionth of a second count as equal, so an origin already at zero
        // costs no repaint.
        if (std::abs (timeRuler->timeOrigin) > 1.0e-6)
        {
            timeRuler->timeOrigin = 0.0;
            timeRuler->repaint();
        }
        return;
    }
    if (bridge == nullptr)
        return;
    juce::Component::SafePointer<MainComponent> safe (this);
    bridge->fetchTimelinePositionAsync ([safe] (bool ok, double seconds)
    {
        auto* self = safe.getComponent();
        // A failed reply leaves the ruler at its last origin.
        if (self == nullptr || ! ok)
            return;
        // Kept in the window even when there is no ruler to move.
        self->rulerTimeOrigin = seconds;
        if (self->timeRuler != nullptr && std::abs (self->timeRuler->timeOrigin - seconds) > 1.0e-6)
        {
            self->timeRuler->timeOrigin = seconds;
            self->timeRuler->repaint();
        }
    });
}
