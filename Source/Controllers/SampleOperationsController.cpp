/*
 * Builds a sample's context menu and carries out the chosen item, be it a library write, a move to
 * the Trash, a clipboard copy, a search or a dialog. showContextMenu takes a snapshot of the
 * record and its targets, chooseMenuItem reads the target ids if the item needs them, and
 * handleMenuResult dispatches. Slow work leaves the message thread through runWorker, or runEdit
 * for edits that must be written, and returns a HandBack: a function run on the message thread
 * with the live controller, dropped once that is gone or shutdown has begun. Work that uses sample
 * ids compares the library generation from its start, because after a wipe the same ids name other
 * samples.
 */
#include "SampleOperationsController.h"

#include "Audio/AudioEngine.h"
#include "Controllers/SampleBrowserController.h"
#include "Controllers/SimilarityEngine.h"
#include "Database/DatabaseManager.h"
#include "Database/SampleFilePaths.h"
#include "Platform/DesktopLauncher.h"
#include "Platform/DetachedThread.h"
#include "Platform/FreedesktopTrash.h"
#include "Platform/SafeFileOps.h"
#include "UI/AlertBox.h"
#include "UI/FileBrowserPanel.h"
#include "UI/SetMusicalMetaDialog.h"
#include "UI/UiSymbols.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

// The database, engine, browser controller and panel are held by reference and have to outlive
// this object. The guard is shared instead, since detached threads keep their own copy and may
// still consult it after the controller is gone.
SampleOperationsController::SampleOperationsController (juce::Component& ownerComponent, DatabaseManager& db,
                                                        AudioEngine& engine, juce::AudioFormatManager& formats,
                                                        SampleBrowserController& browser, FileBrowserPanel& panel,
                                                        std::shared_ptr<BackgroundWorkGuard> workGuard)
    : owner (&ownerComponent),
      database (db),
      audioEngine (engine),
      formatManager (formats),
      browserController (browser),
      browserPanel (panel),
      guard (std::move (workGuard))
{
    // The default for a replaceable function: whatever sets chooseFile later can answer file
    // requests without the real chooser opening.
    chooseFile = [this] (const FileRequest& request, std::function<void (const juce::File&)> onChosen)
    { launchFileChooser (request, std::move (onChosen)); };
}

// Runs while hand-backs may still be queued on the message thread. Those find a null weak
// reference afterwards and do nothing.
SampleOperationsController::~SampleOperationsController()
{
    closeFileChoosers();
    // Cleared before the members go, so that no weak reference can resolve to a half-destroyed
    // controller.
    masterReference.clear();
}

//==============================================================================
void SampleOperationsController::runWorker (std::function<HandBack()> work)
{
    // The worker carries the weak reference along but does not resolve it. That happens in the
    // hand-back on the message thread, where the controller cannot vanish between the check and
    // the use.
    juce::WeakReference<SampleOperationsController> weak (this);
    launchDetachedThread ([workGuard = guard, weak, work = std::move (work)]
    {
        // The token is held to the end of this lambda, so it covers both the work and the posting
        // of its hand-back. When entry is refused the work is dropped whole: it does not run and
        // nothing is handed back.
        auto token = BackgroundWorkGuard::tryEnter (workGuard);
        if (token)
            workThenHandBack (workGuard, weak, work);
    });
}

// For edits of the library. They differ from runWorker's work in that shutdown does not cancel
// them when the host supplies a queue.
void SampleOperationsController::runEdit (std::function<HandBack()> work)
{
    if (! queueEditWrite)
    {
        // Without a queue an edit is ordinary background work: it gets its own thread, keeps no
        // order with other edits, and is dropped when the guard refuses entry.
        runWorker (std::move (work));
        return;
    }
    // An edit the user has made is written even once the window is closing: the host runs
    // its queue to the end while the library is still open. Only the hand-back is skipped.
    juce::WeakReference<SampleOperationsController> weak (this);
    // No guard token is taken here, as a refused one would lose the edit. The shutdown check
    // inside workThenHandBack comes after the work has run.
    queueEditWrite ([workGuard = guard, weak, work = std::move (work)] { workThenHandBack (workGuard, weak, work); });
}

// Gives a batch edit its progress object, wrapped in an Ends whose lifetime marks the end of the
// edit. The caller has to keep the Ends for as long as the edit is pending or running.
std::shared_ptr<LongEditProgress::Ends> SampleOperationsController::showLongEdit (const juce::String& verb, int total)
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::shared_ptr<LongEditProgress> progress;
    // An edit below longEditRows is not announced to the host, so a short one causes no progress
    // display.
    if (total >= longEditRows && onLongEditStarted)
        progress = onLongEditStarted (verb, total);
    // Reached for a short edit, for a missing hook, and for a hook that returned null. The work
    // then counts into a progress nobody shows, which spares it a null check.
    if (progress == nullptr)
        progress = std::make_shared<LongEditProgress> (verb, total);
    return std::make_shared<LongEditProgress::Ends> (std::move (progress));
}

// The job owns the Ends, and through it the progress, so the counter that the work gets by
// reference stays valid while the work runs. It is atomic because the work counts off the message
// thread while a display may read it.
void SampleOperationsController::runLongEdit (const juce::String& verb, int total, std::function<HandBack (std::atomic<int>& done)> work)
{
    // The progress ends with the job, also when the queue drops it unrun.
    runEdit ([ends = showLongEdit (verb, total), work = std::move (work)] { return work (ends->progress->done); });
}

// Builds the hand-back of a batch that stopped part way. With 40 of 100 rows written and "tagged"
// as the verb, the alert ends in "40 of 100 samples were tagged."
SampleOperationsController::HandBack SampleOperationsController::batchFailedHandBack (const juce::String& title, const juce::String& verbed,
                                                                                    size_t written, size_t total, HandBack then)
{
    return [title, verbed, written, total, then = std::move (then)] (SampleOperationsController& self)
    {
        // The follow-up runs before the alert, so the rows that were written are dealt with first.
        // It may be empty.
        if (then)
            then (self);
        AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title,
                                       "The library could not be written: " + juce::String ((juce::int64) written) + " of "
                                           + juce::String ((juce::int64) total) + " samples were " + verbed + ".");
    };
}

