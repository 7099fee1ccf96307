// The variation setup windows as built from and saved to a settings file, and the paths
// the technical window finds and tests.
#include "UI/GeneratorSetupDialogs.h"
#include "Controllers/GeneratorHelperBridge.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using velto::test::makeTempFolder;

namespace
{
// Keeps a PropertiesFile in a temporary folder, so a test can store and save values away from a
// user's real settings. The check of the defaults relies on that folder holding no earlier
// Velto.settings.
struct Settings
{
    Settings() : file (makeTempFolder ("setup").getChildFile ("Velto.settings"), juce::PropertiesFile::Options()) {}
    juce::PropertiesFile file;
};

// The name must be that of a combo box in the window: AlertWindow gives a null pointer for an
// unknown name, and it is used here without a check.
juce::String selected (juce::AlertWindow& window, const char* name)
{
    return window.getComboBoxComponent (name)->getText();
}

// Keeps the entries in list order, so comparing the result with a StringArray checks the order as
// well as the texts. The name must exist, as for selected().
juce::StringArray items (juce::AlertWindow& window, const char* name)
{
    juce::StringArray out;
    auto* combo = window.getComboBoxComponent (name);
    for (int i = 0; i < combo->getNumItems(); ++i)
        out.add (combo->getItemText (i));
    return out;
}

// Creates the parent folders too, since paths such as .venv/bin/python are nested. The one-line
// content is neither a working script nor an interpreter, so tests built on it show that only the
// file's presence counts.
juce::String makeFile (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("#\n");
    return file.getFullPathName();
}
} // namespace

// An empty settings file must give the defaults, and stored values outside the choices on offer
// must be turned into valid ones before they are shown.
TEST (UIGeneratorSetupDialogs, SettingsWindowShowsDefaultsAndClampsWhatIsStored)
{
    {
        Settings s;
        auto window = GeneratorSetupDialogs::createSettingsWindow (s.file);
        EXPECT_EQ (window->getName(), "Variation Settings");
        EXPECT_EQ (selected (*window, "amount"), "5");
        EXPECT_EQ (selected (*window, "count"), "4");
        EXPECT_EQ (window->getTextEditor ("prompt")->getText(), "");
        EXPECT_EQ (window->getTextEditor ("prompt")->getTextToShowWhenEmpty(), "e.g. dark electronic, heavy drums");
        EXPECT_EQ (selected (*window, "preset"), "vampnet");
        EXPECT_EQ (selected (*window, "device"), "auto");
        // The counts are not consecutive, which is why a stored 3 needs a case of its own below.
        EXPECT_EQ (items (*window, "count"), juce::StringArray ({ "1", "2", "4", "8" }));
        EXPECT_EQ (items (*window, "preset"), juce::StringArray ({ "vampnet", "musicgen-small", "musicgen-medium", "musicgen-large" }));
        EXPECT_EQ (items (*window, "device"), juce::StringArray ({ "auto", "mps", "cpu" }));
        EXPECT_EQ (window->getNumButtons(), 3);
    }
    struct Case
    {
        const char* amount;
        const char* count;
        const char* device;
        const char* shownAmount;
        const char* shownCount;
        const char* shownDevice;
    };
    // The amount is held between 1 and 10, so 0 becomes 1 and 15 becomes 10. A count of 3 is not
    // on offer and shows as 2, and the unknown device gpu shows as auto. The last case is valid
    // throughout and must come through unchanged.
    for (const auto& c : { Case { "0", "8", "cpu", "1", "8", "cpu" }, Case { "15", "3", "gpu", "10", "2", "auto" },
                           Case { "7", "1", "mps", "7", "1", "mps" } })
    {
        // The values have to be in the file before the window is created, because the selections
        // are made from the file at that moment.
        Settings s;
        s.file.setValue ("varAmount", c.amount);
        s.file.setValue ("varCount", c.count);
        s.file.setValue ("generatorDevice", c.device);
        auto window = GeneratorSetupDialogs::createSettingsWindow (s.file);
        EXPECT_EQ (selected (*window, "amount"), c.shownAmount) << c.amount;
        EXPECT_EQ (selected (*window, "count"), c.shownCount) << c.count;
        EXPECT_EQ (selected (*window, "device"), c.shownDevice) << c.device;
    }
}

