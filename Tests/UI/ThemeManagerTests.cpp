/*
 * Exercises the whole life of a theme: reading JSON files into a palette, editing roles, saving,
 * listing, deleting and restoring the state left by an earlier run. The tests put files into a
 * temporary folder, drive a ThemeManager by theme name and then compare its palette, name and
 * modified flag. When a name cannot be loaded, the manager falls back to the Light preset, so many
 * checks look for the name "Light". The active palette is shared by the whole process:
 * ThemeManager::current() follows the living manager and returns to the preset when that manager
 * is destroyed.
 */
#include "Support/TestSupport.h"
#include "UI/ThemeManager.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
// The inner folder is only named here, not created, so a manager can also be tested on a folder
// that does not exist yet.
juce::File newThemesFolder()
{
    return velto::test::makeTempFolder ("themes").getChildFile ("themes");
}

// A failed ASSERT leaves only this helper, not the test that called it, so the test carries on
// without the file.
void writeTheme (const juce::File& folder, const juce::String& fileName, const juce::String& json)
{
    folder.createDirectory();
    ASSERT_TRUE (folder.getChildFile (fileName).replaceWithText (json));
}

// Each table entry holds a pointer to a palette member, so the comparison covers exactly the roles
// in the table.
bool samePalette (const ThemeManager::Palette& a, const ThemeManager::Palette& b)
{
    for (auto& role : ThemeManager::roles())
        if (a.*(role.offset) != b.*(role.offset))
            return false;
    return true;
}
} // namespace

TEST (UITheme, RoleTableAndActivePalette)
{
    const auto& roles = ThemeManager::roles();
    // Asserted rather than expected, because the lines below index the table up to 18.
    ASSERT_EQ ((int) roles.size(), 19);
    EXPECT_EQ (roles[3].key, "border");
    EXPECT_EQ (roles[11].key, "rowSel");
    EXPECT_EQ (roles[18].label, "Waveform Faint");
    EXPECT_EQ (roles[15].group, "Waveform");
    EXPECT_EQ (ThemeManager::lightPreset().waveLight, juce::Colour (0xFFD4D4D4));
    // An index outside the table gives F9F9F9 instead of failing.
    EXPECT_EQ (ThemeManager::baseValue (-1), juce::Colour (0xFFF9F9F9));
    EXPECT_EQ (ThemeManager::baseValue (16), juce::Colour (0xFF262626));

    {
        // The block ends the manager's life before the last check, which needs its destructor to
        // have handed the active palette back.
        ThemeManager theme (newThemesFolder());
        theme.setRole (0, juce::Colours::red);
        EXPECT_TRUE (theme.modified);
        EXPECT_EQ (ThemeManager::current().bg, juce::Colours::red);
        const auto before = theme.palette;
        // Cleared by hand so that a write to a role that does not exist would show. Index 19 is
        // the first one past the table.
        theme.modified = false;
        theme.setRole (19, juce::Colours::blue);
        theme.setRole (-1, juce::Colours::blue);
        EXPECT_FALSE (theme.modified);
        EXPECT_TRUE (samePalette (before, theme.palette));
    }
    EXPECT_TRUE (samePalette (ThemeManager::current(), ThemeManager::lightPreset()));
}

