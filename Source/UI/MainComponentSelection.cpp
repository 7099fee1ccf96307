// The row hand-off to the audition road, the first browse of a run, and the selection bar.
#include "MainComponent.h"

#include "AlertBox.h"
#include "BatchExportDialog.h"
#include "HighlightFollow.h"
#include "UiSymbols.h"

namespace
{
// Whether a key that moves through the table waits for the next list. A list the user has
// asked for but the window has not yet (a search typed within its delay, a header click
// whose new order is still on its way) is the one the key is meant for: it is asked for
// now, though not while the user types (a key replayed meanwhile would cut the search short).
// Once the list is counted the key still waits while the highlight is on its way to the
// loaded sample's row in it and no row was chosen since: acting now it would go from no row.
bool listKeysWaitForNextList (SampleBrowserController& c, SampleTableListBox* table, SampleTableModel* model,
                              bool highlightOnItsWay, int highlightGeneration, bool userTypes, bool mapShown)
{
    if (c.searchDebounceTicks >= 0 && ! userTypes)
    {
        c.applyFilter (c.pendingSearchText);
    }
    else if (table != nullptr && model != nullptr)
    {
        const auto& header = table->getHeader();
        const int column = header.getSortColumnId();
        if (column != c.sortColumnId || (column != 0 && header.isSortedForwards() != c.sortAscending))
            model->sortOrderChanged (column, header.isSortedForwards());
    }
    if (c.isNextListBeingRead())
        return true;
    return highlightOnItsWay && highlightGeneration == c.resultGeneration && c.resultGeneration == c.generation.load()
           && table != nullptr && table->getNumSelectedRows() == 0 && ! mapShown;
}

bool isSelectAll (const juce::KeyPress& key)
{
    return key == juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0);
}

bool holdsSamples (const SelectionTargets& samples)
{
    return samples.isKnown() ? ! samples.ids.empty() : samples.isReadableAnywhere();
}
} // namespace

void MainComponent::loadSelectedFile (int row, bool play)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // A row chosen now is newer than a move waiting for the next list.
    movesForNextList.clear();
    zoomAnimator.stop();
    viewZoom = 1.0;
    viewOffset = 0.0;

    if (activeSample != nullptr && activeSample->onAuditionRow)
        activeSample->onAuditionRow (row, play);
}

void MainComponent::noteSelectedSamplesLeaving()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Only rows the follow has seen are the user's choice; their ids come from what is at
    // hand (cached rows, the list's ids), never from the library. Many rows keep the list
    // instead: their ids are read from it on a worker, where the next list places them.
    auto& follow = *highlightFollow;
    follow.leaving = {};
    if (browserController == nullptr || sampleTable == nullptr || follow.generation != browserController->resultGeneration)
        return;
    const auto selected = sampleTable->getSelectedRows();
    // Samples still on their way to their rows go on to the next list.
    if (selected.isEmpty() && follow.open && holdsSamples (follow.samples))
    {
        follow.leaving = follow.samples;
        return;
    }
    if (selected.size() < 2)
        return;
    if (auto taken = SelectionTargets::ofSelection (*browserController, selected, -1, -1); holdsSamples (taken))
        follow.leaving = std::move (taken);
}

void MainComponent::keepHighlightOnLoadedSample()
{
    JUCE_ASSERT_MESSAGE_THREAD
    followHighlightIntoNewList();
    takeMovesHeldForNextList();
}

bool MainComponent::holdMoveForNextList (const HeldMove& move)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (browserController == nullptr
        || ! listKeysWaitForNextList (*browserController, sampleTable, tableModel.get(), highlightFollow->open,
                                      highlightFollow->generation, isSearchBoxFocused(), isGalaxyMode()))
        return false;
    movesForNextList.push_back (move);
    if (tableModel != nullptr)
        tableModel->selectionLoad.cancel();
    return true;
}

