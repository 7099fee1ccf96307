#pragma once

#include "VariationJob.h"
#include "Database/SampleRecord.h"

#include <juce_core/juce_core.h>

class DatabaseManager;

// Turns a variation request into a job: the checks a request must pass (export folder,
// library row, source file), the job built from the library row, the request's options
// and the editor's edit state, the automatic prompt, the stable source key and the
// job's staging folder.
// Stateless except the job-key counter. buildJob and createStagingFolder run on the
// message thread; check reads the library and the file system and runs on a worker (with
// every reader busy the read waits for the writer); checkExportFolder and
// computeStableSourceKey read only the file system, any thread.
class VariationRequest
{
public:
    // The editor's state that a request freezes, read by the caller from the active
    // sample and the playback settings.
    struct EditorState
    {
        int loadedSampleId = -1;
        juce::String loadedPath;
        bool reverse = false;
        float gain = 1.0f;
        double selectionStart = 0.0, selectionEnd = 0.0;
        double fadeIn = 0.0, fadeOut = 0.0;
        double semitones = 0.0;
        int mode = 0; // PlaybackMode
    };

    struct Check
    {
        enum class Outcome
        {
            accepted,
            needsExportFolder,
            failed
        };

        Outcome outcome = Outcome::failed;
        juce::String code, message;
        SampleRecord record;
        juce::File sourceFile;
    };

    // The checks after helper availability: a usable export folder, a library row, a
    // source file that exists and is not a folder. The row's missing flag is not read.
    static Check check (int sampleId, const juce::File& exportFolder, DatabaseManager& database);
    // The first of them alone: accepted, or needsExportFolder with its code and message.
    static Check checkExportFolder (const juce::File& exportFolder);

    // Path not empty and an existing folder.
    static bool isUsableExportFolder (const juce::File& folder);

    // The job for an accepted request, without its staging folder. nowMs is the request
    // time (ms since the epoch); seed the request's random seed.
    static VariationJob buildJob (const SampleRecord& record, const juce::File& sourceFile,
                                  const VariationParams& params, const EditorState& editor,
                                  juce::int64 nowMs, juce::int64 seed);

    // Creates the staging root and a new folder "var-<8 hex>-<createdAt>-<n>" for the job
    // (n numbers jobs of this run, so names never repeat); sets and returns stagingDir.
    // An empty File when no folder could be made.
    static juce::File createStagingFolder (VariationJob& job);

    static juce::String buildAutoPrompt (const SampleRecord& record);
    // Hex SHA-256 (24 digits) of "path:size:mtimeMs"; empty for a missing file or a folder.
    static juce::String computeStableSourceKey (const juce::File& file);
    // <user data>/Velto/Staging; not created here.
    static juce::File getStagingRoot();

    // Lower-case category name: codes 1..18, "unknown" above, empty for 0 and below.
    static juce::String categoryName (int code);
    // The source's TAGS and AUTO_TAGS as lower-case words, first occurrence kept.
    static juce::StringArray tagList (const SampleRecord& record);
    static int clampAmount (int amount, float pitchConfidence);
    static int clampCount (int count);
    // The shortest move from the source key to the target key, -6..+6 (0 when either is
    // unknown or they are equal).
    static int transposeSemitones (int targetKey, int sourceKey);
    // sampleId XOR the low 32 bits of createdAt, 8 lower-case hex digits.
    static juce::String jobTag (int sampleId, juce::int64 createdAt);

    static const char* const chromaticNoteNames[12];
};
