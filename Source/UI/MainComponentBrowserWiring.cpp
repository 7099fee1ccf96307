// The main window's side of the library browser: the sample table and search box, the
// table model's hooks and the browser controller's callbacks. Handlers run on the
// message thread while the window exists; later hand-backs hold a safe pointer.
#include "MainComponent.h"

#include "AlertBox.h"
#include "TableRowRepaint.h"
#include "CreateVariationDialog.h"
#include "Controllers/CoverArtCache.h"
#include "Controllers/DragExportController.h"

#include "Controllers/LibraryFolderController.h"
#include "Controllers/SampleOperationsController.h"

juce::String MainComponent::formatCountLabel (int shown, int total)
{
    juce::String grouped;
    auto digits = juce::String (juce::jmax (total, 0));
    for (int i = 0; i < digits.length(); ++i)
    {
        if (i > 0 && (digits.length() - i) % 3 == 0)
            grouped << ",";
        grouped << digits[i];
    }
    if (shown > 0 && shown < total)
        return juce::String (shown) + " / " + grouped;
    return "(" + grouped + ")";
}

void MainComponent::createBrowserViews()
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (browserController != nullptr);

    browserWarm = std::make_unique<BrowserWarmCoordinator>();

    juce::Component::SafePointer<MainComponent> safe (this);
    SampleTableModel::Hooks hooks;
    hooks.loadSelectedFile = [safe] (int row, bool play)
    {
        if (auto* self = safe.getComponent())
            self->loadSelectedFile (row, play);
    };
    hooks.serveDeferredLoad = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->serveDeferredSelectionLoad();
    };
    hooks.loadedSampleId = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->activeSample != nullptr ? self->activeSample->currentSampleId : -1;
    };
    hooks.isEnginePlaying = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->audioEngine.playing.load();
    };
    hooks.isSounding = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->audioEngine.isSounding();
    };
    hooks.stopEngine = [safe]
    {
        if (auto* self = safe.getComponent())
        {
            self->endTracker.noteStopRequested();
            self->audioEngine.stop();
        }
    };
    hooks.getSearchText = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr ? self->getSearchText() : juce::String();
    };
    hooks.showContextMenu = [safe] (int row)
    {
        if (auto* self = safe.getComponent(); self != nullptr && self->sampleOps != nullptr)
            self->sampleOps->showContextMenu (row, nullptr);
    };
    hooks.toggleFavourite = [safe] (int sampleId, bool favourite)
    {
        if (auto* self = safe.getComponent(); self != nullptr && self->sampleOps != nullptr)
            self->sampleOps->toggleFavourite (sampleId, favourite);
    };
    hooks.getCoverArt = [safe] (const juce::String& parentDir)
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->coverArt != nullptr ? self->coverArt->get (parentDir) : juce::Image();
    };
    hooks.requestRefilter = [safe]
    {
        if (auto* self = safe.getComponent())
            self->refilterRequested = true;
    };

    hooks.onBasketCountChanged = [safe] (int count)
    {
        if (auto* self = safe.getComponent())
            self->setBasketBadge (count);
    };
    // In order with the other basket and collection writes, behind whatever holds the writer.
    // The badge moves by what the write changed (a sample added twice is in once).
    hooks.changeBasket = [safe] (int sampleId, bool add)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        const int library = self->database.getLibraryGeneration();
        self->queueLibraryEdit ([sampleId, add] (DatabaseManager& db)
                                {
                                    const bool was = db.basket.contains (sampleId);
                                    if (add)
                                        db.basket.add (sampleId);
                                    else
                                        db.basket.remove (sampleId);
                                    return (db.basket.contains (sampleId) ? 1 : 0) - (was ? 1 : 0);
                                },
                                [add, library] (MainComponent& window, int change)
                                {
                                    if (window.database.getLibraryGeneration() != library || window.fileBrowser == nullptr)
                                        return;
                                    window.setBasketBadge (juce::jmax (0, window.fileBrowser->basketButton.basketCount + change));
                                    // A basket list read while the write waited does not hold it.
                                    if (! add || (window.browserController != nullptr && window.browserController->basketOnly))
                                        window.refilterRequested = true;
                                });
    };

    // The name cell's quick button and the routing column's automatic class.
    hooks.hasCreateVariationController = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->variationController != nullptr;
    };
    hooks.createVariation = [safe] (int sampleId)
    {
        if (auto* self = safe.getComponent(); self != nullptr && self->sampleOps != nullptr && self->sampleOps->onCreateVariation)
            self->sampleOps->onCreateVariation (sampleId);
    };
    hooks.openSetVariationDialog = [safe] (int setId, int sourceId)
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->showSetVariationDialog (setId, sourceId);
    };
    hooks.autoRoutingClass = [] (const SampleRecord& record) { return CreateVariationDialog::computeAutoBaseClass (record); };

    tableModel = std::make_unique<SampleTableModel> (*browserController, &database.basket, std::move (hooks));

    fileBrowser = std::make_unique<FileBrowserPanel> (browserController.get(), activeSample.get(), database, browserFont);
    addAndMakeVisible (*fileBrowser);
    sampleTable = fileBrowser->sampleTable.get();
    tableModel->setListBox (sampleTable);
    sampleTable->holdsListKey = [safe] (const juce::KeyPress& key)
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->holdKeyForNextList (key);
    };
    sampleTable->setModel (fileBrowser.get());
    const auto widths = storedSettings.columnWidths;
    SampleTableModel::addColumns (
        sampleTable->getHeader(),
        [widths] (int id) { return id >= 1 && id <= (int) widths.size() ? widths[(size_t) id - 1] : 0; },
        storedSettings.showRoutingColumn);
    tableModel->showFileExtension = showFileExtension;
    SampleTableListBox::sScrollSensitivity = (float) storedSettings.scrollSensitivity;
    SampleTableModel::configureTable (*sampleTable);
    sampleTable->applyScrollSensitivity();
    SampleTableModel::applyColours (*sampleTable, palette);
    wireBrowserPanel();
    sampleTable->updateContent();

    countLabel.setFont (smallFont);
    countLabel.setJustificationType (juce::Justification::centredRight);
    countLabel.setColour (juce::Label::textColourId, palette.nearBlack);
    addAndMakeVisible (countLabel);

    progressBar.setColour (juce::ProgressBar::foregroundColourId, palette.nearBlack);
    addChildComponent (progressBar);

    wireBrowserController();
    wireGalaxy();
}

