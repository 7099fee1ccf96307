/*
 * Tests and cleans names character by character. One private predicate decides what a control
 * character is, and both the check and the clean-up go through it, so the two cannot disagree.
 */
#include "FileNameRules.h"

namespace
{
bool isControl (juce::juce_wchar c) noexcept
{
    return c < 0x20 || c == 0x7f;
}
} // namespace

juce::Result FileNameRules::check (const juce::String& name)
{
    if (name.isEmpty())
        return juce::Result::fail ("The name is empty.");
    if (name == "." || name == "..")
        return juce::Result::fail ("\"" + name + "\" is not a file name.");
    if (name.containsChar ('/'))
        return juce::Result::fail ("A name cannot contain \"/\".");
    if (hasControlCharacter (name))
        return juce::Result::fail (controlCharacterMessage());
    return juce::Result::ok();
}

bool FileNameRules::hasControlCharacter (const juce::String& text)
{
    for (auto c : text)
        if (isControl (c))
            return true;
    return false;
}

juce::String FileNameRules::withoutControlCharacters (const juce::String& name)
{
    if (! hasControlCharacter (name))
        return name;
    juce::String out;
    // A control character and the space that replaces it are both one byte in UTF-8, so the
    // input's size is enough.
    out.preallocateBytes (name.getNumBytesAsUTF8());
    for (auto c : name)
        out << (isControl (c) ? juce::juce_wchar (' ') : c);
    return out;
}
