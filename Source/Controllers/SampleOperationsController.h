#pragma once

#include "LongEditProgress.h"
#include "QueuedSampleEdits.h"
#include "SampleFileOperations.h"
#include "SelectionTargets.h"
#include "SharedPaths.h"
#include "Database/SampleEditStateRepository.h"
#include "Database/SampleRecord.h"
#include "Platform/BackgroundWorkGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class AudioEngine;
class DatabaseManager;
class FileBrowserPanel;
class SampleBrowserController;
class SimilarityEngine;

// The sample table's right-click menu and the per-sample operations behind it
// (favourite, reveal, open, copy, remove, move to the trash, rating, note, tags, rename,
// batch rename, export, slice export, relink, tempo and key, ...).
// The menu captures the clicked record and the target list (the selected samples, the
// clicked one first when it was not among them) by value, so the table may reload while
// it is open without changing what a chosen item acts on.
//
// Owned by the main window, which creates it once, fills the hooks and keeps it for the
// whole run; an empty hook disables the item that needs it or skips its step.
// Threads: every public function, every hook except getSimilarityEngine,
// onBuildSimilarityIndex and isSimilarityIndexStale, and every hand-back run on the
// message thread. Database writes
// run on one short-lived thread per operation that holds the owner's background-work
// guard (a worker starting after shutdown began does nothing); their hand-backs run only
// while this controller exists and the owner is not shutting down.
class SampleOperationsController
{
public:
    // Menu item ids: the result values of the popup menu.
    enum ItemId
    {
        revealItem = 1, openItem = 2, favouriteItem = 3, renameItem = 4, copyPathItem = 5, removeItem = 6,
        trashItem = 7, exportItem = 8, findSimilarItem = 9, exportSlicesItem = 10, editTagsItem = 11,
        relinkItem = 12, tagSelectedItem = 20, removeSelectedItem = 21, exportSelectedItem = 22,
        copyFilesItem = 23, spotNewTrackItem = 24, spotSelectedTrackItem = 25, batchRenameItem = 26,
        createVariationItem = 50, showVariationsItem = 51, rateItem = 52, noteItem = 53,
        addToCollectionItem = 55, reanalyzeItem = 56, resetRoutingItem = 57, setMusicalMetaItem = 58
    };

    // What a menu acts on: the clicked record and the targets (never empty).
    struct MenuTarget
    {
        SampleRecord record;
        SelectionTargets targets;
    };

    // A list of sample ids handed on as it is: a whole list's selection is a million ids,
    // which take tens of milliseconds to copy.
    using SharedIds = std::shared_ptr<const std::vector<int>>;

    // What the Set BPM / Key dialog starts with for a record.
    struct MusicalMetaShown
    {
        int bpm = 0;
        int key = -1;
        juce::String source;
    };

    SampleOperationsController (juce::Component& owner, DatabaseManager& database, AudioEngine& audioEngine,
                                juce::AudioFormatManager& formatManager, SampleBrowserController& browserController,
                                FileBrowserPanel& browserPanel, std::shared_ptr<BackgroundWorkGuard> guard);
    ~SampleOperationsController();

