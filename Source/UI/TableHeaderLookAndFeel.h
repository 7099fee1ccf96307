#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The sample table's header: flat surface-coloured columns with a one-pixel divider
// and small upper-case bold names, no sort arrow. Columns 1 and 2 (cover art and
// sample type) are blank. The main component owns one instance; paints on the
// message thread and reads the palette at paint time.
class TableHeaderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    int getDefaultMenuBarHeight() override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;
};
