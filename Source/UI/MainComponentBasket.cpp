// The basket's side of the main window: the browser panel's basket count and the pack
// builder, which copies the basket's files into a pack folder with its manifest.
#include "MainComponent.h"

#include "AlertBox.h"
#include "Controllers/PackBuilder.h"
#include "Platform/DetachedThread.h"
#include "Platform/PoolJobs.h"
#include "Platform/WorkerPriority.h"

void MainComponent::setBasketBadge (int count)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (fileBrowser == nullptr || fileBrowser->basketButton.basketCount == count)
        return;
    fileBrowser->basketButton.basketCount = count;
    fileBrowser->basketButton.repaint();
}

void MainComponent::countBasketInBackground()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* db = &database;
    const int library = database.getLibraryGeneration();
    queueEdit ([db, library] (const BackgroundWorkGuard& guard) -> GuardedJob::HandBack<MainComponent>
    {
        if (guard.isShuttingDown() || db->getLibraryGeneration() != library)
            return {};
        const int count = db->basket.countInLibrary();
        return [count, library] (MainComponent& self)
        {
            if (self.database.getLibraryGeneration() == library)
                self.setBasketBadge (count);
        };
    });
}

void MainComponent::showPackBuilderDialog()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The badge's count: a basket filled from a whole list is not counted again here.
    if (fileBrowser != nullptr && fileBrowser->basketButton.basketCount == 0)
    {
        AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Pack Builder",
                              "Basket is empty. Add samples to the basket first.");
        return;
    }

    auto* alert = new juce::AlertWindow ("Pack Builder", "Enter a name for this pack:", juce::MessageBoxIconType::NoIcon);
    alert->addTextEditor ("name", {}, "Pack name");
    alert->addButton ("Choose Output Folder...", 1, juce::KeyPress (juce::KeyPress::returnKey));
    alert->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<MainComponent> safe (this);
    juce::Component::SafePointer<juce::AlertWindow> safeAlert (alert);
    AlertBox::show (*alert, juce::ModalCallbackFunction::create ([safe, safeAlert] (int result)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || result != 1 || safeAlert == nullptr)
            return;
        const auto name = safeAlert->getTextEditorContents ("name").trim();
        if (name.isEmpty())
            return;
        // Refused before a folder is asked for.
        if (const auto valid = PackBuilder::checkPackName (name); valid.failed())
        {
            AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Pack Builder", valid.getErrorMessage());
            return;
        }

        auto onChosen = [safe, name] (const juce::File& folder)
        {
            if (auto* s = safe.getComponent(); s != nullptr && folder.isDirectory())
              s->buildPack (name, folder);
        };
        if (self->choosePackFolder)
        {
            self->choosePackFolder (std::move (onChosen));
            return;
        }
        self->packChooser = std::make_unique<juce::FileChooser> (
            "Choose output folder", juce::File::getSpecialLocation (juce::File::userDesktopDirectory), juce::String());
        self->packChooser->launchAsync (juce::FileBrowserComponent::openMode
                                          | juce::FileBrowserComponent::canSelectDirectories,
                                      [onChosen] (const juce::FileChooser& fc) { onChosen (fc.getResult()); });
    }));
}

void MainComponent::buildPack (const juce::String& packName, const juce::File& outputFolder)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (const auto valid = PackBuilder::checkPackName (packName); valid.failed())
    {
        AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Pack Builder", valid.getErrorMessage());
        return;
    }
    // One build at a time; the menu's next build waits for this one.
    if (packProgressWindow != nullptr)
        return;

    // Copying can take minutes for a large basket: a thread of its own does it, holding the
    // guard's token and stopping between files once Cancel or shutdown is raised. The basket
    // is read there too: filled from a whole list, it holds as many rows.
    const int generation = ++packBuildGeneration;
    auto stop = std::make_shared<std::atomic<bool>> (false);
    packProgress = 0.0;
    packProgressWindow = std::make_unique<juce::AlertWindow> ("Building Pack", "Copying the basket into \"" + packName + "\"...",
                                                              juce::MessageBoxIconType::NoIcon);
    packProgressWindow->addProgressBarComponent (packProgress);
    packProgressWindow->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    AlertBox::show (*packProgressWindow, juce::ModalCallbackFunction::create ([stop] (int) { stop->store (true); }), false);

    // Basket clicks made before the build may still wait on the queue of edits behind a busy
    // writer: the basket is read once the queue has passed them. Read on the build's thread,
    // not on the queue, so a large basket holds up no edit.
    // A queue emptied unrun ("Remove ALL") lets the build go on all the same.
    auto editsPassed = PoolJobs::passedQueue (undoPool);

    juce::Component::SafePointer<MainComponent> safe (this);
    auto guard = backgroundGuard;
    const bool launched = launchDetachedThread ([guard, safe, stop, db = &database, outputFolder, packName, generation,
                                                 editsPassed, step = onPackBuildStep, basketRead = onPackBasketRead]
    {
        // Copying hundreds of files competes with the window for the cores; the window's
        // progress bar shows it, so it stays above the passes over the library.
        WorkerPriority::lowerCurrentThread (WorkerPriority::Level::window, "pack build");
        auto token = BackgroundWorkGuard::tryEnter (guard);
        if (! token)
            return;
        // A cancel or a quit meanwhile stops the build at its first file.
        PoolJobs::waitForPassed (*editsPassed, [&] { return stop->load() || guard->isShuttingDown(); });
        if (guard->isShuttingDown())
            return;
        const auto samples = db->basket.getSamples();
        if (basketRead)
            basketRead();
        const auto report = [guard, safe, generation] (double fraction)
        {
            juce::MessageManager::callAsync ([guard, safe, generation, fraction]
            {
                auto* self = safe.getComponent();
                if (self != nullptr && ! guard->isShuttingDown() && self->packBuildGeneration == generation)
                    self->packProgress = fraction;
            });
        };
        const auto result = PackBuilder::build (samples, outputFolder, packName, [&] (int done, int total)
        {
            if (step)
                step (done);
            if (stop->load() || guard->isShuttingDown())
                return false;
            report (total > 0 ? (double) done / total : 1.0);
            return true;
        });
        if (guard->isShuttingDown())
            return;
        juce::MessageManager::callAsync ([guard, safe, generation, result]
        {
            if (auto* self = safe.getComponent(); self != nullptr && ! guard->isShuttingDown())
                self->finishPackBuild (generation, result);
        });
    });
    if (! launched)
    {
        PackBuilder::Result failed;
        failed.errors.add ("Could not start the pack build");
        finishPackBuild (generation, failed);
    }
}

void MainComponent::finishPackBuild (int generation, const PackBuilder::Result& result)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (generation != packBuildGeneration)
        return;
    packProgressWindow.reset();
    AlertBox::showMessageBoxAsync (result.ok() ? juce::MessageBoxIconType::InfoIcon
                                      : juce::MessageBoxIconType::WarningIcon,
                          "Pack Builder", PackBuilder::outcomeMessage (result));
}
