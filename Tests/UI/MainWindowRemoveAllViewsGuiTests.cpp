// What "Remove ALL Folders & Data..." leaves on screen: whatever the window showed of the
// old library (a loaded sample, a stack, a collection, a search, the history, a sample's
// variations or a finished set of them, the galaxy map, the doctor's findings), afterwards
// every panel reads as it did before anything of the library was loaded or chosen.
#include "SampleOpsWindowSupport.h"
#include "VariationWindowSupport.h"
#include "Audio/AudioEngine.h"
#include "Controllers/ActiveSampleController.h"
#include "Support/LibraryImport.h"
#include "Support/StandInHelper.h"
#include "UI/BarGridComponent.h"
#include "UI/GalaxyPanel.h"
#include "UI/LibraryDoctorPanel.h"
#include "UI/SamplesRulerComponent.h"
#include "UI/SidebarPanel.h"
#include "UI/TabManagerPanel.h"
#include "UI/TimeCodeEditComponent.h"
#include "UI/TimebaseRulerComponent.h"
#include "UI/TransportPanel.h"

#include <functional>
#include <memory>

using namespace velto::test;

namespace
{
// The window over a small analysed library, started without a sample of its own loaded.
struct RemoveAllViewsWindow
{
    // The work sits in a constructor so that it can run as a member: declared ahead of the window,
    // it takes effect before the window is built.
    struct NothingLoadedAtStart
    {
        NothingLoadedAtStart() { startWithoutLoadingASample(); }
    };

    // What the transport and the rulers show with nothing loaded.
    struct Empty
    {
        juce::String time;
        // Recorded from the fresh window instead of written as constants, so the later checks hold
        // whatever these views show when nothing is loaded.
        double rulerSeconds = 0.0, samplesRulerSeconds = 0.0, gridSeconds = 0.0;
        float peak = 0.0f, rms = 0.0f, displayGain = 0.0f;
    };

    // "kick_a.wav", "snare_b.wav" and `pads` more files; with `generator`, variations are
    // made by the stand-in helper, into a folder of their own.
    RemoveAllViewsWindow (int pads, bool generator) : generatorSettings (settingsFor (generator)), w (namesWith (pads))
    {
        auto& m = main();
        // The figures recorded below are only a valid baseline if no sample is loaded. ASSERT_
        // macros return from the function and can't be used in a constructor, hence EXPECT_.
        EXPECT_LT (m.getActiveSample()->currentSampleId, 0);
        const auto& a = *m.getActiveSample();
        // The values are matched by position, so they must stay in the order in which Empty
        // declares its fields: time, the three lengths, then peak, RMS and display gain.
        empty = { m.getTransportPanel()->timeCode->currentText(), m.getTimeRuler()->durationSec,
                  m.getSamplesRuler()->durationSec, m.getBarGrid()->durationSec, a.peakLevel, a.rmsLevel, a.displayGain };
    }

    // Static because the constructor calls it while members are still being initialised. Without a
    // generator it returns a null pointer, and no settings are overridden.
    static std::unique_ptr<ScopedGeneratorSettings> settingsFor (bool generator)
    {
        if (! generator)
            return {};
        const auto exports = makeTempFolder ("views-variations");
        return std::make_unique<ScopedGeneratorSettings> (std::initializer_list<std::pair<const char*, juce::String>> {
            { "generatorHelperScript", standInHelperScript().getFullPathName() },
            { "generatorPython", systemPython().getFullPathName() },
            { "defaultExportFolder", exports.getFullPathName() },
            { "varCount", "2" } });
    }

    // Builds the file list the window is started with: 0 pads give just the two named files, 24
    // give 26 (pad_0.wav to pad_23.wav). Several cases rely on the two fixed names, and the search
    // case on "kick" matching just one file.
    static juce::StringArray namesWith (int pads)
    {
        juce::StringArray names { "kick_a.wav", "snare_b.wav" };
        for (int i = 0; i < pads; ++i)
            names.add ("pad_" + juce::String (i) + ".wav");
        return names;
    }

    // How wide the table's columns are laid out (the width they were last fitted to), and
    // the width the table shows them in.
    int columnsWidth() { return w.table().getHeader().getTotalWidth(); }
    // A visible vertical scroll bar takes its width out of this, so the value changes when the bar
    // comes or goes.
    int shownWidth() { return w.table().getViewport()->getViewWidth(); }

    MainComponent& main() { return w.ui.main(); }
    SidebarPanel& sidebar() { return *main().getSidebar(); }
    TabManagerPanel& tabs() { return *main().getTabManager(); }

