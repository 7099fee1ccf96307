/*
 * Sets up the sample table and turns its clicks and selection changes into loads, edits and
 * requests to the hooks. A selection change records a pending load; a keyboard step or an audition
 * click loads a cached row at once, and otherwise the heartbeat or a short timer serves the load
 * later. A countdown of 0 marks a load as waiting and -1 as done or cancelled. The browse flags in
 * selectionLoad must be set before the selection moves, because the change handler consumes them.
 * Row contents come from the controller's cache, so handlers allow for a row that is not there
 * yet.
 */
#include "SampleTableModel.h"

#include "SampleTableListBox.h"
#include "Controllers/SampleBrowserController.h"
#include "Database/BasketRepository.h"
#include "Platform/PlatformFonts.h"

#include <cmath>

// The list box is attached later through setListBox; until then it is null, and the steps that
// need it are skipped. The fonts are made once here because the cell painters use them for every
// row.
SampleTableModel::SampleTableModel (SampleBrowserController& controllerToUse, BasketRepository* basketToUse, Hooks hooksToUse)
    : controller (controllerToUse),
      basket (basketToUse),
      hooks (std::move (hooksToUse)),
      timeFont (PlatformFonts::makeFont ("Arial", 14.5f, juce::Font::plain, 0.9f)),
      textFont (PlatformFonts::makeFont ("Arial", 12.5f, juce::Font::plain, 0.9f)),
      smallFont (PlatformFonts::makeFont ("Arial", 11.0f, juce::Font::plain, 0.9f))
{
}

SampleTableModel::~SampleTableModel() = default;

void SampleTableModel::addColumns (juce::TableHeaderComponent& header, const std::function<int (int)>& storedWidth,
                                   bool showRoutingColumn)
{
    using Header = juce::TableHeaderComponent;
    const int flags = Header::visible | Header::resizable | Header::draggable | Header::appearsOnColumnMenu | Header::sortable;

    struct Column { const char* title; int id, width, min, max; };
    static const Column columns[] = {
        { "Pack", packColumn, 60, 60, 60 },      { "", typeColumn, 30, 30, 30 },     { "Filename", nameColumn, 300, 150, 2000 },
        { "", waveColumn, 100, 80, 200 },        { "Time", timeColumn, 55, 50, 80 }, { "Key", keyColumn, 40, 40, 60 },
        { "BPM", bpmColumn, 45, 40, 60 },        { "Routing", routingColumn, 100, 80, 160 },
        { "Fav", favColumn, 30, 30, 30 },        { "", tickColumn, 24, 24, 24 },     { "", basketColumn, 30, 30, 30 },
    };
    // The -1 appends each column, so the table order is the order of the array, not that of the
    // ids.
    for (const auto& c : columns)
        header.addColumn (c.title, c.id, c.width, c.min, c.max, flags, -1);

    // Done after the loop, since the column must exist to be moved, and while every column is
    // still visible, as the target index counts visible columns.
    header.moveColumn (tickColumn, 0);

    // Ids 9 to 11 (tick, basket, routing) keep the widths from the array. A stored 0 or negative
    // value means no width, and the header limits the others to the column's range: 90 stored for
    // the name column becomes 150.
    if (storedWidth)
        for (int id = 1; id <= 8; ++id)
            if (const int width = storedWidth (id); width > 0)
                header.setColumnWidth (id, width);

    header.setColumnVisible (routingColumn, showRoutingColumn);
}

void SampleTableModel::configureTable (SampleTableListBox& table)
{
    table.setRowHeight (rowHeight);
    table.setMultipleSelectionEnabled (true);
    table.getHeader().setStretchToFitActive (true);
    table.setOpaque (true);
    table.setWantsKeyboardFocus (true);

    if (auto* viewport = table.getViewport())
    {
        viewport->setScrollBarsShown (true, false, false, false);
        viewport->setScrollBarThickness (10);
        // The vertical step of 48 equals rowHeight, so one step moves by one row.
        viewport->setSingleStepSizes (20, 48);
        auto& bar = viewport->getVerticalScrollBar();
        bar.setColour (juce::ScrollBar::thumbColourId, juce::Colours::transparentBlack);
        bar.setColour (juce::ScrollBar::trackColourId, juce::Colours::transparentBlack);
        bar.setColour (juce::ScrollBar::backgroundColourId, juce::Colours::transparentBlack);
    }
}