// The common end of runWorker and runEdit. It runs the work on the current thread, then posts what
// the work returned to the message thread. An empty HandBack means there is nothing to tell, and
// no message is posted.
void SampleOperationsController::workThenHandBack (const std::shared_ptr<BackgroundWorkGuard>& workGuard,
                                                   const juce::WeakReference<SampleOperationsController>& weak,
                                                   const std::function<HandBack()>& work)
{
    // Called on the working thread, so a test can hold the work back at this point.
    if (testHookBeforeWork)
        testHookBeforeWork();
    auto handBack = work();
    if (! handBack || workGuard->isShuttingDown())
        return;

    juce::MessageManager::callAsync ([workGuard, weak, handBack = std::move (handBack)]
                                     {
                                         // Asked a second time because shutdown can begin while
                                         // the message waits in the queue. The controller is
                                         // looked up after that, as it may have been destroyed in
                                         // the meantime.
                                         if (workGuard->isShuttingDown())
                                             return;
                                         if (auto* self = weak.get())
                                             handBack (*self);
                                     });
}

// A variant of runWorker for work whose follow-up needs no controller argument. The work is given
// the guard, so a long job can ask whether shutdown has begun and stop early.
void SampleOperationsController::runInBackground (std::function<std::function<void()> (const BackgroundWorkGuard&)> work)
{
    // The guard is captured as a shared pointer, so the reference passed to the work stays valid
    // on the worker whatever becomes of the controller.
    runWorker ([work = std::move (work), workGuard = guard]() -> HandBack
               {
                   auto back = work (*workGuard);
                   if (! back)
                       return {};
                   return [back = std::move (back)] (SampleOperationsController&) { back(); };
               });
}

SampleOperationsController::HandBack SampleOperationsController::samplesChangedHandBack()
{
    // The hook is looked up when the hand-back runs, not when it is made, so a worker can build
    // this without touching the controller.
    return [] (SampleOperationsController& self)
    {
        if (self.onSamplesChanged)
            self.onSamplesChanged();
    };
}

// Reports the removal by id first and the general change second. The ids travel inside the
// hand-back, so the worker that removed the rows shares no state with the message thread.
SampleOperationsController::HandBack SampleOperationsController::samplesRemovedHandBack (std::vector<int> ids)
{
    return [ids = std::move (ids)] (SampleOperationsController& self)
    {
        if (self.onSamplesRemoved)
            self.onSamplesRemoved (ids);
        if (self.onSamplesChanged)
            self.onSamplesChanged();
    };
}

SampleOperationsController::HandBack SampleOperationsController::alertHandBack (juce::MessageBoxIconType icon,
                                                                                const juce::String& title,
                                                                                const juce::String& text)
{
    // The controller argument goes unused, but taking it gives the alert the HandBack type. It is
    // therefore also skipped at shutdown or once the controller is gone.
    return [icon, title, text] (SampleOperationsController&)
    { AlertBox::showMessageBoxAsync (icon, title, text); };
}

// Turns false as soon as shutdown begins, even while the owner component still exists. Steps that
// resume after a wait ask this before they open a window or act on a sample.
bool SampleOperationsController::isOwnerAlive() const
{
    return owner != nullptr && ! guard->isShuttingDown();
}

bool SampleOperationsController::isLoadedSample (const SampleRecord& record) const
{
    // Compares paths, not ids. The test for an empty path keeps a record without a file from
    // matching an engine that reports an empty path itself.
    return record.filePath.isNotEmpty() && audioEngine.getCurrentFilePath() == record.filePath;
}

//==============================================================================
std::optional<SampleOperationsController::MenuTarget> SampleOperationsController::prepareMenuTarget (int row,
                                                                                                   const SampleRecord* record)
{
    // Fixes what the menu acts on before it opens. Returns nothing when no record was given and
    // the row is not cached, and then no menu is shown.
    JUCE_ASSERT_MESSAGE_THREAD

    MenuTarget target;
    // A record handed in wins over the cache, so a sample that has no row in the table can still
    // get a menu.
    if (record != nullptr)
    {
        target.record = *record;
    }
    else
    {
        auto cached = browserController.cache.getRow (row);
        if (! cached.has_value())
            return std::nullopt;
        target.record = std::move (*cached);
    }

    auto* table = browserPanel.sampleTable.get();
    // A click inside the selection keeps it, and one outside replaces it. With rows 3, 4 and 5
    // selected, a click on row 4 leaves all three, while a click on row 9 leaves row 9 alone. A
    // negative row changes nothing.
    if (table != nullptr && row >= 0 && ! table->isRowSelected (row))
        table->selectRow (row, false, true);

    // Read after the selection was adjusted above. In the other order a click outside the old
    // selection would still target the old rows.
    target.targets = table != nullptr
                         ? SelectionTargets::ofSelection (browserController, table->getSelectedRows(), target.record.id, row)
                         : SelectionTargets::single (target.record.id);
    return target;
}

juce::String SampleOperationsController::ratingItemText (int rating)
{
    // A rating of 0 or less counts as unrated and gives "Rate...". A rating of 1 gives "Rating: 1
    // star  (Change...)", and 3 gives "Rating: 3 stars  (Change...)".
    if (rating <= 0)
        return "Rate...";
    return "Rating: " + juce::String (rating) + " star" + (rating >= 2 ? "s" : "") + "  (Change...)";
}

