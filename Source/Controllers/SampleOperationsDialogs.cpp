// The sample menu's text-entry and confirmation dialogs: rating, note, tags, tagging and
// removing the selection, batch rename and rename. Each answer is written on a worker (the
// edits on the host's serial queue, in the order they were made); its hand-back asks the
// host for a refresh.
#include "SampleOperationsController.h"

#include "SampleFileOperations.h"
#include "Audio/AudioEngine.h"
#include "Controllers/FileNameRules.h"
#include "Controllers/SampleBrowserController.h"
#include "Database/DatabaseManager.h"
#include "Database/SampleBatchWrite.h"
#include "Platform/PlatformFonts.h"
#include "Platform/SafeFileOps.h"
#include "UI/AlertBox.h"
#include "UI/FileBrowserPanel.h"
#include "UI/UiSymbols.h"

#include <algorithm>

namespace
{
// Shares one result value with the other buttons, so it must stay apart from 0 (Cancel) and 1 to 5
// (the star counts).
constexpr int clearRatingResult = 100;

juce::KeyPress returnKey() { return juce::KeyPress (juce::KeyPress::returnKey); }
juce::KeyPress escapeKey() { return juce::KeyPress (juce::KeyPress::escapeKey); }

// A heap-allocated alert deleted after its callback, which receives the button's result
// while the window (and its editors) still exist.
void showModal (juce::AlertWindow* window, std::function<void (int result, juce::AlertWindow& window)> onResult)
{
    // The callback keeps its own copy of onResult, so callers can pass a temporary lambda. The
    // window is held as a plain pointer, valid here only because the alert is deleted after the
    // callback.
    AlertBox::show (*window, juce::ModalCallbackFunction::create ([window, onResult] (int result)
                                                                { onResult (result, *window); }));
}

// Confirm answers 1 and Cancel answers 0. The dialogs built with these buttons test for result !=
// 1, so any other way out of the window changes nothing.
void addConfirmButtons (juce::AlertWindow& window, const juce::String& confirm)
{
    window.addButton (confirm, 1, returnKey());
    window.addButton ("Cancel", 0, escapeKey());
}

// Button text in the symbol font: the interface's sans family has no star glyph.
struct SymbolButtonLookAndFeel : juce::LookAndFeel_V4
{
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override
    {
        // Six tenths of the button's height, at most 16: a height of 20 gives 12, while 30 would
        // give 18 and is held at 16.
        return PlatformFonts::makeFont (PlatformFonts::fallbackFamily(), juce::jmin (16.0f, (float) buttonHeight * 0.6f));
    }
};

// Joins the count and the word as given, so the caller passes the word already in its plural form:
// 3 and "Samples" make "3 Samples".
juce::String plural (int n, const juce::String& word)
{
    return juce::String (n) + " " + word;
}

// On the window's queue of edits, a quit writes what the user asked for while it waits for
// that queue; the edit stops only once the queue is told to (that wait is over, or "Remove
// ALL" empties it). Run alone, it stops at the quit.
std::function<bool()> editStops (std::shared_ptr<BackgroundWorkGuard> workGuard)
{
    // Holds the guard by shared pointer, so the flag can still be read if the edit outlives the
    // controller.
    return [workGuard]
    {
        // Looked up at each call, on the thread doing the work, and null when that thread is not
        // running a pool job. The function can therefore be built on the message thread before it
        // is known where the edit runs.
        if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
            return job->shouldExit();
        return workGuard->isShuttingDown();
    };
}
} // namespace

