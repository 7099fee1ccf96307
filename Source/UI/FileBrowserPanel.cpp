/*
 * Holds the browser's controls and passes what the user does in two directions: paging changes go
 * straight into the controller, followed by a new filter run, and clicks, selection and painting
 * of rows go out through optional callbacks. Since paged mode, tabs and chips all affect the
 * geometry, a change to them has to be followed by resized, which gathers that state, has
 * FileBrowserLayout compute the rectangles and applies them. A 33 ms timer restores the Analyze
 * label after its countdown and animates the "Creating" overlay. The controller may be null; the
 * controls then still report through the callbacks.
 */
#include "FileBrowserPanel.h"

#include "FileBrowserLayout.h"
#include "HiddenWhileMoved.h"
#include "TabManagerPanel.h"
#include "ThemeManager.h"
#include "UiSymbols.h"

#include "../Controllers/SampleBrowserController.h"

#include <cmath>
#include <optional>

// Children are created in stacking order, back to front, then wired, and only then given their
// starting values. The timer starts last, when everything its callback touches exists.
FileBrowserPanel::FileBrowserPanel (SampleBrowserController* controllerToUse, ActiveSampleController* activeSampleToUse,
                                    DatabaseManager& databaseToUse, juce::Font& font)
    : controller (controllerToUse),
      searchBox ({}, 0),
      clearSearchButton ("X"),
      prevPageButton (UiSymbols::utf8 ("\xe2\x97\x80")),
      nextPageButton (UiSymbols::utf8 ("\xe2\x96\xb6")),
      pageLabel ({}, "1/1"),
      bpmSlider (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox),
      bpmLabel ({}, "BPM: 50-200"),
      shortChip ("<2s"),
      mediumChip ("2-10s"),
      longChip (">10s"),
      tagScrollLeftButton ("<"),
      tagScrollRightButton (">"),
      loopChip ("loop"),
      oneShotChip ("one-shot"),
      tagStripToggle (UiSymbols::utf8 ("\xe2\x96\xbc")),
      analyzeButton ("Analyze"),
      saveSearchButton ("Save"),
      activeSample (activeSampleToUse),
      database (databaseToUse),
      galaxyFont (font)
{
    // Clicks on the panel's own area fall through to what lies behind it; its children still
    // receive theirs.
    setInterceptsMouseClicks (false, true);
    setWantsKeyboardFocus (false);

    sampleTable = std::make_unique<SampleTableListBox>();
    sampleTable->setVisible (true);
    addAndMakeVisible (*sampleTable);
    // Added after the table, so the map lies above it; every later child lies above the panel.
    galaxyPanel = std::make_unique<GalaxyPanel> (galaxyFont);
    addAndMakeVisible (*galaxyPanel);
    galaxyPanel->toggleButton.setTooltip ("Switch between list and galaxy view");
    // The table's visibility has to change before focus is moved, because focusTable does nothing
    // while the table is hidden.
    galaxyPanel->onModeChanged = [this] (bool on)
    {
        sampleTable->setVisible (! on);
        resized();
        repaint();
        if (on && galaxyPanel->view.isShowing())
            galaxyPanel->view.grabKeyboardFocus();
        else
            focusTable();
    };
    // Added hidden: resized shows the tab row once there are tabs.
    tabManager = std::make_unique<TabManagerPanel> (*this);
    addChildComponent (*tabManager);

    for (auto* c : std::initializer_list<juce::Component*> {
             &searchBox, &clearSearchButton, &saveSearchButton, &shuffleButton, &basketButton, &analyzeButton,
             &browseModeButton, &pageSizeBox, &prevPageButton, &nextPageButton, &pageLabel, &bpmLabel, &bpmSlider,
             &keyBox, &scaleBox, &shortChip, &mediumChip, &longChip, &tagViewport })
        addAndMakeVisible (c);

    // The viewport does not own the content, which is a member here, so it must not delete it.
    tagViewport.setViewedComponent (&tagStripContent, false);
    // No scroll bars, but the strip can still be scrolled sideways.
    tagViewport.setScrollBarsShown (false, false, false, true);
    // Listening to nested children as well brings in mouse events that land on a chip rather than
    // on the bare viewport.
    tagViewport.addMouseListener (this, true);

    addAndMakeVisible (tagScrollLeftButton);
    addAndMakeVisible (tagScrollRightButton);
    tagStripContent.addAndMakeVisible (loopChip);
    tagStripContent.addAndMakeVisible (oneShotChip);
    addAndMakeVisible (tagStripToggle);
    tagStripToggle.setLookAndFeel (&smallButtonLookAndFeel);
    tagStripToggle.setWantsKeyboardFocus (false);
    tagStripToggle.setColour (juce::TextButton::buttonColourId, ThemeManager::current().border);
    tagStripToggle.setColour (juce::TextButton::textColourOffId, ThemeManager::current().stone);

    wireButtons();
    wireFilters();

    browseModeButton.setTooltip ("Toggle Continuous / Pages mode");
    prevPageButton.setTooltip ("Previous page");
    nextPageButton.setTooltip ("Next page");
    analyzeButton.setTooltip ("Analyze library: BPM, key, and sound features");
    saveSearchButton.setTooltip ("Save this search as a tab");
    shuffleButton.setTooltip ("Shuffle: pick random samples - right-click for options");
    basketButton.setTooltip ("Export basket - drop samples here to batch-export");
    searchBox.setTooltip ("Search by filename or tag - Enter to apply");
    clearSearchButton.setTooltip ("Clear search");
    tagScrollLeftButton.setTooltip ("Scroll tags left");
    tagScrollRightButton.setTooltip ("Scroll tags right");
    tagStripToggle.setTooltip ("Expand or collapse the tag strip");

    // Clicking these leaves the keyboard focus where it is, so the table's keys go on working.
    for (auto* b : std::initializer_list<juce::Button*> { &browseModeButton, &prevPageButton, &nextPageButton,
                                                          &analyzeButton, &saveSearchButton, &shuffleButton })
        b->setWantsKeyboardFocus (false);
    browseModeButton.setClickingTogglesState (true);
    basketButton.setClickingTogglesState (false);

    // The item id is the page size itself, so onChange can use the selected id without a lookup.
    for (int size : { 10, 20, 50, 100, 300, 500 })
        pageSizeBox.addItem (juce::String (size), size);
    if (controller != nullptr)
    {
        // Silent, as a notification would run onChange, which resets the page and filters again.
        pageSizeBox.setSelectedId (controller->pageSize, juce::dontSendNotification);
        browseModeButton.setToggleState (controller->pagedMode == 1, juce::dontSendNotification);
    }
    pageLabel.setJustificationType (juce::Justification::centred);
    pageLabel.setFont (SmallButtonLookAndFeel::regularFont (11.0f));
    pageLabel.setText ("1/1", juce::dontSendNotification);

    startTimer (33);
}

