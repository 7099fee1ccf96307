/*
 * Shows a sample's menu and carries out the choice. show takes a Snapshot of the record and its
 * targets through prepare, builds the menu from it and hands the same snapshot to handleResult, so
 * a selection changed while the menu is open does not alter what is acted on. Strip, marker and
 * spot items are handled here and the others go to operations. A strip scans in the background and
 * comes back through applyStrip, where stripSequence and the sample's load number decide whether
 * its answer still counts.
 */
#include "SampleMenuController.h"

#include "SampleOperationsController.h"
#include "Audio/AudibleRangeScanner.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/SampleBrowserController.h"
#include "UI/FileBrowserPanel.h"
#include "UI/UiSymbols.h"

#include <algorithm>

SampleMenuController::SampleMenuController (SampleOperationsController& ops, SampleBrowserController& browser,
                                            FileBrowserPanel& panel, juce::AudioFormatManager& formats)
    : operations (ops), browserController (browser), browserPanel (panel), formatManager (formats)
{
}

ActiveSampleController* SampleMenuController::activeSample() const
{
    // Null when the hook is unset, so callers test the result. They also ask again after a wait,
    // as the active sample may have changed.
    return getActiveSample ? getActiveSample() : nullptr;
}

std::optional<SampleMenuController::Snapshot> SampleMenuController::prepare (int row, const SampleRecord* record,
                                                                             bool fromWaveform)
{
    JUCE_ASSERT_MESSAGE_THREAD

    Snapshot snapshot;
    snapshot.fromWaveform = fromWaveform;
    // A given record wins over the row and is copied, because the menu outlives this call. Without
    // one, a row missing from the cache gives no snapshot and show opens nothing.
    if (record != nullptr)
    {
        snapshot.record = *record;
    }
    else
    {
        auto cached = browserController.cache.getRow (row);
        if (! cached.has_value())
            return std::nullopt;
        snapshot.record = std::move (*cached);
    }

    auto* table = browserPanel.sampleTable.get();
    // Opening the menu on an unselected row makes it the only selection. This must come before
    // getSelectedRows below, or the old selection would be read.
    if (table != nullptr && row >= 0 && ! table->isRowSelected (row))
        table->selectRow (row, false, true);

    // The waveform's menu, and a sample outside the selection, act on that sample alone.
    snapshot.targets = SelectionTargets::single (snapshot.record.id);
    if (table != nullptr && ! fromWaveform)
    {
        const auto selected = table->getSelectedRows();
        auto all = SelectionTargets::ofSelection (browserController, selected, -1, row);
        // With known ids the record must be among them. Otherwise the row number decides, so a
        // call with row -1 keeps the single target.
        const bool holdsIt = all.isKnown() ? all.contains (snapshot.record.id) : row >= 0 && selected.contains (row);
        if (holdsIt)
            snapshot.targets = std::move (all);
    }
    return snapshot;
}

