// A search typed into the box waits a second before it runs. A list put up meanwhile by other
// means (a sidebar scope, "Find Similar Sounds") is the one the user asked for last: the
// waiting search must not replace it a moment later.
#include "SampleOpsWindowSupport.h"
#include "Support/FingerprintFixtures.h"
#include "Support/GrooveFixtures.h"
#include "Support/HeldStep.h"
#include "Support/LibraryImport.h"
#include "Controllers/SampleOperationsController.h"
#include "UI/SettingsPanel.h"
#include "UI/SidebarPanel.h"

using namespace velto::test;

TEST (UIMainWindowSearchDebounceGui, AListPutUpWhileASearchWaitsIsNotReplacedByIt)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav", "hat_c.wav" });
    auto& main = w.ui.main();
    const int total = w.browser().rowCount.load();
    ASSERT_EQ (total, 3);
    {
        RawDatabase raw (AppPaths::databaseFile());
        ASSERT_TRUE (storeFingerprint (raw, w.recordOf ("kick_a.wav")->id, fingerprint (2)));
        ASSERT_TRUE (storeFingerprint (raw, w.recordOf ("hat_c.wav")->id, fingerprint (2, 0.5f)));
        ASSERT_TRUE (storeFingerprint (raw, w.recordOf ("snare_b.wav")->id, {}));
    }
    // A folder chosen in the sidebar right after typing: the folder's rows, as when chosen
    // after the search ran (the scope is applied with no search text).
    w.ui.typeInto (main.getSearchBox(), "kick");
    auto& sidebar = *main.getSidebar();
    const auto folder = findSidebarRow (sidebar, "Pack");
    ASSERT_TRUE (folder.has_value());
    w.ui.click (sidebar.getContent(), folder);
    // Longer than the search's wait (30 ticks of 33 ms) and its query.
    pumpFor (2000);
    EXPECT_EQ (w.browser().rowCount.load(), total) << "the waiting search replaced the folder's rows";

    // "Find Similar Sounds" right after typing: its matches stay.
    w.ui.typeInto (main.getSearchBox(), "snare");
    const int typedAt = main.getHeartbeatCount();
    w.openMenu ("kick_a.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Find Similar Sounds"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return main.getSearchText() == "Similar to: kick_a.wav"; }, 10000));
    ASSERT_LT (main.getHeartbeatCount() - typedAt, SampleBrowserController::searchDebounceTickCount)
        << "the typed search was due before the matches came";
    pumpFor (2000);
    EXPECT_EQ (main.getSearchText(), "Similar to: kick_a.wav");
    ASSERT_EQ (w.browser().rowCount.load(), 1);
    const auto shown = w.browser().cache.getRow (0);
    ASSERT_TRUE (shown.has_value());
    EXPECT_EQ (shown->fileName, juce::String ("hat_c.wav")) << "the waiting search replaced the matches";
}

