/*
 * Draws the toggle's icon and switches between the table and the map. A click on the toggle runs
 * toggle(), which flips galaxyMode, shows or hides the map and calls the owner's callbacks around
 * that change. The map's own events pass through lambdas set in the constructor, which look at the
 * panel's callbacks only when an event arrives.
 */
#include "GalaxyPanel.h"

#include "ThemeManager.h"

GalaxyIconButton::GalaxyIconButton() : juce::Button ("Galaxy") {}

void GalaxyIconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = ThemeManager::current();
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    auto fill = p.nearBlack;
    if (active || down)
    {
        fill = p.pureBlack;
    }
    else if (highlighted)
    {
        // Shrinks each channel's distance to 255 by 1.15, so the button lightens on hover: 0
        // becomes 33 and 255 stays 255.
        auto lift = [] (juce::uint8 c) { return (juce::uint8) (255.0f - (255.0f - (float) c) / 1.15f); };
        fill = juce::Colour (lift (fill.getRed()), lift (fill.getGreen()), lift (fill.getBlue()), fill.getAlpha());
    }
    g.setColour (fill);
    g.fillRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 4.0f);

    g.setColour (p.bg.withAlpha ((juce::uint8) 0xE6));
    if (active)
    {
        // The map is shown: a list icon leads back to the table.
        const float step = juce::jmax (0.0f, 0.56f * h) * 0.5f - 0.8f;
        // Two steps plus one bar's 1.6 make 0.56 of the height: at h = 20 the step is 4.8 and the
        // bars start at 4.4, 9.2 and 14.0.
        for (int k = 0; k < 3; ++k)
            g.fillRoundedRectangle (0.2f * w, 0.22f * h + (float) k * step, juce::jmax (0.0f, 0.6f * w), 1.6f, 0.8f);
        return;
    }

    struct Dot { float u, v, d; };
    static constexpr Dot dots[] { { 0.12f, 0.28f, 2.8f }, { 0.55f, 0.10f, 4.0f }, { 0.88f, 0.38f, 2.8f },
                                  { 0.30f, 0.70f, 3.6f }, { 0.72f, 0.78f, 2.8f }, { 0.52f, 0.46f, 4.8f } };
    const juce::Point<float> corner (0.16f * w, 0.18f * h);
    const float bw = juce::jmax (0.0f, 0.68f * w), bh = juce::jmax (0.0f, 0.64f * h);
    for (const auto& d : dots)
    {
        const auto c = corner + juce::Point<float> (d.u * bw, d.v * bh);
        g.fillEllipse (c.x - d.d * 0.5f, c.y - d.d * 0.5f, d.d, d.d);
    }
}

GalaxyPanel::GalaxyPanel (juce::Font& font) : view (font)
{
    setInterceptsMouseClicks (false, true);

    toggleButton.setWantsKeyboardFocus (false);
    toggleButton.onClick = [this] { toggle(); };
    addAndMakeVisible (toggleButton);

    // The test is needed because calling an empty std::function throws; made at each event, it
    // lets the owner set its callbacks after construction or leave them empty.
    view.onDotClicked = [this] (int id)
    {
        if (onDotClicked)
            onDotClicked (id);
    };
    view.onDotPreviewed = [this] (int id)
    {
        if (onDotPreviewed)
            onDotPreviewed (id);
    };
    view.onDotDraggedOut = [this] (int id, const juce::MouseEvent& e)
    {
        if (onDotDraggedOut)
            onDotDraggedOut (id, e);
    };
    view.onDotMenuRequested = [this] (int id, juce::Point<int> position)
    {
        if (onDotMenuRequested)
            onDotMenuRequested (id, position);
    };
    view.onLassoSelected = [this] (std::vector<int> ids)
    {
        if (onLassoSelected)
            onLassoSelected (std::move (ids));
    };
    addChildComponent (view);
    setButtonActive (galaxyMode);
}

void GalaxyPanel::setButtonActive (bool on)
{
    if (toggleButton.active == on)
        return;
    toggleButton.active = on;
    toggleButton.repaint();
}

void GalaxyPanel::toggle()
{
    galaxyMode = ! galaxyMode;
    if (galaxyMode)
    {
        // Becoming visible lets the map start a drawing it put off while hidden, before the
        // owner's callbacks run.
        view.setVisible (true);
        setButtonActive (true);
        if (onModeChanged)
            onModeChanged (true);
        if (onGalaxyShown)
            onGalaxyShown();
        return;
    }

    // On the way back the owner hears of the change while the map is still visible; isGalaxyMode()
    // already returns false by then.
    if (onModeChanged)
        onModeChanged (false);
    view.setVisible (false);
    setButtonActive (false);
    if (onGalaxyHidden)
        onGalaxyHidden();
}