FileBrowserPanel::~FileBrowserPanel()
{
    // The timer stops first so that no tick meets a half-destroyed panel. The look-and-feels are
    // then detached, because JUCE expects none to be in use by a component when it is destroyed.
    stopTimer();
    bpmSlider.setLookAndFeel (nullptr);
    tagStripToggle.setLookAndFeel (nullptr);
}

// Each handler tests its callback at the moment of the click, so callbacks may be set after
// construction or left empty.
void FileBrowserPanel::wireButtons()
{
    shuffleButton.onClick = [this]
    {
        if (onShuffleClicked)
            onShuffleClicked();
    };
    shuffleButton.onRightClick = [this] (const juce::MouseEvent&)
    {
        if (onShuffleOptionsRequested)
            onShuffleOptionsRequested();
    };
    analyzeButton.onClick = [this]
    {
        focusTable();
        if (onAnalyzeClicked)
            onAnalyzeClicked();
    };
    saveSearchButton.onClick = [this]
    {
        if (onSaveSearchClicked)
            onSaveSearchClicked();
    };
    browseModeButton.onClick = [this]
    {
        // The new mode is derived from the controller and not from the button, which has already
        // flipped itself by the time onClick runs. Setting the toggle state afterwards makes the
        // two agree.
        const int paged = (controller != nullptr && controller->pagedMode == 1) ? 0 : 1;
        browseModeButton.setToggleState (paged == 1, juce::dontSendNotification);
        if (controller != nullptr)
        {
            controller->pagedMode = paged;
            // Both modes start from the first page. The mode and index must be set before the
            // filter runs, so that it works with the new values.
            controller->pageIndex = 0;
            applyWithSearchText();
        }
        // Paged mode decides which page controls are shown and where the filter row breaks, so the
        // layout has to follow the controller's change.
        resized();
        repaint();
        if (onBrowseModeChanged)
            onBrowseModeChanged (paged);
        focusTable();
    };
    pageSizeBox.onChange = [this]
    {
        const int n = pageSizeBox.getSelectedId();
        if (controller != nullptr)
        {
            // An old page index would point at different rows under the new size, or past the end,
            // hence the return to the first page.
            controller->pageSize = n;
            controller->pageIndex = 0;
            applyWithSearchText();
        }
        if (onPageSizeChanged)
            onPageSizeChanged (n);
    };
    // The index is not range-checked here: refreshPageLabel disables the buttons at the first and
    // last page. The search text comes from the controller's getSearchText, or is empty when that
    // is not set, unlike applyWithSearchText, which reads the box. The callback is told of the
    // step in either mode.
    auto pageStep = [this] (int delta)
    {
        if (controller != nullptr && controller->pagedMode == 1)
        {
            controller->pageIndex += delta;
            controller->applyFilter (controller->getSearchText ? controller->getSearchText() : juce::String());
        }
        if (onPageStep)
            onPageStep (delta);
        focusTable();
    };
    // Each button keeps its own copy of pageStep, as the local one is gone when wireButtons
    // returns.
    prevPageButton.onClick = [pageStep] { pageStep (-1); };
    nextPageButton.onClick = [pageStep] { pageStep (1); };
}

