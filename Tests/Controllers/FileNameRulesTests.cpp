// The rule for names the user gives files and folders: what is refused, with which reason,
// and the one-line form of a name read from disk.
#include "Controllers/FileNameRules.h"

#include <gtest/gtest.h>

// Each row pairs a name with the exact refusal text, so a reworded message fails here just as a
// changed rule does. The one-line form is checked after the table because it alters a name and
// refuses nothing.
TEST (ControllersFileNameRules, NamesAreOneComponentWithoutControlCharacters)
{
    // Builds the character apart from the literal: in "a\x1bb" the hex escape would swallow the
    // following b.
    const auto ctrl = [] (juce::juce_wchar c) { return juce::String::charToString (c); };
    const juce::String control ("A name cannot contain control characters such as a tab or a line break.");
    struct Case
    {
        juce::String name;
        juce::String reason; // empty: accepted
    };
    const Case cases[] = {
        { "Kick 01", {} },
        { ".hidden", {} },
        { juce::String::fromUTF8 ("B\xc3\xa4sse \xe2\x80\x94 tief"), {} },
        { "", "The name is empty." },
        { ".", "\".\" is not a file name." },
        { "..", "\"..\" is not a file name." },
        { "a/b", "A name cannot contain \"/\"." },
        { "a\tb", control },
        { "a\nb", control },
        { "a\rb", control },
        { "a" + ctrl (0x1b) + "b", control },
        { "a" + ctrl (0x01), control },
        { "a" + ctrl (0x7f), control },
    };
    for (const auto& c : cases)
    {
        const auto result = FileNameRules::check (c.name);
        // An accepted juce::Result has an empty message, so the one field serves both checks.
        EXPECT_EQ (result.wasOk(), c.reason.isEmpty()) << c.name.quoted();
        EXPECT_EQ (result.getErrorMessage(), c.reason) << c.name.quoted();
    }

    EXPECT_EQ (FileNameRules::withoutControlCharacters ("b\tsnare\n"), "b snare ");
    // Two control characters in a row leave two spaces: they are replaced one for one, not
    // collapsed.
    EXPECT_EQ (FileNameRules::withoutControlCharacters ("a" + ctrl (0x7f) + ctrl (0x1f) + "z"), "a  z");
    const auto unicode = juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9");
    EXPECT_EQ (FileNameRules::withoutControlCharacters (unicode), unicode);
}
