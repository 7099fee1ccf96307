#pragma once

#include "FileBrowserPanel.h"
#include "TabButton.h"
#include "Controllers/SampleBrowserController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The browser's tab row: saved searches and special result sets (variation jobs and
// sets, the audition history, the basket, a collection, a reference match) side by
// side. Each tab keeps the filter controls' snapshot; activating a tab hands its mode
// to the owner through the callbacks and its snapshot back to the browser panel.
// Tabs live in memory only. The browser panel owns the manager; the main window fills
// the callbacks. Out-of-range indices are ignored everywhere. Message thread only.
class TabManagerPanel : public juce::Component
{
public:
    enum Kind
    {
        searchKind = 0,
        variationPendingKind = 1,
        variationSetKind = 2,
        variationSourceKind = 3,
        historyKind = 4,
        basketKind = 5,
        collectionKind = 6,
        referenceMatchKind = 7
    };

    struct SearchTab
    {
        SearchTab() = default;
        SearchTab (SearchTab&&) = default;
        SearchTab& operator= (SearchTab&&) = default;
        SearchTab (const SearchTab&) = delete;
        SearchTab& operator= (const SearchTab&) = delete;

        juce::String title;
        FileBrowserPanel::FilterSnapshot snapshot;
        int kind = searchKind;
        int variationSetId = -1;
        int variationSourceId = -1;
        juce::int64 jobId = 0;
        double progress = 0.0;
        juce::String statusText;
        int crateId = -1;
        juce::String referenceText;
        std::vector<int> ids;
    };

    // The content of the row's viewport; draws the drop indicator during a drag.
    class TabStrip : public juce::Component
    {
    public:
        explicit TabStrip (TabManagerPanel& ownerToUse) : owner (&ownerToUse) {}
        void paint (juce::Graphics& g) override;
        TabManagerPanel* owner;
    };

    explicit TabManagerPanel (FileBrowserPanel& browserPanel);
    ~TabManagerPanel() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    SearchTab captureCurrent() const;
    void addTab();
    int appendVariationPendingTab (juce::int64 jobId, const juce::String& title);
    int openAuditionHistoryTab();
    int appendVariationSourceTab (int sourceSampleId, const juce::String& title);
    int appendBasketTab (const juce::String& title);
    int appendCrateTab (int crateId, const juce::String& title);
    int appendReferenceMatchTab (const juce::String& title, juce::String referenceText, std::vector<int> ids);
    void switchTab (int index);
    void removeTab (int index);
    // Closes every tab at once, as at start: no tab's mode stays in effect. The filter
    // controls are left as they are.
    void closeAllTabs();
    void setTabPending (int index, double progress, const juce::String& statusText);
    void promotePendingToVariationSet (int index, int setId, const juce::String& title);
    void rebuildTabButtons();

    // "Tab N" or the trimmed search text, cut to 22 characters and an ellipsis past 24.
    static juce::String makeSearchTitle (const juce::String& searchText, int tabCount);
    // The trimmed name (or "sample"), cut to 15 characters and an ellipsis, then " [Var]".
    static juce::String makeVariationTitle (const juce::String& name);

    // Where a tab dragged to strip position x would land: the index it would be
    // inserted before and the x of the indicator.
    struct DropPosition
    {
        int index = 0;
        int indicatorX = 0;
    };
    // Button rectangles (x and width matter) in strip coordinates, in tab order.
    static DropPosition dropPositionFor (int x, const std::vector<juce::Rectangle<int>>& buttonBounds);
    // Moves tab `from` in front of position `to` (0..count) and returns the new active
    // index; false when the move changes nothing.
    static bool reorder (std::vector<SearchTab>& tabs, int from, int to, int& activeIndex);

    // The scroll position switchTab restores once the rows of the tab's result are in;
    // -1 when none is waiting. The owner takes it (and resets it) when the rows arrive.
    int takePendingScroll() noexcept { return std::exchange (pendingScrollY, -1); }
    int getPendingScroll() const noexcept { return pendingScrollY; }
    // The list the waiting scroll belongs to (the one the switch asked for): another list
    // that arrives first (a search typed, a new order) does not get it.
    const SampleBrowserController::ListKey& getPendingScrollList() const noexcept { return pendingScrollList; }

    std::vector<SearchTab> tabs;
    int activeIndex = -1;
    int dragSourceIndex = -1, dropIndex = -1, dropIndicatorX = 0;
    juce::OwnedArray<TabButton> buttons;
    juce::Viewport viewport;
    TabStrip strip { *this };
    FileBrowserPanel& browserPanel;

    std::function<void()> onResetFilters;
    std::function<void()> onViewReset;
    std::function<void()> onTabsChanged;
    std::function<void (int index)> onCancelPendingTab;
    std::function<void (int setId, int sourceId, bool variationsOnly)> onVariationFilter;
    std::function<void (bool basketOnly, int crateId)> onBasketOrCollection;
    std::function<void (bool on)> onHistoryMode;
    std::function<void()> onClearHistory;
    std::function<void (const std::vector<int>& ids)> onExplicitIds;

private:
    int appendTab (SearchTab tab);
    SearchTab makeAppended (const juce::String& title, int kind) const;
    void runModeCallbacks (const SearchTab& tab);
    void setCreatingOverlay (bool visible);
    void scrollTableToTopAndDeselect();
    void showContextMenu (int index);

    void dragStarted (int index, juce::Point<int> p);
    void dragMoved (juce::Point<int> p);
    void dragEnded();
    void updateDropPosition (int x);

    int pendingScrollY = -1;
    SampleBrowserController::ListKey pendingScrollList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TabManagerPanel)
};