// Here n is the number of targets. Single-sample items describe the record, while the labels that
// carry a count speak for all n targets. Nothing is changed while building, so the menu can be
// made from the snapshot alone.
juce::PopupMenu SampleOperationsController::buildMenu (const SampleRecord& record, int n) const
{
    const auto count = [n] { return " (" + juce::String (n) + ")"; };
    // Empty for a single target: "Copy File" for one, "Copy Files (3)" for three.
    const auto countSuffix = n >= 2 ? count() : juce::String();

    juce::PopupMenu menu;
    if (menuLookAndFeel != nullptr)
        menu.setLookAndFeel (menuLookAndFeel);

    // Items whose host is not connected are shown disabled rather than doing nothing.
    menu.addItem (findSimilarItem, "Find Similar Sounds", getSimilarityEngine != nullptr);
    menu.addSeparator();
    menu.addItem (revealItem, "Show in File Manager");
    menu.addItem (openItem, "Open with...");
    menu.addSeparator();
    // The label follows the snapshot's state, and handleMenuResult sets the opposite of that same
    // state. Label and effect agree even if the row changes while the menu is open.
    menu.addItem (favouriteItem, record.isFav ? "Clear Favourite" : "Set Favourite");
    menu.addSeparator();
    menu.addItem (renameItem, "Rename...");
    menu.addItem (copyPathItem, "Copy Path");
    menu.addSeparator();
    menu.addItem (removeItem, "Remove from App");
    menu.addItem (trashItem, "Delete from Disk");
    menu.addSeparator();
    menu.addItem (exportItem, "Export...");
    // The slices are cut at the editor's transients, which belong to the loaded sample.
    if (isLoadedSample (record))
        menu.addItem (exportSlicesItem, "Export Slices (Transients)", onExportSlices != nullptr);
    menu.addSeparator();
    menu.addItem (editTagsItem, "Edit Tags...");
    // Relinking is offered for a missing file alone. Creating a variation and re-analysing,
    // further down, are disabled for one.
    if (record.isMissing)
    {
        menu.addSeparator();
        menu.addItem (relinkItem, "Relink File...");
    }
    menu.addSeparator();
    menu.addItem (batchRenameItem, n > 1 ? "Batch Rename Selected" + count() + "..." : juce::String ("Batch Rename..."));
    // With a single target these items are left out altogether, not shown disabled.
    if (n >= 2)
    {
        menu.addItem (tagSelectedItem, "Tag Selected" + count() + "...");
        menu.addItem (removeSelectedItem, "Remove Selected" + count());
        menu.addItem (exportSelectedItem, "Export Selected" + count() + "...", onExportSelected != nullptr);
    }
    menu.addSeparator();
    // Being busy changes the label and nothing else. Whether the item is enabled depends on the
    // file, the hook and variationsAvailable.
    const bool busy = isVariationBusy && isVariationBusy();
    menu.addItem (createVariationItem, busy ? "Create Variation... (busy)" : "Create Variation...",
                  ! record.isMissing && onCreateVariation != nullptr && variationsAvailable());
    menu.addItem (showVariationsItem, "Show Variations", onShowVariations != nullptr && variationsAvailable());
    menu.addSeparator();
    menu.addItem (rateItem, ratingItemText (record.rating));
    menu.addItem (noteItem, record.note.isNotEmpty() ? "Edit Note... (has note)" : "Add Note...");
    menu.addItem (addToCollectionItem, "Add to Collection...", onAddToCollection != nullptr);
    menu.addItem (reanalyzeItem, "Re-analyze", onReanalyze != nullptr && ! record.isMissing);
    // Enabled when the record has a stored routing category, since with an empty one there is
    // nothing to reset.
    menu.addItem (resetRoutingItem, "Reset Routing to Auto",
                  onResetRouting != nullptr && record.variationRoutingCategory.isNotEmpty());
    menu.addItem (setMusicalMetaItem, n > 1 ? "Set BPM / Key..." + count() : juce::String ("Set BPM / Key..."),
                  onSetMusicalMeta != nullptr);
    menu.addSeparator();
    menu.addItem (copyFilesItem, juce::String ("Copy File") + (n >= 2 ? "s" : "") + countSuffix);
    menu.addItem (spotNewTrackItem, "Spot to New Track" + countSuffix, onSpotFiles != nullptr);
    menu.addItem (spotSelectedTrackItem, "Spot to Selected Track" + countSuffix, onSpotFiles != nullptr);
    return menu;
}

void SampleOperationsController::showContextMenu (int row, const SampleRecord* record)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto target = prepareMenuTarget (row, record);
    if (! target.has_value())
        return;

    auto menu = buildMenu (target->record, target->targets.count());
    juce::WeakReference<SampleOperationsController> weak (this);
    // The callback runs after this method has returned, so it owns the snapshot and holds the
    // controller weakly. Result 0 means the menu was closed without a choice.
    menu.showMenuAsync (juce::PopupMenu::Options(),
                        [weak, chosen = std::move (*target)] (int result)
                        {
                            auto* self = weak.get();
                            if (result == 0 || self == nullptr)
                                return;
                            self->chooseMenuItem (result, chosen.record, chosen.targets);
                        });
}

// Tells which items work on the whole target list. The others use the clicked record alone, so
// they need not wait for a large selection's ids. A new item that reads the targets in
// handleMenuResult has to be listed here, or it may receive one id instead of the selection.
bool SampleOperationsController::actsOnTargets (int itemId) noexcept
{
    switch (itemId)
    {
        case copyFilesItem: case spotNewTrackItem: case spotSelectedTrackItem: case setMusicalMetaItem:
        case tagSelectedItem: case removeSelectedItem: case batchRenameItem: case exportSelectedItem:
            return true;
        default:
            return false;
    }
}

