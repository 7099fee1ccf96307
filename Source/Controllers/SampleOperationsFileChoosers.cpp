// The sample menu's items that go through a file chooser: export with the current
// playback settings, slice export at the editor's transients, and relink.
#include "SampleOperationsController.h"

#include "SampleFileOperations.h"
#include "Audio/AudioRenderer.h"
#include "Controllers/FileNameRules.h"
#include "Database/DatabaseManager.h"
#include "Doctor/MissingRowRepairs.h"
#include "UI/AlertBox.h"
#include "UI/UiSymbols.h"

#include <algorithm>

void SampleOperationsController::launchFileChooser (const FileRequest& request,
                                                    std::function<void (const juce::File&)> onChosen)
{
    // Held here until it answers, so that a quit can close it.
    auto chooser = std::make_unique<juce::FileChooser> (request.title, request.initial, juce::String(), true, false);
    auto* launched = chooser.get();
    openChoosers.push_back (std::move (chooser));
    juce::WeakReference<SampleOperationsController> weak (this);
    launched->launchAsync (request.flags, [weak, launched, onChosen = std::move (onChosen)] (const juce::FileChooser& fc)
    {
        const auto chosen = fc.getResult();
        // Deleted once this returns: the chooser touches nothing of itself after its callback.
        std::unique_ptr<juce::FileChooser> answered;
        if (auto* self = weak.get())
        {
            auto& open = self->openChoosers;
            const auto it = std::find_if (open.begin(), open.end(), [launched] (const auto& c) { return c.get() == launched; });
            if (it != open.end())
            {
                answered = std::move (*it);
                open.erase (it);
            }
        }
        onChosen (chosen);
    });
}

void SampleOperationsController::closeFileChoosers()
{
    // Each one's end kills its desktop process or closes its window; no callback runs.
    auto closing = std::move (openChoosers);
    openChoosers.clear();
    closing.clear();
}

//==============================================================================
void SampleOperationsController::exportSample (const SampleRecord& record)
{
    const juce::File source (record.filePath);
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    const FileRequest request { "Export Sample", desktop.getChildFile (source.getFileName()),
                                juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                    | juce::FileBrowserComponent::warnAboutOverwriting };

    juce::WeakReference<SampleOperationsController> weak (this);
    chooseFile (request, [weak, record] (const juce::File& chosen)
                {
                    auto* self = weak.get();
                    if (self == nullptr || ! self->isOwnerAlive() || chosen == juce::File())
                        return;
                    // A folder that went away meanwhile: nothing to write into.
                    if (! chosen.getParentDirectory().isDirectory())
                        return;
                    // The file the chooser may just have asked to replace, as it is now.
                    self->exportToFile (record, chosen, SampleFileOperations::SeenFile::read (chosen));
                });
}

