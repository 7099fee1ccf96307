#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// One reversible change to a sample: a favourite toggle (kind 0) or a tag edit (kind 1).
struct UndoAction
{
    int kind = 0;
    int sampleId = 0;
    bool favBefore = false;
    bool favAfter = false;
    juce::String tagsBefore;
    juce::String tagsAfter;

    bool operator== (const UndoAction& o) const
    {
        return kind == o.kind && sampleId == o.sampleId && favBefore == o.favBefore && favAfter == o.favAfter
               && tagsBefore == o.tagsBefore && tagsAfter == o.tagsAfter;
    }
};

// The main window's undo and redo stacks, newest last. An entry is on one stack or in
// flight between them while its write runs. Message thread only.
class UndoHistory
{
public:
    static constexpr size_t maxUndo = 100;

    // A new toggle: the oldest entry beyond the cap goes, and the redo history with it.
    void recordFavourite (int sampleId, bool isFavourite)
    {
        undoStack.push_back ({ 0, sampleId, ! isFavourite, isFavourite, {}, {} });
        if (undoStack.size() > maxUndo)
            undoStack.erase (undoStack.begin());
        redoStack.clear();
    }

    std::optional<UndoAction> takeUndo() { return takeNewest (undoStack); }
    std::optional<UndoAction> takeRedo() { return takeNewest (redoStack); }

    // Completions land in the order they arrive.
    void undone (const UndoAction& a) { redoStack.push_back (a); }
    void redone (const UndoAction& a) { undoStack.push_back (a); }

    // A write still in flight when the history is cleared lands nowhere: its
    // completion sees a newer generation.
    void clear()
    {
        undoStack.clear();
        redoStack.clear();
        ++gen;
    }

    int generation() const noexcept { return gen; }

    const std::vector<UndoAction>& undoEntries() const noexcept { return undoStack; }
    const std::vector<UndoAction>& redoEntries() const noexcept { return redoStack; }

private:
    static std::optional<UndoAction> takeNewest (std::vector<UndoAction>& stack)
    {
        if (stack.empty())
            return std::nullopt;
        auto a = stack.back();
        stack.pop_back();
        return a;
    }

    std::vector<UndoAction> undoStack, redoStack;
    int gen = 0;
};
