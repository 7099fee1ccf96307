/*
 * Paints a rounded button whose tray and arrow scale with its size, with a count badge of fixed
 * size in the top right corner. Everything is read at paint time: the toggle state, the hover and
 * press flags, the palette and basketCount.
 */
#include "BasketIconButton.h"

#include "ShuffleIconButton.h"
#include "ThemeManager.h"

BasketIconButton::BasketIconButton() : juce::Button ("Basket") {}

juce::String BasketIconButton::badgeText (int count)
{
    if (count <= 0)
        return {};
    return count >= 100 ? juce::String ("99+") : juce::String (count);
}

void BasketIconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = ThemeManager::current();
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // Toggled on or pressed wins over hover.
    auto fill = (getToggleState() || down) ? p.pureBlack
                                           : (highlighted ? ShuffleIconButton::brighten (p.nearBlack, 0.869565f)
                                                          : p.nearBlack);
    g.setColour (fill);
    g.fillRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 4.0f);

    // The margins mirror each other: 22 + 56 + 22 percent across and 18 + 64 + 18 percent down, so
    // the icon stays centred.
    const float x0 = 0.22f * w, y0 = 0.18f * h;
    const float gw = juce::jmax (0.0f, 0.56f * w), gh = juce::jmax (0.0f, 0.64f * h);
    const float cx = x0 + 0.5f * gw, ay = y0 + 0.44f * gh;

    juce::Path path;
    path.addRoundedRectangle (x0, y0 + 0.52f * gh, gw, 0.48f * gh, 1.5f);
    path.startNewSubPath (cx, y0);
    path.lineTo (cx, ay);
    // Both barbs meet at the shaft's tip. Their drop is taken from the width too, so their angle
    // holds at any button shape.
    path.startNewSubPath (cx - 0.25f * gw, ay - 0.2125f * gw);
    path.lineTo (cx, ay);
    path.lineTo (cx + 0.25f * gw, ay - 0.2125f * gw);

    g.setColour (p.bg.withAlpha ((juce::uint8) 0xE6));
    g.strokePath (path, juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));

    const auto badge = badgeText (basketCount);
    if (badge.isEmpty())
        return;

    const juce::Rectangle<float> square (w - 11.0f, 1.0f, 10.0f, 10.0f);
    g.setColour (juce::Colour (0xFFE53935));
    g.fillEllipse (square);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (7.5f).boldened());
    g.drawText (badge, square, juce::Justification::centred, false);
}
