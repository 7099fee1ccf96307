/*
 * Takes a request for variations of a library sample through four stages: a check and a render on
 * the shared pool, generation in a helper process, and the move and database work on the import
 * pool. The message thread owns the job state and runs one job at a time, with later ones waiting
 * in a queue. Work done elsewhere comes back as posted callbacks, which are dropped when the
 * counter they captured (requestEpoch, generation, jobEpoch or endingToken) has moved on.
 * Generation starts once both the render and the helper are ready. A job that completes, fails or
 * is cancelled passes through resetForIdle, which starts the next queued job.
 */
#include "CreateVariationController.h"

#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"
#include "Platform/NoReplaceExport.h"
#include "Platform/SafeFileOps.h"
#include "Platform/ThreadStopping.h"
#include "Platform/PoolJobs.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <utility>

namespace
{
// Atomic because cvLog is also called from pool threads. It is set when a request arrives with
// nothing running or pending, so the times of jobs queued behind that one count from the same
// start.
std::atomic<double> timingOrigin { 0.0 };

// Timing lines on standard error when VELTO_CV_TIMING is set.
void cvLog (const juce::String& text)
{
    // Read once, at the first call: setting the variable later in the run changes nothing.
    static const bool enabled = std::getenv ("VELTO_CV_TIMING") != nullptr;
    if (! enabled)
        return;
    std::fprintf (stderr, "[cv-timing] %s t=%.2fms\n", text.toRawUTF8(), juce::Time::getMillisecondCounterHiRes() - timingOrigin.load());
    std::fflush (stderr);
}

// A null File or a folder already gone is a no-op. Jobs rely on this, since stagingDir is reset to
// a null File once a tidy-up step has taken the folder over.
void deleteFolder (const juce::File& folder)
{
    if (folder.getFullPathName().isNotEmpty() && folder.isDirectory())
        folder.deleteRecursively();
}

// juce::File expects an absolute path, and these strings can come from the helper, so an empty or
// relative one becomes a null File instead.
juce::File fileFromPath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

// The default renderSource. It runs on a pool thread and reports failure as a null File with the
// reason in error, which acceptRender turns into "render_failed".
juce::File renderWithRenderer (juce::AudioFormatManager& formats, const VariationJob& job, juce::String& error)
{
    return AudioRenderer::renderForVariation (formats, job.sourceFile, job.render, 32, 44100.0, 2, false, -1.0f,
                                              nullptr, &error);
}
} // namespace

CreateVariationController::CreateVariationController (DatabaseManager& databaseToUse, GeneratorHelperBridge& bridgeToUse,
                                                      juce::AudioFormatManager& formatsToUse, juce::ThreadPool& poolToUse,
                                                      std::shared_ptr<BackgroundWorkGuard> guardToUse)
    : database (databaseToUse), bridge (bridgeToUse), formats (formatsToUse), pool (poolToUse),
      guard (std::move (guardToUse))
{
    // The lambda captures the format manager and not this, because a render may still be running
    // when the controller is destroyed. The format manager therefore has to outlive the pool's
    // jobs.
    auto* formatManager = &formats;
    renderSource = [formatManager] (const VariationJob& job, juce::String& error)
    {
        return renderWithRenderer (*formatManager, job, error);
    };
    wireBridgeListeners();
}

CreateVariationController::~CreateVariationController()
{
    // A render still running finds a newer generation and drops its result.
    generation->fetch_add (1);
    // The steps still queued (an empty early set to remove) are the library's: they run.
    waitForImports();
    // A step still stuck behind the writer is let go, not killed inside SQLite: it holds only
    // the database, which the window then keeps.
    ThreadStopping::drainOrAbandon (importPool, 0);
    // From here on the weak references in posted callbacks give null, so a callback delivered
    // after destruction does nothing.
    masterReference.clear();
}

//==============================================================================
void CreateVariationController::runImport (std::function<ImportBack()> work)
{
    // Counted on the message thread before the step is queued, so a completion arriving right
    // after this call already sees the step as outstanding in finishWhenImportsDone.
    ++importsInFlight;
    juce::WeakReference<CreateVariationController> weak (this);
    // The work itself runs even if the job has ended by then. The captured epoch only decides
    // whether its result is still taken, so the work must capture copies and shared pointers and
    // not touch the controller.
    PoolJobs::add (*importPool, [weak, epoch = jobEpoch, work = std::move (work)]
    {
                ImportBack back;
                if (testHookImportStep)
                    testHookImportStep();
                try
                {
                    back = work();
                }
                catch (...)
                {
                    // A job whose step broke off cannot complete: it ends, keeping its files.
                    back = [] (CreateVariationController& self)
                    { self.failJob ("import_failed", "The generated files could not be added to the library."); };
                }
                // What work() returns is a second function, run here on the message thread with
                // the controller. That split keeps members such as importedIds and
                // handledStagedPaths off the import thread.
                juce::MessageManager::callAsync ([weak, epoch, back = std::move (back)]
                {
                    auto* self = weak.get();
                    // A result from an older epoch must not lower the count either: resetForIdle
                    // sets it to zero, so the decrement would be taken from the next job's steps.
                    if (self == nullptr || self->jobEpoch != epoch)
                        return;
                    --self->importsInFlight;
                    if (back)
                        back (*self);
                    // The step may have ended the job (and started the next one).
                    if (self->jobEpoch == epoch)
                        self->finishWhenImportsDone();
                });
    });
}

// Blocks the calling thread, polling every 2 ms, for at most importWaitLimitMs. On return the
// steps may still be running, and the callbacks they posted to the message thread have not been
// run yet.
void CreateVariationController::waitForImports()
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) importWaitLimitMs;
    while (importPool != nullptr && importPool->getNumJobs() > 0 && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (2);
}

//==============================================================================
bool CreateVariationController::requestVariation (int sampleId, VariationParams params)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (state.load() == Idle && pendingRequests.empty())
    {
        timingOrigin = juce::Time::getMillisecondCounterHiRes();
        cvLog ("requestVariation/enter");
    }

    // Without this hook the helper is taken to be available. When it says no, the request ends
    // here with no failure report from this class.
    if (ensureHelperAvailable && ! ensureHelperAvailable())
        return false;

    // Only a folder not set at all is refused here; whether a set one is still there is
    // looked at with the sample, off the message thread.
    const auto folder = exportFolder();
    if (folder.getFullPathName().isEmpty())
    {
        refuse (sampleId, params, VariationRequest::checkExportFolder (folder));
        return false;
    }

    PendingRequest request;
    request.sampleId = sampleId;
    request.params = std::move (params);
    // The editor state is taken now, so edits made while the check runs on the pool do not change
    // what was asked for.
    request.editor = getEditorState ? getEditorState() : VariationRequest::EditorState {};
    // This copy serves the check only. The import steps ask for the export folder again when they
    // are queued, so a folder changed in between is the one they use.
    request.exportFolder = folder;
    // A sample id means something only within one library. acceptRequest compares this number and
    // drops the request if the library was replaced during the check.
    request.libraryGeneration = database.getLibraryGeneration();
    pendingRequests.push_back (std::move (request));
    readNextRequest();
    // True means only that the request was taken for checking. A refusal can still follow through
    // onNeedExportFolder or onJobFailed.
    return true;
}