    // Gives the point to click for the row with this label. If there is no such row the failure is
    // recorded, and the caller carries on with the point (0, 0), because a function that returns a
    // value can't use ASSERT_.
    juce::Point<int> sidebarRow (const juce::String& label)
    {
        const auto row = findSidebarRow (sidebar(), label);
        EXPECT_TRUE (row.has_value()) << label;
        return row.value_or (juce::Point<int>());
    }

    // The declaration order of these members matters, as C++ initialises them in this order:
    // start-up option first, then the generator settings, then the window that is to find both in
    // place. Destruction runs the other way, so the window is gone before the settings object is
    // released.
    NothingLoadedAtStart nothingLoaded;
    std::unique_ptr<ScopedGeneratorSettings> generatorSettings;
    SampleOpsWindow w;
    // Filled in the constructor's body, since the window has to exist before it can be read.
    Empty empty;
};

// Every panel as a window that never had a library shows it.
void expectReadsAsANewLibrary (RemoveAllViewsWindow& v)
{
    auto& main = v.main();
    auto& browser = *main.getBrowserController();

    // The transport and the waveform.
    EXPECT_EQ (main.getFileNameText(), "No File Loaded");
    EXPECT_EQ (main.getActiveSample()->currentSampleId, -1);
    // The length and the time code are waited for, as they may still be settling once the removal
    // is over. The plain comparisons after them get no such grace and must hold by then.
    EXPECT_TRUE (v.w.ui.waitUntil ([&] { return main.getAudioEngine().lengthSec.load() == 0.0f; }));
    EXPECT_TRUE (v.w.ui.waitUntil ([&] { return main.getTransportPanel()->timeCode->currentText() == v.empty.time; }))
        << main.getTransportPanel()->timeCode->currentText() << " for " << v.empty.time;
    EXPECT_EQ (main.getTimeRuler()->durationSec, v.empty.rulerSeconds);
    EXPECT_EQ (main.getSamplesRuler()->durationSec, v.empty.samplesRulerSeconds);
    EXPECT_EQ (main.getBarGrid()->durationSec, v.empty.gridSeconds);
    EXPECT_FALSE (main.getWaveformPanel()->fileAvailable);
    const auto& a = *main.getActiveSample();
    EXPECT_EQ (a.peakLevel, v.empty.peak);
    EXPECT_EQ (a.rmsLevel, v.empty.rms);
    EXPECT_EQ (a.displayGain, v.empty.displayGain);
    // The fades are compared with plain zero, as Empty keeps no baseline for them. The
    // loaded-sample case sets a fade-out first.
    EXPECT_EQ (a.fadeIn, 0.0);
    EXPECT_EQ (a.fadeOut, 0.0);
    EXPECT_EQ (main.getAudioEngine().fadeOutSec.load(), 0.0f);
    // The new library's ids start again at 1: no old head may sound for them.
    EXPECT_EQ (main.getAudioEngine().getAuditionPool().getCachedHeadCount(), 0);

    // The sidebar: no folder, stack or collection, and "Sounds" chosen.
    for (const auto& item : v.sidebar().getContent().getItems())
    {
        using Kind = SidebarPanel::Item::Kind;
        // Rows of other kinds may stay, so the list itself isn't expected to be empty.
        EXPECT_TRUE (item.kind != Kind::Folder && item.kind != Kind::Stack && item.kind != Kind::Collection) << item.label;
    }
    EXPECT_EQ (v.sidebar().getSelection(), SidebarPanel::State());
    EXPECT_FALSE (main.isStackRackShown());

    // The browser: no rows, no tab, no scope of a tab left in effect.
    EXPECT_EQ (browser.rowCount.load(), 0);
    // The controller's row count and the list box's own are checked separately, since the table
    // could go on showing rows that the controller has already dropped.
    EXPECT_EQ (main.getSampleTableListBox()->getNumRows(), 0);
    // With a list longer than the table, the columns were fitted beside the scroll bar. Once the
    // bar is gone the table shows more width, and the check below fails if the columns kept the
    // narrower fit.
    EXPECT_FALSE (main.getSampleTableListBox()->getVerticalScrollBar().isVisible());
    // Fitted widths are whole pixels: one or two short of the width.
    EXPECT_NEAR (v.columnsWidth(), v.shownWidth(), 2);
    EXPECT_EQ (main.getFileBrowser()->searchBox.getText(), "");
    // The message reads the first tab, which is fine although the list should be empty: gtest
    // evaluates it only on failure, when there is at least one tab.
    EXPECT_TRUE (v.tabs().tabs.empty()) << v.tabs().tabs.size() << " tabs, the first \"" << v.tabs().tabs[0].title << "\"";
    EXPECT_EQ (v.tabs().buttons.size(), 0);
    // Each of these scopes is switched on by a different case: the collection sets crateId, the
    // history recent500, a sample's variations variationSourceId and a finished set
    // variationSetId.
    EXPECT_EQ (browser.crateId, -1);
    EXPECT_FALSE (browser.recent500);
    EXPECT_FALSE (browser.explicitIdMode);
    EXPECT_FALSE (browser.basketOnly);
    EXPECT_EQ (browser.variationSetId, -1);
    EXPECT_EQ (browser.variationSourceId, -1);
    EXPECT_EQ (main.getFileBrowser()->basketButton.basketCount, 0);
    EXPECT_FALSE (main.getFileBrowser()->basketButton.getToggleState());
    EXPECT_EQ (main.getGalaxyPanel()->view.getDotCount(), 0);

    // No doctor window names the old library's samples.
    EXPECT_EQ (main.getLibraryDoctorWindow(), nullptr);
}
} // namespace

