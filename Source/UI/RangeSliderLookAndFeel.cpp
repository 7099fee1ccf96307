/*
 * Draws a two-value horizontal slider as a thin track, a filled range and two round thumbs, all
 * centred on one horizontal line, and leaves other styles to the base class. Painting order
 * matters: each layer covers part of the one before.
 */
#include "RangeSliderLookAndFeel.h"

#include "ThemeManager.h"

void RangeSliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                               float sliderPos, float minSliderPos, float maxSliderPos,
                                               juce::Slider::SliderStyle style, juce::Slider& slider)
{
    if (style != juce::Slider::TwoValueHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                                style, slider);
        return;
    }

    const auto& p = ThemeManager::current();
    const float cy = (float) y + (float) height / 2.0f;

    g.setColour (p.border);
    g.fillRoundedRectangle ((float) x, cy - 1.5f, (float) width, 3.0f, 1.5f);

    // Thumbs may cross while dragging; the range is drawn between them either way.
    const float lo = juce::jmin (minSliderPos, maxSliderPos);
    const float hi = juce::jmax (minSliderPos, maxSliderPos);
    g.setColour (p.silver);
    // Equal thumb positions give a zero-width fill, hidden under the thumbs.
    g.fillRoundedRectangle (lo, cy - 1.5f, juce::jmax (0.0f, hi - lo), 3.0f, 1.5f);

    for (auto pos : { minSliderPos, maxSliderPos })
    {
        g.setColour (p.nearBlack);
        g.fillEllipse (pos - 5.5f, cy - 5.5f, 11.0f, 11.0f);
        g.setColour (p.snow);
        // Radius 5 with a 1 px stroke reaches 5.5, flush with the edge of the 11 px disc beneath.
        g.drawEllipse (pos - 5.0f, cy - 5.0f, 10.0f, 10.0f, 1.0f);
    }
}
