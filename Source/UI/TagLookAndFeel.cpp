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

    auto colour = button.findColour (juce::TextButton::buttonColourId);
    colour = down ? darker (colour, 0.08f) : (highlighted ? brighter (colour, 0.05f) : colour);
    g.setColour (colour);
    g.fillRoundedRectangle (bounds, 4.0f);
    g.setColour (highlighted ? p.silver : p.border);
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, bounds.getWidth() - 1.0f),
                            juce::jmax (0.0f, bounds.getHeight() - 1.0f), 3.5f, 1.0f);
}

juce::Font TagLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return regularFont (11.0f);
}
