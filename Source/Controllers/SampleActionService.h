#pragma once

#include "SampleFileOperations.h"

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

    // A sample now points at another file: the host forgets its old peaks.
    std::function<void (int sampleId)> onSampleFileChanged;

private:
    void refreshBrowser();

    DatabaseManager& database;
    SampleBrowserController& browserController;
    FileBrowserPanel& browserPanel;
    std::shared_ptr<BackgroundWorkGuard> guard;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SampleActionService)
    JUCE_DECLARE_NON_COPYABLE (SampleActionService)
};