//==============================================================================
void SampleOperationsController::showRatingDialog (const SampleRecord& record)
{
    // The record may predate an answer still waiting to be written. Laying the queued edits over
    // it makes the dialog show the latest rating.
    const int rating = queuedEdits.applyTo (record).rating;
    // 0 or less reads "unrated", 1 reads "1 star" and 3 reads "3 stars".
    const auto current = rating <= 0 ? juce::String ("unrated") : juce::String (rating) + " star" + (rating >= 2 ? "s" : "");
    auto* window = new juce::AlertWindow ("Rate Sample", record.fileName + "\r\nCurrent rating: " + current,
                                          juce::MessageBoxIconType::NoIcon);
    // Escape cancels; only the Clear button takes a rating away.
    window->addButton ("Clear", clearRatingResult);
    // Each button's result is its own number of stars, so the callback can store the result as the
    // rating without a lookup.
    for (int stars = 1; stars <= 5; ++stars)
        window->addButton (juce::String::repeatedString (UiSymbols::utf8 ("\xe2\x98\x85"), stars), stars);
    window->addButton ("Cancel", 0, escapeKey());

    // A component does not own its look-and-feel, so the controller keeps this one, made for the
    // first rating dialog and reused by later ones.
    if (symbolButtonLookAndFeel == nullptr)
        symbolButtonLookAndFeel = std::make_unique<SymbolButtonLookAndFeel>();
    // Picks out the star buttons by their text. Clear and Cancel contain no star and keep the
    // interface's font.
    for (auto* child : window->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText().containsChar (0x2605))
            button->setLookAndFeel (symbolButtonLookAndFeel.get());

    // The controller may be gone by the time the user answers. The weak reference then reads null
    // and the answer is dropped.
    juce::WeakReference<SampleOperationsController> weak (this);
    const int id = record.id;
    showModal (window, [weak, id] (int result, juce::AlertWindow&)
               {
                   auto* self = weak.get();
                   if (self == nullptr || result == 0 || ! self->isOwnerAlive())
                       return;
                   // Turns the Clear button's 100 into the stored value 0; a star button's result,
                   // such as 4, passes through as it is.
                   const int rating = result == clearRatingResult ? 0 : result;
                   // The same value goes in twice: as a patch for the rows and dialogs while the
                   // write waits, and as the write itself. The two must agree, or the list would
                   // change again on its next refresh.
                   self->saveSampleField (id, [rating] (SampleRecord& r) { r.rating = rating; },
                                          [id, rating] (DatabaseManager& db) { db.setSampleRating (id, rating); });
               });
}

void SampleOperationsController::showNoteDialog (const SampleRecord& record)
{
    auto* window = new juce::AlertWindow ("Edit Note", "Note for: " + record.fileName, juce::MessageBoxIconType::NoIcon);
    // Starts from the note with queued edits applied. With the record's own text, saving again
    // before the first write lands would bring the old note back.
    window->addTextEditor ("note", queuedEdits.applyTo (record).note);
    addConfirmButtons (*window, "Save");

    juce::WeakReference<SampleOperationsController> weak (this);
    const int id = record.id;
    showModal (window, [weak, id] (int result, juce::AlertWindow& w)
               {
                   auto* self = weak.get();
                   if (self == nullptr || result != 1 || ! self->isOwnerAlive())
                       return;
                   // Read inside the callback because the editor goes with the window. A note of
                   // spaces alone is saved as an empty one.
                   const auto note = w.getTextEditorContents ("note").trim();
                   self->saveSampleField (id, [note] (SampleRecord& r) { r.note = note; },
                                          [id, note] (DatabaseManager& db) { db.setSampleNote (id, note); });
               });
}

void SampleOperationsController::showEditTagsDialog (const SampleRecord& record)
{
    auto* window = new juce::AlertWindow ("Edit Tags", "Enter tags separated by commas:", juce::MessageBoxIconType::NoIcon);
    // The saved text replaces all the tags, so starting from a stale record would drop those of an
    // edit still in the queue.
    window->addTextEditor ("tags", queuedEdits.applyTo (record).tags);
    addConfirmButtons (*window, "Save");

    juce::WeakReference<SampleOperationsController> weak (this);
    const int id = record.id;
    showModal (window, [weak, id] (int result, juce::AlertWindow& w)
               {
                   auto* self = weak.get();
                   if (self == nullptr || result != 1 || ! self->isOwnerAlive())
                       return;
                   // Stored as typed: the text replaces the sample's tags whole.
                   const auto tags = w.getTextEditorContents ("tags").trim();
                   self->saveSampleField (id, [tags] (SampleRecord& r) { r.tags = tags; },
                                          [id, tags] (DatabaseManager& db) { db.setTags (id, tags); });
               });
}

