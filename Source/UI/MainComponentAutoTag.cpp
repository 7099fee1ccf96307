// Tags from analysis: the batch that merges generated descriptive tags into every analysed
// sample, and the review that walks the analysis' proposed tags one sample at a time.
#include "MainComponent.h"
#include "AlertBox.h"

#include "Analysis/FileNameHints.h"
#include "Analysis/SoundClassifier.h"
#include "Controllers/SampleBrowserController.h"
#include "Platform/PoolJobs.h"

void MainComponent::autoTagSamples()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* dialog = new juce::AlertWindow ("Batch Auto-Tag",
                                          "Generate AI-powered descriptive tags (Bright, Dark, Punchy, etc.) for your entire library.\n\n"
                                          "This will analyze all samples with existing spectral data.",
                                          juce::MessageBoxIconType::InfoIcon);
    dialog->addButton ("Start", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<MainComponent> safe (this);
    AlertBox::show (*dialog, juce::ModalCallbackFunction::create ([safe] (int result)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || result != 1)
            return;
        // Tag edits saved before the press may still wait on the queue of edits behind a busy
        // writer: the batch merges into the tags they write, so it starts once they are in. A
        // queue emptied unrun ("Remove ALL", the quit) lets it go on too.
        auto editsPassed = PoolJobs::passedQueue (self->undoPool);
        self->runInBackground (self->repairPool, [db = &self->database, autoTagTestHook = self->autoTagTestHook,
                                                pageHook = self->autoTagPageTestHook, pageRows = juce::jmax (1, self->autoTagPageRows),
                                                editsPassed]
                                               (const BackgroundWorkGuard& guard) -> GuardedJob::HandBack<MainComponent>
        {
            // Tags are merged by id: a "Remove ALL" meanwhile ends the batch and drops its
            // writes, which would otherwise land on the new library's samples. The rows come
            // in pages by id so that a quit or a reset ends a large library's batch at once
            // rather than after reading every row.
            const int generation = db->getLibraryGeneration();
            const auto stopped = [&] { return guard.isShuttingDown() || db->getLibraryGeneration() != generation; };
            if (! PoolJobs::waitForPassed (*editsPassed, stopped))
                return {};
            int tagged = 0;
            const auto libraryFolders = db->folders.allPaths();
            for (int afterId = 0;;)
            {
              if (stopped())
                  return {};
              const auto page = db->getAutoTagTasksAfter (afterId, pageRows);
              if (pageHook)
                  pageHook (guard, (int) page.size());
              for (const auto& task : page)
              {
                  if (stopped())
                      return {};
                  if (autoTagTestHook)
                      autoTagTestHook (guard);
                  const SpectralFeatures features { task.features[0], task.features[1], task.features[2] };
                  const auto tags = SoundClassifier::generateAutoTags (features, task.durMs, task.isLoop, task.fileName,
                                                                       wordPath (task.filePath, libraryFolders),
                                                                       static_cast<SoundCategory> (task.category));
                  if (tags.isNotEmpty() && db->writeIfLibrary (generation, [&] { db->mergeTags (task.id, tags); }))
                      ++tagged;
              }
              if ((int) page.size() < pageRows)
                  break;
              afterId = page.back().id;
            }
            return [tagged] (MainComponent& m)
            {
              m.refreshAfterTagChange();
              AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Auto-Tag Complete",
                                    juce::String (tagged) + " samples auto-tagged.");
            };
        });
    }));
}

void MainComponent::showAutoTagInbox()
{
    JUCE_ASSERT_MESSAGE_THREAD
    runInBackground (repairPool, [db = &database] (const BackgroundWorkGuard& guard) -> GuardedJob::HandBack<MainComponent>
    {
        if (guard.isShuttingDown())
            return {};
        const int generation = db->getLibraryGeneration();
        auto pending = db->getPendingAutoTagSamples();
        return [pending = std::move (pending), generation] (MainComponent& self) mutable
        {
            // Rows of a library "Remove ALL" replaced meanwhile are not offered.
            if (self.database.getLibraryGeneration() != generation)
                return;
            if (pending.empty())
                AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Auto-Tag Inbox",
                                      "No pending auto-tag reviews.");
            else
                self.processAutoTagInboxRow (std::move (pending), 0);
        };
    });
}

void MainComponent::processAutoTagInboxRow (std::vector<SampleRecord> samples, int index)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (index < 0 || index >= (int) samples.size())
    {
        refreshAfterTagChange();
        return;
    }

    const auto& sample = samples[(size_t) index];
    const int sampleId = sample.id;
    const auto shown = sample.autoTags;
    const int generation = database.getLibraryGeneration();
    auto* dialog = new juce::AlertWindow ("Auto-Tag Review (" + juce::String (index + 1) + " / " + juce::String ((int) samples.size()) + ")",
                                          sample.fileName + "\n\nProposed tags: " + sample.autoTags,
                                          juce::MessageBoxIconType::QuestionIcon);
    dialog->addButton ("Approve", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Reject", 2);
    dialog->addButton ("Skip All", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<MainComponent> safe (this);
    auto list = std::make_shared<std::vector<SampleRecord>> (std::move (samples));
    AlertBox::show (*dialog, juce::ModalCallbackFunction::create ([safe, list, index, sampleId, shown, generation] (int result)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        if (result != 1 && result != 2)
        {
            // The rest stay pending for the next pass.
            self->refreshAfterTagChange();
            return;
        }
        // The answer is stored before the next dialog shows.
        self->runInBackground (self->repairPool, [db = &self->database, list, index, sampleId, shown, generation, result]
                                                   (const BackgroundWorkGuard& guard) -> GuardedJob::HandBack<MainComponent>
        {
            // A closing window writes no answer and shows no further dialog. The answer is
            // about the tags the dialog showed, for the library it showed them from.
            if (guard.isShuttingDown())
              return {};
            const bool written = db->writeIfLibrary (generation, [&]
            {
              // Looked at and answered in one hold of the writer. A re-analysis may have
              // proposed other tags meanwhile: those wait for their own review, and an
              // approval adds the shown tags to the row's tags as they are now.
              const auto now = db->getSampleFullRecord (sampleId);
              const bool stillShown = now.has_value() && now->autoTags == shown;
              if (result == 1 && stillShown)
                  db->approveAutoTags (sampleId);
              else if (result == 1)
                  db->mergeTags (sampleId, juce::StringArray::fromTokens (shown, " ,;|", "").joinIntoString ("|"));
              else if (stillShown)
                  db->rejectAutoTags (sampleId);
            });
            if (! written)
              return {};
            return [list, index, generation] (MainComponent& m)
            {
              if (m.database.getLibraryGeneration() == generation)
                  m.processAutoTagInboxRow (std::move (*list), index + 1);
            };
        });
    }));
}

void MainComponent::refreshAfterTagChange()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The heartbeat's refresh, and a re-query at once so the rows show their new tags.
    refilterRequested = true;
    if (browserController != nullptr)
        browserController->applyFilter (getSearchText());
}
