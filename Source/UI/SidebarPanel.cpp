/*
 * Lays out the sidebar as one flat list of items and handles hovering, clicking and drag
 * reordering on it. The panel holds the lists, the open flags and the selection; Content turns
 * them into items with layoutItems and finds rows by their y position. Setters replace a list and
 * rebuild the items, while user actions are reported through the panel's callbacks. Item indices
 * last only until the next rebuild, so code that can trigger one works on copies or re-finds its
 * row. A timer shows and hides the scroll bar's thumb.
 */
#include "SidebarPanel.h"

#include "ThemeManager.h"

#include <algorithm>
#include <optional>

namespace
{
using Kind = SidebarPanel::Item::Kind;

// The kinds that come from the panel's lists. They alone can be dragged and have a row menu.
bool isReorderable (Kind kind) noexcept
{
    return kind == Kind::Stack || kind == Kind::Folder || kind == Kind::Collection;
}

// Moves one entry to a drop position counted while the entry was still in the list. With A B C D,
// from 0 and dropIndex 3, removal leaves B C D, the target becomes 2 and the result is B C A D.
// Returns false, with the list untouched, when from is out of range; a move that changes nothing
// still returns true.
template <typename T>
bool moveEntry (std::vector<T>& list, int from, int dropIndex)
{
    if (from < 0 || from >= (int) list.size())
        return false;
    auto entry = list[(size_t) from];
    list.erase (list.begin() + from);
    const int to = SidebarPanel::reorderTarget (from, dropIndex, (int) list.size());
    list.insert (list.begin() + to, std::move (entry));
    return true;
}
} // namespace

