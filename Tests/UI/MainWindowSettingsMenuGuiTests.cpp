// The gear button's settings menu in the composed window, chosen with the mouse: an export
// format that is stored and ticked the next time, a user theme that re-colours the window,
// the rulers, the scroll-sensitivity call-out that changes wheel scrolling at once and after
// a reopen, the library doctor's entry, and the tools: auto-tagging, the pack builder and the
// rescan of missing files.
#include "RepairWindowSupport.h"
#include "Controllers/SampleBrowserController.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/HeldFileLook.h"
#include "Support/MessageThreadFileLooks.h"
#include "Support/WindowDriver.h"
#include "ThemeTestSupport.h"
#include "UI/AppSettings.h"
#include "UI/MainComponent.h"
#include "UI/SettingsPanel.h"
#include "UI/ThemeManager.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
std::vector<WindowDriver::MenuItem> openGear (WindowDriver& ui)
{
    auto* strip = ui.main().getSettingsPanel();
    EXPECT_NE (strip, nullptr);
    return ui.openMenu ([&] { ui.click (strip->gearButton); });
}

bool choose (WindowDriver& ui, const juce::StringArray& path)
{
    if (openGear (ui).empty())
        return false;
    return ui.chooseMenuPath (path);
}

void storeExportFolder (const juce::File& folder)
{
    juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
    props.setValue ("defaultExportFolder", folder.getFullPathName());
    EXPECT_TRUE (props.save());
}
} // namespace

// The stored export folder is looked at off the message thread when the window opens, where
// a drive that does not answer would hold it: one still there is kept, one gone is forgotten
// and the menu says so.
TEST (UIMainWindowSettingsMenuGui, TheStoredExportFolderIsLookedAtOffTheMessageThread)
{
    const auto root = makeTempFolder ("stored-export");
    const auto kept = root.getChildFile ("Kept");
    ASSERT_TRUE (kept.createDirectory());
    const auto gone = root.getChildFile ("Gone");
    for (const auto& [folder, isThere] : { std::pair (kept, true), std::pair (gone, false) })
    {
        SCOPED_TRACE (folder.getFileName());
        storeExportFolder (folder);
        MessageThreadFileLooks looks (root.getFullPathName().toStdString() + "/");
        WindowDriver ui { { 1200, 900 } };
        auto& main = ui.main();
        const auto shown = isThere ? "Current: " + kept.getFullPathName() : juce::String ("Current: (System temp)");
        if (! isThere)
            EXPECT_TRUE (ui.waitUntil ([&] { return main.getDefaultExportFolder().isEmpty(); }));
        pumpFor (200);
        EXPECT_EQ (main.getDefaultExportFolder(), isThere ? kept.getFullPathName() : juce::String());
        ASSERT_TRUE (choose (ui, { "Default Export Folder" }));
        EXPECT_TRUE (ui.waitUntil ([&] { return WindowDriver::findMenuItem (shown).has_value(); })) << shown;
        WindowDriver::dismissMenus();
        EXPECT_EQ (looks.count(), 0) << looks.lastPath();
    }
}

// "Choose Folder..." opens its chooser in the stored folder once a look off the message
// thread has found it there; a drive that does not answer within the limit is not waited
// for, and the chooser opens in the home folder.
TEST (UIMainWindowSettingsMenuGui, TheExportFolderChooserOpensWithoutLookingOnTheMessageThread)
{
    const auto title = juce::String ("Choose default export folder");
    const auto folder = makeTempFolder ("chooser-start").getChildFile ("Exports");
    ASSERT_TRUE (folder.createDirectory());
    storeExportFolder (folder);
    WindowDriver ui { { 1200, 900 } };
    auto& main = ui.main();
    pumpFor (300); // the window's own look at the stored folder
    ASSERT_EQ (main.getDefaultExportFolder(), folder.getFullPathName());
    const auto chooserRoot = [&] (juce::Component& chooser)
    {
        auto* browser = WindowDriver::find<juce::FileBrowserComponent> (chooser);
        return browser != nullptr ? browser->getRoot() : juce::File();
    };

    {
        MessageThreadFileLooks looks (folder.getFullPathName().toStdString());
        HeldFileLook stalled (folder.getFullPathName().toStdString());
        ASSERT_TRUE (choose (ui, { "Default Export Folder", "Choose Folder..." }));
        ASSERT_TRUE (ui.waitUntil ([&] { return stalled.step.entered.load(); }));
        // Held, the look cannot answer: the chooser opens once the limit has passed.
        auto* chooser = ui.waitForWindow (title, 5000);
        ASSERT_NE (chooser, nullptr);
        EXPECT_EQ (looks.count(), 0) << looks.lastPath();
        EXPECT_EQ (chooserRoot (*chooser), juce::File::getSpecialLocation (juce::File::userHomeDirectory));

        // The look's late answer opens nothing more.
        ASSERT_TRUE (ui.pressButton (*chooser, "Cancel"));
        ASSERT_TRUE (ui.waitUntil ([&] { return WindowDriver::findWindow (title) == nullptr; }));
        stalled.step.release();
        pumpFor (300);
        EXPECT_EQ (WindowDriver::findWindow (title), nullptr);
    }

    ASSERT_TRUE (choose (ui, { "Default Export Folder", "Choose Folder..." }));
    auto* chooser = ui.waitForWindow (title, 5000);
    ASSERT_NE (chooser, nullptr);
    EXPECT_EQ (chooserRoot (*chooser), folder);
    ASSERT_TRUE (ui.pressButton (*chooser, "Cancel"));
    EXPECT_TRUE (ui.waitUntil ([&] { return WindowDriver::findWindow (title) == nullptr; }));
    EXPECT_EQ (main.getDefaultExportFolder(), folder.getFullPathName());
}

