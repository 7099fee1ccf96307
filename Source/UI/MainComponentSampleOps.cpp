// The main window's side of the sample operations: the controller behind the table's
// context menu, the repair service, and the hooks through which they reach the window.
#include "MainComponent.h"

#include "Controllers/SampleActionService.h"
#include "Controllers/SampleOperationsController.h"
#include "Waveform/WaveformPeakManager.h"

void MainComponent::createSampleOperations()
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (browserController != nullptr && fileBrowser != nullptr);

    sampleOps = std::make_unique<SampleOperationsController> (*this, database, audioEngine, formatManager,
                                                              *browserController, *fileBrowser, backgroundGuard);
    auto& ops = *sampleOps;
    juce::Component::SafePointer<MainComponent> safe (this);

    // The next heartbeat re-runs the current query with the search text.
    ops.onSamplesChanged = [safe]
    {
        if (auto* self = safe.getComponent())
            self->refilterRequested = true;
    };

    ops.onReleaseFile = [safe] (const juce::File& file)
    {
        if (auto* self = safe.getComponent())
            self->stopPlaybackIf (file);
    };

    // A relinked sample's stored peaks drew its old file.
    const auto forgetPeaks = [safe] (int sampleId)
    {
        if (auto* self = safe.getComponent(); self != nullptr && self->peakManager != nullptr)
            self->peakManager->invalidate (sampleId);
    };
    ops.onSampleFileChanged = forgetPeaks;

    ops.onSetMusicalMeta = [safe] (const std::vector<int>& ids, int bpm, int key)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        juce::Array<int> list;
        for (const int id : ids)
            list.add (id);
        self->database.setManualBpmKey (list, bpm, key);
        self->refilterRequested = true;
    };

    sampleActions = std::make_unique<SampleActionService> (database, *browserController, *fileBrowser, backgroundGuard);
    sampleActions->onSampleFileChanged = forgetPeaks;
}
