// The galaxy map in the window, by the mouse and the keys: the toggle shows one dot per
// result; a clicked dot loads and plays; the arrow keys step through the dots; dragging
// through dots previews them; hiding the map hands the last dot back to the table; a
// Shift-drag lasso in paged mode selects the rows of the page shown; Shift- or Ctrl-dragging
// the active dot starts a file drag (recorded where the window hands it to the framework),
// after the preparing pill when the sound must be rendered first. The ring marks the loaded
// sample's dot whether it was loaded at start-up, from the table or before a new search.
// A lasso selects its rows at once while another thread holds the in-memory columns. Arrows
// pressed while a new search is counted step through that search's dots. A clip gain dragged
// while a dot is previewed is that dot's sample's own. A dot's row is read on a worker, never
// on the message thread. A dot's row or sample landing after the user began typing elsewhere
// (the search box, a value box, the time code) leaves the keys there. A zoom's stretched
// picture is made off the message thread.
#include "Controllers/ActiveSampleController.h"
#include "Controllers/DragExportController.h"
#include "Controllers/SampleOperationsController.h"
#include "Support/AudioFixtures.h"
#include "Support/HeldColumnsCatchUp.h"
#include "Support/HeldStep.h"
#include "Support/IdsReadHeld.h"
#include "Support/LibraryImport.h"
#include "Support/MessageThreadFileLooks.h"
#include "Support/MessageThreadStatements.h"
#include "Support/ListOrders.h"
#include "Support/PoolHeld.h"
#include "Support/WindowDriver.h"
#include "Support/WindowPaintRecorder.h"
#include "UI/AppSettings.h"
#include "UI/BatchExportDialog.h"
#include "UI/GalaxyPanel.h"
#include "UI/MainComponent.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/SampleTableModel.h"
#include "UI/SettingsPanel.h"
#include "UI/BarGridComponent.h"
#include "Platform/AppPaths.h"
#include "Platform/WorkerPriority.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
// Short one-shots with spectral features, written and analysed into the test home's
// library before the window opens; `fakes` more rows name files that do not exist; a long
// sample, when asked for, is listed but has no dot (the map holds one-shots under 3 s).
struct GalaxyLibrary
{
    explicit GalaxyLibrary (int files, int fakes = 0, bool autoLoad = false, bool withLongSample = false, int bpm = 0)
    {
        {
            juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
            props.setValue ("randomOnStartup", false);
            props.setValue ("autoLoadOnStartup", autoLoad);
            // Already migrated: the one-time migration may query the list again a few seconds in.
            props.setValue ("categoryMigration1", true);
            EXPECT_TRUE (props.save());
        }
        folder = makeTempFolder ("galaxy-library");
        std::vector<juce::String> paths;
        for (int i = 0; i < files + fakes; ++i)
        {
            const auto file = folder.getChildFile ("dot_" + juce::String (i).paddedLeft ('0', 3) + ".wav");
            if (i < files)
            {
                EXPECT_TRUE (writeMono (file, sine (200.0 + 40.0 * i, 0.3, 22050.0), { 22050.0 }));
            }
            paths.push_back (file.getFullPathName());
        }
        if (withLongSample)
        {
            longFile = folder.getChildFile ("dot_long.wav");
            EXPECT_TRUE (writeMono (longFile, sine (330.0, 3.5, 22050.0), { 22050.0 }));
            paths.push_back (longFile.getFullPathName());
        }
        DatabaseManager database (AppPaths::databaseFile());
        EXPECT_EQ (database.insertSampleBatch (paths), (int) paths.size());
        std::vector<ProcessedAudio> batch;
        for (const auto& info : database.getAllFilePaths (0, 0))
        {
            const int i = (int) (std::find (paths.begin(), paths.end(), info.path) - paths.begin());
            ProcessedAudio r;
            r.id = info.id;
            r.durMs = info.path == longFile.getFullPathName() ? 3500 : 300;
            r.category = (int8_t) (1 + i % 18);
            r.rmsPeak = 0.35f;
            r.bpmInt = bpm;
            for (auto& b : r.peaks)
                b = 0x88;
            r.features.centroid = 100.0f + 50.0f * (float) i;
            r.features.noisiness = (float) ((i * 37) % 100) / 100.0f;
            batch.push_back (r);
        }
        EXPECT_TRUE (database.saveAnalysisBatch (batch));
    }

    juce::File folder, longFile;
};

struct GalaxyWindow
{
    explicit GalaxyWindow (int files, int fakes = 0, bool autoLoad = false, bool withLongSample = false, int bpm = 0)
        : lib (files, fakes, autoLoad, withLongSample, bpm)
    {
        ui = std::make_unique<WindowDriver>();
        attach();
    }

    // Quits and starts the app again on the same library.
    void reopen()
    {
        ui->reopen();
        attach();
    }

    void attach()
    {
        auto& main = ui->main();
        browser = main.getBrowserController();
        panel = main.getGalaxyPanel();
        // The tempo slider's first notification queries the list again a second in.
        EXPECT_TRUE (ui->waitUntil ([this] { return browser->searchDebounceTicks < 0; }));
        EXPECT_TRUE (ui->waitUntil ([this] { return browser->cache.hasRow (0); }));
    }

    MainComponent& main() { return ui->main(); }
    GalaxyViewComponent& view() { return panel->view; }

    void showMap (int dots)
    {
        auto* toggle = WindowDriver::findButton (*main().getFileBrowser(), "Galaxy");
        ASSERT_NE (toggle, nullptr);
        ui->click (*toggle);
        ASSERT_TRUE (ui->waitUntil ([&] { return view().getDotCount() == dots && (int) view().getHitboxes().size() == dots; }))
            << view().getDotCount() << " dots, " << view().getHitboxes().size() << " drawn";
    }

    // Where a dot shows in the view now, in whole pixels.
    juce::Point<int> pointOf (int id)
    {
        for (const auto& h : view().getHitboxes())
            if (h.id == id)
                return view().toScreen (h).roundToInt();
        ADD_FAILURE() << "dot " << id << " is not drawn";
        return {};
    }

    // Whether the white ring is drawn around the dot: read from the view's pixels.
    bool ringDrawnAround (int id)
    {
        for (const auto& h : view().getHitboxes())
            if (h.id == id)
            {
                const auto s = view().toScreen (h);
                // The ring's right edge, clear of the dot: some pixel there is bright grey
                // (dots are saturated, the help text grey, the ground near black).
                const auto image = WindowDriver::snapshotOf (view());
                for (int dx = 8; dx <= 11; ++dx)
                    for (int dy = 1; dy <= 4; ++dy)
                    {
                        const auto c = image.getPixelAt (juce::roundToInt (s.x) + dx, juce::roundToInt (s.y) + dy);
                        if (std::min ({ c.getRed(), c.getGreen(), c.getBlue() }) > 160)
                            return true;
                    }
                return false;
            }
        return false;
    }

    // Auditions a lone dot of the map shown, then hides the map by its button: the lookup
    // that hands that dot to the table is held in `lookup`. The dot, -1 when a step failed.
    int hideMapAfterADotWithItsLookupHeld (HeldStep& lookup)
    {
        auto& window = main();
        const int dot = loneDot();
        ui->click (view(), pointOf (dot));
        if (! ui->waitUntil ([&] { return window.getActiveSample()->currentSampleId == dot; }))
            return -1;
        window.sampleLookupTestHook = [&lookup] { lookup.holdHere(); };
        ui->click (*WindowDriver::findButton (*window.getFileBrowser(), "Galaxy"));
        const bool held = ! window.isGalaxyMode() && ui->waitUntil ([&] { return lookup.entered.load(); });
        window.sampleLookupTestHook = nullptr;
        return held ? dot : -1;
    }

    // The drawn dot farthest from every other one, so the pointer cannot reach a neighbour.
    int loneDot (int except = -1)
    {
        const auto boxes = view().getHitboxes();
        int best = -1;
        float bestGap = -1.0f;
        for (const auto& a : boxes)
        {
            if (a.id == except)
                continue;
            float gap = 1.0e9f;
            for (const auto& b : boxes)
                if (b.id != a.id)
                    gap = std::min (gap, view().toScreen (a).getDistanceFrom (view().toScreen (b)));
            if (gap > bestGap)
            {
                bestGap = gap;
                best = a.id;
            }
        }
        return best;
    }

