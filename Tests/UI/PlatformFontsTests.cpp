/*
 * Checks that requested font families resolve to installed ones and that the interface's symbols
 * are really drawn. Two measures complement each other: laying text out and looking for empty
 * outlines finds glyphs that draw nothing, while asking a face for a character finds those it
 * would show as a missing box. Both symbol tests install the fallbacks before they make a font.
 */
#include "Platform/PlatformFonts.h"
#include "UI/PillButtonLookAndFeel.h"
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
        // An outline can hold points and still have no area, which draws nothing either, so empty
        // bounds count as blank too.
        if (outline.isEmpty() || outline.getBounds().isEmpty())
            ++blanks;
    }
    return blanks;
}
} // namespace

TEST (UIPlatformFonts, RequestedFamiliesMapToInstalledOnes)
{
    // The resolved name may differ from the requested one; it only has to be installed.
    for (auto* family : { "Arial", "Helvetica", "SF Pro Rounded", "Menlo", "Inter Mono" })
    {
        const auto resolved = PlatformFonts::resolveFamily (family);
        EXPECT_TRUE (PlatformFonts::isInstalled (resolved)) << family << " -> " << resolved;
    }
    // A substitute must keep the kind of face: fixed-width stays fixed-width, and proportional
    // text does not become so.
    EXPECT_TRUE (PlatformFonts::resolveFamily ("Menlo").containsIgnoreCase ("Mono"));
    EXPECT_FALSE (PlatformFonts::resolveFamily ("Arial").containsIgnoreCase ("Mono"));

    // Style, height and horizontal scale must survive the change of family.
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

    // A length of 1 shows that the symbol's UTF-8 was decoded; read byte by byte, U+2715 would be
    // three characters.
    EXPECT_EQ (UiSymbols::cross().length(), 1);
    EXPECT_EQ ((int) UiSymbols::cross()[0], 0x2715);
    EXPECT_EQ ((int) UiSymbols::note()[0], 0x266A);
}

// A face lacking a symbol draws its own missing box (an outline, so not blank): text
// with such symbols must reach a face that has them.
TEST (UIPlatformFonts, SymbolsTheFaceLacksDrawWithAFaceThatHasThem)
{
    PlatformFonts::installFallbacks();
    const auto face = PlatformFonts::makeFont ("Arial", 14.0f);
    EXPECT_TRUE (PlatformFonts::hasGlyph (face, 'A'));
    // A private-use code point near the end of Unicode, which an ordinary face does not cover,
    // shows that hasGlyph can also say no.
    EXPECT_FALSE (PlatformFonts::hasGlyph (face, (juce::juce_wchar) 0x10FFFC));

    const juce::String symbols = UiSymbols::cross() + juce::String::fromUTF8 ("\xe2\x8c\x81\xe2\x86\xbb");
    for (auto* family : { "Arial", "SF Pro Rounded" })
        for (auto style : { juce::Font::plain, juce::Font::bold })
        {
            const auto font = PlatformFonts::makeFont (family, 18.0f, style);
            // One font is asked for the whole string, so it has to cover every symbol in it, not
            // just the first.
            const auto covering = PlatformFonts::coveringFont (font, symbols);
            for (auto p = symbols.getCharPointer(); ! p.isEmpty();)
            {
                const auto c = p.getAndAdvance();
                EXPECT_TRUE (PlatformFonts::hasGlyph (covering, c)) << family << " style " << style << " U+" << juce::String::toHexString ((int) c);
            }
            // Only the face may change: another height or weight would make the symbols stand out
            // from the text around them.
            EXPECT_FLOAT_EQ (covering.getHeight(), font.getHeight());
            EXPECT_EQ (covering.isBold(), font.isBold());
            // Plain text keeps its face.
            EXPECT_EQ (PlatformFonts::coveringFont (font, "Clear").getTypefaceName(), font.getTypefaceName());
        }

    // The selection bar's clear button draws its cross.
    PillButtonLookAndFeel pills;
    juce::TextButton clear (UiSymbols::clearSelectionButton());
    // Asks the look and feel for the font it gives this button at a height of 22, so the symbol
    // handling is checked where it is used.
    EXPECT_TRUE (PlatformFonts::hasGlyph (pills.getTextButtonFont (clear, 22), 0x2715));
}