void MainComponent::wireBrowserController()
{
    auto& c = *browserController;

    c.getSearchText = [this] { return getSearchText(); };
    // The map's two hooks are wired with the map (MainComponentGalaxy.cpp).
    c.onSelectionCountChanged = [this] (int count) { handleSelectionCountChanged (count); };
    c.onPageChanged = [this]
    {
        if (fileBrowser != nullptr)
            fileBrowser->refreshPageLabel();
    };
    c.onRowsChanged = [this] { handleRowsChanged(); };
    c.onBlockRowsArrived = [this] (int firstRow, int endRow)
    {
        // A block read in fills rows the list box already has in place: only those of them
        // in view are drawn again. Read ahead of a held key it is mostly out of view, and a
        // refresh of the whole list (and the window) for it held the next step's frame
        // behind a paint of everything.
        if (sampleTable == nullptr || tableModel == nullptr
            || ! TableRowRepaint::repaintRowsInView (*sampleTable, firstRow, endRow))
        {
            handleRowsChanged();
            return;
        }
        if (browserScroll != nullptr)
        {
            browserScroll->forceRefresh = true;
            browserScroll->settleCountdown = 1;
        }
        restoreTabScrollWhenRowsArrive();
        keepHighlightOnLoadedSample();
    };
    c.onRowsLeaving = [this] { noteSelectedSamplesLeaving(); };
    // The label draws its own new text; nothing else in the window shows the count.
    c.onCountChanged = [this] (int shown, int total) { countLabel.setText (formatCountLabel (shown, total), juce::dontSendNotification); };

    c.onAuditionRow = [this] (int row)
    {
        startupLoadHandled = true;
        startupToken = -1;
        if (! autoLoadOnStartup)
            return;

        // The start-up row is loaded here, once: the table's own deferred load of this
        // selection is cancelled and the selection made without a hand-off.
        if (tableModel != nullptr)
        {
            tableModel->selectionLoad.cancel();
            tableModel->selectionLoad.suppressSelection = true;
        }
        if (sampleTable != nullptr)
        {
            sampleTable->selectRow (row, false, true);
            sampleTable->scrollToEnsureRowIsOnscreen (row);
        }
        if (tableModel != nullptr)
        {
            tableModel->selectionLoad.suppressSelection = false;
            tableModel->selectionLoad.cancel();
        }

        viewZoom = 1.0;
        viewOffset = 0.0;
        if (auto record = browserController->cache.getRow (row); record.has_value() && auditionCoordinator != nullptr)
            auditionCoordinator->audition (*record, false);
    };
}

