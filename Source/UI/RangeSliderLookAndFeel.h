#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Look of the browser panel's two-value BPM slider: a thin track, the selected
// range filled, two round thumbs. Other slider kinds draw as LookAndFeel_V4 does.
// Owned by FileBrowserPanel; paints on the message thread.
class RangeSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                           juce::Slider& slider) override;
};