    GalaxyLibrary lib;
    std::unique_ptr<WindowDriver> ui;
    SampleBrowserController* browser = nullptr;
    GalaxyPanel* panel = nullptr;
};
} // namespace

TEST (UIMainWindowGalaxyGui, TheMapShowsTheResultsAndItsDotsLoadByClickKeyAndDrag)
{
    GalaxyWindow w (12);
    auto& ui = *w.ui;
    auto& main = w.main();
    auto& active = *main.getActiveSample();
    ui.startFakeAudio();
    auto* table = main.getSampleTableListBox();
    ASSERT_FALSE (main.isGalaxyMode());

    // The toggle swaps the table for the map, which asks for the dots of the list shown.
    w.showMap (12);
    EXPECT_TRUE (main.isGalaxyMode());
    EXPECT_TRUE (w.view().isShowing());
    EXPECT_FALSE (table->isVisible());
    EXPECT_TRUE (w.panel->toggleButton.active);
    EXPECT_EQ (w.panel->shownGeneration, w.browser->generation.load());
    ui.snapshot ("map");

    // A click on a dot loads its sample and plays it, with the ring on the dot.
    const int first = w.loneDot();
    auto& engine = main.getAudioEngine();
    const auto auditionBefore = engine.auditionStartMs.load();
    const auto endsBefore = engine.endsReached.load();
    ui.click (w.view(), w.pointOf (first));
    // It sounds at once on an audition voice, or on the transport when the voice cannot take it.
    // A short sample may have played out by the time its load is seen: a voice started since
    // the click, or a transport that reached its end, sounded too.
    const auto sounded = [&]
    {
        const auto audition = engine.auditionStartMs.load();
        return engine.playing.load() || engine.isAuditionSounding() || engine.endsReached.load() != endsBefore
               || (audition != 0 && audition != auditionBefore);
    };
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == first && sounded(); }));
    EXPECT_EQ (w.view().activeDotId, first);
    EXPECT_EQ (w.view().getTrail().size(), 1u);
    EXPECT_TRUE (w.view().hasKeyboardFocus (false));

    // The arrow keys step to the neighbours in the list's order and load them.
    ASSERT_TRUE (ui.key (juce::KeyPress::rightKey));
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId != first && active.currentSampleId == w.view().activeDotId; }));
    const int stepped = active.currentSampleId;
    ASSERT_TRUE (ui.key (juce::KeyPress::leftKey));
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == first; }));
    ASSERT_TRUE (ui.key (juce::KeyPress::rightKey));
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == stepped; }));

    // Dragging from the first dot through another previews that one on the way.
    const int second = w.loneDot (stepped);
    ASSERT_NE (second, stepped);
    ui.dragThrough (w.view(), { w.pointOf (stepped), w.pointOf (second), w.pointOf (second).translated (2, 1) });
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == second; }));
    EXPECT_TRUE (active.quickPreview);
    EXPECT_EQ (w.view().lastPreviewedDotId, second);
    EXPECT_EQ (w.view().activeDotId, second);
    EXPECT_EQ (active.currentFile.getParentDirectory(), w.lib.folder);
    ui.snapshot ("previewed");

    // Hiding the map selects the previewed sample's row in the table, which takes the keys.
    ui.click (*WindowDriver::findButton (*main.getFileBrowser(), "Galaxy"));
    EXPECT_FALSE (main.isGalaxyMode());
    EXPECT_FALSE (w.view().isVisible());
    ASSERT_TRUE (ui.waitUntil ([&]
                               {
                                   const int row = table->getSelectedRow();
                                   const auto record = row >= 0 ? w.browser->cache.getRow (row) : std::nullopt;
                                   return table->getNumSelectedRows() == 1 && record.has_value() && record->id == second;
                               }));
    EXPECT_TRUE (table->hasKeyboardFocus (true));
    EXPECT_EQ (active.currentSampleId, second);

    // Shown again without a new search, the map keeps its dots.
    const int generation = w.browser->generation.load();
    ui.click (*WindowDriver::findButton (*main.getFileBrowser(), "Galaxy"));
    ASSERT_TRUE (main.isGalaxyMode());
    ui.waitUntil ([] { return false; }, 100);
    EXPECT_EQ (w.browser->generation.load(), generation);
    EXPECT_EQ (w.view().getDotCount(), 12);

    // A right click on a dot opens the window's sample menu for that sample, without the
    // waveform's own items.
    ASSERT_TRUE (ui.waitUntil ([&] { return (int) w.view().getHitboxes().size() == 12; }));
    const int menuDot = w.loneDot (second);
    const auto menuRecord = main.getDatabase().getSampleFullRecord (menuDot);
    ASSERT_TRUE (menuRecord.has_value());
    ASSERT_FALSE (menuRecord->isFav);
    const auto items = ui.openMenu ([&] { ui.rightClick (w.view(), w.pointOf (menuDot)); });
    ASSERT_FALSE (items.empty());
    const auto has = [&items] (const juce::String& text)
    { return std::any_of (items.begin(), items.end(), [&] (const auto& i) { return i.text == text; }); };
    EXPECT_TRUE (has ("Show in File Manager"));
    EXPECT_FALSE (has ("Undo Strip Silence"));
    ASSERT_TRUE (ui.chooseMenuItem ("Set Favourite"));
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getDatabase().getSampleFullRecord (menuDot)->isFav; }));
    EXPECT_EQ (active.currentSampleId, second);

    // On empty space the right button pans the map and opens nothing.
    const auto zoomBefore = w.view().getZoom();
    ui.drag (w.view(), { 3, 3 }, { 40, 30 }, juce::ModifierKeys::rightButtonModifier, 4);
    EXPECT_FALSE (WindowDriver::isMenuShowing());
    EXPECT_EQ (w.view().getZoom(), zoomBefore);
    EXPECT_NE (w.view().getPan(), juce::Point<float>());
}

// A dot clicked, stepped to with an arrow or dragged through loads its sample with the row
// read on a worker: the message thread reads no sample row, whatever the readers are busy
// with, nor looks at the sample's file, and each gesture still ends on its own dot's
// sample, with the name and the file.
TEST (UIMainWindowGalaxyGui, DotsClickedSteppedToAndDraggedThroughReadTheirRowsOffTheMessageThread)
{
    GalaxyWindow w (12);
    auto& ui = *w.ui;
    auto& main = w.main();
    auto& active = *main.getActiveSample();
    ui.startFakeAudio();
    w.showMap (12);
    const auto fileOf = [&] (int id) { return juce::File (main.getDatabase().getSampleFullRecord (id)->filePath); };

    // Each gesture goes to a dot other than the loaded one, which is `target` then.
    struct Case
    {
        const char* gesture;
        std::function<void()> act;
        bool preview;
    };
    int target = -1;
    const auto clickAnother = [&]
    {
        target = w.loneDot (active.currentSampleId);
        ui.click (w.view(), w.pointOf (target));
    };
    const std::vector<Case> cases {
        { "a click", clickAnother, false },
        { "an arrow", [&] { ui.key (juce::KeyPress::rightKey); target = w.view().activeDotId; }, false },
        { "a drag through a dot", [&]
          {
              const int from = active.currentSampleId;
              target = w.loneDot (from);
              ui.dragThrough (w.view(), { w.pointOf (from), w.pointOf (target), w.pointOf (target).translated (2, 1) });
          }, true },
        { "a click after the drag", clickAnother, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gesture);
        // Every read of a sample's row starts so: the full row and the rows by id alike.
        MessageThreadStatements rowReads (main.getDatabase(), "SELECT ID,FILENAME,FILEPATH");
        MessageThreadFileLooks looks (w.lib.folder.getFullPathName().toStdString());
        const int before = active.currentSampleId;
        c.act();
        const int expected = target;
        ASSERT_GE (expected, 0);
        ASSERT_NE (expected, before);
        ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == expected && active.quickPreview == c.preview; }))
            << "loaded " << active.currentSampleId << " for " << expected;
        pumpFor (100);
        EXPECT_EQ (rowReads.count(), 0) << "sample rows read on the message thread";
        EXPECT_EQ (looks.count(), 0) << "the message thread looked at " << looks.lastPath();
        EXPECT_EQ (active.currentSampleId, expected);
        EXPECT_EQ (active.currentFile, fileOf (expected));
        EXPECT_EQ (w.view().activeDotId, expected);
        EXPECT_EQ (main.getFileNameText(), fileOf (expected).getFileName());
    }
}

