// The main window's generator helper: whatever the helper does, closing the window ends it.
#include "Audio/AudioEngine.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/GeneratorHelperBridge.h"
#include "Controllers/GeneratorHelperLocator.h"
#include "Support/AudioFixtures.h"
#include "Support/MessageThreadFileLooks.h"
#include "Support/MessageThreadStatements.h"
#include "Support/StandInHelper.h"
#include "Support/WindowDriver.h"
#include "VariationWindowSupport.h"
#include "UI/AppSettings.h"
#include "UI/CreateVariationDialog.h"
#include "UI/MainComponent.h"
#include "UI/MessageThreadWatchdog.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (UIMainWindowVariationsGui, ClosingTheWindowEndsAHelperThatIgnoresShutdown)
{
    VELTO_REQUIRE_PYTHON();
    const auto log = makeTempFolder ("window-helper").getChildFile ("helper.log");
    ScopedEnvironment environment ({ { "VELTO_STANDIN_MODE", "ignore_shutdown" },
                                     { "VELTO_STANDIN_LOG", log.getFullPathName() } });

    WindowDriver driver;
    auto* bridge = driver.main().getGeneratorBridge();
    ASSERT_NE (bridge, nullptr);
    configureStandIn (*bridge);
    ASSERT_TRUE (bridge->start().wasOk());
    // Waits for ready so that the close below meets a helper that is fully up, not one still
    // starting.
    ASSERT_TRUE (pumpUntil ([&] { return bridge->getState() == GeneratorHelperBridge::ready; }, 15000));
    // The process id is copied out now because the bridge is reached through the main window,
    // which is closed before the checks run. Nothing after driver.close() may touch `bridge` or
    // `driver.main()`.
    const int pid = bridge->getChildProcessId();

    // The clock spans just the close. Starting the interpreter and waiting for ready can take
    // seconds and must not count against the limit.
    const auto began = juce::Time::getMillisecondCounterHiRes();
    driver.close();
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - began;

    // The close has to fit in the main component's own limit for background waits, even though
    // this helper does not go when asked. The first process check is for this helper's id, the
    // second for any child left over under another id.
    EXPECT_LT (tookMs, MainComponent::backgroundWaitLimitMs);
    EXPECT_TRUE (processGone (pid));
    EXPECT_TRUE (childProcesses().empty());
    // This line in the log shows which way the helper ended: the shutdown request did nothing, and
    // a SIGTERM followed that the helper still had time to record.
    EXPECT_TRUE (readLogLines (log).contains ("sigterm"));
}

namespace
{
// The last "generate" command the stand-in helper received.
juce::var lastGeneratePayload (const juce::File& log)
{
    // Stays a void var while the log holds no such line. Callers rely on that: they poll with
    // isObject() until the command has arrived.
    juce::var payload;
    // There is no break, so a later line replaces an earlier one and the last command wins.
    // "payload {...}" is parsed from the brace on. A "pre_encode_payload" line does not start with
    // "payload " and is passed over. Text that is not yet complete JSON parses to a void var,
    // which keeps a polling caller waiting.
    for (auto& line : readLogLines (log))
        if (line.startsWith ("payload "))
            payload = juce::JSON::parse (line.fromFirstOccurrenceOf ("payload ", false, false));
    return payload;
}

// Goes through fromUTF8 because a juce::String built from a plain char literal expects ASCII. The
// titles of the technical setup and its test report contain this character, and the waits below
// look for those alerts by name.
const juce::String emDash = juce::String::fromUTF8 ("\xe2\x80\x94");

// Types the stand-in helper over whatever the technical setup shows.
void typeStandInHelper (WindowDriver& driver, juce::AlertWindow& alert)
{
    // Both fields are emptied first because the dialog may open with saved paths in them. A test
    // that presses "Test" several times finds the paths from the round before, and typing without
    // the clear could mix old and new text.
    alert.getTextEditor ("script")->clear();
    alert.getTextEditor ("python")->clear();
    driver.typeInto (*alert.getTextEditor ("script"), standInHelperScript().getFullPathName());
    driver.typeInto (*alert.getTextEditor ("python"), systemPython().getFullPathName());
}
} // namespace

// No helper settings are written and no helper process is expected, which is why this test does
// not ask for Python as its neighbours do.
TEST (UIMainWindowVariationsGui, WithoutAHelperCreateVariationSaysSoAndDoesNothing)
{
    const auto sample = makeTempFolder ("window-no-helper").getChildFile ("Kick 01.wav");
    writeMono (sample, sine (60.0, 0.3, 44100.0));
    WindowDriver driver;
    auto& main = driver.main();
    // The rest of the test depends on this: with a helper found on the machine, the menu item
    // would open the dialog and no alert would come.
    EXPECT_FALSE (main.isGeneratorHelperConfigured());
    const int id = addLibrarySample (main, sample);
    ASSERT_GE (id, 0);

    // The row's "Create Variation..." says what is missing and opens no dialog.
    chooseCreateVariation (driver, id);
    auto* alert = driver.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Create Variation Unavailable");
    const auto text = WindowDriver::alertMessage (*alert);
    EXPECT_TRUE (text.startsWith ("Create Variation requires the Velto generator helper (Python). See the Setup Guide.")) << text;
    // It says where it looked, where to point it elsewhere, and where the guide is.
    for (auto& folder : GeneratorHelperLocator::searchedFolders (GeneratorHelperLocator::currentPlaces()))
        EXPECT_TRUE (text.contains ("  " + folder.getFullPathName() + "\n")) << text;
    EXPECT_TRUE (text.contains ("gear menu > \"Variation Setup...\" > \"Technical...\"")) << text;
    EXPECT_TRUE (text.contains ("docs/generator-helper.md")) << text;
    // The alert sends the user to this guide, so the file has to exist in the source tree under
    // the same name. Moving the guide means changing the alert's text, the check above and this
    // one together.
    EXPECT_TRUE (juce::File (VELTO_SOURCE_DIR).getChildFile ("docs/generator-helper.md").existsAsFile());
    EXPECT_TRUE (driver.pressAlertButton ("OK"));
    EXPECT_TRUE (pumpUntil ([] { return WindowDriver::currentAlert() == nullptr; }));
    // Checked after the alert has gone, so a dialog that was merely waiting behind it would be
    // noticed.
    EXPECT_EQ (WindowDriver::findWindow ("Create Variation"), nullptr);

    // A request goes no further either.
    ASSERT_NE (main.getVariationController(), nullptr);
    // Calls the controller directly, past the row's menu, to show that it refuses by itself: it
    // returns false and raises an alert of its own. The sample id plays no part in what is
    // checked.
    EXPECT_FALSE (main.getVariationController()->requestVariation (1, {}));
    ASSERT_NE (driver.waitForAlert(), nullptr);
    EXPECT_TRUE (driver.pressAlertButton ("OK"));
    EXPECT_FALSE (main.isVariationBusy());
    // Neither attempt got as far as starting a process: the bridge is still in its stopped state
    // and the test has no children.
    EXPECT_EQ (main.getGeneratorBridge()->getState(), GeneratorHelperBridge::stopped);
    EXPECT_TRUE (childProcesses().empty());
}

