#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// Texts the user has saved for samples ("Edit Tags...", "Tag Selected", "Edit Note...")
// whose writes may still wait in the queue of edits behind a busy writer. The next dialog
// for such a sample starts from the newest of them, not from the row the list read before:
// a text built on that older row would drop the first edit when it lands after it.
// Owned by SampleOperationsController; message thread only.
class QueuedSampleTexts
{
public:
    // Remembers a text saved for these samples; the number names it for forget().
    juce::uint64 add (std::shared_ptr<const std::vector<int>> ids, const juce::String& text);
    // Its write has run (or was dropped).
    void forget (juce::uint64 entry);
    // The library went: its ids name other samples now.
    void clear() { entries.clear(); }

    // The newest text still queued for the sample, else `stored`.
    juce::String newestFor (int sampleId, const juce::String& stored) const;
    bool isEmpty() const noexcept { return entries.empty(); }

private:
    struct Entry
    {
        juce::uint64 number = 0;
        std::shared_ptr<const std::vector<int>> ids;
        juce::String text;
    };
    std::vector<Entry> entries;
    juce::uint64 lastNumber = 0;
};