void MainComponent::takeMovesHeldForNextList()
{
    if (movesForNextList.empty() || browserController == nullptr || sampleTable == nullptr || tableModel == nullptr)
        return;
    auto& c = *browserController;
    // Taken from where the highlight lands in the new list, once it has.
    if (c.isNextListBeingRead() || c.resultGeneration != c.generation.load() || highlightFollow->open
        || highlightFollow->generation != c.resultGeneration)
        return;
    const auto moves = std::exchange (movesForNextList, {});

    if (auto* galaxy = getGalaxyPanel(); galaxy != nullptr && galaxy->isGalaxyMode())
    {
        // The map's steps go round its dots, so together they make one step.
        int step = 0;
        for (const auto& move : moves)
            step += move.step;
        if (step != 0)
            galaxy->view.selectRelative (step);
        return;
    }

    if (moves.size() > 1)
    {
        // The moves before the last only carry the highlight along, each as its key would
        // (they differ at the ends and from no row): nothing loads, and the rows are hidden
        // while the view follows.
        const SampleTableListBox::RowsHidden hidden (*sampleTable, false);
        auto& sel = tableModel->selectionLoad;
        const bool suppressed = std::exchange (sel.suppressSelection, true);
        for (size_t i = 0; i + 1 < moves.size(); ++i)
        {
            if (moves[i].step == 0)
                sampleTable->keyPressed (moves[i].key);
            else if (const int target = browseStepTarget (moves[i].step); target >= 0)
                sampleTable->selectRow (target, true, true);
        }
        sel.suppressSelection = suppressed;
    }
    // The last acts as if pressed now.
    const int reached = sampleTable->getLastRowSelected();
    const auto& last = moves.back();
    if (last.step != 0)
        browseStep (last.step);
    else
        sampleTable->keyPressed (last.key);
    // At an end of the list the last move can leave the highlight where the others took it,
    // a row nothing loaded yet: it loads as that key's row would.
    if (moves.size() < 2 || reached < 0 || sampleTable->getLastRowSelected() != reached
        || sampleTable->getNumSelectedRows() != 1)
        return;
    if (const auto record = c.cache.getRow (reached);
        ! record.has_value() || activeSample == nullptr || record->id != activeSample->currentSampleId)
    {
        tableModel->selectionLoad.keyboardNavigation = last.step != 0;
        tableModel->selectedRowsChanged (reached);
    }
}