// Reads one request at a time, which keeps jobs in the order they were asked for. The request
// stays at the front of pendingRequests during the check, and acceptRequest takes it off.
void CreateVariationController::readNextRequest()
{
    if (requestBeingRead || pendingRequests.empty())
        return;
    requestBeingRead = true;

    const auto& next = pendingRequests.front();
    juce::WeakReference<CreateVariationController> weak (this);
    // The next request is read only once this one is answered, so an answer comes back even
    // when the pool drops the job unrun ("Remove ALL" empties the pools) or it starts too late.
    const auto answer = [weak, epoch = requestEpoch] (VariationRequest::Check check)
    {
        juce::MessageManager::callAsync ([weak, epoch, check = std::move (check)]
        {
            if (auto* self = weak.get())
                self->acceptRequest (epoch, check);
        });
    };
    // The flag starts true and the job sets it to false just before it answers. The deleter runs
    // when the last copy goes away with the job's closure, so a closure destroyed unrun, or one
    // that returns early because the guard gives no token, still finds true and answers
    // "source_missing". Either way exactly one answer is posted.
    auto unanswered = std::shared_ptr<std::atomic<bool>> (new std::atomic<bool> (true), [answer] (std::atomic<bool>* flag)
    {
        const bool dropped = flag->load();
        delete flag;
        if (! dropped)
            return;
        VariationRequest::Check check;
        check.code = "source_missing";
        check.message = "The selected sample could not be read from the library.";
        answer (std::move (check));
    });
    PoolJobs::add (pool, [answer, unanswered, db = &database, sampleId = next.sampleId, folder = next.exportFolder,
                          library = next.libraryGeneration, jobGuard = guard]
    {
                auto token = BackgroundWorkGuard::tryEnter (jobGuard);
                if (jobGuard != nullptr && ! token)
                    return;

                VariationRequest::Check check;
                // A library removed since: the id names another sample, or none; dropped on landing.
                if (db->getLibraryGeneration() == library)
                {
                    // An exception here would otherwise leave the request without its own reason,
                    // so it is turned into a refusal.
                    try
                    {
                        check = VariationRequest::check (sampleId, folder, *db);
                    }
                    catch (...)
                    {
                        check = {};
                        check.code = "source_missing";
                        check.message = "Could not resolve the selected sample row in the library.";
                    }
                }
                *unanswered = false;
                answer (std::move (check));
    });
}

// Receives the answer for the front request. The epoch test comes first because after a cancel the
// front may be a newer request than the one this answer belongs to.
void CreateVariationController::acceptRequest (int epoch, const VariationRequest::Check& check)
{
    if (epoch != requestEpoch || pendingRequests.empty())
        return;
    // Taken off the list, and the reading flag cleared, before any hook can run: a hook may cancel
    // or ask for another variation, and both change pendingRequests.
    auto request = std::move (pendingRequests.front());
    pendingRequests.pop_front();
    requestBeingRead = false;

    // Remove ALL drops the jobs of the old library quietly; this one was not started yet.
    if (database.getLibraryGeneration() == request.libraryGeneration)
        startOrQueue (request, check);
    // A hook above may have dropped the rest (a cancel) or started another read.
    readNextRequest();
}

// Turns an accepted check into a job and either starts it or puts it behind the running one.
void CreateVariationController::startOrQueue (const PendingRequest& request, const VariationRequest::Check& check)
{
    if (check.outcome != VariationRequest::Check::Outcome::accepted)
    {
        refuse (request.sampleId, request.params, check);
        return;
    }

    auto job = VariationRequest::buildJob (check.record, check.sourceFile, request.params, request.editor,
                                           juce::Time::currentTimeMillis(), juce::Random::getSystemRandom().nextInt64());
    // Taken from the request and not read anew, so the job stays tied to the library in which its
    // sample id was looked up.
    job.libraryGeneration = request.libraryGeneration;
    // The folder is made before the job is queued, so waiting jobs own one too. Whoever empties
    // the queue has to delete those folders, as requestCancel and endAllKeepingFiles do.
    if (VariationRequest::createStagingFolder (job) == juce::File())
    {
        if (onJobFailed)
            onJobFailed ("staging_failed", "Could not create a staging folder for the generated files.");
        return;
    }

    // The state stays non-idle while an ended job is being tidied up, so a request made in that
    // time waits for finishEnding instead of starting beside it.
    if (state.load() != Idle)
    {
        queue.push_back (std::move (job));
        if (onQueueCount)
            onQueueCount ((int) queue.size());
        return;
    }
    startJob (std::move (job), true);
}

// A missing export folder goes to its own hook with the sample and parameters, so the same request
// can be repeated once a folder is chosen. Without that hook it is reported as an ordinary
// failure.
void CreateVariationController::refuse (int sampleId, const VariationParams& params, const VariationRequest::Check& check)
{
    if (check.outcome == VariationRequest::Check::Outcome::needsExportFolder && onNeedExportFolder)
        onNeedExportFolder (sampleId, params);
    else if (onJobFailed)
        onJobFailed (check.code, check.message);
}

// The check already on the pool cannot be recalled, so its answer is made stale. If it was read
// under epoch 4 and this makes it 5, acceptRequest ignores it even when a new request is already
// at the front.
void CreateVariationController::dropPendingRequests()
{
    pendingRequests.clear();
    requestBeingRead = false;
    ++requestEpoch;
}

void CreateVariationController::startJob (VariationJob job, bool fromRequest)
{
    currentJob = std::move (job);
    // A fresh object for each job. Steps of an earlier job still on the import thread hold their
    // own track and cannot write a set id or member count into this one.
    track = std::make_shared<ImportTrack>();
    renderDone = false;
    // A helper left running by an earlier job may be ready already. Then only the render is waited
    // for.
    helperReady = bridge.getState() == GeneratorHelperBridge::ready;
    state = Rendering;
    if (fromRequest)
        cvLog ("state=Rendering");

    if (onJobStarted)
        onJobStarted (*currentJob);

    // The helper is started before the render is queued, so both go on at the same time and
    // tryDispatchGenerate waits for the slower one.
    if (bridge.getState() == GeneratorHelperBridge::stopped)
    {
        if (fromRequest)
            cvLog ("bridge.start (cold)");
        // A failed start is followed by one exit report, which ends this job with the reason.
        const auto started = bridge.start();
        // Kept for handleHelperGone, which uses it as the reason when the exit report arrives.
        startFailure = started.failed() ? started.getErrorMessage() : juce::String();
    }
    beginRenderAsync();
}