// A tempo set by hand is the one a dot's sample loads with from the map, by a click and by a
// quick preview, as from the table: the grid and the strip go by it.
TEST (UIMainWindowGalaxyGui, ADotLoadsItsSampleAtTheTempoSetByHand)
{
    // Detected at 174; the user says 87.
    GalaxyWindow w (6, 0, false, false, 174);
    auto& ui = *w.ui;
    auto& main = w.main();
    auto& active = *main.getActiveSample();
    w.showMap (6);
    const int dot = w.loneDot();
    const int other = w.loneDot (dot);
    ASSERT_NE (other, dot);

    // As "Set BPM / Key..." stores it (the dialog has tests of its own).
    main.getDatabase().setManualBpmKey ({ dot }, 87, -1);

    const auto goesBy = [&] (int bpm)
    {
        return active.editorBpm() == bpm && main.getSettingsPanel()->getSampleBpm() == bpm && main.getBarGrid() != nullptr
               && std::abs (main.getBarGrid()->sampleBpm - bpm) < 1e-9;
    };
    const auto shown = [&] { return "editor " + juce::String (active.editorBpm()) + ", grid " + juce::String (main.getBarGrid()->sampleBpm); };

    // Clicked, after another dot.
    ASSERT_TRUE (ui.waitUntil ([&] { return (int) w.view().getHitboxes().size() == 6; }));
    ui.click (w.view(), w.pointOf (other));
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == other; }));
    EXPECT_TRUE (ui.waitUntil ([&] { return goesBy (174); })) << shown();
    ui.click (w.view(), w.pointOf (dot));
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == dot; }));
    EXPECT_TRUE (ui.waitUntil ([&] { return goesBy (87); })) << shown();

    // Dragged through, after the other one.
    ui.click (w.view(), w.pointOf (other));
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == other && goesBy (174); })) << shown();
    ui.dragThrough (w.view(), { w.pointOf (other), w.pointOf (dot), w.pointOf (dot).translated (2, 1) });
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == dot; }));
    EXPECT_TRUE (active.quickPreview);
    EXPECT_TRUE (ui.waitUntil ([&] { return goesBy (87); })) << shown();
}

TEST (UIMainWindowGalaxyGui, TheRingMarksTheLoadedSampleHoweverItWasLoaded)
{
    GalaxyWindow w (8, 0, true, true);
    auto& ui = *w.ui;

    // The app quit with a sample loaded and started again: the start-up load shows in the
    // waveform, and the map opened afterwards rings that sample's dot.
    auto* table = ui.main().getSampleTableListBox();
    ASSERT_TRUE (ui.waitUntil ([&] { return ui.main().getActiveSample()->currentSampleId >= 0; }));
    ui.click (*table, table->getRowPosition (3, true).getCentre());
    ASSERT_TRUE (ui.waitUntil ([&] { return ui.main().getActiveSample()->currentSampleId == w.browser->cache.getRow (3)->id; }));
    w.reopen();
    auto& main = w.main();
    auto& active = *main.getActiveSample();
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId >= 0; }));
    const int startup = active.currentSampleId;
    w.showMap (8);
    EXPECT_EQ (w.view().activeDotId, startup);
    EXPECT_TRUE (ui.waitUntil ([&] { return w.ringDrawnAround (startup); }));
    ui.snapshot ("startup-ring");

    // A row loaded from the table while the map is hidden is ringed when the map comes back.
    ui.click (*WindowDriver::findButton (*main.getFileBrowser(), "Galaxy"));
    ASSERT_FALSE (main.isGalaxyMode());
    table = main.getSampleTableListBox();
    ASSERT_TRUE (ui.waitUntil ([&] { return table->isShowing() && w.browser->cache.hasRow (5); }));
    const int fromTable = w.browser->cache.getRow (5)->id;
    ASSERT_NE (fromTable, startup);
    ui.click (*table, table->getRowPosition (5, true).getCentre());
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == fromTable; }));
    ui.click (*WindowDriver::findButton (*main.getFileBrowser(), "Galaxy"));
    ASSERT_TRUE (ui.waitUntil ([&] { return (int) w.view().getHitboxes().size() == 8; }));
    EXPECT_EQ (w.view().activeDotId, fromTable);
    EXPECT_TRUE (ui.waitUntil ([&] { return w.ringDrawnAround (fromTable); }));
    EXPECT_FALSE (w.ringDrawnAround (startup));

    // A new search while the map is shown: the dots of the new list, the ring still on the
    // loaded sample's dot.
    const auto name = juce::File (w.browser->cache.getRow (5)->filePath).getFileNameWithoutExtension();
    ui.typeInto (main.getFileBrowser()->searchBox, name);
    ASSERT_TRUE (ui.waitUntil ([&] { return w.view().getDotCount() == 1 && w.view().getHitboxes().size() == 1u; }));
    EXPECT_TRUE (ui.waitUntil ([&] { return w.ringDrawnAround (fromTable); }));
    ui.typeInto (main.getFileBrowser()->searchBox, "");
    ASSERT_TRUE (ui.waitUntil ([&] { return (int) w.view().getHitboxes().size() == 8; }));
    EXPECT_TRUE (ui.waitUntil ([&] { return w.ringDrawnAround (fromTable); }));
    EXPECT_EQ (active.currentSampleId, fromTable);

    // A sample too long for the map has no dot: loaded from the table, it leaves no ring on
    // the dot loaded before it.
    ui.click (*WindowDriver::findButton (*main.getFileBrowser(), "Galaxy"));
    ASSERT_TRUE (ui.waitUntil ([&] { return table->isShowing() && w.browser->rowCount.load() == 9 && w.browser->cache.hasRow (8); }));
    int longRow = -1;
    for (int row = 0; row < 9; ++row)
        if (const auto r = w.browser->cache.getRow (row); r.has_value() && juce::File (r->filePath) == w.lib.longFile)
            longRow = row;
    ASSERT_GE (longRow, 0);
    const int longId = w.browser->cache.getRow (longRow)->id;
    ui.click (*table, table->getRowPosition (longRow, true).getCentre());
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == longId; }));
    ui.click (*WindowDriver::findButton (*main.getFileBrowser(), "Galaxy"));
    ASSERT_TRUE (ui.waitUntil ([&] { return w.view().activeDotId == longId && (int) w.view().getHitboxes().size() == 8; }));
    EXPECT_FALSE (w.ringDrawnAround (fromTable));
    EXPECT_EQ (w.view().getDotCount(), 8);
}

TEST (UIMainWindowGalaxyGui, ALassoInPagedModeSelectsTheRowsOfThePageShown)
{
    GalaxyWindow w (0, 24);
    auto& ui = *w.ui;
    auto& main = w.main();
    auto& browserPanel = *main.getFileBrowser();
    auto* table = main.getSampleTableListBox();

    // Pages of 10, and the second page shown.
    ui.click (browserPanel.browseModeButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return w.browser->pagedMode == 1 && w.browser->cache.hasRow (0); }));
    ui.openMenu ([&] { ui.click (browserPanel.pageSizeBox); });
    ASSERT_TRUE (ui.chooseMenuItem ("10"));
    ASSERT_TRUE (ui.waitUntil ([&] { return w.browser->pageSize == 10 && w.browser->rowCount.load() == 10; }));
    ui.click (browserPanel.nextPageButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return w.browser->pageIndex == 1 && w.browser->cache.hasRow (9); }));
    std::set<int> pageIds;
    for (int row = 0; row < 10; ++row)
        pageIds.insert (w.browser->cache.getRow (row)->id);

    // The map shows the whole list; zoomed out fully, its corners are empty.
    w.showMap (24);
    ui.click (w.view().zoomOutButton);
    ASSERT_EQ (w.view().getZoom(), 1.0f);
    ui.waitUntil ([&] { return ! w.view().isInteracting(); }, 1000);

    // Shift-drag from the top-left corner to the bottom-right one over every dot.
    const juce::Point<int> from (2, 2), to (w.view().getWidth() - 3, w.view().getHeight() - 3);
    ASSERT_EQ (w.view().getDotIdAt (from), -1);
    ui.drag (w.view(), from, to, juce::ModifierKeys::shiftModifier);
    ASSERT_TRUE (ui.waitUntil ([&] { return table->getNumSelectedRows() == 10; }))
        << table->getNumSelectedRows() << " rows selected";
    std::set<int> selectedIds;
    for (int row = 0; row < 10; ++row)
        if (table->isRowSelected (row))
            selectedIds.insert (w.browser->cache.getRow (row)->id);
    EXPECT_EQ (selectedIds, pageIds);
    EXPECT_FALSE (w.view().isLassoActive());
    EXPECT_EQ (w.browser->pageIndex, 1);
}

