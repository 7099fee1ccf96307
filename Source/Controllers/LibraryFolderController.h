#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class WalkAnalysisLink;
#include <vector>

#include "Database/DatabaseManager.h"
#include "Database/KeptFolderList.h"
#include "Platform/BackgroundWorkGuard.h"

// Turns folders (and loose files) chosen by the user into library rows, and offers the
// folder operations: the add-folder chooser, the folders menu (switch a folder on or off,
// remove one, remove everything).
//
// Owned by the main component for the whole run; it fills the hooks right after creating
// it. Threads:
//  - message thread: every public function except enqueueDbWork, and the hooks other
//    than onNewFolders;
//  - the enrolment thread (one at a time, started by runEnrollment): walks the trees,
//    inserts paths in batches through DatabaseManager::insertSampleBatch, calls
//    onNewFolders, writes the three progress counters, and posts its completion; then
//    builds the indexes a large import dropped. The next run stops that build and takes
//    it over, joining the thread on its own thread, never on the message thread;
//  - the folder database worker: runs queued database jobs one at a time in FIFO order.
// The enrolment thread never touches the owner: the analysis flags it reads are handed
// to it when it starts. Completions reach the message thread through a weak reference.
class LibraryFolderController
{
public:
    // The analysis scheduler's flags that enrolment shares with it, and the start of its
    // shutdown (which does not wait for it).
    // The pointers stay valid while the scheduler they came from lives; the owner
    // replaces the scheduler in the reset after onRemoveAllFolders, which does not wait
    // for a walk stuck in a read: the walk reads them only while its library is the one
    // it started on. An empty link (any flag missing) means there is no scheduler.
    struct AnalysisCoordinatorLink
    {
        std::atomic<bool>* running = nullptr;
        std::atomic<bool>* cancel = nullptr;
        std::atomic<bool>* pause = nullptr;
        std::function<void()> shutdown;
        // Raised while a run still looks for work (null: never).
        std::atomic<bool>* checking = nullptr;

        bool isSet() const noexcept { return running != nullptr && cancel != nullptr && pause != nullptr; }
        // A run under way. A look for work is none yet: what a rescan brings may be its work.
        // `checking` is read first; a look that finds nothing clears it last.
        bool isAnalysing() const noexcept
        {
            return isSet() && ! (checking != nullptr && checking->load()) && running->load();
        }
    };

    // One folders-menu row: the folder as it was when the menu was built.
    struct FD
    {
        juce::String path;
        bool active = true;
    };

    // What a folders-menu result asks for.
    struct MenuChoice
    {
        enum class Action { none, addFolder, toggleFolder, removeFolder, removeAll };
        Action action = Action::none;
        int folderIndex = -1;
    };

    explicit LibraryFolderController (DatabaseManager& database);
    ~LibraryFolderController();

    //==== Hooks; any may be left empty (an empty getter counts as returning nothing).
    std::function<void()> onFoldersChanged;
    // Always called with false: only samples not analysed yet.
    std::function<void (bool all)> onTriggerAnalysis;
    std::function<AnalysisCoordinatorLink()> getAnalysisCoordinator;
    std::function<void()> onStopAudio;
    std::function<juce::LookAndFeel*()> getMenuLookAndFeel;
    std::function<void()> onRemoveAllFolders;
    // When set, a confirmed "Remove ALL" first hands the owner the removal to run once
    // its background work has wound down (off the message thread), so the window never
    // waits for it.
    std::function<void (std::function<void()> removeAll)> onRemoveAllConfirmed;
    std::function<void (bool busy)> onBusyChanged;
    std::function<void()> onEnrollmentCancelled;
    // Enrolment thread: the distinct parent folders of one inserted batch.
    std::function<void (const std::vector<juce::String>&)> onNewFolders;
    // Answers the add-folder chooser in place of the desktop's dialog when set (tests).
    std::function<juce::Array<juce::File>()> chooseFolders;
    // The folders as last read, which the menu and the rescan use on the message thread;
    // the folder writes read it again on their own threads. Set by the owner with the hooks;
    // without it the library is read where asked.
    std::shared_ptr<KeptFolderList> keptFolders;
    // Optional: when set, the look at chosen folders counts as in-flight work of the window
    // and is not started once it shuts down.
    std::shared_ptr<BackgroundWorkGuard> workGuard;

    //==== Enrolment (message thread)
    // The caller has just claimed `enrolling` (exchange to true returned false). Paths
    // may name folders or single files.
    void runEnrollment (const juce::StringArray& paths);
    // Re-enrols every active folder unless an enrolment or an analysis runs.
    void autoRescanFolders();

