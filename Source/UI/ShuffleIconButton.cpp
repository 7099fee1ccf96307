/*
 * Paints the shuffle glyph as two crossing strands with arrowheads, and sorts presses into menu
 * requests and ordinary clicks before the Button base class sees them.
 */
#include "ShuffleIconButton.h"

#include "ThemeManager.h"

ShuffleIconButton::ShuffleIconButton() : juce::Button ("Shuffle") {}

juce::Colour ShuffleIconButton::brighten (juce::Colour c, float factor)
{
    // With a factor of 0.869565, a channel of 40 becomes 255 - trunc(186.96) = 69. Keep the factor
    // within 0 to 1: above 1 the result can drop below 0 and wrap in the cast.
    auto lift = [factor] (juce::uint8 v)
    { return (juce::uint8) (255 - (int) ((float) (255 - v) * factor)); };
    return juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), c.getAlpha());
}

void ShuffleIconButton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu() || (e.mods.isLeftButtonDown() && e.mods.isCtrlDown()))
    {
        // The options menu replaces the press: no click, no toggle, no repeat.
        if (onRightClick)
            onRightClick (e);
        // Returns even when no handler is set, so a menu click does not act as a press.
        return;
    }
    juce::Button::mouseDown (e);
}

void ShuffleIconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = ThemeManager::current();
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    auto fill = down ? p.pureBlack : (highlighted ? brighten (p.nearBlack, 0.869565f) : p.nearBlack);
    g.setColour (fill);
    g.fillRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 4.0f);

    // The glyph sits in the middle 60% of the width and 56% of the height. At 30 by 30 it spans x
    // 6 to 24, with the strand ends at y 10.8 and 19.2.
    const float x0 = 0.2f * w, y0 = 0.22f * h;
    const float gw = juce::jmax (0.0f, 0.6f * w), gh = juce::jmax (0.0f, 0.56f * h);
    const float yl = y0 + 0.75f * gh, yh = y0 + 0.25f * gh;

    juce::Path path;
    path.startNewSubPath (x0, yl);
    path.lineTo (x0 + 0.18f * gw, yl);
    // Each control point shares its end's height, so the curve joins the flat ends without a kink.
    path.cubicTo (x0 + 0.42f * gw, yl, x0 + 0.58f * gw, yh, x0 + 0.82f * gw, yh);
    path.lineTo (x0 + gw, yh);
    // Arrowheads have a fixed size in pixels and do not scale with the button.
    path.startNewSubPath (x0 + gw - 4.0f, yh - 2.8f);
    path.lineTo (x0 + gw, yh);
    path.lineTo (x0 + gw - 4.0f, yh + 2.8f);
    // The second strand is the first mirrored top to bottom, which makes them cross in the middle.
    path.startNewSubPath (x0, yh);
    path.lineTo (x0 + 0.18f * gw, yh);
    path.cubicTo (x0 + 0.42f * gw, yh, x0 + 0.58f * gw, yl, x0 + 0.82f * gw, yl);
    path.lineTo (x0 + gw, yl);
    path.startNewSubPath (x0 + gw - 4.0f, yl - 2.8f);
    path.lineTo (x0 + gw, yl);
    path.lineTo (x0 + gw - 4.0f, yl + 2.8f);

    g.setColour (p.bg.withAlpha ((juce::uint8) 0xE6));
    g.strokePath (path, juce::PathStrokeType (1.75f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
