#include "PlatformFonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
const juce::StringArray& installedFamilies()
{
    static const juce::StringArray families = juce::Font::findAllTypefaceNames();
    return families;
}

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
    if (requested == juce::Font::getDefaultSansSerifFontName() || requested == juce::Font::getDefaultMonospacedFontName()
        || requested == juce::Font::getDefaultSerifFontName())
        return requested;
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
    juce::Font::setFallbackFontStyle (styles.contains ("Book") ? "Book" : (styles.contains ("Regular") ? "Regular" : styles[0]));

    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName (resolveFamily ("Arial"));
}
