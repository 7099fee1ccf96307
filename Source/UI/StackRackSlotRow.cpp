// One slot row of the rack: its zones, presses, step drags, step-count menu and drawing.
#include "StackRackPanel.h"

#include "ThemeManager.h"
#include "Platform/PlatformFonts.h"

namespace
{
using Row = StackRackPanel::SlotRow;

juce::Font arialSmall() { return PlatformFonts::makeFont ("Arial", 11.0f, juce::Font::plain, 0.9f); }

// resized() measures this text and paintCard() draws it, so both take it from here and the chip's
// width follows what it shows.
juce::String chipText (const StackRackPanel::SlotView& view)
{
    return view.filterLabel.isEmpty() ? juce::String ("All") : view.filterLabel;
}
} // namespace

// The volume slider is the one real child component set up here. The other controls are rectangles
// in zones, which resized() lays out, the paint methods draw and hitTestZone() looks up.
Row::SlotRow (StackRackPanel& o, int index, const SlotView& v) : owner (o), slotIndex (index), view (v)
{
    const auto& p = ThemeManager::current();
    volumeSlider = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    volumeSlider->setRange (0.0, 1.0, 0.01);
    volumeSlider->setColour (juce::Slider::trackColourId, p.text);
    volumeSlider->setColour (juce::Slider::backgroundColourId, p.border);
    volumeSlider->setColour (juce::Slider::thumbColourId, p.text);
    volumeSlider->setValue (view.volume, juce::dontSendNotification);
    volumeSlider->onValueChange = [this]
    {
        if (owner.onSlotVolumeChanged)
            owner.onSlotVolumeChanged (slotIndex, (float) volumeSlider->getValue());
    };
    addAndMakeVisible (*volumeSlider);
}

Row::~SlotRow() = default;

// A step drag in progress survives a new view: it goes on from stepDragStartMask, so its next
// change replaces the pattern that came in here.
void Row::setView (const SlotView& newView)
{
    view = newView;
    // While the user holds the slider, its own value wins; setting the incoming one would pull the
    // thumb away from the mouse.
    if (! volumeSlider->isMouseButtonDown())
        volumeSlider->setValue (view.volume, juce::dontSendNotification);
    // Called by hand because the row's size may be the same while the play mode and the filter
    // label, which both decide the zones, have changed.
    resized();
    repaint();
}

void Row::setFocused (bool isNowFocused)
{
    if (focused == isNowFocused)
        return;
    focused = isNowFocused;
    repaint();
}

juce::Rectangle<int> Row::getZoneBounds (int zone) const
{
    return zone > none && zone <= stepCount ? zones[zone] : juce::Rectangle<int>();
}

//==============================================================================
int Row::stepAt (int x0, int steps, int x) noexcept
{
    // Each cell answers for 15 px from its stepX(), the right end excluded: if a cell starts at
    // 20, x from 20 to 34 hits it and 35 does not. An x outside the cells gives -1.
    for (int i = 0; i < steps; ++i)
        if (x >= stepX (x0, i) && x < stepX (x0, i) + 15)
            return i;
    return -1;
}

// Works from the mask held at the press, not from the last drag result, so steps come back when
// the pointer retreats. With startMask 0, anchor 2 and sets true, step 4 gives bits 2 to 4 (0x1C),
// and moving back to step 3 gives 0x0C. Both step numbers must lie in 0 to 15, the bits that fit
// the 16-bit result.
juce::uint16 Row::dragPattern (juce::uint16 startMask, int anchor, int step, bool sets) noexcept
{
    const int lo = juce::jmin (anchor, step), hi = juce::jmax (anchor, step);
    unsigned mask = startMask;
    for (int i = lo; i <= hi; ++i)
        mask = sets ? (mask | (1u << i)) : (mask & ~(1u << i));
    return (juce::uint16) mask;
}

// Short text gets a 56 px chip and long text is capped at 160; between them 24 px is added. The
// ranges meet without a jump: 32 gives 56 and 136 gives 160.
int Row::chipWidthFor (int textWidth) noexcept
{
    if (textWidth < 32)
        return 56;
    return textWidth <= 136 ? textWidth + 24 : 160;
}

juce::Colour Row::hoverTint (juce::Colour background) { return background.contrasting (6.0f / 255.0f); }

