/*
 * Keeps the browser's list of tabs and puts the browser into the state of the active one. tabs and
 * activeIndex hold the truth; the buttons are thrown away and rebuilt from them, one per tab at
 * the same index. Opening a tab through switchTab() runs the mode callbacks, sets the overlay,
 * applies the stored filters, rebuilds the buttons and then reports the change. A callback may
 * itself change the list, so indices are checked again after the mode callbacks. A drag passes
 * through dragStarted(), dragMoved() and dragEnded(), which share dragSourceIndex and the drop
 * position with the strip's painting.
 */
#include "TabManagerPanel.h"

#include "../Controllers/SampleBrowserController.h"

namespace
{
juce::String cutWithEllipsis (const juce::String& text, int keep)
{
    return text.substring (0, keep) + juce::String::charToString ((juce::juce_wchar) 0x2026);
}
} // namespace

//==============================================================================
void TabManagerPanel::TabStrip::paint (juce::Graphics& g)
{
    if (owner == nullptr || owner->dragSourceIndex < 0)
        return;
    g.setColour (juce::Colour (0xFF262626));
    g.fillRect (owner->dropIndicatorX - 1, 4, 2, getHeight() - 8);
}

//==============================================================================
TabManagerPanel::TabManagerPanel (FileBrowserPanel& browserPanelToUse) : browserPanel (browserPanelToUse)
{
    setInterceptsMouseClicks (false, true);
    viewport.setViewedComponent (&strip, false);
    // No scroll bars are shown, yet horizontal scrolling stays allowed, so tabs beyond the edge
    // can be reached.
    viewport.setScrollBarsShown (false, false, false, true);
    addAndMakeVisible (viewport);
}

TabManagerPanel::~TabManagerPanel()
{
    // Deletes the buttons while the strip that holds them still exists, whatever order the members
    // are declared in.
    buttons.clear();
}

void TabManagerPanel::resized()
{
    viewport.setBounds (getLocalBounds());
}

//==============================================================================
juce::String TabManagerPanel::makeSearchTitle (const juce::String& searchText, int tabCount)
{
    // Up to 24 characters stay whole; 25 or more become 22 and an ellipsis. An empty search with 3
    // tabs open gives "Tab 4".
    auto title = searchText.trim();
    if (title.isEmpty())
        title = "Tab " + juce::String (tabCount + 1);
    return title.length() > 24 ? cutWithEllipsis (title, 22) : title;
}

juce::String TabManagerPanel::makeVariationTitle (const juce::String& name)
{
    auto base = name.trim();
    if (base.isEmpty())
        base = "sample";
    if (base.length() > 15)
        base = cutWithEllipsis (base, 15);
    return base + " [Var]";
}

TabManagerPanel::SearchTab TabManagerPanel::captureCurrent() const
{
    SearchTab tab;
    tab.snapshot = browserPanel.getFilterSnapshot();
    tab.title = makeSearchTitle (tab.snapshot.searchText, (int) tabs.size());
    return tab;
}

// The new tab takes over the browser's present filters, all but the search text.
TabManagerPanel::SearchTab TabManagerPanel::makeAppended (const juce::String& title, int kind) const
{
    auto tab = captureCurrent();
    tab.snapshot.searchText = {};
    tab.title = title;
    tab.kind = kind;
    return tab;
}

//==============================================================================
void TabManagerPanel::addTab()
{
    // The snapshot is taken before onResetFilters runs, so it holds the filters as they were when
    // the tab was added. The seed is stored before that too, while tabs.back() is still sure to be
    // the new tab.
    tabs.push_back (captureCurrent());
    activeIndex = (int) tabs.size() - 1;
    tabs.back().snapshot.shuffleSeed = juce::Random::getSystemRandom().nextInt (2147483647);

    if (onResetFilters)
        onResetFilters();
    scrollTableToTopAndDeselect();
    if (onViewReset)
        onViewReset();
    rebuildTabButtons();
    if (onTabsChanged)
        onTabsChanged();
}

int TabManagerPanel::appendTab (SearchTab tab)
{
    // When the list is empty, the browser's present state goes in first as a "Library" tab, so
    // there is a tab to go back to.
    if (tabs.empty())
    {
        auto library = captureCurrent();
        library.title = "Library";
        tabs.push_back (std::move (library));
    }
    tabs.push_back (std::move (tab));
    activeIndex = (int) tabs.size() - 1;
    rebuildTabButtons();
    if (onTabsChanged)
        onTabsChanged();

    // The tab may have been removed by a callback: read it again by index.
    if (juce::isPositiveAndBelow (activeIndex, (int) tabs.size()))
    {
        runModeCallbacks (tabs[(size_t) activeIndex]);
        setCreatingOverlay (tabs[(size_t) activeIndex].kind == variationPendingKind);
    }
    return activeIndex;
}

