#pragma once

#include <juce_core/juce_core.h>

// Every folder the program uses on this platform, in one place.
//  - dataFolder: the per-user data folder (database, settings, themes, caches, staging).
//  - tempFolder: a private per-user temporary folder (mode 0700) under the user's
//    cache folder; used wherever the program needs "the system's temporary folder",
//    never the shared /tmp.
// Thread-safe: every call reads the environment afresh, so tests can redirect HOME.
namespace AppPaths
{
// JUCE's user application-data folder + "Velto"; created on demand, mode 0700.
juce::File dataFolder();

// $XDG_CACHE_HOME (default ~/.cache) + "Velto/tmp", created with mode 0700.
juce::File tempFolder();

// Common children of the data folder.
juce::File databaseFile();          // "velto.db"
juce::File settingsFile();          // "Velto.settings"
juce::File themesFolder();          // "themes"
juce::File cacheFolder();           // "cache", mode 0700
juce::File stagingFolder();         // "Staging"
juce::File renderCacheFolder();     // tempFolder() + "Velto_Cache", mode 0700

// Creates the folder (and parents) and restricts it to the user; false when it cannot.
bool createPrivateFolder (const juce::File& folder);

// Makes an existing file readable and writable by the user alone (0600).
bool restrictToOwner (const juce::File& file);
} // namespace AppPaths