TEST (UIMainWindowVariationsGui, AHelperNamedInTheSettingsMakesVariationsOfALibrarySample)
{
    VELTO_REQUIRE_PYTHON();
    const auto folder = makeTempFolder ("window-variation");
    // The results go to a folder apart from the one with the source, so counting the files there
    // later counts generated files and not the sample itself.
    const auto exportFolder = folder.getChildFile ("Generated");
    exportFolder.createDirectory();
    const auto sample = folder.getChildFile ("Samples/Snare 02.wav");
    sample.getParentDirectory().createDirectory();
    writeMono (sample, sine (300.0, 0.5, 44100.0));

    // Declared before the driver so that the settings are in place when the window is built.
    // Locals are destroyed in reverse order, so they also outlast the window. The other tests keep
    // the same order for settings and environment.
    ScopedGeneratorSettings settings ({ { "generatorHelperScript", standInHelperScript().getFullPathName() },
                                        { "generatorPython", systemPython().getFullPathName() },
                                        { "defaultExportFolder", exportFolder.getFullPathName() } });
    WindowDriver driver;
    auto& main = driver.main();
    EXPECT_TRUE (main.isGeneratorHelperConfigured());
    EXPECT_TRUE (main.ensureGeneratorHelperAvailable());
    // An alert may open a little after the call that asked for it. Running the message loop for
    // 100 ms gives one the chance to appear before the next line says there is none.
    pumpFor (100);
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);

    const int id = addLibrarySample (main, sample);
    ASSERT_GE (id, 0);
    auto* controller = main.getVariationController();
    VariationParams params;
    params.count = 2;
    ASSERT_TRUE (controller->requestVariation (id, params));
    // The job starts once the sample is read off the message thread.
    ASSERT_TRUE (pumpUntil ([&] { return main.isVariationBusy(); }, 10000));
    // The wait for the end is meaningful because the line above first saw the job begin. Without
    // that, a window that had not started yet would also count as not busy, and the file checks
    // would run too early.
    ASSERT_TRUE (pumpUntil ([&] { return ! main.isVariationBusy(); }, 20000));

    // The source "Snare 02.wav" gives names of the form "Snare 02 - var ....wav", and a count of 2
    // in the parameters must give two such files. The loop below then checks that every one was
    // added to the library under its full path.
    const auto made = exportFolder.findChildFiles (juce::File::findFiles, false, "Snare 02 - var *.wav");
    EXPECT_EQ (made.size(), 2);
    for (auto& file : made)
        EXPECT_TRUE (main.getDatabase().getSampleIdByFilepath (file.getFullPathName()).has_value());

    const int pid = main.getGeneratorBridge()->getChildProcessId();
    driver.close();
    EXPECT_TRUE (processGone (pid));
    EXPECT_TRUE (childProcesses().empty());
}