// Runs one cycle for each entry in the table: build a new window, bring one view on screen, remove
// everything through the sidebar, then compare every panel with the empty state. To cover another
// view, add an entry whose function waits until that view really shows something; otherwise the
// final checks would pass without proving anything.
TEST (UIMainWindowRemoveAllGui, EveryViewReadsAsANewLibraryAfterwards)
{
    struct Case
    {
        const char* shown;
        std::function<void (RemoveAllViewsWindow&)> show;
        // The defaults let an entry stop after its function. An entry that needs the generator has
        // to spell out pads as well, as in "0, true", because the values are matched by position.
        int pads = 0;
        bool generator = false;
    };
    const Case cases[] = {
        { "a list longer than the table",
          [] (RemoveAllViewsWindow& v)
          {
              // With 26 files the bar must be showing and the columns fitted beside it, or the
              // width check after the removal would have nothing to detect.
              ASSERT_TRUE (v.w.ui.waitUntil ([&] { return v.main().getSampleTableListBox()->getVerticalScrollBar().isVisible(); }));
              ASSERT_NEAR (v.columnsWidth(), v.shownWidth(), 2);
          },
          24 },
        { "a sample loaded",
          [] (RemoveAllViewsWindow& v)
          {
              auto& w = v.w;
              w.ui.click (w.table(), w.cell ("snare_b.wav", SampleTableModel::nameColumn));
              ASSERT_TRUE (w.ui.waitUntil ([&]
              {
                  // Waits for the id, the engine's length and a cached audition head together, as
                  // the final checks expect each of them to be reset.
                  return v.main().getActiveSample()->currentSampleId > 0 && v.main().getAudioEngine().lengthSec.load() > 0.0f
                         && v.main().getAudioEngine().getAuditionPool().getCachedHeadCount() > 0;
              }));
              ASSERT_TRUE (w.ui.waitUntil ([&] { return v.main().getTransportPanel()->timeCode->currentText() != v.empty.time; }));
              // A fade-out from the playhead at the start: the whole sample.
              w.table().grabKeyboardFocus();
              // The key press goes to whatever has the keyboard focus, so the table takes it
              // first.
              w.ui.key (juce::KeyPress ('s'));
              ASSERT_TRUE (w.ui.waitUntil ([&] { return v.main().getActiveSample()->fadeOut > 0.0; }));
          } },
        { "a stack shown",
          [] (RemoveAllViewsWindow& v)
          {
              v.w.ui.click (v.sidebar().getContent(), v.sidebarRow ("+ New Stack"));
              ASSERT_TRUE (v.w.ui.waitUntil ([&] { return v.main().isStackRackShown(); }));
          } },
        { "a collection open",
          [] (RemoveAllViewsWindow& v)
          {
              v.w.ui.click (v.sidebar().getContent(), v.sidebarRow ("+ New Collection"));
              auto* prompt = v.w.ui.waitForAlert();
              ASSERT_NE (prompt, nullptr);
              ASSERT_NE (prompt->getTextEditor ("name"), nullptr);
              v.w.ui.typeInto (*prompt->getTextEditor ("name"), "Keepers");
              ASSERT_TRUE (v.w.ui.pressAlertButton ("Create"));
              ASSERT_TRUE (v.w.ui.waitUntil ([&] { return v.main().getBrowserController()->crateId > 0 && ! v.tabs().tabs.empty(); }));
          } },
        { "a search typed",
          [] (RemoveAllViewsWindow& v)
          {
              v.w.ui.typeInto (v.main().getFileBrowser()->searchBox, "kick");
              // Of the two files only kick_a.wav matches, so a count of 1 shows that the filter
              // has been applied.
              ASSERT_TRUE (v.w.ui.waitUntil ([&] { return v.main().getBrowserController()->rowCount.load() == 1; }));
          } },
        { "the audition history open",
          [] (RemoveAllViewsWindow& v)
          {
              auto& save = v.main().getFileBrowser()->saveSearchButton;
              ASSERT_FALSE (v.w.ui.openMenu ([&] { v.w.ui.rightClick (save); }).empty());
              ASSERT_TRUE (v.w.ui.chooseMenuItem ("Open Audition History"));
              // Waits for the scope and its tab together; after the removal the flag must be false
              // and no tab may be left.
              ASSERT_TRUE (v.w.ui.waitUntil ([&] { return v.main().getBrowserController()->recent500 && v.tabs().tabs.size() == 2; }));
          } },
        { "a sample's variations open",
          [] (RemoveAllViewsWindow& v)
          {
              ASSERT_FALSE (v.w.openMenu ("kick_a.wav").empty());
              ASSERT_TRUE (v.w.ui.chooseMenuItem ("Show Variations"));
              ASSERT_TRUE (v.w.ui.waitUntil ([&] { return v.main().getBrowserController()->variationSourceId > 0 && v.tabs().tabs.size() == 2; }));
          } },
        { "a finished variation set open",
          [] (RemoveAllViewsWindow& v)
          {
              auto& ui = v.w.ui;
              const auto kick = v.w.recordOf ("kick_a.wav");
              ASSERT_TRUE (kick.has_value());
              chooseCreateVariation (ui, kick->id);
              auto* dialog = ui.waitForWindow ("Create Variation");
              ASSERT_NE (dialog, nullptr);
              ASSERT_TRUE (WindowDriver::bringToFront (*dialog));
              ui.click (*WindowDriver::findButton (*dialog, "Create"));
              auto* controller = v.main().getVariationController();
              // An idle controller alone says nothing of a result. The wait also wants the last
              // tab to be a variation set and the browser to be scoped to that same set. The limit
              // is 30 seconds, as a helper script has to run.
              ASSERT_TRUE (ui.waitUntil ([&]
              {
                  const auto& tabs = v.tabs().tabs;
                  return controller->getState() == CreateVariationController::Idle && tabs.size() == 2
                         && tabs.back().kind == TabManagerPanel::variationSetKind
                         && v.main().getBrowserController()->variationSetId == tabs.back().variationSetId;
              }, 30000));
              ASSERT_TRUE (WindowDriver::bringToFront (*v.main().getTopLevelComponent()));
          },
          0, true },
        { "the galaxy map shown",
          [] (RemoveAllViewsWindow& v)
          {
              auto* toggle = WindowDriver::findButton (*v.main().getFileBrowser(), "Galaxy");
              ASSERT_NE (toggle, nullptr);
              v.w.ui.click (*toggle);
              // One dot for each of the two files, as this case adds no pads.
              ASSERT_TRUE (v.w.ui.waitUntil ([&] { return v.main().getGalaxyPanel()->view.getDotCount() == 2; }));
          } },
        { "the doctor's findings shown",
          [] (RemoveAllViewsWindow& v)
          {
              // Deleted after the library has taken the file in and before the scan starts, so
              // that the doctor has something to find.
              ASSERT_TRUE (v.w.pack.getChildFile ("kick_a.wav").deleteFile());
              v.main().showLibraryDoctor();
              auto* panel = v.main().getLibraryDoctorPanel();
              ASSERT_NE (panel, nullptr);
              v.w.ui.click (*WindowDriver::findButton (*panel, "Start scan"));
              ASSERT_TRUE (v.w.ui.waitUntil ([&] { return panel->getStatusText().startsWith ("Complete.") && ! panel->getFindings().empty(); },
                                             60000))
                  << panel->getStatusText();
              // Its window stays open behind the main one, whose sidebar the user reaches next.
              ASSERT_TRUE (WindowDriver::bringToFront (*v.main().getTopLevelComponent()));
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shown);
        // Without a system Python this entry is passed over before its window is built; the other
        // entries still run.
        if (c.generator && ! hasSystemPython())
            continue;
        RemoveAllViewsWindow v (c.pads, c.generator);
        c.show (v);
        // A failed ASSERT_ inside the entry's function leaves only that function, so the loop has
        // to look for it here. Returning ends the whole test, and later entries don't run.
        if (HasFatalFailure())
            return;

        removeAllThroughSidebar (v.w.ui);
        if (HasFatalFailure())
            return;
        // An empty database isn't enough, since the window may still be winding down. The views
        // are compared only when both conditions hold.
        ASSERT_TRUE (v.w.ui.waitUntil ([&] { return v.main().getDatabase().getTotalCount() == 0 && ! v.main().isWindingDownForRemoveAll(); },
                                       15000));
        // Its checks are all EXPECT_, so a mismatch is reported under this entry's trace and the
        // loop goes on to the next one with a new window.
        expectReadsAsANewLibrary (v);
    }
}