void FileBrowserPanel::applyWithSearchText()
{
    // Uses whatever is in the box now, even text not yet confirmed with Enter.
    if (controller != nullptr)
        controller->applyFilter (searchBox.getText());
}

void FileBrowserPanel::focusTable()
{
    // JUCE allows only a component that is on screen to take the focus, and the table is hidden in
    // galaxy view.
    if (sampleTable != nullptr && sampleTable->isShowing())
        sampleTable->grabKeyboardFocus();
}

int FileBrowserPanel::getNumRows()
{
    return onGetNumRows ? onGetNumRows() : 0;
}

void FileBrowserPanel::paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected)
{
    if (onPaintRowBackground)
        onPaintRowBackground (g, row, width, height, selected);
}

void FileBrowserPanel::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected)
{
    if (onPaintCell)
        onPaintCell (g, row, columnId, width, height, selected);
}

// The click is reported before the row is activated, so the first handler runs with the previous
// row still active.
void FileBrowserPanel::cellClicked (int row, int columnId, const juce::MouseEvent& e)
{
    if (onCellClicked)
        onCellClicked (row, columnId, e);
    // Column 8 is the favourite toggle: clicking it must not load the row.
    if (columnId != 8 && onRowActivated)
        onRowActivated (row, true);
}

void FileBrowserPanel::selectedRowsChanged (int lastRowSelected)
{
    if (onSelectedRowsChanged)
        onSelectedRowsChanged (lastRowSelected);
}

void FileBrowserPanel::sortOrderChanged (int newSortColumnId, bool isForwards)
{
    // Swallows the echo of a sort order that was set by code. The flag is cleared by the first
    // call whether or not the column matches, so it suppresses at most one notification and cannot
    // swallow a later click on a header.
    if (std::exchange (restoringSort, false) && controller != nullptr && controller->sortColumnId == newSortColumnId)
        return;
    if (onSortOrderChanged)
        onSortOrderChanged (newSortColumnId, isForwards);
}

// A void result tells the table not to start a drag.
juce::var FileBrowserPanel::getDragSourceDescription (const juce::SparseSet<int>& rows)
{
    return onGetDragSourceDescription ? onGetDragSourceDescription (rows) : juce::var();
}

void FileBrowserPanel::refreshPageLabel()
{
    if (controller == nullptr)
        return;
    const bool paged = controller->pagedMode == 1;
    const int pageCount = controller->pageCount;
    // The index counts from 0 and the label from 1, so index 2 of 3 pages reads "3 / 3". With no
    // pages it reads "1 / 1", and both buttons are disabled since 0 < -1 fails.
    pageLabel.setText (juce::String (controller->pageIndex + 1) + " / " + juce::String (juce::jmax (1, pageCount)),
                       juce::dontSendNotification);
    prevPageButton.setButtonText ("<");
    nextPageButton.setButtonText (">");
    prevPageButton.setEnabled (paged && controller->pageIndex > 0);
    nextPageButton.setEnabled (paged && controller->pageIndex < pageCount - 1);
}

void FileBrowserPanel::timerCallback()
{
    // The decrement only happens above zero, so the label is settled once, on the tick that
    // reaches zero, and then left alone until the countdown is set again.
    if (analyzeLabelCountdown > 0 && --analyzeLabelCountdown == 0)
    {
        const juce::String text = (controller != nullptr && controller->totalCountDirty.load()) ? "Indexing..."
                                                                                               : "Analyze";
        if (analyzeButton.getButtonText() != text)
        {
            analyzeButton.setButtonText (text);
            analyzeButton.repaint();
        }
    }

    if (creatingOverlayVisible)
    {
        ++creatingOverlayTick;
        // Only the table's area is repainted, which spares the other controls 30 redraws a second.
        if (sampleTable != nullptr && ! sampleTable->getBounds().isEmpty())
            repaint (sampleTable->getBounds());
    }
}