TEST (UITheme, ThemeFilesReadColoursByTheRules)
{
    const auto folder = newThemesFolder();
    // Characters that are not hex digits are skipped, so "#ff112233" and " ff-00.00-ff " both read
    // as eight digits, alpha first. Roles the file leaves out, such as waveBg, keep their base
    // value.
    writeTheme (folder, "Hex.json", R"({"name":"Hex","colors":{"bg":"#ff112233","snow":"112233","text":" ff-00.00-ff "}})");
    writeTheme (folder, "NoColours.json", R"({"name":"Shown Name"})");
    // An empty name falls back to the file's own name, and a "colors" entry that is not an object
    // does not stop the theme from loading.
    writeTheme (folder, "Unnamed.json", R"({"name":"","colors":5})");
    writeTheme (folder, "Broken.json", "{ not json");
    writeTheme (folder, "Array.json", "[1,2]");

    ThemeManager theme (folder);
    theme.selectUserTheme ("Hex");
    EXPECT_EQ (theme.palette.bg, juce::Colour (0xFF112233u));
    EXPECT_EQ (theme.palette.snow, juce::Colour (0x00112233u)); // six digits: transparent
    EXPECT_EQ (theme.palette.text, juce::Colour (0xFF0000FFu));
    EXPECT_EQ (theme.palette.waveBg, juce::Colour (0xFFF9F9F9u));
    EXPECT_EQ (theme.name, "Hex");
    EXPECT_FALSE (theme.modified);

    theme.selectUserTheme ("NoColours");
    EXPECT_TRUE (samePalette (theme.palette, ThemeManager::lightPreset()));
    // The name inside the file wins over the file name it was selected by.
    EXPECT_EQ (theme.name, "Shown Name");
    theme.selectUserTheme ("Unnamed");
    EXPECT_EQ (theme.name, "Unnamed");

    for (auto* bad : { "Broken", "Array", "Missing" })
    {
        // The unsaved red makes the fallback visible: a failed load has to replace the palette and
        // clear the flag, not merely leave things as they were. "Array" is valid JSON but no
        // object, and "Missing" has no file at all.
        theme.setRole (0, juce::Colours::red);
        theme.selectUserTheme (bad);
        EXPECT_EQ (theme.name, "Light") << bad;
        EXPECT_FALSE (theme.modified);
        EXPECT_TRUE (samePalette (theme.palette, ThemeManager::lightPreset()));
    }
}

TEST (UITheme, ListSaveSelectAndDelete)
{
    const auto folder = newThemesFolder();
    ThemeManager theme (folder);
    EXPECT_TRUE (theme.listUserThemes().isEmpty());

    theme.setRole (0, juce::Colour (0xFF102030));
    // The name is trimmed and loses the characters ':' and '?', and the cleaned form serves as
    // both file name and theme name.
    EXPECT_TRUE (theme.saveAs ("  My:Theme?  "));
    EXPECT_TRUE (folder.getChildFile ("MyTheme.json").existsAsFile());
    EXPECT_EQ (theme.name, "MyTheme");
    EXPECT_FALSE (theme.modified);

    const auto text = folder.getChildFile ("MyTheme.json").loadFileAsString();
    // Checked on the raw text, since parsing would hide the line ends.
    EXPECT_TRUE (text.contains ("\r\n"));
    const auto parsed = juce::JSON::parse (text);
    EXPECT_EQ ((int) parsed["schemaVersion"], 1);
    EXPECT_EQ (parsed["base"].toString(), "light");
    EXPECT_EQ (parsed["colors"]["bg"].toString(), "FF102030");
    EXPECT_EQ (parsed["colors"]["waveLight"].toString(), "FFD4D4D4");

    // "Light" is reserved for the built-in theme, and the other three are empty once cleaned. The
    // check is case-sensitive, so "light" is accepted just below.
    for (auto* refused : { "Light", "", "   ", "///" })
        EXPECT_FALSE (theme.saveAs (refused)) << refused;
    EXPECT_TRUE (theme.saveAs ("light"));
    EXPECT_TRUE (theme.saveAs ("Theme 10"));
    EXPECT_TRUE (theme.saveAs ("theme 2"));
    // The cut falls within the two spaces after the 63 letters, and the space left at the end is
    // trimmed afterwards, so 63 characters remain.
    const auto longName = juce::String::repeatedString ("a", 63) + "  bbbbb";
    EXPECT_TRUE (theme.saveAs (longName));
    EXPECT_EQ (theme.name, juce::String::repeatedString ("a", 63));
    // A directory ending in .json and a file of another type must both stay out of the list.
    folder.getChildFile ("folder.json").createDirectory();
    folder.getChildFile ("notes.txt").create();

    juce::StringArray expected;
    // The order ignores case and compares numbers by value, so "theme 2" comes before "Theme 10".
    expected.addArray ({ juce::String::repeatedString ("a", 63), "light", "MyTheme", "theme 2", "Theme 10" });
    EXPECT_EQ (theme.listUserThemes(), expected);

    theme.selectUserTheme ("MyTheme");
    EXPECT_EQ (theme.palette.bg, juce::Colour (0xFF102030));
    // Deleting the active theme drops this unsaved change too and goes back to Light.
    theme.setRole (1, juce::Colours::red);
    EXPECT_TRUE (theme.deleteTheme ("MyTheme"));
    EXPECT_FALSE (folder.getChildFile ("MyTheme.json").exists());
    EXPECT_EQ (theme.name, "Light");
    EXPECT_FALSE (theme.modified);

    // Deleting a theme that has no file counts as success; only the built-in one is refused.
    EXPECT_TRUE (theme.deleteTheme ("Nothing Here"));
    EXPECT_FALSE (theme.deleteTheme ("Light"));
    EXPECT_TRUE (theme.themeFileExists ("theme 2"));
    EXPECT_FALSE (theme.themeFileExists ("folder"));
}

TEST (UITheme, RestoreFromStashOrActiveName)
{
    const auto folder = newThemesFolder();
    writeTheme (folder, "A.json", R"({"name":"B","colors":{"bg":"FF010203"}})");
    ThemeManager theme (folder);

    theme.restoreFromState ("A", {});
    EXPECT_EQ (theme.name, "B");
    EXPECT_EQ (theme.palette.bg, juce::Colour (0xFF010203));

    // Next start: "activeTheme" is B, which has no file.
    theme.restoreFromState ("B", {});
    EXPECT_EQ (theme.name, "Light");

    // A readable stash takes precedence over the file, so 0A0B0C is used and not the 010203 in
    // A.json. It stands for unsaved work, hence the modified flag. As this stash has no name, the
    // theme keeps the one passed in.
    theme.restoreFromState ("A", R"({"colors":{"bg":"FF0A0B0C"}})");
    EXPECT_EQ (theme.name, "A");
    EXPECT_TRUE (theme.modified);
    EXPECT_EQ (theme.palette.bg, juce::Colour (0xFF0A0B0C));

    // Without an active name the stash's own name is used, and failing that "Light", still marked
    // as modified.
    theme.restoreFromState ({}, R"({"name":"Stashed"})");
    EXPECT_EQ (theme.name, "Stashed");
    theme.restoreFromState ({}, R"({"colors":{}})");
    EXPECT_EQ (theme.name, "Light");
    EXPECT_TRUE (theme.modified);

    // A stash that cannot be parsed is ignored, and the theme is loaded from A.json as if there
    // were none.
    theme.restoreFromState ("A", "not json");
    EXPECT_EQ (theme.name, "B");
    EXPECT_FALSE (theme.modified);
    // An unmodified theme has nothing to stash. After one role changes, the text carries the name
    // and the colours.
    EXPECT_TRUE (theme.stashText().isEmpty());
    theme.setRole (2, juce::Colours::green);
    const auto stash = juce::JSON::parse (theme.stashText());
    EXPECT_EQ (stash["name"].toString(), "B");
    EXPECT_EQ (stash["colors"]["lightGray"].toString(), "FF008000");
}

TEST (UITheme, HostileNamesNeverReachOutsideTheThemesFolder)
{
    const auto root = velto::test::makeTempFolder ("hostile");
    // The folder lies two levels below root, so "../../x" taken as a path would lead exactly to
    // root's x.json.
    const auto folder = root.getChildFile ("a").getChildFile ("themes");
    // A file that "../../x" would name if names were used as paths.
    ASSERT_TRUE (root.getChildFile ("x.json").replaceWithText (R"({"name":"Outside","colors":{"bg":"FFFF0000"}})"));
    writeTheme (folder, "Evil.json", R"({"name":"../../x","colors":{"bg":"FF00FF00"}})");

    ThemeManager theme (folder);
    theme.selectUserTheme ("Evil");
    // A name read from inside a file is kept as it is for display. It is cleaned only when a file
    // name is made from it, as the calls below show.
    EXPECT_EQ (theme.name, "../../x");

    theme.restoreFromState ("../../x", {});
    EXPECT_EQ (theme.name, "Light");
    EXPECT_NE (theme.palette.bg, juce::Colour (0xFFFF0000));

    theme.selectUserTheme ("../../x");
    EXPECT_EQ (theme.name, "Light");
    EXPECT_NE (theme.palette.bg, juce::Colour (0xFFFF0000));

    // The cleaned name has no file in the folder, so this reports success as for any absent theme,
    // and the outer file must still be there.
    EXPECT_TRUE (theme.deleteTheme ("../../x"));
    EXPECT_TRUE (root.getChildFile ("x.json").existsAsFile());

    // Slashes are dropped and dots stay, so "../../x" becomes "....x". A name with nothing left
    // gives an empty File instead of the folder itself.
    EXPECT_EQ (theme.themeFileFor ("../../x"), folder.getChildFile ("....x.json"));
    EXPECT_EQ (theme.themeFileFor ("/"), juce::File());
    // Control characters go, every one of them: the file's name has none.
    EXPECT_EQ (ThemeManager::sanitiseName ("Dark\tNight\n"), "DarkNight");
    // Only the escape and delete characters disappear; "[31m" is ordinary text and stays.
    EXPECT_EQ (ThemeManager::sanitiseName ("Dark" + juce::String::charToString (0x1b) + "[31m" + juce::String::charToString (0x7f)),
               "Dark[31m");

    // Saving under the hostile name writes inside the folder only.
    EXPECT_TRUE (theme.saveAs ("../../x"));
    EXPECT_TRUE (folder.getChildFile ("....x.json").existsAsFile());
    EXPECT_TRUE (root.getChildFile ("x.json").loadFileAsString().contains ("Outside"));

    // Links out of the folder and oversized files are not read.
    ASSERT_EQ (::symlink (root.getChildFile ("x.json").getFullPathName().toRawUTF8(),
                          folder.getChildFile ("Link.json").getFullPathName().toRawUTF8()), 0);
    theme.selectUserTheme ("Link");
    EXPECT_EQ (theme.name, "Light");
    // The JSON is well formed and over 1,126,400 bytes long, so its size is the only ground for
    // refusing it.
    writeTheme (folder, "Huge.json", R"({"name":"Huge","pad":")" + juce::String::repeatedString ("x", 1100 * 1024) + "\"}");
    theme.selectUserTheme ("Huge");
    EXPECT_EQ (theme.name, "Light");
}