TEST (UIMainWindowSettingsMenuGui, ExportFormatIsStoredAndTickedNextTime)
{
    WindowDriver ui { { 1200, 900 } };
    ASSERT_TRUE (choose (ui, { "Bit Depth", "24-bit" }));
    {
        AppSettings stored;
        EXPECT_EQ (stored.read().exportBitDepth, 24);
    }

    ASSERT_FALSE (openGear (ui).empty());
    ASSERT_TRUE (ui.chooseMenuPath ({ "Bit Depth" }));
    ASSERT_TRUE (ui.waitUntil ([] { return WindowDriver::findMenuItem ("24-bit").has_value(); }));
    EXPECT_TRUE (WindowDriver::findMenuItem ("24-bit")->ticked);
    EXPECT_FALSE (WindowDriver::findMenuItem ("Original")->ticked);
    WindowDriver::dismissMenus();

    // Survives a restart.
    ui.reopen();
    ASSERT_TRUE (choose (ui, { "Channels", "Mono" }));
    AppSettings stored;
    EXPECT_EQ (stored.read().exportBitDepth, 24);
    EXPECT_EQ (stored.read().exportChannels, 1);
}

TEST (UIMainWindowSettingsMenuGui, AUserThemeRecoloursTheWindowAndLightBringsItBack)
{
    {
        // A saved user theme with a dark background.
        ThemeManager themes;
        for (int i = 0; i < (int) ThemeManager::roles().size(); ++i)
            if (ThemeManager::roles()[(size_t) i].key == "bg")
                themes.setRole (i, juce::Colour (0xff101820));
        ASSERT_TRUE (themes.saveAs ("Night"));
    }
    WindowDriver ui { { 1200, 900 } };
    auto& main = ui.main();
    const auto probe = juce::Point<int> (main.getWidth() - 5, main.getHeight() - 5);
    const auto light = WindowDriver::pixelAt (main, probe);
    // The list read when the window opened.
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getKnownThemeNames().contains ("Night"); }));

    ASSERT_TRUE (choose (ui, { "Theme (Light)", "Night" }));
    EXPECT_TRUE (ui.waitUntil ([&] { return WindowDriver::pixelAt (main, probe) != light; }))
        << WindowDriver::pixelAt (main, probe).toDisplayString (true);
    EXPECT_EQ (main.getThemeManager().name, "Night");

    ASSERT_TRUE (choose (ui, { "Theme (Night)", "Light" }));
    EXPECT_TRUE (ui.waitUntil ([&] { return WindowDriver::pixelAt (main, probe) == light; }));
}

