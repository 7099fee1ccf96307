#pragma once

#include "SmallButtonLookAndFeel.h"

// Look of the browser's filter chips: a solid dark pill when on, an outlined pill
// in the button colour when off. Owned by the main component; paints on the
// message thread.
class TagLookAndFeel : public SmallButtonLookAndFeel
{
public:
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
};