TEST (UIMainWindowVariationsGui, TheCreateVariationDialogRequestsWhatTheUserChose)
{
    VELTO_REQUIRE_PYTHON();
    const auto folder = makeTempFolder ("window-dialog");
    const auto exportFolder = folder.getChildFile ("Generated");
    exportFolder.createDirectory();
    const auto sample = folder.getChildFile ("Samples/Loop 07.wav");
    sample.getParentDirectory().createDirectory();
    writeMono (sample, sine (220.0, 0.5, 44100.0));
    const auto log = folder.getChildFile ("helper.log");
    ScopedEnvironment environment ({ { "VELTO_STANDIN_LOG", log.getFullPathName() } });

    // The saved amount 5 and count 4 are what the dialog has to open with. The user's choices
    // further down move both away from these values, so the request cannot pass by sending the
    // saved ones.
    ScopedGeneratorSettings settings ({ { "generatorHelperScript", standInHelperScript().getFullPathName() },
                                        { "generatorPython", systemPython().getFullPathName() },
                                        { "defaultExportFolder", exportFolder.getFullPathName() },
                                        { "varAmount", "5" },
                                        { "varCount", "4" } });
    WindowDriver driver;
    auto& main = driver.main();
    const int id = addLibrarySample (main, sample);
    ASSERT_GE (id, 0);

    // The progress overlay waits hidden over the whole window, whatever its size.
    auto* overlay = main.getVariationOverlay();
    ASSERT_NE (overlay, nullptr);
    EXPECT_EQ (overlay->getParentComponent(), &main);
    EXPECT_FALSE (overlay->isVisible());
    EXPECT_EQ (overlay->getBounds(), main.getLocalBounds());
    // Width and height shrink by different amounts, so both have to be followed by the overlay
    // even while it is hidden.
    main.setSize (main.getWidth() - 40, main.getHeight() - 30);
    EXPECT_EQ (overlay->getBounds(), main.getLocalBounds());

    // Escape closes the dialog and nothing is asked of the helper.
    juce::Component* window = nullptr;
    {
        // The sample's record is read on a worker: with every reader busy the read waits for
        // the writer. (The click on its row still reads the row's edits here.)
        MessageThreadStatements sampleReads (main.getDatabase(), "MANUAL_KEY_INT FROM SAMPLES WHERE ID=?",
                                             MessageThreadStatements::Match::anywhere);
        // The counter covers everything from the menu choice until the dialog is up, and goes out
        // of scope before later clicks cause reads of their own. Its text has to go on matching
        // the query that reads the full record: a count of zero says something only while it does.
        chooseCreateVariation (driver, id);
        window = driver.waitForWindow ("Create Variation");
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (sampleReads.count(), 0) << "opening the dialog read the library on the message thread";
    }
    // Key presses go to the window with the focus, so the dialog has to be in front before Escape
    // is sent.
    ASSERT_TRUE (WindowDriver::bringToFront (*window));
    driver.key (juce::KeyPress::escapeKey);
    EXPECT_TRUE (pumpUntil ([] { return WindowDriver::findWindow ("Create Variation") == nullptr; }));
    EXPECT_FALSE (main.isVariationBusy());
    // The focus comes back to the main window before the next dialog takes it.
    ASSERT_TRUE (WindowDriver::bringToFront (driver.window()));

    chooseCreateVariation (driver, id);
    window = driver.waitForWindow ("Create Variation");
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (WindowDriver::bringToFront (*window));
    auto* dialog = WindowDriver::find<CreateVariationDialog> (*window);
    ASSERT_NE (dialog, nullptr);
    // The controls are found by component name and then cast to their kind. The names "amount",
    // "count" and "class", together with "key" used further down, are therefore part of what the
    // dialog owes these tests; renaming one there means renaming it here.
    auto& knob = *dynamic_cast<juce::Slider*> (WindowDriver::findNamed (*dialog, "amount"));
    auto& count = *dynamic_cast<juce::Slider*> (WindowDriver::findNamed (*dialog, "count"));
    auto& classes = *dynamic_cast<juce::ComboBox*> (WindowDriver::findNamed (*dialog, "class"));
    EXPECT_EQ (knob.getValue(), 5.0);
    EXPECT_EQ (count.getValue(), 4.0);
    // The suffix marks a class the program picked. Once the user picks one from the menu it is
    // shown plain, which is why the comparison after the choice is with "Drum" alone.
    EXPECT_TRUE (classes.getText().endsWith (" (Auto)")) << classes.getText();

    driver.click (*WindowDriver::findButton (*dialog, "Loop"));
    // Held until the menu is up, as a hand does: a release that beats the menu to the
    // screen on a loaded machine sometimes leaves it closed at once.
    driver.press (classes);
    EXPECT_TRUE (pumpUntil ([] { return WindowDriver::isMenuShowing(); }));
    driver.release (classes);
    ASSERT_TRUE (driver.chooseMenuItem ("Drum"));
    EXPECT_EQ (classes.getText(), "Drum");

    // A drag of 60 pixels straight up raises the knob. How far depends on the slider's drag
    // sensitivity, so the result is read back and later compared with the request; the test fixes
    // no number beyond its being above the saved 5.
    driver.drag (knob, { 70, 70 }, { 70, 10 });
    const int amount = juce::roundToInt (knob.getValue());
    EXPECT_GT (amount, 5);
    // The dialog also shows the amount as text, so a label with exactly the rounded value must
    // exist after the drag.
    EXPECT_TRUE (WindowDriver::find<juce::Label> (*dialog, [&] (juce::Label& l) { return l.getText() == juce::String (amount); }));
    // The slider itself says at which x the value 6 lies, so the click lands on it whatever the
    // dialog's width; y is half the height.
    driver.click (count, juce::Point<int> ((int) count.getPositionOfValue (6.0), count.getHeight() / 2));
    EXPECT_EQ (count.getValue(), 6.0);
    driver.snapshot ("dialog", *window);

    // The job is under way once Create is up and the sample is read, on a worker: with every
    // reader busy a read on the message thread waits for the writer. Its start is caught as
    // it happens, since the helper may finish the job while the dialog goes away.
    auto* controller = main.getVariationController();
    ASSERT_NE (controller, nullptr);
    bool started = false;
    // The handler already installed is kept and called from the new one, so the window reacts to
    // the start of the job as it does outside the test.
    auto shown = controller->onJobStarted;
    controller->onJobStarted = [&started, shown] (const VariationJob& job)
    {
        started = true;
        shown (job);
    };
    {
        MessageThreadStatements sampleReads (main.getDatabase(), "MANUAL_KEY_INT FROM SAMPLES WHERE ID=?",
                                             MessageThreadStatements::Match::anywhere);
        auto& create = *WindowDriver::findButton (*dialog, "Create");
        driver.press (create);
        driver.release (create);
        // The wait sits inside the counter's scope on purpose: the read of the sample happens
        // between the press and the start of the job, and that is the stretch being watched.
        EXPECT_TRUE (pumpUntil ([&] { return started; }, 10000));
        EXPECT_EQ (sampleReads.count(), 0) << "the dialog's Create read the library on the message thread";
    }
    // The temporary handler refers to the local `started`, so the first one is put back before the
    // test goes on. The block above uses EXPECT and not ASSERT for this reason: a failed ASSERT
    // would leave the function before this line.
    controller->onJobStarted = shown;
    EXPECT_TRUE (pumpUntil ([] { return WindowDriver::findWindow ("Create Variation") == nullptr; }));
    // No wait for busy is needed first, since `started` has already shown that the job began. If
    // the helper has finished by now, this passes at once.
    ASSERT_TRUE (pumpUntil ([&] { return ! main.isVariationBusy(); }, 20000));

    const auto payload = lastGeneratePayload (log);
    // The amount is whatever the drag gave and the count is the clicked 6, not the saved 5 and 4.
    EXPECT_EQ ((int) payload["amount"], amount);
    EXPECT_EQ ((int) payload["count"], 6);
    EXPECT_EQ (payload["sound_type"].toString(), "loop");
    // The class and the type become one category: "Drum" from the menu and the "Loop" button give
    // "drum-loop".
    EXPECT_EQ (payload["variation_routing_category"].toString(), "drum-loop");
    // This test chooses neither a model nor a device, in the settings or in the dialog, so these
    // two are the values a request carries by default.
    EXPECT_EQ (payload["model_preset"].toString(), "vampnet");
    EXPECT_EQ (payload["device"].toString(), "auto");

    const auto made = exportFolder.findChildFiles (juce::File::findFiles, false, "Loop 07 - var *.wav");
    EXPECT_EQ (made.size(), 6);
    for (auto& file : made)
        EXPECT_TRUE (main.getDatabase().getSampleIdByFilepath (file.getFullPathName()).has_value());
    // The category is also written to the sample's own row. That is what lets the next opening of
    // the dialog show the choice again.
    const auto stored = main.getDatabase().getSampleFullRecord (id);
    ASSERT_TRUE (stored.has_value()) << "the sample's row is gone";
    EXPECT_EQ (stored->variationRoutingCategory, "drum-loop");

    // The class is offered again for this sample; Cancel asks for nothing.
    chooseCreateVariation (driver, id);
    window = driver.waitForWindow ("Create Variation");
    ASSERT_NE (window, nullptr);
    dialog = WindowDriver::find<CreateVariationDialog> (*window);
    ASSERT_NE (dialog, nullptr);
    // The stored "drum-loop" is taken apart again: the "Loop" button is on and the class reads
    // "Drum", without the "(Auto)" suffix because it was the user's choice.
    EXPECT_TRUE (WindowDriver::findButton (*dialog, "Loop")->getToggleState());
    EXPECT_EQ (dynamic_cast<juce::ComboBox*> (WindowDriver::findNamed (*dialog, "class"))->getText(), "Drum");
    driver.click (*WindowDriver::findButton (*dialog, "Cancel"));
    EXPECT_TRUE (pumpUntil ([] { return WindowDriver::findWindow ("Create Variation") == nullptr; }));
    EXPECT_FALSE (main.isVariationBusy());

    driver.close();
    EXPECT_TRUE (childProcesses().empty());
}