// Renders the source on the pool, or skips the render when the file can be sent unchanged, and
// posts the result to acceptRender.
void CreateVariationController::beginRenderAsync()
{
    if (! currentJob.has_value())
        return;

    // fetch_add gives the old value, so g is this render's own number: from 7 the counter goes to
    // 8 and g is 8. A cancel, a timeout, the helper's exit, a stop or destruction raises it again,
    // which makes this render stale.
    const int g = generation->fetch_add (1) + 1;
    // The job holds the counter itself, so it can still be read after the controller is gone.
    auto sharedGeneration = generation;
    juce::WeakReference<CreateVariationController> weak (this);
    // Copied on the message thread. Replacing renderSource later affects only renders begun after
    // that.
    auto render = renderSource;
    auto* formatManager = &formats;
    PoolJobs::add (pool, [job = *currentJob, g, sharedGeneration, weak, render, formatManager, jobGuard = guard]
    {
                auto token = BackgroundWorkGuard::tryEnter (jobGuard);
                if ((jobGuard != nullptr && ! token) || sharedGeneration->load() != g)
                    return;

                juce::File result;
                juce::String error;
                if (canSendSourceAsIs (job, *formatManager))
                {
                    result = job.sourceFile;
                    cvLog ("render: vanilla bypass");
                }
                else
                {
                    // Posted from the pool because hooks are called on the message thread. The
                    // number is checked again there, since the job may end before the message is
                    // delivered.
                    juce::MessageManager::callAsync ([weak, g, sharedGeneration]
                    {
                        if (auto* self = weak.get())
                            if (sharedGeneration->load() == g && self->onJobStatus)
                                self->onJobStatus ("Rendering...");
                    });
                    // A renderer that throws is treated like one that returned nothing: the null
                    // File makes acceptRender fail the job.
                    try
                    {
                        result = render ? render (job, error) : juce::File();
                    }
                    catch (...)
                    {
                        result = juce::File();
                        error = "The render failed.";
                    }
                    cvLog ("render: AudioRenderer done");
                }

                if (sharedGeneration->load() != g)
                    return;
                juce::MessageManager::callAsync ([weak, g, result, error]
                {
                    if (auto* self = weak.get())
                        self->acceptRender (g, result, error);
                });
    });
}

// The message thread's side of the render. Besides the number it checks ending, because a job that
// is being tidied up still has currentJob set and must not go on to generation.
void CreateVariationController::acceptRender (int generationAtStart, const juce::File& rendered, const juce::String& error)
{
    if (generation->load() != generationAtStart || ! currentJob.has_value() || ending != nullptr)
        return;

    // Sending the unedited source instead would give variations of something else.
    if (rendered == juce::File())
    {
        failJob ("render_failed", error.isNotEmpty() ? error : juce::String ("The source could not be rendered."));
        return;
    }

    currentJob->renderedFile = rendered;
    currentJob->renderedHash = {};
    renderDone = true;
    cvLog ("renderDone published");
    if (onJobStatus)
        onJobStatus ("Generating...");
    // Also called by handleReady. Whichever of the two comes second finds both flags set and
    // dispatches.
    tryDispatchGenerate();
}

// Sends the job to the helper once render and helper are both ready. The test for Rendering keeps
// it to one dispatch per job, since the state moves to Generating below.
void CreateVariationController::tryDispatchGenerate()
{
    if (state.load() != Rendering || ending != nullptr)
        return;
    if (! renderDone.load() || ! helperReady.load())
    {
        cvLog ("tryDispatch waiting (renderDone || helperReady)");
        return;
    }
    if (! currentJob.has_value())
        return;
    // A last look before the helper is put to work, as the render may have taken long enough for
    // the library to be replaced.
    if (endIfLibraryReplaced())
        return;

    const auto tokens = tokensCacheFolder();
    AppPaths::createPrivateFolder (tokens);
    const auto payload = buildGeneratePayload (*currentJob, tokens);
    // The set goes in first on the import thread; the slots that follow are attached to it.
    runImport ([db = &database, job = *currentJob, version = bridge.helperVersion, shared = track]() -> ImportBack
    {
        // Stays -1 when the library has changed and the write is skipped. A job without a set is
        // finished by completeWholeJob, which records the set itself.
        int setId = -1;
        db->writeIfLibrary (job.libraryGeneration, [&] { setId = VariationImporter (*db).createSetEarly (job, version); });
        // The id is held twice on purpose: track serves the later steps on the import thread,
        // while the function returned below copies it into currentJob for the message thread.
        shared->setId = setId;
        return [setId] (CreateVariationController& self)
        {
            if (self.currentJob.has_value())
                self.currentJob->setId = setId;
        };
    });

    // Set before the dispatch, because handleSlotReady accepts slots only while the state is
    // Generating.
    state = Generating;
    cvLog ("state=Generating (bridge.generate dispatch)");
    if (! bridge.dispatchGenerate ("generate", payload))
        failJob ("dispatch_failed", withErrorOutput ("Helper rejected generate command: it did not read the command, "
                                                     "so it was stopped. The next variation starts it again."));
}

//==============================================================================
bool CreateVariationController::requestCancel()
{
    // Drops everything: requests being checked, queued jobs with their staging folders, and the
    // running job. The result speaks only of the running job, so it can be false although queued
    // jobs were removed.
    JUCE_ASSERT_MESSAGE_THREAD
    dropPendingRequests();
    for (auto& job : queue)
        deleteFolder (job.stagingDir);
    queue.clear();
    return cancelRunningJob();
}

// Cancels the running job and leaves the queue alone, so the next queued job starts once this one
// is tidied up. Returns false when nothing runs or the job is already on its way out.
bool CreateVariationController::cancelRunningJob()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int s = state.load();
    if (s == Idle || s == Cancelling || ending != nullptr)
        return false;

    // Set before the bridge is asked. onCancelled and handleHelperGone look at this state to tell
    // the user's cancel, which deletes the files, from a helper that ended by itself, which keeps
    // them.
    state = Cancelling;
    if (bridge.requestCancel())
        return true;

    // No generation running (the render, or the helper still starting): end it here. A
    // helper that has not said "ready" yet is stopped with it, so that no later job waits
    // on it; its report of the stop is dropped once the next job starts the helper.
    generation->fetch_add (1);
    if (bridge.getState() == GeneratorHelperBridge::starting)
        bridge.stop();
    cancelJob();
    return true;
}

// Stops everything and waits, up to the limit of waitForImports, for the files to be moved. If
// that limit passes first, the tidy-up goes on but the list returned is empty.
juce::StringArray CreateVariationController::stopKeepingFiles()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto tidyUp = endAllKeepingFiles ({});
    waitForImports();
    // done is tested before kept is read, as the import thread fills kept first and sets done
    // last. Without that order the list could be read while it is being written.
    return tidyUp->done.load() ? tidyUp->kept : juce::StringArray();
}

// The same stop without the wait. whenKept is called on the message thread, and not at all if the
// controller is gone by then.
void CreateVariationController::stopKeepingFilesAsync (std::function<void (juce::StringArray)> whenKept)
{
    JUCE_ASSERT_MESSAGE_THREAD
    endAllKeepingFiles (std::move (whenKept));
}