// The gear menu offers the themes listed off the message thread when the window opened, and
// a theme chosen there is read off it too. One whose file has gone meanwhile is said so; the
// theme in use stays, and the menu no longer offers it.
TEST (UIMainWindowSettingsMenuGui, ThemesAreListedAndReadOffTheMessageThread)
{
    const auto midnight = midnightPalette();
    writeThemeFile ("Dusk", midnight);
    const auto eve = writeThemeFile ("Eve", ThemeManager::lightPreset());
    auto looks = std::make_unique<MessageThreadFileLooks> (AppPaths::themesFolder().getFullPathName().toStdString() + "/");
    WindowDriver ui { { 1200, 900 } };
    auto& main = ui.main();
    // The list read when the window opened.
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getKnownThemeNames().size() == 2; }));

    ASSERT_TRUE (choose (ui, { "Theme (Light)" }));
    EXPECT_TRUE (ui.waitUntil ([] { return WindowDriver::findMenuItem ("Eve").has_value(); }));
    ASSERT_TRUE (ui.chooseMenuPath ({ "Dusk" }));
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getPalette().bg == midnight.bg; }));
    EXPECT_EQ (main.getThemeManager().name, "Dusk");

    EXPECT_EQ (looks->count(), 0) << looks->lastPath();
    // Gone behind the window's back (the test's own look at it is not the window's).
    looks.reset();
    ASSERT_TRUE (eve.deleteFile());
    looks = std::make_unique<MessageThreadFileLooks> (AppPaths::themesFolder().getFullPathName().toStdString() + "/");
    ASSERT_TRUE (choose (ui, { "Theme (Dusk)", "Eve" }));
    auto* alert = ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Theme Not Found");
    EXPECT_TRUE (WindowDriver::alertMessage (*alert).startsWith ("The theme \"Eve\" is no longer in the themes folder"))
        << WindowDriver::alertMessage (*alert);
    ASSERT_TRUE (ui.pressAlertButton ("OK"));
    EXPECT_EQ (main.getThemeManager().name, "Dusk");
    EXPECT_EQ (main.getPalette().bg, midnight.bg);
    EXPECT_EQ (readSetting ("activeTheme").toString(), "Dusk");

    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.getKnownThemeNames().contains ("Eve"); }));
    ASSERT_TRUE (choose (ui, { "Theme (Dusk)" }));
    EXPECT_TRUE (ui.waitUntil ([] { return WindowDriver::findMenuItem ("Dusk").has_value(); }));
    EXPECT_FALSE (WindowDriver::findMenuItem ("Eve").has_value());
    WindowDriver::dismissMenus();
    EXPECT_EQ (looks->count(), 0) << looks->lastPath();
}

TEST (UIMainWindowSettingsMenuGui, RulersMenuShowsAndHidesTheSamplesRuler)
{
    WindowDriver ui { { 1200, 900 } };
    auto* samples = ui.main().getSamplesRuler();
    ASSERT_NE (samples, nullptr);
    EXPECT_FALSE (samples->isVisible());
    ASSERT_TRUE (choose (ui, { "Rulers", "Samples" }));
    EXPECT_TRUE (ui.waitUntil ([&] { return samples->isVisible(); }));
    ASSERT_TRUE (choose (ui, { "Rulers", "Samples" }));
    EXPECT_TRUE (ui.waitUntil ([&] { return ! samples->isVisible(); }));
}

TEST (UIMainWindowSettingsMenuGui, ScrollSensitivityCalloutChangesWheelScrollingNowAndAfterAReopen)
{
    SampleTableListBox::sScrollSensitivity = 1.0f;
    WindowDriver ui { { 1200, 900 } };
    // A call-out closes itself whenever the application is not in front, which on a bare
    // X server can happen at any moment: the user would open it again, and so do we.
    double dragged = 0.0;
    for (int attempt = 0; attempt < 3 && dragged <= 2.5; ++attempt)
    {
        ASSERT_TRUE (WindowDriver::bringToFront (ui.window()));
        ASSERT_TRUE (choose (ui, { "Scroll Sensitivity..." }));
        juce::Component::SafePointer<juce::Slider> slider;
        ASSERT_TRUE (ui.waitUntil ([&]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && slider == nullptr; ++i)
                slider = WindowDriver::find<juce::Slider> (*juce::Desktop::getInstance().getComponent (i), [] (juce::Slider& s)
                                                           { return s.isShowing() && s.getMaximum() == 3.0; });
            return slider != nullptr;
        }));
        if (attempt == 0)
            EXPECT_DOUBLE_EQ (slider->getValue(), 1.0);

        // Drag the thumb to the far right end of the track.
        const auto track = slider->getLocalBounds().withTrimmedRight (60);
        const auto thumbX = (int) slider->getPositionOfValue (slider->getValue());
        ui.drag (*slider, { thumbX, track.getCentreY() }, { track.getRight() + 20, track.getCentreY() });
        if (slider != nullptr)
            dragged = slider->getValue();
        WindowDriver::dismissMenus();
        ui.key (juce::KeyPress::escapeKey);
    }
    EXPECT_GT (dragged, 2.5);
    const float chosen = SampleTableListBox::sScrollSensitivity;
    EXPECT_FLOAT_EQ (chosen, (float) dragged);
    {
        // Stored at once, before any save of the window's keys.
        AppSettings stored;
        EXPECT_NEAR (stored.read().scrollSensitivity, chosen, 1.0e-6);
    }

    SampleTableListBox::sScrollSensitivity = 1.0f;
    ui.reopen();
    EXPECT_FLOAT_EQ (SampleTableListBox::sScrollSensitivity, chosen);
    SampleTableListBox::sScrollSensitivity = 1.0f;
}

