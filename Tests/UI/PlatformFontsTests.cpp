#include "Platform/PlatformFonts.h"
#include "UI/UiSymbols.h"

#include <gtest/gtest.h>

namespace
{
// Every visible (non-space) glyph of the text has an outline.
int countBlankGlyphs (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    int blanks = 0;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        auto& glyph = glyphs.getGlyph (i);
        if (glyph.isWhitespace())
            continue;
        juce::Path outline;
        glyph.createPath (outline);
        if (outline.isEmpty() || outline.getBounds().isEmpty())
            ++blanks;
    }
    return blanks;
}
} // namespace

TEST (UIPlatformFonts, RequestedFamiliesMapToInstalledOnes)
{
    for (auto* family : { "Arial", "Helvetica", "SF Pro Rounded", "Menlo", "Inter Mono" })
    {
        const auto resolved = PlatformFonts::resolveFamily (family);
        EXPECT_TRUE (PlatformFonts::isInstalled (resolved)) << family << " -> " << resolved;
    }
    EXPECT_TRUE (PlatformFonts::resolveFamily ("Menlo").containsIgnoreCase ("Mono"));
    EXPECT_FALSE (PlatformFonts::resolveFamily ("Arial").containsIgnoreCase ("Mono"));

    auto font = PlatformFonts::makeFont ("Arial", 16.0f, juce::Font::bold, 0.88f);
    EXPECT_TRUE (font.isBold());
    EXPECT_FLOAT_EQ (font.getHorizontalScale(), 0.88f);
    EXPECT_FLOAT_EQ (font.getHeight(), 16.0f);
}

TEST (UIPlatformFonts, EveryUiStringWithSymbolsLaysOutToVisibleGlyphs)
{
    PlatformFonts::installFallbacks();

    const juce::StringArray texts {
        UiSymbols::clearSelectionButton(),
        "Loading" + UiSymbols::ellipsis(),
        "120 BPM " + UiSymbols::middleDot() + " C# min",
        "Drums " + UiSymbols::emDash() + " Kicks",
        UiSymbols::minus() + "18 dB",
        UiSymbols::note() + " Pitch",
        "No File Loaded",
    };
    for (auto* family : { "Arial", "Helvetica", "SF Pro Rounded", "Menlo", "Inter Mono" })
        for (auto style : { juce::Font::plain, juce::Font::bold })
        {
            auto font = PlatformFonts::makeFont (family, 14.0f, style);
            for (auto& text : texts)
                EXPECT_EQ (countBlankGlyphs (font, text), 0) << family << " style " << style << ": " << text;
        }

    EXPECT_EQ (UiSymbols::cross().length(), 1);
    EXPECT_EQ ((int) UiSymbols::cross()[0], 0x2715);
    EXPECT_EQ ((int) UiSymbols::note()[0], 0x266A);
}