void MainComponent::handleRowsChanged()
{
    if (browserScroll != nullptr)
    {
        browserScroll->forceRefresh = true;
        browserScroll->settleCountdown = 1;
    }
    if (sampleTable == nullptr || tableModel == nullptr)
        return;

    {
        const SampleTableListBox::RowsHidden hidden (*sampleTable);
        // A shorter list cuts the selection at its end, and the list box reports the cut as
        // a choice of the first row left: no row was chosen, nothing loads.
        auto& sel = tableModel->selectionLoad;
        const bool suppressed = std::exchange (sel.suppressSelection, true);
        sampleTable->updateContent();
        sampleTable->resized();
        sel.suppressSelection = suppressed;
    }

    const int rows = browserController->rowCount.load();
    const int rowHeight = sampleTable->getRowHeight();
    if (rows < 1 || rowHeight < 1)
    {
        if (browserScroll != nullptr)
            browserScroll->reset();
        if (browserWarm != nullptr)
        {
            browserWarm->lastBlockPaths.clear();
            browserWarm->lastNearIds.clear();
        }
        thumbnailWarmer.clear();
    }

    restoreTabScrollWhenRowsArrive();
    keepHighlightOnLoadedSample();
    // The list's own area: its rows, and the empty-list message the window draws over it
    // (over the map too, where the hidden table would repaint nothing). The rest of the
    // window shows nothing of the list.
    repaint (getLocalArea (sampleTable, sampleTable->getLocalBounds()));
}

void MainComponent::wireBrowserPanel()
{
    auto& panel = *fileBrowser;

    // Table-model hooks: the panel is the table's model and forwards to ours.
    panel.onGetNumRows = [this] { return tableModel != nullptr ? tableModel->getNumRows() : 0; };
    panel.onPaintRowBackground = [this] (juce::Graphics& g, int row, int w, int h, bool selected)
    {
        if (tableModel != nullptr)
            tableModel->paintRowBackground (g, row, w, h, selected);
    };
    panel.onPaintCell = [this] (juce::Graphics& g, int row, int column, int w, int h, bool selected)
    {
        if (tableModel != nullptr)
            tableModel->paintCell (g, row, column, w, h, selected);
    };
    panel.onCellClicked = [this] (int row, int column, const juce::MouseEvent& e)
    {
        if (tableModel != nullptr)
            tableModel->cellClicked (row, column, e);
    };
    panel.onSelectedRowsChanged = [this] (int row)
    {
        if (tableModel != nullptr)
            tableModel->selectedRowsChanged (row);
    };
    panel.onSortOrderChanged = [this] (int column, bool forwards)
    {
        if (tableModel != nullptr)
            tableModel->sortOrderChanged (column, forwards);
    };
    // Dragging selected rows out: the drag controller starts the drag itself with the
    // selected rows' files, so the table is handed no description of its own.
    panel.onGetDragSourceDescription = [this] (const juce::SparseSet<int>& rows)
    {
        if (dragExport == nullptr || browserController == nullptr)
            return juce::var();
        auto info = browserController->cache.getFileInfoForRows (rows);
        if ((int) info.size() < rows.size())
        {
            dragRowsBeyondTheCache (rows);
            return juce::var();
        }
        return dragExport->buildDragDescriptionForRows (std::move (info));
    };

    // Button hooks.
    panel.onSearchCleared = [this]
    {
        endTracker.noteStopRequested();
        audioEngine.stop();
    };
    panel.onFiltersChanged = [] {};
    panel.onBrowseModeChanged = [this] (int)
    {
        fileBrowser->refreshPageLabel();
        resized();
    };
    panel.onPageSizeChanged = [] (int) {};
    panel.onShuffleClicked = [this] { handleShuffleClicked(); };
    panel.onShuffleOptionsRequested = [this] { showRandomButtonMenu(); };
    panel.onAnalyzeClicked = [this] { showAnalyzeMenu(); };
}

void MainComponent::handleShuffleClicked()
{
    endTracker.noteStopRequested();
    audioEngine.stop();
    startupLoadHandled = true;
    startupToken = -1;

    auto& c = *browserController;
    c.shuffleSeed = juce::Random::getSystemRandom().nextInt (2147483647);
    keepSeedInActiveTab();
    c.sortColumnId = 0;
    c.sortAscending = true;

    if (sampleTable != nullptr)
    {
        auto& header = sampleTable->getHeader();
        if (header.getSortColumnId() != 0)
            header.setSortColumnId (0, true);
    }
    c.applyFilter (getSearchText());
    if (sampleTable != nullptr && sampleTable->isShowing())
        sampleTable->grabKeyboardFocus();
}

