#pragma once

#include "Doctor/MissingRowRepairs.h"
#include "Doctor/TrashRecheck.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

class BackgroundWorkGuard;
class DatabaseManager;
class FileBrowserPanel;
class SampleBrowserController;

// The library doctor's repairs: files moved to the desktop trash together with their
// rows, and the relink and removal of rows whose file is missing. Each is looked at again
// off the message thread right before it writes; every action that changed something then
// recounts the library and runs the browser's current query again with the search box's
// text. Owned by the main window for the whole run; keeps nothing but its collaborators.
// Called on the message thread; the work runs on a worker under the owner's guard, and
// the results come back on the message thread.
class SampleActionService
{
public:
    SampleActionService (DatabaseManager& database, SampleBrowserController& browserController,
                         FileBrowserPanel& browserPanel, std::shared_ptr<BackgroundWorkGuard> guard);
    ~SampleActionService();

    struct TrashResult
    {
        std::vector<int> trashedIds; // their rows are gone too
        int changed = 0;             // left alone: no longer what the user saw
        bool keepChanged = false;    // the kept copy changed or went: nothing more was moved
        int failed = 0;              // the trash refused them
    };
    // Trashes each candidate's file and, when that worked, deletes its row; an empty plan
    // does nothing. Each file is checked against what the user saw right before it goes
    // (see TrashRecheck); a file that changed is left alone with its row, and so is a row
    // that names another file by then (looked at under the writer, as it goes). The kept
    // copy is looked at again before each move; the first change to it stops the moves,
    // and trashedIds says which went before. onDone runs on the message thread after the
    // rows are gone and the browser is told.
    void trashAsSeen (TrashRecheck plan, std::function<void (const TrashResult&)> onDone);

    // The doctor's repairs of a missing file, looked at again right before they write (see
    // MissingRowRepairs). They wait for the writer on the host's queue of edits (`queueEdit`;
    // a thread of their own without it), in the order asked, and write nothing once "Remove
    // ALL" has wiped the library they were asked in. onDone runs on the message thread after
    // the browser is told, unless the window is closing.
    void relinkStillMissing (MissingRowRepairs::Seen row, juce::File replacement,
                             std::function<void (const MissingRowRepairs::Relink&)> onDone);
    void removeStillMissing (std::vector<MissingRowRepairs::Seen> rows, std::function<void (const MissingRowRepairs::Removal&)> onDone);
    std::function<void (std::function<void()>)> queueEdit;

    // A sample now points at another file: the host forgets its old peaks.
    std::function<void (int sampleId)> onSampleFileChanged;
    // Rows were removed: the host reclaims their stored peaks.
    std::function<void (const std::vector<int>& sampleIds)> onSamplesRemoved;

private:
    void refreshBrowser();
    // Runs work on the queue of edits, then hands its result back under the guard.
    void runEdit (std::function<std::function<void (SampleActionService*)>()> work);

    DatabaseManager& database;
    SampleBrowserController& browserController;
    FileBrowserPanel& browserPanel;
    std::shared_ptr<BackgroundWorkGuard> guard;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SampleActionService)
    JUCE_DECLARE_NON_COPYABLE (SampleActionService)
};
