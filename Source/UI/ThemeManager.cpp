/*
 * Keeps the live colour palette and converts it to and from JSON, both for theme files and for the
 * stash of unsaved edits. The role table links each JSON key to a palette member, and loading,
 * saving and editing all go through it. Loading lays the JSON's colours over the light preset, so
 * a role the JSON leaves out keeps its light colour. Painters reach the palette through a static
 * pointer that the constructor sets. Theme names pass through one sanitiser before they become
 * paths.
 */
#include "ThemeManager.h"

#include "Platform/AppPaths.h"
#include "Platform/SafeFileOps.h"

#include <cmath>

namespace
{
// The manager constructed last; not owned.
ThemeManager* s_active = nullptr;

// Entry i belongs to roles()[i], not to the i-th member of Palette: border is fourth here but
// ninth in the struct. Adding or moving a role means changing this array, the role table and
// numRoles together.
const juce::uint32 lightValues[ThemeManager::numRoles] = {
    0xFFF9F9F9, 0xFFFAFAFA, 0xFFE5E5E5, 0xFFE5E5E5, 0xFF737373, 0xFF525252, 0xFFA3A3A3,
    0xFF000000, 0xFF262626, 0xFF000000, 0xFF737373, 0xFFFAFAFA, 0xFFE5E5E5, 0xFF737373,
    0xFF000000, 0xFFF9F9F9, 0xFF262626, 0xFF262626, 0xFFD4D4D4,
};
} // namespace

ThemeManager::ThemeManager() : ThemeManager (AppPaths::themesFolder()) {}

ThemeManager::ThemeManager (const juce::File& themesFolder) : palette (lightPreset()), folder (themesFolder)
{
    s_active = this;
}

ThemeManager::~ThemeManager()
{
    // A manager constructed later may have taken the place, and its registration must survive this
    // one's end.
    if (s_active == this)
        s_active = nullptr;
}

const ThemeManager::Palette& ThemeManager::current()
{
    if (s_active != nullptr)
        return s_active->palette;
    // Painting before a manager exists, or after it is gone, gets the light colours from this
    // copy.
    static const Palette kFallback = lightPreset();
    return kFallback;
}

// The position of a row is the role index that setRole and baseValue take, and its key is what
// theme files store. Renaming a key makes existing files lose that colour on loading.
const std::vector<ThemeManager::RoleInfo>& ThemeManager::roles()
{
    static const std::vector<RoleInfo> table {
        { "bg", "Background", "General", &Palette::bg },
        { "snow", "Surface", "General", &Palette::snow },
        { "lightGray", "Control Border", "General", &Palette::lightGray },
        { "border", "Section Border", "General", &Palette::border },
        { "stone", "Secondary Text", "General", &Palette::stone },
        { "midGray", "Emphasized Text", "General", &Palette::midGray },
        { "silver", "Placeholder", "General", &Palette::silver },
        { "pureBlack", "Primary Ink", "General", &Palette::pureBlack },
        { "nearBlack", "Headline Ink", "General", &Palette::nearBlack },
        { "text", "Text", "General", &Palette::text },
        { "textDim", "Text Dim", "General", &Palette::textDim },
        { "rowSel", "Row Selection", "Browser", &Palette::rowSel },
        { "tagGrey", "Tag Pill", "Browser", &Palette::tagGrey },
        { "iconGrey", "Icon", "Browser", &Palette::iconGrey },
        { "favAccent", "Favourite Heart", "Browser", &Palette::favAccent },
        { "waveBg", "Waveform Background", "Waveform", &Palette::waveBg },
        { "waveSelBg", "Waveform Selection", "Waveform", &Palette::waveSelBg },
        { "waveDark", "Waveform Ink", "Waveform", &Palette::waveDark },
        { "waveLight", "Waveform Faint", "Waveform", &Palette::waveLight },
    };
    return table;
}

ThemeManager::Palette ThemeManager::lightPreset()
{
    Palette p;
    const auto& table = roles();
    // The loop runs to the table's size, so the table must not have more rows than lightValues has
    // entries.
    for (size_t i = 0; i < table.size(); ++i)
        p.*(table[i].offset) = juce::Colour (lightValues[i]);
    return p;
}

juce::Colour ThemeManager::baseValue (int roleIndex)
{
    // An index outside the table gets the first role's value, so the array is not read past its
    // end.
    if (roleIndex < 0 || roleIndex >= numRoles)
        return juce::Colour (lightValues[0]);
    return juce::Colour (lightValues[roleIndex]);
}