void MainComponent::showRandomButtonMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Random on Startup", true, randomOnStartup);
    menu.addItem (2, "Auto-load on Startup", true, autoLoadOnStartup);
    menu.setLookAndFeel (&popupMenuLookAndFeel);
    juce::Component::SafePointer<MainComponent> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&fileBrowser->shuffleButton),
                        [safe] (int result)
                        {
                            auto* self = safe.getComponent();
                            if (self == nullptr || result == 0)
                                return;
                            if (result == 1)
                                self->randomOnStartup = ! self->randomOnStartup;
                            else if (result == 2)
                                self->autoLoadOnStartup = ! self->autoLoadOnStartup;
                            self->saveSettings();
                        });
}

void MainComponent::showAnalyzeMenu()
{
    if (analysisManager == nullptr)
        return;
    auto& coordinator = analysisManager->getCoordinator();
    // A run still looking for work shows none: the menu offers a run (which asks it to
    // look again), not the controls of one.
    const bool scanning = (! coordinator.checking.load() && coordinator.running.load())
                          || (folderController != nullptr && folderController->enrolling.load());

    juce::PopupMenu menu;
    if (scanning)
    {
        menu.addItem (1, coordinator.paused.load() ? "Resume Scan" : "Pause Scan");
        menu.addSeparator();
        menu.addItem (2, "Cancel Scan");
    }
    else
    {
        menu.addItem (1, "Missing Data");
        menu.addItem (2, "All Files");
        menu.addSeparator();
        menu.addItem (4, "Rebuild Search Index");
        menu.addSeparator();
        menu.addItem (5, "About Velto...");
    }
    menu.setLookAndFeel (&popupMenuLookAndFeel);

    juce::Component::SafePointer<MainComponent> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&fileBrowser->analyzeButton),
                        [safe, scanning] (int result)
                        {
                            auto* self = safe.getComponent();
                            if (self == nullptr || result == 0 || self->analysisManager == nullptr)
                                return;
                            auto& c = self->analysisManager->getCoordinator();
                            if (scanning)
                            {
                                if (result == 1)
                                    c.paused = ! c.paused.load();
                                else if (result == 2)
                                {
                                    c.cancelRequested = true;
                                    c.paused = false;
                                }
                                return;
                            }
                            if (result == 4)
                                self->rebuildSearchIndex();
                            else if (result == 5)
                                self->showAboutBox();
                            else
                                self->analysisManager->trigger (result == 2);
                        });
}

void MainComponent::rebuildSearchIndex()
{
    if (analysisManager == nullptr)
        return;
    auto* db = &database;
    runInBackground (analysisManager->getCoordinator().getPool(),
                     [db] (const BackgroundWorkGuard&) -> GuardedJob::HandBack<MainComponent>
                     {
                         db->rebuildFtsIndex();
                         return [] (MainComponent& self)
                         {
                             if (self.browserController == nullptr)
                                 return;
                             self.browserController->totalCountDirty = true;
                             self.browserController->applyFilter (self.getSearchText());
                         };
                     });
}

void MainComponent::showAboutBox()
{
    AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "About Velto",
                                   juce::String ("Velto ") + JUCE_APPLICATION_VERSION_STRING
                                       + "\nA fast, local audio sample browser",
                                   "OK", this);
}

// A selection reaching rows that are not cached (a select-all of a large list): their ids
// come from the list's ids (once read), their files from the library on a worker, and the
// drag starts with every selected row's file once they are in, as a drag of renders does.
void MainComponent::dragRowsBeyondTheCache (const juce::SparseSet<int>& rows)
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::Component::SafePointer<MainComponent> safe (this);
    browserController->resolveRowIds (rows, browserController->resultGeneration, [safe] (std::optional<std::vector<int>> ids)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || ! ids.has_value())
            return;
        auto* db = &self->database;
        self->runInBackground (self->browserPool, [db, ids = std::move (*ids)] (const BackgroundWorkGuard& guard)
                                                      -> GuardedJob::HandBack<MainComponent>
        {
            std::vector<std::pair<juce::String, juce::String>> info;
            info.reserve (ids.size());
            for (const int id : ids)
            {
                if (guard.isShuttingDown())
                    return {};
                const auto path = db->getFilePath (id);
                if (path.isNotEmpty())
                    info.emplace_back (path, juce::File (path).getParentDirectory().getFullPathName());
            }
            return [info = std::move (info)] (MainComponent& me) mutable
            {
                if (me.dragExport != nullptr)
                    me.dragExport->buildDragDescriptionForRows (std::move (info));
            };
        });
    });
}
