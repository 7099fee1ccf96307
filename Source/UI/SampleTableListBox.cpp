#include "SampleTableListBox.h"

#include "HiddenWhileMoved.h"
#include <cmath>

float SampleTableListBox::sScrollSensitivity = 1.0f;

namespace
{
// Marks every row opaque as the list box makes it. Each row fills its whole band, and a
// scroll step moves all of them: an opaque row spares the list box's background fill under
// every row of that frame. It keeps no state, so one serves every table.
struct OpaqueRows : public juce::ComponentListener
{
    void componentChildrenChanged (juce::Component& rows) override
    {
        for (auto* row : rows.getChildren())
            row->setOpaque (true);
    }
};

OpaqueRows opaqueRows;
} // namespace

SampleTableListBox::SampleTableListBox (const juce::String& componentName, juce::TableListBoxModel* model)
    : juce::TableListBox (componentName, model)
{
    addMouseListener (&forwarder, true);
    if (auto* rows = getViewport()->getViewedComponent())
    {
        rows->addComponentListener (&opaqueRows);
        opaqueRows.componentChildrenChanged (*rows);
    }
}

SampleTableListBox::~SampleTableListBox()
{
    if (auto* rows = getViewport()->getViewedComponent())
        rows->removeComponentListener (&opaqueRows);
    removeMouseListener (&forwarder);
}

void SampleTableListBox::ChildMouseForwarder::mouseMove (const juce::MouseEvent& e)
{
    if (e.eventComponent != &owner)
        owner.updateHover (e);
}

void SampleTableListBox::ChildMouseForwarder::mouseExit (const juce::MouseEvent& e)
{
    if (e.eventComponent != &owner)
        owner.mouseExit (e);
}

SampleTableListBox::RowsHidden::RowsHidden (SampleTableListBox& table, bool withHeader, bool withFrame)
{
    const auto hide = [] (juce::Component* part, juce::Component::SafePointer<juce::Component>& hidden)
    {
        if (part != nullptr && HiddenWhileMoved::hideUnlessFocused (*part))
            hidden = part;
    };
    auto* view = table.getViewport();
    hide (view->getViewedComponent(), rows);
    if (withHeader)
        hide (&table.getHeader(), header);
    if (! withFrame)
        return;
    viewport = view;
    for (auto* part : { view->getViewedComponent() != nullptr ? view->getViewedComponent()->getParentComponent() : nullptr,
                        (juce::Component*) &view->getVerticalScrollBar(), (juce::Component*) &view->getHorizontalScrollBar() })
    {
        juce::Component::SafePointer<juce::Component> hidden;
        hide (part, hidden);
        if (hidden != nullptr)
            frame.push_back (hidden);
    }
}

SampleTableListBox::RowsHidden::~RowsHidden()
{
    // The bars come back only where the viewport finds them needed.
    for (auto& part : frame)
        if (auto* holder = part.getComponent(); holder != nullptr && dynamic_cast<juce::ScrollBar*> (holder) == nullptr)
            holder->setVisible (true);
    if (auto* view = dynamic_cast<juce::Viewport*> (viewport.getComponent()); view != nullptr && ! frame.empty())
        view->resized();
    for (auto* part : { rows.getComponent(), header.getComponent() })
        if (part != nullptr)
            part->setVisible (true);
}

juce::Rectangle<int> SampleTableListBox::getRowBand (int row) const
{
    auto* viewport = getViewport();
    if (viewport == nullptr || row < 0)
        return {};

    const int h = getRowHeight();
    const juce::Rectangle<int> band (0, viewport->getY() + row * h - viewport->getViewPositionY(), getWidth(), h);
    return band.getIntersection (viewport->getBounds().withHeight (viewport->getMaximumVisibleHeight())
                                                     .withWidth (viewport->getMaximumVisibleWidth()));
}

void SampleTableListBox::setHoveredRow (int row)
{
    if (row == hoveredRow)
        return;

    const int old = hoveredRow;
    hoveredRow = row;
    if (old >= 0)
        repaint (getRowBand (old));
    if (row >= 0)
        repaint (getRowBand (row));
    if (onHoveredRowChanged)
        onHoveredRowChanged();
}

void SampleTableListBox::mouseMove (const juce::MouseEvent& event)
{
    updateHover (event);
    juce::TableListBox::mouseMove (event);
}

void SampleTableListBox::updateHover (const juce::MouseEvent& event)
{
    const auto e = event.getEventRelativeTo (this);
    auto* viewport = getViewport();
    int row = -1;
    const int h = getRowHeight();

    if (viewport != nullptr && h > 0 && e.x < getWidth())
    {
        // The header sits above the viewport: a pointer there is over no row.
        const int y = viewport->getViewPositionY() + e.y - viewport->getY();
        const int candidate = (int) std::floor ((double) y / h);
        if (e.y >= viewport->getY() && candidate >= 0 && candidate < getNumRows())
            row = candidate;
    }

    setHoveredRow (row);
}

void SampleTableListBox::mouseExit (const juce::MouseEvent& event)
{
    if (event.eventComponent == this)
        juce::TableListBox::mouseExit (event);

    // Still inside: the pointer moved onto a child.
    if (getLocalBounds().contains (event.getEventRelativeTo (this).getPosition()))
        return;
    setHoveredRow (-1);
}

void SampleTableListBox::resized()
{
    // The list box sets its step sizes on every layout.
    juce::TableListBox::resized();
    applyScrollSensitivity();
}

bool SampleTableListBox::movesSelection (const juce::KeyPress& key)
{
    for (const int code : { juce::KeyPress::homeKey, juce::KeyPress::endKey, juce::KeyPress::pageUpKey,
                            juce::KeyPress::pageDownKey, juce::KeyPress::upKey, juce::KeyPress::downKey })
        if (key.isKeyCode (code))
            return true;
    // Select-all moves it too, to the last row.
    return key == juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0);
}

bool SampleTableListBox::keyPressed (const juce::KeyPress& key)
{
    const bool moves = movesSelection (key);
    if (moves && holdsListKey && holdsListKey (key))
        return true;
    if (! juce::TableListBox::keyPressed (key))
        return false;
    // The list box scrolls only when the selection changes: Home on a first row already
    // highlighted (the loaded sample, put there without moving the view) must still show it.
    if (moves && getLastRowSelected() >= 0)
        scrollToEnsureRowIsOnscreen (getLastRowSelected());
    return true;
}

void SampleTableListBox::applyScrollSensitivity()
{
    const auto factor = juce::jlimit (0.1f, 3.0f, sScrollSensitivity);
    getViewport()->setSingleStepSizes (juce::jmax (1, juce::roundToInt (20.0f * factor)),
                                       juce::jmax (1, juce::roundToInt ((float) getRowHeight() * factor)));
}

bool SampleTableListBox::selectionWouldTake (int row) const
{
    const auto* viewport = getViewport();
    const auto* content = viewport != nullptr ? viewport->getViewedComponent() : nullptr;
    if (content == nullptr || row < 0 || row >= content->getHeight() / juce::jmax (1, getRowHeight()))
        return false;
    return ! isRowSelected (row) || getNumSelectedRows() > 1;
}