void SampleOperationsController::showTagSelectedDialog (SharedIds shared)
{
    auto* window = new juce::AlertWindow ("Tag " + plural ((int) shared->size(), "Samples"),
                                          "Enter tags (comma-separated). Replaces existing tags on all selected:",
                                          juce::MessageBoxIconType::NoIcon);
    // Starts empty, since the selected samples may have different tags. An empty answer is not
    // turned away: it goes on as the new text for all of them.
    window->addTextEditor ("tags", {});
    addConfirmButtons (*window, "Apply");

    // Shared, not copied: a whole list's selection is a million ids, and the prompt, its
    // answer and the write each hold them.
    juce::WeakReference<SampleOperationsController> weak (this);
    showModal (window, [weak, shared] (int result, juce::AlertWindow& w)
               {
                   auto* self = weak.get();
                   if (self == nullptr || result != 1 || ! self->isOwnerAlive())
                       return;
                   const auto tags = w.getTextEditorContents ("tags").trim();
                   auto* db = &self->database;
                   auto workGuard = self->guard;
                   // Read when the dialog is answered, not on the worker. Read later, it could
                   // already be the number of a new library, in which these ids name other
                   // samples.
                   const int library = db->getLibraryGeneration();
                   // Remembered before the edit is queued, so rows and dialogs can show the tags
                   // while it waits. Every return of the edit below must go through "written", or
                   // the entry would stay in queuedEdits after the edit has ended.
                   auto written = self->rememberQueuedEdit (shared, [tags] (SampleRecord& r) { r.tags = tags; });
                   self->runLongEdit ("Tagging", (int) shared->size(), [db, workGuard, shared, tags, library, written] (std::atomic<int>& done) -> HandBack
                                      {
                                          if (testHookIdsAtWork)
                                              testHookIdsAtWork (*shared);
                                          const auto result = SampleBatchWrite::setTags (*db, library, *shared, tags,
                                                                                         editStops (workGuard), &done);
                                          // Nothing to report, but the empty hand-back is still
                                          // wrapped, so that the remembered edit is forgotten.
                                          if (result.outcome == SampleBatchWrite::Outcome::stopped)
                                              return written ({});
                                          // A failed batch may have tagged some samples first. The
                                          // alert gets both counts, say 400 of 1000, and carries
                                          // the refresh along for the rows that did change.
                                          if (result.outcome == SampleBatchWrite::Outcome::failed)
                                              return written (batchFailedHandBack ("Tag Samples", "tagged", result.written.size(), shared->size(),
                                                                                   samplesChangedHandBack()));
                                          return written (samplesChangedHandBack());
                                      });
               });
}

void SampleOperationsController::showRemoveSelectedDialog (SharedIds targets)
{
    const auto n = plural ((int) targets->size(), "Samples");
    auto* window = new juce::AlertWindow ("Remove " + n,
                                          "Remove " + plural ((int) targets->size(), "samples") + " from the library?",
                                          juce::MessageBoxIconType::WarningIcon);
    addConfirmButtons (*window, "Remove");

    juce::WeakReference<SampleOperationsController> weak (this);
    // Unlike tagging, nothing is remembered as a queued edit here: the rows stay as they are until
    // the hand-back reports which samples went.
    showModal (window, [weak, targets] (int result, juce::AlertWindow&)
               {
                   auto* self = weak.get();
                   if (self == nullptr || result != 1 || ! self->isOwnerAlive())
                       return;
                   // Stops whatever is playing, without checking whether it is among the targets.
                   self->audioEngine.stop();
                   auto* db = &self->database;
                   auto* browser = &self->browserController;
                   auto workGuard = self->guard;
                   const int library = db->getLibraryGeneration();
                   self->runLongEdit ("Removing", (int) targets->size(), [db, browser, workGuard, targets, library] (std::atomic<int>& done) -> HandBack
                                      {
                                          if (testHookIdsAtWork)
                                              testHookIdsAtWork (*targets);
                                          auto result = SampleBatchWrite::remove (*db, library, *targets, editStops (workGuard), &done);
                                          if (result.outcome == SampleBatchWrite::Outcome::stopped)
                                              return {};
                                          // Set after a failure too, since part of the batch may
                                          // be gone by then. A stopped edit has already returned
                                          // above and leaves the flag alone.
                                          browser->totalCountDirty.exchange (true);
                                          // Counted before the ids are moved into the hand-back on
                                          // the next line; afterwards the vector can no longer be
                                          // relied on for the count.
                                          const auto removed = result.written.size();
                                          auto handBack = samplesRemovedHandBack (std::move (result.written));
                                          // The alert wraps the hand-back for the removed ids, so
                                          // samples that did go are still reported when the rest
                                          // failed.
                                          if (result.outcome == SampleBatchWrite::Outcome::failed)
                                              return batchFailedHandBack ("Remove Samples", "removed", removed, targets->size(), std::move (handBack));
                                          return handBack;
                                      });
               });
}