int TabManagerPanel::appendVariationPendingTab (juce::int64 jobId, const juce::String& title)
{
    auto tab = makeAppended (title, variationPendingKind);
    tab.jobId = jobId;
    tab.progress = 0.0;
    tab.statusText = "Preparing...";
    return appendTab (std::move (tab));
}

int TabManagerPanel::openAuditionHistoryTab()
{
    for (size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].kind == historyKind)
        {
            switchTab ((int) i);
            return (int) i;
        }
    return appendTab (makeAppended ("History", historyKind));
}

int TabManagerPanel::appendVariationSourceTab (int sourceSampleId, const juce::String& title)
{
    auto tab = makeAppended (title, variationSourceKind);
    tab.variationSourceId = sourceSampleId;
    return appendTab (std::move (tab));
}

int TabManagerPanel::appendBasketTab (const juce::String& title)
{
    return appendTab (makeAppended (title, basketKind));
}

int TabManagerPanel::appendCrateTab (int crateId, const juce::String& title)
{
    auto tab = makeAppended (title, collectionKind);
    tab.crateId = crateId;
    return appendTab (std::move (tab));
}

int TabManagerPanel::appendReferenceMatchTab (const juce::String& title, juce::String referenceText, std::vector<int> ids)
{
    auto tab = makeAppended (title, referenceMatchKind);
    tab.referenceText = std::move (referenceText);
    tab.ids = std::move (ids);
    return appendTab (std::move (tab));
}

//==============================================================================
void TabManagerPanel::runModeCallbacks (const SearchTab& tab)
{
    // Copies: a callback may change the list.
    const int kind = tab.kind, setId = tab.variationSetId, sourceId = tab.variationSourceId, crate = tab.crateId;
    const auto ids = kind == referenceMatchKind ? tab.ids : std::vector<int>();

    // Each callback that is set runs whatever the kind of tab, with an off value where its mode
    // does not apply. Calling only the one that applies would leave the mode of the tab before
    // switched on.
    if (onVariationFilter)
        onVariationFilter (setId, sourceId, false);
    if (onHistoryMode)
        onHistoryMode (kind == historyKind);
    if (onBasketOrCollection)
        onBasketOrCollection (kind == basketKind, kind == collectionKind ? crate : -1);
    if (onExplicitIds)
        onExplicitIds (ids);
}

void TabManagerPanel::setCreatingOverlay (bool visible)
{
    if (browserPanel.creatingOverlayVisible == visible)
        return;
    browserPanel.creatingOverlayVisible = visible;
    browserPanel.creatingOverlayTick = 0;
    if (browserPanel.sampleTable != nullptr)
        browserPanel.sampleTable->setVisible (! visible);
    browserPanel.repaint();
}

void TabManagerPanel::scrollTableToTopAndDeselect()
{
    if (auto* table = browserPanel.sampleTable.get())
    {
        table->getViewport()->setViewPosition (0, 0);
        table->deselectAllRows();
    }
}

// The index may be the one already active, as when removeTab() opens the tab that slid into place,
// so there is no early return for that case.
void TabManagerPanel::switchTab (int index)
{
    if (! juce::isPositiveAndBelow (index, (int) tabs.size()))
        return;

    activeIndex = index;
    // The scroll comes back once the tab's rows are in (the owner applies it then).
    pendingScrollY = tabs[(size_t) index].snapshot.scrollY;

    runModeCallbacks (tabs[(size_t) index]);
    // The callbacks may have changed the list, so the index is checked again, and the snapshot is
    // copied before applyFilterSnapshot() gets it.
    if (juce::isPositiveAndBelow (index, (int) tabs.size()))
    {
        setCreatingOverlay (tabs[(size_t) index].kind == variationPendingKind);
        const auto snapshot = tabs[(size_t) index].snapshot;
        browserPanel.applyFilterSnapshot (snapshot);
    }
    if (browserPanel.controller != nullptr)
        pendingScrollList = browserPanel.controller->getLastListKey();

    rebuildTabButtons();
    if (onTabsChanged)
        onTabsChanged();
}