//==============================================================================
void Row::resized()
{
    // Pieces are cut off the left and right ends towards the middle, and the name and the filter
    // chip share what is left. Zones are emptied first, so a row that leaves sync mode has no step
    // strip for painting or clicks to find.
    const int w = getWidth(), h = getHeight();
    for (auto& z : zones)
        z = {};

    const int cw = juce::jmax (0, w - 48);
    int left = 20, right = 20 + cw;
    int topHeight = h;
    if (view.playMode == 1)
    {
        // In sync mode the bottom 23 px hold the steps, and the other controls are centred in the
        // height above. At a width of 600, cw is 552: the count takes x 542 to 572 and the cells
        // 20 to 542.
        const int stripHeight = juce::jmin (23, h);
        topHeight = h - stripHeight;
        const int countWidth = juce::jmin (30, cw);
        zones[stepCount] = { right - countWidth, topHeight, countWidth, stripHeight };
        zones[stepCells] = { left, topHeight, cw - countWidth, stripHeight };
    }
    const int cy = topHeight / 2;

    // Grants at most the space still free between left and right and returns what was granted, so
    // in a narrow row later pieces shrink to zero width instead of crossing over.
    auto takeLeft = [&] (int n)
    {
        const int taken = juce::jlimit (0, juce::jmax (0, right - left), n);
        left += taken;
        return taken;
    };
    auto takeRight = [&] (int n)
    {
        const int taken = juce::jlimit (0, juce::jmax (0, right - left), n);
        right -= taken;
        return taken;
    };

    coverArea = { left, cy - 20, 0, 40 };
    coverArea.setWidth (takeLeft (40));
    takeLeft (6);
    zones[modeBadge] = { left, cy - 11, 0, 22 };
    zones[modeBadge].setWidth (takeLeft (52));
    takeLeft (6);

    // Goes inwards from the right end, so on screen the order reads mute, solo, lock, remove.
    // After takeRight(), right is already the left edge of the piece just taken.
    for (int zone : { (int) remove, (int) lock, (int) solo, (int) mute })
    {
        const int taken = takeRight (20);
        zones[zone] = { right, cy - 10, taken, 20 };
        takeRight (6);
    }
    const int sliderTaken = takeRight (90);
    volumeSlider->setBounds (right + (sliderTaken - 90) / 2, cy - 8, 90, 16);
    takeRight (6);
    {
        const int taken = takeRight (20);
        zones[reroll] = { right, cy - 10, taken, 20 };
    }
    takeRight (6);

    const int textWidth = (int) std::ceil (StackRackPanel::defaultFont (11.0f).getStringWidthFloat (chipText (view)));
    const int chipWidth = chipWidthFor (textWidth);
    const int remaining = juce::jmax (0, right - left);
    const int wanted = remaining - chipWidth - 6;
    // The name keeps at least 60 px while there is room, and the chip gives way: with 100 px left
    // and an 80 px chip, wanted is 14, the name takes 60, the gap 6 and the chip 34. With 40 px
    // left the name takes it all and the chip has no width.
    const int nameWidth = juce::jmin (wanted >= 60 ? wanted : 60, remaining);
    nameArea = { left, 0, nameWidth, topHeight };
    left += nameWidth;
    takeLeft (6);
    zones[filterChip] = { left, cy - 11, juce::jmin (chipWidth, juce::jmax (0, right - left)), 22 };
}

// Relies on the zone numbers from modeBadge to remove forming one run. The cover, the name and the
// gaps belong to no zone and give none, which mouseDown() treats as selecting the row.
int Row::hitTestZone (juce::Point<int> p) const
{
    for (int zone = modeBadge; zone <= remove; ++zone)
        if (zones[zone].contains (p))
            return zone;
    if (view.playMode == 1)
        for (int zone : { (int) stepCells, (int) stepCount })
            if (zones[zone].contains (p))
                return zone;
    return none;
}

//==============================================================================
void Row::mouseMove (const juce::MouseEvent& e)
{
    const int zone = hitTestZone (e.getPosition());
    if (zone != hoverZone)
    {
        hoverZone = zone;
        repaint();
    }
}

void Row::mouseExit (const juce::MouseEvent&)
{
    if (hoverZone != none)
    {
        hoverZone = none;
        repaint();
    }
}