TEST (UIMainWindowVariationsGui, SetupDialogsSaveTheirKeysAndTestStartsTheHelper)
{
    VELTO_REQUIRE_PYTHON();
    // The starting values differ from what the dialogs are about to save, such as 4 against 8 and
    // "auto" against "cpu". A key that later holds the new value must have been written by the
    // dialog.
    ScopedGeneratorSettings settings ({ { "varCount", "4" },
                                        { "varDefaultPrompt", "" },
                                        { "generatorHelperScript", "" },
                                        { "generatorPython", "" },
                                        { "generatorModelCache", "" },
                                        { "generatorModelPreset", "vampnet" },
                                        { "generatorDevice", "auto" } });
    WindowDriver driver;
    auto& main = driver.main();
    auto* bridge = main.getGeneratorBridge();
    ASSERT_NE (bridge, nullptr);

    main.showGeneratorSetupDialog();
    auto* alert = waitForAlertNamed ("Variation Settings");
    ASSERT_NE (alert, nullptr);
    driver.click (*alert->getComboBoxComponent ("count"));
    ASSERT_TRUE (driver.chooseMenuItem ("8"));
    driver.typeInto (*alert->getTextEditor ("prompt"), "dusty tape");
    EXPECT_TRUE (driver.pressAlertButton ("Save"));
    // The same dialog is opened again below under the same title. Waiting until this one has gone
    // keeps the next wait from finding the old alert.
    EXPECT_TRUE (pumpUntil ([] { return WindowDriver::currentAlert() == nullptr; }));
    EXPECT_EQ (settings.saved ("varCount"), "8");
    EXPECT_EQ (settings.saved ("varDefaultPrompt"), "dusty tape");

    main.showGeneratorSetupDialog();
    ASSERT_NE (waitForAlertNamed ("Variation Settings"), nullptr);
    // The count shown on reopening comes from what was just saved, which closes the circle from
    // dialog to settings and back.
    EXPECT_EQ (WindowDriver::currentAlert()->getComboBoxComponent ("count")->getText(), "8");
    EXPECT_TRUE (driver.pressAlertButton ("Technical..."));
    alert = waitForAlertNamed ("Variation " + emDash + " Technical Setup");
    ASSERT_NE (alert, nullptr);
    driver.snapshot ("technical", *alert);
    driver.typeInto (*alert->getTextEditor ("script"), standInHelperScript().getFullPathName());
    driver.typeInto (*alert->getTextEditor ("python"), systemPython().getFullPathName());
    driver.click (*alert->getComboBoxComponent ("device"));
    ASSERT_TRUE (driver.chooseMenuItem ("cpu"));
    EXPECT_TRUE (driver.pressAlertButton ("Test"));

    // The report needs a longer wait than the other alerts because it appears after the helper has
    // been started and has answered.
    alert = waitForAlertNamed ("Variation Setup " + emDash + " Test", 15000);
    ASSERT_NE (alert, nullptr);
    const auto report = alert->getDescription();
    EXPECT_TRUE (report.contains (standInHelperScript().getFullPathName() + "  [OK]")) << report;
    // The verdict has to be the last thing in the report, after the lines about the files, hence
    // endsWith and not contains.
    EXPECT_TRUE (report.endsWith ("The helper answered: ready (standin-1.0). Variations should now be available.")) << report;
    // "Test" was pressed and not "Save", yet the fields are stored: testing a setup also keeps it.
    EXPECT_EQ (settings.saved ("generatorHelperScript"), standInHelperScript().getFullPathName());
    EXPECT_EQ (settings.saved ("generatorPython"), systemPython().getFullPathName());
    EXPECT_EQ (settings.saved ("generatorDevice"), "cpu");
    // The test runs on the window's own bridge, and the helper it started stays up afterwards,
    // ready for variations. No second start is needed.
    EXPECT_TRUE (pumpUntil ([&] { return bridge->getState() == GeneratorHelperBridge::ready; }, 15000));
    EXPECT_TRUE (main.isGeneratorHelperConfigured());
    EXPECT_TRUE (driver.pressAlertButton ("OK"));

    // The next opening shows the running helper.
    main.showGeneratorSetupDialog();
    ASSERT_NE (waitForAlertNamed ("Variation Settings"), nullptr);
    EXPECT_TRUE (driver.pressAlertButton ("Technical..."));
    alert = waitForAlertNamed ("Variation " + emDash + " Technical Setup");
    ASSERT_NE (alert, nullptr);
    EXPECT_TRUE (alert->getDescription().contains ("Helper: Ready   |   script + python found")) << alert->getDescription();
    EXPECT_TRUE (driver.pressAlertButton ("Cancel"));

    const int pid = bridge->getChildProcessId();
    driver.close();
    EXPECT_TRUE (processGone (pid));
    EXPECT_TRUE (childProcesses().empty());
}