// The colours are copied into the table, so a new palette shows only after this has run again.
void SampleTableModel::applyColours (SampleTableListBox& table, const ThemeManager::Palette& palette)
{
    table.setColour (juce::ListBox::backgroundColourId, palette.bg);
    table.setColour (juce::ListBox::outlineColourId, palette.lightGray);
    auto& header = table.getHeader();
    header.setColour (juce::TableHeaderComponent::backgroundColourId, palette.snow);
    header.setColour (juce::TableHeaderComponent::textColourId, palette.stone);
    header.setColour (juce::TableHeaderComponent::outlineColourId, palette.lightGray);
}

int SampleTableModel::getNumRows()
{
    return controller.rowCount.load();
}

bool SampleTableModel::isHovered (int row) const noexcept
{
    return listBox != nullptr && listBox->hoveredRow == row;
}

bool SampleTableModel::isSourceRow (const SampleRecord& record) const noexcept
{
    // The test for a negative id keeps a record without a valid id from matching when no source is
    // set.
    return controller.variationSetSourceId >= 0 && controller.variationSetSourceId == record.id;
}

bool SampleTableModel::isPlayingSample (int sampleId) const
{
    if (sampleId < 0 || ! hooks.loadedSampleId || hooks.loadedSampleId() != sampleId)
        return false;
    // The loaded sample counts as playing while an audition sounds too, which is wider than the
    // engine flag that auditionClicked tests.
    return hooks.isSounding && hooks.isSounding();
}

bool SampleTableModel::isQuickButtonShown (bool hovered, bool selected, bool source) const noexcept
{
    // An ordinary row shows the button when hovered or selected. The source row shows it only when
    // hovered, and only if there is a set to extend. Painter and hit test both ask here, so an
    // undrawn button cannot be clicked.
    return ((hovered || selected) && ! source) || (hovered && source && controller.variationSetId >= 0);
}

bool SampleTableModel::isDragActive() const
{
    // The moments just after a drop still count as a drag, so the selection change or click that
    // ends the gesture does not load a sample.
    if (selectionLoad.selectionLoadSuppressCountdown > 0)
        return true;
    if (listBox == nullptr)
        return false;
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (listBox);
    return container != nullptr && container->isDragAndDropActive();
}

void SampleTableModel::repaintRow (int row)
{
    if (listBox != nullptr && row >= 0)
        listBox->repaintRow (row);
}

void SampleTableModel::repaintTracked (int row)
{
    // The row tracked before is repainted as well, so that it loses its old look; a row of -1
    // simply clears the tracking.
    if (lastTrackedRow >= 0 && lastTrackedRow != row)
        repaintRow (lastTrackedRow);
    repaintRow (row);
    lastTrackedRow = row;
}

void SampleTableModel::sortOrderChanged (int columnId, bool forwards)
{
    // A header set to the order just applied (the start-up browse sets both) asks for
    // nothing new: querying again would clear the rows and draw them a second time.
    if (controller.isSortApplied (columnId, forwards))
        return;
    // Both sort fields must be set before applyFilter runs, as the call passes only the search
    // text.
    controller.sortColumnId = columnId;
    controller.sortAscending = forwards;
    controller.applyFilter (hooks.getSearchText ? hooks.getSearchText() : juce::String());
}

juce::String SampleTableModel::getCellTooltip (int, int columnId)
{
    if (columnId != packColumn)
        return {};
    return juce::String::fromUTF8 ("Cover art \xe2\x80\x94 drop cover.jpg (or folder / artwork / front .jpg/.png/.webp) into the "
                                   "sample's folder to show artwork here. Searched up to 6 folders up.");
}

bool SampleTableModel::keyStepSoundsAtOnce (int row)
{
    // These are the conditions under which selectedRowsChanged loads at once, except that the row
    // need not be cached. It reads the state without consuming any flag, so it can be asked before
    // the selection moves.
    return ! selectionLoad.suppressSelection && ! juce::ModifierKeys::getCurrentModifiers().isPopupMenu() && ! isDragActive()
           && row >= 0 && row < getNumRows() && hooks.loadSelectedFile
           && juce::Time::getMillisecondCounterHiRes() - selectionLoad.lastImmediateLoadMs > immediateLoadSpacingMs;
}

