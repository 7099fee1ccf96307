/*
 * Holds the active sample's edits and carries them from one sample to the next: a load starts the
 * sound, queues a save of what the user left, then restores the new sample's edits from a waiting
 * save, a read-ahead or the library. The fields are worked on the message thread, while workers go
 * through the shared state. Its generation number rises at each change of sample, so that a late
 * read or analysis is recognised and dropped. One detached writer drains the queue of saves, and
 * flushEdits writes on demand whatever still waits, the active sample included.
 */
#include "ActiveSampleController.h"
#include "Platform/DetachedThread.h"

#include "Audio/AudioEngine.h"
#include "Controllers/EditStatesReadAhead.h"
#include "Database/DatabaseManager.h"
#include "Platform/PoolJobs.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace
{
// Pitch in semitones and gain as a factor count as edits only beyond this distance from 0 and 1,
// so rounding on the way through decibels makes no edit.
constexpr double tiny = 0.000001;
// Peaks at or below this count as silence: they are not used for scaling, since dividing by them
// would ask for a huge display gain.
constexpr float levelFloor = 0.0001f;
// This is a distance from 1.0, not a ratio: an engine pitch ratio of 1.0005 still goes to the
// audition voice, 1.01 goes to the transport.
constexpr double maxPitchRatioForVoice = 0.001;
constexpr float overviewLevelScale = 0.06666667f; // one step of the 0..15 overview
} // namespace

// A null engine means no sound, a null database no stored edits, and a null pool makes the read of
// stored edits run in place. Workers use the raw database pointer too, so it has to outlive their
// work.
ActiveSampleController::ActiveSampleController (AudioEngine* engineToUse, DatabaseManager* databaseToUse,
                                                juce::AudioFormatManager* formatsToUse, juce::ThreadPool* poolToUse,
                                                std::shared_ptr<BackgroundWorkGuard> guardToUse)
    : engine (engineToUse),
      database (databaseToUse),
      formatManager (formatsToUse),
      pool (poolToUse),
      guard (std::move (guardToUse))
{
}

// Does not wait for the writer thread, which holds its own reference to the shared state, so that
// state outlives this object.
ActiveSampleController::~ActiveSampleController()
{
    // Cleared first, so a callback still on its way finds no controller instead of one half
    // destroyed.
    masterReference.clear();
    // The writer finishes what is queued (under the guard, as every save) and ends.
    {
        // The flag changes under the mutex the writer waits with; otherwise the writer could test
        // its condition just before the change and then sleep through the wake-up.
        std::lock_guard<std::mutex> lock (shared->pendingMutex);
        shared->stopping = true;
    }
    shared->wake.notify_all();
}

// When both sides have an id, the ids alone decide, even if the paths differ. The path counts only
// when one of them has no id, and an empty path matches nothing.
bool ActiveSampleController::isSameSample (const SampleRecord& record) const
{
    if (record.id >= 0 && currentSampleId >= 0)
        return record.id == currentSampleId;

    // Linux file names differ by letter case, so the path comparison is exact.
    return currentFile != juce::File() && record.filePath.isNotEmpty()
           && juce::File (record.filePath).getFullPathName() == currentFile.getFullPathName();
}

// Turns the live fields into the stored form. A selection without length becomes -1 and -1, a gain
// factor of 0.5 becomes about -6.02 dB, and a factor of 0 or less, which has no logarithm, becomes
// -60 dB. The pitch is not kept here, so it is asked for through a callback and counts as 0
// without one.
SampleEditStateRepository::EditState ActiveSampleController::captureEditState() const
{
    SampleEditStateRepository::EditState state;
    const bool hasSelection = selectionStart >= 0.0 && selectionEnd > selectionStart;
    state.selectionStart = hasSelection ? selectionStart : -1.0;
    state.selectionEnd = hasSelection ? selectionEnd : -1.0;
    state.fadeIn = fadeIn;
    state.fadeOut = fadeOut;
    state.gainDb = gain > 0.0f ? 20.0 * std::log10 ((double) gain) : -60.0;
    state.pitchSemitones = getPitchSemitones ? getPitchSemitones() : 0.0;
    // A restore ignores the other values when this is false, so each kind of edit has to be part
    // of this test.
    state.hasEdits = hasSelection || fadeIn > 0.0 || fadeOut > 0.0
                     || std::abs (state.pitchSemitones) > tiny
                     || std::abs ((double) gain - 1.0) > tiny;
    return state;
}