void SampleOperationsController::showBatchRenameDialog (SharedIds targets)
{
    auto* window = new juce::AlertWindow ("Batch Rename " + plural ((int) targets->size(), "Samples"),
                                          "Find/Replace acts on the filename stem (extension preserved). Leave Find "
                                          "empty to use Prefix/Suffix only.",
                                          juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("find", {}, "Find:");
    window->addTextEditor ("replace", {}, "Replace with:");
    window->addTextEditor ("prefix", {}, "Prefix:");
    window->addTextEditor ("suffix", {}, "Suffix:");
    addConfirmButtons (*window, "Rename");

    juce::WeakReference<SampleOperationsController> weak (this);
    showModal (window, [weak, targets] (int result, juce::AlertWindow& w)
               {
                   auto* self = weak.get();
                   if (self == nullptr || result != 1 || ! self->isOwnerAlive())
                       return;
                   // Taken exactly as typed: spaces in a prefix or suffix are meant.
                   const auto find = w.getTextEditorContents ("find");
                   // Find is left out of the check below because it is only looked for, while
                   // these three can end up in a file's name.
                   const auto replace = w.getTextEditorContents ("replace");
                   const auto prefix = w.getTextEditorContents ("prefix");
                   const auto suffix = w.getTextEditorContents ("suffix");
                   // What is added to every name is refused at once, not file by file as skips.
                   for (const auto* part : { &replace, &prefix, &suffix })
                   {
                       // The slash is tested first, so a part with both a slash and a control
                       // character is refused for the slash. The first bad part ends the whole
                       // batch before any file is touched.
                       const auto reason = part->containsChar ('/') ? juce::String ("A name cannot contain \"/\".")
                                           : FileNameRules::hasControlCharacter (*part) ? juce::String (FileNameRules::controlCharacterMessage())
                                                                                        : juce::String();
                       if (reason.isNotEmpty())
                       {
                           AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Batch Rename", reason);
                           return;
                       }
                   }
                   auto* db = &self->database;
                   auto workGuard = self->guard;
                   const int library = db->getLibraryGeneration();
                   // A file at a time: a long selection shows how far it got, until the worker ends.
                   auto ends = self->showLongEdit ("Renaming", (int) targets->size());
                   // Goes through runWorker rather than runLongEdit, so the loop keeps the
                   // progress count itself and tests for the quit and a changed library before
                   // each file.
                   self->runWorker ([db, workGuard, targets, find, replace, prefix, suffix, library, ends]() -> HandBack
                                    {
                                        if (testHookIdsAtWork)
                                            testHookIdsAtWork (*targets);
                                        int done = 0, skipped = 0;
                                        std::vector<int> renamedIds;
                                        // Nothing is rolled back when the loop stops early: files
                                        // already renamed keep their new names, and the empty
                                        // hand-back shows no summary.
                                        for (const int id : *targets)
                                        {
                                            // A long batch stops between files when the app closes.
                                            // After "Remove ALL" the ids name other samples.
                                            if (workGuard->isShuttingDown() || db->getLibraryGeneration() != library)
                                                return {};
                                            // Counts the files gone through, not only the
                                            // successes: 7 renamed and 2 skipped show 9 as the
                                            // tenth begins.
                                            ends->progress->done = done + skipped;

                                            // Asked for each id as its turn comes, because the
                                            // sample may have been renamed or removed since the
                                            // selection was made. An empty path counts as a skip.
                                            const auto path = db->getFilePath (id);
                                            if (path.isEmpty())
                                            {
                                                ++skipped;
                                                continue;
                                            }
                                            const juce::File file (path);
                                            const auto stem = SampleFileOperations::batchRenameStem (
                                                file.getFileNameWithoutExtension(), find, replace, prefix, suffix);
                                            // The library number goes along as well, because the
                                            // library can still be wiped between the test at the
                                            // top of the loop and this write.
                                            const auto renamed = SampleFileOperations::renameSample (*db, id, file, stem, library);
                                            if (renamed.outcome == SampleFileOperations::RenameOutcome::renamed)
                                            {
                                                ++done;
                                                renamedIds.push_back (id);
                                            }
                                            else
                                            {
                                                // Every outcome other than renamed lands here,
                                                // including a name that stays the same, so a
                                                // finished batch has done plus skipped equal to the
                                                // number of targets.
                                                ++skipped;
                                            }
                                        }
                                        // Looked up on the message thread: in order, each look is a binary search.
                                        std::sort (renamedIds.begin(), renamedIds.end());
                                        return [done, skipped, renamedIds = std::move (renamedIds)] (SampleOperationsController& c)
                                        {
                                            // With nothing renamed this call is left out, but the
                                            // refresh and the summary still follow, so a batch
                                            // made up of skips also gets its answer.
                                            if (! renamedIds.empty() && c.onSamplesRenamed)
                                                c.onSamplesRenamed (renamedIds);
                                            if (c.onSamplesChanged)
                                                c.onSamplesChanged();
                                            AlertBox::showMessageBoxAsync (
                                                juce::MessageBoxIconType::InfoIcon, "Batch Rename",
                                                SampleFileOperations::batchRenameSummary (done, skipped));
                                        };
                                    });
               });
}

//==============================================================================
void SampleOperationsController::saveSampleField (int id, QueuedSampleEdits::Patch patch,
                                                  std::function<void (DatabaseManager&)> write)
{
    // The edit captures the database and not the controller, since it runs on a worker. The
    // database must therefore outlive the queued edits.
    auto* db = &database;
    const int library = db->getLibraryGeneration();
    // Comes before runEdit, so the edit is already known to dialogs and rows when the worker picks
    // it up.
    auto written = rememberQueuedEdit ({ id }, std::move (patch));
    runEdit ([db, library, written, write = std::move (write)]
             {
                 // Goes through with the library number taken at the answer, because after "Remove
                 // ALL" the same id can name another sample. The hand-back follows whether or not
                 // the write ran, so the entry is forgotten either way.
                 db->writeIfLibrary (library, [&] { write (*db); });
                 return written (samplesChangedHandBack());
             });
}

std::function<SampleOperationsController::HandBack (SampleOperationsController::HandBack)>
SampleOperationsController::rememberQueuedEdit (const std::vector<int>& ids, QueuedSampleEdits::Patch patch)
{
    // Copies the ids into shared storage, because the queue keeps them after this call and the
    // caller's list may be a temporary.
    return rememberQueuedEdit (std::make_shared<const std::vector<int>> (ids), std::move (patch));
}

std::function<SampleOperationsController::HandBack (SampleOperationsController::HandBack)>
SampleOperationsController::rememberQueuedEdit (std::shared_ptr<const std::vector<int>> shared, QueuedSampleEdits::Patch patch)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto& ids = *shared;
    // The queue shares the id list instead of copying it. The entry returned here is what later
    // removes this edit and no other.
    const auto entry = queuedEdits.add (shared, patch);
    const auto shown = showEditInRows (ids, patch);
    // Works in two stages. The outer function is called on the worker with the outcome's hand-back
    // and only wraps it; the inner one runs on the message thread, where queuedEdits and the row
    // cache may be touched.
    return [entry, shown] (HandBack then) -> HandBack
    {
        return [entry, shown, then = std::move (then)] (SampleOperationsController& self)
        {
            // Done before the caller's hand-back, so that the refresh it asks for no longer finds
            // this edit among those waiting.
            self.queuedEdits.forget (entry);
            // Rows read from now on hold it, or were asked for before and are caught up.
            self.browserController.cache.editWritten (shown);
            // Empty for an edit that was stopped: there the bookkeeping above is all that is
            // needed.
            if (then)
                then (self);
        };
    };
}

