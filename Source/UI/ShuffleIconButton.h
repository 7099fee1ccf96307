#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The browser panel's shuffle button: a crossing-arrows glyph on a dark rounded
// square. A popup-menu click (right button, or control + left) goes to onRightClick
// instead of pressing the button. Owned by FileBrowserPanel; message thread only.
class ShuffleIconButton : public juce::Button
{
public:
    ShuffleIconButton();

    void mouseDown (const juce::MouseEvent& e) override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    std::function<void (const juce::MouseEvent&)> onRightClick;

    // Each channel moved towards 255: 255 - trunc((255 - c) * factor); alpha kept.
    static juce::Colour brighten (juce::Colour c, float factor);
};