// "Find Similar Sounds" asked for, the matches still being found (a large library's index
// takes seconds to read), and meanwhile the user types: in the search box, a newer wish that
// the matches landing later neither replace nor cut short; in the pitch box, which keeps its
// editor, the typing and the keys while the matches show.
TEST (UIMainWindowSearchDebounceGui, TypingWhileSimilarSoundsAreFoundIsLeftWhereItGoes)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav", "hat_c.wav" });
    auto& main = w.ui.main();
    auto& search = main.getSearchBox();
    auto& strip = *main.getSettingsPanel();
    {
        RawDatabase raw (AppPaths::databaseFile());
        ASSERT_TRUE (storeFingerprint (raw, w.recordOf ("kick_a.wav")->id, fingerprint (2)));
        ASSERT_TRUE (storeFingerprint (raw, w.recordOf ("hat_c.wav")->id, fingerprint (2, 0.5f)));
        ASSERT_TRUE (storeFingerprint (raw, w.recordOf ("snare_b.wav")->id, fingerprint (2, 0.8f)));
    }
    if (! strip.fxAdvanced)
        w.ui.click (strip.fxButton);
    // Sorted by name: the first letter typed leaves the order alone and only waits.
    auto& header = w.table().getHeader();
    w.ui.click (header, header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::nameColumn, true)).getCentre());
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.browser().sortColumnId == SampleTableModel::nameColumn && w.browser().cache.hasRow (2); }));

    struct Case
    {
        const char* where;
        std::function<void()> start;
        std::function<void()> check;
    };
    const std::vector<Case> cases {
        { "the search box",
          [&]
          {
              // Into the empty box: clearing it first would run the empty search at once.
              w.ui.click (search);
              w.ui.type ("sna");
          },
          [&]
          {
              EXPECT_EQ (search.getText(), "sna") << "the matches replaced the search typed after them";
              EXPECT_TRUE (search.hasKeyboardFocus (true));
              w.ui.type ("re");
              // The count comes before the row it counts.
              ASSERT_TRUE (w.ui.waitUntil ([&]
              { return w.browser().rowCount.load() == 1 && w.browser().searchDebounceTicks < 0 && w.browser().cache.hasRow (0); }));
              const auto shown = w.browser().cache.getRow (0);
              ASSERT_TRUE (shown.has_value());
              EXPECT_EQ (shown->fileName, juce::String ("snare_b.wav")) << "the typed search never ran";
          } },
        { "the pitch box",
          [&]
          {
              w.ui.click (strip.pitchLabel);
              if (auto* editor = strip.pitchLabel.getCurrentTextEditor())
                  w.ui.typeInto (*editor, "4");
          },
          [&]
          {
              EXPECT_EQ (main.getSearchText(), "Similar to: kick_a.wav");
              auto* editor = strip.pitchLabel.getCurrentTextEditor();
              ASSERT_NE (editor, nullptr) << "the pitch box was closed under the user";
              EXPECT_EQ (editor->getText(), "4");
              EXPECT_TRUE (editor->hasKeyboardFocus (true));
              w.ui.type (".5");
              w.ui.key (juce::KeyPress::returnKey);
              EXPECT_NEAR (strip.pitchSlider.getValue(), 4.5, 1e-9);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        search.setText ({}, true);
        ASSERT_TRUE (w.ui.waitUntil ([&] { return w.browser().rowCount.load() == 3 && w.browser().searchDebounceTicks < 0
                                                  && w.rowOf ("kick_a.wav") >= 0; }));
        HeldAtHook held (SampleOperationsController::testHookBeforeWork);
        w.openMenu ("kick_a.wav");
        ASSERT_TRUE (w.ui.chooseMenuItem ("Find Similar Sounds"));
        ASSERT_TRUE (w.ui.waitUntil ([&] { return held.step.entered.load(); }, 15000));
        c.start();
        held.step.release();
        ASSERT_TRUE (backgroundWorkEndedAndHandedBack (w.ui));
        c.check();
    }
}

// "Remove ALL" empties the search box; the BPM range, which applies the search the box last
// asked for once its wait is over, must not bring back the old library's search over the new
// one's rows.
TEST (UIMainWindowSearchDebounceGui, TheBpmRangeAfterRemoveAllSearchesForWhatTheBoxShows)
{
    SampleOpsWindow w ({ "alpha_a.wav", "beta_b.wav" });
    auto& main = w.ui.main();
    w.ui.typeInto (main.getSearchBox(), "alpha");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.browser().rowCount.load() == 1 && w.browser().searchDebounceTicks < 0; }));

    removeAllAndWaitForTheWipe (w.ui);
    EXPECT_EQ (main.getSearchText(), "");
    // Loops, so that they have a tempo for the range to keep.
    const auto fresh = makeTempFolder ("debounce").getChildFile ("Fresh");
    const std::pair<const char*, double> loops[] = { { "alpha_groove.wav", 120.0 }, { "beta_groove.wav", 100.0 } };
    for (const auto& [name, bpm] : loops)
        ASSERT_TRUE (writeMono (fresh.getChildFile (name), renderGroove (rock, bpm, 2, 44100.0), FixtureSpec { 44100.0 }));
    main.getFolderController()->enrolChosenFolders ({ fresh });
    ASSERT_TRUE (w.ui.waitUntil ([&]
    {
        for (const auto& [name, bpm] : loops)
            if (! cachedRowHas (w.browser(), name, [bpm = bpm] (const SampleRecord& r) { return r.bpm == (int) bpm; }))
                return false;
        return ! main.getFolderController()->enrolling.load() && ! main.getAnalysisStatus().running
               && w.browser().searchDebounceTicks < 0;
    }, 30000));

    // The range's top thumb dragged a little way down, still above both tempi.
    auto& slider = main.getFileBrowser()->bpmSlider;
    const auto top = juce::Point<int> ((int) slider.getPositionOfValue (slider.getMaxValue()), slider.getHeight() / 2);
    w.ui.drag (slider, top, top.translated (-slider.getWidth() / 10, 0));
    ASSERT_LT (slider.getMaxValue(), 200.0);
    ASSERT_GT (slider.getMaxValue(), 120.0);
    // Longer than the range's wait (30 ticks of 33 ms) and its query.
    pumpFor (2000);
    EXPECT_EQ (w.browser().rowCount.load(), 2) << "the old library's search came back";
}