juce::PopupMenu SampleMenuController::buildMenu (const Snapshot& snapshot) const
{
    using Ops = SampleOperationsController;
    const auto& record = snapshot.record;
    const int n = snapshot.targets.count();
    const auto count = " (" + juce::String (n) + ")";

    juce::PopupMenu menu;
    if (operations.menuLookAndFeel != nullptr)
        menu.setLookAndFeel (operations.menuLookAndFeel);

    if (snapshot.fromWaveform)
    {
        const bool undoable = stripSilenceUndo.valid && stripSilenceUndo.sampleId == record.id;
        menu.addItem (stripSilenceItem, "Strip Silence (" + UiSymbols::minus() + " 40 dBFS)");
        menu.addItem (undoStripSilenceItem, "Undo Strip Silence", undoable);
        menu.addItem (addMarkerItem, "Add Marker (M)", onAddMarker != nullptr);
        menu.addItem (clearMarkersItem, "Clear All Markers", onClearMarkers != nullptr && hasMarkers && hasMarkers());
        menu.addSeparator();
    }

    // Items whose host is not connected yet are shown disabled rather than doing nothing.
    menu.addItem (Ops::createVariationItem, "Create Variation...",
                  ! record.isMissing && operations.onCreateVariation != nullptr && operations.variationsAvailable());
    // Unlike creating a variation, showing them does not depend on the file being present, so
    // isMissing is not asked.
    menu.addItem (Ops::showVariationsItem, "Show Variations",
                  operations.onShowVariations != nullptr && operations.variationsAvailable());
    menu.addItem (Ops::findSimilarItem, "Find Similar Sounds", operations.getSimilarityEngine != nullptr);
    menu.addSeparator();
    menu.addItem (Ops::revealItem, "Show in File Manager");
    menu.addItem (Ops::openItem, "Open with...");
    menu.addItem (Ops::copyPathItem, "Copy Path");
    menu.addSeparator();
    menu.addItem (Ops::favouriteItem, record.isFav ? "Clear Favourite" : "Set Favourite");
    menu.addItem (Ops::editTagsItem, "Edit Tags...");
    menu.addItem (Ops::renameItem, "Rename...");
    // The same item id is added further down with a count when n is 2 or more, so the menu holds
    // it at most once.
    if (n == 1)
        menu.addItem (Ops::batchRenameItem, "Batch Rename...");
    menu.addSeparator();
    menu.addItem (Ops::exportItem, "Export...");
    menu.addItem (Ops::exportSlicesItem, "Export Slices (Transients)", operations.onExportSlices != nullptr);
    // One target gives "Copy File", three give "Copy Files (3)".
    menu.addItem (Ops::copyFilesItem, juce::String ("Copy File") + (n >= 2 ? "s" + count : juce::String()));
    const auto countSuffix = n >= 2 ? count : juce::String();
    juce::PopupMenu spotRaw, spotSlices;
    for (auto* sub : { &spotRaw, &spotSlices })
        if (operations.menuLookAndFeel != nullptr)
            sub->setLookAndFeel (operations.menuLookAndFeel);
    // These ids share one menu with those of Ops and must differ from them: handleResult matches
    // its own first and forwards the rest.
    spotRaw.addItem (spotRawSelectedItem, "To Selected Track" + countSuffix);
    spotRaw.addItem (spotRawNewItem, "To New Track" + countSuffix);
    spotSlices.addItem (spotSlicesSelectedItem, "To Selected Track");
    spotSlices.addItem (spotSlicesNewItem, "To New Track");
    menu.addSubMenu ("Spot Raw (Single Clip)", spotRaw);
    menu.addSubMenu ("Spot Slices (Transients)", spotSlices);
    if (n >= 2)
    {
        menu.addSeparator();
        menu.addItem (Ops::batchRenameItem, "Batch Rename Selected" + count + "...");
        menu.addItem (Ops::tagSelectedItem, "Tag Selected" + count + "...");
        menu.addItem (Ops::exportSelectedItem, "Export Selected" + count + "...", operations.onExportSelected != nullptr);
    }
    if (record.isMissing)
    {
        menu.addSeparator();
        menu.addItem (Ops::relinkItem, "Relink File...");
    }
    menu.addSeparator();
    menu.addItem (Ops::removeItem, "Remove from App");
    menu.addItem (Ops::trashItem, "Delete from Disk");
    if (n >= 2)
        menu.addItem (Ops::removeSelectedItem, "Remove Selected" + count);
    return menu;
}

void SampleMenuController::show (int row, const SampleRecord* record, bool fromWaveform)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto snapshot = prepare (row, record, fromWaveform);
    if (! snapshot.has_value())
        return;

    // The menu answers later, when this controller may be gone, so the callback holds a weak
    // reference and its own snapshot.
    juce::WeakReference<SampleMenuController> weak (this);
    // The menu is built before the snapshot is moved into the callback, as C++17 evaluates the
    // object expression ahead of the arguments. A result of 0 means the menu was dismissed.
    buildMenu (*snapshot).showMenuAsync (juce::PopupMenu::Options(),
                                         [weak, chosen = std::move (*snapshot)] (int result)
                                         {
                                             if (auto* self = weak.get(); self != nullptr && result != 0)
                                                 self->handleResult (result, chosen);
                                         });
}

