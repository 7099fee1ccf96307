#pragma once

#include <juce_core/juce_core.h>

#include <optional>

class SqliteConnection;

// The lineage of generated variations: VARIATION_SETS describe generation requests,
// VARIATION_MEMBERS tie each imported generated file to its set (no uniqueness: attaching
// twice gives two rows). The browser filter reads VARIATION_MEMBERS itself.
// Owned by DatabaseManager; holds only a reference to its connection and keeps no
// statements. Any thread may call it; writes take the writer lock, which is recursive,
// so createSet and attachMember may run inside a caller's writer transaction.
// Failures are silent: -1 from createSet, no record from getSet.
class VariationRepository
{
public:
    struct VariationSetRecord
    {
        int id = -1;
        int sourceSampleId = -1;         // negative is stored as NULL, NULL reads as -1
        juce::String sourceName;
        juce::String sourcePath;
        int amount = 5;
        int count = 4;
        juce::String prompt;
        bool promptIsAuto = true;
        juce::int64 seed = 0;
        juce::String modelPreset;
        juce::String helperVersion;
        double sourceRegionStart = 0.0;
        double sourceRegionEnd = 0.0;
        juce::String renderedHash;
        juce::String resolvedParamsJson;
        juce::String outputFormat { "wav" };
        juce::String normalizationState;
        juce::int64 createdAt = 0;       // ms since the Unix epoch
    };

    explicit VariationRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

    // The new set's id (record.id is not written), -1 on failure.
    int createSet (const VariationSetRecord& record);
    // True when the row was written.
    bool attachMember (int setId, int sampleId, int generationIndex, const juce::String& letter);
    std::optional<VariationSetRecord> getSet (int setId) const;
    // Deletes the set when no member row refers to it; true when a row was deleted.
    bool removeEmptySet (int setId);

private:
    SqliteConnection& connection;

    VariationRepository (const VariationRepository&) = delete;
    VariationRepository& operator= (const VariationRepository&) = delete;
};
