// Files and folders dropped on the window: one audio file becomes a reference match (the
// library's samples that sound most like it), anything else is enrolled.
#include "MainComponent.h"

#include "AlertBox.h"
#include "FileDropRouting.h"
#include "Audio/AudioFileOpener.h"
#include "Controllers/LibraryFolderController.h"
#include "Controllers/SampleBrowserController.h"
#include "Controllers/SampleOperationsController.h"
#include "Controllers/SimilarityEngine.h"
#include "Platform/DetachedThread.h"
#include "TabManagerPanel.h"
#include "UiSymbols.h"

bool MainComponent::isInterestedInFileDrag (const juce::StringArray&)
{
    return true;
}

void MainComponent::filesDropped (const juce::StringArray& files, int, int)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const bool enrolling = folderController != nullptr && folderController->enrolling.load();
    // A drop within the suppression window is the waveform's own drag coming back.
    switch (FileDropRouting::route (files, juce::Time::currentTimeMillis(), dropsSuppressedUntilMs, enrolling))
    {
        case FileDropRouting::Route::ignore:
            return;
        case FileDropRouting::Route::referenceMatch:
            startReferenceMatch (files[0]);
            return;
        case FileDropRouting::Route::enrol:
            // Claimed in one step: an enrolment that started meanwhile keeps the drop out.
            if (folderController != nullptr && ! folderController->enrolling.exchange (true))
                folderController->runEnrollment (files);
            return;
    }
}

void MainComponent::startReferenceMatch (const juce::String& path)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto analyse = analyseReferenceFile;
    if (! analyse)
    {
        // An engine of its own, owned by the job: the library's goes with a stop of the
        // analysis or a "Remove ALL", which must not wait for a dropped file. It stops at
        // the quit's flag.
        auto engine = std::make_shared<AnalysisEngine>();
        AudioFileOpener::registerFormats (engine->getFormatManager());
        analyse = [engine, guard = backgroundGuard] (const juce::File& file)
        {
            // An unreadable file gives the empty result, whose fingerprint matches nothing.
            ProcessedAudio result;
            engine->analyzeFileAsync (file, -1, guard->shuttingDown, [&result] (const ProcessedAudio& r) { result = r; });
            return result;
        };
    }

    juce::Component::SafePointer<MainComponent> safe (this);
    // Its matches are ids of this library: once "Remove ALL" has wiped it they name other samples.
    const int library = database.getLibraryGeneration();
    // The token keeps the database open while the worker reads it.
    launchDetachedThread ([workGuard = backgroundGuard, safe, analyse = std::move (analyse), path, slot = similarity,
                           db = &database, library]
    {
        auto token = BackgroundWorkGuard::tryEnter (workGuard);
        if (! token)
            return;
        const juce::File file (path);
        auto reference = analyse (file);
        if (workGuard->isShuttingDown())
            return;
        // Built on first use, as the menu's search does, here rather than on the message thread.
        auto engine = slot->current();
        if (engine == nullptr || engine->empty())
        {
            slot->bringUpToDate (*db, [workGuard] { return workGuard->isShuttingDown(); });
            engine = slot->current();
        }
        auto ids = engine != nullptr ? engine->findSimilar (reference.mfcc.data(), -1, SampleOperationsController::similarResultCount)
                                     : std::vector<int>();
        if (workGuard->isShuttingDown())
            return;
        juce::MessageManager::callAsync ([workGuard, safe, ids = std::move (ids), stem = file.getFileNameWithoutExtension(), path,
                                          library]
        {
            if (workGuard->isShuttingDown())
                return;
            if (auto* self = safe.getComponent(); self != nullptr && self->database.getLibraryGeneration() == library)
                self->showReferenceMatch (ids, stem, path);
        });
        // After the answer: the next search sees the fingerprints stored since.
        if (slot->stale.load() && ! workGuard->isShuttingDown())
            slot->bringUpToDate (*db, [workGuard] { return workGuard->isShuttingDown(); });
    });
}

void MainComponent::showReferenceMatch (const std::vector<int>& ids, const juce::String& stem, const juce::String& path)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (browserController == nullptr || fileBrowser == nullptr || getTabManager() == nullptr)
        return;

    if (ids.empty())
    {
        AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Reference Match",
                                       "No audio fingerprint yet " + UiSymbols::emDash() + " let analysis finish first.");
        return;
    }

    // The matches, nearest first, in a tab of their own.
    if (auto* tabs = getTabManager())
        tabs->appendReferenceMatchTab (FileDropRouting::referenceTitle (stem), path, ids);
}
