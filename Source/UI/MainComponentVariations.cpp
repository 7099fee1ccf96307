/*
 * Ties the main window to the making of sample variations: it builds the helper bridge and the job
 * controller, turns the controller's reports into tab, overlay and browser changes, and opens the
 * dialogs for requests and helper setup. A request goes from a dialog through
 * launchVariationDialog to the controller's requestVariation, and its outcome comes back through
 * the hooks set in wireVariationJobHooks. Two job keys link those reports to tabs, because a
 * queued job can start before the end of the previous one is reported. Database reads run on
 * browserPool and hand back a closure that checks the library generation before it touches the
 * window, since a wiped library gives old ids a new meaning. The bridge is created before the
 * controller that refers to it and destroyed after it.
 */
#include "MainComponent.h"

#include "CreateVariationDialog.h"
#include "TabManagerPanel.h"
#include "AlertBox.h"
#include "Controllers/GeneratorHelperLocator.h"
#include "Controllers/PreEncodeDispatcher.h"
#include "Controllers/SampleOperationsController.h"
#include "Platform/AppPaths.h"

#include <cmath>

// Builds the feature in a fixed order: the bridge first, because the controller is constructed
// with a reference to it, then the controller's callbacks, the overlay, and the job hooks last. To
// build it a second time, call stopVariationFeature first; otherwise the assignment below would
// destroy a bridge that the old controller still refers to.
void MainComponent::createVariationFeature()
{
    JUCE_ASSERT_MESSAGE_THREAD
    generatorBridge = std::make_unique<GeneratorHelperBridge>();

    // These are the paths to start from. Without a startup configuration the bridge keeps the
    // paths it was constructed with, and loadGeneratorSetupSettings further down may still replace
    // them.
    if (const auto config = GeneratorHelperLocator::startupConfiguration (GeneratorHelperLocator::currentPlaces()))
    {
        generatorBridge->workingDirectory = config->workingDirectory;
        generatorBridge->pythonPath = config->python;
        generatorBridge->scriptPath = config->script;
        // The startup script runs without extra arguments; a configuration chosen in the settings
        // brings its own in applyGeneratorSetup.
        generatorBridge->scriptArgs.clear();
    }
    // The helper's error output goes to a log file (each start begins it afresh); its last
    // lines go into the failure that needs them.
    generatorBridge->errorLog = helperErrorLogFile();
    generatorBridge->onStderrLine = [] (juce::String) {};

    variationController = std::make_unique<CreateVariationController> (database, *generatorBridge, formatManager,
                                                                       browserPool, backgroundGuard);
    // Has to come after the startup configuration: when the settings choose no helper, the look
    // falls back on the paths the bridge holds by now.
    loadGeneratorSetupSettings();

    auto& controller = *variationController;
    // These callbacks read the window's members at each call instead of holding copies, so a
    // changed export format, folder or loaded sample counts from the next call on. They capture
    // this directly, which relies on the controller being a member that stopVariationFeature
    // destroys.
    controller.ensureHelperAvailable = [this] { return ensureGeneratorHelperAvailable(); };
    controller.getEditorState = [this] { return currentEditorState(); };
    controller.getExportFormat = [this]
    {
        return CreateVariationController::exportFormatFrom (exportSampleRate, exportBitDepth, exportChannels,
                                                            audioEngine.deviceSampleRate.load());
    };
    controller.getExportFolder = [this]
    {
        // juce::File expects an absolute path and asserts on a relative one in debug builds, so an
        // unset or relative setting becomes an empty File here.
        return juce::File::isAbsolutePath (defaultExportFolder) ? juce::File (defaultExportFolder) : juce::File();
    };
    // The parameters travel with the call so that the same request can be made again, unchanged,
    // once a folder has been chosen.
    controller.onNeedExportFolder = [this] (int sampleId, VariationParams params)
    {
        chooseExportFolderThenRequest (sampleId, std::move (params));
    };
    // A job that goes on but left a file outside the library says where it is.
    controller.onJobWarning = [] (juce::String code, juce::String message)
    {
        // The dash between code and message is not ASCII. It goes through CharPointer_UTF8 because
        // a juce::String made from a plain char pointer expects ASCII text.
        AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Variation Files Kept",
                              code + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 ")) + message, "OK");
    };

    variationOverlay = std::make_unique<VariationProgressOverlay>();
    // addChildComponent adds the overlay without making it visible, so nothing shows until a job
    // begins.
    addChildComponent (*variationOverlay);
    layoutVariationOverlay();
    wireVariationJobHooks();
}

// Sets the bounds even while the overlay is hidden, so it has the right size when it appears. Only
// a visible overlay is raised, and the false passed to toFront keeps it from taking the keyboard
// focus.
void MainComponent::layoutVariationOverlay()
{
    if (variationOverlay == nullptr)
        return;
    variationOverlay->setBounds (getLocalBounds());
    if (variationOverlay->isVisible())
        variationOverlay->toFront (false);
}

// May be called when the feature was never created, or twice, since each pointer is checked first.
// The job hooks are cleared before the jobs are ended, or their last reports would reach a window
// that is closing. The controller then puts away its finished files before the helper is stopped.
void MainComponent::stopVariationFeature()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* tm = getTabManager())
        tm->onCancelPendingTab = nullptr;
    if (variationController != nullptr)
    {
        // A closing window shows nothing of the job it ends.
        auto& c = *variationController;
        c.onJobStarted = nullptr;
        c.onJobProgress = nullptr;
        c.onJobStatus = nullptr;
        c.onQueueCount = nullptr;
        c.onSlotImported = nullptr;
        c.onJobCompleted = nullptr;
        c.onJobFailed = nullptr;
        c.onJobCancelled = nullptr;
        c.onJobWarning = nullptr;
        // Closing is not a cancel: finished files are kept where failures keep theirs.
        c.stopKeepingFiles();
    }
    if (generatorBridge != nullptr)
        generatorBridge->stop();
    // The controller goes first because it refers to the bridge.
    variationController.reset();
    generatorBridge.reset();
}