TEST (UIMainWindowSettingsMenuGui, LibraryDoctorEntryOpensTheDoctorWindow)
{
    WindowDriver ui { { 1200, 900 } };
    ASSERT_TRUE (choose (ui, { "Library Doctor..." }));
    ASSERT_TRUE (ui.waitUntil ([&] { return ui.main().getLibraryDoctorWindow() != nullptr; }));
    EXPECT_TRUE (ui.main().getLibraryDoctorWindow()->isShowing());
    ui.main().getLibraryDoctorWindow()->closeButtonPressed();
}

TEST (UIMainWindowSettingsMenuGui, ToolEntriesAutoTagBuildAPackAndRescanMissingFiles)
{
    LibraryWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& m = w.ui.main();
    // Focus changes under the test's window manager must not start repairs of their own.
    m.isForegroundProcess = [] { return false; };
    const auto alertNamed = [] (const juce::String& title)
    {
        auto* a = WindowDriver::currentAlert();
        return a != nullptr && a->getName() == title ? a : nullptr;
    };

    // "Auto-Tag All Samples..." asks first, then tags the library.
    ASSERT_TRUE (choose (w.ui, { "Auto-Tag All Samples..." }));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return alertNamed ("Batch Auto-Tag") != nullptr; }));
    ASSERT_TRUE (w.ui.pressAlertButton ("Start"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return alertNamed ("Auto-Tag Complete") != nullptr; }, 10000));
    EXPECT_EQ (WindowDriver::alertMessage (*alertNamed ("Auto-Tag Complete")), "2 samples auto-tagged.");
    ASSERT_TRUE (w.ui.pressAlertButton ("OK"));
    for (const auto* name : { "kick_a.wav", "snare_b.wav" })
        EXPECT_TRUE (w.ui.waitUntil ([&] { return w.rowHas (name, [] (const SampleRecord& r) { return r.tags.isNotEmpty(); }); })) << name;

    // "Build Pack from Basket..." writes the basket's files into the named pack.
    for (const auto* name : { "kick_a.wav", "snare_b.wav" })
        w.ui.click (w.table(), w.cell (name, SampleTableModel::basketColumn));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return m.getDatabase().basket.count() == 2; }));
    const auto packs = w.pack.getSiblingFile ("Packs");
    ASSERT_TRUE (packs.createDirectory());
    m.choosePackFolder = [packs] (std::function<void (const juce::File&)> onChosen) { onChosen (packs); };
    ASSERT_TRUE (choose (w.ui, { "Build Pack from Basket..." }));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return alertNamed ("Pack Builder") != nullptr; }));
    auto* nameEditor = alertNamed ("Pack Builder")->getTextEditor ("name");
    ASSERT_NE (nameEditor, nullptr);
    w.ui.typeInto (*nameEditor, "Gear Pack");
    ASSERT_TRUE (w.ui.pressAlertButton ("Choose Output Folder..."));
    const auto built = packs.getChildFile ("Gear Pack");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return alertNamed ("Pack Builder") != nullptr && built.isDirectory(); }));
    EXPECT_TRUE (WindowDriver::alertMessage (*alertNamed ("Pack Builder")).startsWith ("Exported 2 samples to:"));
    EXPECT_TRUE (built.getChildFile ("kick_a.wav").existsAsFile());
    EXPECT_TRUE (built.getChildFile ("snare_b.wav").existsAsFile());
    EXPECT_TRUE (built.getChildFile ("manifest.txt").existsAsFile());
    ASSERT_TRUE (w.ui.pressAlertButton ("OK"));

    // "Rescan Missing Files..." checks the library against the disk and enrols what is new in
    // its folders; a file deleted from a folder that is still there keeps its row.
    ASSERT_TRUE (w.pack.getChildFile ("snare_b.wav").deleteFile());
    writeMono (w.pack.getChildFile ("hat_new.wav"), sine (660.0, 0.3, 22050.0), FixtureSpec { 22050.0 });
    const juce::int64 now = juce::Time::currentTimeMillis() + 100000;
    m.currentTimeMs = [now] { return now; };
    ASSERT_TRUE (choose (w.ui, { "Rescan Missing Files..." }));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return m.getLastMissingCheckMs() == now; }));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.rowOf ("hat_new.wav") >= 0; }, 15000));
    EXPECT_GE (w.rowOf ("snare_b.wav"), 0);
    EXPECT_GE (w.rowOf ("kick_a.wav"), 0);
}
