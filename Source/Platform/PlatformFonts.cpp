/*
 * Maps requested font families to installed ones and finds a substitute font for text with symbols
 * a face lacks. makeFont sends each family through resolveFamily, which checks a list of installed
 * names gathered once. coveringFont tests characters with hasGlyph, remembers the answers and
 * falls back to fallbackFamily. That memory is a plain static map without a lock, so its callers
 * must stay on one thread.
 */
#include "PlatformFonts.h"

#include <map>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// Gathered on first use and kept; a font installed while the program runs is not seen until the
// next start.
const juce::StringArray& installedFamilies()
{
    static const juce::StringArray families = juce::Font::findAllTypefaceNames();
    return families;
}

// The order of the choices is the order of preference. Case is ignored, and an empty string means
// none is installed.
juce::String firstInstalled (std::initializer_list<const char*> choices)
{
    for (auto* choice : choices)
        if (installedFamilies().contains (choice, true))
            return choice;
    return {};
}

bool isMonospacedRequest (const juce::String& family)
{
    static const juce::StringArray mono { "Menlo", "Inter Mono", "Monaco", "SF Mono", "Courier", "Courier New", "monospace" };
    return mono.contains (family, true) || family.containsIgnoreCase ("Mono");
}

juce::String sansFamily()
{
    auto name = firstInstalled ({ "Liberation Sans", "DejaVu Sans", "Noto Sans" });
    return name.isNotEmpty() ? name : juce::Font::getDefaultSansSerifFontName();
}

juce::String monoFamily()
{
    auto name = firstInstalled ({ "DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono" });
    return name.isNotEmpty() ? name : juce::Font::getDefaultMonospacedFontName();
}
} // namespace

bool PlatformFonts::isInstalled (const juce::String& family)
{
    return installedFamilies().contains (family, true);
}

juce::String PlatformFonts::fallbackFamily()
{
    // DejaVu Sans covers the arrows, dingbats and music symbols the interface uses.
    auto name = firstInstalled ({ "DejaVu Sans", "Noto Sans Symbols", "Liberation Sans" });
    return name.isNotEmpty() ? name : juce::Font::getDefaultSansSerifFontName();
}

juce::String PlatformFonts::resolveFamily (const juce::String& requested)
{
    if (requested.isNotEmpty() && isInstalled (requested))
        return requested;
    // JUCE's default names are placeholders that it resolves itself, so they are absent from the
    // installed list. Without this test the serif one would be turned into a sans family.
    if (requested == juce::Font::getDefaultSansSerifFontName() || requested == juce::Font::getDefaultMonospacedFontName()
        || requested == juce::Font::getDefaultSerifFontName())
        return requested;
    // When not installed, "Menlo" leads to the monospaced family and "Arial" to the sans one; an
    // empty request also gets sans.
    return isMonospacedRequest (requested) ? monoFamily() : sansFamily();
}

juce::Font PlatformFonts::makeFont (const juce::String& family, float height, int styleFlags, float horizontalScale)
{
    juce::Font font (resolveFamily (family), height, styleFlags);
    if (horizontalScale != 1.0f)
        font.setHorizontalScale (horizontalScale);
    return font;
}

void PlatformFonts::installFallbacks()
{
    const auto fallback = fallbackFamily();
    juce::Font::setFallbackFontName (fallback);
    auto styles = juce::Font::findAllTypefaceStyles (fallback);
    // DejaVu Sans calls its plain style "Book", where other families use "Regular". With neither,
    // the first listed style is taken.
    juce::Font::setFallbackFontStyle (styles.contains ("Book") ? "Book" : (styles.contains ("Regular") ? "Regular" : styles[0]));

    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName (resolveFamily ("Arial"));
}

// Compares drawn shapes, because a face may return a glyph for a character it lacks. The outline
// is written out as text and compared with that of a character assumed to be missing; equal
// outlines mean the missing box.
bool PlatformFonts::hasGlyph (const juce::Font& font, juce::juce_wchar character)
{
    auto typeface = font.getTypefacePtr();
    if (typeface == nullptr)
        return false;
    const auto outlineOf = [&typeface] (juce::juce_wchar c)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface->getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
        juce::Path path;
        if (! glyphs.isEmpty())
            typeface->getOutlineForGlyph (glyphs.getFirst(), path);
        return path.toString();
    };
    // A private-use character no face here has: whatever it draws is the missing box.
    static constexpr juce::juce_wchar surelyMissing = 0x10FFFD;
    return outlineOf (character) != outlineOf (surelyMissing);
}

juce::Font PlatformFonts::coveringFont (const juce::Font& font, const juce::String& text)
{
    static std::map<std::pair<juce::String, juce::juce_wchar>, bool> known;
    // Height is left out of the key, since it does not change which glyphs a face has.
    const auto key = font.getTypefaceName() + "/" + font.getTypefaceStyle();
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Characters below U+2000 are taken as covered without a test: "é" (U+00E9) is skipped,
        // "✕" (U+2715) is checked.
        if (c < 0x2000)
            continue;
        // Only a pair not seen before is tested, as drawing outlines on every call would be
        // costly.
        auto [it, added] = known.try_emplace ({ key, c }, false);
        if (added)
            it->second = hasGlyph (font, c);
        if (! it->second)
        {
            // One missing character switches the font for the whole text, not just for that glyph.
            // The horizontal scale is copied separately because makeFont is called here without
            // it.
            auto fallback = makeFont (fallbackFamily(), font.getHeight(), font.getStyleFlags());
            fallback.setHorizontalScale (font.getHorizontalScale());
            return fallback;
        }
    }
    return font;
}
