#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A button that acts on primary clicks only. JUCE buttons fire on any mouse button, so a
// right click that opens a button's popup menu (play, reverse, transients, grid) would
// also play, reverse or toggle; here the popup click reaches the button's mouse
// listeners and nothing else. Message thread only.
template <typename ButtonType>
class PrimaryClickButton : public ButtonType
{
public:
    using ButtonType::ButtonType;

    void mouseDown (const juce::MouseEvent& e) override
    {
        popupPress = e.mods.isPopupMenu();
        if (! popupPress)
            ButtonType::mouseDown (e);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (! popupPress)
            ButtonType::mouseDrag (e);
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        if (! popupPress)
            ButtonType::mouseUp (e);
        popupPress = false;
    }

private:
    bool popupPress = false;
};
