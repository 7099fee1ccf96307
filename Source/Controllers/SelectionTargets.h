#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SampleBrowserController;
class SampleListIndex;

// What a sample menu acts on: every selected row of the table, cached or not, and the
// sample the menu was opened on. Taken when the menu opens; when the selection reaches
// rows whose ids the list is still reading, it keeps those rows and the list they belong
// to, and their ids are read only when an item that needs them is chosen. A selection of
// more rows than the table keeps cached, in a list whose ids are read, keeps that list
// instead: copying a million ids out of it stalls the window, so it is done on a worker
// (readFromList) once an item needs them.
// A value; made and resolved on the message thread; readFromList may run on any thread.
struct SelectionTargets
{
    std::vector<int> ids;        // every target, once known
    juce::SparseSet<int> rows;   // selected rows whose ids are not known yet; empty once they are
    int listGeneration = 0;      // the list those rows belong to
    int leadingId = -1;          // the menu's own sample, put first when the rows turn out not to hold it
    // The ids of the list the rows belong to, when they were read before the menu opened, and
    // the list position of row 0 (a page's first row).
    std::shared_ptr<const SampleListIndex> list;
    int listOffset = 0;

    // The selected rows of the list on show, with `leading` first when the rows do not hold
    // it (its row: -1 when it has none on show).
    static SelectionTargets ofSelection (const SampleBrowserController& browser, const juce::SparseSet<int>& selected,
                                         int leading, int leadingRow);
    static SelectionTargets single (int id);

    bool isKnown() const noexcept { return rows.isEmpty(); }
    // The rows' ids are in `list`: readFromList gives them, on any thread.
    bool isReadableAnywhere() const noexcept { return ! isKnown() && list != nullptr; }
    // The number of samples acted on: what the menu shows.
    int count() const noexcept;
    bool contains (int id) const;

    // Hands the ids to `done`: at once when known, else once the list's ids are read (an
    // empty optional when the list was replaced first, so the rows chosen are not known).
    void resolve (SampleBrowserController& browser, std::function<void (std::optional<std::vector<int>>)> done) const;
    // The targets read from `list` (an empty optional when the rows reach past it).
    std::optional<std::vector<int>> readFromList() const;

    // Tests: called as readFromList starts, on the thread that reads.
    static inline std::function<void()> testHookReadingFromList;
    // Tests: called with the ids readFromList read, on the thread that read them.
    static inline std::function<void (const std::vector<int>& read)> testHookReadFromList;
};