TEST (UIMainWindowGalaxyGui, DraggingTheActiveDotOutStartsAFileDrag)
{
    GalaxyWindow w (6);
    auto& ui = *w.ui;
    auto& main = w.main();
    auto& active = *main.getActiveSample();
    auto* drag = main.getDragExport();
    w.showMap (6);

    const int id = w.loneDot();
    const auto at = w.pointOf (id);
    ui.click (w.view(), at);
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == id; }));
    const auto file = active.currentFile;

    auto drags = std::make_shared<std::vector<std::pair<juce::String, juce::Image>>>();
    auto original = drag->performDrag;
    drag->performDrag = [drags, original] (const juce::var& d, juce::Component* source, const juce::ScaledImage& image,
                                           bool external, std::optional<juce::Point<int>> offset)
    {
        drags->push_back ({ d.toString(), image.getImage().createCopy() });
        original (d, source, image, external, offset);
        WindowDriver::keepDrivenPress();
    };

    // Shift held on the active dot: from 4 px on the dot's file leaves as a drag, named
    // without reading the library on the message thread (the loaded sample's file).
    MessageThreadStatements pathReads (main.getDatabase(), "SELECT FILEPATH");
    ui.press (w.view(), at, juce::ModifierKeys::shiftModifier);
    ui.moveHeld (w.view(), at, at.translated (3, 0), juce::ModifierKeys::shiftModifier, 1);
    EXPECT_TRUE (drags->empty());
    ui.moveHeld (w.view(), at.translated (3, 0), at.translated (12, 8), juce::ModifierKeys::shiftModifier, 3);
    ASSERT_EQ (drags->size(), 1u);
    EXPECT_EQ (pathReads.count(), 0) << "the dot's path was read on the message thread";
    EXPECT_EQ ((*drags)[0].first, "FILES::" + file.getFullPathName());
    EXPECT_EQ ((*drags)[0].second.getWidth(), 40);
    EXPECT_TRUE (main.isDragAndDropActive());
    EXPECT_EQ (main.getCurrentDragDescription().toString(), (*drags)[0].first);
    ui.moveHeld (w.view(), at.translated (12, 8), at.translated (60, 30), juce::ModifierKeys::shiftModifier, 4);
    EXPECT_EQ (drags->size(), 1u);
    EXPECT_EQ (active.currentSampleId, id); // nothing previewed on the way
    ui.release (w.view(), at.translated (60, 30));
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.isDragAndDropActive(); }));

    // Reversed, the sound must be rendered: the pill shows until the copy is ready, then
    // the copy leaves. Ctrl arms the drag as Shift does.
    active.reverse = true;
    auto proceed = std::make_shared<juce::WaitableEvent>();
    drag->beforeRenderingFile = [proceed] (const juce::File&) { proceed->wait (10000); };
    ui.press (w.view(), at, juce::ModifierKeys::ctrlModifier);
    ui.moveHeld (w.view(), at, at.translated (10, 0), juce::ModifierKeys::ctrlModifier, 2);
    ASSERT_TRUE (ui.waitUntil ([&] { return drag->showPreparing; }));
    ui.snapshot ("preparing");
    EXPECT_EQ (drags->size(), 1u);
    proceed->signal();
    ASSERT_TRUE (ui.waitUntil ([&] { return drags->size() == 2; }, 10000));
    EXPECT_FALSE (drag->showPreparing);
    EXPECT_TRUE (main.isDragAndDropActive());
    EXPECT_NE ((*drags)[1].first, "FILES::" + file.getFullPathName());
    ui.release (w.view(), at.translated (10, 0));
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.isDragAndDropActive(); }));
}

// "Export Slices" from the menu of a dot other than the loaded sample cuts that sample at the
// transients stored for it (at the editor's detection settings): its id and those transients
// are read with the export, off the message thread; one without any says so.
TEST (UIMainWindowGalaxyGui, ExportSlicesFromADotsMenuReadsItsTransientsOffTheMessageThread)
{
    GalaxyWindow w (3);
    auto& ui = *w.ui;
    auto& main = w.main();
    auto* active = main.getActiveSample();
    w.showMap (3);
    const int dot = w.loneDot();
    ASSERT_NE (active->currentSampleId, dot);
    const auto record = main.getDatabase().getSampleFullRecord (dot);
    ASSERT_TRUE (record.has_value());
    main.getDatabase().editStates.saveTransients (dot, { 0.0, 0.12 }, active->transientThreshold, active->transientMode, false);
    const auto out = makeTempFolder ("galaxy-slices");
    main.getSampleOperations()->chooseFile = [out] (const auto&, std::function<void (const juce::File&)> onChosen) { onChosen (out); };

    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (w.view(), w.pointOf (dot)); }).empty());
    {
        MessageThreadStatements reads (main.getDatabase(), "SELECT");
        ASSERT_TRUE (ui.chooseMenuItem ("Export Slices (Transients)"));
        EXPECT_TRUE (ui.waitUntil ([&] { return out.getNumberOfChildFiles (juce::File::findFiles, "*.wav") == 2; }, 10000))
            << out.getNumberOfChildFiles (juce::File::findFiles, "*.wav");
        EXPECT_EQ (reads.count(), 0) << "the export read the library on the message thread";
    }
    const auto stem = juce::File (record->filePath).getFileNameWithoutExtension();
    EXPECT_TRUE (out.getChildFile (stem + "_Slice_1.wav").existsAsFile());
    EXPECT_TRUE (out.getChildFile (stem + "_Slice_2.wav").existsAsFile());

    // Without stored transients: the message, and no file.
    main.getDatabase().editStates.saveTransients (dot, {}, active->transientThreshold, active->transientMode, false);
    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (w.view(), w.pointOf (dot)); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Export Slices (Transients)"));
    auto* alert = ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_TRUE (WindowDriver::alertMessage (*alert).contains ("has no transient markers yet")) << WindowDriver::alertMessage (*alert);
    EXPECT_TRUE (ui.pressAlertButton ("OK"));
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 2);
}

// The map's sample menu over a lasso selection offers "Export Selected (n)..." enabled, and
// it opens the export dialog for those samples.
TEST (UIMainWindowGalaxyGui, ExportSelectedFromADotsMenuOpensTheExportDialog)
{
    GalaxyWindow w (3);
    auto& ui = *w.ui;
    auto& main = w.main();
    auto* table = main.getSampleTableListBox();

    w.showMap (3);
    ui.click (w.view().zoomOutButton);
    ui.waitUntil ([&] { return ! w.view().isInteracting(); }, 1000);
    const juce::Point<int> from (2, 2), to (w.view().getWidth() - 3, w.view().getHeight() - 3);
    ASSERT_EQ (w.view().getDotIdAt (from), -1);
    ui.drag (w.view(), from, to, juce::ModifierKeys::shiftModifier);
    ASSERT_TRUE (ui.waitUntil ([&] { return table->getNumSelectedRows() == 3; })) << table->getNumSelectedRows();

    const int dot = w.loneDot();
    const auto items = ui.openMenu ([&] { ui.rightClick (w.view(), w.pointOf (dot)); });
    const auto item = std::find_if (items.begin(), items.end(), [] (auto& i) { return i.text == "Export Selected (3)..."; });
    ASSERT_NE (item, items.end());
    EXPECT_TRUE (item->enabled);
    ASSERT_TRUE (ui.chooseMenuItem ("Export Selected (3)..."));
    auto* window = ui.waitForWindow ("Batch Export");
    ASSERT_NE (window, nullptr);
    auto* dialog = WindowDriver::find<BatchExportDialog> (*window);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->titleLabel.getText(), "Export 3 selected samples");
    if (auto* dw = dynamic_cast<juce::DialogWindow*> (window))
        dw->exitModalState (0);
    ui.waitUntil ([] { return WindowDriver::findWindow ("Batch Export") == nullptr; });
}

