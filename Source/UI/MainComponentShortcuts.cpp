// The window's keyboard shortcuts: the controller listening on every component, and the
// actions its commands run on the window's members. An action whose object is not in
// the window leaves the key unused. Message thread only.
#include "MainComponent.h"

#include "KeyboardShortcutController.h"
#include "SettingsPanel.h"
#include "ShortcutsSettingsDialog.h"
#include "TypingFocus.h"
#include "WaveformPanel.h"

#include "Controllers/BrowserReadAhead.h"
#include "Controllers/EditStatesReadAhead.h"
#include "Controllers/StackController.h"
#include "Platform/XKeyPressAhead.h"

#include <cmath>

bool MainComponent::isSearchBoxFocused() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return fileBrowser != nullptr && focused != nullptr
           && (focused == &fileBrowser->searchBox || fileBrowser->searchBox.isParentOf (focused));
}

void MainComponent::createShortcuts()
{
    shortcuts = std::make_unique<KeyboardShortcutController> (*this, properties);
    auto& s = *shortcuts;

    s.onPlayPause = [this]
    {
        // With the rack on show the keys belong to the stack; the player is left alone.
        if (stackController != nullptr && isStackRackShown())
        {
            stackController->togglePlay();
            return true;
        }
        // A pause near a loop's end is the user's, not the end the loop restarts from.
        endTracker.noteStopRequested();
        audioEngine.togglePlay();
        handleTransportSyncTick();
        return true;
    };
    s.onStop = [this]
    {
        if (stackController != nullptr && isStackRackShown())
        {
            stackController->stop();
            return true;
        }
        endTracker.noteStopRequested();
        audioEngine.stop();
        if (waveformPanel != nullptr)
            waveformPanel->setPlayhead (-1.0);
        repaint (layout.waveformArea.getIntersection (getLocalBounds()));
        handleTransportSyncTick();
        return true;
    };
    s.onBrowseStep = [this] (int step) { return browseStep (step); };
    // The list's browse keys are taken as soon as the press leaves X's queue: JUCE's own
    // handling of it first switches the locale and back and walks the list's parents, all
    // before the row would sound.
    XKeyPressAhead::setHandler (
        this,
        [this] (const juce::KeyPress& key, juce::Component& target)
        { return shortcuts != nullptr && sampleTable != nullptr && &target == sampleTable && shortcuts->keyPressedAhead (key); },
        [this]
        {
            if (shortcuts != nullptr)
                shortcuts->forgetKeyPressedAhead();
        });
    s.onFocusSearch = [this]
    {
        if (fileBrowser == nullptr)
            return false;
        fileBrowser->searchBox.grabKeyboardFocus();
        fileBrowser->searchBox.selectAll();
        return true;
    };
    s.onClearSearch = [this]
    {
        if (! isSearchBoxFocused() || browserController == nullptr)
            return false;
        fileBrowser->searchBox.setText ({}, false);
        browserController->applySearchNow ({});
        if (sampleTable != nullptr)
            sampleTable->grabKeyboardFocus();
        return true;
    };
    s.canClearSearch = [this] { return isSearchBoxFocused(); };
    s.onReturnKey = [this] (juce::Component* from)
    {
        return sampleTable != nullptr && from != nullptr && (from == sampleTable || sampleTable->isParentOf (from));
    };

    s.onToggleLoop = [this]
    {
        if (activeSample == nullptr)
            return false;
        activeSample->loopEnabled = ! activeSample->loopEnabled;
        if (activeSample->onPlaybackOptionsChanged)
            activeSample->onPlaybackOptionsChanged();
        if (settingsPanel != nullptr)
            settingsPanel->loopButton.setToggleState (activeSample->loopEnabled, juce::dontSendNotification);
        return true;
    };
    s.onToggleReverse = [this]
    {
        if (activeSample == nullptr)
            return false;
        activeSample->reverse = ! activeSample->reverse;
        if (activeSample->onPlaybackOptionsChanged)
            activeSample->onPlaybackOptionsChanged();
        audioEngine.setReverse (activeSample->reverse);
        if (settingsPanel != nullptr)
            settingsPanel->reverseButton.setToggleState (activeSample->reverse, juce::dontSendNotification);
        if (waveformPanel != nullptr)
            waveformPanel->repaint();
        repaint (layout.waveformArea);
        return true;
    };
    s.onPitchStep = [this] (int step)
    {
        if (settingsPanel == nullptr)
            return false;
        auto& slider = settingsPanel->pitchSlider;
        slider.setValue (juce::jlimit (-24.0, 24.0, slider.getValue() + step), juce::sendNotificationSync);
        return true;
    };
    s.onGainStep = [this] (int step)
    {
        if (settingsPanel == nullptr)
            return false;
        auto& slider = settingsPanel->outputGainSlider;
        const double v = slider.getValue();
        const double db = v > 0.0 ? juce::jmax (-60.0, 20.0 * std::log10 (v)) : -60.0;
        const double level = juce::jlimit (-60.0, 6.0, db + step);
        const double gain = level > -60.0 ? std::pow (10.0, level / 20.0) : 0.0;
        slider.setValue (juce::jmin (gain, 2.0), juce::sendNotificationSync);
        return true;
    };
    s.onSetFadeIn = [this] { return setFadeAtPlayhead (true); };
    s.onSetFadeOut = [this] { return setFadeAtPlayhead (false); };

    s.onZoomIn = [this]
    {
        const double z = juce::jmax (viewZoom, 1.0);
        const double target = juce::jmin (waveformZoomLimit(), std::pow (2.0, std::floor (std::log2 (z)) + 1.0));
        if (viewZoom + 0.001 < target)
            zoomAroundEditCursor (target);
        return true;
    };
    s.onZoomOut = [this]
    {
        const double target = juce::jmax (1.0, std::pow (2.0, std::ceil (std::log2 (juce::jmax (viewZoom, 1.0))) - 1.0));
        if (target < viewZoom - 0.001)
            zoomAroundEditCursor (target);
        return true;
    };
    s.onZoomToggle = [this]
    {
        const double length = audioEngine.lengthSec.load();
        if (length <= 0.001 || activeSample == nullptr)
            return true;
        if (zoomToggled)
        {
            zoomToggled = false;
            zoomAnimator.stop();
            viewZoom = zoomToggleSaved.first;
            viewOffset = zoomToggleSaved.second;
        }
        else
        {
            const double a = juce::jmin (activeSample->selectionStart, activeSample->selectionEnd);
            const double b = juce::jmax (activeSample->selectionStart, activeSample->selectionEnd);
            if (b - a < 0.001)
                return true;
            zoomToggleSaved = { viewZoom, viewOffset };
            zoomToggled = true;
            zoomAnimator.stop();
            viewZoom = juce::jlimit (1.0, waveformZoomLimit(), length / ((b - a) * 1.1));
            viewOffset = juce::jlimit (0.0, juce::jmax (1.0 - 1.0 / viewZoom, 0.0), ((a + b) / 2.0) / length - 0.5 / viewZoom);
        }
        refreshWaveformView();
        return true;
    };
    s.onZoomFull = [this]
    {
        zoomToggled = false;
        zoomAnimator.stop();
        viewZoom = 1.0;
        viewOffset = 0.0;
        refreshWaveformView();
        return true;
    };
    s.onSetGridMode = [this] (bool grid)
    {
        if (settingsPanel == nullptr)
            return false;
        settingsPanel->gridMode = grid;
        settingsPanel->updateSnapModeText();
        if (settingsPanel->onGridModeChanged)
            settingsPanel->onGridModeChanged (grid);
        return true;
    };
    s.onNudge = [this] (int direction, bool fine)
    {
        return waveformPanel != nullptr && waveformPanel->nudgeSelection (direction, fine);
    };
    s.onTabToTransient = [this] (int direction)
    {
        return waveformPanel != nullptr && waveformPanel->tabToTransient (direction);
    };
    s.onLoopSelection = [this]
    {
        const double length = audioEngine.lengthSec.load();
        if (activeSample == nullptr || length <= 0.0)
            return false;
        if (std::abs (activeSample->selectionEnd - activeSample->selectionStart) < 0.01)
        {
            activeSample->selectionStart = 0.0;
            activeSample->selectionEnd = length;
        }
        activeSample->loopEnabled = ! activeSample->loopEnabled;
        if (activeSample->onPlaybackOptionsChanged)
            activeSample->onPlaybackOptionsChanged();
        if (settingsPanel != nullptr)
            settingsPanel->loopButton.setToggleState (activeSample->loopEnabled, juce::dontSendNotification);
        if (waveformPanel != nullptr)
            waveformPanel->repaint();
        return true;
    };
    // The key is taken whether or not a stack held an entry.
    s.onUndo = [this]
    {
        undo();
        return true;
    };
    s.onRedo = [this]
    {
        redo();
        return true;
    };
}