    //==== Folder management (message thread)
    void launchAddFolderChooser();
    // Enrols the chosen items that exist, when no enrolment runs. The chooser's result;
    // which of them exist is asked on a thread of its own, the enrolment starts on the answer.
    void enrolChosenFolders (const juce::Array<juce::File>& chosen);
    // target may be null: the menu then opens at the mouse.
    void showFoldersMenu (juce::Component* target);
    void setFolderActive (const juce::String& path, bool active);
    // Removes at once; whenRemoved (may be empty) follows onFoldersChanged on the message
    // thread once the rows are gone.
    void removeFolder (const juce::String& path, std::function<void()> whenRemoved = {});
    // Counts what the folder's samples carry (on the folder jobs' thread), asks "Remove
    // Folder?" naming it, and removes only on "Remove".
    void confirmRemoveFolder (const juce::String& path, std::function<void()> whenRemoved = {});
    // The question that names what goes.
    static juce::String describeRemoval (const juce::String& path, const DatabaseManager::FolderContents&);
    // Stops analysis and enrolment, waits for queued folder jobs, then calls
    // onRemoveAllFolders.
    void removeAllFolders();
    // Acts on a folders-menu result against the menu's own snapshot.
    void handleMenuResult (int itemId, const std::vector<FD>& snapshot);

    //==== Menu ids. Toggles and removals are interleaved (even and odd offsets from
    // firstFolderItemId) so they cannot meet at any folder count.
    static constexpr int addFolderItemId = 1;
    static constexpr int removeAllItemId = 2;
    static constexpr int firstFolderItemId = 1000;
    static constexpr int maxMenuFolders = (std::numeric_limits<int>::max() - firstFolderItemId) / 2;
    static int toggleItemId (int folderIndex) noexcept { return firstFolderItemId + 2 * folderIndex; }
    static int removeItemId (int folderIndex) noexcept { return firstFolderItemId + 2 * folderIndex + 1; }
    static MenuChoice decodeMenuResult (int itemId, int folderCount) noexcept;
    static juce::PopupMenu buildFoldersMenu (const std::vector<FD>& folders, juce::LookAndFeel* lookAndFeel);

    //==== The walk's file rule
    // True for ".wav", ".mp3", ".aif", ".aiff", ".flac", ".ogg" in any letter case, taken
    // from the last dot of the name.
    static bool hasAudioExtension (const char* fileName) noexcept;
    static bool hasAudioExtension (const juce::String& fileName);

    //==== Any thread
    void enqueueDbWork (std::function<void()> job);
    // Blocks until the worker has nothing queued or running (at once when idle).
    void waitForDbWork();
    // True while a folder job is queued or running.
    bool hasDbWork();

    std::atomic<bool> enrolling { false };
    // True while an enrolment thread runs: its walk, or the index build after its
    // completion (enrolling is false by then). Any thread.
    bool hasBackgroundWork() const noexcept { return threadsRunning.load() > 0; }
    std::atomic<int> filesFound { 0 };
    std::atomic<int> filesTotal { 0 };
    std::atomic<int> filesInserted { 0 };

    static constexpr int batchSize = 2000;
    // Past this many files a walk is a large one: its batches grow to bulkBatchSize, so
    // that SQLite updates its indexes and the full-text table once per larger run.
    static constexpr int bulkAfterFiles = 10000;
    static constexpr int bulkBatchSize = 20000;
    static constexpr int pausePollMs = 50;

    // Stops the walk and the folder jobs, waiting up to limitMs (-1: no limit) in all. False
    // when one of them did not end (stuck in a read on a dead drive): it was let go, and the
    // owner must then keep this object and the database alive for it, never destroy them.
    bool stopForQuit (int limitMs);
    // Tests: called in the walk inside each folder's listing, to hold it there.
    static inline std::function<void()> testHookInFolderListing;
    // Tests: called on the enrolment thread after its completion was posted, before it
    // builds the indexes the import dropped; shouldContinue turns false once that build
    // has been asked to stop.
    static inline std::function<void (const std::function<bool()>& shouldContinue)> testHookBeforeIndexBuild;

private:
    class Enrolment;

    void joinScanThread();
    void finishEnrollment (juce::WeakReference<LibraryFolderController> weak, bool cancelled);
    // From the walk and the folder jobs: nothing is posted once the quit began (a walk let go
    // then may end while the message manager goes with the process).
    void postToWindow (std::function<void()> message);
    void dbWorkerLoop();

    DatabaseManager* db = nullptr;
    // Set while the owner closes or wipes the library: a walk that dropped the indexes
    // stops building them, and the next open builds the rest.
    std::atomic<bool> leaveIndexesToNextOpen { false };

    std::thread scanThread;
    // The last walk's view of the analysis flags, cut when its analysis may go before it ends.
    std::shared_ptr<WalkAnalysisLink> walkLink;
    // Each run signals its own: the run before may still be ending when the next starts.
    std::shared_ptr<juce::WaitableEvent> scanEnded = std::make_shared<juce::WaitableEvent> (true);
    std::atomic<int> threadsRunning { 0 };
    // Raised by every run: the index build of the run before stops at its next check.
    std::atomic<unsigned int> latestRun { 0 };
    std::thread dbWorker;
    juce::WaitableEvent dbEnded { true };
    // Raised at quit: the walk checks it before anything the window owns.
    std::atomic<bool> quitting { false };
    std::unique_ptr<juce::FileChooser> folderChooser;

    std::mutex dbMutex;
    std::condition_variable dbCondition;
    std::deque<std::function<void()>> dbQueue;
    bool dbStopping = false;
    bool dbRunning = false;   // a job is being run (guarded by dbMutex)
    std::condition_variable dbIdle;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LibraryFolderController)
    JUCE_DECLARE_NON_COPYABLE (LibraryFolderController)
};