// Gives a provisional peak from the loudest overview step: 12 gives 12 / 15 = 0.8. A missing or
// silent overview gives 1.0, which keeps the display gain moderate.
float ActiveSampleController::estimatePeakFromOverview (const SampleRecord& record)
{
    if (! record.hasPeaks)
        return 1.0f;

    const auto m = (float) *std::max_element (record.peaks.begin(), record.peaks.end());
    if (m <= levelFloor)
        return 1.0f;
    return juce::jlimit (levelFloor, 1.0f, m * overviewLevelScale);
}

float ActiveSampleController::displayGainFor (float calibration, float peak)
{
    return juce::jlimit (0.1f, 16.0f, calibration * 0.8f / peak);
}

//==============================================================================
void ActiveSampleController::stopForNextSound()
{
    // Either the audition voices or the transport may be carrying the last sound, so both are
    // silenced.
    if (engine != nullptr)
    {
        engine->getAuditionPool().stopAll();
        engine->auditionStartMs.store (0);
        if (engine->playing.load())
            engine->stop();
    }

    // A reverse that is not sticky ends with its sound. This has to come before startPlayback,
    // which chooses between voice and transport by this flag.
    if (! reverseSticky && reverse)
    {
        reverse = false;
        if (onPlaybackOptionsChanged)
            onPlaybackOptionsChanged();
    }
    if (engine != nullptr)
        engine->setReverse (reverse);
}

// Plays a row before it becomes the active sample. Only the sound moves on: the current id, file
// and edits stay those of the active sample. If loadSample then comes for the same id with
// autoplay, it leaves the sound running; if another row or none follows, the sound is stopped.
void ActiveSampleController::startSoundAhead (const SampleRecord& record)
{
    JUCE_ASSERT_MESSAGE_THREAD
    dropSoundAhead();
    // Without an id the later load could not recognise the sound as its own, and the active sample
    // can simply be restarted.
    if (record.id < 0 || isSameSample (record))
        return;
    stopForNextSound();
    if (onSoundStarting)
        onSoundStarting (record);
    startPlayback (record, juce::File (record.filePath), true);
    soundAheadId = record.id;
}

// Takes the id and resets it in one step, so a second call, or one with no sound ahead, does
// nothing.
void ActiveSampleController::dropSoundAhead()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (std::exchange (soundAheadId, -1) < 0 || engine == nullptr)
        return;
    // No row of it is selected: its sound ends and the active sample's file comes back.
    engine->getAuditionPool().stopAll();
    engine->auditionStartMs.store (0);
    engine->requestLoadFile (currentFile, false);
}