// Shared by both stops. It empties the queue, stops the helper, queues one tidy-up step and
// returns to idle at once, while the returned Ending tells when the files have been dealt with.
std::shared_ptr<CreateVariationController::Ending>
CreateVariationController::endAllKeepingFiles (std::function<void (juce::StringArray)> whenKept)
{
    // Queued jobs have made nothing yet.
    dropPendingRequests();
    juce::Array<juce::File> queuedStaging;
    for (auto& job : queue)
        queuedStaging.add (job.stagingDir);
    queue.clear();
    generation->fetch_add (1);
    // The files move only once the helper has ended, so nothing is still being written then.
    const auto helperEnded = bridge.stop();
    helperReady = false;

    // A job already ending has its tidy-up queued: what it keeps is named with the rest, and
    // it reports nothing.
    auto ended = std::exchange (ending, nullptr);
    // The earlier end has already queued its step and will still post finishEnding. The new token
    // makes that call do nothing.
    if (ended != nullptr)
        ++endingToken;
    std::optional<VariationJob> job;
    bool cancelled = false;
    if (currentJob.has_value())
    {
        // Copied with its staging folder before that field is cleared below. From then on the
        // folder belongs to the tidy-up step alone.
        job = *currentJob;
        cancelled = state.load() == Cancelling;
        currentJob->stagingDir = juce::File();
    }

    // Behind the job's steps on the import thread, so what they are placing is in the export
    // folder or still in staging by then, and never with the window waiting for them.
    auto tidyUp = std::make_shared<Ending>();
    juce::WeakReference<CreateVariationController> weak (this);
    PoolJobs::add (*importPool, [weak, queuedStaging, ended, job, cancelled, folder = exportFolder(), tidyUp,
                                 helperEnded, whenKept = std::move (whenKept)]
    {
                // Waits without a time limit, which is acceptable on the import thread but would
                // freeze the window on the message thread.
                helperEnded->wait (-1);
                for (const auto& staging : queuedStaging)
                    deleteFolder (staging);
                juce::StringArray kept;
                // The earlier end's step was queued before this one, so by now its list is ready
                // and can be added to the result.
                if (ended != nullptr && ended->done.load())
                    kept = ended->kept;
                if (job.has_value())
                {
                    if (cancelled)
                        deleteFolder (job->stagingDir);
                    else
                        rescueStagedFiles (*job, folder, &kept);
                }
                tidyUp->kept = kept;
                tidyUp->done = true;
                if (whenKept)
                    juce::MessageManager::callAsync ([weak, kept, whenKept]
                    {
                        if (weak.get() != nullptr)
                            whenKept (kept);
                    });
    });
    // Has to come before resetForIdle, which clears the job and track it needs. It is queued after
    // the tidy-up and so also after any step that is still adding members.
    discardEarlySet();
    // The queue was emptied above, so this ends in Idle and starts no other job.
    resetForIdle();
    return tidyUp;
}

void CreateVariationController::cancelJob()
{
    endJob (true, {}, {});
}

void CreateVariationController::failJob (const juce::String& code, const juce::String& message)
{
    // A failure is not a cancel: whatever the helper finished stays the user's.
    endJob (false, code, message);
}

// The common end of cancelled and failed jobs. It queues the file work and returns, and the report
// follows from finishEnding. Until then currentJob and the state stay as they are, which keeps a
// new request in the queue.
void CreateVariationController::endJob (bool cancelled, const juce::String& code, const juce::String& message)
{
    if (ending != nullptr)
        return; // the first end is the one reported
    // With no job there are no files to deal with, so the outcome is reported at once.
    if (! currentJob.has_value())
    {
        resetForIdle();
        if (cancelled && onJobCancelled)
            onJobCancelled();
        if (! cancelled && onJobFailed)
            onJobFailed (code, message);
        return;
    }

    // Its steps may be waiting for a busy writer or converting a long file: the tidy-up
    // queues behind them instead of the window waiting for them. What they find is dropped.
    auto end = std::make_shared<Ending>();
    ending = end;
    const int token = ++endingToken;
    // Drops the results of steps still queued for this job. The steps themselves run, so a file
    // they place stays in the export folder.
    ++jobEpoch;
    completionWaiting = false;
    const auto job = *currentJob;
    currentJob->stagingDir = juce::File();
    juce::WeakReference<CreateVariationController> weak (this);
    // A helper just let go of (a missed limit) may still be writing until it has ended.
    PoolJobs::add (*importPool, [weak, token, cancelled, code, message, job, folder = exportFolder(), end,
                                 helperEnded = bridge.getLastEnding()]
    {
                helperEnded->wait (-1);
                auto full = message;
                if (cancelled)
                {
                    deleteFolder (job.stagingDir);
                }
                else
                {
                    juce::StringArray kept, stuck;
                    // Whatever is still a staged output after the rescue could not be moved. It is
                    // listed with its present path, so the message tells the user where each file
                    // is.
                    const auto staging = job.stagingDir;
                    rescueStagedFiles (job, folder, &kept);
                    if (staging.getFullPathName().isNotEmpty() && staging.isDirectory())
                        for (const auto& entry : juce::RangedDirectoryIterator (staging, true, "*", juce::File::findFiles))
                            if (VariationImporter::isStagedOutput (entry.getFile(), staging))
                                stuck.add (entry.getFile().getFullPathName());
                    if (! kept.isEmpty())
                        full << "\n" << describeFiles ("Generated files kept", kept);
                    if (! stuck.isEmpty())
                        full << "\n" << describeFiles ("Generated files left", stuck);
                    end->kept = kept;
                }
                end->done = true;
                juce::MessageManager::callAsync ([weak, token, cancelled, code, full]
                {
                    if (auto* self = weak.get())
                        self->finishEnding (token, cancelled, code, full);
                });
    });
    // Queued behind the tidy-up, so the early set is looked at only after the steps that might
    // still fill it.
    discardEarlySet();
}

// Back on the message thread after the tidy-up. The token has to match because a stop may have
// taken this end over, and a later job may have begun an end of its own.
void CreateVariationController::finishEnding (int token, bool cancelled, const juce::String& code, const juce::String& message)
{
    if (ending == nullptr || token != endingToken)
        return; // a stop took it over
    ending = nullptr;
    // Reset first: a queued job starts before this one's end is reported, as the window expects.
    resetForIdle();
    if (cancelled && onJobCancelled)
        onJobCancelled();
    if (! cancelled && onJobFailed)
        onJobFailed (code, message);
}

// Adds the tail of the helper's error output to a failure message, or returns the message
// unchanged when there is none.
juce::String CreateVariationController::withErrorOutput (const juce::String& message) const
{
    auto lines = bridge.getRecentErrorOutput();
    if (lines.isEmpty())
        return message;
    // Removes lines from the front so that the last ones stay. If the limit were 5, 8 lines would
    // lose the first 3, while 3 lines give a count of -2, for which removeRange removes nothing.
    lines.removeRange (0, lines.size() - errorLinesInMessage);
    auto text = message + "\n\nThe helper's last error output:\n" + lines.joinIntoString ("\n");
    if (bridge.errorLog != juce::File())
        text << "\n(All of it: " << bridge.errorLog.getFullPathName() << ")";
    return text;
}