// Patches the cached rows at once, so that the list shows an edit before it is written, and
// returns the number that editWritten later takes. Beyond rowsShownAtOnce ids it leaves the rows
// alone and returns 0; the edit is still in queuedEdits, so the dialogs see it, and the rows
// follow with the refresh after the write.
std::uint64_t SampleOperationsController::showEditInRows (const std::vector<int>& ids, const QueuedSampleEdits::Patch& patch)
{
    if (ids.size() > rowsShownAtOnce)
        return 0;
    const auto shown = browserController.cache.showWaitingEdit (ids, patch);
    // The cache has changed beneath the table, so it must be drawn again. The table may not exist,
    // hence the test.
    if (auto* table = browserPanel.sampleTable.get())
        table->repaint();
    return shown;
}

// Drops all waiting edits and rename chains. Work already on a worker still hands back afterwards:
// renameEnded then finds no chain with its number and does nothing.
void SampleOperationsController::forgetQueuedEdits()
{
    JUCE_ASSERT_MESSAGE_THREAD
    queuedEdits.clear();
    // Their ids name no sample of the new library; a rename under way is refused by its write.
    renameChains.clear();
}

//==============================================================================
void SampleOperationsController::showRenameDialog (int id, const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* window = new juce::AlertWindow ("Rename Sample", "Enter new name (without extension):",
                                          juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("name", file.getFileNameWithoutExtension());
    addConfirmButtons (*window, "Rename");

    juce::WeakReference<SampleOperationsController> weak (this);
    // The file is the one shown when the dialog opened. An earlier rename may move it before the
    // answer comes; startNextRename then puts the current file in its place.
    showModal (window, [weak, id, file] (int result, juce::AlertWindow& w)
               {
                   auto* self = weak.get();
                   if (self == nullptr || result != 1 || ! self->isOwnerAlive())
                       return;
                   self->renameSample (id, file, w.getTextEditorContents ("name"));
               });
}

// Checks the name and puts the request in the sample's chain. An empty or unchanged name ends
// silently, and an invalid one is refused here, so neither takes a place in the chain.
void SampleOperationsController::renameSample (int id, const juce::File& file, const juce::String& newStem)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (newStem.isEmpty() || newStem == file.getFileNameWithoutExtension())
        return;

    const auto title = juce::String ("Rename Sample");
    if (const auto valid = SampleFileOperations::checkNewName (newStem); valid.failed())
    {
        AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, valid.getErrorMessage());
        return;
    }
    // Two renames of one sample racing for the writer: the one landing second, perhaps the
    // newer, would find the file gone. They wait for each other instead.
    auto& chain = renameChains[id];
    // The library number is stored with the request, not read when its turn comes, so a request
    // made before "Remove ALL" cannot pass for one of the new library.
    chain.waiting.push_back ({ id, file, newStem, database.getLibraryGeneration() });
    // Zero means that no rename of this sample is under way. Otherwise the running one starts this
    // request when it reaches renameEnded.
    if (chain.running == 0)
        startNextRename (id);
}