// The technical window, its Save and its Test look at the helper's files off the message
// thread, where a drive that does not answer would hold the window; what they found is
// what they say.
TEST (UIMainWindowVariationsGui, TheTechnicalSetupLooksAtTheHelperFilesOffTheMessageThread)
{
    // No Python is needed here. The script is a text file with one comment in it and the
    // interpreter does not exist at first, so the test is about what is found on disk, not about
    // running anything.
    const auto root = makeTempFolder ("setup-looks");
    const auto script = root.getChildFile ("my_helper.py");
    ASSERT_TRUE (script.replaceWithText ("# helper\n"));
    const auto python = root.getChildFile ("bin/python");
    ScopedGeneratorSettings settings ({ { "generatorHelperScript", script.getFullPathName() },
                                        { "generatorPython", python.getFullPathName() } });
    WindowDriver driver;
    auto& main = driver.main();
    auto* bridge = main.getGeneratorBridge();
    ASSERT_NE (bridge, nullptr);
    // Held by pointer so that the counting can be ended and begun again around the test's own file
    // access. The slash at the end narrows the watched path to what lies inside the folder.
    auto looks = std::make_unique<MessageThreadFileLooks> (root.getFullPathName().toStdString() + "/");

    auto* alert = openTechnicalSetup (driver);
    ASSERT_NE (alert, nullptr);
    const auto message = WindowDriver::alertMessage (*alert);
    EXPECT_TRUE (message.contains ("|   python missing\n")) << message;
    EXPECT_TRUE (message.contains ("Script:  " + script.getFullPathName() + "\n")) << message;
    // The message above is right about both files, and still no look at them was counted on this
    // thread, so the looking was done elsewhere.
    EXPECT_EQ (looks->count(), 0) << looks->lastPath();

    alert->getTextEditor ("python")->clear();
    // A second missing path, different from the saved one. The "[NOT FOUND]" line naming it can
    // then come only from what was typed into the field.
    driver.typeInto (*alert->getTextEditor ("python"), root.getChildFile ("no-python").getFullPathName());
    EXPECT_TRUE (driver.pressAlertButton ("Test"));
    alert = waitForAlertNamed ("Variation Setup " + emDash + " Test", 15000);
    ASSERT_NE (alert, nullptr);
    const auto report = WindowDriver::alertMessage (*alert);
    EXPECT_TRUE (report.contains (script.getFullPathName() + "  [OK]")) << report;
    EXPECT_TRUE (report.contains (root.getChildFile ("no-python").getFullPathName() + "  [NOT FOUND]")) << report;
    EXPECT_TRUE (driver.pressAlertButton ("OK"));
    // Covers "Test" as well: the counter has run since before the dialog first opened.
    EXPECT_EQ (looks->count(), 0) << looks->lastPath();

    // Once the interpreter is there (the test's own look at it is not the window's), saving
    // it hands the helper to the bridge.
    looks.reset();
    // Creates an empty file, and the "bin" folder above it. That is enough for this test, which
    // needs the path to exist and does not run it.
    ASSERT_TRUE (python.create());
    looks = std::make_unique<MessageThreadFileLooks> (root.getFullPathName().toStdString() + "/");
    alert = openTechnicalSetup (driver);
    ASSERT_NE (alert, nullptr);
    alert->getTextEditor ("python")->clear();
    driver.typeInto (*alert->getTextEditor ("python"), python.getFullPathName());
    EXPECT_TRUE (driver.pressAlertButton ("Save"));
    // The paths reach the bridge some time after the button is pressed, since the files are first
    // looked at on another thread. The test waits for both to arrive.
    EXPECT_TRUE (pumpUntil ([&] { return bridge->scriptPath == script && bridge->pythonPath == python; }));
    EXPECT_TRUE (main.isGeneratorHelperConfigured());
    EXPECT_EQ (looks->count(), 0) << looks->lastPath();
    // "Save" hands the paths over and leaves it at that; unlike "Test", it starts no helper.
    EXPECT_EQ (bridge->getState(), GeneratorHelperBridge::stopped);
}

