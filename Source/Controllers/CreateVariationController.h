#pragma once

#include "GeneratorHelperBridge.h"
#include "VariationImporter.h"
#include "VariationJob.h"
#include "VariationRequest.h"
#include "Platform/BackgroundWorkGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DatabaseManager;

// Runs variation jobs one at a time with a queue behind: renders the source as edited (or
// takes it as it is), waits for the helper's "ready", writes the set record early and
// sends "generate"; takes each finished slot into the export folder and the library as it
// arrives; at completion takes the rest and records the lineage; and recovers from every
// failure (helper failure, exit, refusal to start, stop, render failure, import failure)
// by ending the job and starting the next one. Generated files are never deleted except
// by an explicit cancel: files that cannot be placed, or that are left when a job fails
// or times out, go to a recovery folder ("Velto Recovery" in the export folder) and the
// failure names each file outside the library with its folder. Failures that come from
// the helper carry the last lines of its error output.
//
// Owned by the main window, which fills the hooks and destroys it after cancelling it and
// stopping the bridge. Message thread: every operation, every hook, every bridge event.
// A request's sample is read on the given pool under the background guard, one request at
// a time so that jobs keep the order they were asked for; what was read comes back through
// callAsync and is dropped once the controller is gone, a cancel or stop has emptied the
// requests, or the library was removed since the request.
// The render runs on the given pool under the background guard, on a copy of the job; its
// result comes back through callAsync and is dropped when the controller is gone or a
// newer render, a cancel or a helper exit has happened since (the generation counter).
// A job's library and file work (its early set, each slot's import, the completion's) runs
// in order on an import thread of the controller's own, so that a busy writer or a long
// conversion never holds the window; its writes are library-checked, and what each step
// found comes back while its job still runs. The completion waits for the slots still on
// their way; a job that ends otherwise tidies its staging on that thread after its steps,
// and only then is it reported and the next job started.
class CreateVariationController
{
public:
    enum State
    {
        Idle = 0,
        Rendering = 1,
        Generating = 2,
        Cancelling = 3,
        Finalizing = 4
    };

    struct ExportFormat
    {
        double sampleRate = 44100.0;
        int bitDepth = 24;
        int channels = 2;
    };

    CreateVariationController (DatabaseManager& database, GeneratorHelperBridge& bridge,
                               juce::AudioFormatManager& formats, juce::ThreadPool& pool,
                               std::shared_ptr<BackgroundWorkGuard> guard);
    ~CreateVariationController();

    //==== hooks (message thread; an empty one is skipped)
    std::function<void (const VariationJob&)> onJobStarted;
    std::function<void (juce::String)> onJobStatus;
    std::function<void (double pct, double eta)> onJobProgress;
    std::function<void (const VariationJob&)> onJobFinished;
    std::function<void (juce::String code, juce::String message)> onJobFailed;
    std::function<void()> onJobCancelled;
    std::function<void (int)> onQueueCount;
    std::function<juce::File()> getExportFolder;
    std::function<void (int sampleId, VariationParams)> onNeedExportFolder;
    // jobKey is the job's unique key (VariationJob::jobKey).
    std::function<void (int setId, long long jobKey, juce::StringArray paths, juce::String label)> onJobCompleted;
    std::function<void (int sampleId, int slot, bool first, int setId)> onSlotImported;
    // Something went wrong that does not end the job (a slot kept but not enrolled).
    std::function<void (juce::String code, juce::String message)> onJobWarning;

    //==== what the controller asks of the main window
    std::function<bool()> ensureHelperAvailable;                  // empty: available
    std::function<VariationRequest::EditorState()> getEditorState; // empty: nothing loaded
    std::function<ExportFormat()> getExportFormat;                 // empty: 44.1 kHz, 24 bits, stereo
    // Renders the job's source with its snapshot; called on a pool thread with a copy of
    // the job. An empty File with the reason in `error` is a failure. Tests replace it.
    std::function<juce::File (const VariationJob&, juce::String& error)> renderSource;

