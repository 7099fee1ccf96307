#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Editable value boxes (labels that turn into text editors): a rounded surface with
// a thin border, the text in the label's own font. applyThemeColours sets the
// editing colours from the palette; the main component calls it when built and on
// every theme change. The main component owns one instance; message thread only.
class ValueBoxLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void applyThemeColours();

    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
};
