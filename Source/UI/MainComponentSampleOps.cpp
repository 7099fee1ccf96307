// The main window's side of the sample operations: the controller behind the table's
// context menu, the repair service, and the hooks through which they reach the window.
#include "MainComponent.h"

#include "Audio/AudioRenderer.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/SampleActionService.h"
#include "Platform/DetachedThread.h"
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

    ops.menuLookAndFeel = &popupMenuLookAndFeel;

    // The loaded sample's reverse and fades, for exporting that sample.
    ops.isReversed = [safe] { return safe != nullptr && safe->activeSample != nullptr && safe->activeSample->reverse; };
    ops.getFadeInSeconds = [safe]
    { return safe != nullptr && safe->activeSample != nullptr ? safe->activeSample->fadeIn : 0.0; };
    ops.getFadeOutSeconds = [safe]
    { return safe != nullptr && safe->activeSample != nullptr ? safe->activeSample->fadeOut : 0.0; };

    ops.onExportSlices = [safe] (const juce::File& source, const juce::File& folder)
    {
        if (auto* self = safe.getComponent())
            self->exportSlices (source, folder);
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

void MainComponent::exportSlices (const juce::File& source, const juce::File& folder)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The editor's transients cut the sample it shows; another sample is cut at the
    // transients stored for it at the same detection settings, never at the loaded one's.
    std::vector<double> cuts;
    if (activeSample != nullptr && activeSample->currentFile == source)
    {
        cuts = activeSample->transients;
    }
    else if (const auto id = database.getSampleIdByFilepath (source.getFullPathName()); id.has_value())
    {
        const float threshold = activeSample != nullptr ? activeSample->transientThreshold : 0.0f;
        const int mode = activeSample != nullptr ? activeSample->transientMode : 0;
        cuts = database.editStates.getTransients (*id, threshold, mode).first;
    }

    const auto title = juce::String ("Export Slices");
    if (cuts.empty())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, title,
                                                "\"" + source.getFileName() + "\" has no transient markers yet. "
                                                "Load it in the editor to find them.");
        return;
    }

    // A thread of its own: the browser's pool stays free for pages.
    auto* formats = &formatManager;
    const int bitDepth = exportBitDepth;
    const double sampleRate = exportSampleRate;
    launchDetachedThread ([workGuard = backgroundGuard, formats, source, folder, cuts, bitDepth, sampleRate]
    {
        auto token = BackgroundWorkGuard::tryEnter (workGuard);
        if (! token || AudioRenderer::exportSlicesToDirectory (*formats, source, folder, cuts, bitDepth, sampleRate, nullptr))
            return;
        // The message needs nothing of the window.
        juce::MessageManager::callAsync ([name = source.getFileName()]
        {
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Export Slices",
                                                    "The slices of \"" + name + "\" could not all be written.");
        });
    });
}