void MainComponent::followHighlightIntoNewList()
{
    if (browserController == nullptr || sampleTable == nullptr || tableModel == nullptr)
        return;
    auto& c = *browserController;
    auto& follow = *highlightFollow;
    // Only the rows of the list last asked for: its key says which list it is.
    if (c.resultGeneration != c.generation.load())
        return;

    const bool rowChosen = sampleTable->getNumSelectedRows() > 0;
    if (follow.generation != c.resultGeneration)
    {
        follow.generation = c.resultGeneration;
        const bool sameList = follow.list.has_value() && *follow.list == c.getLastListKey();
        follow.list = c.getLastListKey();
        // The same list read again keeps its rows. In another one the rows selected name
        // other samples: the highlight leaves them at once and comes back on its samples.
        // Samples that had not reached their rows yet go on waiting.
        const bool stillOnTheirWay = ! rowChosen && holdsSamples (follow.leaving);
        follow.open = (! sameList && rowChosen) || stillOnTheirWay;
        follow.samples = follow.open ? std::move (follow.leaving) : SelectionTargets {};
        follow.leaving = {};
        follow.placing = 0;
        if (follow.open)
            selectRowsQuietly ({}, -1);
    }
    if (keyForNextList.has_value())
    {
        // Unless a row was chosen since, the key acts on this list as if pressed now.
        const auto key = *std::exchange (keyForNextList, std::nullopt);
        if (! rowChosen)
        {
            follow.open = false;
            follow.samples = {};
            sampleTable->keyPressed (key);
        }
    }
    if (! follow.open)
        return;
    // A row chosen since is the user's (or the window's) own.
    if (sampleTable->getNumSelectedRows() > 0)
    {
        follow.open = false;
        return;
    }

    // A load still waiting names the sample it will load wherever it now is.
    const auto& pending = tableModel->selectionLoad.pending;
    const bool loadWaits = pending.row >= 0;
    const int sampleId = loadWaits ? pending.sampleId : (activeSample != nullptr ? activeSample->currentSampleId : -1);
    const bool everyRowKnown = c.currentList != nullptr || c.explicitIdMode;

    if (holdsSamples (follow.samples))
    {
        // Several samples: placed together once the list's ids tell every row, on a worker
        // (a select-all of a million rows is a million lookups). The answer is taken only
        // while this list is on show and waits for them.
        if (! everyRowKnown || follow.placing != 0)
            return;
        const int rows = c.rowCount.load();
        std::vector<int> explicitRows;
        if (c.explicitIdMode)
        {
            // An explicit list is cached whole.
            juce::SparseSet<int> all;
            all.addRange ({ 0, rows });
            explicitRows = c.cache.getIdsForRows (all);
            if ((int) explicitRows.size() != rows)
            {
                follow.open = false;
                follow.samples = {};
                return;
            }
        }
        const int ticket = follow.placing = ++follow.placings;
        const int g = c.resultGeneration;
        runInBackground (browserPool, [samples = follow.samples, list = c.explicitIdMode ? nullptr : c.currentList,
                                       explicitRows = std::move (explicitRows), offset = c.explicitIdMode ? 0 : c.pageStartRow,
                                       rows, sampleId, ticket, g] (const BackgroundWorkGuard&) mutable
                                          -> GuardedJob::HandBack<MainComponent>
        {
            if (list == nullptr)
                list = SampleListIndex::makeShared (std::move (explicitRows));
            auto placed = PlacedSelection::of (samples, *list, offset, rows, sampleId);
            return [placed = std::move (placed), ticket, g] (MainComponent& self)
            {
                auto& f = *self.highlightFollow;
                auto* browser = self.browserController.get();
                if (f.placing != ticket || browser == nullptr || self.sampleTable == nullptr || self.tableModel == nullptr)
                    return;
                f.placing = 0;
                // Another list since, or a row chosen meanwhile: these rows are no one's.
                if (! f.open || f.generation != g || browser->resultGeneration != g || browser->generation.load() != g)
                    return;
                f.open = false;
                f.samples = {};
                if (self.sampleTable->getNumSelectedRows() > 0)
                    return;
                if (placed.anchor >= 0)
                    self.selectRowsQuietly (placed.rows, placed.anchor);
                self.takeMovesHeldForNextList();
            };
        });
        return;
    }

    const auto shownRow = [&c] (int id)
    {
        const int row = c.findShownRowForSample (id);
        return row < c.rowCount.load() ? row : -1;
    };
    if (const int row = shownRow (sampleId); row >= 0)
    {
        follow.open = false;
        selectRowsQuietly ({}, row);
    }
    else if (sampleId < 0 || (! loadWaits && everyRowKnown))
    {
        // Not in this list: no row is highlighted.
        follow.open = false;
    }
}

bool MainComponent::holdKeyForNextList (const juce::KeyPress& key)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // An arrow, a page, or Shift with Home or End goes on from where the highlight lands in
    // that list.
    const bool fromEnd = (key.isKeyCode (juce::KeyPress::homeKey) || key.isKeyCode (juce::KeyPress::endKey))
                         && ! key.getModifiers().isShiftDown();
    if (! fromEnd && ! isSelectAll (key))
        return holdMoveForNextList ({ 0, key });
    // Home, End or select-all acts on that list as if pressed there.
    if (browserController == nullptr || tableModel == nullptr || sampleTable == nullptr
        || ! listKeysWaitForNextList (*browserController, sampleTable, tableModel.get(), highlightFollow->open,
                                      highlightFollow->generation, isSearchBoxFocused(), isGalaxyMode()))
        return false;
    // The rows on show name other samples than the ones the key will reach: nothing of
    // them is selected or loaded meanwhile.
    keyForNextList = key;
    movesForNextList.clear(); // Home or End, then the moves pressed after it
    tableModel->selectionLoad.cancel();
    selectRowsQuietly ({}, -1);
    return true;
}

