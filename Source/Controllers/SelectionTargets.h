#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

class SampleBrowserController;

// What a sample menu acts on: every selected row of the table, cached or not, and the
// sample the menu was opened on. Taken when the menu opens; when the selection reaches
// rows whose ids the list is still reading, it keeps those rows and the list they belong
// to, and their ids are read only when an item that needs them is chosen.
// A value; made and resolved on the message thread.
struct SelectionTargets
{
    std::vector<int> ids;        // every target, once known
    juce::SparseSet<int> rows;   // selected rows whose ids are not known yet; empty once they are
    int listGeneration = 0;      // the list those rows belong to
    int leadingId = -1;          // the menu's own sample, put first when the rows turn out not to hold it

    // The selected rows of the list on show, with `leading` first when the rows do not hold
    // it (its row: -1 when it has none on show).
    static SelectionTargets ofSelection (const SampleBrowserController& browser, const juce::SparseSet<int>& selected,
                                         int leading, int leadingRow);
    static SelectionTargets single (int id);

    bool isKnown() const noexcept { return rows.isEmpty(); }
    // The number of samples acted on: what the menu shows.
    int count() const noexcept;
    bool contains (int id) const;

    // Hands the ids to `done`: at once when known, else once the list's ids are read (an
    // empty optional when the list was replaced first, so the rows chosen are not known).
    void resolve (SampleBrowserController& browser, std::function<void (std::optional<std::vector<int>>)> done) const;
};
