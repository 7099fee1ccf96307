/*
 * Keeps saved texts in order until their number is forgotten, and looks them up from the newest
 * back.
 */
#include "QueuedSampleTexts.h"

#include <algorithm>

juce::uint64 QueuedSampleTexts::add (std::shared_ptr<const std::vector<int>> ids, const juce::String& text)
{
    entries.push_back ({ ++lastNumber, std::move (ids), text });
    return lastNumber;
}

void QueuedSampleTexts::forget (juce::uint64 entry)
{
    entries.erase (std::remove_if (entries.begin(), entries.end(), [entry] (const Entry& e) { return e.number == entry; }),
                   entries.end());
}

// With entries 1 and 2 both holding sample 7, the text of 2 is returned; after forget (2), that of
// 1. An empty queued text still wins over the stored one.
juce::String QueuedSampleTexts::newestFor (int sampleId, const juce::String& stored) const
{
    // Written in the order they were saved, so the last one holding the sample wins.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->ids != nullptr && std::find (it->ids->begin(), it->ids->end(), sampleId) != it->ids->end())
            return it->text;
    return stored;
}
