/*
 * Turns raw peak and RMS readings into a meter that is calm to look at and repaints when something
 * visible has changed. Each timer tick pulls four levels through getLevels, runs them through
 * smooth and hold, latches clipping, and compares the result with the values before the tick.
 * paint works purely from that stored state and never asks for levels itself, so a repaint for
 * another reason shows the same picture. Mouse clicks and the menu change the clip latches and the
 * mode, which the next paint picks up.
 */
#include "LevelMeterComponent.h"

#include <cmath>

namespace
{
// Falls by a tenth of the gap each tick, rises at once.
void smooth (float& display, float level)
{
    // With the level at 0, a display of 1.0 goes to 0.9, then 0.81: fast at first, then ever
    // slower.
    if (display > level)
        display += (level - display) * 0.1f;
    else
        display = level;
}

void hold (float& held, int& ticks, float peak)
{
    // An equal peak also restarts the wait, so a steady tone keeps its line in place. After
    // holdTicks ticks without a new high (45 at 33 ms, about 1.5 s) the value drops by 0.02 a
    // tick, so a full-scale hold needs 50 more ticks to reach 0.
    if (peak >= held)
    {
        held = peak;
        ticks = LevelMeterComponent::holdTicks;
    }
    else if (ticks > 0)
        --ticks;
    else
        held = juce::jmax (held - LevelMeterComponent::holdFallPerTick, 0.0f);
}

bool hasMoved (float before, float after)
{
    return std::abs (after - before) > LevelMeterComponent::repaintThreshold;
}
} // namespace

LevelMeterComponent::LevelMeterComponent()
{
    setName ("LevelMeter");
}

LevelMeterComponent::~LevelMeterComponent()
{
    stopTimer();
}

float LevelMeterComponent::positionOf (float v) noexcept
{
    // Zero and negative levels leave here, before a logarithm that would give minus infinity or
    // NaN.
    if (v <= 0.000001f)
        return 0.0f;
    // log10 (v) / 3 is the decibel value over 60: a level of 0.1 is -20 dB and lands at 0.667, 0.5
    // lands at about 0.9.
    return juce::jlimit (0.0f, 1.0f, 1.0f + std::log10 (v) / 3.0f);
}

void LevelMeterComponent::timerCallback()
{
    if (! getLevels)
        return;

    float peakL = 0.0f, peakR = 0.0f, rmsL = 0.0f, rmsR = 0.0f;
    getLevels (peakL, peakR, rmsL, rmsR);

    // Taken before the ballistics run; the order of the entries must match the array after them,
    // as the two are compared index by index.
    const float before[] = { displayPeakLeft, displayPeakRight, displayRmsLeft, displayRmsRight, holdLeft, holdRight };
    const bool clipsBefore[] = { clipLeft, clipRight };

    smooth (displayPeakLeft, peakL);
    smooth (displayPeakRight, peakR);
    smooth (displayRmsLeft, rmsL);
    smooth (displayRmsRight, rmsR);
    hold (holdLeft, holdTicksLeft, peakL);
    hold (holdRight, holdTicksRight, peakR);
    // The latch tests the raw peak and stays set through quieter ticks, until a click or the menu
    // resets it.
    if (peakL >= 1.0f)
        clipLeft = true;
    if (peakR >= 1.0f)
        clipRight = true;

    const float after[] = { displayPeakLeft, displayPeakRight, displayRmsLeft, displayRmsRight, holdLeft, holdRight };
    bool changed = clipsBefore[0] != clipLeft || clipsBefore[1] != clipRight;
    for (int i = 0; i < 6 && ! changed; ++i)
        changed = hasMoved (before[i], after[i]);
    if (changed)
        repaint();
}

void LevelMeterComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (w < 8 || h < 6)
        return;

    g.fillAll (juce::Colour (0xFFFAFAFA));
    // Two lanes and the 2 pixel gap between them fill the height: 30 pixels give lanes of 14 at 0
    // and 16.
    const int laneH = (int) std::floor (h * 0.5 - 1.0);
    const float laneW = (float) (w - 12);
    drawLane (g, { 0.0f, 0.0f, laneW, (float) laneH }, displayPeakLeft, displayRmsLeft, holdLeft);
    drawLane (g, { 0.0f, (float) (laneH + 2), laneW, (float) laneH }, displayPeakRight, displayRmsRight, holdRight);

    const juce::Rectangle<int> boxes[] = { { w - 8, 1, 6, laneH - 2 }, { w - 8, laneH + 3, 6, laneH - 2 } };
    const bool latched[] = { clipLeft, clipRight };
    for (int i = 0; i < 2; ++i)
    {
        g.setColour (juce::Colour (latched[i] ? 0xFFE5484D : 0xFFE5E5E5));
        g.fillRect (boxes[i]);
        g.setColour (juce::Colour (0xFF737373));
        g.drawRect (boxes[i], 1);
    }
}

void LevelMeterComponent::drawLane (juce::Graphics& g, juce::Rectangle<float> lane, float peak, float rms, float held)
{
    g.setColour (juce::Colour (0xFFE5E5E5));
    g.fillRect (lane);

    if (mode != PeakOnly)
    {
        // Hard colour steps by position in the lane, so the bar's colour under a point
        // depends on where it is, not on how long the bar is.
        struct Band
        {
            float from, to;
            juce::uint32 colour;
        };
        // On the 60 dB scale the steps fall at -18, -6 and -3 dB. The bands must stay in ascending
        // order, since the loop stops at the first one the bar does not reach.
        static constexpr Band bands[] = { { 0.0f, 0.7f, 0xFF4FA84F }, { 0.7f, 0.9f, 0xFFE5B400 },
                                          { 0.9f, 0.95f, 0xFFE58A00 }, { 0.95f, 1.0f, 0xFFE5484D } };
        const float end = lane.getX() + lane.getWidth() * positionOf (rms);
        for (const auto& band : bands)
        {
            const float from = lane.getX() + lane.getWidth() * band.from;
            // For an RMS of 0.5 on a 100 pixel lane the bar ends at 89.97: green to 70, yellow to
            // 89.97, and the third band, starting at 90, ends the loop.
            const float to = juce::jmin (end, lane.getX() + lane.getWidth() * band.to);
            if (to <= from)
                break;
            g.setColour (juce::Colour (band.colour));
            g.fillRect (juce::Rectangle<float> (from, lane.getY(), to - from, lane.getHeight()));
        }
    }

    if (mode != RmsOnly)
    {
        const float x = lane.getX() + lane.getWidth() * positionOf (peak);
        g.setColour (juce::Colours::black);
        g.drawLine (x, lane.getY(), x, lane.getBottom(), 1.5f);
        if (held > 0.0f)
        {
            const float hx = lane.getX() + lane.getWidth() * positionOf (held);
            g.setColour (juce::Colour (0xFF737373));
            g.drawLine (hx, lane.getY(), hx, lane.getBottom(), 1.0f);
        }
    }
}

void LevelMeterComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        showModeMenu();
        return;
    }
    clipLeft = clipRight = false;
    repaint();
}

void LevelMeterComponent::showModeMenu()
{
    juce::PopupMenu menu;
    // Item ids are the mode plus one, because a dismissed menu answers 0.
    menu.addItem (1, "Peak Only", true, mode == PeakOnly);
    menu.addItem (2, "Peak + RMS", true, mode == PeakAndRms);
    menu.addItem (3, "RMS Only", true, mode == RmsOnly);
    menu.addSeparator();
    menu.addItem (4, "Reset Clip", true, false);

    // The menu answers later, when the meter may already be deleted; the safe pointer is then null
    // and the choice is dropped.
    juce::Component::SafePointer<LevelMeterComponent> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [safe] (int result)
                        {
                            if (auto* self = safe.getComponent())
                                self->applyMenuChoice (result);
                        });
}

void LevelMeterComponent::applyMenuChoice (int itemId)
{
    if (itemId >= 1 && itemId <= 3)
        mode = itemId - 1;
    else if (itemId == 4)
        clipLeft = clipRight = false;
    else
        return;
    repaint();
}