// Takes the sample's oldest waiting request and starts it. It must be called only while the
// chain's running number is 0, or two renames of one sample would overlap.
void SampleOperationsController::startNextRename (int id)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto found = renameChains.find (id);
    if (found == renameChains.end())
        return;
    auto& chain = found->second;
    if (chain.waiting.empty())
    {
        // With nothing left to do the chain goes, and with it the list of former names, which is
        // needed only for requests queued behind an earlier rename.
        renameChains.erase (found);
        return;
    }
    // A copy, because pop_front destroys the element that front refers to.
    auto rename = chain.waiting.front();
    chain.waiting.pop_front();
    // Asked while the list still showed a name an earlier rename has replaced.
    if (chain.formerFiles.contains (rename.file))
        rename.file = chain.current;
    // Tested again after the swap above. Suppose kick.wav became snare.wav while a second request
    // for "snare" waited: its file is now snare.wav, so it is passed over and the next one is
    // tried.
    if (rename.newStem == rename.file.getFileNameWithoutExtension())
        return startNextRename (id);

    // Whether the name is taken is asked on a worker: the sample's folder may be on a drive
    // that does not answer. The file is let go only for a name that is free.
    const auto number = chain.running = ++renamesStarted;
    // The number marks this run, so that a late hand-back can be told from a newer one. The target
    // path is worked out here, on the message thread; only the question to the disk runs on the
    // worker.
    runWorker ([rename, number, target = SampleFileOperations::renameTarget (rename.file, rename.newStem)]() -> HandBack
    {
        const bool isTaken = SafeFileOps::pathExists (target);
        return [rename, number, isTaken] (SampleOperationsController& self)
        { self.renameLookedAtSample (rename, number, isTaken); };
    });
}

