#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Finds the generator helper on disk and chooses how to run it. A helper folder holds
// "real_helper.py" (the helper), optionally "mock_helper.py" and a virtual environment
// ".venv/bin/python". Folders looked at, in order: "generator-helper" beside the
// executable, the installed share folder ("<prefix>/share/velto/generator-helper" for an
// executable in "<prefix>/bin"), and, in development builds only, the source tree's
// "Tools/generator-helper". The user's settings (a script, an interpreter, a model cache
// folder) can override the choice.
// Stateless; any thread (file-system reads only).
class GeneratorHelperLocator
{
public:
    struct Places
    {
        juce::File executableFolder;
        juce::File developmentFolder; // empty outside development builds
        juce::File systemPython { "/usr/bin/python3" };
    };

    struct Configuration
    {
        juce::File python, script;
        juce::StringArray args;
        juce::File workingDirectory;
    };

    struct Settings
    {
        juce::String script, python, modelCache; // absolute paths; empty means automatic / none
    };

    // The places of this running program.
    static Places currentPlaces();

    // The folders looked in for a helper, in order.
    static juce::Array<juce::File> searchedFolders (const Places& places);

    // The first folder holding "real_helper.py", or an empty File.
    static juce::File resolveHelperDir (const Places& places);

    // The start-up choice: none when no helper folder or no interpreter was found.
    static std::optional<Configuration> startupConfiguration (const Places& places);

    // The choice from the settings; none when the chosen script or interpreter does not
    // exist (the bridge then keeps what it had).
    static std::optional<Configuration> settingsConfiguration (const Settings& settings, const Places& places);
};