// Runs the item at once when the ids are known or not needed, and otherwise after they have been
// read.
void SampleOperationsController::chooseMenuItem (int itemId, const SampleRecord& record, const SelectionTargets& targets)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (targets.isKnown() || ! actsOnTargets (itemId))
    {
        // With unknown targets this branch is reached by single-sample items alone, so the
        // record's own id is enough to stand for the list.
        handleMenuResult (itemId, record, targets.isKnown() ? targets.ids : std::vector<int> { record.id });
        return;
    }
    // The record is copied into the continuation because the read may finish long after the menu
    // and its snapshot are gone.
    juce::WeakReference<SampleOperationsController> weak (this);
    withSharedTargetIds (targets, [weak, itemId, record] (SharedIds ids)
    {
        if (auto* self = weak.get())
            self->handleMenuResult (itemId, record, std::move (ids));
    });
}

namespace
{
// Shared by both ways of reading the ids in withSharedTargetIds. Wherever it is shown, the pending
// action is not run.
void showSelectionChanged()
{
    AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Selection Changed",
                                   "The list changed before its selected rows could be read, so "
                                   "nothing was done. Select the rows again.");
}
} // namespace

// Calls act with a non-null list of ids, or does not call it at all. A selection that can be read
// on any thread is read by a worker, and the rest is resolved through the browser controller,
// which may answer before its call returns or later.
void SampleOperationsController::withSharedTargetIds (const SelectionTargets& targets, std::function<void (SharedIds)> act)
{
    JUCE_ASSERT_MESSAGE_THREAD
    struct Progress
    {
        // Shared between this call and its answer: `answered` records that the answer has come,
        // and `shownBusy` that the busy state was switched on here and has to be switched off
        // again.
        bool answered = false, shownBusy = false;
    };
    auto progress = std::make_shared<Progress>();
    juce::WeakReference<SampleOperationsController> weak (this);
    // Once "Remove ALL" has wiped the library the ids were selected in, they name other samples.
    const int library = database.getLibraryGeneration();
    if (targets.isReadableAnywhere())
    {
        // A selection past what the table caches may be a whole list of a million rows: its
        // ids are copied out on a worker, while the window says so.
        progress->shownBusy = onSelectionBusy != nullptr;
        if (progress->shownBusy)
            onSelectionBusy (true);
        runWorker ([targets, progress, library, act = std::move (act)]() -> HandBack
                   {
                       auto read = targets.readFromList();
                       // A failed read becomes a null list, which the hand-back tells apart from a
                       // list that was read and is empty.
                       auto ids = read.has_value() ? std::make_shared<const std::vector<int>> (std::move (*read)) : SharedIds();
                       return [ids, progress, library, act] (SampleOperationsController& self)
                       {
                           // The busy state ends before the checks below, so it is also cleared
                           // when they give the action up.
                           if (progress->shownBusy && self.onSelectionBusy)
                               self.onSelectionBusy (false);
                           if (! self.isOwnerAlive())
                               return;
                           // The generation is compared after the read, on the message thread. A
                           // wipe that happened during the read is noticed here, before the ids
                           // are used.
                           if (ids == nullptr || self.database.getLibraryGeneration() != library)
                           {
                               showSelectionChanged();
                               return;
                           }
                           act (ids);
                       };
                   });
        return;
    }
    targets.resolve (browserController, [weak, progress, library, act = std::move (act)] (std::optional<std::vector<int>> ids)
    {
        // Set first, ahead of the early returns, because the code after resolve reads it to learn
        // whether an answer is still to come.
        progress->answered = true;
        auto* self = weak.get();
        if (self == nullptr || ! self->isOwnerAlive())
            return;
        if (progress->shownBusy && self->onSelectionBusy)
            self->onSelectionBusy (false);
        if (! ids.has_value() || self->database.getLibraryGeneration() != library)
        {
            showSelectionChanged();
            return;
        }
        act (std::make_shared<const std::vector<int>> (std::move (*ids)));
    });
    // Busy is shown for a late answer alone. If resolve has already answered, its callback saw
    // shownBusy as false and switched nothing off, so switching it on now would leave the window
    // busy with no one to end it.
    if (! progress->answered && onSelectionBusy)
    {
        progress->shownBusy = true;
        onSelectionBusy (true);
    }
}

void SampleOperationsController::handleMenuResult (int itemId, const SampleRecord& record, const std::vector<int>& targets)
{
    // Copies the ids once into a shared list. The steps behind the menu then pass on a pointer,
    // however long the selection is.
    handleMenuResult (itemId, record, std::make_shared<const std::vector<int>> (targets));
}

