/*
 * Builds the two alert windows from the settings and reads them back by the names their components
 * were added under. For the technical window, findPaths supplies the paths that technicalMessage
 * and createTechnicalWindow show; saveTechnicalWindow then returns the entries that testPaths
 * checks, and testMessage or testAnswerMessage adds the conclusion to its report. Both windows
 * read and write the same model and device settings, so a choice saved in one shows in the other
 * when that window's list holds it.
 */
#include "GeneratorSetupDialogs.h"

#include "Controllers/GeneratorHelperBridge.h"

namespace
{
// Goes through fromUTF8 because the plain char constructor of juce::String expects ASCII only.
const juce::String emDash = juce::String::fromUTF8 ("\xe2\x80\x94");

juce::StringArray numbers (std::initializer_list<int> values)
{
    juce::StringArray out;
    for (int v : values)
        out.add (juce::String (v));
    return out;
}

// Selects the item with this text without notification, or the fallback index.
void selectText (juce::ComboBox& combo, const juce::String& text, int fallbackIndex)
{
    // The match is exact and case-sensitive, and the first equal item wins.
    for (int i = 0; i < combo.getNumItems(); ++i)
        if (combo.getItemText (i) == text)
        {
            combo.setSelectedItemIndex (i, juce::dontSendNotification);
            return;
        }
    // Reached when the stored text is not in this list. For example, a stored "musicgen-small" is
    // missing from the technical window's models, so that window shows index 0, "vampnet".
    combo.setSelectedItemIndex (fallbackIndex, juce::dontSendNotification);
}

// The numbers are the values of the header's Result enum. The third button is 2 in both windows,
// which is why technicalResult and testResult share that value. Return saves and Escape cancels.
void addButtons (juce::AlertWindow& window, const juce::String& thirdButton)
{
    window.addButton (thirdButton, 2);
    window.addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window.addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
}

// The names "preset" and "device" must stay the same as in saveModelAndDevice, which finds the
// boxes by them. Each box has to be added before selectText can look it up.
void addModelAndDevice (juce::AlertWindow& window, juce::PropertiesFile& settings, const juce::StringArray& models,
                        const juce::String& modelLabel, const juce::String& deviceLabel)
{
    window.addComboBox ("preset", models, modelLabel);
    selectText (*window.getComboBoxComponent ("preset"), settings.getValue ("generatorModelPreset", "vampnet"), 0);
    window.addComboBox ("device", GeneratorSetupDialogs::devices(), deviceLabel);
    selectText (*window.getComboBoxComponent ("device"), settings.getValue ("generatorDevice", "auto"), 0);
}

// Stores the item text, not its index, because the two windows have different model lists. A
// window without one of the boxes leaves that setting as it was.
void saveModelAndDevice (juce::AlertWindow& window, juce::PropertiesFile& settings)
{
    if (auto* preset = window.getComboBoxComponent ("preset"))
        settings.setValue ("generatorModelPreset", preset->getText());
    if (auto* device = window.getComboBoxComponent ("device"))
        settings.setValue ("generatorDevice", device->getText());
}

// A missing editor gives the same empty result as a blank one, so a caller that must tell them
// apart has to look for the editor itself, as saveSettingsWindow does.
juce::String trimmedText (juce::AlertWindow& window, const juce::String& name)
{
    auto* editor = window.getTextEditor (name);
    return editor != nullptr ? editor->getText().trim() : juce::String();
}
} // namespace

const juce::StringArray& GeneratorSetupDialogs::settingsModels()
{
    // The list is built on the first call and lives until the program ends, so the returned
    // reference stays valid. These texts are also the values written to the settings, and the
    // first one is the fallback for an unknown stored model.
    static const juce::StringArray list { "vampnet", "musicgen-small", "musicgen-medium", "musicgen-large" };
    return list;
}

const juce::StringArray& GeneratorSetupDialogs::technicalModels()
{
    static const juce::StringArray list { "vampnet", "musicgen-medium", "musicgen-large" };
    return list;
}