void TabManagerPanel::removeTab (int index)
{
    if (! juce::isPositiveAndBelow (index, (int) tabs.size()))
        return;

    // With onCancelPendingTab set, a pending tab is not erased here; the callback decides what
    // becomes of it.
    if (tabs[(size_t) index].kind == variationPendingKind && onCancelPendingTab)
    {
        onCancelPendingTab (index);
        return;
    }

    const int previousActive = activeIndex;
    tabs.erase (tabs.begin() + index);

    if (! tabs.empty())
    {
        // Closing the active tab opens the one that slides into its place, or the new last one:
        // with 4 tabs, closing index 3 goes to 2. Closing a tab to the left of the active one
        // moves activeIndex down by one, so it still names the same tab.
        if (index == previousActive)
        {
            switchTab (juce::jmin (index, (int) tabs.size() - 1));
            return;
        }
        if (index < activeIndex)
            --activeIndex;
        rebuildTabButtons();
        if (onTabsChanged)
            onTabsChanged();
        return;
    }

    activeIndex = -1;
    pendingScrollY = -1;
    if (onVariationFilter)
        onVariationFilter (-1, -1, false);
    if (onHistoryMode)
        onHistoryMode (false);
    if (onBasketOrCollection)
        onBasketOrCollection (false, -1);
    if (onExplicitIds)
        onExplicitIds ({});
    if (onResetFilters)
        onResetFilters();
    scrollTableToTopAndDeselect();
    if (onViewReset)
        onViewReset();
    rebuildTabButtons();
    if (onTabsChanged)
        onTabsChanged();
}

void TabManagerPanel::closeAllTabs()
{
    if (tabs.empty())
        return;
    tabs.clear();
    activeIndex = -1;
    dragSourceIndex = dropIndex = -1;
    pendingScrollY = -1;
    setCreatingOverlay (false);
    // A default tab stands in for the missing one to reset the modes. Unlike closing the last tab
    // in removeTab(), this does not call onResetFilters.
    runModeCallbacks (SearchTab());
    rebuildTabButtons();
    if (onTabsChanged)
        onTabsChanged();
}

void TabManagerPanel::setTabPending (int index, double progress, const juce::String& statusText)
{
    // Progress that arrives after the tab was promoted is ignored.
    if (! juce::isPositiveAndBelow (index, (int) tabs.size()) || tabs[(size_t) index].kind != variationPendingKind)
        return;

    auto& tab = tabs[(size_t) index];
    tab.progress = progress;
    tab.statusText = statusText;
    // Tab and button are both updated: the tab so that a rebuild keeps the progress, the button so
    // that a progress step needs no rebuild.
    if (auto* button = buttons[index])
    {
        button->isPending = true;
        button->progress = progress;
        button->statusText = statusText;
        button->repaint();
    }
}

void TabManagerPanel::promotePendingToVariationSet (int index, int setId, const juce::String& title)
{
    if (! juce::isPositiveAndBelow (index, (int) tabs.size()))
        return;

    auto& tab = tabs[(size_t) index];
    // Kept before the reset below because the flash shows it; if there was no progress, the flash
    // shows 100.
    const double lastProgress = tab.progress;
    tab.kind = variationSetKind;
    tab.variationSetId = setId;
    tab.progress = 0.0;
    tab.statusText = {};
    tab.title = title;

    // The button is changed in place, since a rebuild would replace it and lose the flash.
    if (auto* button = buttons[index])
    {
        button->title = title;
        const bool wasPending = button->isPending;
        button->isPending = false;
        button->progress = lastProgress;
        button->statusText = {};
        if (wasPending)
            button->startFlash (lastProgress > 0.0 ? lastProgress : 100.0);
        else
            button->flashAlpha = 0.0f;
        button->repaint();
    }
    else
    {
        rebuildTabButtons();
    }

    // Only the active tab touches the browser. A tab in the background just changes its kind, and
    // switchTab() applies the set when it is opened.
    if (index == activeIndex)
    {
        setCreatingOverlay (false);
        if (onVariationFilter)
            onVariationFilter (setId, tab.variationSourceId, false);
        if (juce::isPositiveAndBelow (index, (int) tabs.size()))
        {
            const auto snapshot = tabs[(size_t) index].snapshot;
            browserPanel.applyFilterSnapshot (snapshot);
        }
    }

    if (onTabsChanged)
        onTabsChanged();
}

//==============================================================================
void TabManagerPanel::rebuildTabButtons()
{
    buttons.clear();
    // The handlers hold the tab's index, which is right only until the list changes; that is why a
    // change of order or number is followed by a rebuild.
    for (int i = 0; i < (int) tabs.size(); ++i)
    {
        const auto& tab = tabs[(size_t) i];
        auto* button = buttons.add (std::make_unique<TabButton>());
        button->title = tab.title;
        button->isActive = i == activeIndex;
        if (tab.kind == variationPendingKind)
        {
            button->isPending = true;
            button->progress = tab.progress;
            button->statusText = tab.statusText;
        }

        // Each of these may delete this very button: they only post to the manager.
        juce::Component::SafePointer<TabManagerPanel> safe (this);
        button->onClick = [safe, i]
        {
            if (auto* self = safe.getComponent())
                self->switchTab (i);
        };
        button->onClose = [safe, i]
        {
            if (auto* self = safe.getComponent())
                self->removeTab (i);
        };
        button->onContextMenu = [safe, i]
        {
            if (auto* self = safe.getComponent())
                self->showContextMenu (i);
        };
        button->onDragStart = [safe, i] (juce::Point<int> p)
        {
            if (auto* self = safe.getComponent())
                self->dragStarted (i, p);
        };
        button->onDragMove = [safe] (juce::Point<int> p)
        {
            if (auto* self = safe.getComponent())
                self->dragMoved (p);
        };
        button->onDragEnd = [safe] (juce::Point<int>)
        {
            if (auto* self = safe.getComponent())
                self->dragEnded();
        };
        strip.addAndMakeVisible (button);
    }
}

