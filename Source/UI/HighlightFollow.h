#pragma once

#include "Controllers/SampleBrowserController.h"
#include "Controllers/SelectionTargets.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

class SampleListIndex;

// Where the rows of the samples a selection of several rows held are in another list: every
// row found, and the row the selection answers to (`anchorId`'s when it is among them, else
// the last). Worked out on a worker: a select-all of a million rows is a million lookups.
struct PlacedSelection
{
    juce::SparseSet<int> rows; // the anchor among them
    int anchor = -1;           // -1: none of the samples is listed

    // The samples of `samples` (their ids, or rows of the list they keep) among `rowCount`
    // rows from position `offset` of `next`. Any thread.
    static PlacedSelection of (const SelectionTargets& samples, const SampleListIndex& next, int offset, int rowCount,
                               int anchorId);

    // Tests: called as a placing starts, on the thread that places.
    static inline std::function<void()> testHookPlacing;
};

// The list the highlight was last checked against, and the selection it carries into the next
// (MainComponent::followHighlightIntoNewList). Owned by the main window; message thread only.
struct HighlightFollow
{
    int generation = -1;
    std::optional<SampleBrowserController::ListKey> list;
    bool open = false; // the highlight waits for its sample's row in this list
    // The samples of a selection of several rows, as its rows went: their ids when few, else
    // those rows of the list that left (not copied out of it on the message thread).
    SelectionTargets leaving;
    SelectionTargets samples; // those the highlight waits for
    // The placing of `samples` under way on a worker (0: none); a newer one or a new list
    // makes its answer stale.
    int placing = 0;
    int placings = 0;
};