const juce::StringArray& GeneratorSetupDialogs::devices()
{
    // "auto" comes first because index 0 is the fallback for a stored device that is not listed.
    static const juce::StringArray list { "auto", "mps", "cpu" };
    return list;
}

//==============================================================================
std::unique_ptr<juce::AlertWindow> GeneratorSetupDialogs::createSettingsWindow (juce::PropertiesFile& settings)
{
    const int amount = settings.getIntValue ("varAmount", defaultAmount);
    const int count = settings.getIntValue ("varCount", defaultCount);

    auto window = std::make_unique<juce::AlertWindow> ("Variation Settings",
                                                       "Defaults for every variation. Override per sample in the variation dialog.",
                                                       juce::MessageBoxIconType::NoIcon, nullptr);

    window->addComboBox ("amount", numbers ({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }), "Intensity  (1 = subtle  10 = wild)");
    // Items start at 1 and indexes at 0, so amount 5 selects index 4. Stored values out of range
    // are clamped: 0 selects index 0 and 42 selects index 9.
    window->getComboBoxComponent ("amount")->setSelectedItemIndex (juce::jlimit (0, 9, amount - 1), juce::dontSendNotification);

    window->addComboBox ("count", numbers ({ 1, 2, 4, 8 }), "How many variations per sample");
    // The list has gaps, so the count is matched by its text. The default 4 is found as it is,
    // while a stored 3 falls back to index 1, which shows 2.
    selectText (*window->getComboBoxComponent ("count"), juce::String (count), 1);

    window->addTextEditor ("prompt", settings.getValue ("varDefaultPrompt"),
                           "Default style prompt  (empty = auto from sample metadata)", false);
    window->getTextEditor ("prompt")->setTextToShowWhenEmpty ("e.g. dark electronic, heavy drums", juce::Colours::grey);

    addModelAndDevice (*window, settings, settingsModels(), "Model", "Device  (mps = Apple Silicon GPU  cpu = slow)");
    addButtons (*window, "Technical...");
    return window;
}

void GeneratorSetupDialogs::saveSettingsWindow (juce::AlertWindow& window, juce::PropertiesFile& settings)
{
    auto* amount = window.getComboBoxComponent ("amount");
    auto* count = window.getComboBoxComponent ("count");
    // Adding 1 undoes the shift made when the window was built: index 4 is stored as amount 5. The
    // count is parsed from its text instead, since its items are not consecutive.
    settings.setValue ("varAmount", amount != nullptr ? amount->getSelectedItemIndex() + 1 : defaultAmount);
    settings.setValue ("varCount", count != nullptr ? count->getText().getIntValue() : defaultCount);
    // Without this check a window lacking the editor would replace the stored prompt with an empty
    // one. An editor the user has cleared is still saved as empty, meaning automatic.
    if (window.getTextEditor ("prompt") != nullptr)
        settings.setValue ("varDefaultPrompt", trimmedText (window, "prompt"));
    saveModelAndDevice (window, settings);
    settings.saveIfNeeded();
}

//==============================================================================
bool GeneratorSetupDialogs::existsAsFile (const juce::String& path)
{
    // The order matters: juce::File expects an absolute path and asserts in debug builds on a
    // relative one, so free text from a setting is filtered out before a File is made from it.
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}

