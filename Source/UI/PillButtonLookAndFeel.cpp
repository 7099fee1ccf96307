/*
 * Paints rounded button backgrounds and a flat progress bar. Two buttons, told apart by component
 * name, are drawn as the left and right halves of one split pill, and their letters are painted
 * together with the background. Other buttons get just the shape here; JUCE draws their text in a
 * later pass, with the font from getTextButtonFont.
 */
#include "PillButtonLookAndFeel.h"

#include "SmallButtonLookAndFeel.h"
#include "ThemeManager.h"

#include "../Platform/PlatformFonts.h"

namespace
{
bool isDisabledHere (const juce::Component& c)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (! p->isEnabled())
            return true;
    return false;
}
} // namespace

void PillButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                  const juce::Colour& backgroundColour, bool highlighted, bool down)
{
    // One pixel less than the button, so a shape starting at 0.5 ends half a pixel inside: a 30 px
    // button is filled from 0.5 to 29.5.
    const float w = juce::jmax (0.0f, (float) button.getWidth() - 1.0f);
    const float h = juce::jmax (0.0f, (float) button.getHeight() - 1.0f);
    const bool disabled = isDisabledHere (button);

    auto colour = backgroundColour;
    if (disabled)
        colour = colour.withAlpha ((juce::uint8) juce::roundToInt (colour.getAlpha() / 2.0f));
    colour = down ? SmallButtonLookAndFeel::darker (colour, 0.1f)
                  : (highlighted ? SmallButtonLookAndFeel::brighter (colour, 0.1f) : colour);

    const auto name = button.getName();
    const bool isImport = name == "PTButton_Import";
    const bool isSpot = name == "PTButton_Spot";

    juce::Path shape;
    // The inner side is square and reaches the button's edge or beyond, so no half-covered column
    // shows at the join: at 30 px wide, import spans 0.5 to 30.5 and spot -0.5 to 29.5.
    if (isImport)
        shape.addRoundedRectangle (0.5f, 0.5f, w + 1.0f, h, 4.0f, 4.0f, true, false, true, false);
    else if (isSpot)
        shape.addRoundedRectangle (-0.5f, 0.5f, w + 1.0f, h, 4.0f, 4.0f, false, true, false, true);
    else
        shape.addRoundedRectangle (0.5f, 0.5f, w, h, 4.0f);
    g.setColour (colour);
    g.fillPath (shape);

    if (isImport)
    {
        g.setColour (ThemeManager::current().border.withAlpha ((juce::uint8) 0x66));
        // Centred on the last pixel column, so the 1 px line fills that column evenly.
        g.drawLine (w + 0.5f, 4.5f, w + 0.5f, h - 3.5f, 1.0f);
    }

    if (! isImport && ! isSpot)
        return;

    const int width = button.getWidth(), height = button.getHeight();
    auto glyphColour = button.findColour (juce::TextButton::textColourOffId).withAlpha ((juce::uint8) (disabled ? 0x80 : 0xFF));
    g.setColour (glyphColour);
    g.setFont (PlatformFonts::makeFont ("Helvetica", (float) height * (isImport ? 0.55f : 0.5f), juce::Font::bold));
    auto textArea = juce::Rectangle<int> (0, 0, width, height);
    // Below 35 px the letter has the button to itself. At 40 px the letter is centred in 0 to 29
    // and the arrow covers 30 to 36.
    if (isSpot && width >= 35)
    {
        textArea.removeFromRight (juce::jmin (width, 11));
        juce::Path triangle;
        triangle.addTriangle ((float) width - 10.0f, (float) height / 2.0f - 1.0f, (float) width - 4.0f,
                              (float) height / 2.0f - 1.0f, (float) width - 7.0f, (float) height / 2.0f + 3.5f);
        g.fillPath (triangle);
    }
    g.drawText (isImport ? "I" : "S", textArea, juce::Justification::centred, false);
}

juce::Font PillButtonLookAndFeel::getTextButtonFont (juce::TextButton& button, int)
{
    return PlatformFonts::coveringFont (SmallButtonLookAndFeel::regularFont (11.0f), button.getButtonText());
}

void PillButtonLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                             double progress, const juce::String&)
{
    g.setColour (bar.findColour (juce::ProgressBar::backgroundColourId));
    g.fillRect (0, 0, width, height);
    // Negative progress leaves the bare background; at 200 px wide, 0.456 fills 91 px and 1.2 is
    // held to 200.
    if (progress >= 0.0)
    {
        g.setColour (bar.findColour (juce::ProgressBar::foregroundColourId));
        g.fillRect (0, 0, juce::jlimit (0, width, (int) (width * progress)), height);
    }
}