juce::String FileBrowserPanel::creatingText (int tick)
{
    // The dots change every 10 ticks, about a third of a second, and run from none to three: tick
    // 25 gives "Creating.." and tick 40 starts again without any.
    return "Creating" + juce::String::repeatedString (".", (tick / 10) % 4);
}

void FileBrowserPanel::paint (juce::Graphics& g)
{
    if (! creatingOverlayVisible || sampleTable == nullptr || sampleTable->getWidth() <= 0
        || sampleTable->getHeight() <= 0)
        return;

    const auto b = sampleTable->getBounds();
    const int t = creatingOverlayTick;
    const int cx = b.getX() + b.getWidth() / 2;
    const int cy = b.getY() + b.getHeight() / 2;
    // 0.10472 is a sixtieth of a full turn in radians, so the arc goes round once in 60 ticks,
    // about two seconds, and passes from tick 59 to 60 without a jump.
    const float a = (float) (t % 60) * 0.10472f;

    g.setColour (juce::Colour (0xFFE5E5E5));
    g.drawEllipse ((float) (cx - 16), (float) (cy - 36), 32.0f, 32.0f, 2.0f);

    // addCentredArc measures angles clockwise from 12 o'clock.
    juce::Path arc;
    // Same centre and radius as the circle drawn above, so the arc runs along it; 1.88496 radians
    // is 108 degrees.
    arc.addCentredArc ((float) cx, (float) (cy - 20), 16.0f, 16.0f, 0.0f, a, a + 1.88496f, true);
    g.setColour (juce::Colour (0xFF737373));
    g.strokePath (arc, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setFont (SmallButtonLookAndFeel::regularFont (13.0f));
    // The text starts 10 px below the circle, but no lower than the table's last 20 px. For a
    // table from y 100 to 130, cy is 115 and the text moves up from 121 to 110.
    const int textY = juce::jmin ((int) std::trunc ((float) cy - 4.0f) + 10, b.getBottom() - 20);
    g.drawText (creatingText (t), juce::Rectangle<int> (b.getX(), textY, b.getWidth(), 20),
                juce::Justification::centredTop, false);
}

void FileBrowserPanel::resized()
{
    FileBrowserLayout::Input in;
    in.width = getWidth();
    in.height = getHeight();
    in.sidebarInset = sidebarInset;
    in.paged = controller != nullptr && controller->pagedMode == 1;
    in.hasTabs = tabManager != nullptr && ! tabManager->tabs.empty();
    in.tagStripExpanded = tagStripExpanded;
    // Category chips go in before tag chips. The loops below read r.chips by position, so they
    // must walk the lists in the same order.
    for (auto* chip : categoryChips)
        in.chipTextLengths.push_back (chip->getButtonText().length());
    for (auto* chip : tagChips)
        in.chipTextLengths.push_back (chip->getButtonText().length());

    const auto r = FileBrowserLayout::compute (in);

    galaxyPanel->setBounds (r.galaxy);
    galaxyPanel->toggleButton.setBounds (r.galaxyToggle);
    galaxyPanel->view.setBounds (r.galaxyView);

    auto place = [] (juce::Component& c, bool visible, juce::Rectangle<int> bounds)
    {
        c.setVisible (visible);
        c.setBounds (bounds);
    };
    place (searchBox, true, r.searchBox);
    clearSearchButton.setBounds (r.clearSearch);
    place (saveSearchButton, r.saveSearchVisible, r.saveSearch);
    place (shuffleButton, r.shuffleVisible, r.shuffle);
    place (basketButton, r.basketVisible, r.basket);
    place (analyzeButton, r.analyzeVisible, r.analyze);

    tagStripToggle.setBounds (r.tagStripToggle);
    // The arrows stay hidden at every size.
    tagScrollLeftButton.setVisible (false);
    tagScrollRightButton.setVisible (false);
    tagViewport.setBounds (r.tagViewport);

    {
        // Folding or unfolding the strip moves every chip in it.
        const auto chipsMove = [&]
        {
            size_t j = 0;
            for (auto* chip : categoryChips)
                if (chip->getBounds() != r.chips[j++])
                    return true;
            for (auto* chip : tagChips)
                if (chip->getBounds() != r.chips[j++])
                    return true;
            return loopChip.getBounds() != r.loopChip || oneShotChip.getBounds() != r.oneShotChip;
        };
        // Created only if some chip really moves, and kept until the end of this block so that it
        // covers all the moves and the resizing of the content.
        std::optional<HiddenWhileMoved> strip;
        if (chipsMove())
            strip.emplace (tagStripContent);
        int i = 0;
        for (auto* chip : categoryChips)
            chip->setBounds (r.chips[(size_t) i++]);
        for (auto* chip : tagChips)
            chip->setBounds (r.chips[(size_t) i++]);
        loopChip.setBounds (r.loopChip);
        oneShotChip.setBounds (r.oneShotChip);
        tagStripContent.setSize (r.contentWidth, r.contentHeight);
        // The content may have changed width, so the scroll position is applied again, after
        // setSize.
        if (! tagStripExpanded)
            scrollTagStripTo (tagViewport.getViewPositionX());
    }

    // In continuous mode the box stays in view but is disabled, while the page buttons and label
    // disappear.
    pageSizeBox.setEnabled (r.pageControlsVisible);
    pageSizeBox.setVisible (true);
    scaleBox.setVisible (false);
    place (browseModeButton, true, r.browseMode);
    pageSizeBox.setBounds (r.pageSizeBox);
    place (prevPageButton, r.pageControlsVisible, r.prevPage);
    place (nextPageButton, r.pageControlsVisible, r.nextPage);
    place (pageLabel, r.pageControlsVisible, r.pageLabel);
    place (shortChip, r.durationChipsVisible, r.shortChip);
    place (mediumChip, r.durationChipsVisible, r.mediumChip);
    place (longChip, r.durationChipsVisible, r.longChip);
    keyBox.setBounds (r.keyBox);
    bpmLabel.setBounds (r.bpmLabel);
    bpmSlider.setBounds (r.bpmSlider);

    if (tabManager != nullptr)
    {
        tabManager->setVisible (r.tabRowVisible);
        // The bounds must be set before the buttons are laid out, since layoutTabButtons reads the
        // tab row's size.
        tabManager->setBounds (r.tabRow);
        if (r.tabRowVisible)
            layoutTabButtons();
    }

    layoutSampleTable (r.table);
}

void FileBrowserPanel::layoutTabButtons()
{
    auto& tm = *tabManager;
    std::vector<FileBrowserLayout::TabEntry> entries;
    for (size_t j = 0; j < tm.tabs.size(); ++j)
        entries.push_back ({ tm.tabs[j].title.length(), tm.tabs[j].kind == TabManagerPanel::variationPendingKind,
                             (int) j == tm.activeIndex });
    const int available = tm.viewport.getWidth();
    const auto widths = FileBrowserLayout::tabButtonWidths (entries, available);
    const int height = tm.getHeight();
    int x = 0;
    // A missing button takes no width, so the next one closes the gap.
    for (int j = 0; j < (int) widths.size(); ++j)
        if (auto* button = tm.buttons[j])
        {
            button->setBounds (x, 0, widths[(size_t) j], height);
            x += widths[(size_t) j];
        }
    // At least as wide as the viewport, and wider when the tabs are at their minimums and still do
    // not fit: 12 inactive tabs of 80 px in 700 px make a 960 px strip.
    tm.strip.setSize (juce::jmax (available, x), height);
}

void FileBrowserPanel::layoutSampleTable (juce::Rectangle<int> bounds)
{
    if (sampleTable == nullptr)
        return;
    // Must be read before setBounds, which overwrites the old height.
    const bool wasFlat = sampleTable->getHeight() == 0;
    {
        // A new size can narrow or widen every row and cell in view (the scroll bar coming
        // or going, the columns refitted) and adds or drops rows.
        std::optional<SampleTableListBox::RowsHidden> rows;
        // Skipped when nothing changes, so a repeated layout does not hide the rows for no reason.
        // The inner block ends the hiding right after the new bounds are set.
        if (sampleTable->getBounds() != bounds)
            rows.emplace (*sampleTable);
        sampleTable->setBounds (bounds);
    }
    if (wasFlat && sampleTable->getHeight() > 0)
    {
        // The first real size arrives before the rows do; refresh once it has settled.
        juce::Component::SafePointer<SampleTableListBox> table (sampleTable.get());
        // Runs from the message loop after the current layout is done. The table may have been
        // deleted by then, in which case the safe pointer yields null.
        juce::MessageManager::callAsync ([table]
        {
            if (auto* t = table.getComponent())
            {
                t->updateContent();
                t->resized();
            }
        });
    }
}