void SampleMenuController::handleResult (int itemId, const Snapshot& snapshot)
{
    JUCE_ASSERT_MESSAGE_THREAD

    switch (itemId)
    {
        case 0:
            return;
        case stripSilenceItem:
            stripSilence (snapshot.record);
            return;
        case undoStripSilenceItem:
            undoStripSilence();
            return;
        case addMarkerItem:
        case clearMarkersItem:
        {
            // Markers belong to the sample the menu was opened on; it may have been replaced meanwhile.
            auto* active = activeSample();
            if (active == nullptr || active->currentSampleId != snapshot.record.id)
                return;
            const auto& hook = itemId == addMarkerItem ? onAddMarker : onClearMarkers;
            if (hook)
                hook();
            return;
        }
        case spotRawSelectedItem:
        case spotRawNewItem:
        case spotSlicesSelectedItem:
        case spotSlicesNewItem:
            if (onSpot)
            {
                juce::WeakReference<SampleMenuController> weak (this);
                // First the ids are fetched, then their paths, and each callback checks again that
                // the controller is alive. The record is captured by value, so it does not depend
                // on the snapshot reference lasting.
                operations.withSharedTargetIds (snapshot.targets, [weak, itemId, record = snapshot.record] (SampleOperationsController::SharedIds ids)
                {
                    auto* self = weak.get();
                    if (self == nullptr)
                        return;
                    self->operations.withPaths (std::move (ids), record, [weak, itemId] (SharedPaths paths)
                    {
                        // onSpot is tested again since it may have been cleared. Its second
                        // argument is true for slices; its third is 2 for the selected track and 1
                        // for a new one, so spotSlicesNewItem passes true and 1.
                        if (auto* me = weak.get(); me != nullptr && me->onSpot)
                            me->onSpot (std::move (paths), itemId == spotSlicesSelectedItem || itemId == spotSlicesNewItem,
                                        itemId == spotRawSelectedItem || itemId == spotSlicesSelectedItem ? 2 : 1);
                    });
                });
            }
            return;
        default:
            operations.chooseMenuItem (itemId, snapshot.record, snapshot.targets);
            return;
    }
}

//==============================================================================
bool SampleMenuController::stripSilence (const SampleRecord& record)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* active = activeSample();
    // The selection being changed belongs to the active sample. Returning true means only that the
    // scan was handed over; the selection changes later or not at all.
    if (active == nullptr || active->currentSampleId != record.id)
        return false;

    // The scan reads the whole file, so it runs off the message thread; only the newest
    // strip applies, and only to the load it was asked for (a reload of the same sample
    // meanwhile has its own selection).
    const int sequence = ++stripSequence;
    const int load = active->getSampleGeneration();
    // Counted down again in the function the worker hands back, whether or not the range is then
    // applied.
    ++stripsRunning;
    juce::WeakReference<SampleMenuController> weak (this);
    // Taken here so that the worker need not reach through weak, which is looked at only in the
    // function handed back. The format manager must outlive the scan.
    auto* formats = &formatManager;
    // The worker scans and returns a function meant for the message thread, as applyStrip asserts.
    // Id and path are copied because record may be gone by then.
    operations.runInBackground ([weak, formats, sequence, load, id = record.id, path = record.filePath] (const BackgroundWorkGuard& guard)
                                -> std::function<void()>
    {
        // The callback tells the scan when shutdown has begun. An empty range is passed on and
        // dropped by applyStrip.
        const auto range = AudibleRangeScanner::scan (*formats, juce::File (path), [&guard] { return guard.isShuttingDown(); });
        return [weak, sequence, load, id, range]
        {
            auto* self = weak.get();
            if (self == nullptr)
                return;
            --self->stripsRunning;
            self->applyStrip (sequence, load, id, range);
        };
    });
    return true;
}

void SampleMenuController::applyStrip (int sequence, int load, int sampleId, const std::optional<AudibleRangeScanner::Range>& range)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* active = activeSample();
    // A newer strip was asked for, or the sample was loaded again or another one meanwhile:
    // nothing is applied.
    if (sequence != stripSequence || ! range.has_value() || active == nullptr || active->currentSampleId != sampleId
        || active->getSampleGeneration() != load)
        return;

    // Saved before the selection is overwritten. A strip from 0-2 s to 0.1-1.4 s stores 0 and 2; a
    // second strip would store 0.1 and 1.4, so undo goes back one strip only.
    stripSilenceUndo = { sampleId, active->selectionStart, active->selectionEnd, true };
    active->selectionStart = range->startSeconds();
    active->selectionEnd = range->endSeconds();
    if (onSelectionChanged)
        onSelectionChanged();
}

bool SampleMenuController::undoStripSilence()
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* active = activeSample();
    // Refused while another sample is active, but the slot stays valid, so undo works once the
    // stripped sample is active again.
    if (! stripSilenceUndo.valid || active == nullptr || active->currentSampleId != stripSilenceUndo.sampleId)
        return false;

    active->selectionStart = stripSilenceUndo.selectionStart;
    active->selectionEnd = stripSilenceUndo.selectionEnd;
    // Each strip can be undone once; buildMenu then shows the item disabled until another strip is
    // applied.
    stripSilenceUndo.valid = false;
    if (onSelectionChanged)
        onSelectionChanged();
    return true;
}