void Row::mouseDown (const juce::MouseEvent& e)
{
    // A callback may lead to a rebuild that deletes this row, so the owner and the index are
    // copied to locals first. The toggles send the state asked for and leave view as it is; the
    // row shows the change once setView() brings it.
    auto& o = owner;
    const int index = slotIndex;
    switch (hitTestZone (e.getPosition()))
    {
        case modeBadge:
            if (o.onSlotPlayModeChanged)
                o.onSlotPlayModeChanged (index, view.playMode == 0 ? 1 : 0);
            break;
        case reroll:
            if (o.onRerollSlot)
                o.onRerollSlot (index);
            break;
        case filterChip:
            if (o.onEditSlotFilter)
                o.onEditSlotFilter (index);
            break;
        case mute:
            if (o.onSlotMuteChanged)
                o.onSlotMuteChanged (index, ! view.muted);
            break;
        case solo:
            if (o.onSlotSoloChanged)
                o.onSlotSoloChanged (index, ! view.solo);
            break;
        case lock:
            if (o.onSlotLockChanged)
                o.onSlotLockChanged (index, ! view.locked);
            break;
        case remove:
            if (o.onRemoveSlot)
                o.onRemoveSlot (index);
            break;
        case stepCells:
            pressStep (e.x);
            break;
        case stepCount:
            showStepCountMenu();
            break;
        default:
            o.setFocusedSlot (index);
            if (o.onSlotSelected)
                o.onSlotSelected (index);
            break;
    }
}

// Toggles the cell under x at once and sets up the drag that mouseDrag() continues. A press
// outside the cells starts no drag.
void Row::pressStep (int x)
{
    const auto& cells = zones[stepCells];
    if (cells.getWidth() <= 0)
        return;
    const int step = stepAt (cells.getX(), stepCountShown (view.seqStepCount), x);
    if (step < 0)
        return;

    // Both values are read before the toggle below. The first cell sets the direction for the
    // whole drag: with pattern 0x05, a press on step 1 switches steps on and gives 0x07, while a
    // press on step 2 switches them off and gives 0x01.
    stepDragStartMask = view.seqPattern;
    stepDragSets = (view.seqPattern & (1u << step)) == 0;
    stepDragAnchor = step;
    stepDragActive = true;
    view.seqPattern = (juce::uint16) (view.seqPattern ^ (1u << step));
    repaint();
    if (owner.onSlotPatternChanged)
        owner.onSlotPatternChanged (slotIndex, view.seqPattern);
}

void Row::mouseDrag (const juce::MouseEvent& e)
{
    const auto& cells = zones[stepCells];
    // The mode is checked again because setView() can switch it while the mouse button is held.
    if (! stepDragActive || view.playMode != 1 || cells.getWidth() <= 0)
        return;
    const int step = stepAt (cells.getX(), stepCountShown (view.seqStepCount), e.x);
    if (step < 0)
        return;

    const auto pattern = dragPattern (stepDragStartMask, stepDragAnchor, step, stepDragSets);
    // Moves within one cell end here, so the owner hears of a pattern once per change.
    if (pattern == view.seqPattern)
        return;
    view.seqPattern = pattern;
    repaint();
    if (owner.onSlotPatternChanged)
        owner.onSlotPatternChanged (slotIndex, pattern);
}

// Each change was sent while dragging, so the release has nothing left to report.
void Row::mouseUp (const juce::MouseEvent&) { stepDragActive = false; }

void Row::showStepCountMenu()
{
    juce::PopupMenu menu;
    // The item number is the step count itself, so the result needs no mapping. 0 stays free, as
    // the menu returns it when dismissed. The upper end of 16 matches the bits of the pattern.
    for (int n = 1; n <= 16; ++n)
        menu.addItem (n, juce::String (n), true, n == view.seqStepCount);

    // A rebuild before the choice arrives deletes this row: the choice is then dropped.
    juce::WeakReference<SlotRow> weak (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (
                            localAreaToGlobal (zones[stepCount])),
                        [weak] (int result)
                        {
                            auto* row = weak.get();
                            if (row == nullptr || result <= 0 || result == row->view.seqStepCount)
                                return;
                            // Only the count changes: seqPattern keeps its bits beyond a smaller
                            // count.
                            row->view.seqStepCount = result;
                            row->repaint();
                            if (row->owner.onSlotStepCountChanged)
                                row->owner.onSlotStepCountChanged (row->slotIndex, result);
                        });
}

//==============================================================================
void Row::paint (juce::Graphics& g)
{
    paintCard (g);
    if (view.playMode == 1 && zones[stepCells].getWidth() > 0)
        paintSteps (g);
}