void SampleTableModel::selectedRowsChanged (int row)
{
    // Both flags are cleared before any early return, so a suppressed or ignored change cannot
    // pass them on to the next selection, which may come from the mouse.
    const bool keyNav = std::exchange (selectionLoad.keyboardNavigation, false);
    const bool soundedAhead = std::exchange (selectionLoad.soundedAheadRow, -1) == row;

    const auto mods = juce::ModifierKeys::getCurrentModifiers();
    if (selectionLoad.suppressSelection || mods.isPopupMenu())
    {
        repaintTracked (row);
        return;
    }

    if (isDragActive())
    {
        // A load still waiting from before the drag is dropped too, or it would sound in the
        // middle of the gesture.
        selectionLoad.cancel();
        repaintTracked (row);
        return;
    }

    if (row < 0 || row >= getNumRows())
        return;

    // Every accepted change starts as a waiting load. A mouse selection stops here with play
    // false; the click that follows may replace it in auditionClicked.
    selectionLoad.pending = deferredLoadOf (row, keyNav);
    selectionLoad.loadCountdown = 0;
    if (keyNav)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const auto sinceLast = now - selectionLoad.lastImmediateLoadMs;
        // A row still being read loads once it arrives (the heartbeat serves it then).
        if ((sinceLast > immediateLoadSpacingMs || soundedAhead) && controller.cache.hasRow (row))
        {
            // A step that sounded its row ahead stamped its load as the sound began.
            if (! soundedAhead)
                selectionLoad.lastImmediateLoadMs = now;
            // Cleared before the hook is called, so the load no longer counts as waiting and is
            // not served a second time.
            selectionLoad.loadCountdown = -1;
            if (hooks.loadSelectedFile)
                hooks.loadSelectedFile (row, true);
        }
        else if (hooks.serveDeferredLoad)
        {
            // A press that came a little early (the one before it was handled late) sounds
            // once loads are allowed again, not up to a heartbeat tick later.
            juce::Timer::callAfterDelay (juce::jmax (1, (int) std::ceil (40.0 - sinceLast)),
                                         [weak = juce::WeakReference<SampleTableModel> (this)]
                                         {
                                             // The next 40 ms count from when this load began: counted
                                             // from its end, a load slower than a key's lateness
                                             // makes the next press wait as well, and the one after.
                                             auto* self = weak.get();
                                             const auto began = juce::Time::getMillisecondCounterHiRes();
                                             if (self != nullptr && self->hooks.serveDeferredLoad && self->hooks.serveDeferredLoad())
                                                 self->selectionLoad.lastImmediateLoadMs = began;
                                         });
        }
    }

    repaintTracked (row);
}

HeartbeatPlanner::DeferredLoad SampleTableModel::deferredLoadOf (int row, bool play) const
{
    HeartbeatPlanner::DeferredLoad load;
    load.row = row;
    load.play = play;
    // The generation and the sample id tie the load to this list, since a row number alone means
    // another sample after a new query. For an uncached row the id keeps its default.
    load.listGeneration = controller.resultGeneration;
    controller.cache.visitRow (row, [&load] (SampleRecord& record) { load.sampleId = record.id; });
    return load;
}