    //==== Host hooks
    // Stored samples changed: the host re-runs the current browser query on its next tick.
    std::function<void()> onSamplesChanged;
    // The similar-sounds result, in rank order, for the named reference; message thread,
    // only while no other browser query has started since the search began.
    std::function<void (const std::vector<SampleRecord>&, const juce::String& referenceName)> onSimilarResults;
    // Mode 1 spots on a new track, 2 on the selected track.
    std::function<void (SharedPaths paths, int mode)> onSpotFiles;
    std::function<void (const juce::File& source, const juce::File& folder)> onExportSlices;
    // Before a file is moved or trashed: the host unloads it when it is the loaded sample.
    std::function<void (const juce::File&)> onReleaseFile;
    // Before the favourite write, for the undo history.
    std::function<void (int id, bool newValue)> onFavouriteToggled;
    // Where the edits' writes run (favourite, rating, note, tags): the host's serial queue,
    // so they land in the order they were made, with its undo and redo writes, however busy
    // the library's writer is. Empty: each write gets a thread of its own.
    std::function<void (std::function<void()> write)> queueEditWrite;
    // The current similarity index, or none; any thread. A search keeps the index it
    // started with alive until it ends, whatever a rebuild does meanwhile.
    std::function<std::shared_ptr<const SimilarityEngine>()> getSimilarityEngine;
    // Builds a new index from the stored fingerprints and makes it current when there is
    // none or it is stale; true when the current index is stale (a search then uses it and
    // a rebuild follows). Run on the search's worker, never on the message thread.
    std::function<void()> onBuildSimilarityIndex;
    std::function<bool()> isSimilarityIndexStale;
    // A similarity search started (true) or handed back (false): the window shows it busy.
    std::function<void (bool busy)> onSimilarSearchBusy;
    std::function<juce::File()> getDefaultExportFolder;
    std::function<int()> getExportBitDepth;
    std::function<double()> getExportSampleRate;
    std::function<int()> getExportChannels;
    std::function<double()> getPitchSemitones;
    std::function<float()> getDspGain;
    std::function<int()> getPlaybackMode;
    std::function<bool()> isReversed;
    std::function<double()> getFadeInSeconds;
    std::function<double()> getFadeOutSeconds;
    // The edits a sample other than the loaded one was left with; empty: the stored ones.
    std::function<SampleEditStateRepository::EditState (int sampleId)> getLeftEditState;
    // A long job over a selection started (tagging, removing or renaming a long one): the host
    // shows the returned progress until its job is gone. Empty: nothing is shown.
    std::function<std::shared_ptr<LongEditProgress> (const juce::String& verb, int total)> onLongEditStarted;
    // Writes to fewer rows than this show no progress: they are over within a frame.
    static constexpr int longEditRows = 1000;
    // Reading the ids of a selection before its item can run (true), or done (false).
    std::function<void (bool busy)> onSelectionBusy;
    // Opens the batch export for the targets; without it "Export Selected" is disabled.
    // The ids are handed over shared, not copied: a whole list's selection is a million.
    std::function<void (std::shared_ptr<const std::vector<int>> ids)> onExportSelected;
    std::function<void (int id)> onAddToCollection;
    std::function<void (int id)> onCreateVariation;
    std::function<void (int id)> onShowVariations;
    std::function<bool()> isVariationBusy;
    // The variation feature exists (it goes at shutdown); the variation items need it.
    std::function<bool()> hasVariationController;
    bool variationsAvailable() const { return hasVariationController && hasVariationController(); }
    std::function<void (int id)> onReanalyze;
    std::function<void (int id)> onResetRouting;
    // Stores the manual tempo and key of every listed sample (0 and -1 clear them).
    // `written` runs on the message thread once the write has run.
    std::function<void (SharedIds ids, int bpm, int key, std::function<void()> written)> onSetMusicalMeta;

    // Drawn with this look-and-feel when set.
    juce::LookAndFeel* menuLookAndFeel = nullptr;

    // A sample now points at another file: the host forgets what it kept of the old one
    // (its peaks).
    std::function<void (int id)> onSampleFileChanged;
    // Rows were removed (their stored peaks can go).
    std::function<void (const std::vector<int>& ids)> onSamplesRemoved;
    // These samples' files now have other names (ids in ascending order): what still holds an
    // old name lets go of it.
    std::function<void (const std::vector<int>& ids)> onSamplesRenamed;

    // What a file chooser asks for (flags as juce::FileBrowserComponent's).
    struct FileRequest
    {
        juce::String title;
        juce::File initial;
        int flags = 0;
    };
    // Asks the user for a file or folder and passes the choice on, an empty File when
    // cancelled. JUCE's own chooser unless replaced (tests answer here).
    std::function<void (const FileRequest&, std::function<void (const juce::File&)> onChosen)> chooseFile;
    // Closes the choosers still open, without an answer. A desktop chooser is a process of
    // its own, which would stay on screen after the window quits.
    void closeFileChoosers();

    //==== The menu
    // A right click on a table row (record null: read from the row cache). An uncached
    // row gets no menu. Returns at once; the choice is handled when the menu closes.
    void showContextMenu (int row, const SampleRecord* record);
    // Resolves the record and selects its row alone when it was not selected.
    std::optional<MenuTarget> prepareMenuTarget (int row, const SampleRecord* record);
    juce::PopupMenu buildMenu (const SampleRecord& record, int targetCount) const;
    void handleMenuResult (int itemId, const SampleRecord& record, SharedIds targets);
    void handleMenuResult (int itemId, const SampleRecord& record, const std::vector<int>& targets);
    // The item chosen from a menu: items that act on the targets wait for their ids when
    // those are still being read (the window shows that it is busy meanwhile), and are
    // refused, with a message, when the list they were selected in is gone by then.
    void chooseMenuItem (int itemId, const SampleRecord& record, const SelectionTargets& targets);
    static bool actsOnTargets (int itemId) noexcept;
    // Runs act with the targets' ids, waiting for them (busy) or refusing as above. They are
    // handed over as read: a whole list's are not copied again.
    void withSharedTargetIds (const SelectionTargets& targets, std::function<void (SharedIds)> act);