void MainComponent::openShortcutsDialog()
{
    if (shortcuts != nullptr)
        ShortcutsSettingsDialog::launch (*shortcuts, this);
}

bool MainComponent::browseStep (int step)
{
    // The rows or dots on show are about to go: the step is taken in the list replacing them.
    if (holdMoveForNextList ({ step, {} }))
        return true;
    // With the map shown, previous and next move its active dot instead of the table row.
    if (auto* galaxy = getGalaxyPanel(); galaxy != nullptr && galaxy->isGalaxyMode())
    {
        galaxy->view.selectRelative (step);
        return true;
    }
    const int target = browseStepTarget (step);
    if (target < 0)
        return true;
    // The row is selected, and its sound started, before the list scrolls to it: the
    // scroll and the rows it moves come after what the user hears.
    if (tableModel != nullptr)
        tableModel->selectionLoad.keyboardNavigation = true;
    // The sound starts even before the selection: JUCE redraws the rows for it first, and
    // the load the selection makes then finds the sound started.
    const bool soundedAhead = soundRowAhead (target);
    sampleTable->selectRow (target, true, true);
    if (tableModel != nullptr)
    {
        tableModel->selectionLoad.keyboardNavigation = false;
        tableModel->selectionLoad.soundedAheadRow = -1;
    }
    if (soundedAhead && activeSample != nullptr)
        activeSample->dropSoundAhead(); // only when no load took it

    const int rowHeight = juce::jmax (1, sampleTable->getRowHeight());
    auto* viewport = sampleTable->getViewport();
    const int top = target * rowHeight, bottom = top + rowHeight;
    const int viewTop = viewport->getViewPositionY(), viewHeight = viewport->getViewHeight();
    if (top < viewTop || bottom > viewTop + viewHeight)
    {
        // A scroll moves the list and a row recycled from one end to the other, and each
        // move of a showing component asks the X server whether the window is minimised.
        // Hidden for the step, the rows move without asking; showing them again repaints
        // the same area the scroll would have.
        const SampleTableListBox::RowsHidden hidden (*sampleTable, false);
        viewport->setViewPosition (viewport->getViewPositionX(), top < viewTop ? top : bottom - viewHeight);
    }
    keepKeysOnTable();
    if (browserController != nullptr)
        BrowserReadAhead::readBlockAhead (*browserController, target, step);
    warmHeadsAhead (target, step);
    return true;
}