void SampleOperationsController::renameLookedAtSample (const SingleRename& rename, std::uint64_t number, bool isTaken)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto title = juce::String ("Rename Sample");
    const auto taken = juce::String ("A file with that name already exists.");
    if (isTaken)
    {
        AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, taken);
        // Two empty files mean that nothing moved: no former name is recorded, and the next
        // waiting request starts.
        return renameEnded (rename.id, number, {}, {});
    }

    // Has to come before the worker starts, since that is what moves the file.
    if (onReleaseFile)
        onReleaseFile (rename.file);

    auto* db = &database;
    runWorker ([db, rename, number, title, taken]
               {
                   using Outcome = SampleFileOperations::RenameOutcome;
                   const auto& file = rename.file;
                   // The earlier look does not reserve the name. Another file can take it in
                   // between, so nameTaken is handled again here.
                   const auto renamed = SampleFileOperations::renameSample (*db, rename.id, file, rename.newStem, rename.library);
                   HandBack then;
                   switch (renamed.outcome)
                   {
                       case Outcome::renamed:   then = samplesChangedHandBack(); break;
                       // Leaves the hand-back empty: no alert and no refresh, but the chain still
                       // moves on below.
                       case Outcome::unchanged: break;
                       case Outcome::nameTaken: then = alertHandBack (juce::MessageBoxIconType::WarningIcon, title, taken); break;
                       case Outcome::invalidName:
                       case Outcome::moveFailed:
                       case Outcome::databaseFailed:
                       case Outcome::notThisSamplesFile:
                           then = alertHandBack (juce::MessageBoxIconType::WarningIcon, title,
                                                 "\"" + file.getFileName() + "\" could not be renamed: " + renamed.error);
                           break;
                   }
                   // Always handed back, so the next rename of the sample starts.
                   const auto to = renamed.outcome == Outcome::renamed ? renamed.target : juce::File();
                   // The outcome's own hand-back runs first and renameEnded last, so this rename's
                   // refresh or alert comes before the next one starts.
                   return HandBack ([then, id = rename.id, number, file, to] (SampleOperationsController& self)
                   {
                       if (then)
                           then (self);
                       self.renameEnded (id, number, file, to);
                   });
               });
}

// Closes one run and starts the next. An empty "to" means the file kept its name.
void SampleOperationsController::renameEnded (int id, std::uint64_t number, const juce::File& from, const juce::File& to)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto found = renameChains.find (id);
    // The chain may have been cleared with its library, and a new one begun under the same id. Run
    // numbers are not reused, so the old run's end cannot close the new run.
    if (found == renameChains.end() || found->second.running != number)
        return;
    auto& chain = found->second;
    chain.running = 0;
    if (to != juce::File())
    {
        // Former names pile up while the chain lives. After a.wav became b.wav and then c.wav, the
        // list holds a.wav and b.wav and current is c.wav, so a waiting request made for either
        // one goes to c.wav.
        chain.formerFiles.addIfNotAlreadyThere (from);
        chain.current = to;
    }
    startNextRename (id);
}
