#pragma once

#include "Database/SampleRecord.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Edits the user has saved for samples in a dialog ("Edit Tags...", "Tag Selected",
// "Edit Note...", "Set BPM / Key...") whose writes may still wait in the queue of edits
// behind a busy writer. The next dialog for such a sample starts from its row with these
// edits applied, not from the row the list read before: a value built on that older row
// would undo the first edit when it lands after it.
// Owned by SampleOperationsController; message thread only.
class QueuedSampleEdits
{
public:
    // What an edit does to a sample's row.
    using Patch = std::function<void (SampleRecord&)>;

    // Remembers an edit saved for these samples; the number names it for forget().
    std::uint64_t add (std::shared_ptr<const std::vector<int>> ids, Patch patch);
    // Its write has run (or was dropped).
    void forget (std::uint64_t entry);
    // The library went: its ids name other samples now.
    void clear() { entries.clear(); }

    // The row with every edit still queued for its sample applied, in the order made.
    SampleRecord applyTo (SampleRecord record) const;

private:
    struct Entry
    {
        std::uint64_t number = 0;
        std::shared_ptr<const std::vector<int>> ids;
        Patch patch;
    };
    std::vector<Entry> entries;
    std::uint64_t lastNumber = 0;
};
