/*
 * Builds the program's paths from two roots, the data folder and the temporary folder, and creates
 * folders as a side effect of asking for them. The path functions return their path whether or not
 * the creation worked; only createPrivateFolder itself reports that. The database, settings,
 * themes and staging functions create the data folder but not the child they name.
 */
#include "AppPaths.h"

#include <sys/stat.h>

namespace AppPaths
{
juce::File dataFolder()
{
    // The library's paths, settings and caches are the user's alone.
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Velto");
    createPrivateFolder (folder);
    return folder;
}

bool restrictToOwner (const juce::File& file)
{
    // The test keeps folders out: mode 0600 would take away the search bit a folder needs to be
    // entered.
    return file.existsAsFile() && ::chmod (file.getFullPathName().toRawUTF8(), 0600) == 0;
}

bool createPrivateFolder (const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty())
        return false;
    if (! folder.isDirectory() && ! folder.createDirectory())
        return false;
    // Set on folders that already existed too, so wider rights are narrowed. Parents created on
    // the way keep their own mode.
    return ::chmod (folder.getFullPathName().toRawUTF8(), 0700) == 0;
}

juce::File tempFolder()
{
    juce::File cacheHome;
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    // A relative value is ignored: "/var/c" leads to /var/c/Velto/tmp, while "c" falls back to
    // ~/.cache/Velto/tmp.
    if (xdg.isNotEmpty() && juce::File::isAbsolutePath (xdg))
        cacheHome = juce::File (xdg);
    else
        cacheHome = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");

    auto velto = cacheHome.getChildFile ("Velto");
    // Restricted in a step of its own, because creating "tmp" alone would leave this parent with
    // default rights.
    createPrivateFolder (velto);
    auto folder = velto.getChildFile ("tmp");
    createPrivateFolder (folder);
    return folder;
}

juce::File databaseFile() { return dataFolder().getChildFile ("velto.db"); }
juce::File settingsFile() { return dataFolder().getChildFile ("Velto.settings"); }
juce::File themesFolder() { return dataFolder().getChildFile ("themes"); }
juce::File cacheFolder()
{
    auto folder = dataFolder().getChildFile ("cache");
    createPrivateFolder (folder);
    return folder;
}
juce::File stagingFolder() { return dataFolder().getChildFile ("Staging"); }

juce::File renderCacheFolder()
{
    auto folder = tempFolder().getChildFile ("Velto_Cache");
    createPrivateFolder (folder);
    return folder;
}
} // namespace AppPaths