void SampleOperationsController::exportToFile (const SampleRecord& record, const juce::File& chosen,
                                              const SampleFileOperations::SeenFile& seenAtChoice)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const juce::File source (record.filePath);
    // A name typed into the chooser follows the rule of every name the user gives a file.
    if (const auto valid = FileNameRules::check (chosen.getFileName()); valid.failed())
    {
        AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Export Failed",
                                       "Export failed " + UiSymbols::emDash() + " " + valid.getErrorMessage());
        return;
    }

    struct RenderValues
    {
        double semitones = 0.0;
        float gain = 1.0f;
        int bitDepth = 24;
        double sampleRate = 44100.0;
        int channels = 2;
        int mode = 0;
        bool reverse = false;
        double fadeIn = 0.0, fadeOut = 0.0;
    } v;
    if (getPitchSemitones) v.semitones = getPitchSemitones();
    if (getDspGain) v.gain = getDspGain();
    if (getExportBitDepth) v.bitDepth = getExportBitDepth();
    if (getExportSampleRate) v.sampleRate = getExportSampleRate();
    if (getExportChannels) v.channels = getExportChannels();
    if (getPlaybackMode) v.mode = getPlaybackMode();
    // Reverse and fades belong to the sample in the editor; any other sample is exported
    // with the fades stored with it.
    if (isLoadedSample (record))
    {
        if (isReversed) v.reverse = isReversed();
        if (getFadeInSeconds) v.fadeIn = getFadeInSeconds();
        if (getFadeOutSeconds) v.fadeOut = getFadeOutSeconds();
    }
    else
    {
        const auto stored = getLeftEditState ? getLeftEditState (record.id) : database.editStates.getEditState (record.id);
        v.fadeIn = stored.fadeIn;
        v.fadeOut = stored.fadeOut;
    }

    auto* formats = &formatManager;
    auto* db = &database;
    const int library = database.getLibraryGeneration();
    // Stops at the quit's flag inside the render; the guard it reads lives as long as it.
    runWorker ([formats, db, library, source, chosen, seenAtChoice, v, workGuard = guard]
               {
                   const auto failedTitle = juce::String ("Export Failed");
                   const auto failedText = "Export failed " + UiSymbols::emDash() + " ";
                   const auto rendered = AudioRenderer::renderProcessed (*formats, source, 0.0, 0.0, v.semitones, v.gain,
                                                                         v.bitDepth, v.sampleRate, v.channels, v.mode,
                                                                         v.reverse, false, -0.1f, v.fadeIn, v.fadeOut,
                                                                         nullptr, &workGuard->shuttingDown);
                   if (workGuard->isShuttingDown())
                       return HandBack();
                   if (rendered.status >= AudioRenderer::RenderResult::Failed)
                       return alertHandBack (juce::MessageBoxIconType::WarningIcon, failedTitle,
                                             failedText + (rendered.error.isNotEmpty() ? rendered.error : "render error."));

                   const auto written = SampleFileOperations::writeExport (
                       rendered.file, rendered.status == AudioRenderer::RenderResult::Rendered, source, chosen, seenAtChoice);
                   if (written.failed())
                       return alertHandBack (juce::MessageBoxIconType::WarningIcon, failedTitle,
                                             failedText + written.getErrorMessage());
                   const auto done = alertHandBack (juce::MessageBoxIconType::InfoIcon, "Export Complete", "File exported successfully.");
                   // Written over another library sample's file: its stored peaks and analysis
                   // describe what was there, as after an edit of that file.
                   const auto replaced = db->getSampleIdByFilepath (chosen.getFullPathName());
                   if (! replaced.has_value())
                       return done;
                   return HandBack ([done, id = *replaced, library] (SampleOperationsController& c)
                   {
                       if (c.database.getLibraryGeneration() == library)
                       {
                           if (c.onSampleFileChanged)
                               c.onSampleFileChanged (id);
                           if (c.onReanalyze)
                               c.onReanalyze (id);
                       }
                       done (c);
                   });
               });
}

//==============================================================================
void SampleOperationsController::exportSlices (const SampleRecord& record)
{
    const juce::File source (record.filePath);
    const FileRequest request { "Select Destination Folder",
                                juce::File::getSpecialLocation (juce::File::userDesktopDirectory),
                                juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories };

    juce::WeakReference<SampleOperationsController> weak (this);
    chooseFile (request, [weak, source] (const juce::File& folder)
                {
                    auto* self = weak.get();
                    if (self == nullptr || ! self->isOwnerAlive() || ! folder.isDirectory())
                        return;
                    if (self->onExportSlices)
                        self->onExportSlices (source, folder);
                });
}

//==============================================================================
void SampleOperationsController::relinkSample (const SampleRecord& record)
{
    const FileRequest request { "Relink \"" + record.fileName + "\"",
                                juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                                juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles };

    juce::WeakReference<SampleOperationsController> weak (this);
    // The chooser leaves the window usable: once "Remove ALL" has wiped this library
    // meanwhile, the id names another sample, which must not be pointed at the file. The
    // row is also looked at again as the write happens: one relinked or moved with its
    // folder meanwhile, or whose file is back, keeps the file it names.
    const int library = database.getLibraryGeneration();
    const MissingRowRepairs::Seen seen { record.id, record.filePath };
    chooseFile (request, [weak, seen, library] (const juce::File& chosen)
                {
                    auto* self = weak.get();
                    if (self == nullptr || ! self->isOwnerAlive() || ! chosen.existsAsFile())
                        return;

                    auto* db = &self->database;
                    self->runWorker ([db, seen, chosen, library]() -> HandBack
                                     {
                                         const auto relink = MissingRowRepairs::relinkStillMissing (*db, library, seen, chosen);
                                         const bool relinked = relink.relinked();
                                         const auto message = relinked ? juce::String() : MissingRowRepairs::describe (relink, seen, chosen);
                                         return [id = seen.sampleId, relinked, message] (SampleOperationsController& c)
                                         {
                                             if (relinked)
                                             {
                                                 if (c.onSampleFileChanged)
                                                     c.onSampleFileChanged (id);
                                                 if (c.onSamplesChanged)
                                                     c.onSamplesChanged();
                                             }
                                             if (message.isNotEmpty())
                                                 AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                                                "Relink File", message);
                                         };
                                     });
                });
}
