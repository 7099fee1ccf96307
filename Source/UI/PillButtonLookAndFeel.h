#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Rounded "pill" buttons (the browser's page buttons, the transport's split
// import / spot pill) and a flat progress bar. Owned by the main component;
// paints on the message thread.
class PillButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& textToShow) override;
};
