/*
 * Keeps pyramids in a hash map paired with a list of ids in order of use, where each entry stores
 * its own position in the list. Map, list and byte total change together under the exclusive lock,
 * so the total stays the sum of the stored charges. Removed pyramids are moved or swapped out
 * first, so none is freed while the lock is held.
 */
#include "WaveformPeakCache.h"

#include <mutex>

WaveformPeakCache::WaveformPeakCache (int maxEntriesToUse, juce::int64 maxBytesToUse)
    : maxEntries (maxEntriesToUse), maxBytes (maxBytesToUse)
{
    entries.max_load_factor (1.0f);
}

// Needs the exclusive lock. The map entry goes last, because the byte charge and list position are
// read through it.
void WaveformPeakCache::eraseLocked (std::unordered_map<juce::int64, Entry>::iterator it)
{
    bytesInUse -= it->second.bytes;
    lru.erase (it->second.lruPos);
    entries.erase (it);
}

void WaveformPeakCache::put (juce::int64 sampleId, std::shared_ptr<const WaveformPeakPyramid> pyramid)
{
    // A refused pyramid leaves an entry already stored under the id untouched.
    if (pyramid == nullptr || ! pyramid->isValid())
        return;

    const auto bytes = pyramid->chargedBytes();
    // Dropped references are released after the lock.
    std::vector<std::shared_ptr<const WaveformPeakPyramid>> evicted;

    std::unique_lock<std::shared_mutex> lock (mutex);
    // Without removing the old entry first, the id would stand twice in the list and its bytes be
    // counted twice.
    if (auto it = entries.find (sampleId); it != entries.end())
    {
        evicted.push_back (std::move (it->second.pyramid));
        eraseLocked (it);
    }

    lru.push_front (sampleId);
    entries[sampleId] = Entry { std::move (pyramid), lru.begin(), bytes };
    bytesInUse += bytes;

    // With a limit of 100 bytes, adding 70 to a stored 60 gives 130, so the older entry goes and
    // 70 remain.
    while (! entries.empty() && ((juce::int64) entries.size() > maxEntries || bytesInUse > maxBytes))
    {
        auto it = entries.find (lru.back());
        evicted.push_back (std::move (it->second.pyramid));
        eraseLocked (it);
    }
}

std::shared_ptr<const WaveformPeakPyramid> WaveformPeakCache::get (juce::int64 sampleId)
{
    {
        std::shared_lock<std::shared_mutex> lock (mutex);
        if (entries.find (sampleId) == entries.end())
            return {};
    }

    // A shared lock cannot be upgraded, so the entry may vanish between the two locks and is
    // looked up again.
    std::unique_lock<std::shared_mutex> lock (mutex);
    auto it = entries.find (sampleId);
    if (it == entries.end())
        return {};
    lru.erase (it->second.lruPos);
    lru.push_front (sampleId);
    it->second.lruPos = lru.begin();
    return it->second.pyramid;
}

void WaveformPeakCache::invalidate (juce::int64 sampleId)
{
    // Declared before the lock, so it is destroyed after the unlock.
    std::shared_ptr<const WaveformPeakPyramid> dropped;
    std::unique_lock<std::shared_mutex> lock (mutex);
    if (auto it = entries.find (sampleId); it != entries.end())
    {
        dropped = std::move (it->second.pyramid);
        eraseLocked (it);
    }
}

void WaveformPeakCache::clear()
{
    std::unordered_map<juce::int64, Entry> dropped;
    std::unique_lock<std::shared_mutex> lock (mutex);
    dropped.swap (entries);
    lru.clear();
    bytesInUse = 0;
}

std::shared_ptr<const WaveformPeakPyramid> WaveformPeakCache::take (juce::int64 sampleId)
{
    std::shared_ptr<const WaveformPeakPyramid> dropped;
    std::unique_lock<std::shared_mutex> lock (mutex);
    if (auto it = entries.find (sampleId); it != entries.end())
    {
        dropped = std::move (it->second.pyramid);
        eraseLocked (it);
    }
    return dropped;
}

std::vector<std::shared_ptr<const WaveformPeakPyramid>> WaveformPeakCache::takeAll()
{
    std::vector<std::shared_ptr<const WaveformPeakPyramid>> dropped;
    std::unique_lock<std::shared_mutex> lock (mutex);
    // Reserving first means a failed allocation throws before any entry has been emptied.
    dropped.reserve (entries.size());
    for (auto& [id, entry] : entries)
        dropped.push_back (std::move (entry.pyramid));
    entries.clear();
    lru.clear();
    bytesInUse = 0;
    return dropped;
}

int WaveformPeakCache::size() const
{
    std::shared_lock<std::shared_mutex> lock (mutex);
    return (int) entries.size();
}

juce::int64 WaveformPeakCache::totalBytes() const
{
    std::shared_lock<std::shared_mutex> lock (mutex);
    return bytesInUse;
}
