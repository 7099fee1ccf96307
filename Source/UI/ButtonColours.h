#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Colours of the dialogs' text buttons. Message thread only.
namespace ButtonColours
{
// The button's fill and text, the same whether it is toggled on or not.
void setFillAndText (juce::Button& button, juce::Colour fill, juce::Colour text);
} // namespace ButtonColours