void Row::paintCard (juce::Graphics& g)
{
    const auto& p = ThemeManager::current();
    // Set again on each paint, so the slider follows a change of theme like the rest of the row.
    volumeSlider->setColour (juce::Slider::trackColourId, p.text);
    volumeSlider->setColour (juce::Slider::backgroundColourId, p.border);
    volumeSlider->setColour (juce::Slider::thumbColourId, p.text);

    const float w = (float) getWidth(), h = (float) getHeight();
    const auto tint = hoverTint (p.bg);
    const juce::Rectangle<float> card (8.0f, 1.0f, juce::jmax (0.0f, w - 16.0f), juce::jmax (0.0f, h - 2.0f));
    g.setColour (focused ? tint : p.snow);
    g.fillRoundedRectangle (card, 8.0f);
    g.setColour (focused ? p.silver : p.border);
    g.drawRoundedRectangle (card, 8.0f, 1.0f);
    if (focused)
    {
        g.setColour (p.text);
        g.fillRoundedRectangle (10.0f, 7.0f, 3.0f, juce::jmax (0.0f, h - 14.0f), 1.5f);
    }

    // Cover art, or the empty tile.
    const auto cover = coverArea.toFloat();
    if (view.cover.isValid() && view.cover.getWidth() >= 2)
    {
        // Undoes the clip at the end of this block; without it the badge, the name and the rest
        // would be clipped to the cover.
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path clip;
        clip.addRoundedRectangle (cover, 5.0f);
        g.reduceClipRegion (clip);
        g.drawImage (view.cover, cover, juce::RectanglePlacement::stretchToFit);
    }
    else
    {
        g.setColour (p.snow);
        g.fillRoundedRectangle (cover, 5.0f);
    }
    g.setColour (p.border);
    g.drawRoundedRectangle (cover, 5.0f, 1.0f);

    // Mode badge.
    const bool sync = view.playMode == 1;
    const auto badge = zones[modeBadge].toFloat();
    g.setColour (sync ? p.text : p.snow);
    g.fillRoundedRectangle (badge, 5.0f);
    g.setColour (sync ? p.text : (hoverZone == modeBadge ? p.stone : p.border));
    g.drawRoundedRectangle (badge.reduced (0.5f), 5.0f, 1.0f);
    g.setColour (sync ? juce::Colours::white : p.stone);
    g.setFont (defaultFont (10.0f, juce::Font::bold));
    g.drawText (sync ? "SYNC" : "FREE", badge, juce::Justification::centred, true);
    if (view.tempoWarning)
    {
        g.setColour (juce::Colour (0xFFB45309));
        g.fillEllipse (badge.getRight() - 3.0f, badge.getY() + 1.5f - 3.0f, 6.0f, 6.0f);
    }

    // Name and descriptor.
    const bool hasDescriptor = view.descriptorLine.isNotEmpty();
    // With a descriptor the name box spans mid - 16 to mid + 2 and the descriptor follows at mid +
    // 2; alone, the 18 px box is centred on mid.
    const int mid = nameArea.getY() + nameArea.getHeight() / 2;
    g.setFont (defaultFont (13.0f));
    g.setColour (view.name.isEmpty() ? p.silver : p.text);
    g.drawText (view.name.isEmpty() ? juce::String ("Empty slot") : view.name, nameArea.getX(),
                mid - (hasDescriptor ? 16 : 9), nameArea.getWidth(), 18, juce::Justification::centredLeft, true);
    if (hasDescriptor)
    {
        g.setFont (arialSmall());
        g.setColour (p.midGray);
        g.drawText (view.descriptorLine, nameArea.getX(), mid + 2, nameArea.getWidth(), 14, juce::Justification::topLeft,
                    true);
    }

    // Filter chip.
    const auto chip = zones[filterChip].toFloat();
    if (hoverZone == filterChip)
    {
        g.setColour (tint);
        g.fillRoundedRectangle (chip, 4.5f);
        g.setColour (p.stone);
        g.drawRoundedRectangle (chip.reduced (0.5f), 4.5f, 1.0f);
    }
    else
    {
        g.setColour (p.bg);
        g.fillRoundedRectangle (chip, 4.5f);
        g.setColour (p.border);
        g.drawRoundedRectangle (chip.reduced (0.5f), 4.5f, 1.0f);
    }
    g.setFont (arialSmall());
    g.setColour (view.filterLabel.isEmpty() ? p.silver : p.midGray);
    g.drawText (chipText (view), chip.reduced (8.0f, 0.0f), juce::Justification::centredLeft, true);

    // Re-roll.
    const auto rr = zones[reroll].toFloat();
    if (hoverZone == reroll)
    {
        g.setColour (tint);
        g.fillRoundedRectangle (rr, 6.0f);
    }
    g.setColour (hoverZone == reroll ? p.text : p.stone);
    {
        // The icon is laid out in a 17 px box whose middle is at 8.5, 8.5. JUCE measures arc
        // angles clockwise from the top, so the arc runs from 45 to 351 degrees, and the head's
        // first corner, at about 12.47, 4.53, lies on its start.
        const auto box = juce::Rectangle<float> (17.0f, 17.0f).withCentre (rr.getCentre());
        const float pi = juce::MathConstants<float>::pi;
        juce::Path arc;
        arc.addCentredArc (box.getX() + 8.5f, box.getY() + 8.5f, 5.61f, 5.61f, 0.0f, pi / 4.0f, 2.0f * pi - pi / 20.0f,
                           true);
        g.strokePath (arc, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        juce::Path head;
        head.addTriangle (box.getX() + 12.466869f, box.getY() + 4.533131f, box.getX() + 9.381369f, box.getY() + 3.761755f,
                          box.getX() + 11.849770f, box.getY() + 7.155806f);
        g.fillPath (head);
    }

    // "M", "S", "L".
    const std::pair<int, bool> flags[] = { { mute, view.muted }, { solo, view.solo }, { lock, view.locked } };
    const char* letters[] = { "M", "S", "L" };
    for (int i = 0; i < 3; ++i)
    {
        const auto zone = zones[flags[i].first].toFloat();
        if (flags[i].second)
        {
            g.setColour (p.text);
            g.fillRoundedRectangle (zone.reduced (0.04f * zone.getWidth(), 0.04f * zone.getHeight()), 4.0f);
            g.setColour (juce::Colours::white);
        }
        else
        {
            g.setColour (hoverZone == flags[i].first ? p.text : p.stone);
        }
        // A 20 px zone gives a 12.4 px letter; the lower limit keeps the font height above zero.
        g.setFont (defaultFont (juce::jlimit (0.1f, 10000.0f, 0.62f * zone.getHeight()), juce::Font::bold));
        g.drawText (letters[i], zone, juce::Justification::centred, false);
    }

    // Remove.
    const auto rm = zones[remove].toFloat();
    if (hoverZone == remove)
    {
        g.setColour (tint);
        g.fillRoundedRectangle (rm, 6.0f);
    }
    g.setColour (hoverZone == remove ? p.text : p.silver);
    const auto cross = rm.reduced (0.32f * rm.getWidth());
    g.drawLine ({ cross.getTopLeft(), cross.getBottomRight() }, 1.4f);
    g.drawLine ({ cross.getBottomLeft(), cross.getTopRight() }, 1.4f);
}

// Places the cells with the same stepX() and step count as the hit tests, so what is drawn matches
// what a press finds. The 13.5 px cells fall inside the 15 px that stepAt() accepts.
void Row::paintSteps (juce::Graphics& g)
{
    const auto& p = ThemeManager::current();
    const auto& cells = zones[stepCells];
    const int n = stepCountShown (view.seqStepCount);
    const float my = (float) (cells.getY() + cells.getHeight() / 2);

    for (int i = 0; i < n; ++i)
    {
        const float x = (float) stepX (cells.getX(), i);
        if ((view.seqPattern & (1u << i)) != 0)
        {
            g.setColour (p.text);
            g.fillRoundedRectangle (x, my - 7.5f, 13.5f, 15.0f, 2.5f);
        }
        else
        {
            g.setColour (p.snow);
            g.fillRoundedRectangle (x, my - 7.5f, 13.5f, 15.0f, 2.5f);
            g.setColour (p.silver);
            g.drawRoundedRectangle (x + 0.5f, my - 7.0f, 12.5f, 14.0f, 2.5f, 1.0f);
        }
    }

    const auto& count = zones[stepCount];
    const juce::Rectangle<int> pill (count.getX() + (count.getWidth() - 28) / 2, count.getY() + (count.getHeight() - 15) / 2,
                                     28, 15);
    g.setColour (hoverZone == stepCount ? p.nearBlack : p.text);
    g.fillRoundedRectangle (pill.toFloat(), 2.5f);
    g.setColour (juce::Colours::white);
    g.setFont (defaultFont (10.0f));
    g.drawText (juce::String (n), pill, juce::Justification::centred, false);
}