SidebarPanel::SidebarPanel()
{
    setOpaque (false);
    content = std::make_unique<Content> (*this);

    // The false leaves ownership with the content pointer.
    viewport.setViewedComponent (content.get(), false);
    viewport.setScrollBarsShown (true, false, true, false);
    viewport.setScrollBarThickness (scrollBarThickness);
    auto& bar = viewport.getVerticalScrollBar();
    bar.setColour (juce::ScrollBar::thumbColourId, juce::Colours::transparentBlack);
    bar.setColour (juce::ScrollBar::trackColourId, juce::Colours::transparentBlack);
    bar.setColour (juce::ScrollBar::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (viewport);

    content->rebuildItems();
    // About 30 ticks a second, used by timerCallback for the scroll bar's thumb.
    startTimer (33);
}

SidebarPanel::~SidebarPanel()
{
    stopTimer();
    // Lets go of the content before the members are destroyed, so the viewport does not refer to a
    // deleted component.
    viewport.setViewedComponent (nullptr, false);
}

void SidebarPanel::resized()
{
    viewport.setBounds (getLocalBounds());
    // The width is stored in each item's bounds, so a new size needs new items.
    content->rebuildItems();
}

void SidebarPanel::rebuildAndRepaint()
{
    content->rebuildItems();
    content->repaint();
}

void SidebarPanel::setFolders (const juce::StringArray& paths)
{
    // The caller may pass the panel's own list; the rebuild still runs then.
    if (&paths != &folders)
        folders = paths;
    rebuildAndRepaint();
}

void SidebarPanel::setCollections (std::vector<Entry> list)
{
    collections = std::move (list);
    rebuildAndRepaint();
}

void SidebarPanel::setStacks (std::vector<Entry> list)
{
    stacks = std::move (list);
    rebuildAndRepaint();
}

// Only repaints: the items do not depend on the selection, and onSelectionChanged is not called
// for a change made by code.
void SidebarPanel::setSelection (State newState)
{
    state = std::move (newState);
    content->repaint();
}

void SidebarPanel::setSectionOpen (Section section, bool open)
{
    switch (section)
    {
        case Section::stacks:      stacksOpen = open; break;
        case Section::collections: collectionsOpen = open; break;
        case Section::folders:     foldersOpen = open; break;
    }
    // Rebuilds the items with the new flag. Unlike a click on a header, this does not call
    // onSectionToggled.
    resized();
    content->repaint();
}

// Builds the rows from top to bottom using only its arguments, and returns the total height
// through height. A closed section loses just its list entries; its header and fixed rows stay.
std::vector<SidebarPanel::Item> SidebarPanel::layoutItems (const Lists& lists, int width, int& height)
{
    std::vector<Item> out;
    int y = sectionGap;
    // Unused keys keep their defaults (-1 or an empty path), so rebuildItems can compare all of
    // them for any kind.
    auto add = [&] (Kind kind, const juce::String& label, int id = -1, int stackId = -1, const juce::String& path = {})
    {
        const int h = kind == Kind::Header ? headerHeight : rowHeight;
        out.push_back ({ kind, label, id, stackId, path, { 0, y, width, h } });
        y += h;
    };

    add (Kind::Header, "Library");
    add (Kind::Sounds, "Sounds");
    add (Kind::Variation, "Variation");

    y += sectionGap;
    add (Kind::Header, "Stacks");
    add (Kind::NewStack, "+ New Stack");
    // A stack's id goes into stackId, whereas a collection's goes into id; selection and matching
    // rely on that split.
    if (lists.stacksOpen)
        for (const auto& [id, name] : lists.stacks)
            add (Kind::Stack, name, -1, id);

    y += sectionGap;
    add (Kind::Header, "Collections");
    add (Kind::NewCollection, "+ New Collection");
    add (Kind::AllCollections, "All Collections");
    if (lists.collectionsOpen)
        for (const auto& [id, name] : lists.collections)
            add (Kind::Collection, name, id);
    add (Kind::Likes, "Likes");
    add (Kind::DailyPicks, "Daily Picks");

    y += sectionGap;
    add (Kind::Header, "Folders");
    add (Kind::ImportFolders, "+ Import Folders");
    // The label is only the last part of the path. The full path is kept as the key, so two
    // folders with the same name remain distinct.
    if (lists.foldersOpen)
        for (const auto& path : lists.folders)
            add (Kind::Folder, juce::File (path).getFileName(), -1, -1, path);

    height = y + sectionGap;
    return out;
}

// Taking an entry out shifts those after it up by one, so a drop further down loses one. With four
// entries, from 1 to drop 4 gives 3, the end of the remaining three; from 3 to drop 0 gives 0.
int SidebarPanel::reorderTarget (int from, int dropIndex, int remaining) noexcept
{
    return juce::jlimit (0, juce::jmax (0, remaining), from < dropIndex ? dropIndex - 1 : dropIndex);
}

juce::Colour SidebarPanel::selectionFill (juce::Colour background) { return background.contrasting (0.12f); }

// About 0.024, far fainter than the 0.12 of a selected row, so hovering does not look like a
// selection.
juce::Colour SidebarPanel::hoverFill (juce::Colour background)
{
    return background.contrasting (6.0f / 255.0f);
}

void SidebarPanel::timerCallback()
{
    // The component under the pointer as the mouse events left it: asking the X server
    // where the pointer is would wait for it on every tick.
    const auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    const int viewY = viewport.getViewPositionY();
    auto& bar = viewport.getVerticalScrollBar();

    // The pointer over the panel or a child, or a changed scroll position, counts as activity and
    // restarts the idle count.
    if ((under != nullptr && (under == this || isParentOf (under))) || viewY != lastScrollY)
    {
        idleTicks = 0;
        lastScrollY = viewY;
        if (thumbHidden)
        {
            bar.setColour (juce::ScrollBar::thumbColourId, ThemeManager::current().silver);
            thumbHidden = false;
            bar.repaint();
        }
    }
    else if (! thumbHidden)
    {
        // The count is compared before it is raised, so the thumb hides on idle tick number
        // idleTicksToHide: for a value of 3, the count reads 0, 1, then 2 and hides.
        if (idleTicks++ >= idleTicksToHide - 1)
        {
            bar.setColour (juce::ScrollBar::thumbColourId, juce::Colours::transparentBlack);
            thumbHidden = true;
            bar.repaint();
        }
    }
}

//==============================================================================
SidebarPanel::Content::Content (SidebarPanel& o) : owner (o) {}

void SidebarPanel::Content::rebuildItems()
{
    // New lists may land while a row is pressed or dragged (an edit written behind a busy
    // writer): the gesture goes on with the entry it started on, wherever that row is now,
    // and ends if the entry is gone.
    std::optional<Item> pressed;
    // Copied before items is replaced; a dragIndex of -1 means no gesture and fails this test.
    if (juce::isPositiveAndBelow (dragIndex, (int) items.size()))
        pressed = items[(size_t) dragIndex];

    int height = 0;
    items = layoutItems ({ owner.stacks, owner.collections, owner.folders, owner.stacksOpen, owner.collectionsOpen,
                           owner.foldersOpen },
                         owner.getWidth(), height);
    if (pressed.has_value())
    {
        // The label is not compared, so an entry that was renamed meanwhile still counts as the
        // same.
        const auto same = std::find_if (items.begin(), items.end(), [&pressed] (const Item& item)
        {
            return item.kind == pressed->kind && item.id == pressed->id && item.stackId == pressed->stackId
                   && item.path == pressed->path;
        });
        dragIndex = same != items.end() ? (int) (same - items.begin()) : -1;
        // With dragIndex at -1, the coming mouseUp neither drops nor clicks.
        if (dragIndex < 0)
        {
            dragging = false;
            dropIndex = -1;
        }
    }
    if (getWidth() == owner.getWidth() && getHeight() == height)
        return;
    // Resized while showing, the rows and each part of the viewport that follows them ask the
    // X server whether the window is minimised, a round trip apiece (long on a busy machine,
    // and a wipe rebuilds three times). The viewport's holder of the rows and its bar, hidden
    // meanwhile, ask nothing; the viewport shows the bar again if the rows still need it. The
    // viewport itself stays, as it may hold the keyboard focus since a click in the panel.
    const auto hide = [] (juce::Component* part)
    {
        // A part that holds the focus, itself or through a child, is left visible because hiding
        // it would take the focus away.
        const bool hiding = part != nullptr && part->isVisible() && ! part->hasKeyboardFocus (true);
        if (hiding)
            part->setVisible (false);
        return hiding;
    };
    // Remembered so that a holder that was already hidden is not shown afterwards.
    const bool holderHidden = hide (getParentComponent());
    hide (&owner.viewport.getVerticalScrollBar());
    // Keeps the current position, which is what carries the viewport's scroll offset.
    setBounds (getX(), getY(), owner.getWidth(), height);
    if (holderHidden)
        getParentComponent()->setVisible (true);
}

// The bottom edge is excluded, so a y on the border of two rows belongs to the lower one. The gaps
// between sections give -1.
int SidebarPanel::Content::indexAt (int y) const noexcept
{
    for (size_t i = 0; i < items.size(); ++i)
        if (y >= items[i].bounds.getY() && y < items[i].bounds.getBottom())
            return (int) i;
    return -1;
}

// Turns an item index into an index in the panel's list of that kind: the third stack row gives 2.
// This holds because layoutItems adds entries in list order. The index must be valid.
int SidebarPanel::Content::positionInKind (int index) const noexcept
{
    int position = 0;
    for (int i = 0; i < index; ++i)
        if (items[(size_t) i].kind == items[(size_t) index].kind)
            ++position;
    return position;
}

// The type numbers must agree with those set in triggerSelection, or a clicked row would not light
// up.
bool SidebarPanel::Content::isSelected (const Item& item) const
{
    const auto& s = owner.state;
    switch (item.kind)
    {
        case Kind::Sounds:     return s.type == 0;
        case Kind::Variation:  return s.type == 1;
        case Kind::Stack:      return s.type == 2 && s.stackId == item.stackId;
        case Kind::Folder:     return s.type == 3 && s.text == item.path;
        case Kind::Likes:      return s.type == 4;
        case Kind::DailyPicks: return s.type == 5;
        case Kind::Collection: return s.type == 6 && s.id == item.id;
        case Kind::Header:
        case Kind::NewStack:
        case Kind::ImportFolders:
        case Kind::NewCollection:
        case Kind::AllCollections:
            break;
    }
    return false;
}

// Either selects a row or runs its action. Action rows return early, so they leave the selection
// as it was.
void SidebarPanel::Content::triggerSelection (int index)
{
    if (index < 0 || index >= (int) items.size())
        return;

    // A copy: the callbacks may hand the panel new lists, which rebuilds the rows.
    const auto item = items[(size_t) index];
    auto& panel = owner;
    State next;
    switch (item.kind)
    {
        case Kind::Sounds:     next.type = 0; break;
        case Kind::Variation:  next.type = 1; break;
        case Kind::Likes:      next.type = 4; break;
        case Kind::DailyPicks: next.type = 5; break;
        case Kind::Stack:      next.type = 2; next.stackId = item.stackId; break;
        case Kind::Folder:     next.type = 3; next.text = item.path; break;
        case Kind::Collection: next.type = 6; next.id = item.id; break;

        case Kind::NewStack:
            if (panel.onNewStack)
                panel.onNewStack();
            return;
        case Kind::ImportFolders:
            if (panel.onImportFolders)
                panel.onImportFolders();
            return;
        case Kind::NewCollection:
            if (panel.onNewCollection)
                panel.onNewCollection();
            return;
        case Kind::AllCollections:
            // Opens or closes the collection rows in place, without selecting anything.
            panel.collectionsOpen = ! panel.collectionsOpen;
            rebuildItems();
            repaint();
            return;
        case Kind::Header:
            return;
    }

    // Stored before the callback runs, so a handler that looks at the panel finds the new
    // selection. The callback also fires when the selected row is clicked again.
    panel.state = next;
    repaint();
    if (panel.onSelectionChanged)
        panel.onSelectionChanged (next);
}

// Sections are told apart by label, so these strings must match those in layoutItems. "Library"
// matches none and does nothing.
void SidebarPanel::Content::toggleHeader (const Item& header)
{
    auto& panel = owner;
    if (header.label == "Stacks")
        panel.stacksOpen = ! panel.stacksOpen;
    else if (header.label == "Collections")
        panel.collectionsOpen = ! panel.collectionsOpen;
    else if (header.label == "Folders")
        panel.foldersOpen = ! panel.foldersOpen;
    else
        return;

    // The rows are already up to date when the callback runs.
    rebuildItems();
    repaint();
    if (panel.onSectionToggled)
        panel.onSectionToggled();
}

//==============================================================================
void SidebarPanel::Content::mouseMove (const juce::MouseEvent& e)
{
    int index = indexAt (e.y);
    // Headers get no hover, so they count as no row.
    if (index >= 0 && items[(size_t) index].kind == Kind::Header)
        index = -1;
    if (index != hoverIndex)
    {
        hoverIndex = index;
        repaint();
    }
}

void SidebarPanel::Content::mouseExit (const juce::MouseEvent&)
{
    hoverIndex = -1;
    repaint();
}

void SidebarPanel::Content::mouseDown (const juce::MouseEvent& e)
{
    const int index = indexAt (e.y);
    if (index < 0)
        return;

    // A copy, because toggleHeader replaces the items while still being given this one.
    const auto item = items[(size_t) index];
    if (item.kind == Kind::Header)
    {
        toggleHeader (item);
        return;
    }

    if (e.mods.isPopupMenu())
    {
        if (isReorderable (item.kind))
            showRowMenu (item, e.getScreenPosition());
        else if (item.kind == Kind::ImportFolders && owner.onShowFoldersMenu)
            owner.onShowFoldersMenu();
        // A menu click ends here: it neither selects a row nor starts a drag.
        return;
    }

    if (isReorderable (item.kind))
    {
        // The click waits for the release: a press that moves becomes a drag.
        dragIndex = index;
        dragStartY = e.y;
        dragging = false;
        dropIndex = -1;
        return;
    }
    // Rows that cannot be dragged act at once on the press.
    triggerSelection (index);
}

void SidebarPanel::Content::mouseDrag (const juce::MouseEvent& e)
{
    if (dragIndex < 0 || dragIndex >= (int) items.size())
        return;
    // The threshold applies only until the drag begins; moving back near the start does not turn
    // it into a click again.
    if (! dragging && std::abs (e.y - dragStartY) < dragThreshold)
        return;

    dragging = true;
    const auto kind = items[(size_t) dragIndex].kind;
    // Counts the rows of the same kind whose middle lies above the pointer, including the dragged
    // row. Past the middle of two out of three stacks gives 2, meaning before the third;
    // reorderTarget later allows for the dragged row's own place.
    dropIndex = 0;
    for (const auto& item : items)
        if (item.kind == kind && item.bounds.getY() + item.bounds.getHeight() / 2 < e.y)
            ++dropIndex;
    repaint();
}

void SidebarPanel::Content::mouseUp (const juce::MouseEvent&)
{
    const bool drop = dragging && dragIndex >= 0 && dropIndex >= 0;
    const bool click = ! dragging && dragIndex >= 0;
    // Saved because the gesture is cleared before triggerSelection, whose callbacks may rebuild
    // the rows.
    const int index = dragIndex;

    // Must run before the reset below, as it reads dragIndex and dropIndex.
    if (drop)
        dropDragged();

    dragIndex = -1;
    dragging = false;
    dropIndex = -1;
    repaint();

    if (click)
        triggerSelection (index);
}

// Works out the new order on a copy and only reports it. The panel's own lists are not changed
// here, so the rows move once a setter is given the new order.
void SidebarPanel::Content::dropDragged()
{
    if (dragIndex >= (int) items.size())
        return;

    auto& panel = owner;
    const auto kind = items[(size_t) dragIndex].kind;
    const int from = positionInKind (dragIndex);

    if (kind == Kind::Stack || kind == Kind::Collection)
    {
        auto copy = kind == Kind::Stack ? panel.stacks : panel.collections;
        if (! moveEntry (copy, from, dropIndex))
            return;
        std::vector<int> ids;
        for (const auto& entry : copy)
            ids.push_back (entry.first);
        auto& callback = kind == Kind::Stack ? panel.onStacksReordered : panel.onCollectionsReordered;
        if (callback)
            callback (ids);
    }
    else if (kind == Kind::Folder)
    {
        // Copied into a vector because moveEntry works with a vector's erase and insert.
        std::vector<juce::String> copy (panel.folders.begin(), panel.folders.end());
        if (! moveEntry (copy, from, dropIndex))
            return;
        juce::StringArray paths;
        for (const auto& path : copy)
            paths.add (path);
        if (panel.onFoldersReordered)
            panel.onFoldersReordered (paths);
    }
}
