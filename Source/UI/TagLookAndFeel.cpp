/*
 * Draws a chip's rounded background in one of two ways, picked by its toggle state, and sets its
 * label in a fixed 11-point font whatever the button's height.
 */
#include "TagLookAndFeel.h"

#include "ThemeManager.h"

void TagLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                           bool highlighted, bool down)
{
    const auto& p = ThemeManager::current();
    const auto bounds = button.getLocalBounds().toFloat();
    if (button.getToggleState())
    {
        g.setColour (p.nearBlack);
        g.fillRoundedRectangle (bounds, 4.0f);
        return;
    }

    // The colour comes from the button itself, not from the argument passed in. A press wins over
    // hover for the fill, while the outline follows hover alone.
    auto colour = button.findColour (juce::TextButton::buttonColourId);
    colour = down ? darker (colour, 0.08f) : (highlighted ? brighter (colour, 0.05f) : colour);
    g.setColour (colour);
    g.fillRoundedRectangle (bounds, 4.0f);
    g.setColour (highlighted ? p.silver : p.border);
    strokeOutline (g, bounds.getWidth(), bounds.getHeight());
}

juce::Font TagLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return regularFont (11.0f);
}