// The one place where an item id becomes an action. The targets have to be non-null, and the
// record is the snapshot from when the menu opened.
void SampleOperationsController::handleMenuResult (int itemId, const SampleRecord& record, SharedIds targets)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (targets != nullptr);

    // The owner is checked here as well, since the ids may have taken a while to arrive and the
    // window can have closed meanwhile.
    if (itemId == 0 || ! isOwnerAlive())
        return;

    const juce::File file (record.filePath);
    const int id = record.id;

    switch (itemId)
    {
        case findSimilarItem:       loadSimilarSamples (id); break;
        case revealItem:            revealFile (file); break;
        case openItem:              openFile (file); break;
        case favouriteItem:         toggleFavourite (id, ! record.isFav); break;
        case copyPathItem:          juce::SystemClipboard::copyTextToClipboard (record.filePath); break;
        case removeItem:
            // Playback stops whichever sample is being removed, as there is no test for the loaded
            // one here.
            audioEngine.stop();
            removeSampleFromDB (id);
            break;
        case trashItem:             moveSampleToTrash (id, file); break;
        case copyFilesItem:         copyFilesToClipboard (targets, record); break;
        // The last argument is the destination: 1 for a new track, and 2 on the next line for the
        // selected track.
        case spotNewTrackItem:      spotFiles (targets, record, 1); break;
        case spotSelectedTrackItem: spotFiles (targets, record, 2); break;
        case createVariationItem:   if (onCreateVariation) onCreateVariation (id); break;
        case showVariationsItem:    if (onShowVariations) onShowVariations (id); break;
        case addToCollectionItem:   if (onAddToCollection) onAddToCollection (id); break;
        case reanalyzeItem:         if (onReanalyze) onReanalyze (id); break;
        case resetRoutingItem:      if (onResetRouting) onResetRouting (id); break;
        case setMusicalMetaItem:    showMusicalMetaDialog (record, targets); break;
        case renameItem:            showRenameDialog (id, file); break;
        case editTagsItem:
            // Tags and notes are edited starting from the stored text. The snapshot may be older
            // than the row, and saving a dialog filled from it could drop what was added since.
            withStoredRecord (record, [] (SampleOperationsController& self, const SampleRecord& stored) { self.showEditTagsDialog (stored); });
            break;
        case tagSelectedItem:       showTagSelectedDialog (targets); break;
        case removeSelectedItem:    showRemoveSelectedDialog (targets); break;
        case batchRenameItem:       showBatchRenameDialog (targets); break;
        case rateItem:              showRatingDialog (record); break;
        case noteItem:
            withStoredRecord (record, [] (SampleOperationsController& self, const SampleRecord& stored) { self.showNoteDialog (stored); });
            break;
        case exportItem:            exportSample (record); break;
        case exportSlicesItem:      exportSlices (record); break;
        case exportSelectedItem:    if (onExportSelected) onExportSelected (std::move (targets)); break;
        case relinkItem:            relinkSample (record); break;
        default:                    break;
    }
}

//==============================================================================
void SampleOperationsController::toggleFavourite (int id, bool newValue)
{
    // Shows the new star first and writes it afterwards. The path is hook, cached row, repaint,
    // queued write, then a hand-back that settles the waiting edit.
    JUCE_ASSERT_MESSAGE_THREAD

    if (onFavouriteToggled)
        onFavouriteToggled (id, newValue);

    // Shown at once, and in the rows read while the write waits: behind a busy writer it can
    // wait for seconds, and a second click meanwhile means the other way, not this way again.
    const auto shown = browserController.cache.showWaitingEdit ({ id }, [newValue] (SampleRecord& r) { r.isFav = newValue; });
    repaintFavourite (id);

    // The job captures the database pointer and the generation, not the controller, because a
    // queued edit may run after the controller is gone.
    auto* db = &database;
    const int library = db->getLibraryGeneration();
    runEdit ([db, id, newValue, library, shown]() -> HandBack
               {
                   bool written = false;
                   // The write is skipped if the library is no longer the one the id came from.
                   // `written` stays false in that case too, which is why both results are needed
                   // to recognise a failure.
                   const bool sameLibrary = db->writeIfLibrary (library, [&] { written = db->toggleFavourite (id, newValue); });
                   // A failure is a write that was tried and did not succeed. Same library and
                   // written gives false, same library and not written gives true, and a replaced
                   // library gives false, because the id no longer names the row whose star was
                   // changed.
                   return [id, newValue, shown, failed = sameLibrary && ! written] (SampleOperationsController& self)
                   {
                       // The waiting edit is closed whether or not the write succeeded, and before
                       // the old value is restored.
                       self.browserController.cache.editWritten (shown);
                       // A failed write puts the star back.
                       if (failed)
                       {
                           self.browserController.cache.setFavById (id, ! newValue);
                           self.repaintFavourite (id);
                       }
                   };
               });
}

// Reads the row afresh and passes it to `show` on the message thread. If the window closes,
// shutdown begins or the library is wiped before then, `show` is not called and no alert appears.
void SampleOperationsController::withStoredRecord (const SampleRecord& record,
                                                   std::function<void (SampleOperationsController&, const SampleRecord&)> show)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The analysis and "Auto-Tag All Samples..." merge tags into rows the list read before
    // them, and the list is not read again for that. Read off the message thread: with every
    // reader taken the read waits for the writer. A read takes no turn in the queue of edits.
    auto* db = &database;
    const int library = db->getLibraryGeneration();
    juce::WeakReference<SampleOperationsController> weak (this);
    // beginRead is evaluated here, before the thread starts, so the mark is older than the read
    // itself. catchUp uses it later to bring the record into line with edits made around the read.
    launchDetachedThread ([workGuard = guard, weak, db, record, library, show = std::move (show),
                           read = browserController.cache.beginRead()]
    {
        auto token = BackgroundWorkGuard::tryEnter (workGuard);
        if (! token || workGuard->isShuttingDown())
            return;
        auto stored = db->getSampleFullRecord (record.id);
        juce::MessageManager::callAsync ([workGuard, weak, record, library, show, read, stored = std::move (stored)]
        {
            auto* self = weak.get();
            if (workGuard->isShuttingDown() || self == nullptr || ! self->isOwnerAlive()
                || self->database.getLibraryGeneration() != library)
                return;
            // If the row could not be read, the menu's snapshot is shown instead, so the dialog
            // still opens.
            auto shown = stored.value_or (record);
            self->browserController.cache.catchUp (read, shown);
            show (*self, shown);
        });
    });
}

void SampleOperationsController::repaintFavourite (int id)
{
    // Looked up by id because the list may have been sorted or filtered since the click. When the
    // cache knows no row for the id, the whole table is repainted.
    const int row = browserController.cache.getRowForId (id);
    if (auto* table = browserPanel.sampleTable.get())
    {
        if (row >= 0)
            table->repaintRow (row);
        else
            table->repaint();
    }
}