// Groups the paths by folder, in the order the folders first appear. With the label Kept,
// /a/x.wav, /b/y.wav and /a/z.wav give two lines: "Kept in /a: x.wav, z.wav" and "Kept in /b:
// y.wav".
juce::String CreateVariationController::describeFiles (const juce::String& label, const juce::StringArray& paths)
{
    juce::StringArray folders;
    for (auto& path : paths)
        folders.addIfNotAlreadyThere (path.upToLastOccurrenceOf ("/", false, false));
    juce::StringArray lines;
    for (auto& folder : folders)
    {
        juce::StringArray names;
        for (auto& path : paths)
            if (path.upToLastOccurrenceOf ("/", false, false) == folder)
                names.add (path.fromLastOccurrenceOf ("/", false, false));
        lines.add (label + " in " + folder + ": " + names.joinIntoString (", "));
    }
    return lines.joinIntoString ("\n");
}

// Returns true when it has ended the job, and the caller must then return without using the job
// further. It is asked again at each stage, since the library can be replaced between any two of
// them.
bool CreateVariationController::endIfLibraryReplaced()
{
    if (! currentJob.has_value() || currentJob->libraryGeneration == database.getLibraryGeneration())
        return false;
    // Its set and source ids name nothing, or something else, in the new library.
    currentJob->setId = -1;
    failJob ("library_removed", "The library was removed while the job ran; nothing of it was added to the new one.");
    return true;
}

// Queues the removal of the set written before generation, for a job that did not complete.
void CreateVariationController::discardEarlySet()
{
    if (! currentJob.has_value())
        return;
    currentJob->setId = -1;
    if (track == nullptr)
        return;
    // After the steps that may still be adding to it; not in a library wiped since.
    PoolJobs::add (*importPool, [db = &database, shared = track, library = currentJob->libraryGeneration]
    {
                // The id is read when the step runs and not when it is queued, because the step
                // that creates the set may itself still be waiting at that moment.
                if (shared->setId >= 0)
                    db->writeIfLibrary (library, [&] { db->variations.removeEmptySet (shared->setId); });
                shared->setId = -1;
    });
}

// Clears what belongs to one job and starts the next queued one. On return currentJob and the
// state may already be those of the next job, so callers take copies of what they still want to
// report.
void CreateVariationController::resetForIdle()
{
    cvLog ("resetForIdle (total wall)");
    if (currentJob.has_value())
    {
        // The render is a temporary file and is deleted here. When the source was sent unchanged,
        // renderedFile is the user's own file, and the comparison with sourcePath is what keeps it
        // from being deleted.
        const auto& rendered = currentJob->renderedFile;
        if (rendered.getFullPathName().isNotEmpty() && rendered.existsAsFile()
            && rendered.getFullPathName() != currentJob->sourcePath)
            rendered.deleteFile();
    }
    currentJob.reset();
    renderDone = false;
    movedPaths.clear();
    movedLetters.clear();
    importedIds.clear();
    handledStagedPaths.clear();
    track = nullptr;
    // Makes import results still under way stale, which is why the count can be set to zero here
    // without waiting for them.
    ++jobEpoch;
    importsInFlight = 0;
    completionWaiting = false;
    state = Idle;

    if (! queue.empty() && state.load() == Idle)
    {
        // Moved out before it is popped, as startJob calls hooks that may change the queue.
        auto next = std::move (queue.front());
        queue.pop_front();
        startJob (std::move (next), false);
    }
}

//==============================================================================
void CreateVariationController::wireBridgeListeners()
{
    // The listeners hold a weak reference because the bridge is only referenced here and may
    // outlive the controller.
    juce::WeakReference<CreateVariationController> weak (this);
    bridge.onReady = [weak]
    {
        if (auto* self = weak.get())
            self->handleReady();
    };
    bridge.onProgress = [weak] (GeneratorHelperBridge::ProgressInfo info)
    {
        if (auto* self = weak.get())
            if (self->ending == nullptr && self->onJobProgress)
                self->onJobProgress (info.pct, info.eta);
    };
    bridge.onCompleted = [weak] (GeneratorHelperBridge::CompletedFiles files)
    {
        if (auto* self = weak.get())
            self->handleCompleted (files.files);
    };
    // A failure reported after the job has ended is ignored, otherwise the user would see an error
    // with no job behind it.
    bridge.onFailed = [weak] (GeneratorHelperBridge::FailedInfo info)
    {
        if (auto* self = weak.get())
            if (self->state.load() != Idle)
                self->failJob (info.code, info.message);
    };
    bridge.onCancelled = [weak]
    {
        auto* self = weak.get();
        if (self == nullptr)
            return;
        const int s = self->state.load();
        // Only a cancel the user asked for discards what the helper made.
        if (s == Idle || s == Cancelling)
            self->cancelJob();
        else
            self->failJob ("helper_cancelled", "The generator helper ended the job by itself.");
    };
    bridge.onSetupStatus = [] (GeneratorHelperBridge::SetupStatusInfo) {};
    bridge.onSlotReady = [weak] (GeneratorHelperBridge::SlotReady slot)
    {
        if (auto* self = weak.get())
            self->handleSlotReady (slot);
    };
    bridge.onExited = [weak]
    {
        if (auto* self = weak.get())
            self->handleHelperGone (false);
    };
    bridge.onStopped = [weak]
    {
        if (auto* self = weak.get())
            self->handleHelperGone (true);
    };
    bridge.onTimedOut = [weak] (GeneratorHelperBridge::TimeoutInfo info)
    {
        if (auto* self = weak.get())
            self->handleTimedOut (info);
    };
}

// Ends the job when the helper missed a limit, with a message that depends on what was being
// waited for: reading the command, saying "ready", or sending something while generating.
void CreateVariationController::handleTimedOut (const GeneratorHelperBridge::TimeoutInfo& info)
{
    if (state.load() == Idle)
        return;
    // A render still running for this job becomes stale.
    generation->fetch_add (1);
    helperReady = false;
    if (info.waitingFor == "write")
    {
        // As when the generate command itself could not be written.
        failJob ("dispatch_failed", withErrorOutput ("Helper rejected generate command: it did not read the command, "
                                                     "so it was stopped. The next variation starts it again."));
        return;
    }
    // The limit is shown in whole seconds: 90000 ms becomes "90 s".
    const auto seconds = juce::String (juce::roundToInt (info.limitMs / 1000.0));
    const auto what = info.waitingFor == "ready" ? "The generator helper did not say \"ready\" within " + seconds + " s."
                                                 : "The generator helper sent nothing for " + seconds + " s while generating.";
    failJob ("helper_timeout", withErrorOutput (what + " It was stopped; the next variation starts it again."));
}

// May come before or after the render is done. With no job in Rendering it only records that the
// helper is ready.
void CreateVariationController::handleReady()
{
    helperReady = true;
    cvLog ("bridge.onReady");
    tryDispatchGenerate();
}

