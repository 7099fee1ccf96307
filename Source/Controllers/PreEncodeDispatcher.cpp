/*
 * Turns the first results of an analysis batch into requests for the helper behind the target's
 * functions. A batch goes through candidateIds, then usableRecords, and the remaining records
 * become JSON-like payloads or plain warm calls. The batch overloads check the target before
 * touching the database, then pass the records to the record overloads, which check it again.
 * Nothing is kept between calls, so what is sent depends on the arguments and the target's
 * answers.
 */
#include "PreEncodeDispatcher.h"

#include "VariationRequest.h"
#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"

#include <algorithm>

namespace
{
// The range check guards the array index: 0 to 11 gives a note name, while -1 or 12 gives an empty
// string, which is still sent as the key.
juce::String keyText (int key)
{
    return key >= 0 && key <= 11 ? juce::String (VariationRequest::chromaticNoteNames[key]) : juce::String();
}
} // namespace

bool PreEncodeDispatcher::isGeneratedPath (const juce::String& path)
{
    // Case-sensitive, and looked for in the whole path rather than the file name alone.
    return path.contains (" - var ");
}

std::vector<int> PreEncodeDispatcher::candidateIds (const std::vector<ProcessedAudio>& batch)
{
    std::vector<int> ids;
    // A batch of 10 gives its first 4 ids, a batch of 2 gives both, an empty one none.
    const auto count = std::min (batch.size(), (size_t) resultsPerBatch);
    for (size_t i = 0; i < count; ++i)
        ids.push_back (batch[i].id);
    return ids;
}

// The cap was applied before this filter, so a dropped row is not replaced by a later result: 4
// ids with one generated variation leave 3 records.
std::vector<SampleRecord> PreEncodeDispatcher::usableRecords (const std::vector<int>& ids, DatabaseManager& database)
{
    std::vector<SampleRecord> records;
    for (const int id : ids)
    {
        auto record = database.getSampleFullRecord (id);
        if (record.has_value() && record->filePath.isNotEmpty() && ! isGeneratedPath (record->filePath))
            records.push_back (std::move (*record));
    }
    return records;
}

juce::var PreEncodeDispatcher::preEncodePayload (const SampleRecord& record, const juce::File& tokensCacheDir,
                                                const juce::String& device)
{
    // The returned var holds a counted reference to the object, which frees it with the last
    // holder.
    auto* object = new juce::DynamicObject();
    object->setProperty ("source_path", record.filePath);
    object->setProperty ("tokens_cache_dir", tokensCacheDir.getFullPathName());
    object->setProperty ("cache_key", VariationRequest::computeStableSourceKey (juce::File (record.filePath)));
    object->setProperty ("device", device);
    object->setProperty ("category", VariationRequest::categoryName (record.category));
    object->setProperty ("musical_key", keyText (record.effectiveKey()));
    return juce::var (object);
}

juce::var PreEncodeDispatcher::preGeneratePayload (const SampleRecord& record, const juce::File& tokensCacheDir,
                                                  const juce::String& device)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("source_path", record.filePath);
    object->setProperty ("tokens_cache_dir", tokensCacheDir.getFullPathName());
    // Computed from the path just as in preEncodePayload, so both requests for a record carry the
    // same key.
    object->setProperty ("cache_key", VariationRequest::computeStableSourceKey (juce::File (record.filePath)));
    object->setProperty ("category", VariationRequest::categoryName (record.category));
    object->setProperty ("musical_key", keyText (record.effectiveKey()));
    object->setProperty ("device", device);
    object->setProperty ("count", 4);
    object->setProperty ("amount", 5);
    object->setProperty ("seed", 12345);
    object->setProperty ("sound_type", record.isLoop ? "loop" : "oneshot");
    object->setProperty ("output_dir", tokensCacheDir.getFullPathName());
    return juce::var (object);
}

void PreEncodeDispatcher::dispatchBackground (const std::vector<ProcessedAudio>& batch, DatabaseManager& database,
                                              const Target& target, const juce::File& tokensCacheDir)
{
    // An empty isHelperReady counts as not ready, whereas an empty isControllerIdle below does not
    // block.
    if (! target.isHelperReady || ! target.isHelperReady())
        return;
    if (target.isControllerIdle && ! target.isControllerIdle())
        return;
    // Named in the requests even when it cannot be made: the helper reports that itself.
    AppPaths::createPrivateFolder (tokensCacheDir);
    dispatchBackground (usableRecords (candidateIds (batch), database), target, tokensCacheDir);
}

void PreEncodeDispatcher::dispatchBackground (const std::vector<SampleRecord>& records, const Target& target,
                                              const juce::File& tokensCacheDir)
{
    // Asked again because reading the records may have taken a while and the answers can have
    // changed.
    if (! target.isHelperReady || ! target.isHelperReady())
        return;
    if (target.isControllerIdle && ! target.isControllerIdle())
        return;

    for (const auto& record : records)
    {
        // Each record's pre-encode goes out before its pregenerate, and a false result from either
        // does not stop the loop.
        if (target.preEncode)
            target.preEncode (preEncodePayload (record, tokensCacheDir, target.device));
        if (target.preGenerate)
            target.preGenerate (preGeneratePayload (record, tokensCacheDir, target.device));
    }
}

void PreEncodeDispatcher::warm (const std::vector<ProcessedAudio>& batch, DatabaseManager& database, const Target& target)
{
    // Checked before the read, so no query is spent when there is nothing to send to.
    if (! target.isHelperReady || ! target.isHelperReady() || ! target.warmSource)
        return;
    warm (usableRecords (candidateIds (batch), database), target);
}

void PreEncodeDispatcher::warm (const std::vector<SampleRecord>& records, const Target& target)
{
    if (! target.isHelperReady || ! target.isHelperReady() || ! target.warmSource)
        return;
    for (const auto& record : records)
        target.warmSource (record.filePath, record.effectiveBpm());
}
