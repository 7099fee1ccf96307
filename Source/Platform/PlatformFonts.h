#pragma once

#include <juce_graphics/juce_graphics.h>

// Fonts on this platform. The families the interface asks for ("Arial",
// "Helvetica", "Menlo", "Inter Mono", "SF Pro Rounded") are usually not installed
// on Linux, and JUCE 7 renders an unknown family as blank text; every font is
// therefore built through makeFont, which maps the family to an installed one.
// installFallbacks, called once at start-up on the message thread, sets the fallback
// family. JUCE 7's FreeType faces draw their own "missing" box rather than fall back per
// glyph, so text with symbols the face lacks (⌁, ✕, …) goes through coveringFont.
class PlatformFonts
{
public:
    static void installFallbacks();

    // The installed family used for a requested one (the family itself when installed).
    static juce::String resolveFamily (const juce::String& requested);

    // JUCE 7 has no FontOptions: family, height, style flags, horizontal scale.
    static juce::Font makeFont (const juce::String& family, float height,
                                int styleFlags = juce::Font::plain, float horizontalScale = 1.0f);

    // Whether this exact family is installed (no mapping).
    static bool isInstalled (const juce::String& family);

    static juce::String fallbackFamily();

    // Whether the font draws the character with a glyph of its own, not its missing box.
    static bool hasGlyph (const juce::Font& font, juce::juce_wchar character);

    // The font, or the fallback family at its height and style when it lacks a glyph
    // of the text. Message thread.
    static juce::Font coveringFont (const juce::Font& font, const juce::String& text);
};
