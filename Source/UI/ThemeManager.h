#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// The colour theme: a palette of 19 colour roles, the theme's name and whether the
// palette was edited since it was selected or saved. One built-in theme, "Light";
// user themes are JSON files in the themes folder of the data folder.
// The main component owns one manager for the whole run; it registers itself as
// the active one, whose palette every painter reads through current().
// Message thread only (no lock); background renders copy the colours they need. The
// static listThemesIn and readThemeFile look at the disk and are meant for a worker: the
// window never lists or reads theme files on the message thread after it is shown.
class ThemeManager
{
public:
    struct Palette
    {
        juce::Colour bg, snow, lightGray, stone, midGray, silver, pureBlack, nearBlack, border, waveBg,
            waveSelBg, waveDark, waveLight, favAccent, iconGrey, tagGrey, rowSel, text, textDim;
    };

    struct RoleInfo
    {
        juce::String key;
        juce::String label;
        juce::String group;
        juce::Colour Palette::*offset;
    };

    static constexpr int numRoles = 19;
    static constexpr juce::int64 maxThemeFileBytes = 1024 * 1024;

    // themesFolder: where user themes live; the default is the data folder's "themes".
    ThemeManager();
    explicit ThemeManager (const juce::File& themesFolder);
    ~ThemeManager();

    static const Palette& current();
    static Palette lightPreset();
    static const std::vector<RoleInfo>& roles();
    static juce::String sanitiseName (const juce::String& raw);

    juce::File themesDir() const;

    // The file of a theme name: the sanitised name + ".json", directly in the themes
    // folder; an invalid file when nothing usable is left. The only way a theme name
    // becomes a path.
    juce::File themeFileFor (const juce::String& name) const;

    juce::StringArray listUserThemes() const;
    // The user theme names in a themes folder; any thread.
    static juce::StringArray listThemesIn (const juce::File& themesFolder);

    // What a theme file held when it was read: whether it was there, and its text (empty
    // for a link, a file too large or one that could not be read).
    struct FileRead
    {
        bool isThere = false;
        juce::String text;
    };
    // Any thread.
    static FileRead readThemeFile (const juce::File& file);

    void selectBuiltin();
    void selectUserTheme (const juce::String& name);
    // selectUserTheme with the file's text already read.
    void selectUserThemeFromText (const juce::String& name, const juce::String& text);
    void applyVar (const juce::var& theme, const juce::String& fallbackName);
    void setRole (int roleIndex, juce::Colour colour);
    static juce::Colour baseValue (int roleIndex);
    bool themeFileExists (const juce::String& name) const;
    juce::var paletteToVar (const juce::String& themeName) const;
    bool saveAs (const juce::String& newName);
    bool deleteTheme (const juce::String& themeName);
    void restoreFromState (const juce::String& activeName, const juce::String& stashJson);

    // The "themeStash" settings value: the palette as JSON when edited, else empty.
    juce::String stashText() const;

    static juce::Colour parseColour (const juce::String& text);

    // bg with a faint (alpha 6 of 255) overlay that shows on it: black when bg's
    // perceived brightness sqrt(0.241 r² + 0.691 g² + 0.068 b²) is at least 0.5, else white.
    static juce::Colour contrastFill (juce::Colour bg);

    Palette palette;
    bool isLight = true;
    juce::String name { "Light" };
    bool modified = false;

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (ThemeManager)
};