// The order of steps matters: the sound starts, the left sample is saved while the fields still
// hold its edits, then the identity changes, and only then are the new edits restored. The sample
// already active takes the short way through restartSameSample and keeps its fields.
void ActiveSampleController::loadSample (const SampleRecord& record, bool autoplay)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const juce::File file (record.filePath);

    // A browse step started this sound already (the same steps, a moment earlier).
    const bool soundStarted = std::exchange (soundAheadId, -1) == record.id && record.id >= 0 && autoplay
                              && ! isSameSample (record);
    // The exchange above used up the sound ahead whichever row it was for, so one started for
    // another row is stopped here like any other sound.
    if (! soundStarted)
        stopForNextSound();

    // After a quick preview the id already matches, but the edits were never restored, so that
    // sample still needs the full load.
    if (isSameSample (record) && ! quickPreview)
    {
        restartSameSample (record, file, autoplay);
        return;
    }

    // The sound starts first: what follows (the left sample's save, this one's stored edits,
    // its level estimate) changes nothing the voice plays, and a key held through the list
    // hears each row that much sooner.
    if (! soundStarted)
    {
        if (onSoundStarting)
            onSoundStarting (record);
        startPlayback (record, file, autoplay);
    }
    if (engine != nullptr)
    {
        // The engine must not fade the new sample by the lengths set for the left one.
        engine->fadeInSec.store (0.0f);
        engine->fadeOutSec.store (0.0f);
        // The rulers keep a scale while the file loads: the library's length for it, or else
        // the last one, never none for a frame at each step.
        if (record.durationMs > 0)
            engine->setLengthWhileLoading (record.durationMs * 0.001);
    }

    // This captures the fields, so it has to run before they are overwritten below. A previewed
    // sample is not saved, because its fields were zeroed and not restored.
    if (currentSampleId >= 0 && currentSampleId != record.id && ! quickPreview)
        saveLeftSample (currentSampleId);
    quickPreview = false;

    currentFile = file;
    currentBpm = record.bpm;
    currentManualBpm = record.manualBpm;
    currentSampleId = record.id;
    if (onActiveSampleChanged)
        onActiveSampleChanged();

    selectionStart = 0.0;
    selectionEnd = 0.0;
    // From here on, reads and analyses begun for the left sample carry an old number and are
    // dropped when they land.
    shared->generation.fetch_add (1);
    fadeIn = 0.0;
    fadeOut = 0.0;

    // A save of this sample still on its way holds newer edits than the library; edits read
    // ahead of a browse step, or kept as a save wrote them, are the library's. Without
    // either the library is read on a worker (a reader may be long in coming), and the
    // sample sounds and shows meanwhile as it would unedited: its stored edits change
    // nothing its voice plays.
    SampleEditStateRepository::EditState restored;
    bool readLater = false;
    if (record.id >= 0)
    {
        bool pending = false;
        std::optional<SharedState::PendingSave> waiting;
        {
            std::lock_guard<std::mutex> lock (shared->pendingMutex);
            if (const auto it = shared->pendingSaves.find (record.id); it != shared->pendingSaves.end())
            {
                pending = true;
                // With another library generation the same id means another sample. The save is
                // then not used, yet pending stays true, which also bars the read-ahead, so the
                // edits come from a fresh read.
                if (database == nullptr || it->second.libraryGeneration == database->getLibraryGeneration())
                    waiting = it->second;
            }
        }
        const auto ahead = database != nullptr && ! pending ? EditStatesReadAhead::take (*database, record.id)
                                                            : std::optional<SampleEditStateRepository::EditState> {};
        if (waiting.has_value())
        {
            // A save of some fields only (left before its edits were read) gives those at
            // once; the others come with the read.
            restored = waiting->fields == allFields ? waiting->state : overStored ({}, *waiting);
            readLater = waiting->fields != allFields && database != nullptr;
        }
        else if (ahead.has_value())
        {
            restored = *ahead;
        }
        else
        {
            readLater = database != nullptr;
        }
    }

    if (restored.hasEdits)
    {
        // The selection the user left comes back with the sample, as its fades do.
        if (restored.selectionStart >= 0.0 && restored.selectionEnd > restored.selectionStart)
        {
            selectionStart = restored.selectionStart;
            selectionEnd = restored.selectionEnd;
        }
        if (restored.fadeIn > 0.0)
            fadeIn = restored.fadeIn;
        if (restored.fadeOut > 0.0)
            fadeOut = restored.fadeOut;
        // Decibels back to a factor: -6 dB gives about 0.501. The cap limits how loud a stored
        // value can make the sample.
        gain = (float) std::min ((double) maxRestoredGain, std::pow (10.0, restored.gainDb * 0.05));
    }

    rmsLevel = record.rmsPeak;
    // Both levels are provisional and stand until applyAnalysisResult brings measured ones.
    peakLevel = estimatePeakFromOverview (record);
    if (peakLevel > levelFloor)
        displayGain = displayGainFor (verticalCalibration, peakLevel);

    arriving.reset();
    if (readLater)
    {
        // Keeps the values as they stand when the read starts, those of a partial save included.
        // Whatever differs from them later was set by the user in the meantime.
        arriving = Arriving { shared->generation.load(), selectionStart, selectionEnd, fadeIn, fadeOut, gain };
        readStoredEdits (record.id);
    }

    // The last argument tells a full load from a restart of the active sample, which passes true.
    if (onSampleLoaded)
        onSampleLoaded (record, file, autoplay, false);
}

// Reads on the pool and hands the result to storedEditsRead on the message thread. Without a pool
// this happens at once, so the edits are in place before loadSample calls onSampleLoaded. The
// database must not be null, which loadSample makes sure of before it calls.
void ActiveSampleController::readStoredEdits (int sampleId)
{
    const int generation = shared->generation.load();
    const int library = database->getLibraryGeneration();
    if (pool == nullptr)
    {
        storedEditsRead (generation, editStateAsLeft (*shared, database, sampleId));
        return;
    }
    juce::WeakReference<ActiveSampleController> self (this);
    PoolJobs::add (*pool, [state = shared, db = database, workGuard = guard, self, sampleId, generation, library]
                          {
                              auto token = BackgroundWorkGuard::tryEnter (workGuard);
                              // The job may have waited in the pool while the user moved on.
                              // Skipping it loses nothing, since a later load arranges its own
                              // restore.
                              if (! token || state->generation.load() != generation || db->getLibraryGeneration() != library)
                                  return;
                              const auto stored = editStateAsLeft (*state, db, sampleId);
                              juce::MessageManager::callAsync ([self, generation, library, stored]
                              {
                                  // The controller may have gone, or the library changed, between
                                  // the read and this call; storedEditsRead tests the generation
                                  // itself.
                                  auto* c = self.get();
                                  if (c != nullptr && c->database->getLibraryGeneration() == library)
                                      c->storedEditsRead (generation, stored);
                              });
                          });
}