GeneratorSetupDialogs::HelperPaths GeneratorSetupDialogs::findPaths (const juce::File& helperDir,
                                                                     const juce::String& scriptSetting,
                                                                     const juce::String& pythonSetting)
{
    // With no helper folder the three candidates stay empty and fail existsAsFile. The automatic
    // script is then empty and the automatic interpreter is the system one.
    const bool hasDir = helperDir != juce::File();
    const auto venv = hasDir ? helperDir.getChildFile (".venv/bin/python").getFullPathName() : juce::String();
    const auto real = hasDir ? helperDir.getChildFile ("real_helper.py").getFullPathName() : juce::String();
    const auto mock = hasDir ? helperDir.getChildFile ("mock_helper.py").getFullPathName() : juce::String();

    HelperPaths paths;
    // The real helper is chosen only together with the interpreter in .venv. If real_helper.py
    // exists but .venv does not, mock_helper.py is taken when present, else the automatic script
    // stays empty.
    if (existsAsFile (real) && existsAsFile (venv))
        paths.autoScript = real;
    else if (existsAsFile (mock))
        paths.autoScript = mock;
    // Never empty, unlike autoScript, but the system path is not checked here; shownPythonFound
    // tells whether the shown one exists.
    paths.autoPython = existsAsFile (venv) ? venv : juce::String ("/usr/bin/python3");

    paths.shownScript = scriptSetting.isNotEmpty() ? scriptSetting : paths.autoScript;
    // The order differs from the script's: an interpreter in .venv is shown even when a python
    // setting is stored, whereas a stored script setting goes before the automatic script.
    if (existsAsFile (venv))
        paths.shownPython = venv;
    else
        paths.shownPython = pythonSetting.isNotEmpty() ? pythonSetting : paths.autoPython;
    // Checked after the choice, so a stored path whose file is gone is still shown, but reported
    // as missing.
    paths.shownScriptFound = existsAsFile (paths.shownScript);
    paths.shownPythonFound = existsAsFile (paths.shownPython);
    return paths;
}

// Without a bridge the state number is ignored. A state not listed below reads as "Stopped".
juce::String GeneratorSetupDialogs::helperStateText (bool hasBridge, int bridgeState)
{
    if (! hasBridge)
        return "Not started";
    switch (bridgeState)
    {
        case GeneratorHelperBridge::starting: return "Starting...";
        case GeneratorHelperBridge::ready: return "Ready";
        case GeneratorHelperBridge::generating: return "Busy";
        case GeneratorHelperBridge::cancelling: return "Cancelling";
        default: return "Stopped";
    }
}

juce::String GeneratorSetupDialogs::technicalMessage (const juce::String& stateText, const HelperPaths& paths)
{
    const bool scriptFound = paths.shownScriptFound;
    const bool pythonFound = paths.shownPythonFound;
    juce::String found;
    // When only one path is missing, only that one is named. The trailing spaces after "script
    // missing" separate it from the python part when both are.
    if (scriptFound && pythonFound)
        found = "script + python found";
    else
        found = juce::String (scriptFound ? "" : "script missing  ") + (pythonFound ? "" : "python missing");

    return "Helper: " + stateText + "   |   " + found + "\n\n" + "Script:  "
           + (paths.shownScript.isNotEmpty() ? paths.shownScript : juce::String ("(not found)")) + "\n"
           + "Python:  " + paths.shownPython + "\n\n"
           + "Leave a field empty to use the auto-detected path shown above.\n";
}

std::unique_ptr<juce::AlertWindow> GeneratorSetupDialogs::createTechnicalWindow (juce::PropertiesFile& settings,
                                                                                const juce::String& message,
                                                                                const HelperPaths& paths)
{
    auto window = std::make_unique<juce::AlertWindow> ("Variation " + emDash + " Technical Setup", message,
                                                       juce::MessageBoxIconType::NoIcon, nullptr);
    // The editors get the raw settings, not the shown paths, so an empty setting stays empty and
    // keeps meaning automatic. The automatic paths appear only as grey placeholders, which are not
    // part of the editor's text and so are not saved.
    window->addTextEditor ("script", settings.getValue ("generatorHelperScript"), "Helper Script Path (empty = auto)", false);
    window->addTextEditor ("python", settings.getValue ("generatorPython"), "Python Interpreter (empty = auto)", false);
    window->addTextEditor ("cache", settings.getValue ("generatorModelCache"), "Model Cache Folder (optional)", false);
    window->getTextEditor ("script")->setTextToShowWhenEmpty (paths.autoScript.isNotEmpty() ? paths.autoScript
                                                                                            : juce::String ("not found"),
                                                              juce::Colours::grey);
    window->getTextEditor ("python")->setTextToShowWhenEmpty (paths.autoPython, juce::Colours::grey);

    addModelAndDevice (*window, settings, technicalModels(), "Model Preset (small=fast, large=quality)",
                       "Device  (mps = Apple Silicon GPU, cpu = slow)");
    addButtons (*window, "Test");
    return window;
}

