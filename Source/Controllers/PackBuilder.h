#pragma once

#include "Database/SampleRecord.h"

#include <juce_core/juce_core.h>

#include <vector>

// Turns basket samples into a pack folder: copies each sample's file into
// "<output folder>/<pack name>" and writes "manifest.txt" listing what was written.
// Existing files are never replaced: a copy whose name is taken gets the next free name
// ("kick(2).wav"), and the manifest names the file actually written. Only the manifest,
// the pack's own file, is replaced when the pack is built again.
// Stateless; any thread (the window runs it on the message thread).
class PackBuilder
{
public:
    struct Result
    {
        juce::File packFolder;
        int exported = 0;       // files copied and listed
        int total = 0;          // basket samples
        int missing = 0;        // samples whose file is gone (skipped)
        juce::StringArray errors; // one line per failed step
        bool ok() const { return errors.isEmpty(); }
    };

    // A pack name is one path component: not empty, not "." or "..", no '/'.
    static bool isValidPackName (const juce::String& name);

    static Result build (const std::vector<SampleRecord>& samples, const juce::File& outputFolder,
                         const juce::String& packName);

    // "name\tBPM:120\tKey:C#\tDur:1:05" (no line end).
    static juce::String manifestLine (const SampleRecord& sample, const juce::String& writtenName);
    // Whole minutes, ":", two-digit seconds; "-" for 0 or less.
    static juce::String formatDuration (int durationMs);
    static juce::String keyName (const SampleRecord& sample);

    // The user-facing outcome line: "Exported X samples to:\n<folder>" when all went
    // well, "Exported X of Y samples to:\n<folder>" plus the failures otherwise.
    static juce::String outcomeMessage (const Result& result);
};