    //==== operations (message thread)
    // Takes the request (true) once a helper is available and an export folder is set; its
    // sample and whether that folder is still there are then looked at off the message
    // thread, and the job starts or queues when the answer lands, or the request fails
    // through onJobFailed (or onNeedExportFolder).
    bool requestVariation (int sampleId, VariationParams params);
    // Empties the queue (requests still being read included) and cancels the running job.
    bool requestCancel();
    // Cancels the running job only; the queue then goes on with its next job.
    bool cancelRunningJob();
    // The window is closing: stops the helper and ends every job without asking. A quit is
    // not a cancel, so what the running job finished is kept (moved where failures keep
    // theirs); only a job the user already cancelled loses its files. Requests still being
    // read are dropped. Returns the kept paths.
    juce::StringArray stopKeepingFiles();
    // The same without waiting, for a window that goes on ("Remove ALL"): the files are kept
    // behind the job's steps on their thread, and whenKept gets their paths on the message
    // thread once they are, unless this controller is gone by then.
    void stopKeepingFilesAsync (std::function<void (juce::StringArray kept)> whenKept);

    // Tests: called on the import thread before each of a job's steps, so a test can hold
    // one as a busy writer or a slow drive would.
    static inline std::function<void()> testHookImportStep;

    int getState() const noexcept { return state.load(); }
    int getQueueLength() const noexcept { return (int) queue.size(); }
    const std::optional<VariationJob>& getCurrentJob() const noexcept { return currentJob; }

    //==== rules the steps above follow (public for tests)
    // Export settings (0 = default, a negative rate = the audio device's rate).
    static ExportFormat exportFormatFrom (double exportSampleRate, int exportBitDepth, int exportChannels,
                                          double deviceSampleRate);
    // The 23-key "generate" payload.
    static juce::var buildGeneratePayload (const VariationJob& job, const juce::File& tokensCacheDir);
    static double selectionFraction (const VariationJob& job);
    // True when the snapshot changes nothing the helper would hear (gain aside).
    static bool canSendSourceAsIs (const VariationJob& job, juce::AudioFormatManager& formats);
    // "<source name> · var <tag>".
    static juce::String variationLabel (const VariationJob& job);
    // <user data>/Velto/cache/tokens.
    static juce::File tokensCacheFolder();
    // "Label in <folder>: a.wav, b.wav" per folder, one line each; empty for no paths.
    static juce::String describeFiles (const juce::String& label, const juce::StringArray& paths);
    // How many of the helper's error lines a failure message carries.
    static constexpr int errorLinesInMessage = 8;

private:
    // A request taken, waiting for its sample to be read. The editor's state is the one at
    // the request: what the user heard when asking.
    struct PendingRequest
    {
        int sampleId = -1;
        VariationParams params;
        VariationRequest::EditorState editor;
        juce::File exportFolder;
        int libraryGeneration = 0;
    };
    void readNextRequest();
    void acceptRequest (int epoch, const VariationRequest::Check& check);
    void startOrQueue (const PendingRequest& request, const VariationRequest::Check& check);
    // A refused request's report: the export folder asked for, or the failure.
    void refuse (int sampleId, const VariationParams& params, const VariationRequest::Check& check);
    void dropPendingRequests();
    void startJob (VariationJob job, bool fromRequest);
    void beginRenderAsync();
    void acceptRender (int generationAtStart, const juce::File& rendered, const juce::String& error);
    void tryDispatchGenerate();
    void resetForIdle();
    // Ends the current job: staging removed, empty early set removed, reset, then the hook.
    // Generated files still in staging are kept (moved to the recovery folder) and named
    // in the message.
    void failJob (const juce::String& code, const juce::String& message);
    void cancelJob();
    // Both end here: the staging is tidied on the import thread behind the job's steps, then
    // the job is reset and reported (a cancel discards what the helper made).
    void endJob (bool cancelled, const juce::String& code, const juce::String& message);
    void finishEnding (int token, bool cancelled, const juce::String& code, const juce::String& message);
    void discardEarlySet();
    // The job's steps on the import thread: work returns what the message thread does with
    // its result, run only while the job it belongs to is still the current one.
    using ImportBack = std::function<void (CreateVariationController&)>;
    void runImport (std::function<ImportBack()> work);
    // The completion, once no slot is still being imported.
    void finishWhenImportsDone();
    // Waits, bounded, for the steps queued so far (at quit only).
    void waitForImports();
    // A failure of the completion; files already placed outside the library are named.
    void failPlaced (const VariationImporter::Result& result, const juce::StringArray& placed, bool placedNotImported);
    // A job from a library removed since ends here, its files kept and nothing written.
    bool endIfLibraryReplaced();
    // Moves whatever regular files are left in the staging folder into the recovery folder;
    // the folder they went to, or an empty File when there was nothing.
    // The names of the files moved are added to `names` when given.
    static juce::File rescueStagedFiles (const VariationJob& job, const juce::File& exportFolder, juce::StringArray* names = nullptr);
    // message + the helper's last error lines, when it wrote any.
    juce::String withErrorOutput (const juce::String& message) const;

