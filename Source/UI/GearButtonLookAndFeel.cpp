/*
 * Builds a gear outline scaled to the button and fills it where the button's text would go.
 * drawButtonText picks the box and the colour, and gearPath turns the box into a path that depends
 * on nothing else.
 */
#include "GearButtonLookAndFeel.h"

#include <cmath>

juce::Path GearButtonLookAndFeel::gearPath (juce::Rectangle<float> box)
{
    const float s = juce::jmin (box.getWidth(), box.getHeight());
    const auto centre = box.getCentre();
    const auto at = [&] (float r, double angle)
    { return juce::Point<float> (centre.x + r * (float) std::cos (angle), centre.y + r * (float) std::sin (angle)); };

    juce::Path path;
    const double pi = juce::MathConstants<double>::pi;
    for (int k = 0; k < 8; ++k)
    {
        const double phi = -pi / 2.0 + k * pi / 4.0;
        // One tooth runs root, tip, tip, root. It spans 0.16 pi (28.8 degrees) at the root and
        // 0.09 pi at the tip, so 16.2 of the 45 degrees per tooth stay as a gap.
        const juce::Point<float> points[] = { at (0.33f * s, phi - 0.08 * pi), at (0.5f * s, phi - 0.045 * pi),
                                              at (0.5f * s, phi + 0.045 * pi), at (0.33f * s, phi + 0.08 * pi) };
        for (int i = 0; i < 4; ++i)
        {
            if (k == 0 && i == 0)
                path.startNewSubPath (points[i]);
            else
                path.lineTo (points[i]);
        }
    }
    path.closeSubPath();
    const float hole = 0.15f * s;
    path.addEllipse (centre.x - hole, centre.y - hole, 2.0f * hole, 2.0f * hole);
    // Even-odd filling leaves the inner circle empty whichever way the two outlines run.
    path.setUsingNonZeroWinding (false);
    return path;
}

void GearButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    auto box = button.getLocalBounds().toFloat();
    // The margin shrinks on tiny buttons, so the box never gets a negative size.
    box = box.reduced (juce::jmin (4.0f, box.getWidth() / 2.0f), juce::jmin (4.0f, box.getHeight() / 2.0f));

    auto colour = button.findColour (juce::TextButton::textColourOffId);
    const float divisor = down ? 1.3f : highlighted ? 1.15f : 1.0f;
    if (divisor > 1.0f)
    {
        const auto cut = [divisor] (juce::uint8 v) { return (juce::uint8) (int) ((float) v / divisor); };
        colour = juce::Colour (cut (colour.getRed()), cut (colour.getGreen()), cut (colour.getBlue()), colour.getAlpha());
    }
    g.setColour (colour);
    g.fillPath (gearPath (box));
}
