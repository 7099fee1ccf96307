// The main window's side of the columns lists are answered from (SampleQueryService): read
// once after the first rows, read again in the background whenever they were dropped
// (another process wrote, an import or "Remove ALL" changed too many rows at once), and
// brought up to date there after a commit of many rows (an import's batch), which a list read
// on the message thread would otherwise merge into every order itself.
#include "MainComponent.h"

#include "Platform/DetachedThread.h"
#include "Platform/WorkerPriority.h"

void MainComponent::watchColumnDrops()
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::Component::SafePointer<MainComponent> safe (this);
    // On whichever thread read the list that found them stale: only a hand-over from there.
    database.queries.onColumnsDropped = [safe, guard = backgroundGuard]
    {
        if (guard->isShuttingDown())
            return;
        juce::MessageManager::callAsync ([safe, guard]
        {
            if (auto* self = safe.getComponent(); self != nullptr && ! guard->isShuttingDown())
                self->readColumnsAgain();
        });
    };
    database.queries.onOrderKeysWanted = [safe, guard = backgroundGuard]
    {
        if (guard->isShuttingDown())
            return;
        juce::MessageManager::callAsync ([safe, guard]
        {
            if (auto* self = safe.getComponent(); self != nullptr && ! guard->isShuttingDown())
                self->readOrderKeysInBackground();
        });
    };
    database.queries.onColumnsBehind = [safe, guard = backgroundGuard]
    {
        if (guard->isShuttingDown())
            return;
        juce::MessageManager::callAsync ([safe, guard]
        {
            if (auto* self = safe.getComponent(); self != nullptr && ! guard->isShuttingDown())
                self->patchColumnsInBackground();
        });
    };
}

void MainComponent::patchColumnsInBackground()
{
    JUCE_ASSERT_MESSAGE_THREAD
    runColumnsJob (&MainComponent::columnsPatch, &MainComponent::patchColumnsInBackground,
                   [db = &database] (const SampleQueryService::ShouldContinue& keepGoing) { db->queries.catchUpColumnsNow (keepGoing); }, {});
}

void MainComponent::readOrderKeysInBackground()
{
    JUCE_ASSERT_MESSAGE_THREAD
    runColumnsJob (&MainComponent::orderKeysRead, &MainComponent::readOrderKeysInBackground,
                   [db = &database] (const SampleQueryService::ShouldContinue& keepGoing) { db->queries.readOrderKeys (keepGoing); },
                   [db = &database] { return db->queries.orderKeysStillWanted(); });
}

void MainComponent::readColumnsAgain()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! database.queries.columnsWanted())
        return;
    // A wipe of the library ("Remove ALL") or the window's shutdown stops the read. Columns
    // that cannot hold the library's values are not wanted after it: no read again then.
    auto* db = &database;
    runColumnsJob (&MainComponent::columnsReread, &MainComponent::readColumnsAgain,
                   [db] (const SampleQueryService::ShouldContinue& keepGoing) { db->queries.warmColumns (keepGoing); },
                   [db] { return db->queries.columnsWanted(); });
}

void MainComponent::runColumnsJob (ColumnsJob MainComponent::*job, void (MainComponent::*relaunch)(),
                                   std::function<void (const SampleQueryService::ShouldContinue&)> work, std::function<bool()> alsoAgain)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (backgroundGuard->isShuttingDown())
        return;
    auto& state = this->*job;
    if (state.running)
    {
        state.again = true;
        return;
    }

    auto token = std::make_shared<BackgroundWorkGuard::Token> (BackgroundWorkGuard::tryEnter (backgroundGuard));
    if (! *token)
        return;
    state.running = true;
    state.again = false;
    auto* db = &database;
    const int generation = database.getLibraryGeneration();
    juce::Component::SafePointer<MainComponent> safe (this);
    const bool launched = launchDetachedThread ([token, guard = backgroundGuard, db, generation, safe, job, relaunch,
                                                 work = std::move (work), alsoAgain = std::move (alsoAgain)]
    {
        // The window's own read, which the browser's reads (as low) may wait for.
        WorkerPriority::lowerCurrentThread (WorkerPriority::Level::window, "columns read");
        work ([guard, db, generation] { return ! guard->isShuttingDown() && db->getLibraryGeneration() == generation; });
        // Posted before the token goes, so the window's shutdown wait covers the post; nothing
        // is posted once shutting down (the message manager may be going with the process).
        if (guard->isShuttingDown())
            return; // the token goes with the job
        juce::MessageManager::callAsync ([safe, guard, job, relaunch, alsoAgain]
        {
            auto* self = safe.getComponent();
            if (self == nullptr || guard->isShuttingDown())
                return;
            auto& ended = self->*job;
            ended.running = false;
            if (std::exchange (ended.again, false))
            {
                (self->*relaunch)();
            }
            else if (alsoAgain && alsoAgain())
            {
                // Nothing read (a commit under way made the snapshot one not to trust): asked
                // again at once, the read would spin a thread after thread until the writer is free.
                juce::Timer::callAfterDelay (columnsRetryMs, [safe, guard, relaunch]
                {
                    if (auto* again = safe.getComponent(); again != nullptr && ! guard->isShuttingDown())
                        (again->*relaunch)();
                });
            }
        });
        token->release();
    });
    if (! launched)
        state.running = false;
}