// While another thread's read holds the in-memory columns (taking in a commit's rows), a new
// order and the map read their rows, dots and ids without them, and a lasso then selects
// the rows of its dots at once.
TEST (UIMainWindowGalaxyGui, ALassoSelectsItsRowsWhileAnotherThreadHoldsTheColumns)
{
    constexpr int dots = 24;
    GalaxyWindow w (0, dots);
    auto& ui = *w.ui;
    auto& main = w.main();
    auto& database = main.getDatabase();
    auto& queries = database.queries;
    auto* table = main.getSampleTableListBox();
    ASSERT_TRUE (ui.waitUntil ([&] { return queries.columnsWhole(); }, 20000));

    HeldColumnsCatchUp hold (queries, [&] { database.setSampleRating (w.browser->cache.getRow (0)->id, 3); });
    const bool held = hold.isHeld();

    int selectedWhileHeld = 0;
    std::set<int> selectedIds;
    if (held)
    {
        // A new order, then the map.
        auto& header = table->getHeader();
        ui.click (header, header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::nameColumn, true)).getCentre());
        w.showMap (dots);
        ui.click (w.view().zoomOutButton);
        ui.waitUntil ([&] { return ! w.view().isInteracting(); }, 1000);

        const juce::Point<int> from (2, 2), to (w.view().getWidth() - 3, w.view().getHeight() - 3);
        ui.drag (w.view(), from, to, juce::ModifierKeys::shiftModifier);
        if (hold.stillHolding())
        {
            selectedWhileHeld = table->getNumSelectedRows() == dots ? 1 : -1;
            for (int row = 0; row < dots; ++row)
                if (table->isRowSelected (row))
                    if (const auto record = w.browser->cache.getRow (row))
                        selectedIds.insert (record->id);
        }
    }
    hold.release();
    ASSERT_TRUE (held);
    EXPECT_EQ (selectedWhileHeld, 1) << table->getNumSelectedRows() << " rows selected while the columns were held";

    // Every dot's row, and the rows in name order.
    std::set<int> every;
    for (const auto& h : w.view().getHitboxes())
        every.insert (h.id);
    EXPECT_EQ ((int) every.size(), dots);
    EXPECT_EQ (selectedIds, every);
    const auto inOrder = idsByCompiledSql (database, w.browser->getCurrentFilter());
    ASSERT_EQ (inOrder.size(), (size_t) dots);
    for (int row = 0; row < dots; ++row)
        if (const auto record = w.browser->cache.getRow (row))
            EXPECT_EQ (record->id, inOrder[(size_t) row]) << "row " << row;
}

// A large library's map (more dots than paint draws itself) opens without the message thread
// drawing its dots: the window goes on running while they are drawn elsewhere, then every
// dot shows and a lasso over the whole map selects every row.
TEST (UIMainWindowGalaxyGui, AMapOfManyDotsIsDrawnWhileTheWindowGoesOnRunning)
{
    // A thousand or so already: drawn in paint they would take the frame.
    constexpr int dots = 1200;
    GalaxyWindow w (0, dots);
    auto& ui = *w.ui;
    auto* table = w.main().getSampleTableListBox();
    ASSERT_GT (dots, w.view().dotsDrawnInPaint);

    std::atomic<bool> onMessageThread { false };
    juce::WaitableEvent entered, letGo;
    w.view().onDrawingDots = [&]
    {
        // The empty map before the dots arrive is only its ground; a small one is drawn in paint.
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        {
            onMessageThread = onMessageThread || w.view().getDotCount() > w.view().dotsDrawnInPaint;
            return;
        }
        entered.signal();
        letGo.wait (15000);
    };
    ui.click (*WindowDriver::findButton (*w.main().getFileBrowser(), "Galaxy"));
    // The drawing is held; the window's loop still runs meanwhile, with nothing to hit yet.
    bool heldWhileRunning = false;
    std::atomic<bool> handled { false };
    if (ui.waitUntil ([&] { return entered.wait (0) || onMessageThread.load(); }, 10000) && ! onMessageThread.load())
    {
        juce::MessageManager::callAsync ([&handled] { handled = true; });
        heldWhileRunning = ui.waitUntil ([&] { return handled.load(); }, 3000) && w.view().getHitboxes().empty();
    }
    letGo.signal();
    EXPECT_FALSE (onMessageThread.load()) << "the dots were drawn on the message thread";
    EXPECT_TRUE (heldWhileRunning);

    ASSERT_TRUE (ui.waitUntil ([&] { return (int) w.view().getHitboxes().size() == dots; }))
        << w.view().getHitboxes().size() << " dots drawn";
    w.view().onDrawingDots = nullptr;
    ui.click (w.view().zoomOutButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! w.view().isInteracting() && (int) w.view().getHitboxes().size() == dots; }, 5000));
    ui.drag (w.view(), { 2, 2 }, { w.view().getWidth() - 3, w.view().getHeight() - 3 }, juce::ModifierKeys::shiftModifier);
    EXPECT_TRUE (ui.waitUntil ([&] { return table->getNumSelectedRows() == dots; }, 5000))
        << table->getNumSelectedRows() << " rows selected";
}

// A map with no dots (a search that found nothing, or the map opened before its dots are
// read) shows its ground without making a picture of nothing on the message thread: that was
// a whole view's pixels made and cleared in paint, the longest stretch of an opening map.
TEST (UIMainWindowGalaxyGui, AMapWithoutDotsPaintsItsGroundWithoutAPicture)
{
    GalaxyWindow w (0, 40);
    auto& ui = *w.ui;
    auto& view = w.view();
    std::atomic<int> drawnHere { 0 };
    view.onDrawingDots = [&]
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++drawnHere;
    };

    const int before = w.browser->generation.load();
    ui.typeInto (w.main().getSearchBox(), "nothing by this name");
    ASSERT_TRUE (ui.waitUntil ([&]
    {
        return w.browser->generation.load() > before && w.browser->resultGeneration == w.browser->generation.load()
               && w.browser->rowCount.load() == 0;
    }));
    WindowPaintRecorder recorder (ui.window(), w.main());
    pumpFor (200);
    recorder.clear();
    ui.click (*WindowDriver::findButton (*w.main().getFileBrowser(), "Galaxy"));
    ASSERT_TRUE (ui.waitUntil ([&] { return w.panel->shownGeneration == w.browser->generation.load() && view.isShowing(); }));
    pumpFor (300);
    ASSERT_TRUE (recorder.paintedOver (view, view.getLocalBounds())) << "the map was never painted";
    EXPECT_EQ (view.getDotCount(), 0);
    EXPECT_TRUE (view.getHitboxes().empty());
    EXPECT_EQ (drawnHere.load(), 0) << "the empty map was drawn into a picture on the message thread";
    // The ground shows where dots would be.
    const auto shown = WindowDriver::snapshotOf (view);
    EXPECT_EQ (shown.getPixelAt (view.getWidth() / 2, view.getHeight() / 3), juce::Colour (0xFF1E1E1E));

    // The dots of a search that finds them are drawn as ever.
    ui.typeInto (w.main().getSearchBox(), "");
    EXPECT_TRUE (ui.waitUntil ([&] { return view.getDotCount() == 40 && (int) view.getHitboxes().size() == 40; }))
        << view.getDotCount() << " dots, " << view.getHitboxes().size() << " drawn";
    view.onDrawingDots = nullptr;
}

