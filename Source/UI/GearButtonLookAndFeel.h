#pragma once

#include "SmallButtonLookAndFeel.h"

// The settings strip's gear button: an eight-toothed gear with a hole in place of the
// button's text, in the button's off-text colour, darker while hovered or pressed.
// Owned by the settings strip; paints on the message thread.
class GearButtonLookAndFeel : public SmallButtonLookAndFeel
{
public:
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;

    // The gear in the box, as filled (even-odd, so the hole stays open).
    static juce::Path gearPath (juce::Rectangle<float> box);
};
