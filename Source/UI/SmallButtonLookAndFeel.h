#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Flat rounded look for small buttons, combo boxes, their popup menus and thin
// scroll bars. The main component owns one instance (panels may own their own);
// colours come from the components' colour ids or the active palette at paint time.
// Paints on the message thread.
class SmallButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                        bool isMouseDown) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawDrawableButton (juce::Graphics&, juce::DrawableButton&, bool highlighted, bool down) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    // c darker by a: channels times 1 / (1 + a). Brighter: 255 - (255 - c) / (1 + a).
    static juce::Colour darker (juce::Colour c, float a);
    static juce::Colour brighter (juce::Colour c, float a);
    // The default face at the given height, "Regular" (or bold) variant.
    static juce::Font regularFont (float height, bool bold = false);
    // The shared one-pixel outline: radius 3.5 on the bounds inset by half a pixel.
    static void strokeOutline (juce::Graphics&, float width, float height);
};