// "My/Theme?" becomes "MyTheme". The result can be empty, which callers have to check.
juce::String ThemeManager::sanitiseName (const juce::String& raw)
{
    static const juce::String removed ("/\\:*?\"<>|");
    // Every control character goes, not only tabs and line breaks: the name is a file's.
    juce::String s;
    for (auto c : raw.trim())
        if (c >= 0x20 && c != 0x7f && ! removed.containsChar (c))
            s << c;
    // The cut can fall just after a space, hence the second trim.
    if (s.length() > 64)
        s = s.substring (0, 64).trim();
    return s;
}

juce::File ThemeManager::themesDir() const { return folder; }

juce::File ThemeManager::themeFileFor (const juce::String& themeName) const
{
    const auto s = sanitiseName (themeName);
    if (s.isEmpty())
        return {};
    const auto file = folder.getChildFile (s + ".json");
    // getChildFile takes an absolute path as it is, and on POSIX systems JUCE counts a leading "~"
    // as absolute. Comparing the parent refuses a name such as "~x", which would otherwise leave
    // the folder.
    if (file.getParentDirectory() != folder)
        return {};
    return file;
}

juce::StringArray ThemeManager::listUserThemes() const
{
    return listThemesIn (folder);
}

juce::StringArray ThemeManager::listThemesIn (const juce::File& themesFolder)
{
    juce::StringArray names;
    for (auto& f : themesFolder.findChildFiles (juce::File::findFiles, false, "*.json"))
        names.add (f.getFileNameWithoutExtension());
    // Natural order puts "Theme 2" before "Theme 10".
    names.sortNatural();
    return names;
}

ThemeManager::FileRead ThemeManager::readThemeFile (const juce::File& file)
{
    FileRead read;
    if (file == juce::File())
        return read;
    // A link is there, but its text is not taken: a theme is a file of the themes folder.
    read.isThere = file.existsAsFile() || file.isSymbolicLink();
    // The size is checked before loading, so an oversized file is not pulled into memory. isThere
    // stays true with an empty text, which lets the caller tell an unusable file from an absent
    // one.
    if (read.isThere && ! file.isSymbolicLink() && file.getSize() <= maxThemeFileBytes)
        read.text = file.loadFileAsString();
    return read;
}

void ThemeManager::selectBuiltin()
{
    palette = lightPreset();
    isLight = true;
    name = "Light";
    modified = false;
}

void ThemeManager::selectUserTheme (const juce::String& themeName)
{
    // When there is no readable file the text is empty, which does not parse to an object, so the
    // choice falls back to Light.
    selectUserThemeFromText (themeName, readThemeFile (themeFileFor (themeName)).text);
}

void ThemeManager::selectUserThemeFromText (const juce::String& themeName, const juce::String& text)
{
    const auto parsed = juce::JSON::parse (text);
    if (parsed.getDynamicObject() != nullptr)
        applyVar (parsed, themeName);
    else
        selectBuiltin();
    // applyVar leaves the flag alone, so it is cleared here: a freshly selected theme has no
    // unsaved edits.
    modified = false;
}

// Shifts in each hex digit and skips other characters, so "#80FF0000" gives 0x80FF0000. The alpha
// has to be in the text: six digits leave it at 0. Past eight digits the earliest fall off the
// top, and no digits at all give transparent black.
juce::Colour ThemeManager::parseColour (const juce::String& text)
{
    juce::uint32 value = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue (*p);
        if (digit >= 0)
            value = (value << 4) | (juce::uint32) digit;
    }
    return juce::Colour (value);
}

void ThemeManager::applyVar (const juce::var& theme, const juce::String& fallbackName)
{
    // Built in a local copy of the preset, so colours of the previously selected theme cannot
    // linger in roles the JSON omits.
    auto p = lightPreset();
    const auto colours = theme.getProperty ("colors", {});
    if (colours.getDynamicObject() != nullptr)
    {
        for (auto& role : roles())
        {
            const auto text = colours.getProperty (juce::Identifier (role.key), {}).toString();
            if (text.isNotEmpty())
                p.*(role.offset) = parseColour (text);
        }
    }
    palette = p;
    isLight = true;
    // The name inside the JSON wins over the caller's, so it can differ from the name the file was
    // found under.
    const auto ownName = theme.getProperty ("name", {}).toString();
    name = ownName.isNotEmpty() ? ownName : fallbackName;
}