// Ends the running job and the queue when the library is wiped, but keeps the controller and the
// bridge for later requests. It does nothing when the controller is idle and the queue is empty.
// Tabs, keys and overlay are reset here at once, without waiting for the callback that names the
// kept files.
void MainComponent::endVariationJobsForRemoveAll()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (variationController == nullptr
        || (! isVariationBusy() && variationController->getQueueLength() == 0))
        return;

    // Their sets and sources are being wiped: the jobs end as at a close, keeping what the
    // helper finished; the next request starts the helper again. Their steps may sit behind
    // a busy writer or in a slow drive: the files are kept after them, and said once they are.
    variationController->stopKeepingFilesAsync ([] (juce::StringArray kept)
    {
        if (! kept.isEmpty())
            AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Variation Files Kept",
                                           CreateVariationController::describeFiles ("Generated files kept", kept), "OK");
    });
    // Both keys are tried, because a job whose end has not been reported yet may still have its
    // pending tab beside that of its successor. A key of 0 finds no tab. The index is looked up
    // afresh in each pass, since removing one tab shifts those after it.
    for (const auto key : { runningVariationJobKey, previousVariationJobKey })
    {
        auto* tm = getTabManager();
        const int index = findPendingVariationTab (key);
        if (tm == nullptr || index < 0)
            continue;
        // The tab stops being pending before it is removed, so the removal is not taken for a
        // request to cancel a job. The set id of -1 says that no set belongs to it.
        tm->promotePendingToVariationSet (index, -1, "Cancelled");
        tm->removeTab (index);
    }
    runningVariationJobKey = 0;
    previousVariationJobKey = 0;
    variationQueuedCount = 0;
    // A value of -1.0 means that no job has progress to show; a running job holds 0.0 to 1.0.
    variationProgress = -1.0;
    if (variationOverlay != nullptr)
        variationOverlay->finish();
}

//==============================================================================
void MainComponent::wireVariationJobHooks()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* tm = getTabManager())
        tm->onCancelPendingTab = [this] (int index) { confirmCancelPendingTab (index); };

    // The controller must exist by now, which holds because createVariationFeature calls this
    // last. Hooks added here must also be cleared in stopVariationFeature, or they could still be
    // called while the window closes.
    auto& c = *variationController;
    c.onJobStarted = [this] (const VariationJob& job) { variationJobStarted (job); };
    c.onJobProgress = [this] (double pct, double) { variationJobProgress (pct); };
    c.onJobStatus = [this] (juce::String text) { variationJobStatus (text); };
    c.onQueueCount = [this] (int count) { variationQueueCount (count); };
    c.onSlotImported = [this] (int, int, bool first, int setId) { variationSlotImported (first, setId); };
    c.onJobCompleted = [this] (int setId, long long jobKey, juce::StringArray, juce::String label)
    {
        variationJobCompleted (setId, (juce::int64) jobKey, label);
    };
    c.onJobFailed = [this] (juce::String code, juce::String message) { variationJobFailed (code, message); };
    c.onJobCancelled = [this] { variationJobCancelled(); };
}

// Gives the tail of a pending tab's label: with two jobs waiting, 42 percent reads "42% (+2
// queued)", and with none waiting the tail is empty.
juce::String MainComponent::variationQueueSuffix() const
{
    return variationQueuedCount >= 1 ? " (+" + juce::String (variationQueuedCount) + " queued)" : juce::String();
}

// Returns the tab's index, or -1 when there is no tab panel, the key is 0 or the job's tab is no
// longer pending. Key 0 stands for no job and is refused before the search, so it cannot match a
// tab whose jobId is 0. Callers use a result of 0 or more as proof that getTabManager is not null.
int MainComponent::findPendingVariationTab (juce::int64 jobKey)
{
    auto* tm = getTabManager();
    if (tm == nullptr || jobKey == 0)
        return -1;
    for (size_t i = 0; i < tm->tabs.size(); ++i)
        if (tm->tabs[i].kind == TabManagerPanel::variationPendingKind && tm->tabs[i].jobId == jobKey)
            return (int) i;
    return -1;
}

int MainComponent::findRunningVariationTab()
{
    return findPendingVariationTab (runningVariationJobKey);
}

// Works out which job a failure or cancellation is about, as those reports carry no key, and
// clears that key. Say job 7 ends and queued job 8 has already started: previous is 7 and running
// is 8, so 7 is taken and 8 stays. With no successor, previous is 0 and the controller has no
// current job, so the running key is taken. If a job is still running and previous is 0, the
// report concerns no started job, and the result is 0.
juce::int64 MainComponent::takeEndedVariationJobKey()
{
    if (previousVariationJobKey != 0)
        return std::exchange (previousVariationJobKey, 0);
    const bool running = variationController != nullptr && variationController->getCurrentJob().has_value();
    return running ? 0 : std::exchange (runningVariationJobKey, 0);
}

// Makes this set the browser's only variation filter by clearing the source and variations-only
// filters. The set's source stays at -1 until the read started by markVariationSetSource lands.
// The rows are not queried here: both callers set refilterRequested themselves.
void MainComponent::showVariationSetInBrowser (int setId)
{
    auto* c = browserController.get();
    if (c == nullptr)
        return;
    c->variationSetId = setId;
    c->variationSourceId = -1;
    c->variationSetSourceId = -1;
    c->variationsOnly = false;
    markVariationSetSource (setId);
}