TEST (UIMainWindowVariationsGui, TestInTechnicalSetupReportsWhatTheHelperSaid)
{
    VELTO_REQUIRE_PYTHON();
    ScopedGeneratorSettings settings ({ { "generatorHelperScript", "" }, { "generatorPython", "" } });
    // Empty for now; the loop sets the mode for each case. It is declared before the driver so
    // that it outlasts the window.
    ScopedEnvironment environment;
    WindowDriver driver;
    auto& main = driver.main();
    auto* bridge = main.getGeneratorBridge();
    // Keeps the case of the silent helper short. The value also shows in the report: 2000 ms is
    // the "2 s" in the expected text below, so the two have to be changed together.
    bridge->timing.setupStatusTimeoutMs = 2000;

    struct Case
    {
        const char* mode;
        juce::StringArray says;
    };
    // One case for each way a test can end: an answer, silence until the limit, and a helper that
    // exits first. In the last two the report also quotes the helper's own output, so the user can
    // see why it failed.
    const Case cases[] = {
        { "normal", { "The helper answered: ready (standin-1.0). Variations should now be available." } },
        { "never_ready", { "The helper started but did not answer \"setup_status\" within 2 s.", "stand-in helper starting" } },
        { "import_error", { "The helper stopped before it answered.", "Its last error output:",
                            "ModuleNotFoundError: No module named 'velto_standin_missing_model'" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        // A process receives its environment when it starts, so the mode is set before "Test"
        // launches the helper for this case.
        environment.set ("VELTO_STANDIN_MODE", c.mode);
        auto* alert = openTechnicalSetup (driver);
        ASSERT_NE (alert, nullptr);
        typeStandInHelper (driver, *alert);
        EXPECT_TRUE (driver.pressAlertButton ("Test"));

        // No verdict before the helper has spoken (or failed to within the limit).
        alert = waitForAlertNamed ("Variation Setup " + emDash + " Test", 15000);
        ASSERT_NE (alert, nullptr);
        const auto report = WindowDriver::alertMessage (*alert);
        EXPECT_TRUE (report.contains (standInHelperScript().getFullPathName() + "  [OK]")) << report;
        EXPECT_FALSE (report.contains ("Helper started.")) << report;
        for (auto& line : c.says)
            EXPECT_TRUE (report.contains (line)) << report;
        EXPECT_TRUE (driver.pressAlertButton ("OK"));
        // The next round waits for alerts with these same titles, so this one has to be gone
        // before the loop goes on.
        EXPECT_TRUE (pumpUntil ([] { return WindowDriver::currentAlert() == nullptr; }));
    }
    bridge->stop();
    driver.close();
    EXPECT_TRUE (childProcesses().empty());
}

// "Test" in the technical setup replaces the running helper. One that ignores "shutdown" and
// SIGTERM takes the whole grace and a kill to go; the window goes on meanwhile, and the
// verdict is the new helper's, never the old one's.
TEST (UIMainWindowVariationsGui, TestingTheSetupDoesNotWaitForAHelperThatIgnoresShutdown)
{
    VELTO_REQUIRE_PYTHON();
    const auto log = makeTempFolder ("window-setup-replace").getChildFile ("helper.log");
    ScopedGeneratorSettings settings ({ { "generatorHelperScript", standInHelperScript().getFullPathName() },
                                        { "generatorPython", systemPython().getFullPathName() } });
    // The version is the name tag of this helper. The one started later carries another, so the
    // report tells which of the two answered.
    ScopedEnvironment environment ({ { "VELTO_STANDIN_MODE", "ignore_shutdown" },
                                     { "VELTO_STANDIN_VERSION", "old-helper" },
                                     { "VELTO_STANDIN_LOG", log.getFullPathName() } });
    WindowDriver driver;
    auto& main = driver.main();
    auto* bridge = main.getGeneratorBridge();
    ASSERT_NE (bridge, nullptr);
    // Well past the watchdog's threshold, well inside the waits below.
    bridge->timing.shutdownGraceMs = 3000;
    // Asking takes up to 3000 ms and SIGTERM another 300 ms before the kill, about 3.3 s in all. A
    // message thread that waited for this would be stuck for more than three times the watchdog's
    // 1000 ms, while the 15 s waits still leave ample room.
    bridge->timing.terminateGraceMs = 300;
    ASSERT_TRUE (bridge->start().wasOk());
    ASSERT_TRUE (pumpUntil ([&] { return bridge->getState() == GeneratorHelperBridge::ready; }, 15000));
    // Remembered because the bridge will report the new helper's id after the replacement, and the
    // old process has to be followed to its end.
    const int oldPid = bridge->getChildProcessId();

    // The running helper keeps the environment it was started with and goes on ignoring the
    // shutdown. Only a process started from here on sees the new mode and version.
    environment.set ("VELTO_STANDIN_MODE", "normal");
    environment.set ("VELTO_STANDIN_VERSION", "new-helper");
    auto* alert = openTechnicalSetup (driver);
    ASSERT_NE (alert, nullptr);
    typeStandInHelper (driver, *alert);
    // Started after the dialog has been opened and filled in, so that a stall found by it belongs
    // to the replacement and not to the preparation.
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    EXPECT_TRUE (driver.pressAlertButton ("Test"));
    alert = waitForAlertNamed ("Variation Setup " + emDash + " Test", 15000);
    // Stopped and checked before the assertion on the alert. If the report did not come, a stall
    // that explains it is still printed.
    watchdog.stop();
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the old helper";
    ASSERT_NE (alert, nullptr);
    const auto report = WindowDriver::alertMessage (*alert);
    EXPECT_TRUE (report.contains ("The helper answered: ready (new-helper).")) << report;
    // A different id shows that the answer came from a new process, besides the version in the
    // report.
    EXPECT_NE (bridge->getChildProcessId(), oldPid);
    EXPECT_TRUE (driver.pressAlertButton ("OK"));

    // The old one is signalled, killed and reaped on its own; the new one runs on.
    EXPECT_TRUE (pumpUntil ([&] { return processGone (oldPid); }, 15000));
    // On POSIX systems a killed child stays behind as a zombie until its parent waits for it. An
    // empty list means the old helper was collected as well as killed.
    EXPECT_TRUE (pumpUntil ([&] { return zombieChildren().empty(); }, 15000));
    // Both helpers write to the same log, but the new one is still running and was not told to
    // stop, so this line is the old one's.
    EXPECT_TRUE (readLogLines (log).contains ("sigterm"));
    EXPECT_EQ (bridge->getState(), GeneratorHelperBridge::ready);
    EXPECT_FALSE (processGone (bridge->getChildProcessId()));
    driver.close();
    EXPECT_TRUE (childProcesses().empty());
}

TEST (UIMainWindowVariationsGui, VariationSettingsFeedTheRequest)
{
    VELTO_REQUIRE_PYTHON();
    const auto folder = makeTempFolder ("window-settings-request");
    const auto exportFolder = folder.getChildFile ("Generated");
    exportFolder.createDirectory();
    const auto sample = folder.getChildFile ("Samples/Pad 03.wav");
    sample.getParentDirectory().createDirectory();
    writeMono (sample, sine (330.0, 0.5, 44100.0));
    const auto log = folder.getChildFile ("helper.log");
    ScopedEnvironment environment ({ { "VELTO_STANDIN_LOG", log.getFullPathName() } });
    // The model and device start at values other than those chosen below, so the request can match
    // only if the saved choices reach it.
    ScopedGeneratorSettings settings ({ { "generatorHelperScript", standInHelperScript().getFullPathName() },
                                        { "generatorPython", systemPython().getFullPathName() },
                                        { "defaultExportFolder", exportFolder.getFullPathName() },
                                        { "varCount", "1" },
                                        { "varDefaultPrompt", "" },
                                        { "generatorModelPreset", "vampnet" },
                                        { "generatorDevice", "auto" } });
    WindowDriver driver;
    auto& main = driver.main();
    const int id = addLibrarySample (main, sample);
    ASSERT_GE (id, 0);

    // The user sets a model, a device and a default prompt in "Variation Settings".
    auto* alert = openVariationSettings (driver);
    ASSERT_NE (alert, nullptr);
    driver.click (*alert->getComboBoxComponent ("preset"));
    ASSERT_TRUE (driver.chooseMenuItem ("musicgen-medium"));
    driver.click (*alert->getComboBoxComponent ("device"));
    ASSERT_TRUE (driver.chooseMenuItem ("cpu"));
    driver.typeInto (*alert->getTextEditor ("prompt"), "dusty tape");
    EXPECT_TRUE (driver.pressAlertButton ("Save"));
    // The dialog has to be gone before the row's menu is used for the variation.
    EXPECT_TRUE (pumpUntil ([] { return WindowDriver::currentAlert() == nullptr; }));

    // Then asks for a variation; the request carries them.
    chooseCreateVariation (driver, id);
    auto* window = driver.waitForWindow ("Create Variation");
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (WindowDriver::bringToFront (*window));
    auto* dialog = WindowDriver::find<CreateVariationDialog> (*window);
    ASSERT_NE (dialog, nullptr);
    // Nothing is changed in the dialog before "Create", so the prompt, model and device in the
    // request come from the saved settings.
    driver.click (*WindowDriver::findButton (*dialog, "Create"));
    EXPECT_TRUE (pumpUntil ([] { return WindowDriver::findWindow ("Create Variation") == nullptr; }));
    // Waits for the command in the helper's log and not for the busy flag. Once the command is
    // there the job has begun, so the later wait for "not busy" cannot pass before it started.
    ASSERT_TRUE (pumpUntil ([&] { return lastGeneratePayload (log).isObject(); }, 20000));
    const auto payload = lastGeneratePayload (log);
    EXPECT_EQ (payload["model_preset"].toString(), "musicgen-medium");
    EXPECT_EQ (payload["device"].toString(), "cpu");
    EXPECT_EQ (payload["prompt"].toString(), "dusty tape");
    ASSERT_TRUE (pumpUntil ([&] { return ! main.isVariationBusy(); }, 20000));

    // The new files are analysed; the background requests that follow carry the device too.
    juce::String preEncode;
    // The line is picked out inside the condition itself, so the text that ends the wait is the
    // text parsed below. If several lines match, the last is used. The limit is longer because
    // this request follows the analysis of the new files.
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                for (auto& line : readLogLines (log))
                                    if (line.startsWith ("pre_encode_payload "))
                                        preEncode = line.fromFirstOccurrenceOf ("pre_encode_payload ", false, false);
                                return preEncode.isNotEmpty();
                            },
                            30000));
    EXPECT_EQ (juce::JSON::parse (preEncode)["device"].toString(), "cpu");
    driver.close();
    EXPECT_TRUE (childProcesses().empty());
}

