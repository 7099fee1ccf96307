#pragma once

#include <utility>
#include <vector>

class SqliteConnection;

// Per-sample editing state kept with the sample's SAMPLES row: the non-destructive edit
// (selection, fades, gain, pitch), the loop points, and a cache of detected or hand-edited
// transient positions (TRANSIENTS) keyed by sample, detection threshold and mode.
// Owned by DatabaseManager; holds only a reference to its connection. Any thread may
// call it (the active-sample jobs, the batch export, the message thread): reads use the
// connection's read rule, writes its writer lock. Failures are silent: reads give their
// defaults and writes change nothing.
class SampleEditStateRepository
{
public:
    // A sample's non-destructive edit; the defaults are those of a never-edited sample.
    struct EditState
    {
        bool hasEdits = false;
        double selectionStart = -1.0;  // seconds; negative = whole file
        double selectionEnd = -1.0;    // seconds
        double fadeIn = 0.0;           // seconds
        double fadeOut = 0.0;          // seconds
        double gainDb = 0.0;
        double pitchSemitones = 0.0;
    };

    explicit SampleEditStateRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

    // Updates the sample's row (creates none).
    void saveEditState (int sampleId, const EditState& state);
    // The stored edit state, or the defaults when the row does not exist.
    EditState getEditState (int sampleId) const;

    // Loop points in seconds; -1 means no loop. Updates the sample's row (creates none).
    void saveLoopPoints (int sampleId, double loopStart, double loopEnd);

    // Stores the positions (seconds) for this threshold and mode, replacing an earlier
    // list of the same key. `edited` marks positions the user placed.
    void saveTransients (int sampleId, const std::vector<double>& positions, float threshold, int mode, bool edited);
    // The positions for exactly this threshold and mode, with the edited flag; an empty
    // list and false when none are stored.
    std::pair<std::vector<double>, bool> getTransients (int sampleId, float threshold, int mode) const;

private:
    SqliteConnection& connection;

    SampleEditStateRepository (const SampleEditStateRepository&) = delete;
    SampleEditStateRepository& operator= (const SampleEditStateRepository&) = delete;
};