// Changes every control, saves, and reads the keys back. Each new value differs from its default,
// so a control that was ignored on saving cannot pass by luck.
TEST (UIGeneratorSetupDialogs, SaveWritesEveryKeyOfTheSettingsWindow)
{
    Settings s;
    auto window = GeneratorSetupDialogs::createSettingsWindow (s.file);
    // The index counts from zero, so 7 picks the eighth entry, which is the amount 8 expected
    // below.
    window->getComboBoxComponent ("amount")->setSelectedItemIndex (7);
    window->getComboBoxComponent ("count")->setText ("8");
    // The outer spaces must be gone from the stored prompt, while the one between the words stays.
    window->getTextEditor ("prompt")->setText ("  dusty tape  ");
    window->getComboBoxComponent ("preset")->setText ("musicgen-small");
    window->getComboBoxComponent ("device")->setText ("cpu");
    GeneratorSetupDialogs::saveSettingsWindow (*window, s.file);

    EXPECT_EQ (s.file.getIntValue ("varAmount"), 8);
    // The entry's text is stored, not its position: 8 is the fourth count in the list.
    EXPECT_EQ (s.file.getValue ("varCount"), "8");
    EXPECT_EQ (s.file.getValue ("varDefaultPrompt"), "dusty tape");
    EXPECT_EQ (s.file.getValue ("generatorModelPreset"), "musicgen-small");
    EXPECT_EQ (s.file.getValue ("generatorDevice"), "cpu");
    // Saved to disk, not only kept in memory.
    juce::PropertiesFile reread (s.file.getFile(), juce::PropertiesFile::Options());
    // A PropertiesFile also saves when it is destroyed. s.file is still alive here, so the value
    // on disk must come from saveSettingsWindow.
    EXPECT_EQ (reread.getIntValue ("varAmount"), 8);
}

// The technical window does not offer musicgen-small, although the settings window does. A stored
// preset it cannot show falls back to its first entry, and saving then replaces the stored choice
// even if the user changed nothing.
TEST (UIGeneratorSetupDialogs, AModelMissingFromTheTechnicalListBecomesTheFirstOnSave)
{
    Settings s;
    s.file.setValue ("generatorModelPreset", "musicgen-small");
    EXPECT_EQ (selected (*GeneratorSetupDialogs::createSettingsWindow (s.file), "preset"), "musicgen-small");

    const GeneratorSetupDialogs::HelperPaths paths;
    auto window = GeneratorSetupDialogs::createTechnicalWindow (s.file, "m", paths);
    EXPECT_EQ (window->getName(), juce::String::fromUTF8 ("Variation \xe2\x80\x94 Technical Setup"));
    EXPECT_EQ (items (*window, "preset"), juce::StringArray ({ "vampnet", "musicgen-medium", "musicgen-large" }));
    EXPECT_EQ (selected (*window, "preset"), "vampnet");
    GeneratorSetupDialogs::saveTechnicalWindow (*window, s.file);
    EXPECT_EQ (s.file.getValue ("generatorModelPreset"), "vampnet");
}

// A folder with its own environment gives real_helper.py and that environment's interpreter. One
// without gives mock_helper.py and the system's Python.
TEST (UIGeneratorSetupDialogs, PathsFoundInTheHelperFolder)
{
    const auto root = makeTempFolder ("helper-dir");
    const auto withVenv = root.getChildFile ("venv");
    const auto real = makeFile (withVenv.getChildFile ("real_helper.py"));
    const auto venv = makeFile (withVenv.getChildFile (".venv/bin/python"));
    const auto withMock = root.getChildFile ("mock");
    // The returned path is dropped on purpose: this file only proves that the mock script is
    // chosen when there is no .venv, even with real_helper.py beside it.
    makeFile (withMock.getChildFile ("real_helper.py"));
    const auto mock = makeFile (withMock.getChildFile ("mock_helper.py"));

    // The auto paths are what the search finds by itself; the shown paths are what remains once
    // the settings have been taken into account.
    struct Case
    {
        juce::File dir;
        juce::String scriptSetting, pythonSetting;
        juce::String autoScript, autoPython, shownScript, shownPython;
    };
    // In the third row both settings win for display, yet the auto paths still hold what was
    // found. The last row has no folder, so there is no script, but /usr/bin/python3 is still
    // offered.
    const Case cases[] = {
        // The environment's interpreter is shown even when the settings name another one.
        { withVenv, "", "/opt/python", real, venv, real, venv },
        { withMock, "", "", mock, "/usr/bin/python3", mock, "/usr/bin/python3" },
        { withMock, "/x/helper.py", "/opt/python", mock, "/usr/bin/python3", "/x/helper.py", "/opt/python" },
        { juce::File(), "", "", "", "/usr/bin/python3", "", "/usr/bin/python3" },
    };
    for (const auto& c : cases)
    {
        const auto p = GeneratorSetupDialogs::findPaths (c.dir, c.scriptSetting, c.pythonSetting);
        EXPECT_EQ (p.autoScript, c.autoScript) << c.dir.getFullPathName();
        EXPECT_EQ (p.autoPython, c.autoPython) << c.dir.getFullPathName();
        EXPECT_EQ (p.shownScript, c.shownScript) << c.dir.getFullPathName();
        EXPECT_EQ (p.shownPython, c.shownPython) << c.dir.getFullPathName();
    }

    const auto p = GeneratorSetupDialogs::findPaths (withVenv, "", "");
    EXPECT_EQ (GeneratorSetupDialogs::technicalMessage ("Ready", p),
               "Helper: Ready   |   script + python found\n\nScript:  " + real + "\nPython:  " + venv
                   + "\n\nLeave a field empty to use the auto-detected path shown above.\n");
    // Shows two ways of being missing: the script path keeps its default and prints as (not
    // found), while the interpreter has a path where nothing was created.
    GeneratorSetupDialogs::HelperPaths missing;
    missing.shownPython = root.getChildFile ("none").getFullPathName();
    EXPECT_TRUE (GeneratorSetupDialogs::technicalMessage ("Stopped", missing)
                     .startsWith ("Helper: Stopped   |   script missing  python missing\n\nScript:  (not found)\n"));
}

