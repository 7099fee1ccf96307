#pragma once

#include "Database/SampleRecord.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// Turns basket samples into a pack folder: copies each sample's file into
// "<output folder>/<pack name>" and writes "manifest.txt" listing what was written.
// Only the pack's own files are ever replaced: those the earlier build's manifest lists.
// Built again, the pack's files are replaced and those the new build does not have go to
// the Trash, so the folder holds what the new manifest lists; any other file is kept, and
// a copy whose name it takes gets the next free name ("kick(2).wav"). A file of the earlier
// build changed since that build counts as any other file, the manifest included: a record
// of what each build wrote (size, time, hash per file, in the data folder) tells. A pack
// built without a record goes by its manifest's time.
// Stateless; any thread (the window runs it on a thread of its own).
class PackBuilder
{
public:
    struct Result
    {
        juce::File packFolder;
        int exported = 0;       // files copied and listed
        int total = 0;          // basket samples
        int missing = 0;        // samples whose file is gone (skipped)
        int retired = 0;        // files of the earlier build moved to the Trash
        juce::StringArray keptChanged; // files of the earlier build changed since, left as they are
        bool cancelled = false;
        juce::StringArray errors; // one line per failed step
        bool ok() const { return errors.isEmpty() && ! cancelled; }
    };

    // A pack name is one path component: not empty, not "." or "..", no '/', no white space
    // at either end and no control character. The reason is a sentence for the user.
    static juce::Result checkPackName (const juce::String& name);
    static bool isValidPackName (const juce::String& name) { return checkPackName (name).wasOk(); }

    // Asked before each sample with how many are done; returning false stops the build
    // (the manifest then lists what was copied).
    using Progress = std::function<bool (int done, int total)>;

    static Result build (const std::vector<SampleRecord>& samples, const juce::File& outputFolder,
                         const juce::String& packName, const Progress& progress = {});

    // "name\tBPM:120\tKey:C#\tDur:1:05" (no line end).
    static juce::String manifestLine (const SampleRecord& sample, const juce::String& writtenName);
    // Whole minutes, ":", two-digit seconds; "-" for 0 or less.
    static juce::String formatDuration (int durationMs);
    static juce::String keyName (const SampleRecord& sample);

    // The user-facing outcome line: "Exported X samples to:\n<folder>" when all went
    // well, "Exported X of Y samples to:\n<folder>" plus the failures otherwise.
    static juce::String outcomeMessage (const Result& result);
};
