/*
 * Paints a three-bar toggle button, reading size, toggle state and theme palette afresh on each
 * paint, so nothing is cached between paints.
 */
#include "BrowseModeIconButton.h"

#include "ShuffleIconButton.h"
#include "ThemeManager.h"

BrowseModeIconButton::BrowseModeIconButton() : juce::Button ("BrowseMode") {}

juce::Colour BrowseModeIconButton::hoverTint (juce::Colour bg)
{
    return ThemeManager::contrastFill (bg);
}

void BrowseModeIconButton::barGeometry (float h, float& barHeight, float& gap)
{
    // The three bars and two gaps together fill 0.44 of the height: h = 25 gives a = 11, bars of
    // 1.98 and gaps of 2.53.
    const float a = juce::jmax (0.0f, 0.44f * h);
    barHeight = juce::jmax (1.5f, 0.18f * a);
    gap = (a - 3.0f * barHeight) / 2.0f;
}

void BrowseModeIconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = ThemeManager::current();
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const bool on = getToggleState();

    juce::Colour fill;
    // Pressed is tested before on, so it overrides hover; an off button looks the same pressed as
    // hovered.
    if (down)
        fill = on ? p.pureBlack : hoverTint (p.bg);
    else if (on)
        fill = highlighted ? ShuffleIconButton::brighten (p.nearBlack, 0.892857f) : p.nearBlack;
    else
        fill = highlighted ? hoverTint (p.bg) : p.bg;

    g.setColour (fill);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 5.0f);
    g.setColour (on ? p.nearBlack : p.waveLight);
    // The half-pixel inset keeps the 0.8 stroke inside the bounds.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 5.0f, 0.8f);

    float t = 0.0f, gap = 0.0f;
    barGeometry (h, t, gap);
    const float x = 0.22f * w, bw = juce::jmax (0.0f, 0.56f * w);
    g.setColour (on ? p.bg : p.nearBlack);
    // Starting at 0.28 h centres the 0.44 h stack.
    for (int i = 0; i < 3; ++i)
        g.fillRoundedRectangle (x, 0.28f * h + (float) i * (gap + t), bw, t, 0.4f * t);
}
