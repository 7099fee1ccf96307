#pragma once

#include "Platform/AppPaths.h"
#include "UI/AppSettings.h"
#include "UI/ThemeManager.h"

namespace velto::test
{
// A dark palette whose every role differs from the Light one and from JUCE's defaults.
inline ThemeManager::Palette midnightPalette()
{
    ThemeManager::Palette p;
    p.bg = juce::Colour (0xFF101418);
    p.snow = juce::Colour (0xFF1C2229);
    p.lightGray = juce::Colour (0xFF2E3640);
    p.border = juce::Colour (0xFF3A4450);
    p.stone = juce::Colour (0xFF9AA5B1);
    p.midGray = juce::Colour (0xFFB8C2CC);
    p.silver = juce::Colour (0xFF6B7785);
    p.pureBlack = juce::Colour (0xFFF0F0F0);
    p.nearBlack = juce::Colour (0xFFE2E8F0);
    p.text = juce::Colour (0xFFF5F7FA);
    p.textDim = juce::Colour (0xFF8A96A3);
    p.rowSel = juce::Colour (0xFF243040);
    p.tagGrey = juce::Colour (0xFF2A323C);
    p.iconGrey = juce::Colour (0xFFA0AAB4);
    p.favAccent = juce::Colour (0xFFFF5C7A);
    p.waveBg = juce::Colour (0xFF0C1014);
    p.waveSelBg = juce::Colour (0xFF2B3A4C);
    p.waveDark = juce::Colour (0xFFD0D8E0);
    p.waveLight = juce::Colour (0xFF3C4652);
    return p;
}

// A theme file as the theme manager writes one, without creating a manager (which would
// take over as the active one).
inline juce::File writeThemeFile (const juce::String& name, const ThemeManager::Palette& p)
{
    auto* colours = new juce::DynamicObject();
    for (const auto& role : ThemeManager::roles())
        colours->setProperty (role.key, juce::String::toHexString ((int) (p.*(role.offset)).getARGB()).toUpperCase());
    auto* theme = new juce::DynamicObject();
    theme->setProperty ("schemaVersion", 1);
    theme->setProperty ("name", name);
    theme->setProperty ("base", "light");
    theme->setProperty ("colors", juce::var (colours));
    auto file = AppPaths::themesFolder().getChildFile (name + ".json");
    file.getParentDirectory().createDirectory();
    file.replaceWithText (juce::JSON::toString (juce::var (theme)));
    return file;
}

// Writes one key of the user's settings file, as an earlier run would have left it.
inline void writeSetting (const juce::String& key, const juce::var& value)
{
    AppSettings settings;
    if (auto* file = settings.getFile())
    {
        file->setValue (key, value);
        file->saveIfNeeded();
    }
}

// Reads one key of the user's settings file from disk.
inline juce::var readSetting (const juce::String& key)
{
    AppSettings settings;
    auto* file = settings.getFile();
    return file != nullptr ? juce::var (file->getValue (key)) : juce::var();
}
} // namespace velto::test