GeneratorSetupDialogs::TechnicalEntries GeneratorSetupDialogs::saveTechnicalWindow (juce::AlertWindow& window,
                                                                                    juce::PropertiesFile& settings)
{
    // Trimmed before storing, so an entry of spaces counts as empty and selects the automatic
    // path. The caller gets the same trimmed values that go into the settings.
    TechnicalEntries entries { trimmedText (window, "script"), trimmedText (window, "python"),
                               trimmedText (window, "cache") };
    settings.setValue ("generatorHelperScript", entries.script);
    settings.setValue ("generatorPython", entries.python);
    settings.setValue ("generatorModelCache", entries.cache);
    saveModelAndDevice (window, settings);
    settings.saveIfNeeded();
    return entries;
}

GeneratorSetupDialogs::TestOutcome GeneratorSetupDialogs::testPaths (const TechnicalEntries& entries,
                                                                     const HelperPaths& paths)
{
    // An entry goes before the automatic path even when its file is missing; there is no second
    // try with the automatic one. The automatic paths come from the earlier findPaths, but their
    // existence is checked anew below.
    const auto script = entries.script.isNotEmpty() ? entries.script : paths.autoScript;
    const auto python = entries.python.isNotEmpty() ? entries.python : paths.autoPython;
    const bool scriptOk = existsAsFile (script);
    const bool pythonOk = existsAsFile (python);

    TestOutcome outcome;
    outcome.passed = scriptOk && pythonOk;
    outcome.script = script;
    outcome.python = python;
    // Ends with a blank line, so that testMessage and testAnswerMessage can append their
    // conclusion directly.
    outcome.report = "Script:  " + (script.isNotEmpty() ? script : juce::String ("(not set)"))
                     + (scriptOk ? "  [OK]" : "  [NOT FOUND]") + "\n" + "Python:  " + python
                     + (pythonOk ? "  [OK]" : "  [NOT FOUND]") + "\n\n";
    return outcome;
}

juce::String GeneratorSetupDialogs::testMessage (const TestOutcome& outcome, const juce::String& startError)
{
    // Missing paths are reported first; a start error is looked at only once both paths passed.
    if (! outcome.passed)
        return outcome.report + "Fix the missing paths above, then Test again.";
    if (startError.isNotEmpty())
        return outcome.report + "The helper could not start: " + startError;
    return outcome.report + "Helper started. Variations should now be available.";
}

juce::String GeneratorSetupDialogs::testAnswerMessage (const TestOutcome& outcome,
                                                       const GeneratorHelperBridge::SetupStatusReply& reply,
                                                       const juce::StringArray& errorOutput, int limitMs)
{
    using Reply = GeneratorHelperBridge::SetupStatusReply;
    auto text = outcome.report;
    // Both answered cases return inside this block, so the error output at the end is added only
    // when no answer came.
    if (reply.outcome == Reply::answered)
    {
        const auto version = reply.info.version.isNotEmpty() ? reply.info.version : juce::String ("no version given");
        if (reply.info.ok)
            return text + "The helper answered: ready (" + version + "). Variations should now be available.";
        text << "The helper answered: not ready (" << version << ").";
        if (! reply.info.missing.isEmpty())
            text << " Missing: " << reply.info.missing.joinIntoString (", ") << ".";
        return text;
    }

    // Any outcome other than answered or timed out is worded as the helper having stopped. The
    // limit is divided as a floating-point number and then rounded, so 2600 ms reads as 3 s, not
    // 2.
    if (reply.outcome == Reply::timedOut)
        text << "The helper started but did not answer \"setup_status\" within "
             << juce::String (juce::roundToInt (limitMs / 1000.0)) << " s.";
    else
        text << "The helper stopped before it answered.";
    if (! errorOutput.isEmpty())
        text << "\n\nIts last error output:\n" << errorOutput.joinIntoString ("\n");
    return text;
}
