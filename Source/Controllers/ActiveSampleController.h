#pragma once

#include "Database/SampleEditStateRepository.h"
#include "Database/SampleRecord.h"
#include "Platform/BackgroundWorkGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class AudioEngine;
class DatabaseManager;

// The active sample: the one library sample the waveform editor shows and the transport
// plays, with its non-destructive edits, reverse, transient markers and measured levels.
// loadSample switches the engine to a sample (the previous sample's edits are saved by one
// writer thread in the order samples were left, the new sample's fades and gain restored
// from what was read ahead or waits to be saved, else from a read on a worker,
// its level estimated from the peak overview, and it starts at once through an audition
// voice where it can);
// analyze finds the markers and measures the levels of the active file in the background.
//
// Owned by the main window, which fills the hooks and reads and writes the public state.
// Message thread: every operation, every hook, every state field. Background jobs (edit
// state saves, the analysis on `pool`, the library RMS job on the analysis pool) hold the
// owner's BackgroundWorkGuard while they run, work on their own copies and a shared state
// block, and hand back through callAsync; they never touch this object, and results whose
// generation has moved on are dropped. The owner must wait on the guard before it destroys
// the engine, database, format manager and pools it handed in.
class ActiveSampleController
{
public:
    ActiveSampleController (AudioEngine* engine, DatabaseManager* database,
                            juce::AudioFormatManager* formatManager, juce::ThreadPool* pool,
                            std::shared_ptr<BackgroundWorkGuard> guard);
    ~ActiveSampleController();

    //==== hooks (an empty hook is not called; an empty value hook counts as 0)
    std::function<void (int row, bool autoplay)> onAuditionRow;
    std::function<void()> onAnalysisStarted;
    std::function<void (bool levelsFound)> onAnalysisFinished;
    std::function<void (const SampleRecord&, const juce::File&, bool autoplay, bool sameSample)> onSampleLoaded;
    std::function<void()> onLevelsApplied;
    std::function<void()> onPlaybackOptionsChanged;
    std::function<void()> onActiveSampleChanged;
    // Just before another sample's sound starts: what applies to its first block goes in here.
    std::function<void (const SampleRecord&)> onSoundStarting;
    std::function<void()> onTransientsChanged;
    // The loaded sample's stored edits, read on a worker because its load found them neither
    // read ahead nor waiting to be saved, landed and are in the state fields now.
    std::function<void()> onStoredEditsApplied;
    std::function<double()> getPitchSemitones;
    // The analysis scheduler's pool, for the library RMS job; nullptr while there is no
    // analysis manager. Called on the message thread only.
    std::function<juce::ThreadPool*()> getAnalysisPool;
    // Transients the user edited for a sample (threshold, mode) whose write still waits, if
    // any: its analysis restores them instead of the older list it would read. Called on the
    // analysis worker; it must stay safe to call after its owner has gone.
    using WaitingTransients = std::function<std::optional<std::vector<double>> (int sampleId, float threshold, int mode)>;
    WaitingTransients editedTransientsWaiting;

    //==== operations
    void loadSample (const SampleRecord& record, bool autoplay);
    void analyze (const juce::File& file);
    // As analyze, but a sample loaded less than quickLoadMs after the one before is analysed
    // only once it has stayed loaded settleMs: the rows a held key passes over are never
    // analysed, and their waveform never drawn a second time at the measured gain. Unless
    // `levelsWaitedFor` (the measured levels set the sound's gain).
    void analyzeOnceSettled (const juce::File& file, bool levelsWaitedFor);
    static constexpr double quickLoadMs = 150.0;
    static constexpr int settleMs = 70;
    // Makes the record the active sample for a quick preview (the galaxy's drag-through):
    // the left sample's edits are saved as on any switch, the new one's are not read, and
    // leaving it stores nothing, so a preview never costs or mixes up stored edits. A
    // later loadSample of it reads its edits in full. The caller loads the file.
    void beginQuickPreview (const SampleRecord& record);

    // Starts another sample's sound as loadSample (record, true) would, ahead of the load:
    // a browse step sounds its row before the table redraws for the new selection. The
    // next loadSample of that record finds its sound started; dropSoundAhead undoes one
    // that no load took (the row was not selected after all). Nothing for the active sample.
    void startSoundAhead (const SampleRecord& record);
    void dropSoundAhead();

    // The active sample's file goes (renamed, moved, trashed, replaced): its edits are kept
    // as when another sample is loaded, and no sample is active any more, so the next load
    // of it is a load of its own (its new file, waveform and transport), not a restart.
    void releaseSample();

