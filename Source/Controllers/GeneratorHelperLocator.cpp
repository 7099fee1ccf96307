/*
 * Picks the script, interpreter and arguments for launching the generator helper. Both
 * configurations start from resolveHelperDir, which goes through searchedFolders and takes the
 * first folder with the real script. startupConfiguration gives up without such a folder, while
 * settingsConfiguration carries on with empty Files, because a script and an interpreter found
 * elsewhere are enough for it. Nothing is kept between calls, so a helper installed meanwhile is
 * found by the next one.
 */
#include "GeneratorHelperLocator.h"

namespace
{
// An empty or relative path gives an empty File, which fails every exists() test below and so
// counts as "not set". juce::File itself expects an absolute path.
juce::File fromSetting (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

juce::File venvPython (const juce::File& helperDir)
{
    return helperDir == juce::File() ? juce::File() : helperDir.getChildFile (".venv/bin/python");
}
} // namespace

GeneratorHelperLocator::Places GeneratorHelperLocator::currentPlaces()
{
    Places places;
    places.executableFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
   #ifdef VELTO_DEV_HELPER_DIR
    places.developmentFolder = juce::File (VELTO_DEV_HELPER_DIR);
   #endif
    return places;
}

juce::Array<juce::File> GeneratorHelperLocator::searchedFolders (const Places& places)
{
    juce::Array<juce::File> candidates;
    if (places.executableFolder != juce::File())
    {
        candidates.add (places.executableFolder.getChildFile ("generator-helper"));
        // For an executable in "/opt/app/bin" this gives "/opt/app/share/velto/generator-helper".
        candidates.add (places.executableFolder.getParentDirectory().getChildFile ("share/velto/generator-helper"));
    }
    if (places.developmentFolder != juce::File())
        candidates.add (places.developmentFolder);
    return candidates;
}

juce::File GeneratorHelperLocator::resolveHelperDir (const Places& places)
{
    for (auto& folder : searchedFolders (places))
        if (folder.getChildFile ("real_helper.py").existsAsFile())
            return folder;
    return {};
}

std::optional<GeneratorHelperLocator::Configuration> GeneratorHelperLocator::startupConfiguration (const Places& places)
{
    const auto helperDir = resolveHelperDir (places);
    if (helperDir == juce::File())
        return std::nullopt;

    const auto venv = venvPython (helperDir);
    juce::File python;
    if (venv.existsAsFile())
        python = venv;
    else if (places.systemPython.existsAsFile())
        python = places.systemPython;
    else
        return std::nullopt;

    Configuration config;
    // Two levels up: "/src/Tools/generator-helper" runs in "/src".
    config.workingDirectory = helperDir.getParentDirectory().getParentDirectory();
    const auto real = helperDir.getChildFile ("real_helper.py");
    const auto mock = helperDir.getChildFile ("mock_helper.py");
    config.python = python;
    // The real script is preferred only together with the virtual environment. With the system
    // interpreter the mock goes first, and the real script is the last resort.
    if (venv.existsAsFile() && real.existsAsFile())
        config.script = real;
    else if (mock.existsAsFile())
        config.script = mock;
    else
        config.script = real;
    return config;
}

std::optional<GeneratorHelperLocator::Configuration> GeneratorHelperLocator::settingsConfiguration (const Settings& settings,
                                                                                                   const Places& places)
{
    const auto helperDir = resolveHelperDir (places);
    const auto venv = venvPython (helperDir);
    const auto real = helperDir == juce::File() ? juce::File() : helperDir.getChildFile ("real_helper.py");
    const auto mock = helperDir == juce::File() ? juce::File() : helperDir.getChildFile ("mock_helper.py");
    const auto scriptSetting = fromSetting (settings.script);
    const auto pythonSetting = fromSetting (settings.python);

    juce::File script;
    // A script from the settings wins if it exists. Otherwise the order is that of
    // startupConfiguration: real with the virtual environment, then mock, then real alone.
    if (scriptSetting.exists())
        script = scriptSetting;
    else if (real.existsAsFile() && venv.existsAsFile())
        script = real;
    else if (mock.existsAsFile())
        script = mock;
    else if (real.existsAsFile())
        script = real;
    else
        script = scriptSetting;

    juce::File python;
    if (venv.existsAsFile())
        python = venv;
    else if (pythonSetting.exists())
        python = pythonSetting;
    else
        python = places.systemPython;

    // The last branches above may have chosen a path without testing it, so both are tested here.
    if (! script.exists() || ! python.exists())
        return std::nullopt;

    Configuration config;
    config.python = python;
    config.script = script;
    const auto cache = fromSetting (settings.modelCache);
    // A cache folder that is unset or missing just leaves the argument out; it does not reject the
    // configuration.
    if (cache.isDirectory())
        config.args.add ("--model-cache=" + cache.getFullPathName());
    return config;
}