// Tells which fields a save may claim as the user's. With no read outstanding it is all of them.
// During a read it is only those that differ from the start: with a fade-in of 0 then and 0.2 now,
// just fadeInField is returned, and the stored selection survives the save. A value changed and
// put back counts as not set.
unsigned ActiveSampleController::fieldsSetSinceLoad() const
{
    if (! arriving.has_value())
        return allFields;
    unsigned set = 0;
    // An exact comparison works here, because the values were copied and not recalculated.
    if (selectionStart != arriving->selectionStart || selectionEnd != arriving->selectionEnd)
        set |= selectionField;
    if (fadeIn != arriving->fadeIn)
        set |= fadeInField;
    if (fadeOut != arriving->fadeOut)
        set |= fadeOutField;
    if (gain != arriving->gain)
        set |= gainField;
    return set;
}

// Applies stored edits that arrive after the sample is already shown. Only the first result for
// the current load counts, since arriving is reset with it, and a change of sample resets it or
// gives it a new generation.
void ActiveSampleController::storedEditsRead (int generation, const SampleEditStateRepository::EditState& stored)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! arriving.has_value() || arriving->generation != generation || shared->generation.load() != generation)
        return;
    // What the user set before these landed is what they chose, seeing it unedited.
    const unsigned set = fieldsSetSinceLoad();
    // Must follow the comparison above: without arriving, fieldsSetSinceLoad returns all fields
    // and no stored edit would be applied. It goes for a row without edits too, so that later
    // saves are full ones.
    arriving.reset();
    if (! stored.hasEdits)
        return;
    if ((set & selectionField) == 0 && stored.selectionStart >= 0.0 && stored.selectionEnd > stored.selectionStart)
    {
        selectionStart = stored.selectionStart;
        selectionEnd = stored.selectionEnd;
    }
    if ((set & fadeInField) == 0 && stored.fadeIn > 0.0)
        fadeIn = stored.fadeIn;
    if ((set & fadeOutField) == 0 && stored.fadeOut > 0.0)
        fadeOut = stored.fadeOut;
    if ((set & gainField) == 0)
        gain = (float) std::min ((double) maxRestoredGain, std::pow (10.0, stored.gainDb * 0.05));
    if (onStoredEditsApplied)
        onStoredEditsApplied();
}

// Lays the flagged fields of a save over a stored state and keeps the rest. A stored selection
// from 1 to 2 with a fade-in of 0.1, under a save that flags only a fade-in of 0.3, gives the same
// selection with a fade-in of 0.3.
SampleEditStateRepository::EditState ActiveSampleController::overStored (const SampleEditStateRepository::EditState& stored,
                                                                         const SharedState::PendingSave& save)
{
    // A row never edited holds no edits, whatever its columns say.
    auto state = stored.hasEdits ? stored : SampleEditStateRepository::EditState {};
    const auto& own = save.state;
    if ((save.fields & selectionField) != 0)
    {
        state.selectionStart = own.selectionStart;
        state.selectionEnd = own.selectionEnd;
    }
    if ((save.fields & fadeInField) != 0)
        state.fadeIn = own.fadeIn;
    if ((save.fields & fadeOutField) != 0)
        state.fadeOut = own.fadeOut;
    if ((save.fields & gainField) != 0)
        state.gainDb = own.gainDb;
    // Pitch has no flag, so the save's value replaces the stored one in every merge.
    state.pitchSemitones = own.pitchSemitones;
    // Worked out anew, because a merge can remove the last edit: a stored fade-in of 0.1 under a
    // flagged 0 leaves none. The tests have to agree with those in captureEditState.
    state.hasEdits = (state.selectionStart >= 0.0 && state.selectionEnd > state.selectionStart) || state.fadeIn > 0.0
                     || state.fadeOut > 0.0 || std::abs (state.pitchSemitones) > tiny
                     || std::abs (std::pow (10.0, state.gainDb * 0.05) - 1.0) > tiny;
    return state;
}

// Makes a sample active without restoring its edits. The fields are zeroed, so while quickPreview
// is set no save may take them, or the zeros would overwrite the stored edits.
void ActiveSampleController::beginQuickPreview (const SampleRecord& record)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (currentSampleId >= 0 && currentSampleId != record.id && ! quickPreview)
        saveLeftSample (currentSampleId);

    // Set after the test above, which needs the old value: stepping from one preview to the next
    // saves nothing.
    quickPreview = true;
    arriving.reset();
    // juce::File expects an absolute path, so any other path gives no file.
    currentFile = juce::File::isAbsolutePath (record.filePath) ? juce::File (record.filePath) : juce::File();
    currentBpm = record.bpm;
    currentManualBpm = record.manualBpm;
    currentSampleId = record.id;
    // Late analysis results of the left sample must not land on this one.
    shared->generation.fetch_add (1);
    selectionStart = 0.0;
    selectionEnd = 0.0;
    fadeIn = 0.0;
    fadeOut = 0.0;
    if (onActiveSampleChanged)
        onActiveSampleChanged();
}

