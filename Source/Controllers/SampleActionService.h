#pragma once

#include "SampleFileOperations.h"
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

// The library's three repairs of missing and duplicate files: point a sample at a
// replacement file, remove the rows of missing samples, and move files to the desktop
// trash together with their rows. Every action that changed something then recounts the
// library and runs the browser's current query again with the search box's text.
// Owned by the main window for the whole run; keeps nothing but its collaborators.
// Called on the message thread. relinkSample and removeMissingSamples are done when they
// return; moveFilesToTrash moves the files on a worker under the owner's guard and
// deletes the rows and refreshes back on the message thread.
class SampleActionService
{
public:
    SampleActionService (DatabaseManager& database, SampleBrowserController& browserController,
                         FileBrowserPanel& browserPanel, std::shared_ptr<BackgroundWorkGuard> guard);
    ~SampleActionService();

    // The sample now points at the file (name, path, folder, missing flag together), unless
    // it is no file or another sample's file. What happened, for the caller to tell.
    SampleFileOperations::RelinkResult relinkSample (int sampleId, const juce::File& file);

    // Deletes the rows in one transaction; the files are not touched.
    void removeMissingSamples (const std::vector<int>& sampleIds);

    // Trashes files[i] and, when that worked, deletes the row of sampleIds[i]. Lists of
    // unequal length, or empty ones, do nothing. onDone receives the ids whose files went
    // to the trash, on the message thread, after the rows are gone.
    void moveFilesToTrash (const std::vector<int>& sampleIds, const std::vector<juce::File>& files,
                           std::function<void (const std::vector<int>& trashedIds)> onDone = {});

    struct TrashResult
    {
        std::vector<int> trashedIds; // their rows are gone too
        int changed = 0;             // left alone: no longer what the user saw
        bool keepChanged = false;    // the kept copy changed or went: nothing was moved
        int failed = 0;              // the trash refused them
    };
    // Like moveFilesToTrash, but each file is checked against what the user saw right
    // before it goes (see TrashRecheck); a file that changed is left alone with its row, and
    // so is a row that names another file by then (looked at under the writer, as it goes).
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
