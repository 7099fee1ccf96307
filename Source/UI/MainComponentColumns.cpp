// The main window's side of the columns lists are answered from (SampleQueryService): read
// once after the first rows, read again in the background whenever they were dropped
// (another process wrote, an import or "Remove ALL" changed too many rows at once), and
// brought up to date there after a commit of many rows (an import's batch), which a list read
// on the message thread would otherwise merge into every order itself.
#include "MainComponent.h"

#include "Platform/DetachedThread.h"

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
    if (backgroundGuard->isShuttingDown())
        return;
    // One job at a time; a commit found during it asks for another once it is done.
    if (columnsPatchRunning)
    {
        columnsPatchAgain = true;
        return;
    }

    auto token = std::make_shared<BackgroundWorkGuard::Token> (BackgroundWorkGuard::tryEnter (backgroundGuard));
    if (! *token)
        return;
    columnsPatchRunning = true;
    columnsPatchAgain = false;
    auto* db = &database;
    const int generation = database.getLibraryGeneration();
    juce::Component::SafePointer<MainComponent> safe (this);
    const bool launched = launchDetachedThread ([token, guard = backgroundGuard, db, generation, safe]
    {
        db->queries.catchUpColumnsNow ([guard, db, generation] { return ! guard->isShuttingDown() && db->getLibraryGeneration() == generation; });
        token->release();
        juce::MessageManager::callAsync ([safe, guard]
        {
            auto* self = safe.getComponent();
            if (self == nullptr || guard->isShuttingDown())
                return;
            self->columnsPatchRunning = false;
            if (std::exchange (self->columnsPatchAgain, false))
                self->patchColumnsInBackground();
        });
    });
    if (! launched)
        columnsPatchRunning = false;
}

void MainComponent::readColumnsAgain()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (backgroundGuard->isShuttingDown() || ! database.queries.columnsWanted())
        return;
    // One read at a time; a drop during it asks for another once it is done.
    if (columnsRereadRunning)
    {
        columnsRereadAgain = true;
        return;
    }

    auto token = std::make_shared<BackgroundWorkGuard::Token> (BackgroundWorkGuard::tryEnter (backgroundGuard));
    if (! *token)
        return;
    columnsRereadRunning = true;
    columnsRereadAgain = false;
    auto* db = &database;
    const int generation = database.getLibraryGeneration();
    juce::Component::SafePointer<MainComponent> safe (this);
    const bool launched = launchDetachedThread ([token, guard = backgroundGuard, db, generation, safe]
    {
        // A wipe of the library ("Remove ALL") or the window's shutdown stops the read.
        db->queries.warmColumns ([guard, db, generation] { return ! guard->isShuttingDown() && db->getLibraryGeneration() == generation; });
        token->release();
        juce::MessageManager::callAsync ([safe, guard]
        {
            auto* self = safe.getComponent();
            if (self == nullptr || guard->isShuttingDown())
                return;
            self->columnsRereadRunning = false;
            if (std::exchange (self->columnsRereadAgain, false) || self->database.queries.columnsWanted())
                self->readColumnsAgain();
        });
    });
    if (! launched)
        columnsRereadRunning = false;
}