void MainComponent::markVariationSetSource (int setId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (setId < 0)
        return;
    // Read off the message thread: with every reader taken the read waits for the writer.
    // The rows are read again meanwhile; the source row is marked once this lands, while the
    // browser still shows this set of this library.
    const int library = database.getLibraryGeneration();
    // The worker receives the database pointer and plain values, not the window. Whatever it
    // returns is called later with the window as its argument; an empty return means there is
    // nothing to hand back.
    runInBackground (browserPool, [db = &database, setId, library] (const BackgroundWorkGuard& guard)
                                      -> GuardedJob::HandBack<MainComponent>
    {
        // The first of two generation checks. This one spares a read that has become pointless,
        // and the one in the hand-back catches a wipe that came after the read.
        if (guard.isShuttingDown() || db->getLibraryGeneration() != library)
            return {};
        const auto set = db->variations.getSet (setId);
        if (! set.has_value())
            return {};
        return [setId, library, sourceId = set->sourceSampleId] (MainComponent& self)
        {
            auto* c = self.browserController.get();
            if (c == nullptr || c->variationSetId != setId || self.database.getLibraryGeneration() != library)
                return;
            c->variationSetSourceId = sourceId;
            // Only the mark on the source row changes, not the rows themselves, so a repaint does
            // without a new query.
            if (auto* table = self.getSampleTable())
                table->repaint();
        };
    });
}

// Moves the running key to previous before storing the new one, which is what lets
// takeEndedVariationJobKey tell a late report about the old job from one about the new job. If the
// old job's end was already reported, its key is 0 by now and previous becomes 0 too.
void MainComponent::variationJobStarted (const VariationJob& job)
{
    // A queued job starts before the previous one's end is reported.
    previousVariationJobKey = runningVariationJobKey;
    runningVariationJobKey = job.jobKey;

    // The job key given to the tab is how later reports find it. The title comes from the source's
    // file name without folder or extension, so "/audio/kick.wav" gives "kick".
    if (auto* tm = getTabManager())
        tm->appendVariationPendingTab (job.jobKey,
                                       TabManagerPanel::makeVariationTitle (juce::File (job.sourcePath).getFileNameWithoutExtension()));
    variationProgress = 0.0;
    variationQueuedCount = variationController != nullptr ? variationController->getQueueLength() : 0;
    if (variationOverlay != nullptr)
    {
        variationOverlay->beginJob (job.params.count);
        // Follows beginJob because layoutVariationOverlay brings the overlay to the front only
        // when it is already visible.
        layoutVariationOverlay();
    }
}

// pct is on a scale of 0 to 100 while variationProgress is kept from 0 to 1. A pct of 42.7 labels
// the tab "42%", because the cast drops the fraction, and is stored as 0.427. The stored value is
// limited to its range; the tab gets pct as it came.
void MainComponent::variationJobProgress (double pct)
{
    if (const int index = findRunningVariationTab(); index >= 0)
        getTabManager()->setTabPending (index, pct, juce::String ((int) pct) + "%" + variationQueueSuffix());
    variationProgress = juce::jlimit (0.0, 1.0, pct * 0.01);
}

// A status text comes without a percentage, so the tab keeps the last one stored. When
// variationProgress is -1.0 the product is -100, which jmax turns into 0.
void MainComponent::variationJobStatus (const juce::String& text)
{
    if (const int index = findRunningVariationTab(); index >= 0)
        getTabManager()->setTabPending (index, juce::jmax (0.0, variationProgress * 100.0), text + variationQueueSuffix());
}

// Writes the label again so that the new count shows at once instead of at the next progress
// report. The label becomes the percentage, which takes the place of a status text until the next
// one arrives.
void MainComponent::variationQueueCount (int count)
{
    variationQueuedCount = count;
    if (const int index = findRunningVariationTab(); index >= 0)
    {
        const double pct = juce::jmax (0.0, variationProgress * 100.0);
        getTabManager()->setTabPending (index, pct, juce::String ((int) pct) + "%" + variationQueueSuffix());
    }
}

// Called once for each imported file. A negative setId leaves the browser's filter as it is, but
// the slot is still counted and a refresh is still requested.
void MainComponent::variationSlotImported (bool first, int setId)
{
    // The first slot shows the set while the job goes on; the rest only refresh it.
    if (setId >= 0 && first)
        showVariationSetInBrowser (setId);
    refilterRequested = true;
    if (variationOverlay != nullptr)
        variationOverlay->countSlot();
}