// A zoom by the map's button stretches the whole picture (a frame's time on a large window) on
// the map's own thread, below the window's priority: the window runs on while that is held,
// and the zoomed map then shows its dots where they now are.
TEST (UIMainWindowGalaxyGui, AZoomStretchesTheMapOffTheMessageThread)
{
    constexpr int dots = 200;
    GalaxyWindow w (0, dots);
    auto& ui = *w.ui;
    w.showMap (dots);
    auto& view = w.view();

    std::atomic<bool> onMessageThread { false };
    std::atomic<int> niceness { -100 };
    juce::WaitableEvent entered, letGo;
    view.onStretching = [&]
    {
        onMessageThread = onMessageThread || juce::MessageManager::getInstance()->isThisTheMessageThread();
        niceness = WorkerPriority::currentThreadNiceness();
        entered.signal();
        letGo.wait (2000);
    };
    MessageThreadWatchdog watchdog (500.0);
    watchdog.start();
    bool ranWhileHeld = false;
    {
        MessageThreadWatchdog::Scope scope ("zoom");
        ui.click (view.zoomInButton);
        if (ui.waitUntil ([&] { return entered.wait (0); }, 5000))
        {
            std::atomic<bool> handled { false };
            juce::MessageManager::callAsync ([&handled] { handled = true; });
            ranWhileHeld = ui.waitUntil ([&] { return handled.load(); }, 1000);
        }
    }
    letGo.signal();
    watchdog.stop();
    EXPECT_FALSE (onMessageThread.load()) << "the map was stretched on the message thread";
    EXPECT_EQ (niceness.load(), WorkerPriority::nicenessOf (WorkerPriority::Level::window));
    EXPECT_TRUE (ranWhileHeld);
    for (const auto& stall : watchdog.getStalls())
        EXPECT_NE (stall.scope, juce::String ("zoom")) << "the window waited " << stall.milliseconds << " ms";

    ASSERT_TRUE (ui.waitUntil ([&] { return ! view.isInteracting() && ! view.getHitboxes().empty(); }, 5000));
    pumpFor (200);
    view.onStretching = nullptr;
    EXPECT_GT (view.getZoom(), 1.2f);
    const auto image = WindowDriver::snapshotOf (view);
    int shown = 0, inView = 0;
    for (const auto& h : view.getHitboxes())
    {
        const auto at = view.toScreen (h).roundToInt();
        if (! view.getLocalBounds().reduced (8).contains (at))
            continue;
        ++inView;
        shown += image.getPixelAt (at.x + 2, at.y + 2) != juce::Colour (0xFF1E1E1E) ? 1 : 0;
    }
    EXPECT_GT (inView, 0);
    EXPECT_EQ (shown, inView);
}

// A lasso over a large library's whole map selects thousands of rows scattered through the
// list (here every other row: the rows between are too long to be dots) in one go: the
// message thread never stops for a second meanwhile, the rows selected are exactly the
// dots' rows, and the last dot's sample loads though its row was never read before.
TEST (UIMainWindowGalaxyGui, ALassoOfAWholeLargeMapSelectsItsScatteredRowsAtOnce)
{
    constexpr int dots = SampleBrowserController::galaxyLimit;
    {
        juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
        props.setValue ("randomOnStartup", false);
        props.setValue ("categoryMigration1", true);
        ASSERT_TRUE (props.save());
        const auto folder = makeTempFolder ("galaxy-scattered");
        std::vector<juce::String> paths;
        for (int i = 0; i < dots * 2; ++i)
            paths.push_back (folder.getChildFile ("row_" + juce::String (i).paddedLeft ('0', 5) + ".wav").getFullPathName());
        DatabaseManager database (AppPaths::databaseFile());
        ASSERT_EQ (database.insertSampleBatch (paths), (int) paths.size());
        std::vector<ProcessedAudio> batch;
        for (const auto& info : database.getAllFilePaths (0, 0))
        {
            ProcessedAudio r;
            r.id = info.id;
            const int i = info.path.fromLastOccurrenceOf ("row_", false, false).getIntValue();
            r.durMs = i % 2 == 0 ? 300 : 5000;
            r.category = (int8_t) (1 + i % 18);
            r.rmsPeak = 0.35f;
            for (auto& b : r.peaks)
                b = 0x88;
            r.features.centroid = 100.0f + (float) i;
            r.features.noisiness = (float) ((i * 37) % 1000) / 1000.0f;
            batch.push_back (r);
        }
        ASSERT_TRUE (database.saveAnalysisBatch (batch));
    }
    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto* table = main.getSampleTableListBox();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == dots * 2 && browser.cache.hasRow (0) && browser.currentList != nullptr; }, 20000));

    auto& view = main.getGalaxyPanel()->view;
    ui.click (*WindowDriver::findButton (*main.getFileBrowser(), "Galaxy"));
    ASSERT_TRUE (ui.waitUntil ([&] { return (int) view.getHitboxes().size() == dots; }, 20000)) << view.getHitboxes().size();
    ui.click (view.zoomOutButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! view.isInteracting() && view.getZoom() == 1.0f && (int) view.getHitboxes().size() == dots; }, 20000))
        << view.isInteracting() << " " << view.getZoom() << " " << view.getHitboxes().size();
    ui.waitUntil ([&] { return false; }, 300);

    // The last dot's row, the one the selection loads, lies far down the list: its block was
    // never read, and the table, hidden behind the map, shows no rows that would read it.
    const int lastDot = view.getHitboxes().back().id;
    const int lastRow = browser.findTableRowForSample (lastDot);
    ASSERT_GE (lastRow, 0);
    ASSERT_FALSE (browser.cache.hasRow (lastRow)) << "row " << lastRow;

    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    ui.drag (view, { 2, 2 }, { view.getWidth() - 3, view.getHeight() - 3 }, juce::ModifierKeys::shiftModifier);
    const bool selected = ui.waitUntil ([&] { return table->getNumSelectedRows() == dots; }, 30000);
    watchdog.stop();
    EXPECT_TRUE (selected) << table->getNumSelectedRows() << " rows selected";
    EXPECT_EQ (watchdog.getStalls().size(), 0u) << "the message thread stopped for " << watchdog.longestMilliseconds() << " ms";

    // Every dot's row, and no other: every other row of the list.
    const auto rows = table->getSelectedRows();
    EXPECT_EQ (rows.getNumRanges(), dots);
    int missing = 0;
    for (const auto& h : view.getHitboxes())
        missing += table->isRowSelected (browser.findTableRowForSample (h.id)) ? 0 : 1;
    EXPECT_EQ (missing, 0);
    EXPECT_TRUE (table->isRowSelected (table->getLastRowSelected()));
    EXPECT_EQ (table->getLastRowSelected(), lastRow);
    // Its sample loads, as a selection of a row loads it, once its row is read.
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == lastDot; }, 5000))
        << "loaded " << main.getActiveSample()->currentSampleId << ", the last dot is " << lastDot;
}

// A lasso made while a new list's ids are still being read (a large library's moment after a
// search or a filter) is not answered dot by dot from the library: its rows are selected as
// soon as the ids are in, every dot's row.
TEST (UIMainWindowGalaxyGui, ALassoBeforeTheListsIdsAreReadSelectsItsRowsOnceTheyAre)
{
    constexpr int dots = 24;
    GalaxyWindow w (0, dots);
    auto& ui = *w.ui;
    auto& browser = *w.browser;
    auto* table = w.main().getSampleTableListBox();
    w.showMap (dots);
    ui.click (w.view().zoomOutButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! w.view().isInteracting(); }, 2000));

    IdsReadHeld idsHeld (browser);
    // A search that keeps every row: a new list, whose dots come before its ids.
    ui.typeInto (w.main().getSearchBox(), "dot");
    const bool held = ui.waitUntil ([&] { return idsHeld.isHolding(); }, 10000);
    bool dotsIn = false, noneWhileHeld = false;
    if (held)
    {
        dotsIn = ui.waitUntil ([&] { return browser.resultGeneration == browser.generation.load()
                                            && (int) w.view().getHitboxes().size() == dots; }, 5000);
        ui.drag (w.view(), { 2, 2 }, { w.view().getWidth() - 3, w.view().getHeight() - 3 }, juce::ModifierKeys::shiftModifier);
        ui.waitUntil ([] { return false; }, 200);
        noneWhileHeld = browser.currentList == nullptr && table->getNumSelectedRows() == 0;
    }
    idsHeld.release();
    ASSERT_TRUE (held);
    ASSERT_TRUE (dotsIn);
    EXPECT_TRUE (noneWhileHeld) << table->getNumSelectedRows() << " rows selected before the ids were read";

    ASSERT_TRUE (ui.waitUntil ([&] { return table->getNumSelectedRows() == dots; }, 10000)) << table->getNumSelectedRows();
    ASSERT_NE (browser.currentList, nullptr);
    for (const auto& h : w.view().getHitboxes())
        EXPECT_TRUE (table->isRowSelected (browser.currentList->positionOf (h.id))) << h.id;
}