int MainComponent::browseStepTarget (int step) const
{
    const int n = sampleTable != nullptr ? sampleTable->getNumRows() : 0;
    if (n < 1)
        return -1;
    const int r = sampleTable->getSelectedRow (0);
    return juce::jlimit (0, n - 1, r < 0 ? (step < 0 ? n - 1 : 0) : r + step);
}

void MainComponent::warmHeadsAhead (int row, int step)
{
    // A held key outruns the heartbeat's warming (it waits for the list to settle, and each
    // step's play drops its list): without this, every row a held key reaches sounds only
    // once a worker has opened its file, often a block late.
    if (browserController == nullptr)
        return;
    std::vector<std::pair<int, juce::File>> items;
    std::vector<int> ids;
    const int direction = step < 0 ? -1 : 1;
    for (int k = 1; k <= headsWarmedAheadOfAStep; ++k)
        if (const auto record = browserController->cache.getRow (row + direction * k); record.has_value() && record->id >= 0)
        {
            ids.push_back (record->id);
            if (! record->isMissing && juce::File::isAbsolutePath (record->filePath))
                items.emplace_back (record->id, juce::File (record->filePath));
        }
    audioEngine.getAuditionPool().prewarmHeads (items, audioEngine.getFormatManager());
    // Their stored edits too: each load would otherwise read them on this thread.
    EditStatesReadAhead::read (browserPool, backgroundGuard, database, std::move (ids));
}

