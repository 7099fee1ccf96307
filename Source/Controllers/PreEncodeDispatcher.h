#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

class DatabaseManager;
struct ProcessedAudio;
struct SampleRecord;

// After an analysis batch, asks the generator helper to get the first few freshly
// analysed samples ready in the background ("pre_encode" and "pregenerate", then
// "warm"), so that a later variation of one of them starts sooner. Generated variations
// are never prepared. The helper is reached through the target's functions (the main
// window passes its bridge; tests pass recorders); an empty function is skipped.
// The overloads that take a batch read its records first (the caller's thread waits on the
// library); the window reads them on a worker with usableRecords and hands them to the
// overloads that take records, on the message thread.
class PreEncodeDispatcher
{
public:
    struct Target
    {
        std::function<bool()> isHelperReady;
        // Background work waits while a variation runs; empty: nothing runs.
        std::function<bool()> isControllerIdle;
        std::function<bool (const juce::var&)> preEncode;
        std::function<bool (const juce::var&)> preGenerate;
        std::function<bool (const juce::String& path, int bpm)> warmSource;
        // The compute device of "Variation Settings", sent with the background requests.
        juce::String device = "auto";
    };

    static constexpr int resultsPerBatch = 4;

    // Queues one pre-encode and one pregenerate request per usable result, when the
    // helper is ready and no variation runs.
    static void dispatchBackground (const std::vector<ProcessedAudio>& batch, DatabaseManager& database,
                                    const Target& target, const juce::File& tokensCacheDir);
    // Sends a warm request per usable result when the helper is ready, whatever runs.
    static void warm (const std::vector<ProcessedAudio>& batch, DatabaseManager& database, const Target& target);
    // The same for records already read, without a look at the disk: the caller has made
    // the tokens folder (or tried to).
    static void dispatchBackground (const std::vector<SampleRecord>& records, const Target& target,
                                    const juce::File& tokensCacheDir);
    static void warm (const std::vector<SampleRecord>& records, const Target& target);

    // The ids of the batch's first results, the ones worth a read.
    static std::vector<int> candidateIds (const std::vector<ProcessedAudio>& batch);
    // The records of those ids worth preparing, in their order: rows that are gone and
    // generated variations are left out.
    static std::vector<SampleRecord> usableRecords (const std::vector<int>& ids, DatabaseManager& database);

    static juce::var preEncodePayload (const SampleRecord& record, const juce::File& tokensCacheDir,
                                       const juce::String& device = "auto");
    static juce::var preGeneratePayload (const SampleRecord& record, const juce::File& tokensCacheDir,
                                         const juce::String& device = "auto");
    // A file the helper made, named "<source> - var <tag>".
    static bool isGeneratedPath (const juce::String& path);
};
