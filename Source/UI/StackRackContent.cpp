// The rack's slot list and the header's play and loop buttons.
#include "StackRackPanel.h"

#include "ThemeManager.h"

StackRackPanel::Content::Content (StackRackPanel& o) : owner (o) {}

// Deletes the rows from last to first while this component is still whole, since each row is a
// child that detaches itself from its parent when destroyed.
StackRackPanel::Content::~Content()
{
    while (! rows.empty())
        rows.pop_back();
}

// Updates the rows in place while the slot count is unchanged, and otherwise deletes and recreates
// them all. A reference to a row therefore holds only until the count changes.
void StackRackPanel::Content::rebuildRows()
{
    // The same number of slots shown anew (a sample read again on a worker lands at any
    // time): the rows stay, so a press or a drag on one is not cut short.
    if (rows.size() == owner.slots.size())
    {
        for (size_t i = 0; i < rows.size(); ++i)
        {
            rows[i]->setView (owner.slots[i]);
            rows[i]->setFocused ((int) i == owner.focusedSlot);
        }
        // Called directly because a slot switching between FREE and SYNC changes its row's height
        // and moves the rows below, although this component's own size may stay the same.
        resized();
        return;
    }

    while (! rows.empty())
        rows.pop_back();

    for (size_t i = 0; i < owner.slots.size(); ++i)
    {
        // A row's index is fixed at construction, so it must match the row's place in the list.
        auto row = std::make_unique<SlotRow> (owner, (int) i, owner.slots[i]);
        row->setFocused ((int) i == owner.focusedSlot);
        addAndMakeVisible (*row);
        rows.push_back (std::move (row));
    }
    resized();
}

void StackRackPanel::Content::resized()
{
    // These steps must add up to the height contentHeightFor returns. A FREE row followed by a
    // SYNC row sit at y = 6 and y = 66, and the list ends at 149.
    int y = rowGap;
    for (auto& row : rows)
    {
        const int h = row->getView().playMode == 1 ? syncRowHeight : freeRowHeight;
        row->setBounds (0, y, getWidth(), h);
        y += h + rowGap;
    }
}

void StackRackPanel::Content::paint (juce::Graphics& g)
{
    if (! rows.empty())
        return;
    g.setColour (ThemeManager::current().silver);
    g.setFont (defaultFont (13.0f));
    g.drawText ("No slots. Add a slot to start the Stack.", getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
StackRackPanel::PlayToggleButton::PlayToggleButton() : juce::Button ("Play") {}

void StackRackPanel::PlayToggleButton::setPlaying (bool isNowPlaying)
{
    if (playing == isNowPlaying)
        return;
    playing = isNowPlaying;
    repaint();
}

void StackRackPanel::PlayToggleButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = ThemeManager::current();
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The icon is sized from the shorter side and centred: a 40 by 26 button gives a side of 18.72
    // px, starting at x = 10.64 and y = 3.64.
    const float a = 0.72f * juce::jmin (w, h);
    const float ox = (w - a) / 2.0f, oy = (h - a) / 2.0f;

    g.setColour (down ? p.stone : (highlighted ? p.nearBlack : p.text));
    if (playing)
    {
        g.fillRect (ox + 0.04f * a, oy + 0.04f * a, 0.92f * a, 0.92f * a);
        return;
    }
    juce::Path triangle;
    triangle.addTriangle (ox, oy, ox, oy + a, ox + 0.85f * a, oy + a / 2.0f);
    g.fillPath (triangle);
}

//==============================================================================
StackRackPanel::LoopIconButton::LoopIconButton() : juce::Button ("Loop") {}

void StackRackPanel::LoopIconButton::setLooping (bool isNowLooping)
{
    if (looping == isNowLooping)
        return;
    looping = isNowLooping;
    repaint();
}

void StackRackPanel::LoopIconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = ThemeManager::current();
    const auto w = (float) getWidth(), h = (float) getHeight();

    if (looping)
    {
        g.setColour (p.text);
        g.fillRoundedRectangle (0.04f * w, 0.04f * h, 0.92f * w, 0.92f * h, 5.0f);
        g.setColour (juce::Colours::white);
    }
    else
    {
        // Without the filled square behind it, hover and press can only show in the arrow's own
        // colour.
        g.setColour (highlighted || down ? p.text : p.stone);
    }

    const float s = juce::jmin (w, h);
    const float cx = w / 2.0f, cy = h / 2.0f;
    const float pi = juce::MathConstants<float>::pi;

    juce::Path arc;
    // Angles run clockwise from the top, so the arc goes from 54 to 351 degrees and leaves a 63
    // degree gap at the upper right for the arrow head.
    arc.addCentredArc (cx, cy, 0.26f * s, 0.26f * s, 0.0f, 0.3f * pi, 2.0f * pi - pi / 20.0f, true);
    g.strokePath (arc, juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // This is the arc's starting point: 0.26 times the sine and cosine of 54 degrees. Changing the
    // arc's radius or start angle means recomputing both factors.
    const juce::Point<float> tip (cx + 0.2103444f * s, cy - 0.1528241f * s);
    juce::Path head;
    head.addTriangle (tip, tip + juce::Point<float> (-0.156f * s, -0.039f * s), tip + juce::Point<float> (-0.0312f * s, 0.1326f * s));
    g.fillPath (head);
}
