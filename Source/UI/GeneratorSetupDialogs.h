#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Controllers/GeneratorHelperBridge.h"

#include <memory>

// The two setup windows of the variation feature, "Variation Settings" (the defaults a
// musician cares about) and "Variation — Technical Setup" (the helper script, interpreter,
// model cache, model and device), built as alert windows whose components are read back
// by name, and the rules that fill them from the settings and write them back. The main
// window shows them and acts on their buttons (MainComponentVariations.cpp).
// Stateless; the windows on the message thread only, findPaths, existsAsFile and
// testPaths on any thread.
class GeneratorSetupDialogs
{
public:
    static constexpr int defaultAmount = 5;
    static constexpr int defaultCount = 4;

    // Button results of both windows.
    enum Result
    {
        cancelResult = 0,
        saveResult = 1,
        technicalResult = 2, // "Technical..." in the settings window
        testResult = 2       // "Test" in the technical window
    };

    static const juce::StringArray& settingsModels();   // the settings window's model list
    static const juce::StringArray& technicalModels();  // the technical window's (no "musicgen-small")
    static const juce::StringArray& devices();

    //==== "Variation Settings"
    static std::unique_ptr<juce::AlertWindow> createSettingsWindow (juce::PropertiesFile& settings);
    // "Save": writes the window's values and saves the file when it changed.
    static void saveSettingsWindow (juce::AlertWindow& window, juce::PropertiesFile& settings);

    //==== "Variation — Technical Setup"
    // What the technical window finds on disk when it opens. Paths are kept as text: a
    // setting may hold anything.
    struct HelperPaths
    {
        juce::String autoScript, autoPython, shownScript, shownPython;
        bool shownScriptFound = false, shownPythonFound = false;
    };

    // helperDir: the helper folder this program finds (empty when none). Looks at the disk:
    // the window calls it on a worker.
    static HelperPaths findPaths (const juce::File& helperDir, const juce::String& scriptSetting,
                                  const juce::String& pythonSetting);
    // Not empty, absolute, on disk and not a folder.
    static bool existsAsFile (const juce::String& path);
    // "Not started", "Stopped", "Starting...", "Ready", "Busy", "Cancelling".
    static juce::String helperStateText (bool hasBridge, int bridgeState);
    static juce::String technicalMessage (const juce::String& stateText, const HelperPaths& paths);
    static std::unique_ptr<juce::AlertWindow> createTechnicalWindow (juce::PropertiesFile& settings,
                                                                    const juce::String& message,
                                                                    const HelperPaths& paths);

    struct TechnicalEntries
    {
        juce::String script, python, cache;
    };
    // "Save" and "Test": writes the window's values (empty entries included) and saves the
    // file when it changed; returns the entries as written.
    static TechnicalEntries saveTechnicalWindow (juce::AlertWindow& window, juce::PropertiesFile& settings);

    struct TestOutcome
    {
        bool passed = false;
        juce::String script, python; // what was checked
        juce::String report;         // one line per path, with its verdict, no conclusion
    };
    // Checks the entered paths, or the automatic ones for empty entries. Looks at the disk.
    static TestOutcome testPaths (const TechnicalEntries& entries, const HelperPaths& paths);
    // The report and its conclusion: the paths passed and the helper started, a path is
    // missing, or the paths passed but the helper could not start (startError).
    static juce::String testMessage (const TestOutcome& outcome, const juce::String& startError);
    // The report and what the started helper said to "setup_status": its answer, no
    // answer within limitMs, or its end first; with its last error lines when it failed.
    static juce::String testAnswerMessage (const TestOutcome& outcome, const GeneratorHelperBridge::SetupStatusReply& reply,
                                           const juce::StringArray& errorOutput, int limitMs);
};