// The helper's process is gone, either stopped by the owner or by itself. The most specific reason
// is reported: the user's cancel, then a failed start, then the stop, then an unexpected exit.
void CreateVariationController::handleHelperGone (bool stoppedByOwner)
{
    // Taken and cleared even when idle, so an old start failure is not given as the reason for a
    // later exit.
    const auto reason = startFailure;
    startFailure = {};
    const int s = state.load();
    if (s == Idle)
        return;

    generation->fetch_add (1);
    helperReady = false;
    if (s == Cancelling)
    {
        cancelJob();
        return;
    }
    if (reason.isNotEmpty())
        failJob ("helper_start_failed", withErrorOutput ("The generator helper could not be started: " + reason));
    else if (stoppedByOwner)
        failJob ("helper_stopped", "The generator helper was stopped before the job finished.");
    else
        failJob ("helper_exited", withErrorOutput ("The generator helper exited unexpectedly. "
                                                   "It restarts automatically on the next variation."));
}

//==============================================================================
void CreateVariationController::handleSlotReady (const GeneratorHelperBridge::SlotReady& slot)
{
    // Brings one finished file into the export folder and the library while the others are still
    // being generated. When it leaves a file in staging without claiming it, the completion deals
    // with that file.
    cvLog ("handleSlotReady slot=" + juce::String (slot.slot));
    if (state.load() != Generating || ! currentJob.has_value() || ending != nullptr)
        return;
    if (currentJob->libraryGeneration != database.getLibraryGeneration())
        return; // kept in staging; the completion ends the job
    const auto folder = exportFolder();
    const auto staged = fileFromPath (slot.path);
    if (! VariationRequest::isUsableExportFolder (folder) || ! VariationImporter::isStagedOutput (staged, currentJob->stagingDir))
        return; // taken at completion

    const auto letter = juce::String::charToString (VariationImporter::slotLetter (slot.slot, staged));
    const auto stem = VariationImporter::variationStem (*currentJob, letter[0]);
    // Claimed by this import: the completion takes it only if it comes back unplaced.
    handledStagedPaths.add (slot.path);
    runImport ([db = &database, library = currentJob->libraryGeneration, shared = track, staged, folder, stem, letter,
                format = exportFormat(), slotNumber = slot.slot, path = slot.path]() -> ImportBack
    {
        // The library is compared before the move, so a file of a job from a removed library stays
        // in staging.
        const auto placed = db->getLibraryGeneration() != library
                                ? juce::File()
                                : VariationImporter::placeInFolder (staged, folder, stem, format.sampleRate, format.bitDepth, format.channels);
        // Releases the claim so that the completion tries this file again. runImport calls this
        // function before finishWhenImportsDone, so a waiting completion already sees the file as
        // unclaimed.
        if (placed == juce::File())
            return [path] (CreateVariationController& self) { self.handledStagedPaths.removeString (path); };

        std::vector<int> ids;
        auto imported = VariationImporter::Result::failure ("library_removed", "The library was removed while the job ran.");
        db->writeIfLibrary (library, [&] { imported = VariationImporter (*db).importSamples ({ placed.getFullPathName() }, ids); });
        // The claim is kept here, because the file has already left staging and cannot be moved a
        // second time. The user gets a warning with its path and the job goes on.
        if (! imported.ok || ids.empty())
        {
            // The file stays in the export folder; a rescan can pick it up.
            return [imported, placed] (CreateVariationController& self)
            {
                if (self.onJobWarning)
                    self.onJobWarning (imported.ok ? juce::String ("import_failed") : imported.code,
                                       imported.message + "\n" + placed.getFullPathName());
            };
        }

        const int id = ids.front();
        // The set was created by a step queued before the generate command was sent, so its id is
        // known by now, or is negative if no set was written.
        if (shared->setId >= 0)
            db->writeIfLibrary (library, [&] { db->variations.attachMember (shared->setId, id, shared->members, letter); });
        // Members are numbered in the order they are imported, not by slot: if slot 2 is done
        // before slot 0, slot 2 gets position 0. The letter still follows the slot.
        ++shared->members;
        return [id, slotNumber, placed, letter] (CreateVariationController& self)
        {
            cvLog ("slotImported (move + DB)");
            // Determined before the id is added below, so it is true for the job's first imported
            // file only.
            const bool first = self.importedIds.empty();
            self.movedPaths.add (placed.getFullPathName());
            self.movedLetters.add (letter);
            self.importedIds.push_back (id);
            if (self.onSlotImported)
                self.onSlotImported (id, slotNumber, first, self.currentJob.has_value() ? self.currentJob->setId : -1);
        };
    });
}

// The helper has finished all files. They are not taken at once: the slots still being imported
// come first, so that no file is handled twice.
void CreateVariationController::handleCompleted (const juce::StringArray& files)
{
    if (ending != nullptr)
        return;
    if (currentJob.has_value())
        currentJob->outputFiles = files;
    state = Finalizing;
    cvLog ("finalizeStaging/enter");
    if (! currentJob.has_value())
    {
        resetForIdle();
        return;
    }
    if (endIfLibraryReplaced())
        return;
    // The call below finishes the job if no step is outstanding. Otherwise the callback of the
    // last step calls it again through runImport.
    completionWaiting = true;
    finishWhenImportsDone();
}

// Runs once per completion: the flag is cleared before the final step is queued, and that step's
// own callback then finds nothing left to do.
void CreateVariationController::finishWhenImportsDone()
{
    if (! completionWaiting || importsInFlight > 0 || ! currentJob.has_value())
        return;
    completionWaiting = false;
    // Checked again, since the library may have been replaced while the last slots were imported.
    if (endIfLibraryReplaced())
        return;
    auto job = *currentJob;
    // Without a set, or without any file imported so far, the files go in together. If 2 of 4
    // files are already in the library, only the other 2 are still to be placed.
    if (job.setId < 0 || importedIds.empty())
        completeWholeJob (std::move (job));
    else
        completeIncrementally (std::move (job));
}

// Fails the job and names files that lie in the export folder without being in the library.
// placedNotImported is false once the import has worked, since the files then have their rows.
void CreateVariationController::failPlaced (const VariationImporter::Result& result, const juce::StringArray& placed,
                                            bool placedNotImported)
{
    auto message = result.message;
    if (placedNotImported && ! placed.isEmpty())
        message << "\n" << describeFiles ("Not in the library, placed", placed);
    failJob (result.code, message);
}

namespace
{
// Used as the starting value of a result. writeIfLibrary does not run its function for a replaced
// library, so this failure is what remains then.
VariationImporter::Result libraryRemovedResult()
{
    return VariationImporter::Result::failure ("library_removed",
                                               "The library was removed while the job ran; nothing of it was added to the new one.");
}
} // namespace