    //==== Operations
    // Lists the samples that sound most like this one (at most similarResultCount), or
    // tells the user that it has no fingerprint yet. Returns at once.
    void loadSimilarSamples (int sampleId);
    static constexpr int similarResultCount = 50;
    void toggleFavourite (int id, bool newValue);
    // Repaints the sample's row (the table, when it is not cached).
    void repaintFavourite (int id);
    // Deletes the row; the file stays on disk.
    void removeSampleFromDB (int id);
    // Releases the file, moves it to the desktop trash and deletes its row; a file that
    // is gone or cannot be trashed keeps its row and the user is told.
    void moveSampleToTrash (int id, const juce::File& file);

    // Tests: called on a worker just before its work runs.
    static inline std::function<void()> testHookBeforeWork;
    // Tests: called with the ids a job over a selection acts on, on its thread, as it starts.
    static inline std::function<void (const std::vector<int>& ids)> testHookIdsAtWork;
    // Tests: called as "Copy Files" joins the paths into the clipboard's text, on that thread.
    static inline std::function<void()> testHookPathsJoined;

    // "Remove ALL": edits still queued for the old library's ids no longer name its samples.
    void forgetQueuedEdits();

    //==== Dialogs (SampleOperationsDialogs.cpp)
    // Asks for a new name (without extension) and renames the file and its row.
    void showRenameDialog (int id, const juce::File& file);
    // The rename a dialog answer asks for: refused names and taken names are told to the
    // user; otherwise the file is released, renamed and its row follows on a worker. Renames
    // of one sample run one at a time in the order asked, so the newest name is the one that
    // stays; one asked from a name an earlier one has just replaced renames the file it left.
    void renameSample (int id, const juce::File& file, const juce::String& newStem);

    //==== Rules (pure)
    static MusicalMetaShown musicalMetaFor (const SampleRecord& record);
    // The full paths of the targets, in order and without duplicates; the record's own
    // path when none of them has one.
    juce::StringArray collectPaths (const std::vector<int>& targets, const SampleRecord& record) const;
    static juce::StringArray pathsOf (DatabaseManager& db, const std::vector<int>& targets, const SampleRecord& record);
    // Hands collectPaths' answer, read on a worker, to `use` on the message thread while
    // this controller exists and the library is the one asked about, in the order asked;
    // the window says it is busy meanwhile for more than pathsShownBusyAbove targets.
    void withPaths (SharedIds targets, const SampleRecord& record, std::function<void (SharedPaths)> use);
    static constexpr size_t pathsShownBusyAbove = 100;
    // withPaths' read and turn, `shape` run on the worker with the paths read (not for a library
    // wiped by then): the function it returns runs on the message thread in its turn. What a
    // whole list's paths become is made there; an answer dropped holds them shared (SharedPaths).
    void withShapedPaths (SharedIds targets, const SampleRecord& record,
                          std::function<std::function<void()> (juce::StringArray paths)> shape);
    // "Rating: 4 stars  (Change...)" or "Rate...".
    static juce::String ratingItemText (int rating);

    // Runs work on a thread of its own under the owner's guard (it may read the guard to stop
    // early); the function it returns, if any, runs on the message thread unless the owner
    // is shutting down.
    void runInBackground (std::function<std::function<void()> (const BackgroundWorkGuard&)> work);

private:
    using HandBack = std::function<void (SampleOperationsController&)>;

    // Runs work on a thread of its own under the owner's guard; its hand-back, when it
    // returns one, runs on the message thread while this controller exists.
    void runWorker (std::function<HandBack()> work);
    // An edit's write: on queueEditWrite, in the order the edits were made.
    void runEdit (std::function<HandBack()> work);
    // How far a job over `total` rows got, which the host shows (onLongEditStarted) for a long
    // one until the job lets go of what this returns, however it ends.
    std::shared_ptr<LongEditProgress::Ends> showLongEdit (const juce::String& verb, int total);
    // An edit of `total` rows, as runEdit; its work counts the rows done, shown as above.
    void runLongEdit (const juce::String& verb, int total, std::function<HandBack (std::atomic<int>& done)> work);
    // The batch's hand-back, then the user told that only `written` of `total` rows were.
    static HandBack batchFailedHandBack (const juce::String& title, const juce::String& verbed, size_t written, size_t total,
                                         HandBack then);
    // The work, then its hand-back on the message thread unless the owner is closing.
    static void workThenHandBack (const std::shared_ptr<BackgroundWorkGuard>& workGuard,
                                  const juce::WeakReference<SampleOperationsController>& weak,
                                  const std::function<HandBack()>& work);
    static HandBack samplesChangedHandBack();
    static HandBack samplesRemovedHandBack (std::vector<int> ids);
    static HandBack alertHandBack (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text);
    bool isOwnerAlive() const;
    bool isLoadedSample (const SampleRecord& record) const;

