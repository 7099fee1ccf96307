#pragma once

#include <juce_graphics/juce_graphics.h>

// Fonts on this platform. The families the interface asks for ("Arial",
// "Helvetica", "Menlo", "Inter Mono", "SF Pro Rounded") are usually not installed
// on Linux, and JUCE 7 renders an unknown family as blank text; every font is
// therefore built through makeFont, which maps the family to an installed one.
// installFallbacks, called once at start-up on the message thread, sets a per-glyph
// fallback family so symbols missing from the chosen face (✕, ♪, …) still draw.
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
};
