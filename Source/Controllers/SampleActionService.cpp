#include "SampleActionService.h"

#include "Controllers/SampleBrowserController.h"
#include "Database/DatabaseManager.h"
#include "Platform/BackgroundWorkGuard.h"
#include "Platform/DetachedThread.h"
#include "Platform/FreedesktopTrash.h"
#include "UI/FileBrowserPanel.h"

SampleActionService::SampleActionService (DatabaseManager& db, SampleBrowserController& browser, FileBrowserPanel& panel,
                                          std::shared_ptr<BackgroundWorkGuard> workGuard)
    : database (db), browserController (browser), browserPanel (panel), guard (std::move (workGuard))
{
}

SampleActionService::~SampleActionService()
{
    masterReference.clear();
}

SampleFileOperations::RelinkResult SampleActionService::relinkSample (int sampleId, const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto result = SampleFileOperations::relinkSample (database, sampleId, file);
    if (result.outcome != SampleFileOperations::RelinkOutcome::relinked)
        return result;

    if (onSampleFileChanged)
        onSampleFileChanged (sampleId);
    refreshBrowser();
    return result;
}

void SampleActionService::removeMissingSamples (const std::vector<int>& sampleIds)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (sampleIds.empty())
        return;

    database.withWriterTransaction ([&]
    {
        for (const int id : sampleIds)
            database.removeSample (id);
        return true;
    });
    refreshBrowser();
}

void SampleActionService::moveFilesToTrash (const std::vector<int>& sampleIds, const std::vector<juce::File>& files,
                                            std::function<void (const std::vector<int>&)> onDone)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Two lists that do not pair up cannot say which row a file belongs to.
    if (sampleIds.empty() || sampleIds.size() != files.size())
        return;

    juce::WeakReference<SampleActionService> weak (this);
    auto* db = &database;
    launchDetachedThread ([workGuard = guard, weak, db, sampleIds, files, onDone = std::move (onDone)]
    {
        auto token = BackgroundWorkGuard::tryEnter (workGuard);
        if (! token)
            return;

        std::vector<int> trashed;
        for (size_t i = 0; i < files.size(); ++i)
        {
            if (workGuard->isShuttingDown())
                break;
            if (FreedesktopTrash::moveToTrash (files[i]).wasOk())
                trashed.push_back (sampleIds[i]);
        }

        // Rows go only for files that are in the trash, all in one step.
        if (! trashed.empty())
            db->withWriterTransaction ([&]
            {
                for (const int id : trashed)
                    db->removeSample (id);
                return true;
            });

        juce::MessageManager::callAsync ([workGuard, weak, trashed, onDone]
        {
            if (workGuard->isShuttingDown())
                return;
            if (auto* self = weak.get())
                self->refreshBrowser();
            if (onDone)
                onDone (trashed);
        });
    });
}

void SampleActionService::refreshBrowser()
{
    browserController.totalCountDirty = true;
    browserController.refreshTotalCount();
    browserController.applyFilter (browserPanel.searchBox.getText());
}