// A dot's menu asked for while a new list's ids are still being read and every reader of the
// library is held (a large list read elsewhere): the dot's row is not looked for in the
// library on the message thread, so it never stops, and the menu comes.
TEST (UIMainWindowGalaxyGui, ADotsMenuBeforeTheListsIdsNeverStopsTheMessageThread)
{
    constexpr int dots = 24;
    GalaxyWindow w (0, dots);
    auto& ui = *w.ui;
    auto& browser = *w.browser;
    auto& connection = w.main().getDatabase().connection;
    w.showMap (dots);
    ui.click (w.view().zoomOutButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! w.view().isInteracting(); }, 2000));

    IdsReadHeld idsHeld (browser);
    // A search that keeps every row: a new list, whose dots come before its ids.
    ui.typeInto (w.main().getSearchBox(), "dot");
    ASSERT_TRUE (ui.waitUntil ([&] { return idsHeld.isHolding(); }, 10000));
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.resultGeneration == browser.generation.load()
                                            && (int) w.view().getHitboxes().size() == dots; }, 5000));
    ASSERT_EQ (browser.currentList, nullptr);
    const int dot = w.loneDot();
    const auto at = w.pointOf (dot);

    std::atomic<bool> readersHeld { false }, readersFree { false };
    std::thread holder ([&]
    {
        for (auto& slot : connection.readers)
            slot.lock.enter();
        readersHeld = true;
        juce::Thread::sleep (1500);
        for (auto& slot : connection.readers)
            slot.lock.exit();
        readersFree = true;
    });
    ASSERT_TRUE (ui.waitUntil ([&] { return readersHeld.load(); }, 5000));
    MessageThreadWatchdog watchdog (700.0);
    watchdog.start();
    ui.rightClick (w.view(), at);
    const auto items = ui.waitForMenu (5000);
    ui.waitUntil ([&] { return readersFree.load(); }, 5000);
    watchdog.stop();
    holder.join();

    EXPECT_EQ (watchdog.getStalls().size(), 0u) << "the message thread stopped for " << watchdog.longestMilliseconds() << " ms";
    EXPECT_TRUE (std::any_of (items.begin(), items.end(), [] (auto& i) { return i.text == "Find Similar Sounds"; }))
        << items.size() << " items";
    WindowDriver::dismissMenus();
}

// One that ends after the list has been sorted again selects the dot's sample where it is
// now, not the row it had before.
TEST (UIMainWindowGalaxyGui, HidingTheMapJustBeforeANewOrderSelectsTheDotsSampleWhereItNowIs)
{
    GalaxyWindow w (12);
    auto& ui = *w.ui;
    auto& main = w.main();
    auto* table = main.getSampleTableListBox();
    w.showMap (12);
    HeldStep lookup;
    const int dot = w.hideMapAfterADotWithItsLookupHeld (lookup);
    ASSERT_GE (dot, 0);
    const int rowThen = w.browser->cache.getRowForId (dot);
    ASSERT_GE (rowThen, 0);

    // Names A to Z, then Z to A, each list on show before the next click.
    auto& header = table->getHeader();
    for (int click = 0; click < 2; ++click)
    {
        const int before = w.browser->generation.load();
        ui.click (header, header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::nameColumn, true)).getCentre());
        ASSERT_TRUE (ui.waitUntil ([&] { return w.browser->generation.load() > before && w.browser->cache.hasRow (11)
                                                && w.browser->resultGeneration == w.browser->generation.load(); }));
    }
    const int rowNow = w.browser->cache.getRowForId (dot);
    ASSERT_NE (rowNow, rowThen) << "the new order must move the dot's sample";
    ASSERT_EQ (table->getNumSelectedRows(), 0);

    lookup.release();
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (ui));
    EXPECT_EQ (table->getNumSelectedRows(), 1);
    EXPECT_TRUE (table->isRowSelected (rowNow)) << "row " << table->getSelectedRow (0) << " is selected";
}

// Hiding the map hands its last dot back to the table from a lookup off the message thread.
// One that ends after "Remove ALL" selects nothing in the new library: its row was the old list's.
TEST (UIMainWindowGalaxyGui, HidingTheMapJustBeforeRemoveAllSelectsNothingInTheNewLibrary)
{
    GalaxyWindow w (12);
    auto& ui = *w.ui;
    auto& main = w.main();
    auto* table = main.getSampleTableListBox();
    // The folders menu offers "Remove ALL" once the library has a folder.
    main.getDatabase().folders.create ({ w.lib.folder.getFullPathName() });
    w.showMap (12);
    HeldStep lookup;
    ASSERT_GE (w.hideMapAfterADotWithItsLookupHeld (lookup), 0);

    removeAllAndWaitForTheWipe (ui);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.isWindingDownForRemoveAll(); }, 10000));
    const auto folder = makeTempFolder ("galaxy-new").getChildFile ("New");
    folder.createDirectory();
    for (int i = 0; i < 12; ++i)
        writeMono (folder.getChildFile ("new_" + juce::String (i) + ".wav"), sine (300.0 + 20.0 * i, 0.3, 22050.0), { 22050.0 });
    importThroughSidebar (ui, folder);
    ASSERT_TRUE (ui.waitUntil ([&] { return w.browser->rowCount.load() == 12 && w.browser->cache.hasRow (11); }, 30000));
    ASSERT_EQ (table->getNumSelectedRows(), 0);

    lookup.release();
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (ui));
    EXPECT_EQ (table->getNumSelectedRows(), 0);
    EXPECT_EQ (main.getActiveSample()->currentSampleId, -1);
}

// Arrows pressed on the map while a new search is counted step through that search's dots
// once they show, from the loaded sample's dot and as far as pressed; the old map's dots,
// about to go, load nothing meanwhile.
TEST (UIMainWindowGalaxyGui, ArrowsPressedWhileANewSearchIsCountedStepThroughItsDots)
{
    GalaxyWindow w (12);
    auto& ui = *w.ui;
    auto& main = w.main();
    const auto loaded = [&] { return main.getActiveSample()->currentSampleId; };
    w.showMap (12);
    const int dot = w.loneDot();
    ui.click (w.view(), w.pointOf (dot));
    ASSERT_TRUE (ui.waitUntil ([&] { return loaded() == dot; }));

    PoolHeld held (main.getBrowserPool());
    ui.typeInto (main.getSearchBox(), "dot");
    ui.key (juce::KeyPress::returnKey);
    ASSERT_TRUE (w.browser->isNextListBeingRead());
    ASSERT_TRUE (WindowDriver::bringToFront (*main.getTopLevelComponent()));
    w.view().grabKeyboardFocus();
    ASSERT_TRUE (ui.waitUntil ([&] { return w.view().hasKeyboardFocus (false); }));
    ASSERT_TRUE (ui.key (juce::KeyPress::rightKey));
    ASSERT_TRUE (ui.key (juce::KeyPress::rightKey));
    pumpFor (300);
    EXPECT_EQ (loaded(), dot) << "an arrow loaded a dot of the map being replaced";

    held.release();
    ASSERT_TRUE (ui.waitUntil ([&]
    {
        return ! w.browser->isNextListBeingRead() && w.panel->shownGeneration == w.browser->generation.load()
               && loaded() != dot && loaded() == w.view().activeDotId;
    })) << "the steps were not taken in the new map";

    // Two steps back, on the map now shown, come to the dot they started from.
    ASSERT_TRUE (ui.key (juce::KeyPress::leftKey));
    ASSERT_TRUE (ui.key (juce::KeyPress::leftKey));
    EXPECT_TRUE (ui.waitUntil ([&] { return loaded() == dot; })) << "the held steps went another way than two steps";
}

