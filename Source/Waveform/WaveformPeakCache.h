#pragma once

#include "WaveformPeakPyramid.h"

#include <list>
#include <memory>
#include <vector>
#include <shared_mutex>
#include <unordered_map>

// The peak manager's memory store: pyramids by sample id, least recently used first out,
// bounded by an entry count and by the pyramids' charged bytes. A pyramid larger than the
// byte limit on its own is evicted at once, together with everything else.
// Thread-safe: lookups take a shared lock, every change and a hit's reordering an
// exclusive one.
class WaveformPeakCache
{
public:
    WaveformPeakCache (int maxEntries, juce::int64 maxBytes);

    // Stores or replaces; an empty or invalid pyramid is ignored.
    void put (juce::int64 sampleId, std::shared_ptr<const WaveformPeakPyramid> pyramid);
    // The pyramid, or empty; a hit becomes the most recently used entry.
    std::shared_ptr<const WaveformPeakPyramid> get (juce::int64 sampleId);
    void invalidate (juce::int64 sampleId);
    void clear();
    // Like invalidate and clear, but hand back what they drop, so that the caller can let
    // it go elsewhere (a large pyramid takes a while to free).
    std::shared_ptr<const WaveformPeakPyramid> take (juce::int64 sampleId);
    std::vector<std::shared_ptr<const WaveformPeakPyramid>> takeAll();

    int size() const;
    juce::int64 totalBytes() const;

private:
    struct Entry
    {
        std::shared_ptr<const WaveformPeakPyramid> pyramid;
        std::list<juce::int64>::iterator lruPos;
        juce::int64 bytes = 0;
    };

    void eraseLocked (std::unordered_map<juce::int64, Entry>::iterator it);

    mutable std::shared_mutex mutex;
    std::unordered_map<juce::int64, Entry> entries;
    std::list<juce::int64> lru; // most recently used at the front
    int maxEntries = 0;
    juce::int64 maxBytes = 0;
    juce::int64 bytesInUse = 0;
};