// Unlike a failure, a completion names its job, so the key is compared directly instead of being
// worked out. If it matches previous, a successor is already running and its key must stay.
void MainComponent::variationJobCompleted (int setId, juce::int64 jobKey, const juce::String& label)
{
    if (previousVariationJobKey == jobKey)
        previousVariationJobKey = 0;
    else if (runningVariationJobKey == jobKey)
        runningVariationJobKey = 0;

    // The browser switches to the finished set only if the job's tab is still pending. Someone who
    // closed that tab meanwhile is not pulled away from what they are looking at.
    if (const int index = findPendingVariationTab (jobKey); index >= 0)
    {
        // Cuts the label at its first " · var", so "kick · var 3" becomes "kick". A label without
        // that mark is used whole, because upToFirstOccurrenceOf returns the entire string when it
        // finds nothing.
        const auto name = label.upToFirstOccurrenceOf (juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 var")), false, false);
        getTabManager()->promotePendingToVariationSet (index, setId, TabManagerPanel::makeVariationTitle (name));
        showVariationSetInBrowser (setId);
    }

    // Whether or not its tab is still there, the new files are listed and analysed.
    refilterRequested = true;
    variationProgress = -1.0;
    // A queued job that has started meanwhile keeps its card.
    if (variationOverlay != nullptr && ! isVariationBusy())
        variationOverlay->finish();
    if (analysisManager != nullptr)
        analysisManager->trigger (false);
}

// Serves both for a job that broke off and for a request that was refused before it became a job.
// The message box appears in both cases, while tab, progress and overlay change only as far as the
// report concerns them.
void MainComponent::variationJobFailed (const juce::String& code, const juce::String& message)
{
    // A refused request, or a queued job that has started meanwhile, leaves the running
    // job's progress and card alone.
    const bool running = isVariationBusy();
    // For a request refused while another job runs this is 0, so the search below finds no tab and
    // none is marked as failed.
    const auto endedKey = takeEndedVariationJobKey();
    if (! running)
        variationProgress = -1.0;
    variationQueuedCount = variationController != nullptr ? variationController->getQueueLength() : 0;

    auto* tm = getTabManager();
    if (const int index = findPendingVariationTab (endedKey); index >= 0)
    {
        // No longer pending: closing it later asks nothing and cancels nothing.
        tm->promotePendingToVariationSet (index, -1, "Failed");
    }

    // The file browser has a creating overlay of its own, and the sample table is made visible
    // again along with its removal. It stays up only while the active tab is still pending, since
    // that tab's job goes on. This must follow the promotion above: until then the failed job's
    // own tab would count as pending and keep the overlay up. The range check also covers an
    // activeIndex of -1.
    if (fileBrowser != nullptr && fileBrowser->creatingOverlayVisible
        && (tm == nullptr || ! juce::isPositiveAndBelow (tm->activeIndex, (int) tm->tabs.size())
            || tm->tabs[(size_t) tm->activeIndex].kind != TabManagerPanel::variationPendingKind))
    {
        fileBrowser->creatingOverlayVisible = false;
        fileBrowser->creatingOverlayTick = 0;
        if (fileBrowser->sampleTable != nullptr)
            fileBrowser->sampleTable->setVisible (true);
        fileBrowser->repaint();
    }

    if (variationOverlay != nullptr && ! running)
        variationOverlay->failed (code);

    AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Variation Failed",
                          code + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 ")) + message, "OK");
}

// Handles only the shared state. The tab is dealt with where the cancel was asked for, in
// confirmCancelPendingTab, so none is searched for here.
void MainComponent::variationJobCancelled()
{
    const bool running = isVariationBusy();
    // The result is not needed, but the call is: it clears the ended job's key, which would
    // otherwise be taken for the subject of a later report.
    takeEndedVariationJobKey();
    if (! running)
    {
        variationProgress = -1.0;
        if (variationOverlay != nullptr)
            variationOverlay->finish();
    }
    variationQueuedCount = variationController != nullptr ? variationController->getQueueLength() : 0;
}

// Asks first, then treats the job and the tab separately. If the job ended while the question was
// open, nothing is cancelled; if its tab was promoted or closed meanwhile, no tab is removed. A
// job that completed in that time therefore keeps its tab with the finished set.
void MainComponent::confirmCancelPendingTab (int tabIndex)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* tm = getTabManager();
    if (tm == nullptr || ! juce::isPositiveAndBelow (tabIndex, (int) tm->tabs.size()))
        return;
    // The tab is found again by its job: the strip may change while the question is open.
    const auto jobKey = tm->tabs[(size_t) tabIndex].jobId;

    auto* alert = new juce::AlertWindow ("Cancel Generation?", "This will stop the active variation job and delete partial files.",
                                         juce::MessageBoxIconType::NoIcon, nullptr);
    // Only a result of 1 is acted on, so Escape, or any other way of closing the question, lets
    // the job run on.
    alert->addButton ("Cancel Job", 1, juce::KeyPress (juce::KeyPress::returnKey));
    alert->addButton ("Keep Running", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // The answer may come after the window is gone; the SafePointer is then null and the callback
    // returns.
    juce::Component::SafePointer<MainComponent> safe (this);
    AlertBox::show (*alert, juce::ModalCallbackFunction::create ([safe, jobKey] (int result)
                {
                    auto* self = safe.getComponent();
                    if (self == nullptr || result != 1)
                        return;
                    // Only this tab's job: the queue goes on with the next one.
                    auto* c = self->variationController.get();
                    if (c != nullptr && c->getCurrentJob().has_value() && c->getCurrentJob()->jobKey == jobKey)
                        c->cancelRunningJob();

                    auto* manager = self->getTabManager();
                    // Searches by the captured key, not by runningVariationJobKey, which the
                    // cancellation above may have cleared already through variationJobCancelled.
                    const int index = self->findPendingVariationTab (jobKey);
                    if (manager == nullptr || index < 0)
                        return;
                    // The removal's own switch queries the browser once.
                    self->skipNextVariationRefilter = index == manager->activeIndex;
                    manager->promotePendingToVariationSet (index, -1, "Cancelled");
                    // Cleared before removeTab, whose switch to another tab is the one that should
                    // query the browser. The flag was set only for the active tab, so removing a
                    // background tab has nothing to skip.
                    self->skipNextVariationRefilter = false;
                    manager->removeTab (index);
                }),
                true);
}

//==============================================================================
namespace
{
// Packs what the dispatcher may ask or call into plain callables. The lambdas hold raw pointers to
// the bridge and the controller, so a target is for immediate use and must not be kept;
// prepareGeneratorSources builds a new one in each hand-back. Without a bridge only the device is
// filled in.
PreEncodeDispatcher::Target generatorTarget (GeneratorHelperBridge* bridge, CreateVariationController* controller,
                                             juce::PropertiesFile* settings)
{
    PreEncodeDispatcher::Target target;
    // The target's own device is passed as the default, so a missing setting changes nothing.
    if (settings != nullptr)
        target.device = settings->getValue ("generatorDevice", target.device);
    if (bridge == nullptr)
        return target;
    target.isHelperReady = [bridge] { return bridge->getState() == GeneratorHelperBridge::ready; };
    if (controller != nullptr)
        target.isControllerIdle = [controller] { return controller->getState() == CreateVariationController::Idle; };
    target.preEncode = [bridge] (const juce::var& payload) { return bridge->preEncode (payload); };
    target.preGenerate = [bridge] (const juce::var& payload) { return bridge->preGenerate (payload); };
    target.warmSource = [bridge] (const juce::String& path, int bpm) { return bridge->warmSource (path, bpm); };
    return target;
}
} // namespace

// Lets a ready helper work ahead on samples that were just processed. The ids are picked from the
// batch here, their records are read on a worker, and the work is sent from the hand-back. If the
// helper is not ready the batch is dropped, not queued for later.
void MainComponent::prepareGeneratorSources (const std::vector<ProcessedAudio>& batch)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Every request needs a ready helper: for none, nothing is read.
    if (generatorBridge == nullptr || generatorBridge->getState() != GeneratorHelperBridge::ready)
        return;
    auto ids = PreEncodeDispatcher::candidateIds (batch);
    if (ids.empty())
        return;

    // Read off the message thread: with every reader taken the read waits for the writer.
    // Once "Remove ALL" has wiped this library, the ids name other samples (or none).
    const int library = database.getLibraryGeneration();
    runInBackground (browserPool, [db = &database, ids = std::move (ids), library, hook = generatorSourcesTestHook]
                                  (const BackgroundWorkGuard& guard) -> GuardedJob::HandBack<MainComponent>
    {
        if (guard.isShuttingDown() || db->getLibraryGeneration() != library)
            return {};
        auto records = PreEncodeDispatcher::usableRecords (ids, *db);
        // The hook is a copy captured on the message thread, so the worker does not reach into the
        // window for it. It runs after the read and before the check for empty records, so it is
        // called even when no record is usable.
        if (hook)
            hook (guard);
        if (records.empty())
            return {};
        // Made here, not in the hand-back: the app's own folder, but a look at the disk all the same.
        auto tokens = CreateVariationController::tokensCacheFolder();
        AppPaths::createPrivateFolder (tokens);
        return [records = std::move (records), library, tokens] (MainComponent& self)
        {
            // stopVariationFeature may have destroyed the bridge while the records were being
            // read, and generatorTarget would then have nothing to send them to.
            if (self.generatorBridge == nullptr || self.database.getLibraryGeneration() != library)
                return;
            // The helper and the variation state are asked again: either may have changed.
            const auto target = generatorTarget (self.generatorBridge.get(), self.variationController.get(),
                                                 self.properties.getFile());
            PreEncodeDispatcher::dispatchBackground (records, target, tokens);
            PreEncodeDispatcher::warm (records, target);
        };
    });
}

