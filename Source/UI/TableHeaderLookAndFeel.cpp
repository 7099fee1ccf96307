/*
 * Paints one header cell per call: a flat fill, a one-pixel line inside the right edge, then the
 * upper-cased name on top.
 */
#include "TableHeaderLookAndFeel.h"

#include "SmallButtonLookAndFeel.h"
#include "ThemeManager.h"

int TableHeaderLookAndFeel::getDefaultMenuBarHeight()
{
    return 22;
}

void TableHeaderLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent&,
                                                    const juce::String& columnName, int columnId, int width,
                                                    int height, bool isMouseOver, bool isMouseDown, int)
{
    const auto& p = ThemeManager::current();
    // Returning here skips the divider and the hover fill as well as the text, so the two blank
    // columns show as one unbroken surface.
    if (columnId == 1 || columnId == 2)
    {
        g.fillAll (p.snow);
        return;
    }

    g.fillAll (isMouseOver || isMouseDown ? ThemeManager::contrastFill (p.bg) : p.snow);
    g.setColour (p.border);
    g.fillRect (width - 1, 0, 1, height);

    g.setColour (p.stone);
    g.setFont (SmallButtonLookAndFeel::regularFont (10.0f, true));
    // Time, Key, BPM and Fav are short values: their names sit centred over them.
    const bool centred = columnId >= 5 && columnId <= 8;
    // A left-aligned name starts 12 pixels in: a 100-pixel column leaves it 88, and a longer name
    // ends in an ellipsis.
    const auto area = centred ? juce::Rectangle<int> (0, 0, width, height)
                              : juce::Rectangle<int> (12, 0, width - 12, height);
    g.drawText (columnName.toUpperCase(), area,
                centred ? juce::Justification::centred : juce::Justification::centredLeft, true);
}