//==============================================================================
TabManagerPanel::DropPosition TabManagerPanel::dropPositionFor (int x, const std::vector<juce::Rectangle<int>>& b)
{
    // The index is the gap to drop into, from 0 to the number of buttons, chosen by comparing x
    // with the buttons' middles. With buttons at 0 to 100 and 100 to 200, x 40 gives gap 0 with
    // the line at 0, x 60 gives gap 1 with the line at 100, and x 170 gives gap 2 with the line at
    // 200.
    const int count = (int) b.size();
    DropPosition d;
    d.index = count;
    for (int i = 0; i < count; ++i)
        if (x < b[(size_t) i].getX() + b[(size_t) i].getWidth() / 2)
        {
            d.index = i;
            break;
        }

    if (count == 0)
        d.indicatorX = 0;
    else if (d.index == 0)
        d.indicatorX = b[0].getX();
    else if (d.index < count)
        d.indicatorX = (b[(size_t) d.index - 1].getRight() + b[(size_t) d.index].getX()) / 2;
    else
        d.indicatorX = b.back().getRight();
    return d;
}

bool TabManagerPanel::reorder (std::vector<SearchTab>& list, int from, int to, int& active)
{
    const int count = (int) list.size();
    // The target is a gap counted before the move, so both from and from + 1 mean the tab's own
    // place and nothing moves. A from of -1, meaning no drag, is refused here as well.
    if (from < 0 || to < 0 || from >= count || to > count || to == from || to == from + 1)
        return false;

    // Taking the tab out shifts those to its right by one. Moving A from 0 to gap 3 in A B C D
    // inserts it at 2 and gives B C A D.
    const int p = from < to ? to - 1 : to;
    auto moved = std::move (list[(size_t) from]);
    list.erase (list.begin() + from);
    list.insert (list.begin() + p, std::move (moved));

    if (active == from)
    {
        active = p;
    }
    else if (active >= 0)
    {
        // Follows the erase and then the insert, so active still names the same tab: in the move
        // above, C goes from 2 to 1. Moving D from 3 to gap 1 instead pushes B from 1 to 2.
        if (from < active)
            --active;
        if (active >= p)
            ++active;
    }
    return true;
}

void TabManagerPanel::updateDropPosition (int x)
{
    std::vector<juce::Rectangle<int>> bounds;
    for (auto* b : buttons)
        bounds.push_back (b->getBounds());
    const auto d = dropPositionFor (x, bounds);
    dropIndex = d.index;
    dropIndicatorX = d.indicatorX;
    strip.repaint();
}

void TabManagerPanel::dragStarted (int index, juce::Point<int> p)
{
    dragSourceIndex = index;
    updateDropPosition (p.x);
}

void TabManagerPanel::dragMoved (juce::Point<int> p)
{
    updateDropPosition (p.x);
}

void TabManagerPanel::dragEnded()
{
    const int from = dragSourceIndex, to = dropIndex;
    // Cleared before the move is tried, so the drop line goes away even when the order stays the
    // same.
    dragSourceIndex = dropIndex = -1;
    strip.repaint();
    if (! reorder (tabs, from, to, activeIndex))
        return;
    rebuildTabButtons();
    if (onTabsChanged)
        onTabsChanged();
}

//==============================================================================
void TabManagerPanel::showContextMenu (int index)
{
    if (! juce::isPositiveAndBelow (index, (int) tabs.size()))
        return;

    const bool isHistory = tabs[(size_t) index].kind == historyKind;
    juce::PopupMenu menu;
    if (isHistory)
    {
        if (onClearHistory)
            menu.addItem (2, "Clear History");
    }
    else
    {
        menu.addItem (1, "Open Audition History");
    }
    // Happens on a history tab when onClearHistory is not set.
    if (menu.getNumItems() == 0)
        return;

    // The menu can outlive the panel, so the handler checks the pointer. Whether this was a
    // history tab is captured as a value, because the index may stand for another tab by then.
    juce::Component::SafePointer<TabManagerPanel> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (buttons[index]), [safe, isHistory] (int result)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        if (result == 2 && isHistory && self->onClearHistory)
            self->onClearHistory();
        else if (result == 1)
            self->openAuditionHistoryTab();
    });
}