// The first argument false gives "Not started"; with true, the bridge's state picks the text. Note
// that generating reads "Busy".
TEST (UIGeneratorSetupDialogs, HelperStateTexts)
{
    EXPECT_EQ (GeneratorSetupDialogs::helperStateText (false, 0), "Not started");
    EXPECT_EQ (GeneratorSetupDialogs::helperStateText (true, GeneratorHelperBridge::stopped), "Stopped");
    EXPECT_EQ (GeneratorSetupDialogs::helperStateText (true, GeneratorHelperBridge::starting), "Starting...");
    EXPECT_EQ (GeneratorSetupDialogs::helperStateText (true, GeneratorHelperBridge::ready), "Ready");
    EXPECT_EQ (GeneratorSetupDialogs::helperStateText (true, GeneratorHelperBridge::generating), "Busy");
    EXPECT_EQ (GeneratorSetupDialogs::helperStateText (true, GeneratorHelperBridge::cancelling), "Cancelling");
}

// Follows one use of the technical window: build it from the settings, edit the fields, save, then
// test the entries that saving returned.
TEST (UIGeneratorSetupDialogs, TechnicalSaveAndTheTestReport)
{
    Settings s;
    s.file.setValue ("generatorHelperScript", "/old/helper.py");
    const auto root = makeTempFolder ("helper-test");
    const auto script = makeFile (root.getChildFile ("my_helper.py"));
    const auto python = makeFile (root.getChildFile ("bin/python"));

    GeneratorSetupDialogs::HelperPaths paths;
    // No file is created at this path, so falling back to it later must be reported as NOT FOUND.
    paths.autoPython = root.getChildFile ("no-python").getFullPathName();
    paths.autoScript = "";
    auto window = GeneratorSetupDialogs::createTechnicalWindow (s.file, "m", paths);
    EXPECT_EQ (window->getTextEditor ("script")->getText(), "/old/helper.py");
    // The field's text is the stored path, while its placeholder stands for the automatic one. No
    // script was found automatically, hence "not found".
    EXPECT_EQ (window->getTextEditor ("script")->getTextToShowWhenEmpty(), "not found");
    EXPECT_EQ (window->getTextEditor ("python")->getTextToShowWhenEmpty(), paths.autoPython);

    window->getTextEditor ("script")->setText ("  " + script + " ");
    window->getTextEditor ("python")->setText ("");
    window->getTextEditor ("cache")->setText (" /models ");
    const auto entries = GeneratorSetupDialogs::saveTechnicalWindow (*window, s.file);
    EXPECT_EQ (s.file.getValue ("generatorHelperScript"), script);
    // getValue would also return an empty string for an absent key, so containsKey is needed to
    // prove that the cleared field was written.
    EXPECT_TRUE (s.file.containsKey ("generatorPython"));
    EXPECT_EQ (s.file.getValue ("generatorPython"), "");
    EXPECT_EQ (s.file.getValue ("generatorModelCache"), "/models");
    // The device was neither stored beforehand nor changed in the window, yet saving writes its
    // default.
    EXPECT_EQ (s.file.getValue ("generatorDevice"), "auto");

    // The empty interpreter entry falls back to the automatic one, which is missing here.
    auto outcome = GeneratorSetupDialogs::testPaths (entries, paths);
    EXPECT_FALSE (outcome.passed);
    EXPECT_EQ (GeneratorSetupDialogs::testMessage (outcome, {}),
               "Script:  " + script + "  [OK]\nPython:  " + paths.autoPython
                   + "  [NOT FOUND]\n\nFix the missing paths above, then Test again.");

    // Both entries exist on disk, so the automatic paths, which would fail, are not needed.
    outcome = GeneratorSetupDialogs::testPaths ({ script, python, "" }, paths);
    EXPECT_TRUE (outcome.passed);
    EXPECT_TRUE (GeneratorSetupDialogs::testMessage (outcome, {}).endsWith ("  [OK]\n\nHelper started. Variations should now be available."));
    // Passing only covers the paths. A start error given as the second argument turns the message
    // for the same outcome into a failure.
    EXPECT_TRUE (GeneratorSetupDialogs::testMessage (outcome, "exec failed").endsWith ("The helper could not start: exec failed"));

    // With neither an entry nor an automatic script there is no path to print, so the report says
    // "(not set)".
    outcome = GeneratorSetupDialogs::testPaths ({}, paths);
    EXPECT_TRUE (outcome.report.startsWith ("Script:  (not set)  [NOT FOUND]\n"));
}