juce::File MainComponent::resolveGeneratorHelperDir() const
{
    return GeneratorHelperLocator::resolveHelperDir (GeneratorHelperLocator::currentPlaces());
}

namespace
{
// The result of one look at the disk, which may be gathered on a worker and is applied later by
// applyGeneratorSetup. config is empty when the settings choose no helper, yet configured can
// still be true, because the bridge's present paths are tested in that case. test holds a value
// only when the look was asked to run one.
struct GeneratorSetupLook
{
    std::optional<GeneratorHelperLocator::Configuration> config;
    bool configured = false;
    std::optional<GeneratorSetupDialogs::TestOutcome> test;
};

// Copies the values out of the properties file on the caller's thread, so the look itself can run
// on a worker without using that file. A null file gives empty settings.
GeneratorHelperLocator::Settings generatorSettingsOf (juce::PropertiesFile* file)
{
    GeneratorHelperLocator::Settings settings;
    if (file != nullptr)
    {
        settings.script = file->getValue ("generatorHelperScript");
        settings.python = file->getValue ("generatorPython");
        settings.modelCache = file->getValue ("generatorModelCache");
    }
    return settings;
}

// script and python: what the bridge runs now, kept when the settings choose nothing.
GeneratorSetupLook lookAtGeneratorSetup (const GeneratorHelperLocator::Settings& settings, juce::File script, juce::File python)
{
    GeneratorSetupLook look;
    look.config = GeneratorHelperLocator::settingsConfiguration (settings, GeneratorHelperLocator::currentPlaces());
    if (look.config)
    {
        // Both paths are replaced together, so a script from the settings is never tested with the
        // interpreter the bridge had before.
        script = look.config->script;
        python = look.config->python;
    }
    // Whatever chose it, a helper is available when the bridge has something to run.
    look.configured = script.existsAsFile() && python.existsAsFile();
    return look;
}
} // namespace

// Looks at the files on the calling thread, so generatorHelperConfigured is already right when
// this returns. reloadGeneratorSetupSettings takes the same look in the background.
void MainComponent::loadGeneratorSetupSettings()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (generatorBridge == nullptr)
        return;
    const auto look = lookAtGeneratorSetup (generatorSettingsOf (properties.getFile()), generatorBridge->scriptPath,
                                            generatorBridge->pythonPath);
    applyGeneratorSetup (look.config, look.configured);
}

// Without a configuration the bridge keeps its paths, but the flag is updated either way.
// ensureGeneratorHelperAvailable answers from that flag alone and does not go to the disk.
void MainComponent::applyGeneratorSetup (const std::optional<GeneratorHelperLocator::Configuration>& config, bool configured)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (generatorBridge == nullptr)
        return;
    if (config)
    {
        generatorBridge->pythonPath = config->python;
        generatorBridge->scriptPath = config->script;
        generatorBridge->scriptArgs = config->args;
        // Drops the working directory of the startup configuration, which belonged to another
        // script.
        generatorBridge->workingDirectory = juce::File();
    }
    generatorHelperConfigured = configured;
}

// Takes the settings and the bridge's paths by value before going to the background, so the worker
// uses neither the window nor the bridge. With test entries given, the worker also tests the
// paths; without them only the configuration is refreshed.
void MainComponent::reloadGeneratorSetupSettings (std::optional<GeneratorSetupDialogs::TechnicalEntries> test,
                                                  const GeneratorSetupDialogs::HelperPaths& paths)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (generatorBridge == nullptr)
        return;
    juce::Component::SafePointer<MainComponent> safe (this);
    generatorSetupLook.run<GeneratorSetupLook> (
        backgroundGuard,
        [settings = generatorSettingsOf (properties.getFile()), script = generatorBridge->scriptPath,
         python = generatorBridge->pythonPath, test, paths]
        {
            auto look = lookAtGeneratorSetup (settings, script, python);
            if (test)
                look.test = GeneratorSetupDialogs::testPaths (*test, paths);
            return look;
        },
        [safe] (GeneratorSetupLook look)
        {
            auto* self = safe.getComponent();
            if (self == nullptr || self->generatorBridge == nullptr)
                return;
            // Applied before the test, because testGeneratorSetup may start the helper, and it has
            // to start with the new paths.
            self->applyGeneratorSetup (look.config, look.configured);
            if (look.test)
                self->testGeneratorSetup (*look.test);
        });
}

juce::File MainComponent::helperErrorLogFile()
{
    return AppPaths::cacheFolder().getChildFile ("generator-helper.log");
}