    // The active sample's tempo changed in the library: its analysis landed, or the user set
    // (0: cleared) a tempo of their own. Other samples are ignored. True when the tempo the
    // editor goes by changed.
    bool takeAnalysedTempo (int sampleId, int bpm);
    bool takeManualTempo (int sampleId, int bpm);
    // What the grid, snapping and tempo sync go by: the user's tempo when set, else the
    // analysis'. 0 = none.
    int editorBpm() const noexcept { return currentManualBpm > 0 ? currentManualBpm : currentBpm; }

    // No sample is active any more, and nothing is stored for the left one (the library wipe:
    // its id names another sample now); results of its analysis still on their way land nowhere.
    void forgetSample();

    // The record is the active sample: by id when both have one, otherwise by the exact
    // (case-sensitive) full path.
    bool isSameSample (const SampleRecord& record) const;

    // The active sample's stored edits are still being read on a worker: until they land it
    // shows and keeps what its load set (a field the user sets meanwhile stays the user's).
    bool storedEditsPending() const noexcept { return arriving.has_value(); }

    // Moves on whenever a different sample becomes active.
    int getSampleGeneration() const noexcept { return shared->generation.load(); }

    // The edit state that leaving the active sample would store now.
    SampleEditStateRepository::EditState captureEditState() const;
    // The edit state a sample was left with: its save while that still waits for the writer,
    // else the stored one. The function may be called on any thread, also once this
    // controller has gone (it reads the library, which its caller must keep open).
    std::function<SampleEditStateRepository::EditState (int sampleId)> leftEditStates() const;
    // At quit, once background work has stopped: writes the edit states the writer did not
    // get to, then the loaded sample's own (its fades and selection are kept only when it is
    // left). Returns how many were written.
    int flushEdits();

    // Linear peak estimated from a 100-level overview (0..15 each); 1 without levels.
    static float estimatePeakFromOverview (const SampleRecord& record);
    static float displayGainFor (float calibration, float peak);

    // Peak of the first min(channels, 8) channels over the whole file; 0 when empty.
    static float readPeakLevel (juce::AudioFormatReader& reader, const std::function<bool()>& stop = {});

    //==== state (message thread)
    int currentSampleId = -1;
    juce::File currentFile;
    int currentBpm = 0;
    int currentManualBpm = 0;
    int pendingAuditionTicks = -1;
    int pendingAuditionRow = -1;
    bool pendingAuditionAutoplay = false;
    int auditionHoldTicks = 0;
    std::vector<double> transients;
    bool transientsEdited = false;
    // A marker the user moved, added or removed: a detection started before it neither
    // replaces the list on screen nor writes over the user's list.
    void markTransientsEdited() noexcept;
    float transientThreshold = 0.0f;
    float shownTransientThreshold = 0.0f;
    int transientMode = 0;
    double selectionStart = 0.0, selectionEnd = 0.0;
    double fadeIn = 0.0, fadeOut = 0.0;
    int dragMode = 0;
    int dragTransientIndex = -1;
    float peakLevel = 1.0f;
    float rmsLevel = 0.0f;
    float displayGain = 1.0f;
    float verticalCalibration = 1.0f;
    bool loopEnabled = false;
    bool reverse = false;
    bool reverseSticky = true;
    float gain = 1.0f;
    // The active sample came from beginQuickPreview.
    bool quickPreview = false;

    static constexpr int hopFrames = 256;
    // Tests: called at each hop of the active file's transient walk, on its worker.
    static inline std::function<void()> testHookEachHop;
    // Tests: called on the worker as the active file's analysis hands its result back.
    static inline std::function<void()> testHookBeforeResult;
    static constexpr float maxRestoredGain = 4.0f;

private:
    enum Field : unsigned
    {
        selectionField = 1,
        fadeInField = 2,
        fadeOutField = 4,
        gainField = 8,
        allFields = 15
    };

    // Shared with the jobs, so it outlives this object while they run.
    struct SharedState
    {
        std::atomic<int> generation { 0 };
        std::atomic<juce::uint64> transientEdits { 0 };

        // Edit states handed to a save thread and not yet written, newest per sample, so
        // that coming straight back to a sample restores what was just left behind, and an
        // older save that runs late never overwrites a newer one.
        struct PendingSave
        {
            juce::uint64 sequence = 0;
            SampleEditStateRepository::EditState state;
            // Dropped, not written, once this library is wiped (its id names another sample).
            int libraryGeneration = -1;
            // The fields that are the user's; the others keep what the library holds (the
            // sample was left before its stored edits were read).
            unsigned fields = allFields;
        };
        std::mutex pendingMutex;
        std::map<int, PendingSave> pendingSaves;
        juce::uint64 nextSequence = 0;
        std::mutex writeMutex; // one save writes at a time

