// Layout, strip backgrounds and the overlays drawn over the children. The arithmetic
// is MainWindowLayout's; this file places components and paints.
#include "MainComponent.h"

#include "KeyboardShortcutController.h"

#include "Controllers/DragExportController.h"

// Turns the window size and the ruler and progress switches into one set of rectangles, then
// places the children and paints the strips from it. resized() stores the result in layout, which
// the layout helpers and paint() read, so it has to be computed before they run.
// paintOverChildren() then draws the drag notice or the empty-table message on top.
// parentHierarchyChanged() builds the waveform editor and rulers once there is a parent, and
// mouseDown() hands the keyboard back to the table.
void MainComponent::resized()
{
    MainWindowLayout::Input in;
    in.width = getWidth();
    in.height = getHeight();
    in.waveformHeight = waveformHeight;
    in.sidebarWidth = sidebarWidth;
    in.rulerTimeVisible = rulerTimeVisible;
    in.rulerBarVisible = rulerBarVisible;
    in.rulerSamplesVisible = rulerSamplesVisible;
    in.progressShown = progressShown;
    layout = MainWindowLayout::compute (in, layoutState);

    layoutWaveformEditor();

    if (fileBrowser != nullptr)
    {
        // Set before setBounds(), which runs the browser's own resized() at once if the size
        // changes. With unchanged bounds setBounds() does nothing, so the repaint below covers a
        // change of inset alone.
        fileBrowser->sidebarInset = layout.browserInset;
        fileBrowser->setBounds (layout.browserPanel);
        fileBrowser->repaint();
    }
    layoutSidebar();
    layoutStackRack();
    layoutTransportRows();
    layoutRulers();

    layoutWindowChrome();

    progressBar.setVisible (progressShown);
    if (progressShown)
    {
        progressBar.setBounds (layout.progressBar);
        progressBar.toFront (false);
    }
    if (selectionLabel.isVisible())
        layoutSelectionBar();
    layoutVariationOverlay();
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette.bg);
    const int W = getWidth(), H = getHeight();

    g.setColour (palette.snow);
    if (! layout.fxRowArea.isEmpty())
        g.fillRect (layout.fxRowArea);
    if (! layout.infoRowArea.isEmpty())
        g.fillRect (layout.infoRowArea);
    if (! layout.browserArea.isEmpty())
    {
        g.fillRect (0, layout.browserArea.getY(), W, MainWindowLayout::tabStripHeight);
        g.fillRect (layout.browserArea);
    }
    if (! layout.waveformArea.isEmpty())
        g.fillRect (layout.waveformArea);

    // getBottom() is the first pixel row below a strip, which the next fill may cover, so these
    // lines are drawn after the fills.
    g.setColour (palette.border);
    g.fillRect (0, layout.infoRowArea.getBottom(), W, 1);
    g.fillRect (0, layout.waveformArea.getBottom(), W, 1);
    g.fillRect (0, layout.browserArea.getY() + MainWindowLayout::tabStripHeight, W, 1);
    g.fillRect (0, H - 32, W, 1);

}

// A true result also guarantees that sampleTable exists, which paintOverChildren() relies on when
// it dereferences it.
bool MainComponent::isEmptyTableOverlayShown() const
{
    const bool analysing = analysisManager != nullptr && analysisStatus.running;
    // The match count, not the library total: a search that matches nothing shows its
    // message even over a library with rows.
    return browserController != nullptr && sampleTable != nullptr && browserController->rowCount.load() == 0
           && ! analysing && ! isStackRackShown();
}