// Moves, imports and links the files in one step on the import thread. Each part needs the one
// before it: the import takes the moved paths, and the set takes the ids the import gives.
void CreateVariationController::completeWholeJob (VariationJob job)
{
    runImport ([db = &database, job, folder = exportFolder(), format = exportFormat(), version = bridge.helperVersion]() mutable -> ImportBack
    {
        VariationImporter importer (*db);
        juce::StringArray moved, letters;
        const auto placed = importer.moveStagedFiles (job, folder, moved, letters, format.sampleRate, format.bitDepth, format.channels);
        // Files already placed in the export folder but not in the library are named; the
        // rest is kept by failJob.
        if (! placed.ok)
            return [placed, moved] (CreateVariationController& self) { self.failPlaced (placed, moved, true); };

        std::vector<int> ids;
        auto imported = libraryRemovedResult();
        db->writeIfLibrary (job.libraryGeneration, [&] { imported = importer.importSamples (moved, ids); });
        if (! imported.ok)
            return [imported, moved] (CreateVariationController& self) { self.failPlaced (imported, moved, true); };

        // The set written before generation gets the members; no second set.
        auto lineage = libraryRemovedResult();
        db->writeIfLibrary (job.libraryGeneration, [&]
        {
            lineage = job.setId >= 0 ? importer.attachLineage (job.setId, job, ids, letters)
                                     : importer.recordLineage (job, ids, letters, version);
        });
        if (! lineage.ok)
            return [lineage, moved] (CreateVariationController& self) { self.failPlaced (lineage, moved, false); };

        // From here outputFiles holds the places in the export folder instead of the staged paths,
        // and this is what the hooks receive.
        job.outputFiles = moved;
        job.setId = lineage.setId;
        return [job] (CreateVariationController& self)
        {
            // The returned function holds its own copy of the job, so it can still report it after
            // the reset has cleared currentJob or started the next job.
            self.resetForIdle();
            if (self.onJobCompleted)
                self.onJobCompleted (job.setId, (long long) job.jobKey, job.outputFiles, variationLabel (job));
            if (self.onJobFinished)
                self.onJobFinished (job);
        };
    });
}

// Finishes a job whose slots were partly or wholly imported along the way. It works on copies of
// the lists, since the members belong to the message thread, and adds the remaining files to them.
void CreateVariationController::completeIncrementally (VariationJob job)
{
    runImport ([db = &database, job, folder = exportFolder(), format = exportFormat(), handled = handledStagedPaths,
                finalIds = importedIds, finalPaths = movedPaths, finalLetters = movedLetters]() mutable -> ImportBack
    {
        VariationImporter importer (*db);
        const int library = job.libraryGeneration;
        juce::StringArray remaining;
        // The place each remaining file had in the full list. With outputs 0 to 3, of which 0 and
        // 2 are handled, this is 1 and 3. It goes to moveStagedFiles, which would otherwise see a
        // list that starts again at 0.
        std::vector<int> positions;
        for (int i = 0; i < job.outputFiles.size(); ++i)
        {
            const auto& path = job.outputFiles[i];
            if (! handled.contains (path) && VariationImporter::isStagedOutput (fileFromPath (path), job.stagingDir))
            {
                remaining.add (path);
                positions.push_back (i);
            }
        }

        // True only when nothing is left outside the library. It stays false if the export folder
        // is unusable, the move fails, or the library was replaced and the import function did not
        // run.
        bool clean = remaining.isEmpty();
        juce::StringArray notImported;
        if (! remaining.isEmpty() && VariationRequest::isUsableExportFolder (folder))
        {
            auto rest = job;
            rest.outputFiles = remaining;
            juce::StringArray newPaths, newLetters;
            const auto placed = importer.moveStagedFiles (rest, folder, newPaths, newLetters, format.sampleRate, format.bitDepth,
                                                          format.channels, positions);
            if (! placed.ok)
                notImported = newPaths; // placed before the move failed
            if (placed.ok)
            {
                std::vector<int> newIds;
                db->writeIfLibrary (library, [&] { clean = importer.importSamples (newPaths, newIds).ok; });
                if (! clean)
                    notImported = newPaths;
                if (clean)
                    for (size_t k = 0; k < newIds.size(); ++k)
                    {
                        // The size is read before the id is added, so positions continue from the
                        // slots already in: with 2 imported, the next two files get 2 and 3.
                        db->writeIfLibrary (library, [&]
                        { db->variations.attachMember (job.setId, newIds[k], (int) finalIds.size(), newLetters[(int) k]); });
                        finalIds.push_back (newIds[k]);
                        finalPaths.add (newPaths[(int) k]);
                        finalLetters.add (newLetters[(int) k]);
                    }
            }
        }

        db->writeIfLibrary (library, [&] { importer.finalizeLineage (finalIds, job.sampleId); });
        juce::String warningCode, warning;
        if (clean)
        {
            deleteFolder (job.stagingDir);
        }
        else
        {
            juce::StringArray kept;
            // Files that could not be placed are moved to the recovery folder. The job still
            // completes with what reached the library, and the rest becomes a warning instead of a
            // failure.
            rescueStagedFiles (job, folder, &kept);
            juce::StringArray lines;
            if (! notImported.isEmpty())
                lines.add (describeFiles ("Not in the library, placed", notImported));
            if (! kept.isEmpty())
                lines.add (describeFiles ("Kept", kept));
            if (! lines.isEmpty())
            {
                // "import_failed" is used only when files were placed without reaching the library
                // and none had to be kept elsewhere. Any kept file makes it "move_failed".
                warningCode = notImported.isEmpty() || ! kept.isEmpty() ? "move_failed" : "import_failed";
                warning = "Some generated files did not reach the library.\n" + lines.joinIntoString ("\n");
            }
        }

        job.outputFiles = finalPaths;
        return [job, warningCode, warning] (CreateVariationController& self)
        {
            if (warning.isNotEmpty() && self.onJobWarning)
                self.onJobWarning (warningCode, warning);
            self.resetForIdle();
            if (self.onJobCompleted)
                self.onJobCompleted (job.setId, (long long) job.jobKey, job.outputFiles, variationLabel (job));
            if (self.onJobFinished)
                self.onJobFinished (job);
        };
    });
}