// Saves the edits before the identity goes. forgetSample alone drops them unsaved.
void ActiveSampleController::releaseSample()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (currentSampleId >= 0 && ! quickPreview)
        saveLeftSample (currentSampleId);
    forgetSample();
}

bool ActiveSampleController::takeAnalysedTempo (int sampleId, int bpm)
{
    return takeTempo (sampleId, currentBpm, bpm);
}

bool ActiveSampleController::takeManualTempo (int sampleId, int bpm)
{
    return takeTempo (sampleId, currentManualBpm, bpm);
}

// Changes whichever tempo the caller passes by reference and tells whether editorBpm changed with
// it. False can therefore also mean that the value was stored without changing the editor's tempo.
// A result for another sample is refused, and a negative tempo becomes 0.
bool ActiveSampleController::takeTempo (int sampleId, int& tempo, int bpm)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (sampleId < 0 || sampleId != currentSampleId)
        return false;
    const int before = editorBpm();
    tempo = juce::jmax (0, bpm);
    return editorBpm() != before;
}

// Selection and fades keep their old values, but with the id at -1 neither flushEdits nor the next
// load saves them.
void ActiveSampleController::forgetSample()
{
    JUCE_ASSERT_MESSAGE_THREAD
    quickPreview = false;
    arriving.reset();
    currentSampleId = -1;
    currentFile = juce::File();
    currentBpm = 0;
    currentManualBpm = 0;
    // Late analysis results of the left file land nowhere.
    shared->generation.fetch_add (1);
    if (onActiveSampleChanged)
        onActiveSampleChanged();
}

// Lets exactly one source sound. Forward at normal pitch, the voice plays and the transport loads
// with false. In reverse, or at a pitch ratio of 1.5, the transport loads with true and no voice
// starts. Without autoplay the file is only loaded.
void ActiveSampleController::startPlayback (const SampleRecord& record, const juce::File& file, bool autoplay)
{
    if (engine == nullptr)
        return;

    // The voice sounds at once; the transport loads silently, ready to take over. Neither
    // looks at the file here: their opens on workers find a missing one, and nothing sounds.
    const bool useVoice = ! reverse && std::abs (engine->pitchRatio.load() - 1.0) <= maxPitchRatioForVoice;
    if (autoplay && useVoice)
        engine->playAudition (record.id, file);
    engine->requestLoadFile (file, autoplay && ! useVoice);
}

void ActiveSampleController::restartSameSample (const SampleRecord& record, const juce::File& file, bool autoplay)
{
    if (engine != nullptr && autoplay)
    {
        // The same choice as in startPlayback; the two have to agree, or a restart would sound
        // from another source than the load did.
        const bool useVoice = ! reverse && std::abs (engine->pitchRatio.load() - 1.0) <= maxPitchRatioForVoice;
        if (useVoice)
            engine->playAudition (record.id, file);

        // Through the engine's lock: the context may be replaced by a loader meanwhile.
        engine->seekTransport (0.0);

        // The loaded file still reads after a delete: the transport plays only once a
        // worker found it there.
        if (! useVoice)
            engine->playWhenFileIsThere (file);
    }

    if (onSampleLoaded)
        onSampleLoaded (record, file, autoplay, true);
}

// Gives a sample's edits as the user last left them: a full waiting save as it is, a partial one
// laid over the stored row, or else the row alone. It works from its arguments only, so workers
// can call it without the controller.
SampleEditStateRepository::EditState ActiveSampleController::editStateAsLeft (SharedState& state, DatabaseManager* db, int sampleId)
{
    // A save still on its way holds newer edits than the library; one made in a library
    // since wiped is of another sample.
    std::optional<SharedState::PendingSave> partial;
    {
        std::lock_guard<std::mutex> lock (state.pendingMutex);
        if (const auto it = state.pendingSaves.find (sampleId);
            it != state.pendingSaves.end() && (db == nullptr || it->second.libraryGeneration == db->getLibraryGeneration()))
        {
            if (it->second.fields == allFields)
                return it->second.state;
            // Copied, so the mutex is free before the library is read; a slow read would otherwise
            // hold up the message thread when it queues a save.
            partial = it->second;
        }
    }
    // Only once written does a save leave the queue, so a save not found is in the library.
    const auto stored = db != nullptr ? db->editStates.getEditState (sampleId) : SampleEditStateRepository::EditState {};
    return partial.has_value() ? overStored (stored, *partial) : stored;
}

