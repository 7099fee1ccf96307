#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The bridge's own fixed palette, independent of the application theme.
namespace BridgePalette
{
const juce::Colour kBg { 0xfff9f9f9 };
const juce::Colour kSurface { 0xfffafafa };
const juce::Colour kText { 0xff262626 };
const juce::Colour kPrimary { 0xff000000 };
const juce::Colour kSecondary { 0xff737373 };
const juce::Colour kBorder { 0xffe5e5e5 };
const juce::Colour kHover { 0xfff5f5f5 };
} // namespace BridgePalette

// Pill buttons of the bridge panel and its alerts. Message thread only.
class BridgeButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isMouseOverButton, bool isButtonDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isMouseOverButton, bool isButtonDown) override;

    // 0.45 when the button or a parent is disabled, else 1.
    static float enabledFactor (const juce::Component&);
};

// The call-out background of the bridge's alerts.
class CallOutBoxLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override;
};