// Ranks the library against one sample's fingerprint on a worker and passes the records to
// onSimilarResults, best match first as the engine orders them. Several searches may overlap, and
// two counters sort them out: similarSearch for the busy state and the browser's generation for
// the results.
void SampleOperationsController::loadSimilarSamples (int sampleId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! getSimilarityEngine)
        return;

    // Rows still loading for the current list stay wanted until a result is shown.
    const int generation = browserController.generation.load();
    // Numbers the searches so that the latest alone ends the busy state. If search 4 starts while
    // 3 is running, 3 finds the counter at 4 and leaves the state on.
    const int search = ++similarSearch;
    auto* db = &database;
    // Once "Remove ALL" has wiped this library, sampleId names another sample (or none).
    const int library = db->getLibraryGeneration();
    // The hooks are copied on the message thread, so the worker can call them without reaching
    // into the controller.
    auto getEngine = getSimilarityEngine;
    auto buildIndex = onBuildSimilarityIndex;
    auto isStale = isSimilarityIndexStale;
    if (onSimilarSearchBusy)
        onSimilarSearchBusy (true);

    // The index is read from the whole library's fingerprints, so it is built here, off
    // the message thread: on first use, while it is empty (the library may have gained
    // fingerprints since), and after the search when analysis has stored new ones.
    // The index current now is the one searched, whatever a rebuild does meanwhile.
    auto current = getEngine();
    runWorker ([db, current, getEngine, buildIndex, isStale, sampleId, generation, search, library,
                read = browserController.cache.beginRead()]() -> HandBack
               {
                   // Used on each way out of the worker, including the failures. A path that
                   // returned an empty HandBack would leave the busy state on.
                   const auto done = [search] (SampleOperationsController& self)
                   {
                       if (self.similarSearch == search && self.onSimilarSearchBusy)
                           self.onSimilarSearchBusy (false);
                   };
                   // The worker's own reference keeps this index alive during the search, even if
                   // a rebuild replaces it.
                   auto engine = current;
                   if ((engine == nullptr || engine->empty()) && buildIndex)
                   {
                       buildIndex();
                       engine = getEngine();
                   }
                   // An empty library.
                   if (engine == nullptr)
                       return done;

                   const auto info = db->getSampleMfcc (sampleId);
                   // Checked after the fingerprint was read, so a wipe during the read is caught
                   // as well. The fingerprint might then belong to another sample, and the search
                   // ends without a result.
                   if (db->getLibraryGeneration() != library)
                       return done;
                   if (! info.valid)
                   {
                       auto alert = alertHandBack (juce::MessageBoxIconType::InfoIcon, "Find Similar",
                                                   "No audio fingerprint yet " + UiSymbols::emDash()
                                                       + " let analysis finish first.");
                       return [done, alert] (SampleOperationsController& self) { done (self); alert (self); };
                   }

                   const auto ids = engine->findSimilar (info.mfcc.data(), sampleId, similarResultCount);
                   // The records are put back into the engine's order, whatever order the database
                   // returns. For ids 7, 3, 9 and found rows 3, 7 the map holds 3 at 0 and 7 at 1,
                   // and the ranking becomes 7, 3. Id 9 has no row any more and is left out.
                   auto found = db->getSamplesByIds (ids);
                   std::unordered_map<int, size_t> byId;
                   for (size_t i = 0; i < found.size(); ++i)
                       byId.emplace (found[i].id, i);
                   std::vector<SampleRecord> ranked;
                   ranked.reserve (ids.size());
                   for (const int id : ids)
                       if (const auto it = byId.find (id); it != byId.end())
                           ranked.push_back (std::move (found[it->second]));

                   // Asked on the worker after the search, so the user does not wait for a rebuild
                   // before seeing results.
                   const bool rebuildAfter = isStale && isStale() && buildIndex;
                   return [ranked = std::move (ranked), name = info.fileName, generation, done, rebuildAfter,
                           buildIndex, read] (SampleOperationsController& self) mutable
                   {
                       // The busy state and the rebuild come before the check for a newer query,
                       // because both are due even when the results are thrown away.
                       done (self);
                       // The next search sees the fingerprints stored since this index was built.
                       if (rebuildAfter)
                           self.runWorker ([buildIndex]() -> HandBack { buildIndex(); return {}; });
                       // Another browser query started meanwhile: the user has moved on.
                       if (self.browserController.generation.load() != generation || ! self.onSimilarResults)
                           return;
                       // The records were read on the worker, so edits made in the list meanwhile
                       // may be absent from them. They are brought up to date before they are
                       // shown.
                       for (auto& record : ranked)
                           self.browserController.cache.catchUp (read, record);
                       self.onSimilarResults (ranked, name);
                   };
               });
}

// The worker uses the database and the browser controller through raw pointers, so both have to
// outlive the guarded work.
void SampleOperationsController::removeSampleFromDB (int id)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* db = &database;
    auto* browser = &browserController;
    const int library = db->getLibraryGeneration();
    runWorker ([db, browser, id, library]
               {
                   // False means the library was replaced before the turn came. Nothing was
                   // removed then, so no count is marked and no one is told.
                   if (! db->writeIfLibrary (library, [&] { db->removeSample (id); }))
                       return HandBack();
                   // Marked on the worker before the hand-back is posted, so a listener that
                   // reloads the list already finds the total flagged as out of date.
                   browser->totalCountDirty.exchange (true);
                   return samplesRemovedHandBack ({ id });
               });
}