    void revealFile (const juce::File& file);
    void openFile (const juce::File& file);
    void copyFilesToClipboard (SharedIds targets, const SampleRecord& record);
    void spotFiles (SharedIds targets, const SampleRecord& record, int mode);
    void showMusicalMetaDialog (const SampleRecord& record, SharedIds targets);

    // The record as the library holds it now, with the edits still waiting for their writes,
    // handed to `show` on the message thread (the given one when its row is gone); nothing
    // once the library was wiped meanwhile. A dialog whose text replaces a field whole starts
    // from it: the list's row can be older than the library.
    void withStoredRecord (const SampleRecord& record, std::function<void (SampleOperationsController&, const SampleRecord&)> show);

    // SampleOperationsDialogs.cpp
    void showRatingDialog (const SampleRecord& record);
    void showNoteDialog (const SampleRecord& record);
    void showEditTagsDialog (const SampleRecord& record);
    // These share the target list with their answer's job: nothing of it is copied here.
    void showTagSelectedDialog (SharedIds targets);
    void showRemoveSelectedDialog (SharedIds targets);
    void showBatchRenameDialog (SharedIds targets);

    // SampleOperationsFileChoosers.cpp
    void exportSample (const SampleRecord& record);
    void exportToFile (const SampleRecord& record, const juce::File& chosen, const SampleFileOperations::SeenFile& seenAtChoice);
    void exportSlices (const SampleRecord& record);
    void relinkSample (const SampleRecord& record);
    void launchFileChooser (const FileRequest& request, std::function<void (const juce::File&)> onChosen);
    // The choosers launched here that have not answered yet.
    std::vector<std::unique_ptr<juce::FileChooser>> openChoosers;

    // Tags, notes, tempi and keys saved but perhaps not yet written: the dialogs start from them.
    QueuedSampleEdits queuedEdits;
    // An edit saved in a dialog for these samples, about to be queued for writing: the next
    // dialog of these samples starts from it until its write's hand-back (wrapped by the
    // returned function) has run, and the rows the list keeps show it meanwhile.
    std::function<HandBack (HandBack)> rememberQueuedEdit (const std::vector<int>& ids, QueuedSampleEdits::Patch patch);
    std::function<HandBack (HandBack)> rememberQueuedEdit (std::shared_ptr<const std::vector<int>> ids, QueuedSampleEdits::Patch patch);
    // One sample's field saved in a dialog, remembered as above; `write` stores it on the
    // edit queue unless the library has changed meanwhile.
    void saveSampleField (int id, QueuedSampleEdits::Patch patch, std::function<void (DatabaseManager&)> write);
    // The rows the list keeps of these samples, and the rows read until the write lands, show
    // the edit (a short list only: a long one comes with the list read again after the write).
    // The number names it to the row cache's editWritten(); 0 when not shown.
    std::uint64_t showEditInRows (const std::vector<int>& ids, const QueuedSampleEdits::Patch& patch);
    static constexpr size_t rowsShownAtOnce = 1000;

    // Draws the rating dialog's stars, which the interface font lacks.
    std::unique_ptr<juce::LookAndFeel> symbolButtonLookAndFeel;

    juce::Component::SafePointer<juce::Component> owner;
    DatabaseManager& database;
    AudioEngine& audioEngine;
    juce::AudioFormatManager& formatManager;
    SampleBrowserController& browserController;
    FileBrowserPanel& browserPanel;
    std::shared_ptr<BackgroundWorkGuard> guard;
    int similarSearch = 0; // the newest similarity search

    // One sample's rename as asked: the file the dialog showed, the name typed, the library.
    struct SingleRename
    {
        int id = -1;
        juce::File file;
        juce::String newStem;
        int library = 0;
    };
    // The renames of one sample still to land: the one under way (its number, 0 when none),
    // those asked after it, and the names the landed ones replaced, with the file they left.
    struct RenameChain
    {
        std::deque<SingleRename> waiting;
        std::uint64_t running = 0;
        juce::Array<juce::File> formerFiles;
        juce::File current;
    };
    std::map<int, RenameChain> renameChains;
    std::uint64_t renamesStarted = 0;
    void startNextRename (int id);
    // The rename's second half, once a worker has looked whether the new name is taken (a
    // library removed meanwhile is refused by the rename itself).
    void renameLookedAtSample (const SingleRename& rename, std::uint64_t number, bool isTaken);
    // The rename has ended (`to` empty: nothing moved); the next of its sample starts.
    void renameEnded (int id, std::uint64_t number, const juce::File& from, const juce::File& to);
    // withPaths' answers are used in the order they were asked for, whichever read ends first.
    int pathsAsked = 0, pathsUsed = 0;
    std::map<int, std::function<void()>> pathsWaiting;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SampleOperationsController)
    JUCE_DECLARE_NON_COPYABLE (SampleOperationsController)
};
