/*
 * Gives a text button one fill and one text colour by writing the on and off colour ids alike.
 */
#include "ButtonColours.h"

namespace ButtonColours
{
void setFillAndText (juce::Button& button, juce::Colour fill, juce::Colour text)
{
    button.setColour (juce::TextButton::buttonColourId, fill);
    button.setColour (juce::TextButton::buttonOnColourId, fill);
    button.setColour (juce::TextButton::textColourOffId, text);
    button.setColour (juce::TextButton::textColourOnId, text);
}
} // namespace ButtonColours
