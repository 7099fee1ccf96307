#pragma once

#include <juce_core/juce_core.h>

// The one rule for a name that becomes a file or folder name of the user's: a renamed
// sample, the parts of a batch rename, a renamed folder, a pack and its copies, an export.
// It is one path component, and it holds no control character: a tab or a line break in a
// name breaks every list of names the user reads (a pack's manifest among them) and every
// file this program keeps of names, one per line.
// Stateless; any thread.
class FileNameRules
{
public:
    // A typed name: refused when empty, "." or "..", or when it holds "/" or a control
    // character. The reason is a sentence for the user.
    static juce::Result check (const juce::String& name);

    // Whether the text holds a character below U+0020 or DEL.
    static bool hasControlCharacter (const juce::String& text);

    // A name read from disk, as this program writes it anew: each control character becomes
    // a space, as a one-line text field takes a pasted line break.
    static juce::String withoutControlCharacters (const juce::String& name);

    static const char* controlCharacterMessage() noexcept
    {
        return "A name cannot contain control characters such as a tab or a line break.";
    }
};
