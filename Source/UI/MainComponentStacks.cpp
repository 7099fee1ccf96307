// The main window's side of the stacks: the rack as a hidden child over the browser
// area, the stack controller that drives it, and the controller's hooks into the rest
// of the window.
#include "MainComponent.h"

#include "Controllers/CoverArtCache.h"
#include "SampleRowReadAside.h"
#include "Platform/PoolJobs.h"

void MainComponent::createStacks()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The controller takes the rack by reference: the rack comes first and goes last.
    stackRack = std::make_unique<StackRackPanel>();
    addChildComponent (*stackRack);
    stackController = std::make_unique<StackController> (database, audioEngine, *stackRack);
    auto& stacks = *stackController;

    juce::Component::SafePointer<MainComponent> safe (this);
    stacks.getInactiveFolderPaths = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr ? self->keptFolders->inactivePaths() : juce::StringArray();
    };
    stacks.isFullTextAvailable = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->database.ftsAvailable.load();
    };
    stacks.onStacksChanged = [safe]
    {
        if (auto* self = safe.getComponent())
            self->refreshSidebarStacks();
    };
    // Its read hands the list to the controller.
    stacks.onStacksNeeded = stacks.onStacksChanged;
    // Written behind whatever holds the writer, in order with the other edits: the new stack
    // before any edit of it, a delete after them.
    stacks.queueNewStack = [safe] (int stackId, juce::String name, std::function<void (bool)> then)
    {
        if (auto* self = safe.getComponent())
            self->queueLibraryEdit ([stackId, name] (DatabaseManager& db) { return StackController::writeNewStack (db, stackId, name) ? 1 : 0; },
                                    [stackId, then] (MainComponent& window, int stored)
                                    {
                                        then (stored == 1);
                                        // Refused by the library: the sidebar's choice of it goes too.
                                        const auto chosen = window.sidebar != nullptr ? window.sidebar->getSelection() : SidebarPanel::State();
                                        if (stored != 1 && chosen.type == 2 && chosen.stackId == stackId)
                                            window.returnToSounds();
                                    });
    };
    stacks.queueStackDelete = [safe] (int stackId, std::function<void()> then)
    {
        if (auto* self = safe.getComponent())
            self->queueLibraryEdit ([stackId] (DatabaseManager& db)
                                    {
                                        db.stacks.remove (stackId);
                                        return 0;
                                    },
                                    [then] (MainComponent&, int) { then(); });
    };
    stacks.queueStackWrite = [safe] (std::function<void (DatabaseManager&)> write, std::function<void()> then)
    {
        if (auto* self = safe.getComponent())
            self->queueLibraryEdit ([write] (DatabaseManager& db)
                                    {
                                        write (db);
                                        return 0;
                                    },
                                    [then] (MainComponent&, int)
                                    {
                                        if (then)
                                            then();
                                    });
    };
    // Slot rows go on the same queue as the stack's other writes: after its creation, before its delete.
    stacks.setSlotWriteQueue ([safe] (std::function<void()> job)
    {
        if (auto* self = safe.getComponent())
            PoolJobs::add (self->undoPool, std::move (job));
    });
    // A stack's slots and their samples are read on a worker, so a click never waits for them.
    stacks.loadInBackground = [safe] (std::function<StackController::LoadedStack()> load,
                                      std::function<void (StackController::LoadedStack)> then)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        // Its ids name other stacks and samples once "Remove ALL" has wiped this library.
        const int library = self->database.getLibraryGeneration();
        self->runInBackground (self->browserPool, [db = &self->database, library, load, then] (const BackgroundWorkGuard& guard)
                                                       -> GuardedJob::HandBack<MainComponent>
        {
            if (guard.isShuttingDown() || db->getLibraryGeneration() != library)
                return {};
            return [loaded = load(), library, then] (MainComponent& window)
            {
                if (window.database.getLibraryGeneration() == library)
                    then (loaded);
            };
        });
    };
    stacks.getCoverArt = [safe] (const juce::String& folder)
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->coverArt != nullptr ? self->coverArt->get (folder) : juce::Image();
    };
    auto auditionById = makeAuditionByIdAside();
    stacks.auditionSample = [auditionById] (int sampleId) { auditionById (sampleId, true); };
    stacks.loadSampleWithoutPlaying = [auditionById] (int sampleId) { auditionById (sampleId, false); };
    stacks.onFocusedSlotPosition = [safe] (double position, double)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        // The rulers over the waveform show the same place as its playhead.
        self->pushPlayheads (position);
        if (self->waveformPanel != nullptr)
            self->waveformPanel->setPlayhead (position);
    };
}

bool MainComponent::isStackRackShown() const noexcept
{
    return stackRack != nullptr && stackRack->isVisible();
}

void MainComponent::layoutStackRack()
{
    if (! isStackRackShown() || layout.browserArea.isEmpty())
        return;
    stackRack->setBounds (layout.browserArea);
    stackRack->toFront (false);
}

void MainComponent::stopStacks()
{
    // Before the engine and the device stop: the mixer goes to the engine's reaper.
    if (stackController != nullptr)
        stackController->clearAndStop();
}

std::function<void (int, bool)> MainComponent::makeAuditionByIdAside()
{
    juce::Component::SafePointer<MainComponent> safe (this);
    return [safe, newest = SampleRowReadAside::NewestRequest()] (int sampleId, bool autoplay)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->auditionCoordinator == nullptr)
            return;
        const int loaded = self->activeSample != nullptr ? self->activeSample->getSampleGeneration() : -1;
        SampleRowReadAside::read (self->database, self->backgroundGuard, sampleId,
                                  [safe, isNewest = newest.next(), loaded]
                                  {
                                      auto* window = safe.getComponent();
                                      return window != nullptr && isNewest()
                                             && (window->activeSample != nullptr ? window->activeSample->getSampleGeneration() : -1) == loaded;
                                  },
                                  [safe, autoplay] (const SampleRecord& record)
                                  {
                                      auto* window = safe.getComponent();
                                      if (window != nullptr && window->auditionCoordinator != nullptr)
                                          window->auditionCoordinator->audition (record, autoplay);
                                  });
    };
}