// Moves the file to the Trash and then removes its row. A refused or failed move leaves the row in
// the library and tells the user why.
void SampleOperationsController::moveSampleToTrash (int id, const juce::File& file)
{
    // Whoever holds the file is asked to let go of it here, on the message thread, before the
    // worker that moves it is started.
    JUCE_ASSERT_MESSAGE_THREAD

    if (onReleaseFile)
        onReleaseFile (file);

    auto* db = &database;
    auto* browser = &browserController;
    // Once "Remove ALL" has wiped this library, the id names another sample.
    const int library = db->getLibraryGeneration();
    runWorker ([db, browser, id, file, library]
               {
                   const auto title = juce::String ("Delete from Disk");
                   // Both are filled in by the lambda below, which runs inside writeIfLibrary.
                   // Each early return there sets `refusal` and leaves `removed` false.
                   juce::String refusal;
                   bool removed = false;
                   // The look at the row, the move and the row's removal happen under the writer:
                   // a folder rename waiting meanwhile lands wholly before (the row then names
                   // another file) or after, never between the move and the removal.
                   const bool sameLibrary = db->writeIfLibrary (library, [&]
                   {
                       // The row may have moved to another file since the menu opened (a relink,
                       // a rename): only the file the user chose to delete goes.
                       if (db->getFilePath (id) != file.getFullPathName())
                       {
                           refusal = "\"" + file.getFileName() + "\" is no longer this sample's file, so nothing "
                                     "was moved to the Trash.";
                           return;
                       }
                       if (! SafeFileOps::pathExists (file))
                       {
                           refusal = "\"" + file.getFileName() + "\" is no longer on disk, so nothing was moved "
                                     "to the Trash. It stays in the library.";
                           return;
                       }
                       const auto trashed = FreedesktopTrash::moveToTrash (file);
                       // The row is removed after a successful move and not before it. A failed
                       // move therefore leaves a row that still names an existing file.
                       if (trashed.failed())
                       {
                           refusal = "\"" + file.getFileName() + "\" could not be moved to the Trash: " + trashed.getErrorMessage();
                           return;
                       }
                       // The path is passed along with the id, naming the same file that was
                       // checked and moved above.
                       db->removeSampleAt (id, file.getFullPathName());
                       removed = true;
                   });
                   // Three outcomes follow: a replaced library ends silently, a refusal shows its
                   // reason, and a removal flags the total and reports the id.
                   if (! sameLibrary)
                       return HandBack();
                   if (! removed)
                       return alertHandBack (juce::MessageBoxIconType::WarningIcon, title, refusal);
                   browser->totalCountDirty.exchange (true);
                   return samplesRemovedHandBack ({ id });
               });
}

