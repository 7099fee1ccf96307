/*
 * Shows a bubble of category chips and reports each click by its category code. The constructor
 * builds the chips from the file browser's category table, lays them out in wrapping rows and
 * sizes the component to fit; selectFrom then marks those the filter holds. A chip with a negative
 * code stands for no category filter and gives way once a category is chosen. A click updates the
 * chips here before the callback runs, and the filter itself is only read.
 */
#include "SlotFilterPopup.h"

#include "FileBrowserPanel.h"
#include "Platform/PlatformFonts.h"

#include <cmath>

namespace
{
// Measuring and painting share this font; if they differed, labels could outgrow their chips.
juce::Font chipFont() { return PlatformFonts::makeFont (juce::Font::getDefaultSansSerifFontName(), 11.0f); }

// Fixed colours: the bubble is white whatever the theme.
const juce::Colour ink (0xFF1A1A1A);
const juce::Colour outline (0xFFCCCCCC);
const juce::Colour outlineHovered (0xFF999999);
} // namespace

SlotFilterPopup::SlotFilterPopup (std::function<void (int)> toggle, const Measure& measure)
    : onToggle (std::move (toggle)), chips (defaultChips())
{
    // An empty measure function falls back to the real font; passing one lets the caller decide
    // the label widths.
    const auto size = layoutChips (chips, measure ? measure : Measure (measureLabel));
    setSize (size.x, size.y);
}

SlotFilterPopup::~SlotFilterPopup() = default;

std::vector<SlotFilterPopup::Chip> SlotFilterPopup::defaultChips()
{
    std::vector<Chip> out;
    for (const auto& category : FileBrowserPanel::kCategoryFilters)
        out.push_back ({ category.label, category.code, false, {} });
    return out;
}

float SlotFilterPopup::measureLabel (const juce::String& text) { return chipFont().getStringWidthFloat (text); }

juce::Point<int> SlotFilterPopup::layoutChips (std::vector<Chip>& list, const Measure& measure)
{
    int x = 10, y = 10, right = 0;
    for (auto& chip : list)
    {
        // Widths are rounded up so that a label is not cut by a fraction of a pixel. A very short
        // label still gets 20, plus 10 on each side.
        const int textWidth = juce::jmax (20, (int) std::ceil (measure (chip.label)));
        const int width = textWidth + 20;
        // A chip wraps if it would end beyond 250, unless it is first in its row, where wrapping
        // would only leave an empty row. Widths 100, 100 and 60 start at 10, 116 and 222; the
        // third would end at 282, so it moves to x 10, y 40.
        if (x > 10 && x + width > 250)
        {
            x = 10;
            y += 30;
        }
        chip.bounds = { x, y, width, 24 };
        right = juce::jmax (right, chip.bounds.getRight());
        x += width + 6;
    }
    // Adds a 10 pixel margin on the right and, below the 24 pixel chip, at the bottom. The three
    // chips of that example give 226 by 74.
    return { right + 10, y + 34 };
}

void SlotFilterPopup::selectFrom (const SlotFilter& filter)
{
    for (auto& chip : chips)
        chip.selected = filter.categories.empty() ? chip.code < 0
                                                  : (chip.code >= 0 && filter.categories.count (chip.code) > 0);
    repaint();
}

// The selection is set before ownership of the popup passes to the call-out box. With no parent
// component the target area is in screen coordinates, as the mouse position is.
void SlotFilterPopup::show (const SlotFilter& filter, std::function<void (int)> onToggle)
{
    auto popup = std::make_unique<SlotFilterPopup> (std::move (onToggle));
    popup->selectFrom (filter);
    const auto mouse = juce::Desktop::getMousePosition();
    juce::CallOutBox::launchAsynchronously (std::move (popup), { mouse.x, mouse.y, 1, 1 }, nullptr);
}

// Gives -1 in the gaps and margins, which clears the hover and makes a click do nothing.
int SlotFilterPopup::chipAt (juce::Point<int> p) const
{
    for (size_t i = 0; i < chips.size(); ++i)
        if (chips[i].bounds.contains (p))
            return (int) i;
    return -1;
}

void SlotFilterPopup::mouseMove (const juce::MouseEvent& e)
{
    const int index = chipAt (e.getPosition());
    if (index != hovered)
    {
        hovered = index;
        repaint();
    }
}

void SlotFilterPopup::mouseExit (const juce::MouseEvent&)
{
    if (hovered >= 0)
    {
        hovered = -1;
        repaint();
    }
}

void SlotFilterPopup::mouseDown (const juce::MouseEvent& e)
{
    const int index = chipAt (e.getPosition());
    if (index < 0)
        return;

    const int code = chips[(size_t) index].code;
    if (code < 0)
    {
        // Clicking this chip again leaves it selected, since it is set rather than toggled.
        for (auto& chip : chips)
            chip.selected = chip.code < 0;
    }
    else
    {
        bool anyCategory = false;
        for (auto& chip : chips)
        {
            if (chip.code == code)
                chip.selected = ! chip.selected;
            anyCategory = anyCategory || (chip.code >= 0 && chip.selected);
        }
        // This needs a second pass because anyCategory is known only after all chips are seen.
        // Switching off the last selected category leaves it false, so the negative-code chip
        // becomes selected again.
        for (auto& chip : chips)
            if (chip.code < 0)
                chip.selected = ! anyCategory;
    }
    repaint();
    // The callback receives the clicked code, negative ones included, not whether the chip is now
    // on.
    if (onToggle)
        onToggle (code);
}

void SlotFilterPopup::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
    g.setFont (chipFont());
    for (size_t i = 0; i < chips.size(); ++i)
    {
        const auto& chip = chips[i];
        const auto r = chip.bounds.toFloat();
        if (chip.selected)
        {
            g.setColour (ink);
            g.fillRoundedRectangle (r, 4.0f);
            g.setColour (juce::Colours::white);
        }
        else
        {
            g.setColour (juce::Colours::white);
            g.fillRoundedRectangle (r, 4.0f);
            g.setColour ((int) i == hovered ? outlineHovered : outline);
            // The half-pixel inset keeps the 1 pixel outline inside the chip's bounds, and the
            // radius shrinks by the same half.
            g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, r.getWidth() - 1.0f, r.getHeight() - 1.0f, 3.5f, 1.0f);
            g.setColour (ink);
        }
        g.drawText (chip.label, chip.bounds, juce::Justification::centred, true);
    }
}