juce::String MainComponent::helperUnavailableMessage()
{
    juce::String text = "Create Variation requires the Velto generator helper (Python). See the Setup Guide.\n\n";
    text << "No helper (a folder holding \"real_helper.py\") was found in:\n";
    for (auto& folder : GeneratorHelperLocator::searchedFolders (GeneratorHelperLocator::currentPlaces()))
        text << "  " << folder.getFullPathName() << "\n";
    if (auto* file = properties.getFile())
        if (const auto script = file->getValue ("generatorHelperScript"); script.isNotEmpty())
            text << "and the helper script set in Technical Setup is missing: " << script << "\n";
    text << "\nTo use a helper elsewhere: gear menu > \"Variation Setup...\" > \"Technical...\", enter its script "
            "and Python interpreter, then press Test. The Setup Guide is docs/generator-helper.md, linked from the README.";
    return text;
}

// When this returns false the user has already been told why, so callers simply return without a
// message of their own.
bool MainComponent::ensureGeneratorHelperAvailable()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (generatorHelperConfigured)
        return true;
    AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Create Variation Unavailable",
                          helperUnavailableMessage(), "OK");
    return false;
}

// Speaks only of the controller's state, not of waiting jobs; endVariationJobsForRemoveAll
// therefore asks for the queue length as well.
bool MainComponent::isVariationBusy() const
{
    return variationController != nullptr && variationController->getState() != CreateVariationController::Idle;
}

// Takes a copy of the editor and playback settings as they are at this moment. With no active
// sample the sample fields keep their defaults, while mode and pitch are still filled from the
// audio engine.
VariationRequest::EditorState MainComponent::currentEditorState() const
{
    VariationRequest::EditorState editor;
    if (activeSample != nullptr)
    {
        editor.loadedSampleId = activeSample->currentSampleId;
        editor.loadedPath = activeSample->currentFile.getFullPathName();
        editor.reverse = activeSample->reverse;
        editor.gain = activeSample->gain;
        editor.selectionStart = activeSample->selectionStart;
        editor.selectionEnd = activeSample->selectionEnd;
        editor.fadeIn = activeSample->fadeIn;
        editor.fadeOut = activeSample->fadeOut;
    }
    // As the sample plays: the engine holds the ratio the playback settings or tempo sync
    // set, a tempo ratio when stretching (the renderer reads it so too), else a pitch ratio.
    const auto mode = audioEngine.playbackMode.load();
    const double ratio = audioEngine.pitchRatio.load();
    editor.mode = (int) mode;
    // Turns a ratio into semitones: 2.0 gives 12, 0.5 gives -12 and 1.5 about 7.02. A ratio of
    // zero or less has no logarithm, so semitones then keeps its default.
    if (ratio > 0.0)
        editor.semitones = 12.0 * std::log2 (ratio);
    return editor;
}

// Takes up a request that lacked an export folder: once one is chosen, it is stored as the default
// and the request is made again with the same parameters. A cancelled chooser yields an empty
// File, which is not a directory, so nothing is stored and nothing requested.
void MainComponent::chooseExportFolderThenRequest (int sampleId, VariationParams params)
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::Component::SafePointer<MainComponent> safe (this);
    // The desktop's chooser leaves the window usable: once "Remove ALL" has wiped this
    // library meanwhile, sampleId names another sample, which nobody asked to vary.
    const int library = database.getLibraryGeneration();
    auto onChosen = [safe, sampleId, params, library] (const juce::File& folder)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || ! folder.isDirectory())
            return;
        // Stored before the library check on purpose: the chosen folder holds for the application,
        // so it is kept even when the request itself has to be dropped.
        self->defaultExportFolder = folder.getFullPathName();
        self->exportFolderLook.forget();
        self->saveSettings();
        if (self->database.getLibraryGeneration() != library)
        {
            AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Create Variation",
                                  "The library was removed meanwhile, so no variation was made.", "OK");
            return;
        }
        if (self->variationController != nullptr)
            self->variationController->requestVariation (sampleId, params);
    };
    // When this callable is set it takes the place of the file chooser below and receives the same
    // callback, so everything after the choice runs alike.
    if (chooseVariationFolder)
    {
        chooseVariationFolder (std::move (onChosen));
        return;
    }

    // It opens in a folder that exists: a missing one (no Documents folder) is offered only
    // as a name, with Open disabled, so pressing Open on what is shown did nothing. A drive
    // that does not answer in time is not waited for.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // If the look at the Documents folder takes longer than exportFolderLookLimitMs, the chooser
    // starts in the home folder, the same folder used when Documents does not exist.
    exportChooserLook.runWithin<juce::File> (exportFolderLookLimitMs, home, backgroundGuard,
                                             [home]
                                             {
                                                 const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
                                                 return documents.isDirectory() ? documents : home;
                                             },
                                             [safe, onChosen] (juce::File start)
                                             {
                                                 auto* self = safe.getComponent();
                                                 if (self == nullptr)
                                                     return;
                                                 // Kept as a member because launchAsync returns at
                                                 // once, and the chooser has to live until its
                                                 // callback has run.
                                                 self->variationFolderChooser = std::make_unique<juce::FileChooser> (
                                                     "Choose Default Export Folder for Generated Variations", start, juce::String(),
                                                     true, false, nullptr);
                                                 self->variationFolderChooser->launchAsync (
                                                     juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                                     [onChosen] (const juce::FileChooser& chooser) { onChosen (chooser.getResult()); });
                                             });
}

