#pragma once

#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "UI/AppSettings.h"

// What the main window's variation tests share: generator settings written before the
// window opens, and waiting for an alert by its title.
namespace velto::test
{
// Generator settings in this run's settings file, removed again afterwards.
struct ScopedGeneratorSettings
{
    ScopedGeneratorSettings (std::initializer_list<std::pair<const char*, juce::String>> values)
    {
        for (auto& [key, value] : values)
        {
            settings.getFile()->setValue (key, value);
            keys.add (key);
        }
        settings.getFile()->saveIfNeeded();
    }
    ~ScopedGeneratorSettings()
    {
        for (auto& key : keys)
            settings.getFile()->removeValue (key);
        settings.getFile()->saveIfNeeded();
    }
    // What the window saved since.
    juce::String saved (const char* key)
    {
        settings.getFile()->reload();
        return settings.getFile()->getValue (key);
    }

    AppSettings settings;
    juce::StringArray keys;
};

inline juce::AlertWindow* waitForAlertNamed (const juce::String& title, int timeoutMs = 3000)
{
    juce::AlertWindow* alert = nullptr;
    pumpUntil ([&]
               {
                   alert = WindowDriver::currentAlert();
                   return alert != nullptr && alert->getName() == title;
               },
               timeoutMs);
    return alert != nullptr && alert->getName() == title ? alert : nullptr;
}
} // namespace velto::test
