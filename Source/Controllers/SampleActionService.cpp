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

void SampleActionService::trashAsSeen (TrashRecheck plan, std::function<void (const TrashResult&)> onDone)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (plan.candidates.empty())
        return;

    juce::WeakReference<SampleActionService> weak (this);
    auto* db = &database;
    // The rows go by id: not once "Remove ALL" has given the ids to other samples.
    const int library = db->getLibraryGeneration();
    launchDetachedThread ([workGuard = guard, weak, db, library, plan = std::move (plan), onDone = std::move (onDone)]() mutable
    {
        auto token = BackgroundWorkGuard::tryEnter (workGuard);
        if (! token)
            return;

        TrashResult result;
        if (! plan.checkKeep())
        {
            result.keepChanged = true;
        }
        else
        {
            for (const auto& candidate : plan.candidates)
            {
                if (workGuard->isShuttingDown())
                    break;
                // The last look, as close to the move as it can be: a file edited while
                // the confirmation stood open is the user's work, not a duplicate.
                if (! plan.mayTrash (candidate))
                {
                    ++result.changed;
                    continue;
                }
                // The row is looked at, its file moved and the row removed under the writer:
                // a relink or rename of the sample lands before (the row names another file
                // now, and both stay) or after (and finds the row gone), never in between.
                bool keepChanged = false, rowChanged = false, trashed = false;
                const bool sameLibrary = db->writeIfLibrary (library, [&]
                {
                    // Hashing and moving a large group takes a while: once the kept file has
                    // changed or gone, the copies left may be all there is of it.
                    if (! plan.isKeepAsChecked())
                    {
                        keepChanged = true;
                        return;
                    }
                    if (db->getFilePath (candidate.sampleId) != candidate.file.getFullPathName())
                    {
                        rowChanged = true;
                        return;
                    }
                    if (! FreedesktopTrash::moveToTrash (candidate.file).wasOk())
                        return;
                    trashed = true;
                    db->withWriterTransaction ([&]
                    {
                        db->removeSample (candidate.sampleId);
                        return true;
                    });
                });
                if (! sameLibrary)
                    break;
                if (keepChanged)
                {
                    result.keepChanged = true;
                    break;
                }
                if (trashed)
                    result.trashedIds.push_back (candidate.sampleId);
                else if (rowChanged)
                    ++result.changed;
                else
                    ++result.failed;
            }
        }

        // Posted under the token (the shutdown wait covers it), never once shutting down.
        if (workGuard->isShuttingDown())
            return;
        juce::MessageManager::callAsync ([workGuard, weak, result, onDone]
        {
            if (workGuard->isShuttingDown())
                return;
            if (auto* self = weak.get(); self != nullptr && ! result.trashedIds.empty())
            {
                if (self->onSamplesRemoved)
                    self->onSamplesRemoved (result.trashedIds);
                self->refreshBrowser();
            }
            if (onDone)
                onDone (result);
        });
    });
}

void SampleActionService::runEdit (std::function<std::function<void (SampleActionService*)>()> work)
{
    juce::WeakReference<SampleActionService> weak (this);
    auto job = [workGuard = guard, weak, work = std::move (work)]
    {
        // A repair the user confirmed is written even while the window closes; only what
        // it says afterwards is dropped then.
        auto handBack = work();
        if (! handBack || workGuard->isShuttingDown())
            return;
        juce::MessageManager::callAsync ([workGuard, weak, handBack = std::move (handBack)]
        {
            if (! workGuard->isShuttingDown())
                handBack (weak.get());
        });
    };
    if (queueEdit)
        queueEdit (std::move (job));
    else
        launchDetachedThread ([workGuard = guard, job = std::move (job)]
        {
            if (auto token = BackgroundWorkGuard::tryEnter (workGuard))
                job();
        });
}

void SampleActionService::relinkStillMissing (MissingRowRepairs::Seen row, juce::File replacement,
                                              std::function<void (const MissingRowRepairs::Relink&)> onDone)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* db = &database;
    const int library = db->getLibraryGeneration();
    runEdit ([db, library, row, replacement, onDone = std::move (onDone)]() -> std::function<void (SampleActionService*)>
    {
        const auto relink = MissingRowRepairs::relinkStillMissing (*db, library, row, replacement);
        return [relink, row, onDone] (SampleActionService* self)
        {
            if (self != nullptr && relink.relinked())
            {
                if (self->onSampleFileChanged)
                    self->onSampleFileChanged (row.sampleId);
                self->refreshBrowser();
            }
            if (onDone)
                onDone (relink);
        };
    });
}

void SampleActionService::removeStillMissing (std::vector<MissingRowRepairs::Seen> rows,
                                              std::function<void (const MissingRowRepairs::Removal&)> onDone)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* db = &database;
    const int library = db->getLibraryGeneration();
    runEdit ([db, library, rows = std::move (rows), onDone = std::move (onDone)]() -> std::function<void (SampleActionService*)>
    {
        const auto removal = MissingRowRepairs::removeStillMissing (*db, library, rows);
        return [removal, onDone] (SampleActionService* self)
        {
            if (self != nullptr && ! removal.removed.empty())
            {
                if (self->onSamplesRemoved)
                    self->onSamplesRemoved (removal.removed);
                self->refreshBrowser();
            }
            if (onDone)
                onDone (removal);
        };
    });
}

void SampleActionService::refreshBrowser()
{
    // The list read below recounts the library on the browser's pool: a count of a large
    // library here would hold the window.
    browserController.totalCountDirty = true;
    browserController.applyFilter (browserPanel.searchBox.getText());
}