void MainComponent::selectRowsQuietly (const juce::SparseSet<int>& rows, int anchorRow)
{
    // Rows whose sample is already loaded: nothing loads, nothing scrolls.
    auto& sel = tableModel->selectionLoad;
    const bool suppressed = std::exchange (sel.suppressSelection, true);
    if (anchorRow < 0)
    {
        sampleTable->deselectAllRows();
    }
    else
    {
        // The anchor first, alone, so that the list box answers to it once the rest join
        // it: a row added to thousands of ranges re-sorts them all.
        sampleTable->selectRow (anchorRow, true, true);
        if (! rows.isEmpty())
            sampleTable->setSelectedRows (rows, juce::dontSendNotification);
    }
    sel.suppressSelection = suppressed;
}

void MainComponent::runStartupBrowse()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (browserController == nullptr)
        return;
    ++startupBrowseCount;

    endTracker.noteStopRequested();
    audioEngine.stop();
    startupLoadHandled = false;
    startupToken = browserController->generation.load() + 1;

    auto& c = *browserController;
    c.bpmMin = 0;
    c.bpmMax = 200;
    c.sortColumnId = SampleTableModel::packColumn;
    c.sortAscending = true;

    if (sampleTable != nullptr)
    {
        auto& header = sampleTable->getHeader();
        if (header.getSortColumnId() != SampleTableModel::packColumn)
            header.setSortColumnId (SampleTableModel::packColumn, true);
    }

    if (randomOnStartup)
    {
        c.shuffleSeed = juce::Random::getSystemRandom().nextInt (2147483647);
        keepSeedInActiveTab();
    }

    c.applyFilter (getSearchText());
}

//==============================================================================
// The selection bar: the count of ticked samples and what can be done with them at once.

void MainComponent::createSelectionBar()
{
    JUCE_ASSERT_MESSAGE_THREAD
    selectionLabel.setJustificationType (juce::Justification::centredLeft);
    selectionLabel.setInterceptsMouseClicks (false, false);
    selectionLabel.setColour (juce::Label::backgroundColourId, ThemeManager::contrastFill (palette.bg));
    selectionLabel.setColour (juce::Label::textColourId, palette.text);
    addChildComponent (selectionLabel);

    juce::Component::SafePointer<MainComponent> safe (this);
    const auto setUp = [&] (juce::TextButton& button, const char* tooltip, void (MainComponent::*action)())
    {
        button.setTooltip (tooltip);
        button.setLookAndFeel (&pillButtonLookAndFeel);
        button.onClick = [safe, action]
        {
            if (auto* self = safe.getComponent(); self != nullptr && self->browserController != nullptr)
                (self->*action)();
        };
        addChildComponent (button);
    };
    setUp (selectionBasketButton, "Add selected samples to basket", &MainComponent::addSelectionToBasket);
    setUp (selectionExportButton, "Export selected samples", &MainComponent::exportSelection);
    setUp (selectionClearButton, "Clear selection", &MainComponent::clearSelection);
}

void MainComponent::handleSelectionCountChanged (int count)
{
    JUCE_ASSERT_MESSAGE_THREAD
    for (juce::Component* c : { (juce::Component*) &selectionLabel, (juce::Component*) &selectionBasketButton,
                                (juce::Component*) &selectionExportButton, (juce::Component*) &selectionClearButton })
        c->setVisible (count > 0);
    // A hidden bar keeps its old text.
    if (count < 1)
        return;
    selectionLabel.setText (juce::String (count) + " selected", juce::dontSendNotification);
    layoutSelectionBar();
}

void MainComponent::layoutSelectionBar()
{
    const auto bar = MainWindowLayout::selectionBar (layout.browserArea, getHeight());
    selectionLabel.setBounds (bar.label);
    selectionClearButton.setBounds (bar.clear);
    selectionExportButton.setBounds (bar.exportButton);
    selectionBasketButton.setBounds (bar.basket);
    selectionLabel.toFront (false);
    selectionBasketButton.toFront (false);
    selectionExportButton.toFront (false);
    selectionClearButton.toFront (false);
}