    void wireBridgeListeners();
    void handleReady();
    void handleSlotReady (const GeneratorHelperBridge::SlotReady& slot);
    void handleCompleted (const juce::StringArray& files);
    void completeWholeJob (VariationJob job);
    void completeIncrementally (VariationJob job);
    void handleHelperGone (bool stoppedByOwner);
    void handleTimedOut (const GeneratorHelperBridge::TimeoutInfo& info);

    ExportFormat exportFormat() const;
    juce::File exportFolder() const;

    DatabaseManager& database;
    GeneratorHelperBridge& bridge;
    juce::AudioFormatManager& formats;
    juce::ThreadPool& pool;
    std::shared_ptr<BackgroundWorkGuard> guard;

    // What a job's steps share on the import thread (and only there).
    struct ImportTrack
    {
        int setId = -1;
        int members = 0;
    };
    std::shared_ptr<ImportTrack> track;
    std::unique_ptr<juce::ThreadPool> importPool = std::make_unique<juce::ThreadPool> (1);
    // Raised whenever a job ends: results of its steps that come back later are dropped.
    int jobEpoch = 0;
    int importsInFlight = 0;
    bool completionWaiting = false;
    // A job ending (not by its completion) while its tidy-up runs: nothing else ends it or
    // moves it on meanwhile. What the tidy-up kept is read by a stop that overtakes it.
    struct Ending
    {
        std::atomic<bool> done { false };
        juce::StringArray kept;
    };
    std::shared_ptr<Ending> ending;
    int endingToken = 0;
    // Both stops: every job ends, and the files are kept on the import thread behind the
    // steps; the returned state is done once they are.
    std::shared_ptr<Ending> endAllKeepingFiles (std::function<void (juce::StringArray)> whenKept);
    static constexpr int importWaitLimitMs = 15000;
    std::atomic<int> state { Idle };
    std::optional<VariationJob> currentJob;
    std::deque<VariationJob> queue;
    std::deque<PendingRequest> pendingRequests;
    bool requestBeingRead = false;
    // Raised when the pending requests are dropped: a read still on its way is then ignored.
    int requestEpoch = 0;
    std::atomic<bool> renderDone { false };
    std::atomic<bool> helperReady { false };
    // Shared with the render worker, which may outlive this object.
    std::shared_ptr<std::atomic<int>> generation = std::make_shared<std::atomic<int>> (0);
    juce::StringArray movedPaths;
    juce::StringArray movedLetters;
    std::vector<int> importedIds;
    juce::StringArray handledStagedPaths;
    // Why the last start of the helper failed; the exit report that follows carries it.
    juce::String startFailure;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CreateVariationController)
    JUCE_DECLARE_NON_COPYABLE (CreateVariationController)
};