        // The one writer thread takes the saves in the order they were made: (id, sequence),
        // under pendingMutex. Started with the first save; it ends once stopping is raised
        // and nothing is left to write.
        std::deque<std::pair<int, juce::uint64>> queued;
        std::condition_variable wake;
        bool writerRunning = false;
        bool stopping = false;
    };

    struct AnalysisResult
    {
        int generation = 0;
        std::vector<double> transients;
        bool edited = false;
        juce::uint64 transientEdits = 0; // the user's marker edits when the walk began
        float peak = 0.0f;
        float rms = 0.0f;
        float threshold = 0.0f;
        bool failed = false; // the file could not be read: only the failure is reported
    };

    struct AnalysisRequest
    {
        int generation = 0;
        float threshold = 0.0f;
        int mode = 0;
        juce::uint64 transientEdits = 0;
        int sampleId = -1;
        float libraryRms = 0.0f;
        juce::File file;
        // What it finds is stored only while this library is the open one.
        int libraryGeneration = -1;
        WaitingTransients editedTransientsWaiting;
    };

    void saveLeftSample (int previousId);

    // A load whose stored edits are read on a worker: what it set, to tell the fields the user
    // changed before they landed.
    struct Arriving
    {
        int generation = 0;
        double selectionStart = 0.0, selectionEnd = 0.0, fadeIn = 0.0, fadeOut = 0.0;
        float gain = 1.0f;
    };
    std::optional<Arriving> arriving;
    unsigned fieldsSetSinceLoad() const;
    void readStoredEdits (int sampleId);
    void storedEditsRead (int generation, const SampleEditStateRepository::EditState& stored);
    // The save's own fields over what is stored.
    static SampleEditStateRepository::EditState overStored (const SampleEditStateRepository::EditState& stored,
                                                            const SharedState::PendingSave& save);
    // A save of fewer than all fields takes the others from the sample's save still waiting.
    static SharedState::PendingSave combinedSave (const std::map<int, SharedState::PendingSave>& saves, int sampleId,
                                                  SharedState::PendingSave newer);
    void startPlayback (const SampleRecord& record, const juce::File& file, bool autoplay);
    // What ends the sound before another starts, and the reverse setting it starts with.
    void stopForNextSound();
    int soundAheadId = -1; // the record whose sound startSoundAhead started, until its load
    void restartSameSample (const SampleRecord& record, const juce::File& file, bool autoplay);
    bool takeTempo (int sampleId, int& tempo, int bpm);
    void applyAnalysisResult (const AnalysisResult& result);
    // `libraryGeneration`: the library the id was read in (a wiped one's ids name other samples).
    void queueLibraryRmsJob (int sampleId, const juce::File& file, int libraryGeneration);

    // The save writer's thread body and one queued save.
    static void runSaveWriter (std::shared_ptr<SharedState> shared, DatabaseManager* database,
                               std::shared_ptr<BackgroundWorkGuard> guard);
    static void writeQueuedSave (SharedState& shared, DatabaseManager* database, const std::shared_ptr<BackgroundWorkGuard>& guard,
                                 int sampleId, juce::uint64 sequence);
    // A save of the sample waiting for the writer, else the stored state.
    static SampleEditStateRepository::EditState editStateAsLeft (SharedState& shared, DatabaseManager* database, int sampleId);
    // ActiveSampleControllerAnalysis.cpp: pool-thread bodies.
    static void runAnalysisJob (const AnalysisRequest& request, std::shared_ptr<SharedState> shared,
                                std::shared_ptr<BackgroundWorkGuard> guard, DatabaseManager* database,
                                juce::AudioFormatManager* formatManager,
                                juce::WeakReference<ActiveSampleController> self);
    static void runLibraryRmsJob (int sampleId, const juce::File& file, std::shared_ptr<BackgroundWorkGuard> guard,
                                  DatabaseManager* database, juce::AudioFormatManager* formatManager, int libraryGeneration);

    double lastSettledRequestMs = -1.0e9; // analyzeOnceSettled's previous call

    AudioEngine* engine = nullptr;
    DatabaseManager* database = nullptr;
    juce::AudioFormatManager* formatManager = nullptr;
    juce::ThreadPool* pool = nullptr;
    std::shared_ptr<BackgroundWorkGuard> guard;
    std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();

    JUCE_DECLARE_WEAK_REFERENCEABLE (ActiveSampleController)
    JUCE_DECLARE_NON_COPYABLE (ActiveSampleController)
};