void SampleTableModel::cellClicked (int row, int columnId, const juce::MouseEvent& e)
{
    // Ctrl is the command key here: a Ctrl+click adds to the selection.
    if (e.mods.isPopupMenu())
    {
        // A row already selected is left alone, so a right click keeps a multiple selection for
        // the menu. Selecting here does not load the sample, because selectedRowsChanged ignores
        // changes made with the popup modifiers.
        if (listBox != nullptr && ! listBox->isRowSelected (row))
            listBox->selectRow (row, false, true);
        if (hooks.showContextMenu)
            hooks.showContextMenu (row);
        return;
    }

    if (isDragActive() || e.mouseWasDraggedSinceMouseDown())
    {
        selectionLoad.cancel();
        repaintTracked (row);
        return;
    }

    // A copy, so it stays usable while the hooks below change the list. When it is empty, the
    // favourite, tick and basket cells do nothing, but the other cells still go on to the
    // audition.
    const auto record = controller.cache.getRow (row);

    switch (columnId)
    {
        case favColumn:
            if (record && hooks.toggleFavourite)
                hooks.toggleFavourite (record->id, ! record->isFav);
            return;

        case tickColumn:
            if (record)
            {
                controller.toggleSelection (record->id);
                repaintRow (row);
            }
            return;

        case basketColumn:
            // The hook takes precedence and the repository is written only without it. In the
            // basket's own list the click removes, elsewhere it adds.
            if (record && hooks.changeBasket)
            {
                hooks.changeBasket (record->id, ! controller.basketOnly);
                return;
            }
            if (record && basket != nullptr)
            {
                if (controller.basketOnly)
                {
                    basket->remove (record->id);
                    // The removed sample no longer belongs in the list on show, so the list is
                    // queried again; adding leaves the rows as they are.
                    if (hooks.requestRefilter)
                        hooks.requestRefilter();
                }
                else
                {
                    basket->add (record->id);
                }
                if (hooks.onBasketCountChanged)
                    hooks.onBasketCountChanged (basket->countInLibrary());
            }
            return;

        case nameColumn:
            if (record && hooks.hasCreateVariationController && hooks.hasCreateVariationController()
                && hitsQuickButton (row, *record, e))
            {
                quickButtonClicked (row, *record);
                return;
            }
            break;

        default:
            break;
    }

    auditionClicked (row, record);
}

bool SampleTableModel::hitsQuickButton (int row, const SampleRecord& record, const juce::MouseEvent& e) const
{
    if (listBox == nullptr)
        return false;

    auto& header = listBox->getHeader();
    // The index is looked up on each click because columns can be dragged or hidden; a hidden name
    // column gives -1.
    const int index = header.getIndexOfColumnId (nameColumn, true);
    if (index < 0)
        return false;

    const auto cell = header.getColumnPosition (index);
    const int x = e.x - cell.getX();
    const int cw = cell.getWidth();
    // This repeats the square drawn by paintNameCell, so change both together. In a cell 300 wide
    // and 48 high it covers x 264 to 295 and y 8 to 39.
    const int top = (listBox->getRowHeight() - 32) / 2;
    if (x < cw - 36 || x >= cw - 4 || e.y < top || e.y >= top + 32)
        return false;

    return isQuickButtonShown (isHovered (row), listBox->isRowSelected (row), isSourceRow (record));
}

void SampleTableModel::quickButtonClicked (int row, const SampleRecord& record)
{
    quickButtonFlashRow = row;
    repaintRow (row);
    juce::Timer::callAfterDelay (quickButtonFlashMs, [weak = juce::WeakReference<SampleTableModel> (this), row]
    {
        // The row is compared again because a click on another row within the 180 ms takes over
        // the flash, and this timer must not end that one.
        if (auto* self = weak.get(); self != nullptr && self->quickButtonFlashRow == row)
        {
            self->quickButtonFlashRow = -1;
            self->repaintRow (row);
        }
    });

    // "More of this set" falls back to a variation of this sample when the window does not
    // take it.
    if (isSourceRow (record) && controller.variationSetId >= 0 && hooks.openSetVariationDialog
        && hooks.openSetVariationDialog (controller.variationSetId, record.id))
        return;

    if (hooks.createVariation)
        hooks.createVariation (record.id);
}

void SampleTableModel::auditionClicked (int row, const std::optional<SampleRecord>& record)
{
    // A click on the sample that is already playing stops it, so repeated clicks alternate between
    // stop and play.
    if (record && hooks.loadedSampleId && hooks.loadedSampleId() == record->id && hooks.isEnginePlaying
        && hooks.isEnginePlaying())
    {
        if (hooks.stopEngine)
            hooks.stopEngine();
    }
    else
    {
        // Focus moves to the table so that the arrow keys continue from the clicked row. JUCE
        // expects a component to be showing before it grabs the focus.
        if (listBox != nullptr && listBox->isShowing())
            listBox->grabKeyboardFocus();
        // This replaces the silent load that the selection change may have left, so the click
        // plays its row and only one load remains.
        selectionLoad.pending = deferredLoadOf (row, true);
        // A row still being read loads once it arrives.
        selectionLoad.loadCountdown = controller.cache.hasRow (row) ? -1 : 0;
        if (selectionLoad.loadCountdown < 0 && hooks.loadSelectedFile)
            hooks.loadSelectedFile (row, true);
    }

    repaintTracked (row);
}
