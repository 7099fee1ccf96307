// The main window's sample menu for the waveform editor and the galaxy map: the menu
// itself (SampleMenuController), opened from the waveform panel's right click with the
// loaded sample's full record and its row in the current list; its marker items act on
// the waveform panel's markers.
#include "MainComponent.h"

#include "Controllers/SampleMenuController.h"
#include "Controllers/SampleOperationsController.h"

void MainComponent::createSampleMenu()
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (sampleOps != nullptr);

    sampleMenu = std::make_unique<SampleMenuController> (*sampleOps, *browserController, *fileBrowser, formatManager);
    juce::Component::SafePointer<MainComponent> safe (this);

    sampleMenu->getActiveSample = [safe]() -> ActiveSampleController*
    { return safe != nullptr ? safe->activeSample.get() : nullptr; };
    sampleMenu->onSelectionChanged = [safe]
    {
        if (auto* self = safe.getComponent(); self != nullptr && self->waveformPanel != nullptr)
            self->waveformPanel->repaint();
    };

    // Markers live in the waveform panel, which stores them with the sample.
    sampleMenu->hasMarkers = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->waveformPanel != nullptr && ! self->waveformPanel->markers.empty();
    };
    sampleMenu->onAddMarker = [safe]
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->waveformPanel == nullptr)
            return;
        const double length = self->audioEngine.lengthSec.load();
        if (length > 0.0)
            self->waveformPanel->addMarkerAtSeconds (juce::jlimit (0.0, length, self->audioEngine.positionSec.load()));
    };
    sampleMenu->onClearMarkers = [safe]
    {
        if (auto* self = safe.getComponent(); self != nullptr && self->waveformPanel != nullptr)
            self->waveformPanel->clearMarkers();
    };
}

void MainComponent::showContextMenu (int row, const SampleRecord* record, bool fromWaveform)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (sampleMenu != nullptr)
        sampleMenu->show (row, record, fromWaveform);
}

void MainComponent::wireWaveformSampleMenu()
{
    juce::Component::SafePointer<MainComponent> safe (this);
    waveformPanel->onContextMenu = [safe] (int sampleId)
    {
        if (auto* self = safe.getComponent())
            self->openWaveformSampleMenu (sampleId);
    };
}

void MainComponent::openWaveformSampleMenu (int sampleId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (browserController == nullptr)
        return;

    // The full record, so that the menu's tag editor starts from the real tags; the row
    // lookup runs the current query, so both are read off the message thread.
    auto& browser = *browserController;
    const auto filter = browser.getCurrentFilter();
    const int generation = browser.generation.load();
    const bool explicitIds = browser.explicitIdMode;
    auto* db = &database;
    // Once "Remove ALL" has wiped this library, the record is no sample of the new one.
    const int library = database.getLibraryGeneration();
    // The menu's star and dialogs show the edits made meanwhile, and those still waiting.
    runInBackground (browserPool, [db, filter, sampleId, explicitIds, generation, library,
                                   hook = sampleLookupTestHook, read = browser.cache.beginRead()] (const BackgroundWorkGuard& guard)
                                      -> GuardedJob::HandBack<MainComponent>
    {
        auto record = db->getSampleFullRecord (sampleId);
        if (! record.has_value())
            return {};
        if (hook)
            hook();
        const int resultIndex = explicitIds ? -1
                                            : db->queries.findRowIndex (filter, sampleId,
                                                                        [&guard] { return ! guard.isShuttingDown(); });
        return [record = std::move (*record), resultIndex, explicitIds, generation, library, read] (MainComponent& self) mutable
        {
            if (self.database.getLibraryGeneration() != library)
                return;
            // Another row chosen while this was read put another sample in the waveform: a menu
            // for the one that left would act on a file no longer shown, and select its row again.
            if (self.activeSample == nullptr || self.activeSample->currentSampleId != record.id)
                return;
            if (self.browserController != nullptr)
                self.browserController->cache.catchUp (read, record);
            int row = -1;
            // A row found for a list that has since been replaced would select another sample.
            if (self.browserController != nullptr && self.browserController->generation.load() == generation)
                row = explicitIds ? self.browserController->cache.getRowForId (record.id)
                                  : self.browserController->tableRowForResultIndex (resultIndex);
            self.showContextMenu (row, &record, true);
        };
    });
}
