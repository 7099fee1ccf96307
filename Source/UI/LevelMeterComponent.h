#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The output level meter of the settings strip: two horizontal lanes (left above right)
// with the RMS level as a stepped green-to-red bar, the peak as a black line, a held
// peak as a grey line, and a clip latch per lane. Its own 33 ms timer polls getLevels
// (the engine's per-block meters; nothing waits on the audio thread); a left click
// clears the latches, a right click offers the display modes.
// Owned by the settings strip; message thread only.
class LevelMeterComponent : public juce::Component,
                            public juce::Timer
{
public:
    enum MeterMode : int
    {
        PeakOnly = 0,
        PeakAndRms = 1,
        RmsOnly = 2
    };

    LevelMeterComponent();
    ~LevelMeterComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    // One tick of the ballistics.
    void timerCallback() override;

    void drawLane (juce::Graphics& g, juce::Rectangle<float> lane, float peak, float rms, float hold);

    // The menu's choice by item id; 0 (dismissed) or an unknown id does nothing.
    void applyMenuChoice (int itemId);

    // Lane position of a linear level: 60 dB from -60 dBFS (0) to 0 dBFS (1).
    static float positionOf (float level) noexcept;

    static constexpr int holdTicks = 45;
    static constexpr float holdFallPerTick = 0.02f;
    static constexpr float repaintThreshold = 0.00025f;

    std::function<void (float& peakLeft, float& peakRight, float& rmsLeft, float& rmsRight)> getLevels;
    int mode = PeakAndRms;
    float displayPeakLeft = 0.0f, displayPeakRight = 0.0f, displayRmsLeft = 0.0f, displayRmsRight = 0.0f;
    float holdLeft = 0.0f, holdRight = 0.0f;
    int holdTicksLeft = 0, holdTicksRight = 0;
    bool clipLeft = false, clipRight = false;

private:
    void showModeMenu();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeterComponent)
};