void MainComponent::addSelectionToBasket()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& c = *browserController;
    if (c.selectedIds.empty() || ! selectionBasketButton.isEnabled())
        return;
    // Thousands of ticks are thousands of rows: written in one transaction on the queue of
    // collection writes, while the bar shows it is busy. Ticks made meanwhile stay.
    std::vector<int> ids (c.selectedIds.begin(), c.selectedIds.end());
    selectionBasketButton.setEnabled (false);
    selectionLabel.setText ("Adding " + juce::String ((int) ids.size()) + " to the basket" + UiSymbols::ellipsis(),
                            juce::dontSendNotification);

    auto* db = &database;
    const int library = database.getLibraryGeneration();
    const int list = c.generation.load();
    queueEdit ([db, ids, library, list] (const BackgroundWorkGuard&) -> GuardedJob::HandBack<MainComponent>
    {
        bool written = false;
        // After a "Remove ALL" these ids name nothing: nothing to add, nothing to tell.
        const bool sameLibrary = db->writeIfLibrary (library, [&] { written = db->basket.addMany (ids); });
        const int inBasket = db->basket.countInLibrary();
        return [ids, written, sameLibrary, inBasket, list, library] (MainComponent& self)
        {
            self.selectionBasketButton.setEnabled (true);
            if (self.database.getLibraryGeneration() == library)
                self.setBasketBadge (inBasket);
            // A basket list read while the write waited does not hold them.
            if (written && self.browserController->basketOnly)
                self.refilterRequested = true;
            auto& browser = *self.browserController;
            // A new list cleared the ticks already; otherwise those added go.
            if (written && browser.generation.load() == list)
                for (const int id : ids)
                    browser.selectedIds.erase (id);
            if (browser.onSelectionCountChanged)
                browser.onSelectionCountChanged ((int) browser.selectedIds.size());
            if (self.sampleTable != nullptr)
                self.sampleTable->repaint();
            if (sameLibrary && ! written)
                AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Basket",
                                               "The samples could not be added to the basket.");
        };
    });
}

void MainComponent::exportSelection()
{
    auto& c = *browserController;
    if (c.selectedIds.empty())
        return;
    openBatchExport (std::make_shared<const std::vector<int>> (c.selectedIds.begin(), c.selectedIds.end()));
    // The selection is gone once the dialog opens, whatever the user does in it.
    clearSelection();
}

void MainComponent::openBatchExport (std::shared_ptr<const std::vector<int>> ids)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (ids == nullptr || ids->empty())
        return;
    const auto start = BatchExportDialog::startValuesFor (exportBitDepth, exportSampleRate, exportChannels,
                                                          defaultExportFolder, audioEngine.deviceSampleRate.load());
    // A sample left just before, its edits still waiting behind a busy writer, is exported
    // with those edits.
    BatchExportDialog::launch (database, formatManager, std::move (ids), start.folders, start.bitDepth,
                               start.sampleRate, start.numChannels, backgroundGuard,
                               activeSample != nullptr ? activeSample->leftEditStates() : nullptr);
}

void MainComponent::clearSelection()
{
    auto& c = *browserController;
    if (! c.selectedIds.empty())
        c.selectedIds.clear();
    if (c.onSelectionCountChanged)
        c.onSelectionCountChanged (0);
    if (fileBrowser != nullptr && sampleTable != nullptr)
        sampleTable->repaint();
}

// Rows in ascending order as one selection. Each gap is cut from the whole span in turn,
// from the first: a cut then only ever splits the set's last range, so a map's thousands of
// scattered rows cost one pass (adding them one at a time re-sorts every range at each row).
juce::SparseSet<int> MainComponent::selectionOf (const std::vector<int>& ascendingRows)
{
    juce::SparseSet<int> rows;
    if (ascendingRows.empty())
        return rows;
    rows.addRange ({ ascendingRows.front(), ascendingRows.back() + 1 });
    for (size_t i = 1; i < ascendingRows.size(); ++i)
        if (ascendingRows[i] > ascendingRows[i - 1] + 1)
            rows.removeRange ({ ascendingRows[i - 1] + 1, ascendingRows[i] });
    return rows;
}