// Moves the generated files of an unfinished job out of staging, adds their new paths to names and
// returns the folder they went to. The result is null when nothing was moved. It can take long,
// and the calls here are made on the import thread.
juce::File CreateVariationController::rescueStagedFiles (const VariationJob& job, const juce::File& folder, juce::StringArray* names)
{
    const auto staging = job.stagingDir;
    if (staging.getFullPathName().isEmpty() || ! staging.isDirectory())
        return {};

    // In the export folder when there is one, so the files sit where the user looks.
    const auto root = VariationRequest::isUsableExportFolder (folder) ? folder.getChildFile ("Velto Recovery")
                                                                      : AppPaths::dataFolder().getChildFile ("Recovered Variations");
    // Named after the staging folder, so files from different jobs stay apart.
    const auto target = root.getChildFile (staging.getFileName());
    juce::File result;
    for (const auto& entry : juce::RangedDirectoryIterator (staging, true, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        if (! VariationImporter::isStagedOutput (file, staging))
            continue;
        // Created only when there is a file to move, so a job without output leaves no empty
        // folder. If it cannot be created, the files stay in staging.
        if (! target.isDirectory() && ! target.createDirectory())
            return {};
        // A free name is looked for and the move refuses to replace, so a file already in the
        // folder is kept even if it appears between these two calls.
        const auto free = NoReplaceExport::nextFreeChild (target, file.getFileNameWithoutExtension(), file.getFileExtension());
        if (SafeFileOps::moveNoReplace (file, free).wasOk())
        {
            result = target;
            if (names != nullptr)
                names->add (free.getFullPathName());
        }
    }
    // Only what was moved out goes with the folder; anything that could not be moved stays.
    bool empty = true;
    // Looks through the folder again to find outputs that stayed. Other files do not count, so
    // they are deleted together with the staging folder.
    for (const auto& entry : juce::RangedDirectoryIterator (staging, true, "*", juce::File::findFiles))
        empty = empty && ! VariationImporter::isStagedOutput (entry.getFile(), staging);
    if (empty)
        deleteFolder (staging);
    return result;
}

//==============================================================================
CreateVariationController::ExportFormat CreateVariationController::exportFormatFrom (double exportSampleRate, int exportBitDepth,
                                                                                      int exportChannels, double deviceSampleRate)
{
    ExportFormat format;
    // A positive rate is used as it is, a negative one means the device's rate, and zero means
    // 44100. So -1 with a device at 48000 gives 48000, and -1 with no known device rate gives
    // 44100.
    if (exportSampleRate > 0.0)
        format.sampleRate = exportSampleRate;
    else if (exportSampleRate < 0.0 && deviceSampleRate > 0.0)
        format.sampleRate = deviceSampleRate;
    else
        format.sampleRate = 44100.0;
    // Zero or a negative value selects the default, here and for the channels.
    format.bitDepth = exportBitDepth > 0 ? exportBitDepth : 24;
    format.channels = exportChannels > 0 ? exportChannels : 2;
    return format;
}

// Builds the generate command's arguments. It needs renderedFile and stagingDir set, so it is
// called only after the render has been accepted.
juce::var CreateVariationController::buildGeneratePayload (const VariationJob& job, const juce::File& tokensCacheDir)
{
    auto* p = new juce::DynamicObject();
    // The render, or the source itself when nothing was edited.
    p->setProperty ("source_path", job.renderedFile.getFullPathName());
    p->setProperty ("rendered_hash", job.renderedHash);
    p->setProperty ("amount", job.params.amount);
    p->setProperty ("count", job.params.count);
    p->setProperty ("prompt", job.params.prompt);
    p->setProperty ("model_preset", job.params.modelPreset);
    p->setProperty ("device", job.params.device);
    p->setProperty ("seed", job.seed);
    p->setProperty ("output_dir", job.stagingDir.getFullPathName());
    p->setProperty ("sound_type", job.params.isLoop ? "loop" : "oneshot");
    p->setProperty ("category", job.categoryName);
    p->setProperty ("musical_key", job.musicalKey);
    p->setProperty ("bpm", job.params.bpm);
    p->setProperty ("source_key_int", job.sourceKeyInt);
    juce::Array<juce::var> tags;
    for (auto& tag : job.tags)
        tags.add (tag);
    p->setProperty ("tags", tags);
    p->setProperty ("pitch_conf", (double) job.pitchConfidence);
    p->setProperty ("onset_count_per_bar", (double) job.onsetCountPerBar);
    p->setProperty ("variation_routing_category", job.routingCategory);
    p->setProperty ("selection_frac", selectionFraction (job));
    p->setProperty ("pitch_shift_st", job.render.semitones);
    p->setProperty ("reverse", job.render.reverse);
    p->setProperty ("tokens_cache_dir", tokensCacheDir.getFullPathName());
    // Made from the unrendered source, while source_path names the render. The selection, pitch
    // shift and reverse are sent as properties of their own.
    p->setProperty ("cache_key", VariationRequest::computeStableSourceKey (job.sourceFile));
    // juce::var takes a counted reference to the object, which frees it with the last copy, so
    // there is no delete here.
    return juce::var (p);
}

// The part of the source that is selected, above 0 and at most 1. From 1.0 s to 3.0 s of an 8000
// ms source gives 2 / 8 = 0.25. A selection under 10 ms, or one whose end lies before its start,
// counts as the whole source. An unknown duration of 0 is raised to 1 ms for the division, and the
// cap then gives 1.
double CreateVariationController::selectionFraction (const VariationJob& job)
{
    const double length = juce::jmax (job.render.endSec - job.render.startSec, 0.0);
    if (length < 0.01)
        return 1.0;
    return juce::jmin (1.0, length / juce::jmax ((double) job.sourceDurationMs * 0.001, 0.001));
}

// Tells whether the render can be skipped because it would change nothing. It may open the audio
// file, so it is called on the pool. When in doubt, as with a file that cannot be opened, it
// answers false and the job is rendered.
bool CreateVariationController::canSendSourceAsIs (const VariationJob& job, juce::AudioFormatManager& formatManager)
{
    const auto& r = job.render;
    if (r.semitones != 0.0 || r.transposeSemitones != 0.0 || r.reverse || r.fadeInSec != 0.0 || r.fadeOutSec != 0.0
        || r.mode != 0)
        return false;
    if (! job.sourceFile.existsAsFile())
        return false;

    // The two ends are put in order first, so it does not matter which one comes first.
    const double lo = juce::jmin (r.startSec, r.endSec), hi = juce::jmax (r.startSec, r.endSec);
    // A selection under 10 ms counts as none, which means the whole file, as in selectionFraction.
    if (hi - lo < 0.01)
        return true;
    std::unique_ptr<juce::AudioFormatReader> reader (AudioRenderer::openSource (formatManager, job.sourceFile));
    if (reader == nullptr || reader->sampleRate <= 0.0)
        return false;
    const double length = (double) reader->lengthInSamples / reader->sampleRate;
    // Both ends may be off by 10 ms. For a 5 s file, 0.005 to 4.995 still counts as the whole
    // file, while a start at 0.02 needs a render.
    return lo <= 0.01 && hi >= length - 0.01;
}

// A source named kick.wav gives "kick", a middle dot, "var" and the job's tag. The dot is written
// as UTF-8 bytes, so it needs CharPointer_UTF8: a plain literal given to juce::String should hold
// ASCII only.
juce::String CreateVariationController::variationLabel (const VariationJob& job)
{
    return fileFromPath (job.sourcePath).getFileNameWithoutExtension() + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 var "))
           + VariationRequest::jobTag (job.sampleId, job.createdAt);
}

juce::File CreateVariationController::tokensCacheFolder()
{
    return AppPaths::cacheFolder().getChildFile ("tokens");
}

// Asked anew for each import step, so a change of settings during a job applies to the files
// placed after it.
CreateVariationController::ExportFormat CreateVariationController::exportFormat() const
{
    return getExportFormat ? getExportFormat() : ExportFormat {};
}

// Without the hook this is a null File, which requestVariation refuses as a folder not set.
juce::File CreateVariationController::exportFolder() const
{
    return getExportFolder ? getExportFolder() : juce::File();
}