// The function holds the shared state itself and can be called after this controller has gone, as
// long as the database still exists.
std::function<SampleEditStateRepository::EditState (int)> ActiveSampleController::leftEditStates() const
{
    return [state = shared, db = database] (int sampleId) { return editStateAsLeft (*state, db, sampleId); };
}

// Writes the waiting saves and the active sample's edits before it returns. The count is of
// samples taken up, whether or not writeIfLibrary let each write through.
int ActiveSampleController::flushEdits()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (database == nullptr)
        return 0;

    // Held for the whole flush: a save the writer has begun is finished first, and one it reaches
    // later is no longer in the map and is skipped. Where both mutexes are held, this one is taken
    // first; the reverse order could deadlock.
    std::lock_guard<std::mutex> writeLock (shared->writeMutex);
    std::map<int, SharedState::PendingSave> waiting;
    {
        std::lock_guard<std::mutex> lock (shared->pendingMutex);
        waiting.swap (shared->pendingSaves);
    }
    // The loaded sample's state is the newest of its own (of the fields the user set, when
    // its stored edits never landed).
    if (currentSampleId >= 0 && ! quickPreview)
        if (const unsigned fields = fieldsSetSinceLoad(); fields != 0)
            waiting[currentSampleId] = combinedSave (waiting, currentSampleId,
                                                     { 0, captureEditState(), database->getLibraryGeneration(), fields });

    for (const auto& [id, save] : waiting)
    {
        EditStatesReadAhead::Writing writing (*database, id);
        // The generation noted when the edits were captured goes along, so that they do not land
        // on the same id in another library.
        database->writeIfLibrary (save.libraryGeneration, [&]
                                  {
                                      // A partial save is merged inside the write, over the row as
                                      // it is now, so fields the user never set keep their stored
                                      // values.
                                      const auto state = save.fields == allFields ? save.state
                                                                                  : overStored (database->editStates.getEditState (id), save);
                                      database->editStates.saveEditState (id, state);
                                      writing.written (state, save.libraryGeneration);
                                  });
    }
    return (int) waiting.size();
}

// Keeps a partial save from discarding fields that an earlier one still has waiting: a waiting
// fade-in and a newer gain become one save with both. A full save replaces the waiting one, and so
// does any save from another library generation.
ActiveSampleController::SharedState::PendingSave ActiveSampleController::combinedSave (
    const std::map<int, SharedState::PendingSave>& saves, int sampleId, SharedState::PendingSave newer)
{
    const auto it = saves.find (sampleId);
    if (newer.fields == allFields || it == saves.end() || it->second.libraryGeneration != newer.libraryGeneration)
        return newer;
    newer.state = overStored (it->second.state, newer);
    // Only after the merge, because overStored reads the newer flags to decide which values win.
    // If the waiting save was full, the result is full too.
    newer.fields |= it->second.fields;
    return newer;
}

// The map holds one merged save for each sample, the queue one entry for each call. The sequence
// number ties them together: leave a sample twice before the writer comes, and its first entry no
// longer matches and is passed over, so only the merged save is written.
void ActiveSampleController::saveLeftSample (int previousId)
{
    // Left before its stored edits landed: only what the user set is theirs, and with
    // nothing set the library holds what they left.
    const unsigned fields = fieldsSetSinceLoad();
    if (fields == 0)
        return;
    auto state = captureEditState();
    const int library = database != nullptr ? database->getLibraryGeneration() : -1;

    juce::uint64 sequence = 0;
    bool startWriter = false;
    unsigned savedFields = fields;
    {
        std::lock_guard<std::mutex> lock (shared->pendingMutex);
        sequence = ++shared->nextSequence;
        const auto save = combinedSave (shared->pendingSaves, previousId, { sequence, state, library, fields });
        shared->pendingSaves[previousId] = save;
        state = save.state;
        savedFields = save.fields;
        shared->queued.emplace_back (previousId, sequence);
        // Read and set under the same lock that queues the entry. The writer clears the flag under
        // this lock too, and only with an empty queue, so no entry is left without a thread and no
        // second writer starts.
        startWriter = ! shared->writerRunning;
        shared->writerRunning = true;
    }
    shared->wake.notify_one();
    if (! startWriter)
        return;

    // One thread for all the saves: a key held through the list leaves a sample per step,
    // and a thread each would pile up behind a busy writer.
    auto* db = database;
    const bool launched = launchDetachedThread ([sharedState = shared, db, sharedGuard = guard]
                                                { runSaveWriter (sharedState, db, sharedGuard); });
    if (launched)
        return;

    // Without a thread the edits would be lost; write them here instead.
    {
        // No writer was running, so the queue can hold only the entry just added. With the flag
        // cleared, the next save tries again to start a thread.
        std::lock_guard<std::mutex> lock (shared->pendingMutex);
        shared->writerRunning = false;
        shared->queued.clear();
    }
    if (database != nullptr)
    {
        {
            EditStatesReadAhead::Writing writing (*database, previousId);
            database->writeIfLibrary (library, [&]
                                      {
                                          const auto written = savedFields == allFields
                                                                   ? state
                                                                   : overStored (database->editStates.getEditState (previousId),
                                                                                 { sequence, state, library, savedFields });
                                          database->editStates.saveEditState (previousId, written);
                                          writing.written (written, library);
                                      });
        }
        std::lock_guard<std::mutex> lock (shared->pendingMutex);
        auto it = shared->pendingSaves.find (previousId);
        if (it != shared->pendingSaves.end() && it->second.sequence == sequence)
            shared->pendingSaves.erase (it);
    }
}