void MainComponent::paintOverChildren (juce::Graphics& g)
{
    // Kept ahead of the early returns so that it runs on every pass, whichever overlay is drawn.
    noteRowsPainted();

    if (dragExport != nullptr && dragExport->showPreparing)
    {
        // Half of 154 is 77, which centres the pill. A height of 600 puts its top at 526; a height
        // of 60 would give -14, so it is held at 8.
        const juce::Rectangle<float> pill ((float) getWidth() * 0.5f - 77.0f, (float) juce::jmax (getHeight() - 74, 8),
                                           154.0f, 28.0f);
        g.setColour (palette.bg.withAlpha ((juce::uint8) 0xF5));
        g.fillRoundedRectangle (pill, 7.0f);
        g.setColour (palette.border);
        g.drawRoundedRectangle (pill, 7.0f, 1.0f);
        g.setColour (palette.nearBlack);
        g.setFont (juce::Font (12.0f, juce::Font::bold));
        g.drawText ("Preparing drag...", pill.toNearestInt(), juce::Justification::centred, true);
        return;
    }

    if (! isEmptyTableOverlayShown())
        return;

    auto area = getLocalArea (sampleTable, sampleTable->getLocalBounds());
    // The header stays uncovered. If the table is shorter than its header, the trim leaves nothing
    // and the check below ends the paint.
    area = area.withTrimmedTop (juce::jmin (area.getHeight(), sampleTable->getHeader().getHeight()));
    if (area.isEmpty())
        return;

    g.setColour (palette.bg.withAlpha ((juce::uint8) 0xF2));
    g.fillRect (area);

    const auto search = getSearchText();
    if (search.isNotEmpty())
    {
        g.setColour (palette.iconGrey);
        g.setFont (juce::Font (16.0f, juce::Font::bold));
        g.drawText ("No results for \"" + search + "\"", area, juce::Justification::centred, true);
        return;
    }

    // The symbol sits on the midline and the texts hang below it: at a height of 300, the headline
    // takes 150 to 174 and the hint 180 to 200.
    const int half = area.getHeight() / 2;
    auto upper = area.withHeight (area.getHeight() - half);
    g.setColour (palette.iconGrey.withAlpha ((juce::uint8) 0x66));
    g.setFont (juce::Font (52.0f));
    g.drawText (juce::String::fromUTF8 ("\xe2\x99\xaa"), upper, juce::Justification::centredBottom, false);

    g.setColour (palette.iconGrey);
    g.setFont (juce::Font (17.0f, juce::Font::bold));
    g.drawText ("Drag a folder here to get started", area.withTrimmedTop (half).withHeight (24),
                juce::Justification::centredTop, true);
    g.setColour (palette.iconGrey.withAlpha ((juce::uint8) 0x99));
    g.setFont (juce::Font (13.0f));
    g.drawText ("Or click  + Import Folders  to browse for folders", area.withTrimmedTop (half + 30).withHeight (20),
                juce::Justification::centredTop, true);
}

// JUCE calls this for each change in the parent chain, so the steps below must tolerate repeats;
// the null checks keep the editor and rulers from being built twice.
void MainComponent::parentHierarchyChanged()
{
    if (auto* top = getTopLevelComponent(); top != nullptr && top->isOnDesktop())
        top->setAlwaysOnTop (alwaysOnTop);
    if (shortcuts != nullptr)
        shortcuts->installGlobalKeyListener();

    if (getParentComponent() != nullptr && waveformPanel == nullptr)
        createWaveformEditor();
    if (getParentComponent() != nullptr && timeRuler == nullptr)
        createRulers();

    issueFirstShowRepair();

    if (startupBrowseIssued || getParentComponent() == nullptr)
        return;

    // Set before the delay, so another hierarchy change within the 50 ms cannot queue a second
    // browse.
    startupBrowseIssued = true;
    juce::Component::SafePointer<MainComponent> safe (this);
    juce::Timer::callAfterDelay (50, [safe]
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->backgroundGuard->isShuttingDown())
            return;
        self->runStartupBrowse();
        self->keepKeysOnTable();
    });
}

void MainComponent::mouseDown (const juce::MouseEvent& e)
{
    if (sampleTable == nullptr || fileBrowser == nullptr)
        return;
    // The search box's bounds are in the browser's coordinates, so they are converted before being
    // compared with the click. A click inside the box leaves the focus alone, and a hidden table
    // is never asked to take it.
    const auto searchBounds = getLocalArea (fileBrowser.get(), fileBrowser->searchBox.getBounds());
    if (! searchBounds.contains (e.getEventRelativeTo (this).getPosition()) && sampleTable->isShowing())
        sampleTable->grabKeyboardFocus();
}
