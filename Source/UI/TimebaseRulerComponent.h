#pragma once

#include "RulerGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

// The time ruler above the waveform: ticks and labels of the visible part of the loaded
// file in time, or in timeline time while it follows the workstation (dawTimeline, with
// timeOrigin added to every label), plus the playhead. It only draws: the main window
// pushes copies of the view into the public fields (with tolerance) and repaints.
// Owned by the main window; message thread only.
class TimebaseRulerComponent : public juce::Component
{
public:
    TimebaseRulerComponent();
    ~TimebaseRulerComponent() override;

    void paint (juce::Graphics&) override;

    // The label of one tick: "250ms", "1:05.250", "5s", "1:05", "1:00:05".
    static juce::String formatTime (double seconds, double interval);

    static constexpr std::array<double, 20> kIntervals { 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10,
                                                          30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400 };

    struct Tick
    {
        double time = 0.0;
        double x = 0.0;
        juce::String label;
        juce::Rectangle<float> labelBox;
        bool labelShown = false;
    };

    struct Layout
    {
        double interval = 0.0;
        int labelWidth = 0;
        std::vector<Tick> ticks;
    };

    // The ticks and labels paint draws at this size; empty when nothing but the
    // background is drawn.
    Layout layoutTicks (int width, int height) const;

    static juce::Font labelFont();

    double durationSec = 0.0;
    double zoom = 1.0;
    double offset = 0.0;
    double timeOrigin = 0.0;
    bool dawTimeline = false;
    bool reversed = false;
    double playheadSec = -1.0;

    TextMeasure measureText = fontTextMeasure();
    RulerGeometry geometry (int width) const noexcept;

private:

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimebaseRulerComponent)
};