// Body of the writer thread. It owns its reference to the shared state and ends only when stopping
// is set and the queue has been emptied.
void ActiveSampleController::runSaveWriter (std::shared_ptr<SharedState> shared, DatabaseManager* database,
                                            std::shared_ptr<BackgroundWorkGuard> guard)
{
    std::unique_lock<std::mutex> lock (shared->pendingMutex);
    for (;;)
    {
        // The condition is tested before the first wait, which matters because the first save is
        // queued and signalled before this thread exists.
        shared->wake.wait (lock, [&] { return shared->stopping || ! shared->queued.empty(); });
        if (shared->queued.empty())
            break;
        const auto [id, sequence] = shared->queued.front();
        shared->queued.pop_front();
        // Released during the write, so the message thread can queue further saves without waiting
        // for the database.
        lock.unlock();
        writeQueuedSave (*shared, database, guard, id, sequence);
        lock.lock();
    }
    shared->writerRunning = false;
}

// Writes one queue entry, if its save is still the current one for that sample, and takes it out
// of the map only afterwards.
void ActiveSampleController::writeQueuedSave (SharedState& shared, DatabaseManager* db, const std::shared_ptr<BackgroundWorkGuard>& guard,
                                              int sampleId, juce::uint64 sequence)
{
    // Once the owner shuts down, flushEdits writes what is left.
    auto token = BackgroundWorkGuard::tryEnter (guard);
    // Returning here leaves the save in the map, where flushEdits can still find it.
    if (! token || db == nullptr)
        return;

    // Held from the lookup to the removal, so flushEdits cannot write newer edits in between and
    // have this older save land on top.
    std::lock_guard<std::mutex> writeLock (shared.writeMutex);
    SharedState::PendingSave save;
    {
        std::lock_guard<std::mutex> lock (shared.pendingMutex);
        auto it = shared.pendingSaves.find (sampleId);
        // A newer save of the same sample is further on in the queue.
        if (it == shared.pendingSaves.end() || it->second.sequence != sequence)
            return;
        // A copy: the save stays in the map during the write, so editStateAsLeft still finds it
        // there.
        save = it->second;
    }

    {
        EditStatesReadAhead::Writing writing (*db, sampleId);
        db->writeIfLibrary (save.libraryGeneration, [&]
                            {
                                const auto state = save.fields == allFields ? save.state
                                                                            : overStored (db->editStates.getEditState (sampleId), save);
                                db->editStates.saveEditState (sampleId, state);
                                writing.written (state, save.libraryGeneration);
                            });
    }

    std::lock_guard<std::mutex> lock (shared.pendingMutex);
    auto it = shared.pendingSaves.find (sampleId);
    // A newer save of this sample may have been queued during the write; it stays in the map for
    // its own entry.
    if (it != shared.pendingSaves.end() && it->second.sequence == sequence)
        shared.pendingSaves.erase (it);
}

