/*
 * Paints the bridge's pill buttons and the background of its call-outs in the fixed palette; fill,
 * border and text take their fade from one shared factor, so a disabled button dims as a whole.
 */
#include "BridgeLookAndFeel.h"

#include "Platform/PlatformFonts.h"

using namespace BridgePalette;

float BridgeButtonLookAndFeel::enabledFactor (const juce::Component& c)
{
    // Stops at the first disabled component, so several disabled levels still fade once, to 0.45,
    // not once per level.
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (! p->isEnabled())
            return 0.45f;
    return 1.0f;
}

void BridgeButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                                    bool isMouseOverButton, bool isButtonDown)
{
    const float f = enabledFactor (button);
    // The cast picks the overload that takes alpha as 0 to 255; a float would be read as 0 to 1. A
    // disabled opaque button gets 255 x 0.45, rounded to 115.
    auto colour = backgroundColour.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (backgroundColour.getAlpha() * f)));
    // Pressed wins over hover. A kPrimary button is black, so it lifts to dark grey where the
    // others take the near-white kHover.
    if (isButtonDown)
        colour = colour.darker (0.1f);
    else if (isMouseOverButton)
        colour = backgroundColour == kPrimary ? juce::Colour (0xff404040) : kHover;

    // One pixel less, with the half-pixel offset, keeps the outline inside the button: at width 80
    // it runs from 0.5 to 79.5 and its stroke covers 0 to 80.
    const auto w = std::max (0.0f, (float) button.getWidth() - 1.0f);
    const auto h = std::max (0.0f, (float) button.getHeight() - 1.0f);
    // Half the height gives full pill ends up to a radius of 11: height 21 gives 10, height 31
    // gives 11 with straight sides.
    const auto radius = std::min (h / 2.0f, 11.0f);
    const juce::Rectangle<float> area (0.5f, 0.5f, w, h);
    g.setColour (colour);
    g.fillRoundedRectangle (area, radius);
    g.setColour (kBorder.withMultipliedAlpha (f));
    g.drawRoundedRectangle (area, radius, 1.0f);
}

void BridgeButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const float f = enabledFactor (button);
    g.setColour (button.findColour (juce::TextButton::textColourOffId).withMultipliedAlpha (f));
    g.setFont (PlatformFonts::makeFont ("Helvetica", 12.5f, juce::Font::bold));
    const juce::Rectangle<int> area (8, 1, std::max (0, button.getWidth() - 16), std::max (0, button.getHeight() - 2));
    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1);
}

void CallOutBoxLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics& g, const juce::Path& path, juce::Image&)
{
    if (! path.isEmpty())
    {
        g.setColour (kSurface);
        g.fillPath (path);
    }
    g.setColour (juce::Colours::black);
    g.strokePath (path, juce::PathStrokeType (1.0f));
}
