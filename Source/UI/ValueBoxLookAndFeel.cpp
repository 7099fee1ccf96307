/*
 * Draws value boxes from the current palette, at rest as labels and while edited as text editors,
 * with the same outline helper for both. The drawing methods read the palette on each call, but
 * the colours stored by applyThemeColours are copies that stay as they are until it runs again.
 */
#include "ValueBoxLookAndFeel.h"

#include "SmallButtonLookAndFeel.h"
#include "ThemeManager.h"

void ValueBoxLookAndFeel::applyThemeColours()
{
    const auto& p = ThemeManager::current();
    setColour (juce::Label::textWhenEditingColourId, p.text);
    setColour (juce::Label::backgroundWhenEditingColourId, p.snow);
    setColour (juce::Label::outlineWhenEditingColourId, p.border);
    setColour (juce::TextEditor::textColourId, p.text);
    setColour (juce::TextEditor::highlightedTextColourId, p.text);
    setColour (juce::TextEditor::highlightColourId, p.border);
    setColour (juce::TextEditor::backgroundColourId, p.snow);
    setColour (juce::TextEditor::focusedOutlineColourId, p.border);
    setColour (juce::CaretComponent::caretColourId, p.text);
}

void ValueBoxLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    // The editor argument is ignored, so the border looks the same with and without focus.
    g.setColour (ThemeManager::current().border);
    SmallButtonLookAndFeel::strokeOutline (g, (float) width, (float) height);
}

void ValueBoxLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    const auto& p = ThemeManager::current();
    const float w = (float) label.getWidth(), h = (float) label.getHeight();

    // A colour set on the label itself wins over the palette, for the surface here and for the
    // outline below.
    g.setColour (label.isColourSpecified (juce::Label::backgroundColourId)
                     ? label.findColour (juce::Label::backgroundColourId)
                     : p.snow);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
    g.setColour (label.isColourSpecified (juce::Label::outlineColourId) ? label.findColour (juce::Label::outlineColourId)
                                                                        : p.border);
    SmallButtonLookAndFeel::strokeOutline (g, w, h);

    // During an edit the child text editor shows the text; drawing the label's text too would put
    // the old value underneath it.
    if (label.isBeingEdited())
        return;
    g.setColour (label.findColour (juce::Label::textColourId));
    g.setFont (label.getFont());
    g.drawText (label.getText(), label.getLocalBounds(), label.getJustificationType(), true);
}
