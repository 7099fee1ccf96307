/*
 * Overrides the JUCE drawing hooks for text buttons, drawable buttons, combo boxes, popup menus
 * and scroll bars. The two button hooks pick a base colour, shift it with darker while pressed or
 * brighter while hovered, and fill a rounded rectangle. The combo box code shares strokeOutline,
 * and all text set here takes its font from regularFont. Nothing is cached between calls, so a
 * changed colour shows at the next repaint.
 */
#include "SmallButtonLookAndFeel.h"

#include "ThemeManager.h"

juce::Colour SmallButtonLookAndFeel::darker (juce::Colour c, float a)
{
    auto f = [a] (juce::uint8 v) { return (juce::uint8) juce::roundToInt ((float) v / (1.0f + a)); };
    return juce::Colour (f (c.getRed()), f (c.getGreen()), f (c.getBlue()), c.getAlpha());
}

// Shrinks each channel's distance to 255 instead of scaling the channel, so black can brighten too
// and white stays put: 200 with a = 0.05 leaves 55 / 1.05 = 52.4 and gives 203.
juce::Colour SmallButtonLookAndFeel::brighter (juce::Colour c, float a)
{
    auto f = [a] (juce::uint8 v)
    { return (juce::uint8) juce::roundToInt (255.0f - (float) (255 - v) / (1.0f + a)); };
    return juce::Colour (f (c.getRed()), f (c.getGreen()), f (c.getBlue()), c.getAlpha());
}

juce::Font SmallButtonLookAndFeel::regularFont (float height, bool bold)
{
    juce::Font font (height);
    font.setTypefaceStyle (bold ? "Bold" : "Regular");
    return font;
}

// Draws in whatever colour the context holds, so the caller sets it first. The half-pixel inset
// puts the one-pixel line on whole pixels, and jmax stops a size below 1 from going negative.
void SmallButtonLookAndFeel::strokeOutline (juce::Graphics& g, float width, float height)
{
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, width - 1.0f), juce::jmax (0.0f, height - 1.0f), 3.5f, 1.0f);
}

void SmallButtonLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width,
                                            int height, bool isScrollbarVertical, int thumbStartPosition,
                                            int thumbSize, bool, bool)
{
    // Only a colour set on the bar itself replaces the palette's silver, which lets an owner hide
    // the thumb by giving it a transparent colour.
    const auto colour = bar.isColourSpecified (juce::ScrollBar::thumbColourId)
                            ? bar.findColour (juce::ScrollBar::thumbColourId)
                            : ThemeManager::current().silver;
    if (colour.getAlpha() == 0)
        return;

    // The thumb's start and size run along the scrolling axis, while the other axis takes the
    // bar's full thickness.
    auto thumb = isScrollbarVertical ? juce::Rectangle<float> ((float) x, (float) thumbStartPosition,
                                                               (float) width, (float) thumbSize)
                                     : juce::Rectangle<float> ((float) thumbStartPosition, (float) y,
                                                               (float) thumbSize, (float) height);
    // Half the shorter side gives round ends. The one-pixel inset on each side makes the thumb of
    // a 10 px bar 8 px thick.
    const float radius = juce::jmin (thumb.getWidth(), thumb.getHeight()) / 2.0f;
    g.setColour (colour);
    g.fillRoundedRectangle (thumb.getX() + 1.0f, thumb.getY() + 1.0f, juce::jmax (0.0f, thumb.getWidth() - 2.0f),
                            juce::jmax (0.0f, thumb.getHeight() - 2.0f), radius);
}

void SmallButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                   const juce::Colour& backgroundColour, bool highlighted,
                                                   bool down)
{
    // Pressed is tested before hovered because a pressed button is normally under the mouse as
    // well.
    auto colour = down ? darker (backgroundColour, 0.1f)
                       : (highlighted ? brighter (backgroundColour, 0.05f) : backgroundColour);
    g.setColour (colour);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), 4.0f);
}

juce::Font SmallButtonLookAndFeel::getTextButtonFont (juce::TextButton& button, int)
{
    // The bytes go through CharPointer_UTF8 because a juce::String built from a plain char pointer
    // expects ASCII. A text containing this symbol gets 24 px, others 11 px, whatever the button's
    // height.
    const bool gear = button.getButtonText().contains (juce::String (juce::CharPointer_UTF8 ("\xe2\x9a\x99")));
    return regularFont (gear ? 24.0f : 11.0f);
}

void SmallButtonLookAndFeel::drawDrawableButton (juce::Graphics& g, juce::DrawableButton& button,
                                                 bool highlighted, bool down)
{
    // This hook gets no background colour as an argument, so the toggle state picks the colour id
    // here.
    auto colour = button.findColour (button.getToggleState() ? juce::DrawableButton::backgroundOnColourId
                                                             : juce::DrawableButton::backgroundColourId);
    colour = down ? darker (colour, 0.1f) : (highlighted ? brighter (colour, 0.05f) : colour);
    g.setColour (colour);
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), 4.0f);
}

void SmallButtonLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int, int)
{
    // findColour asserts on an id the look has no colour for, hence the check and the black
    // fallback. fillAll covers the whole clip area, so the size is not needed.
    g.fillAll (isColourSpecified (juce::PopupMenu::backgroundColourId)
                   ? findColour (juce::PopupMenu::backgroundColourId)
                   : juce::Colours::black);
}

void SmallButtonLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                bool isSeparator, bool isActive, bool isHighlighted, bool, bool,
                                                const juce::String& text, const juce::String&,
                                                const juce::Drawable*, const juce::Colour* textColour)
{
    // A separator has no text or highlight, so it is finished here.
    if (isSeparator)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x33));
        g.fillRect (area.getX() + 5, area.getY() + area.getHeight() / 2 - 1, juce::jmax (0, area.getWidth() - 10), 1);
        return;
    }

    // An item's own colour beats the look's text colour, but the highlight colour below replaces
    // both. An inactive item gets no highlight and is drawn at about half opacity.
    auto colour = textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId);
    if (isActive && isHighlighted)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (area);
        colour = findColour (juce::PopupMenu::highlightedTextColourId);
    }
    if (! isActive)
        colour = colour.withAlpha ((juce::uint8) 0x80);

    g.setColour (colour);
    g.setFont (regularFont (12.0f));
    g.drawFittedText (text, area.getX() + 10, area.getY(), juce::jmax (0, area.getWidth() - 20), area.getHeight(),
                      juce::Justification::centredLeft, 1);
}

void SmallButtonLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                           juce::ComboBox& box)
{
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 4.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    strokeOutline (g, (float) width, (float) height);

    const float w = (float) width, h = (float) height;
    juce::Path arrow;
    // The arrow is 7 px wide and 3.5 px high, centred 12 px from the right edge: a 100 by 26 box
    // puts its corners at (84.5, 11.25), (91.5, 11.25) and (88, 14.75).
    arrow.addTriangle (w - 15.5f, h / 2.0f - 1.75f, w - 8.5f, h / 2.0f - 1.75f, w - 12.0f, h / 2.0f + 1.75f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrow);
}

void SmallButtonLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Leaves 10 px free on the left, 14 px on the right for the arrow side, and one pixel above
    // and below for the outline.
    label.setBounds (10, 1, box.getWidth() - 24, box.getHeight() - 2);
    label.setFont (regularFont (11.0f));
}
