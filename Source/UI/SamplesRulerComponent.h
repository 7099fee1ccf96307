#pragma once

#include "RulerGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The samples ruler under the bar grid: ticks of the visible part of the loaded file in
// sample frames ("25k", "1.5M") and the playhead. Fixed light colours, not the theme's.
// It only draws; the main window pushes the view into the public fields and repaints.
// Owned by the main window; message thread only.
class SamplesRulerComponent : public juce::Component
{
public:
    SamplesRulerComponent();
    ~SamplesRulerComponent() override;

    void paint (juce::Graphics&) override;

    // 999, 2k, 1.5M.
    static juce::String formatFrames (juce::int64 frames);

    struct Tick
    {
        double time = 0.0;
        double x = 0.0;
        juce::int64 frame = 0;
        juce::String label;
        juce::Rectangle<float> labelBox;
    };

    struct Layout
    {
        juce::int64 step = 0; // frames between ticks; 0 when nothing is drawn
        std::vector<Tick> ticks;
    };

    Layout layoutTicks (int width, int height) const;

    static constexpr juce::uint32 backgroundColour = 0xFFFAFAFA;
    static constexpr juce::uint32 inkColour = 0xFF737373;

    double durationSec = 0.0;
    double zoom = 1.0;
    double offset = 0.0;
    double sampleRate = 0.0;
    bool reversed = false;
    double playheadSec = -1.0;

    RulerGeometry geometry (int width) const noexcept { return { durationSec, zoom, offset, width, reversed }; }

private:

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplesRulerComponent)
};
