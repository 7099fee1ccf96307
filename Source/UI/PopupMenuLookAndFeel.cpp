/*
 * Gives popup menus their colours and frame. The item colours are copied into the look, so they
 * stay as they were until applyThemeColours runs again, while the background fill reads the active
 * palette at each paint.
 */
#include "PopupMenuLookAndFeel.h"


PopupMenuLookAndFeel::PopupMenuLookAndFeel()
{
    applyThemeColours();
}

void PopupMenuLookAndFeel::applyThemeColours()
{
    const auto& p = ThemeManager::current();
    setPopupColours (*this, p, p.stone);
}

void PopupMenuLookAndFeel::setPopupColours (juce::LookAndFeel& look, const ThemeManager::Palette& p,
                                            juce::Colour headerText)
{
    look.setColour (juce::PopupMenu::backgroundColourId, p.bg);
    look.setColour (juce::PopupMenu::textColourId, p.nearBlack);
    look.setColour (juce::PopupMenu::highlightedBackgroundColourId, p.border);
    look.setColour (juce::PopupMenu::highlightedTextColourId, p.nearBlack);
    look.setColour (juce::PopupMenu::headerTextColourId, headerText);
}

void PopupMenuLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (ThemeManager::current().bg);
    g.setColour (juce::Colours::black);
    g.drawRect (0, 0, width, height, 1);
}

int PopupMenuLookAndFeel::getPopupMenuBorderSize()
{
    // Matches the one-pixel frame drawn above, which keeps the menu items from covering it.
    return 1;
}
