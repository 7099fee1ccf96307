#pragma once

#include "ThemeManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Popup menus on the palette's background with a one-pixel black frame: the settings
// menu, the sample and folder menus and the browser's small menus. Takes its five
// popup colours from the palette when built; applyTheme sets them again.
// The main component owns one instance; paints on the message thread.
class PopupMenuLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PopupMenuLookAndFeel();

    // The five popup colours from the active palette (section headers in stone).
    void applyThemeColours();

    // The five popup colours of any look: background bg, text nearBlack, highlight
    // border with nearBlack text, and the given section header colour.
    static void setPopupColours (juce::LookAndFeel&, const ThemeManager::Palette&, juce::Colour headerText);

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    int getPopupMenuBorderSize() override;
};