//==============================================================================
void ActiveSampleController::analyze (const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    transients.clear();
    transientsEdited = false;
    if (onAnalysisStarted)
        onAnalysisStarted();

    if (pool == nullptr)
        return;

    // The job gets copies, since it runs on a worker while these fields may change. The generation
    // and the count of marker edits tell later whether the result still fits.
    AnalysisRequest request;
    request.generation = shared->generation.load();
    request.threshold = transientThreshold;
    request.mode = transientMode;
    request.transientEdits = shared->transientEdits.load();
    request.sampleId = currentSampleId;
    request.libraryRms = rmsLevel;
    request.file = file;
    request.libraryGeneration = database != nullptr ? database->getLibraryGeneration() : -1;
    request.editedTransientsWaiting = editedTransientsWaiting;

    auto sharedState = shared;
    auto sharedGuard = guard;
    auto* db = database;
    auto* formats = formatManager;
    juce::WeakReference<ActiveSampleController> self (this);
    PoolJobs::add (*pool, [request, sharedState, sharedGuard, db, formats, self]
                          {
                              // An exception must not escape into the pool's thread; the job then
                              // just ends.
                              try
                              {
                                  runAnalysisJob (request, sharedState, sharedGuard, db, formats, self);
                              }
                              catch (...)
                              {
                              }
                          });
}

// The count outdates the markers of an analysis already running: one that began at 4 and returns
// at 5 brings only its levels. Each change the user makes to the markers therefore has to come
// through here.
void ActiveSampleController::markTransientsEdited() noexcept
{
    transientsEdited = true;
    ++shared->transientEdits;
}

// Analyses at once after a pause of at least quickLoadMs, or when the levels are waited for.
// Closer requests wait settleMs, so samples the user merely passes over are not analysed.
void ActiveSampleController::analyzeOnceSettled (const juce::File& file, bool levelsWaitedFor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const double now = juce::Time::getMillisecondCounterHiRes();
    const bool quick = now - lastSettledRequestMs < quickLoadMs;
    // Noted for every request, immediate ones too, so the pause is measured from the last request
    // and not from the last analysis.
    lastSettledRequestMs = now;
    if (! quick || levelsWaitedFor)
    {
        analyze (file);
        return;
    }

    // The left sample's markers go at once, as with any analysis.
    transients.clear();
    transientsEdited = false;
    if (onAnalysisStarted)
        onAnalysisStarted();

    juce::WeakReference<ActiveSampleController> self (this);
    juce::Timer::callAfterDelay (settleMs, [self, sharedGuard = guard, generation = shared->generation.load(), file]
    {
        auto* controller = self.get();
        // The user may have moved on during the delay: the timer of a sample passed over finds a
        // newer generation and ends here.
        if (controller == nullptr || (sharedGuard != nullptr && sharedGuard->isShuttingDown())
            || controller->shared->generation.load() != generation
            || controller->currentFile != file)
            return;
        controller->analyze (file);
    });
}

// Takes markers and levels separately, as each can be out of date or missing without the other. A
// result from before the last change of sample is ignored without any callback.
void ActiveSampleController::applyAnalysisResult (const AnalysisResult& result)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (result.generation != shared->generation.load())
        return;

    // Nothing is replaced, so the provisional levels from loadSample stay in use.
    if (result.failed)
    {
        if (onAnalysisFinished)
            onAnalysisFinished (false);
        return;
    }

    // Markers the user placed while the walk ran are theirs: only its levels apply.
    if (result.transientEdits == shared->transientEdits.load())
    {
        transients = result.transients;
        transientsEdited = result.edited;
        // The threshold these markers were found with, which may differ from the current setting
        // if that changed during the analysis.
        shownTransientThreshold = result.threshold;
        if (onTransientsChanged)
            onTransientsChanged();
    }

    // A silent file keeps its earlier levels and is reported as false below, although its markers
    // have been applied.
    const bool levelsFound = result.peak > levelFloor;
    if (levelsFound)
    {
        peakLevel = result.peak;
        rmsLevel = result.rms;
        displayGain = displayGainFor (verticalCalibration, result.peak);
    }

    if (onAnalysisFinished)
        onAnalysisFinished (levelsFound);
    if (onLevelsApplied)
        onLevelsApplied();
}

// Runs on the pool that getAnalysisPool supplies and does nothing without one. The job has no link
// to this controller, so a change of sample does not cancel it; the caller passes the library
// generation it belongs to.
void ActiveSampleController::queueLibraryRmsJob (int sampleId, const juce::File& file, int library)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* analysisPool = getAnalysisPool ? getAnalysisPool() : nullptr;
    if (analysisPool == nullptr)
        return;

    auto sharedGuard = guard;
    auto* db = database;
    auto* formats = formatManager;
    PoolJobs::add (*analysisPool, [sampleId, file, sharedGuard, db, formats, library]
                                  {
                                      try
                                      {
                                          runLibraryRmsJob (sampleId, file, sharedGuard, db, formats, library);
                                      }
                                      catch (...)
                                      {
                                      }
                                  });
}
