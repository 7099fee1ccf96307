#pragma once

#include <juce_core/juce_core.h>

// The non-ASCII characters of user-visible texts, built from UTF-8 so that no
// source-file encoding or implicit char conversion can mangle them.
namespace UiSymbols
{
inline juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

inline juce::String emDash()    { return utf8 ("\xe2\x80\x94"); } // —
inline juce::String middleDot() { return utf8 ("\xc2\xb7"); }     // ·
inline juce::String ellipsis()  { return utf8 ("\xe2\x80\xa6"); } // …
inline juce::String cross()     { return utf8 ("\xe2\x9c\x95"); } // ✕
inline juce::String minus()     { return utf8 ("\xe2\x88\x92"); } // −
inline juce::String note()      { return utf8 ("\xe2\x99\xaa"); } // ♪
inline juce::String trigram()   { return utf8 ("\xe2\x98\xb0"); } // ☰
inline juce::String squaredPlus() { return utf8 ("\xe2\x8a\x9e"); } // ⊞
inline juce::String whiteHeart() { return utf8 ("\xe2\x99\xa1"); } // ♡
inline juce::String whiteStar() { return utf8 ("\xe2\x98\x86"); } // ☆

// Window texts that carry one of them.
inline juce::String clearSelectionButton() { return cross() + " Clear"; }
} // namespace UiSymbols
