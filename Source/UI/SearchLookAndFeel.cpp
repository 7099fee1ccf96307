/*
 * Draws the search box and the buttons beside it, with one special case: the button recognised by
 * its component name gets a round hover mark and a smaller font. Other buttons get a rounded fill
 * shaded by their state.
 */
#include "SearchLookAndFeel.h"

#include "SmallButtonLookAndFeel.h"
#include "ThemeManager.h"

namespace
{
bool isClearButton (const juce::Component& c)
{
    // Renaming that component elsewhere would silently give it the ordinary button look.
    return c.getName() == "ClearBtn";
}
} // namespace

void SearchLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour, bool highlighted, bool down)
{
    const auto bounds = button.getLocalBounds().toFloat();
    if (isClearButton (button))
    {
        if (down || highlighted)
        {
            // The alpha is in 255ths: 0x20 is about 13 percent black when pressed, 0x10 about 6
            // percent when hovered. At rest nothing is painted, so the box shows through.
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8) (down ? 0x20 : 0x10)));
            g.fillEllipse (bounds);
        }
        return;
    }
    // Pressed is tested first, since a button under the mouse can be highlighted and down
    // together.
    auto colour = down ? SmallButtonLookAndFeel::darker (backgroundColour, 0.1f)
                       : (highlighted ? SmallButtonLookAndFeel::brighter (backgroundColour, 0.05f) : backgroundColour);
    g.setColour (colour);
    g.fillRoundedRectangle (bounds, 4.0f);
}

juce::Font SearchLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    if (isClearButton (button))
        return SmallButtonLookAndFeel::regularFont (11.0f);
    return juce::LookAndFeel_V4::getTextButtonFont (button, buttonHeight);
}

void SearchLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    g.setColour (ThemeManager::current().snow);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 4.0f);
}

void SearchLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    g.setColour (ThemeManager::current().border);
    SmallButtonLookAndFeel::strokeOutline (g, (float) width, (float) height);
}
