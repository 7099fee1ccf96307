#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

class SqliteConnection;

// Warm cache of waveform peak pyramids (PEAK_PYRAMIDS): one opaque blob per sample,
// stamped with the second of its last use, and an eviction step that keeps the whole
// database under a byte budget by deleting the least recently used pyramids. The blob's
// layout belongs to the waveform code; the bytes are stored and returned unchanged.
// Owned by DatabaseManager; holds only a reference to its connection. Any thread may
// call it: reads use the connection's read rule, writes its writer lock.
class PeakPyramidRepository
{
public:
    explicit PeakPyramidRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

    // Largest blob accepted: it is bound with a 32-bit length.
    static constexpr juce::int64 maxBlobBytes = 2147483647;
    static constexpr bool acceptsBlobSize (juce::int64 numBytes) noexcept { return numBytes >= 1 && numBytes <= maxBlobBytes; }

    // The sample's pyramid, empty when there is none; a hit refreshes its access time.
    std::vector<uint8_t> getBlob (int sampleId);

    // Stores (or replaces) the sample's pyramid with the access time now. Does nothing
    // for a null pointer or a size outside 1 .. maxBlobBytes.
    void saveBlob (int sampleId, const void* data, juce::int64 numBytes);

    void deleteBlob (int sampleId);

    // One eviction step: when the database uses more than `budgetBytes`, deletes the
    // least recently used pyramids (at most a fifth of them plus one) and returns up to
    // 200 free pages to the file system.
    void evictOldest (juce::int64 budgetBytes);

    // How many pyramids one eviction step deletes for the given space in use, budget and
    // number of stored pyramids; 0 when nothing is to be deleted.
    static juce::int64 evictionCount (juce::int64 usedBytes, juce::int64 budgetBytes, juce::int64 pyramidCount);

private:
    SqliteConnection& connection;

    PeakPyramidRepository (const PeakPyramidRepository&) = delete;
    PeakPyramidRepository& operator= (const PeakPyramidRepository&) = delete;
};
