// The main window's library browser: the browser controller it owns.
#include "MainComponent.h"

void MainComponent::createBrowserController()
{
    browserController = std::make_unique<SampleBrowserController> (*this, database, browserPool, backgroundGuard);
    // Taken once from what the library's opening read, before the first list: from here on
    // the folder writes and the reads on a worker below keep it.
    keptFolders->refresh (database.folders);

    // Every list asked for leaves out the folders as last read, and has them read again on a
    // worker: a folder another program (or a write of this one still in its transaction)
    // switched off or on since is then shown as it is, and the list asked for again.
    juce::Component::SafePointer<MainComponent> safe (this);
    browserController->getInactiveFolderPaths = [safe, kept = keptFolders]
    {
        auto inactive = kept->inactivePaths();
        auto* self = safe.getComponent();
        if (self == nullptr || ! juce::MessageManager::existsAndIsCurrentThread())
            return inactive;
        const int library = self->database.getLibraryGeneration();
        self->runInBackground (self->browserPool, [db = &self->database, kept, library, inactive] (const BackgroundWorkGuard& guard)
                                                      -> GuardedJob::HandBack<MainComponent>
        {
            if (guard.isShuttingDown() || db->getLibraryGeneration() != library || ! kept->refresh (db->folders)
                || kept->inactivePaths() == inactive)
                return {};
            return [library] (MainComponent& window)
            {
                if (window.database.getLibraryGeneration() != library || window.browserController == nullptr)
                    return;
                window.refreshSidebarFolders();
                window.browserController->totalCountDirty = true;
                window.browserController->applyFilter (window.getSearchText());
            };
        });
        return inactive;
    };
}