//==============================================================================
void MainComponent::showCreateVariationDialog (int sampleId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (variationController == nullptr || ! ensureGeneratorHelperAvailable())
        return;

    // The defaults double as fallbacks for missing settings. All three values are read here, on
    // the message thread, and carried through the worker to the dialog.
    int amount = GeneratorSetupDialogs::defaultAmount, count = GeneratorSetupDialogs::defaultCount;
    juce::String model = "vampnet";
    if (auto* file = properties.getFile())
    {
        amount = file->getIntValue ("varAmount", amount);
        count = file->getIntValue ("varCount", count);
        model = file->getValue ("generatorModelPreset", model);
    }
    // A sample without a row still opens the dialog; the request then says what is wrong.
    // Read off the message thread: with every reader taken the read waits for the writer.
    // Once "Remove ALL" has wiped this library, sampleId names another sample (or none).
    const int library = database.getLibraryGeneration();
    runInBackground (browserPool, [db = &database, sampleId, library, amount, count, model] (const BackgroundWorkGuard& guard)
                                      -> GuardedJob::HandBack<MainComponent>
    {
        if (guard.isShuttingDown() || db->getLibraryGeneration() != library)
            return {};
        // The record is read in the capture list, so the database call happens here on the worker,
        // when the closure is made, and not later when the window runs it.
        return [record = db->getSampleFullRecord (sampleId), sampleId, library, amount, count, model] (MainComponent& self)
        {
            if (self.variationController != nullptr && self.database.getLibraryGeneration() == library)
                self.launchVariationDialog (sampleId, record, amount, count, model);
        };
    });
}

// Returns true once the read is scheduled, whatever comes of it. The hand-back then opens the
// dialog with the set's values, falls back to the sample's own variation, tells the user that no
// helper is available, or does nothing if the library has been wiped.
bool MainComponent::showSetVariationDialog (int setId, int sourceId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The set and its source are read off the message thread (with every reader taken the
    // read waits for the writer); what follows happens when they land, in this library only.
    const int library = database.getLibraryGeneration();
    runInBackground (browserPool, [db = &database, setId, sourceId, library] (const BackgroundWorkGuard& guard)
                                      -> GuardedJob::HandBack<MainComponent>
    {
        if (guard.isShuttingDown() || db->getLibraryGeneration() != library)
            return {};
        auto set = db->variations.getSet (setId);
        std::optional<SampleRecord> source;
        // The source is read only for a set that exists. Otherwise it stays empty, and the
        // hand-back takes the fallback.
        if (set.has_value())
            source = db->getSampleFullRecord (sourceId);
        return [set = std::move (set), source = std::move (source), sourceId, library] (MainComponent& self)
        {
            if (self.database.getLibraryGeneration() != library)
                return;
            // Either unreadable: a variation of the sample itself, as its menu offers.
            if (! set.has_value() || ! source.has_value())
            {
                if (self.sampleOps != nullptr && self.sampleOps->onCreateVariation)
                    self.sampleOps->onCreateVariation (sourceId);
                return;
            }
            // Without a helper its setup is offered instead.
            if (self.variationController == nullptr || ! self.ensureGeneratorHelperAvailable())
                return;
            // More of a set starts from that set's own amount, count and model.
            self.launchVariationDialog (sourceId, source, set->amount, set->count,
                                        set->modelPreset.isNotEmpty() ? set->modelPreset : juce::String ("vampnet"));
        };
    });
    return true;
}

// The last step shared by both ways into the dialog. An empty record is allowed: tempo is then 0,
// key -1, loop false and the routing texts empty, and the request still goes out with the sample's
// id.
void MainComponent::launchVariationDialog (int sampleId, const std::optional<SampleRecord>& record, int amount, int count,
                                           const juce::String& modelPreset)
{
    const bool isLoop = record.has_value() && record->isLoop;
    // What the table shows, as the job will: a tempo or key set by hand over the detected one.
    const int bpm = record.has_value() ? record->effectiveBpm() : 0;
    const int keyCode = record.has_value() ? record->effectiveKey() : -1;
    const auto storedRouting = record.has_value() ? record->variationRoutingCategory : juce::String();
    const auto baseClass = record.has_value() ? CreateVariationDialog::computeAutoBaseClass (*record) : juce::String();
    const int pending = variationController != nullptr ? variationController->getQueueLength() : 0;
    // The device and the default prompt of "Variation Settings" go with every request.
    juce::String device = "auto", defaultPrompt;
    if (auto* file = properties.getFile())
    {
        device = file->getValue ("generatorDevice", device);
        defaultPrompt = file->getValue ("varDefaultPrompt").trim();
    }

    juce::Component::SafePointer<MainComponent> safe (this);
    // The callback holds copies of the tempo, model, device and default prompt, because record is
    // only a reference and need not outlive this call. The values with a chosen or target name
    // come from the dialog; the tempo does not, as the dialog is not given it.
    CreateVariationDialog::launch (this, amount, count, isLoop, pending, -1, keyCode, storedRouting, baseClass,
                                   [safe, sampleId, bpm, modelPreset, device, defaultPrompt]
                                   (int chosenAmount, int chosenCount, juce::String prompt, bool chosenLoop, int targetKey,
                                    juce::String routing)
                                   {
                                       auto* self = safe.getComponent();
                                       if (self == nullptr || self->variationController == nullptr)
                                           return;
                                       // Offered again the next time this sample is varied: stored on the
                                       // queue of edits (a busy writer never holds the window), while
                                       // this job takes the choice as it is.
                                       self->queueLibraryEdit ([sampleId, routing] (DatabaseManager& db)
                                                               {
                                                                   db.setVariationRoutingCategory (sampleId, routing);
                                                                   return 0;
                                                               },
                                                               {});

                                       VariationParams params;
                                       params.amount = chosenAmount;
                                       params.count = chosenCount;
                                       // Text from the dialog wins over the default prompt, and
                                       // the prompt counts as automatic only when both are empty.
                                       // With nothing typed and a default of "warm pad", the
                                       // prompt is "warm pad" and promptIsAuto is false.
                                       params.prompt = prompt.isNotEmpty() ? prompt : defaultPrompt;
                                       params.promptIsAuto = params.prompt.isEmpty();
                                       params.modelPreset = modelPreset;
                                       params.device = device;
                                       params.isLoop = chosenLoop;
                                       params.bpm = bpm;
                                       params.targetKey = targetKey;
                                       params.routingCategory = routing;
                                       self->variationController->requestVariation (sampleId, params);
                                   });
}

void MainComponent::showGeneratorSetupDialog()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* settings = properties.getFile();
    if (settings == nullptr)
        return;

    // release gives up the unique_ptr's ownership, so the window is not deleted when this function
    // returns while it is still open.
    auto* window = GeneratorSetupDialogs::createSettingsWindow (*settings).release();
    juce::Component::SafePointer<MainComponent> safe (this);
    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    AlertBox::show (*window, juce::ModalCallbackFunction::create ([safe, safeWindow] (int result)
                    {
                        auto* self = safe.getComponent();
                        if (self == nullptr || result == GeneratorSetupDialogs::cancelResult)
                            return;
                        // Returns before the save below, so the entries are stored only for a
                        // result that is neither cancel nor technical.
                        if (result == GeneratorSetupDialogs::technicalResult)
                        {
                            self->showVariationTechnicalSetupDialog();
                            return;
                        }
                        // The properties file is fetched again instead of capturing the pointer
                        // from above, and the window is checked too, since either may be gone by
                        // the time the answer arrives.
                        if (auto* file = self->properties.getFile(); file != nullptr && safeWindow != nullptr)
                            GeneratorSetupDialogs::saveSettingsWindow (*safeWindow, *file);
                    }));
}

