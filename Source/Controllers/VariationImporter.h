#pragma once

#include "VariationJob.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

class DatabaseManager;

// Carries generated files from a job's staging folder into the library: converts each to
// the export format (or moves it unchanged when it already matches), places it in the
// export folder under its variation name without ever replacing a file, enrols it, and
// records the variation set with its members and the source's tags, loop flag and
// category. Files are written under a hidden temporary name and renamed into place, so
// the export folder never holds half a file.
// Holds only the database reference. Message thread (its callers run there).
class VariationImporter
{
public:
    struct Result
    {
        bool ok = true;
        juce::String code;
        juce::String message;
        int setId = -1;

        static Result failure (const juce::String& code, const juce::String& message) { return { false, code, message, -1 }; }
    };

    explicit VariationImporter (DatabaseManager& databaseToUse) noexcept : database (databaseToUse) {}

    // Converts or moves the staged file to exactly `target`, which must not exist.
    // Rate <= 0, bits < 1, channels < 1 keep the staged file's own value. A file that no
    // basic format reads is refused and left where it is.
    static bool applyExportFormatAndMove (const juce::File& staged, const juce::File& target,
                                          double sampleRate, int bitDepth, int numChannels);

    // The same into a folder, under the first free name of "<stem>.wav", "<stem>-1.wav" ..
    // "<stem>-99.wav"; the placed file, or an empty File (nothing placed, the staged file
    // left in place).
    static juce::File placeInFolder (const juce::File& staged, const juce::File& folder, const juce::String& stem,
                                     double sampleRate, int bitDepth, int numChannels);

    // "<source name without extension> - var <tag> - <letter>".
    static juce::String variationStem (const VariationJob& job, juce::juce_wchar letter);
    // 'A'..'Z' for every slot number (negative ones too); a "var_x..." file name wins.
    static juce::juce_wchar slotLetter (int slot, const juce::File& stagedFile);
    // A regular file (not a link) strictly inside the staging folder.
    static bool isStagedOutput (const juce::File& file, const juce::File& stagingDir);

    // Places every staged output of the job (its outputFiles) in the export folder, in
    // letter order. positions, when given, is each output's index in the helper's whole
    // list, which its default letter comes from. On "staging_missing" and
    // "no_export_folder" nothing is touched; on "move_failed" the files not yet placed stay
    // in staging; on success the staging folder is deleted.
    Result moveStagedFiles (VariationJob& job, const juce::File& exportFolder, juce::StringArray& movedPaths,
                            juce::StringArray& letters, double sampleRate, int bitDepth, int numChannels,
                            const std::vector<int>& positions = {});
    Result importSamples (const juce::StringArray& paths, std::vector<int>& sampleIds);
    int createSetEarly (const VariationJob& job, const juce::String& helperVersion);
    Result recordLineage (const VariationJob& job, const std::vector<int>& sampleIds,
                          const juce::StringArray& letters, const juce::String& helperVersion);
    // The same lineage written into a set that already exists (created before generation).
    Result attachLineage (int setId, const VariationJob& job, const std::vector<int>& sampleIds,
                          const juce::StringArray& letters);
    void finalizeLineage (const std::vector<int>& sampleIds, int sourceSampleId);

    // The source's TAGS with ",variation" appended unless already there.
    static juce::String inheritedTags (const juce::String& sourceTags);

    static constexpr int maxNameNumber = 99;

private:
    DatabaseManager& database;

    JUCE_DECLARE_NON_COPYABLE (VariationImporter)
};