// A clip gain dragged while a dot is previewed belongs to that dot's sample alone: the clip
// gain of the sample loaded before is neither shown over it nor written to it.
TEST (UIMainWindowGalaxyGui, AClipGainDraggedWhileADotIsPreviewedIsThatSamplesOwn)
{
    GalaxyWindow w (12);
    auto& ui = *w.ui;
    auto& main = w.main();
    auto& active = *main.getActiveSample();
    auto* panel = main.getWaveformPanel();
    ASSERT_NE (panel, nullptr);
    auto& handle = panel->getClipGainHandle();
    w.showMap (12);

    const auto storedDb = [&] (int id)
    {
        const auto record = main.getDatabase().getSampleFullRecord (id);
        return record.has_value() && record->clipGainJson.isNotEmpty()
                   ? std::optional<float> (WaveformPanel::clipGainFromText (record->clipGainJson).scalarDb)
                   : std::nullopt;
    };
    // 12 pixels down on the handle take 6 dB off.
    const auto dragHandleDown = [&]
    {
        const auto centre = handle.getLocalBounds().getCentre();
        ui.drag (handle, centre, centre.translated (0, 12));
    };

    // A dot loaded by a click gets -6 dB.
    const int first = w.loneDot();
    ui.click (w.view(), w.pointOf (first));
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == first && ! active.quickPreview && panel->fileAvailable; }));
    dragHandleDown();
    ASSERT_TRUE (ui.waitUntil ([&] { return storedDb (first).has_value() && std::abs (*storedDb (first) + 6.0f) < 1e-4f; }));

    // Dragging from it through another dot previews that one, which has no clip gain.
    const int second = w.loneDot (first);
    ui.dragThrough (w.view(), { w.pointOf (first), w.pointOf (second), w.pointOf (second).translated (2, 1) });
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == second && active.quickPreview; }));
    EXPECT_EQ (panel->clipGainDb, 0.0f) << "the first sample's clip gain is shown for the previewed one";

    dragHandleDown();
    ASSERT_TRUE (active.quickPreview);
    ASSERT_TRUE (ui.waitUntil ([&] { return storedDb (second).has_value(); }));
    EXPECT_NEAR (*storedDb (second), -6.0f, 1e-4f) << "the first sample's clip gain went on under the previewed one";
    EXPECT_NEAR (*storedDb (first), -6.0f, 1e-4f);
}

// The map hidden and its dot's row still being looked up, the user clicks where typing goes
// and types. The lookup lands, selects the row and leaves the keys, the editor and what was
// typed where they are: the rest of the typing goes on there and Return commits it.
TEST (UIMainWindowGalaxyGui, TypingStartedWhileAHiddenMapsDotIsLookedUpKeepsTheKeys)
{
    GalaxyWindow w (12);
    auto& ui = *w.ui;
    auto& main = w.main();
    auto& engine = main.getAudioEngine();
    auto* table = main.getSampleTableListBox();
    auto& strip = *main.getSettingsPanel();
    auto& timeCode = *main.getTransportPanel()->timeCode;
    auto& search = main.getSearchBox();
    if (! strip.fxAdvanced)
        ui.click (strip.fxButton);
    ASSERT_TRUE (strip.pitchLabel.isShowing());

    struct Case
    {
        const char* where;
        // Clicks in and types the first part.
        std::function<void()> start;
        // Whether the place still takes the typing, with the first part in it.
        std::function<bool()> stillTyping;
        // Types the rest (and Return where it commits); whether it landed there.
        std::function<void()> finish;
        std::function<bool()> finished;
    };
    const std::vector<Case> cases {
        { "the search box",
          [&] { ui.typeInto (search, "dot_0"); },
          [&] { return search.hasKeyboardFocus (true) && search.getText() == "dot_0"; },
          [&] { ui.type ("05"); },
          [&] { return search.getText() == "dot_005"; } },
        { "the time code",
          [&]
          {
              // The milliseconds of the position: 150 of the 300 the sample lasts.
              ui.click (timeCode, timeCode.segmentRects()[2].getCentre());
              ui.type ("15");
          },
          [&] { return timeCode.editing && timeCode.hasKeyboardFocus (true) && timeCode.digitsTyped == 2; },
          [&]
          {
              ui.type ("0");
              ui.key (juce::KeyPress::returnKey);
          },
          [&] { return ! timeCode.editing && std::abs (engine.positionSec.load() - 0.15) < 0.002; } },
        { "the pitch box",
          [&]
          {
              ui.click (strip.pitchLabel);
              if (auto* editor = strip.pitchLabel.getCurrentTextEditor())
                  ui.typeInto (*editor, "-3");
          },
          [&]
          {
              auto* editor = strip.pitchLabel.getCurrentTextEditor();
              return editor != nullptr && editor->hasKeyboardFocus (true) && editor->getText() == "-3";
          },
          [&]
          {
              ui.type (".5");
              ui.key (juce::KeyPress::returnKey);
          },
          [&] { return strip.pitchLabel.getCurrentTextEditor() == nullptr && std::abs (strip.pitchSlider.getValue() + 3.5) < 1e-9; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        w.showMap (12);
        HeldStep lookup;
        const int dot = w.hideMapAfterADotWithItsLookupHeld (lookup);
        ASSERT_GE (dot, 0);
        ASSERT_TRUE (ui.waitUntil ([&] { return engine.lengthSec.load() > 0.29; }));
        table->deselectAllRows();

        c.start();
        ASSERT_TRUE (c.stillTyping()) << "the typing did not start";
        lookup.release();
        ASSERT_TRUE (ui.waitUntil ([&] { return table->getNumSelectedRows() == 1; })) << "the lookup never landed";
        ASSERT_TRUE (backgroundWorkEndedAndHandedBack (ui));
        EXPECT_TRUE (c.stillTyping()) << "the lookup took the keys from where the user types";
        c.finish();
        EXPECT_TRUE (ui.waitUntil (c.finished));

        // What was typed is left behind for the next case.
        ui.click (*table, table->getRowPosition (0, true).getCentre());
        search.setText ({}, true);
        ASSERT_TRUE (ui.waitUntil ([&] { return w.browser->rowCount.load() == 12; }));
    }
}

// A dot clicked while another list's long read holds every reader of the library: its row
// comes once they are free. The user clicks into the search box and types meanwhile; the
// dot's sample then loads and leaves the keys in the box.
TEST (UIMainWindowGalaxyGui, ADotsSampleLoadingAfterTypingBeganLeavesTheKeysInTheSearchBox)
{
    // Every reader held by a thread of the test, until released or for 15 s at most.
    struct ReadersHeld
    {
        explicit ReadersHeld (DatabaseManager& database)
            : thread ([this, &database]
                      {
                          std::vector<std::unique_ptr<juce::ScopedLock>> locks;
                          for (auto& slot : database.connection.readers)
                              locks.push_back (std::make_unique<juce::ScopedLock> (slot.lock));
                          holding = true;
                          const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (15);
                          while (! released.load() && std::chrono::steady_clock::now() < end)
                              std::this_thread::sleep_for (std::chrono::milliseconds (1));
                      })
        {
            while (! holding.load())
                std::this_thread::yield();
        }
        ~ReadersHeld()
        {
            released = true;
            thread.join();
        }
        std::atomic<bool> holding { false }, released { false };
        std::thread thread;
    };

    GalaxyWindow w (12);
    auto& ui = *w.ui;
    auto& main = w.main();
    auto& active = *main.getActiveSample();
    auto& search = main.getSearchBox();
    w.showMap (12);
    const int dot = w.loneDot (active.currentSampleId);
    ASSERT_GE (dot, 0);

    std::optional<ReadersHeld> held (std::in_place, main.getDatabase());
    ui.click (w.view(), w.pointOf (dot));
    ui.click (search);
    ui.type ("dot");
    ASSERT_TRUE (search.hasKeyboardFocus (true));
    ASSERT_NE (active.currentSampleId, dot) << "the dot's row was read while every reader was held";
    held.reset();
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == dot; })) << "the dot's sample never loaded";
    pumpFor (100);
    EXPECT_TRUE (search.hasKeyboardFocus (true)) << "the dot's load took the keys from the search box";
    ui.type ("_00");
    EXPECT_EQ (search.getText(), "dot_00");
}