void MainComponent::showVariationTechnicalSetupDialog()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* settings = properties.getFile();
    if (settings == nullptr)
        return;

    // The window says what it found: it opens once the helper's files have been looked at.
    juce::Component::SafePointer<MainComponent> safe (this);
    // The two settings are read in the capture list, on the message thread; only the search for
    // the files runs in the background. If the main window closes first, the dialog is not opened.
    technicalSetupLook.run<GeneratorSetupDialogs::HelperPaths> (
        backgroundGuard,
        [script = settings->getValue ("generatorHelperScript"), python = settings->getValue ("generatorPython")]
        {
            return GeneratorSetupDialogs::findPaths (GeneratorHelperLocator::resolveHelperDir (GeneratorHelperLocator::currentPlaces()),
                                                     script, python);
        },
        [safe] (GeneratorSetupDialogs::HelperPaths paths)
        {
            if (auto* self = safe.getComponent())
                self->openVariationTechnicalSetupDialog (paths);
        });
}

void MainComponent::openVariationTechnicalSetupDialog (const GeneratorSetupDialogs::HelperPaths& paths)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* settings = properties.getFile();
    if (settings == nullptr)
        return;
    // Without a bridge there is no state to ask for, so 0 is passed in its place, and the first
    // argument tells that case from a real state.
    const auto stateText = GeneratorSetupDialogs::helperStateText (generatorBridge != nullptr,
                                                                   generatorBridge != nullptr ? generatorBridge->getState() : 0);
    auto* window = GeneratorSetupDialogs::createTechnicalWindow (*settings, GeneratorSetupDialogs::technicalMessage (stateText, paths),
                                                                 paths).release();
    juce::Component::SafePointer<MainComponent> safe (this);
    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    AlertBox::show (*window, juce::ModalCallbackFunction::create ([safe, safeWindow, paths] (int result)
                    {
                        auto* self = safe.getComponent();
                        if (self == nullptr || result == GeneratorSetupDialogs::cancelResult || safeWindow == nullptr)
                            return;
                        auto* file = self->properties.getFile();
                        if (file == nullptr)
                            return;
                        // Saved before the reload, which reads the script and interpreter back
                        // from this same file.
                        const auto entries = GeneratorSetupDialogs::saveTechnicalWindow (*safeWindow, *file);
                        if (self->generatorBridge == nullptr)
                            return;
                        // The next start uses the new settings.
                        self->generatorBridge->stop();
                        // The helper has been stopped by now, so a test starts it with the new
                        // paths instead of questioning one that still runs with the old. Only the
                        // test button passes the entries along; any other accepted result reloads
                        // without testing.
                        self->reloadGeneratorSetupSettings (result == GeneratorSetupDialogs::testResult
                                                                ? std::optional (entries)
                                                                : std::nullopt,
                                                            paths);
                    }));
}

// Tests in two stages: the paths were already checked in the background, and if that passed the
// helper is started and asked for its status. The bridge is used here without a null check because
// the caller has just made one.
void MainComponent::testGeneratorSetup (const GeneratorSetupDialogs::TestOutcome& outcome)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto title = "Variation Setup " + juce::String::fromUTF8 ("\xe2\x80\x94") + " Test";
    auto show = [title] (const juce::String& message)
    {
        AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, title, message, "OK");
    };

    juce::String startError;
    // Only a stopped helper is started; in any other state it is asked as it is. A failed start
    // leaves its error text in startError, which leads to the message below instead of the
    // question.
    if (outcome.passed && generatorBridge->getState() == GeneratorHelperBridge::stopped)
        if (const auto started = generatorBridge->start(); started.failed())
            startError = started.getErrorMessage();
    if (! outcome.passed || startError.isNotEmpty())
    {
        show (GeneratorSetupDialogs::testMessage (outcome, startError));
        return;
    }

    // The verdict is what the helper says, once it says it (or fails to within the limit).
    juce::Component::SafePointer<MainComponent> safe (this);
    // Copied before asking, so the message names the limit read at this time even if the timing
    // changes while the answer is awaited.
    const int limitMs = generatorBridge->timing.setupStatusTimeoutMs;
    const bool asked = generatorBridge->askSetupStatus ([safe, outcome, limitMs, show] (GeneratorHelperBridge::SetupStatusReply reply)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->generatorBridge == nullptr)
            return;
        auto errors = self->generatorBridge->getRecentErrorOutput();
        // Keeps only the last lines. With a limit of 5, twelve lines lose their first 7; with
        // three lines the count is -2, and removeRange removes nothing for a negative count.
        errors.removeRange (0, errors.size() - CreateVariationController::errorLinesInMessage);
        show (GeneratorSetupDialogs::testAnswerMessage (outcome, reply, errors, limitMs));
    });
    // Covers a question that could not be put at all, so that the user still gets a message.
    if (! asked)
        show (GeneratorSetupDialogs::testMessage (outcome, "it stopped before it could be asked."));
}