// A tempo and key set by hand are the sample's for a variation too: the dialog offers the key
// set by hand as the original (a Create without change shifts nothing), and the helper is
// told that key and tempo. The detected ones (C, 96) differ from them (F#, 87).
TEST (UIMainWindowVariationsGui, ATempoAndKeySetByHandAreTheSourcesForAVariation)
{
    VELTO_REQUIRE_PYTHON();
    const auto folder = makeTempFolder ("window-hand-key");
    const auto exportFolder = folder.getChildFile ("Generated");
    exportFolder.createDirectory();
    const auto sample = folder.getChildFile ("Samples/Keys 11.wav");
    sample.getParentDirectory().createDirectory();
    // A C tone: the window's own analysis, landing any time, finds C again, never F#.
    writeMono (sample, sine (261.63, 0.5, 44100.0));
    const auto log = folder.getChildFile ("helper.log");
    ScopedEnvironment environment ({ { "VELTO_STANDIN_LOG", log.getFullPathName() } });

    ScopedGeneratorSettings settings ({ { "generatorHelperScript", standInHelperScript().getFullPathName() },
                                        { "generatorPython", systemPython().getFullPathName() },
                                        { "defaultExportFolder", exportFolder.getFullPathName() },
                                        { "varCount", "1" } });
    WindowDriver driver;
    auto& main = driver.main();
    const int id = addLibrarySample (main, sample);
    ASSERT_GE (id, 0);
    auto& database = main.getDatabase();
    // Writes the detected values straight into their columns, as an analysis would leave them. Key
    // 0 is C.
    ASSERT_TRUE (database.execSql (("UPDATE SAMPLES SET BPM_INT=96, KEY_INT=0 WHERE ID=" + juce::String (id) + ";").toRawUTF8()));
    // Keys count semitones up from C, so 6 is F#: C 0, C# 1, D 2, D# 3, E 4, F 5, F# 6. The values
    // set by hand lie beside the detected ones and have to win over them.
    database.setManualBpmKey ({ id }, 87, 6);

    chooseCreateVariation (driver, id);
    auto* window = driver.waitForWindow ("Create Variation");
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (WindowDriver::bringToFront (*window));
    auto* dialog = WindowDriver::find<CreateVariationDialog> (*window);
    ASSERT_NE (dialog, nullptr);
    auto& keys = *dynamic_cast<juce::ComboBox*> (WindowDriver::findNamed (*dialog, "key"));
    // The "(original)" mark sits on the key set by hand. Had the dialog taken the detected key,
    // the entry would name C, and leaving it alone would mean something else to the helper.
    EXPECT_EQ (keys.getText(), "F# (original)");
    EXPECT_TRUE (keys.isEnabled());

    auto& create = *WindowDriver::findButton (*dialog, "Create");
    driver.press (create);
    driver.release (create);
    EXPECT_TRUE (pumpUntil ([] { return WindowDriver::findWindow ("Create Variation") == nullptr; }));
    // The job starts once the sample is read off the message thread.
    ASSERT_TRUE (pumpUntil ([&] { return lastGeneratePayload (log).isObject(); }, 20000));
    ASSERT_TRUE (pumpUntil ([&] { return ! main.isVariationBusy(); }, 20000));

    const auto payload = lastGeneratePayload (log);
    // Source and target are both F#, so the shift is exactly 0. Mixing the detected C with the F#
    // set by hand would give a shift other than 0 here.
    EXPECT_EQ ((double) payload["pitch_shift_st"], 0.0) << "a Create without change shifted the source";
    EXPECT_EQ (payload["musical_key"].toString(), "F#");
    EXPECT_EQ ((int) payload["source_key_int"], 6);
    EXPECT_EQ ((int) payload["bpm"], 87);
    // The tempo also goes into the prompt as text, and there too it must be the 87 set by hand and
    // not the detected 96.
    EXPECT_TRUE (payload["prompt"].toString().contains ("87 bpm")) << payload["prompt"].toString();

    driver.close();
    EXPECT_TRUE (childProcesses().empty());
}

namespace
{
// Upward zero crossings per second between `from` and `to` seconds: a sine's frequency.
double crossingsPerSecond (const juce::AudioBuffer<float>& audio, double rate, double from, double to)
{
    // The end is held to the length of the audio; `from` has to lie before that end. At 44100 Hz,
    // 0.2 s to 1.2 s gives samples 8820 to 52920, a span of one second.
    const int first = (int) (from * rate), last = juce::jmin (audio.getNumSamples(), (int) (to * rate));
    int crossings = 0;
    // Starts one past the first sample because each step looks back at the one before. A sample of
    // exactly zero counts once: in -0.1, 0.0, 0.1 the step to 0.0 is a crossing, and the step from
    // it is not.
    for (int i = first + 1; i < last; ++i)
        if (audio.getSample (0, i - 1) < 0.0f && audio.getSample (0, i) >= 0.0f)
            ++crossings;
    // Divides by the seconds really covered, so a range cut short at the end still gives a
    // frequency. The count is a whole number, so over one second the result can be off by about 1
    // Hz.
    return crossings / ((last - first) / rate);
}
} // namespace