void ThemeManager::setRole (int roleIndex, juce::Colour colour)
{
    if (roleIndex < 0 || roleIndex >= numRoles)
        return;
    palette.*(roles()[(size_t) roleIndex].offset) = colour;
    // Set even when the colour equals the old one.
    modified = true;
}

bool ThemeManager::themeFileExists (const juce::String& themeName) const
{
    const auto file = themeFileFor (themeName);
    return file != juce::File() && file.existsAsFile();
}

juce::var ThemeManager::paletteToVar (const juce::String& themeName) const
{
    auto* colours = new juce::DynamicObject();
    // Written as eight digits with alpha first, for example "FFF9F9F9", the form parseColour reads
    // back unchanged.
    for (auto& role : roles())
        colours->setProperty (juce::Identifier (role.key), (palette.*(role.offset)).toDisplayString (true).toUpperCase());

    auto* object = new juce::DynamicObject();
    object->setProperty ("schemaVersion", 1);
    object->setProperty ("name", themeName);
    object->setProperty ("base", isLight ? "light" : "dark");
    object->setProperty ("colors", juce::var (colours));
    return juce::var (object);
}

bool ThemeManager::saveAs (const juce::String& newName)
{
    const auto s = sanitiseName (newName);
    // "Light" is kept for the built-in theme: restoreFromState never looks for a file of that
    // name.
    if (s.isEmpty() || s == "Light")
        return false;
    const auto file = themeFileFor (s);
    if (file == juce::File() || ! AppPaths::createPrivateFolder (folder))
        return false;

    // The sanitised name goes into the JSON too, so the theme carries the same name when it is
    // loaded again.
    const auto text = juce::JSON::toString (paletteToVar (s), false);
    if (SafeFileOps::writeTextThroughTemp (file, text, true).failed() || ! AppPaths::restrictToOwner (file))
        return false;
    // Reached only after the file is written and restricted. On failure the old name and the
    // modified flag stay, so the edits still go into the stash.
    name = s;
    modified = false;
    return true;
}

bool ThemeManager::deleteTheme (const juce::String& themeName)
{
    if (themeName == "Light")
        return false;
    const auto file = themeFileFor (themeName);
    // A theme with no file counts as deleted. The link test also catches a link whose target is
    // gone, which existsAsFile does not see.
    if (file != juce::File() && (file.existsAsFile() || file.isSymbolicLink()) && ! file.deleteFile())
        return false;
    // Deleting the theme in use also drops any unsaved edits to it.
    if (themeName == name)
        selectBuiltin();
    return true;
}

// The stash comes first because it holds edits that no theme file has. Without a usable one the
// named file is loaded, and failing that, Light.
void ThemeManager::restoreFromState (const juce::String& activeName, const juce::String& stashJson)
{
    if (stashJson.isNotEmpty())
    {
        const auto stash = juce::JSON::parse (stashJson);
        if (stash.getDynamicObject() != nullptr)
        {
            applyVar (stash, activeName.isNotEmpty() ? activeName : juce::String ("Light"));
            // The restored edits are still unsaved; without this, stashText would return nothing
            // and they would be lost at the next restore.
            modified = true;
            return;
        }
    }
    if (activeName.isNotEmpty() && activeName != "Light" && themeFileExists (activeName))
    {
        selectUserTheme (activeName);
        return;
    }
    selectBuiltin();
}

juce::Colour ThemeManager::contrastFill (juce::Colour bg)
{
    const auto r = (double) bg.getRed(), g = (double) bg.getGreen(), b = (double) bg.getBlue();
    // The weights add up to 1, so a grey's brightness is its level over 255: level 128 gives 0.502
    // and a black overlay, level 127 gives 0.498 and a white one.
    const auto brightness = std::sqrt (0.241 * r * r + 0.691 * g * g + 0.068 * b * b) / 255.0;
    const auto overlay = (brightness >= 0.5 ? juce::Colours::black : juce::Colours::white).withAlpha ((juce::uint8) 6);
    return bg.overlaidWith (overlay);
}

juce::String ThemeManager::stashText() const
{
    // An empty text makes restoreFromState go by the theme's name instead.
    return modified ? juce::JSON::toString (paletteToVar (name), false) : juce::String();
}