bool MainComponent::soundRowAhead (int row)
{
    if (tableModel == nullptr || activeSample == nullptr || auditionCoordinator == nullptr || browserController == nullptr
        || ! sampleTable->selectionWouldTake (row) || ! tableModel->keyStepSoundsAtOnce (row))
        return false;
    const auto record = browserController->cache.getRow (row);
    if (! record.has_value() || record->id < 0 || activeSample->isSameSample (*record))
        return false;
    // The step's load begins with its sound: the next 40 ms count from here, not from the
    // selection that follows (its rows redrawn first, a few ms on a busy machine).
    tableModel->selectionLoad.lastImmediateLoadMs = juce::Time::getMillisecondCounterHiRes();
    auditionCoordinator->soundAhead (*record);
    tableModel->selectionLoad.soundedAheadRow = row;
    return true;
}

void MainComponent::keepKeysOnTable()
{
    // Asking whether the table shows, and grabbing the focus, each wait for the X server:
    // while a key is held that is several round trips a press, behind the window's own
    // paints. A table that has the keys of the front window needs neither.
    if (sampleTable == nullptr || (sampleTable->hasKeyboardFocus (false) && isForegroundProcess()))
        return;
    if (anotherWindowHasTheKeys())
        return;
    // A load that lands while the user types (the search box clicked after the row was
    // chosen, its rows still being read) leaves the keys where the text goes.
    if (TypingFocus::isTyping())
        return;
    if (sampleTable->isShowing())
        sampleTable->grabKeyboardFocus();
}

bool MainComponent::anotherWindowHasTheKeys() const
{
    // A load that lands while a dialog is in front (a row clicked just before it opened) must
    // leave the keys there: taking them back closes a menu open in the dialog and sends the
    // user's typing to the list.
    if (isCurrentlyBlockedByAnotherModalComponent())
        return true;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr && focused->getTopLevelComponent() != getTopLevelComponent();
}

bool MainComponent::setFadeAtPlayhead (bool fadeIn)
{
    if (activeSample == nullptr)
        return false;
    const double length = audioEngine.lengthSec.load();
    if (length <= 0.001)
        return false;
    const double p = juce::jlimit (0.0, length, audioEngine.positionSec.load());
    auto& in = activeSample->fadeIn;
    auto& out = activeSample->fadeOut;
    if (fadeIn)
    {
        in = p;
        if (in + out > length)
            out = juce::jmax (length - in, 0.0);
    }
    else
    {
        out = juce::jmax (length - p, 0.0);
        if (in + out > length)
            in = juce::jmax (length - out, 0.0);
    }
    audioEngine.fadeInSec = (float) in;
    audioEngine.fadeOutSec = (float) out;
    if (waveformPanel != nullptr)
        waveformPanel->markWaveformDirty();
    return true;
}