// A variation starts from the sample as the editor plays it. With tempo sync on, a loop of 87
// BPM in A (both set by hand) plays stretched to the transport's 120 at its own pitch: the generator is given
// that (the source rendered 87/120 as long, the stretch in "pitch_shift_st"), from a 48 kHz
// file; a target key moves its pitch on top, not its length.
TEST (UIMainWindowVariationsGui, AVariationOfALoopPlayedInTempoSyncStartsFromItStretched)
{
    VELTO_REQUIRE_PYTHON();
    const auto folder = makeTempFolder ("window-synced");
    const auto exportFolder = folder.getChildFile ("Generated");
    exportFolder.createDirectory();
    const auto sample = folder.getChildFile ("Samples/Loop 87.wav");
    sample.getParentDirectory().createDirectory();
    // 220 Hz is A3, which fits the key set by hand below. The same tone goes to both channels of a
    // 48 kHz, 24-bit file, a rate that differs from the rendered one.
    const auto tone = sine (220.0, 2.0, 48000.0);
    ASSERT_TRUE (writeAudioFile (sample, { tone, tone }, { 48000.0, 2, 24 }));
    const auto log = folder.getChildFile ("helper.log");
    // The helper waits after its first file, while the rendered source is still there.
    const auto gate = folder.getChildFile ("gate");
    ScopedEnvironment environment ({ { "VELTO_STANDIN_LOG", log.getFullPathName() },
                                     { "VELTO_STANDIN_GATE", gate.getFullPathName() } });

    // Sync starts switched off, so that the click in the tempo menu is what turns it on; the
    // transport's 120 BPM is already set.
    ScopedGeneratorSettings settings ({ { "generatorHelperScript", standInHelperScript().getFullPathName() },
                                        { "generatorPython", systemPython().getFullPathName() },
                                        { "defaultExportFolder", exportFolder.getFullPathName() },
                                        { "varCount", "1" },
                                        { "transportBpm", "120" },
                                        { "bpmSyncEnabled", "0" } });
    WindowDriver driver;
    auto& main = driver.main();
    const int id = addLibrarySample (main, sample);
    ASSERT_GE (id, 0);
    // Set by hand: the window's own analysis of the new row must not move them.
    main.getDatabase().setManualBpmKey ({ id }, 87, 9);
    // Runs the filter again with the same search text so that the table fetches its rows anew,
    // with the tempo and key just set.
    main.getBrowserController()->applyFilter (main.getSearchText());

    // The row clicked, as a user auditions it; then "Sync" from the transport tempo's menu.
    int row = -1;
    // Rows load in the background, so one may still be absent from the cache or carry the old
    // tempo. The row is accepted only when its id matches and its effective tempo is already 87.
    ASSERT_TRUE (pumpUntil ([&]
    {
        auto& browser = *main.getBrowserController();
        for (int r = 0; r < browser.rowCount.load(); ++r)
            if (auto record = browser.cache.getRow (r); record.has_value() && record->id == id && record->effectiveBpm() == 87)
                row = r;
        return row >= 0;
    }, 10000));
    auto& table = *main.getSampleTableListBox();
    ASSERT_TRUE (WindowDriver::bringToFront (driver.window()));
    driver.click (table, table.getCellPosition (SampleTableModel::nameColumn, row, true).getCentre());
    // Both have to have caught up with the click: the sample must be the active one, and the panel
    // must know that it has a tempo, before sync is chosen from its menu.
    ASSERT_TRUE (pumpUntil ([&] { return main.getActiveSample()->currentSampleId == id && main.getSettingsPanel()->sampleHasTempo; }));
    auto& strip = *main.getSettingsPanel();
    ASSERT_FALSE (driver.openMenu ([&] { driver.rightClick (strip.bpmLabel); }).empty());
    ASSERT_TRUE (driver.chooseMenuItem ("Sync"));
    // 120 / 87 is about 1.379. Waiting for the engine to reach this ratio makes sure that the
    // sample is playing in sync before a variation is asked of it.
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (main.getAudioEngine().pitchRatio.load() - 120.0 / 87.0) < 1e-9; }));

    struct Case
    {
        const char* key; // chosen in the dialog; empty: left at the original
        double hz;       // the tone of the rendered source
    };
    // A3 up three semitones to C4.
    for (const auto& c : { Case { "", 220.0 }, Case { "C", 220.0 * std::pow (2.0, 3.0 / 12.0) } })
    {
        SCOPED_TRACE (juce::String ("target key ") + c.key);
        // Both are left over from the round before. An existing gate file would let the helper run
        // straight through, and an old command in the log would end the wait for the new one at
        // once.
        gate.deleteFile();
        log.deleteFile();
        ASSERT_TRUE (WindowDriver::bringToFront (driver.window()));
        chooseCreateVariation (driver, id);
        auto* window = driver.waitForWindow ("Create Variation");
        ASSERT_NE (window, nullptr);
        ASSERT_TRUE (WindowDriver::bringToFront (*window));
        auto* dialog = WindowDriver::find<CreateVariationDialog> (*window);
        ASSERT_NE (dialog, nullptr);
        auto& keys = *dynamic_cast<juce::ComboBox*> (WindowDriver::findNamed (*dialog, "key"));
        EXPECT_EQ (keys.getText(), "A (original)");
        if (juce::String (c.key).isNotEmpty())
        {
            driver.press (keys);
            EXPECT_TRUE (pumpUntil ([] { return WindowDriver::isMenuShowing(); }));
            driver.release (keys);
            ASSERT_TRUE (driver.chooseMenuItem (c.key));
            // A chosen target key is shown without the "(original)" mark, which belongs to the
            // sample's own key.
            ASSERT_EQ (keys.getText(), c.key);
        }
        auto& create = *WindowDriver::findButton (*dialog, "Create");
        driver.press (create);
        driver.release (create);
        EXPECT_TRUE (pumpUntil ([] { return WindowDriver::findWindow ("Create Variation") == nullptr; }));
        ASSERT_TRUE (pumpUntil ([&] { return lastGeneratePayload (log).isObject(); }, 20000));

        // The figures for stretch and length are the same for both cases; the tone alone differs.
        // With the key left at A it is 220 Hz, and with C it is 220 x 2^(3/12), about 261.6 Hz.
        // The change of key is thus already in the rendered audio and is not added to
        // "pitch_shift_st".
        const auto payload = lastGeneratePayload (log);
        // 120/87 as semitones of speed: 12 log2 (120/87) = 5.567.
        EXPECT_NEAR ((double) payload["pitch_shift_st"], 12.0 * std::log2 (120.0 / 87.0), 1e-6);
        const juce::File source (payload["source_path"].toString());
        EXPECT_NE (source, sample) << "the loop was handed over unstretched";
        // Starts at 0 so that the assertion below can tell when no rate was filled in, before it
        // is used as a divisor.
        double rate = 0.0;
        const auto rendered = readAudioFile (source, &rate);
        ASSERT_GT (rate, 0.0) << source.getFullPathName();
        // Rendered at 44.1 kHz: 2 s x 87/120 = 1.45 s; the stretcher's edges within 10 ms.
        EXPECT_NEAR (rendered.getNumSamples() / rate, 2.0 * 87.0 / 120.0, 0.01);
        // Counted over a second clear of the edges: within 2 Hz of the tone.
        EXPECT_NEAR (crossingsPerSecond (rendered, rate, 0.2, 1.2), c.hz, 2.0);

        // Lets the helper go on. This has to come after the rendered file has been read and
        // measured, since the file is there for the job and may not outlast it.
        gate.create();
        ASSERT_TRUE (pumpUntil ([&] { return ! main.isVariationBusy(); }, 20000));
    }

    driver.close();
    EXPECT_TRUE (childProcesses().empty());
}