//==============================================================================
// Both look at the file first, which a drive that does not answer would hold: on a worker.
void SampleOperationsController::revealFile (const juce::File& file)
{
    runWorker ([file]() -> HandBack
    {
        const auto result = DesktopLauncher::revealInFileManager (file);
        // Success needs no message, so an empty HandBack is returned and nothing is posted to the
        // message thread.
        if (result.wasOk())
            return {};
        return [error = result.getErrorMessage()] (SampleOperationsController&)
        { AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Show in File Manager", error); };
    });
}

void SampleOperationsController::openFile (const juce::File& file)
{
    runWorker ([file]() -> HandBack
    {
        const auto result = DesktopLauncher::openWithDefaultApp (file);
        if (result.wasOk())
            return {};
        return [error = result.getErrorMessage()] (SampleOperationsController&)
        { AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Open with...", error); };
    });
}

// Reads the database on the calling thread and waits for the result. withPaths does the same on a
// worker.
juce::StringArray SampleOperationsController::collectPaths (const std::vector<int>& targets, const SampleRecord& record) const
{
    return pathsOf (database, targets, record);
}

// Takes the database as an argument and uses no controller state, so that a worker can call it.
juce::StringArray SampleOperationsController::pathsOf (DatabaseManager& db, const std::vector<int>& targets,
                                                       const SampleRecord& record)
{
    const auto found = SampleFilePaths::read (db.connection, targets);
    juce::StringArray paths;
    std::unordered_set<std::string> seen;
    // Walks the targets and not the map, so the paths keep the order of the selection. Ids with no
    // row or an empty path are skipped, and a path shared by several rows is added once. If ids 5
    // and 8 both name a.wav and id 2 names b.wav, then 5, 2, 8 gives a.wav, b.wav.
    for (const int id : targets)
    {
        const auto it = found.find (id);
        if (it != found.end() && it->second.isNotEmpty() && seen.insert (it->second.toStdString()).second)
            paths.add (it->second);
    }
    // A row removed since the menu opened still has the path the menu showed.
    if (paths.isEmpty() && record.filePath.isNotEmpty())
        paths.add (record.filePath);
    return paths;
}

// The plain case of withShapedPaths: the list is put into shared form on the worker, and the
// message thread receives a pointer to it.
void SampleOperationsController::withPaths (SharedIds targets, const SampleRecord& record, std::function<void (SharedPaths)> use)
{
    withShapedPaths (std::move (targets), record, [use = std::move (use)] (juce::StringArray read) -> std::function<void()>
    {
        auto paths = PathLists::share (std::move (read));
        return [use, paths] { use (paths); };
    });
}

// Reads the paths and runs `shape` on a worker, then runs the function that `shape` returned on
// the message thread. Requests take effect in the order they were made, even if a later and
// shorter read finishes first.
void SampleOperationsController::withShapedPaths (SharedIds targets, const SampleRecord& record,
                                                  std::function<std::function<void()> (juce::StringArray paths)> shape)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Read on a worker even for one row: with every reader busy a read waits for the writer.
    // Only a long read is worth saying so in the window.
    const bool showsBusy = targets->size() > pathsShownBusyAbove && onSelectionBusy != nullptr;
    if (showsBusy)
        onSelectionBusy (true);
    const int generation = database.getLibraryGeneration();
    // The request's turn, counted from 1. pathsUsed holds the last turn taken, so the next one due
    // is pathsUsed + 1.
    const int asked = ++pathsAsked;
    juce::WeakReference<SampleOperationsController> weak (this);
    runInBackground ([weak, db = &database, targets, record, shape = std::move (shape), showsBusy, generation, asked] (const BackgroundWorkGuard& guard)
                     -> std::function<void()>
    {
        // Returning here leaves the turn untaken, which holds up no one: at shutdown the later
        // hand-backs are dropped too.
        if (guard.isShuttingDown())
            return {};
        if (testHookIdsAtWork)
            testHookIdsAtWork (*targets);
        auto paths = pathsOf (*db, *targets, record);
        // Another library's ids name other files: a whole list's paths go here, not on the
        // message thread. The turn is still taken there.
        std::function<void()> use;
        if (db->getLibraryGeneration() == generation)
            use = shape (std::move (paths));
        return [weak, use, showsBusy, generation, asked]
        {
            auto* self = weak.get();
            if (self == nullptr)
                return;
            if (showsBusy && self->onSelectionBusy)
                self->onSelectionBusy (false);
            // Another library's ids name other files: nothing is used, but the turn is taken.
            // A dropped answer holds its paths shared: they are not freed on this thread.
            std::function<void()> act;
            // Compared again because the library can be wiped between the worker's check and this
            // message. `act` then stays empty, yet it is still stored under its turn, as a gap
            // would block each later request.
            if (self->database.getLibraryGeneration() == generation)
                act = use;
            self->pathsWaiting[asked] = std::move (act);
            // Runs the turns that are due, lowest first. If request 2 arrives before 1, pathsUsed
            // is 0 and 2 waits. When 1 arrives it runs, pathsUsed becomes 1, and 2 follows in the
            // same loop. Two copies in a row thus leave the later one on the clipboard.
            while (! self->pathsWaiting.empty() && self->pathsWaiting.begin()->first == self->pathsUsed + 1)
            {
                // The entry is taken out and counted before it is called. The call may ask for
                // further paths or destroy the controller, and the map must not be touched for
                // this turn afterwards.
                auto next = std::move (self->pathsWaiting.begin()->second);
                self->pathsWaiting.erase (self->pathsWaiting.begin());
                ++self->pathsUsed;
                if (next)
                    next();
                // `next` may have ended this controller (a window closed by what it opened).
                if (weak.get() == nullptr)
                    return;
            }
        };
    });
}

// Puts the paths on the clipboard as text, one per line.
void SampleOperationsController::copyFilesToClipboard (SharedIds targets, const SampleRecord& record)
{
    // Joined on the worker: a whole list's million paths are a long walk.
    withShapedPaths (std::move (targets), record, [] (juce::StringArray paths) -> std::function<void()>
    {
        if (testHookPathsJoined)
            testHookPathsJoined();
        auto text = paths.joinIntoString ("\n");
        // The clipboard is written in the returned function, which runs on the message thread. The
        // worker only prepares the text.
        return [text] { juce::SystemClipboard::copyTextToClipboard (text); };
    });
}

void SampleOperationsController::spotFiles (SharedIds targets, const SampleRecord& record, int mode)
{
    // Checked first so that no paths are read for a hook that is not there. It is checked again
    // below, since it may have been cleared during the read.
    if (! onSpotFiles)
        return;
    juce::WeakReference<SampleOperationsController> weak (this);
    withPaths (std::move (targets), record, [weak, mode] (SharedPaths paths)
    {
        if (auto* self = weak.get(); self != nullptr && self->onSpotFiles)
            self->onSpotFiles (std::move (paths), mode);
    });
}

//==============================================================================
SampleOperationsController::MusicalMetaShown SampleOperationsController::musicalMetaFor (const SampleRecord& record)
{
    // A manual tempo counts from 1 and a manual key from 0, so 0 and -1 mean that none is set.
    // Manual tempo 128 with manual key -1 and detected key 5 shows 128 and 5. The detected key
    // fills the gap, and the source still reads "manual override".
    if (record.manualBpm >= 1)
        return { record.manualBpm, record.manualKey >= 0 ? record.manualKey : record.key, "manual override" };
    // Reached without a manual tempo. Detected tempo 120 with manual key 3 shows 120 and 3.
    if (record.manualKey >= 0)
        return { record.bpm, record.manualKey, "manual override" };
    // A confidence that is not a number fails the comparison: "filename only".
    return { record.bpm, record.key, record.keyConfidence >= 0.6f ? "detector + filename" : "filename only" };
}

// Opens the dialog with the clicked sample's values and stores the answer for all targets. The
// dialog outlives this call, so its callbacks hold the controller weakly and share the id list.
void SampleOperationsController::showMusicalMetaDialog (const SampleRecord& record, SharedIds targets)
{
    if (! onSetMusicalMeta || owner == nullptr)
        return;

    // The snapshot may be older than an edit still waiting to be written. Applying the queued
    // edits first makes the dialog show what the user last entered.
    const auto shown = musicalMetaFor (queuedEdits.applyTo (record));
    juce::WeakReference<SampleOperationsController> weak (this);
    const auto store = [weak, targets] (int bpm, int key)
    {
        auto* self = weak.get();
        if (self == nullptr || ! self->onSetMusicalMeta)
            return;
        // The edit is remembered before the hook is called, so rows read while the write waits can
        // already show the new values. The result, `written`, yields the hand-back that settles
        // the edit.
        auto written = self->rememberQueuedEdit (targets, [bpm, key] (SampleRecord& r)
                                                 {
                                                     r.manualBpm = bpm;
                                                     r.manualKey = key;
                                                     // The display texts are derived from the values, so
                                                     // they are rebuilt whenever the override changes.
                                                     r.refreshDisplayStrings();
                                                 });
        // The host does the writing and calls the last argument when it is done. The controller
        // may be gone by then, so it is looked up again.
        self->onSetMusicalMeta (targets, bpm, key, [weak, handBack = written ({})]
                                {
                                    if (auto* me = weak.get())
                                        handBack (*me);
                                });
    };
    // The first callback stores the chosen values, the second clears the override. Clearing stores
    // 0 and -1, which musicalMetaFor reads as no manual tempo and no manual key, so the detected
    // values show again.
    SetMusicalMetaDialog::launch (
        *owner, shown.bpm, shown.key, shown.source, (int) targets->size(),
        [store] (int bpm, int key) { store (bpm, key); },
        [store] { store (0, -1); });
}
