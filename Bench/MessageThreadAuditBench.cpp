// What a user meets on the message thread in a library of a million samples, action by
// action, watched by MessageThreadWatchdog: every sort order, every filter kind, a search,
// select-all and the sample menu over it (Tag Selected, Export Selected, Remove Selected's
// count), the galaxy map's open and lasso, the sidebar's views (Likes, Daily Picks,
// Variation, All Collections, a collection, a new collection, a new stack and its picks,
// deleting a collection), the basket, the audition history, the Library Doctor, the pack
// builder, the settings menu and undo/redo. Each is done once through the real window;
// the bench reports each action's longest stall with the top of the message thread's
// stack, and as baselines the idle loop's longest wait and one whole-window repaint.
//
// The library is a private copy of a generated one (VELTO_BENCH_AUDIT_DB, default
// /work/notes/lib1m/bench.db, the one scripts/fill-library.py makes) in a private home,
// with a collection of 20,000 members and 500 basket entries added. The threshold is
// VELTO_BENCH_AUDIT_THRESHOLD_MS (default 16, one frame); VELTO_BENCH_AUDIT_STEPS names the
// steps to run (all when unset), and VELTO_BENCH_AUDIT_EVERY_STALL lists each step's every
// stall, not only its longest. Needs a display (xvfb-run) with a window manager.
#include "BenchFixtures.h"

#include "Controllers/SampleBrowserController.h"
#include "Database/DatabaseManager.h"
#include "Database/SampleQueryService.h"
#include "Platform/AppPaths.h"
#include "Support/HeldColumnsCatchUp.h"
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "UI/AppSettings.h"
#include "UI/FileBrowserPanel.h"
#include "UI/GalaxyPanel.h"
#include "UI/LibraryDoctorPanel.h"
#include "UI/MainComponent.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/SampleTableListBox.h"
#include "UI/SampleTableModel.h"
#include "UI/SettingsPanel.h"
#include "UI/SidebarPanel.h"
#include "UI/StackRackPanel.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace velto::test;

namespace
{
// Drives the real application window through a fixed list of user actions over a very large
// library and reports how long each one holds up the message thread. prepareAuditLibrary gives the
// run its own home, database and settings, which must exist before any window is made. Audit wraps
// the window driver with helpers that act and then wait for the list, leaving a reason in failure
// when they return false. The benchmark passes each action to its step lambda, which runs it under
// the watchdog, picks the longest stall recorded since the action began and prints it. Actions
// share one window, so many depend on the view, selection or tab an earlier one left.
bool prepareAuditLibrary (juce::String& why)
{
    juce::File home;
    if (! benchfixtures::copyLibraryIntoFreshHome ("VELTO_BENCH_AUDIT_DB", "velto-audit-home", home, why))
        return false;
    // The home has to be set before AppPaths is asked for a path: both the database opened below
    // and the settings file written at the end are meant to lie in the private home.
    setTestHome (home.getFullPathName().toStdString());
    const auto db = AppPaths::databaseFile();
    sqlite3* handle = nullptr;
    if (sqlite3_open (db.getFullPathName().toRawUTF8(), &handle) != SQLITE_OK)
    {
        // SQLite normally hands back a handle even when opening fails, so it has to be closed on
        // this path too.
        sqlite3_close (handle);
        why = "could not open the copied library";
        return false;
    }
    // One transaction, so the copy gets all of these rows or none. In a library of 1,000,000
    // consecutive IDs, ID % 50 = 0 picks 20,000 members and ID % 2000 = 1 picks 500 basket
    // entries. The members go to MAX(ID) of CRATES, which relies on the collection inserted just
    // before having the highest ID. The folders are the distinct first 26 characters of the parent
    // directories.
    const char* setUp = "BEGIN;"
                        "INSERT INTO CRATES (NAME, CREATED_AT, SORT_ORDER) VALUES ('Big Collection', 1, 0);"
                        "INSERT INTO CRATE_MEMBERS (CRATE_ID, SAMPLE_ID, ADDED_AT) SELECT (SELECT MAX(ID) FROM CRATES), ID, 1 FROM SAMPLES WHERE ID % 50 = 0;"
                        "INSERT INTO BASKET (SAMPLE_ID, ADDED_AT, SORT_ORDER) SELECT ID, 1, ID FROM SAMPLES WHERE ID % 2000 = 1;"
                        "INSERT INTO FOLDERS (PATH, IS_ACTIVE, SORT_ORDER) SELECT DISTINCT substr(PARENT_DIR, 1, 26), 1, 0 FROM SAMPLES;"
                        "COMMIT;";
    char* error = nullptr;
    // sqlite3_exec stops at the first statement that fails, so COMMIT is not reached and closing
    // the handle rolls the open transaction back. The function does not return here: the message
    // in why makes the last line report failure.
    if (sqlite3_exec (handle, setUp, nullptr, nullptr, &error) != SQLITE_OK)
    {
        why = "could not add the collection: " + juce::String (error != nullptr ? error : "?");
        sqlite3_free (error);
    }
    sqlite3_close (handle);

    // Saved to disk before a window exists, so that the application finds these values when it
    // starts.
    juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
    props.setValue ("randomOnStartup", false);
    props.setValue ("categoryMigration1", true);
    props.save();
    // why doubles as the result, so the caller has to pass it in empty; text left over from
    // earlier would turn a success into a failure.
    return why.isEmpty();
}

// The helpers return true when the action took effect and its list arrived. On false, failure
// holds the reason, which step prints beside the action's name. The struct only refers to the
// driver, so the window must outlive it.
struct Audit
{
    WindowDriver& ui;
    juce::String failure;

    MainComponent& main() { return ui.main(); }
    SampleBrowserController& browser() { return *main().getBrowserController(); }
    SampleTableListBox& table() { return *main().getSampleTableListBox(); }
    FileBrowserPanel& panel() { return *main().getFileBrowser(); }

    // Returning false lets a check and its message share one expression, as in "condition ||
    // a.fail (...)".
    bool fail (const juce::String& why)
    {
        failure = why;
        return false;
    }

    // Keeps the message loop running until three things hold together: the newest request is the
    // one whose result is in, the top visible row is cached (or the list is empty), and no search
    // is counting down. With generation 12 and resultGeneration 11 it goes on waiting. It sees
    // only requests already made, so an action that reaches the browser late needs a wait of its
    // own first, as the search step has.
    bool settled (int timeoutMs = 60000)
    {
        if (pumpUntil ([&] { return browser().generation.load() == browser().resultGeneration
                                    && (browser().cache.hasRow (topRow()) || browser().rowCount.load() == 0)
                                    && browser().searchDebounceTicks < 0; }, timeoutMs))
            return true;
        auto& b = browser();
        // Gives the value behind each of the three conditions, so a timeout shows which one held
        // the wait up.
        return fail ("not settled: generation " + juce::String (b.generation.load()) + ", result "
                     + juce::String (b.resultGeneration) + ", rows " + juce::String (b.rowCount.load())
                     + ", top row " + juce::String (topRow()) + (b.cache.hasRow (topRow()) ? " cached" : " missing")
                     + ", debounce " + juce::String (b.searchDebounceTicks));
    }

    // The list is settled when the rows the table shows are read; a list that follows the
    // highlight opens scrolled to it, not at its first row.
    int topRow()
    {
        // The viewport starts below the header, so one pixel into it lies in the first visible
        // row, even one partly scrolled away. An empty table gives -1, which jmax turns into 0.
        return juce::jmax (0, table().getRowContainingPosition (1, table().getViewport()->getY() + 1));
    }

    // Finds a row by its exact label; with duplicates the first one wins. The point is in the
    // coordinates of the sidebar's content, so clicks have to be aimed at that component and not
    // at the sidebar.
    std::optional<juce::Point<int>> sidebarRow (const juce::String& label)
    {
        for (const auto& item : main().getSidebar()->getContent().getItems())
            if (item.label == label)
                return item.bounds.getCentre();
        return std::nullopt;
    }

    bool clickSidebar (const juce::String& label)
    {
        // Looked up anew for each click, because adding a collection or a stack can move the rows.
        const auto at = sidebarRow (label);
        if (! at)
            return fail ("no sidebar row " + label);
        ui.click (main().getSidebar()->getContent(), *at);
        return true;
    }

    juce::Point<int> cellOfRow (int row)
    {
        // The row is scrolled into view and the loop run briefly before its position is read,
        // otherwise the point could be where the row was before the scroll. Passing true gives the
        // position relative to the table, which is the component the callers click.
        table().scrollToEnsureRowIsOnscreen (row);
        pumpFor (20);
        return table().getCellPosition (SampleTableModel::nameColumn, row, true).getCentre();
    }

    bool sortBy (int columnId)
    {
        auto& header = table().getHeader();
        // The index counts visible columns only, to match getColumnPosition, so a hidden column
        // gives -1 and fails here instead of sending the click to a neighbour.
        const int index = header.getIndexOfColumnId (columnId, true);
        if (index < 0)
            return fail ("no column " + juce::String (columnId));
        ui.click (header, header.getColumnPosition (index).getCentre());
        return settled();
    }

    // Clicks the filter on and then off, waiting for a list each time, so one step covers both
    // changes and leaves the filter as it found it. If the first wait fails, the button's name
    // replaces the detail settled had written.
    bool chip (juce::Button& button)
    {
        ui.click (button);
        if (! settled())
            return fail ("the list never came after " + button.getButtonText());
        ui.click (button);
        return settled();
    }
};

// The order matters: library, window, first page, quiet time, baselines, and only then the
// watchdog and the steps. A library that can't be prepared or a first page that never comes skips
// the benchmark with an error, while a step that fails is only counted and the next one still
// runs.
void BM_MessageThreadAuditAtAMillionRows (benchmark::State& state)
{
    juce::String why;
    if (! prepareAuditLibrary (why))
    {
        state.SkipWithError (why.toRawUTF8());
        return;
    }
    for (auto _ : state)
    {
        WindowDriver::Options options;
        options.width = 1400;
        options.height = 900;
        WindowDriver ui (options);
        Audit a { ui, {} };
        // Waits for a row count and for row 0 to be cached, as the count alone doesn't show that
        // any row has been read.
        if (! pumpUntil ([&] { return a.browser().rowCount.load() > 0 && a.browser().cache.hasRow (0); }, 60000))
        {
            state.SkipWithError ("the first page never came");
            return;
        }
        // Start-up's background work (the columns, back-fills) settles first.
        pumpFor (15000);

        // Measured before the watchdog starts, so the forced repaints don't enter its list of
        // stalls.
        const auto idle = benchfixtures::measureIdleWindow (a.main(), 2000, 100);
        const auto& paints = idle.repaintMs;

        const char* thresholdText = std::getenv ("VELTO_BENCH_AUDIT_THRESHOLD_MS");
        // atof gives 0 for text that isn't a number, so "abc", "0" and "-5" all fall back to 16
        // ms, while "4" gives 4 ms.
        const double threshold = thresholdText != nullptr && std::atof (thresholdText) > 0.0 ? std::atof (thresholdText) : 16.0;
        MessageThreadWatchdog watchdog (threshold, true);
        watchdog.start();
        // A comma-separated list of exact step names: "search,select all" runs those two. Names
        // aren't trimmed, so a space after the comma prevents a match. A skipped step also leaves
        // undone whatever later steps need from it.
        const juce::String only (std::getenv ("VELTO_BENCH_AUDIT_STEPS") != nullptr ? std::getenv ("VELTO_BENCH_AUDIT_STEPS") : "");
        // Only the variable's presence counts; setting it to "0" turns the listing on as well.
        const bool everyStall = std::getenv ("VELTO_BENCH_AUDIT_EVERY_STALL") != nullptr;
        double overall = 0.0;
        int failed = 0;
        // Runs one action and reports on it. The body returns whether the action worked; a false
        // result adds to failed and prints the reason, but the stalls are reported either way.
        const auto step = [&] (const char* name, auto&& body)
        {
            if (only.isNotEmpty() && ! juce::StringArray::fromTokens (only, ",", {}).contains (name))
                return;
            // Stalls are read as a growing list, so the count taken here is the index of the first
            // one that can belong to this step.
            const auto before = watchdog.getStalls().size();
            const auto started = juce::Time::getMillisecondCounterHiRes();
            // Cleared so that a body returning false without giving a reason doesn't print the
            // previous step's.
            a.failure = {};
            bool ok = false;
            {
                MessageThreadWatchdog::Scope scope (name);
                ok = body();
            }
            // Catches work the action left queued for the message thread. These 300 ms are part of
            // the printed duration, so no step shows less than about 0.3 s, and stalls in them
            // count for this step although its scope has ended.
            pumpFor (300);
            const auto stalls = watchdog.getStalls();
            const MessageThreadWatchdog::Stall* worst = nullptr;
            // Stalls recorded under the driver's pointer scope are passed over, so they affect
            // neither this step's figure nor the overall one. worst points into the local copy in
            // stalls and is valid only inside this call.
            for (size_t i = before; i < stalls.size(); ++i)
                if (stalls[i].scope != WindowDriver::pointerScope && (worst == nullptr || stalls[i].milliseconds > worst->milliseconds))
                    worst = &stalls[i];
            // 0.0 means that the watchdog recorded no stall for the step outside the pointer
            // scope, not that the thread was never busy.
            const double longest = worst != nullptr ? worst->milliseconds : 0.0;
            overall = juce::jmax (overall, longest);
            failed += ok ? 0 : 1;
            std::printf ("%-34s %s in %5.2f s, longest stall %6.1f ms%s\n", name, ok ? "done  " : "FAILED",
                         (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, longest,
                         ok ? "" : (" (" + a.failure + ")").toRawUTF8());
            if (worst != nullptr)
            {
                std::printf ("      %s\n", benchfixtures::topStackFrames (worst->stack, 18, 170).toRawUTF8());
                // Whether the message thread worked, waited for a core or waited on something
                // else (a reply, a lock, a sleep), and who else of ours wanted a core then.
                if (worst->onCpuMs >= 0.0)
                    std::printf ("      of it: on a core %.1f ms, ready for one %.1f ms, blocked %.1f ms; also ready: %s\n",
                                 worst->onCpuMs, worst->queuedMs, juce::jmax (0.0, worst->milliseconds - worst->onCpuMs - worst->queuedMs),
                                 worst->othersRunnable.isEmpty() ? "none" : worst->othersRunnable.joinIntoString (", ").toRawUTF8());
                if (! worst->threadsRan.empty())
                    std::printf ("      ran meanwhile: %s\n", worst->threadsRanText().toRawUTF8());
                // Further stacks taken during the same stall, each cut to a few frames and joined
                // with " < " into one line, so a change of work within a long stall can be seen.
                for (const auto& later : worst->laterStacks)
                    std::printf ("      then: %s\n", benchfixtures::topStackFrames (later, 4, 70).replace ("\n      ", " < ").toRawUTF8());
            }
            // Every stall of the step, in order, to find what a long one is made of (with a
            // low threshold each is sampled early in its course).
            if (everyStall)
            {
                // On the monotonic clock, to match a profiler's samples to the step.
                std::printf ("    step ran from %.3f s to %.3f s (monotonic)\n", started / 1000.0,
                             juce::Time::getMillisecondCounterHiRes() / 1000.0);
                // Pointer stalls are listed here, marked as such, although the search for the
                // longest leaves them out. The offset counts from the start of the step, so a
                // stall at +450 ms was posted 450 ms into it.
                for (size_t i = before; i < stalls.size(); ++i)
                    std::printf ("    stall %6.1f ms at +%.0f ms%s\n      %s\n", stalls[i].milliseconds,
                                 stalls[i].postedAtMs - started, stalls[i].scope == WindowDriver::pointerScope ? " (pointer)" : "",
                                 benchfixtures::topStackFrames (stalls[i].stack, 12, 170).toRawUTF8());
            }
            // Output sent to a pipe or file is buffered, so without the flush a later hang or
            // crash could lose the lines of steps already finished.
            std::fflush (stdout);
        };

        auto& panel = a.panel();
        step ("sort by name", [&] { return a.sortBy (SampleTableModel::nameColumn); });
        step ("sort by tempo", [&] { return a.sortBy (SampleTableModel::bpmColumn); });
        step ("sort by key", [&] { return a.sortBy (SampleTableModel::keyColumn); });
        step ("sort by length", [&] { return a.sortBy (SampleTableModel::timeColumn); });
        step ("sort by pack", [&] { return a.sortBy (SampleTableModel::packColumn); });
        step ("category chip", [&] { return a.chip (*panel.categoryChips[1]); });
        step ("tag chip", [&] { return a.chip (*panel.tagChips[0]); });
        // The loop and one-shot chips end the tag strip, past its edge in this window: the
        // strip is expanded to reach them, as a user would, and folded again after.
        const auto showTagStrip = [&] (bool expanded)
        {
            // Clicks only when the strip isn't already in the wanted state, since a click on the
            // toggle would otherwise reverse it.
            if (panel.tagStripExpanded != expanded)
                ui.click (panel.tagStripToggle);
            // Unfolding counts as done only when the whole loop chip lies inside the visible area,
            // as a click on a clipped chip could miss. For folding, the flag alone decides.
            const bool loopShown = panel.tagViewport.getViewArea().contains (panel.loopChip.getBounds());
            return (panel.tagStripExpanded == expanded && (loopShown || ! expanded)) || a.fail ("the tag strip did not fold or unfold");
        };
        step ("unfold the tag strip", [&] { return showTagStrip (true); });
        step ("loop chip", [&] { return a.chip (panel.loopChip); });
        step ("one-shot chip", [&] { return a.chip (panel.oneShotChip); });
        step ("fold the tag strip", [&] { return showTagStrip (false); });
        step ("short chip", [&] { return a.chip (panel.shortChip); });
        step ("long chip", [&] { return a.chip (panel.longChip); });
        step ("second category chip", [&] { return a.chip (*panel.categoryChips[4]); });
        step ("tempo slider", [&]
        {
            auto& slider = panel.bpmSlider;
            const int y = slider.getHeight() / 2;
            ui.drag (slider, { 3, y }, { slider.getWidth() / 3, y }, {}, 10);
            // The lower tempo bound passing 50 shows that the drag reached the browser; settled
            // alone could be satisfied by the list from before it.
            if (! pumpUntil ([&] { return a.browser().bpmMin > 50; }, 5000) || ! a.settled())
                return a.fail ("the tempo did not change");
            // Drags the handle back to the left edge, so the steps after this one don't run under
            // a narrowed tempo range.
            ui.drag (slider, { slider.getWidth() / 3, y }, { 0, y }, {}, 10);
            return a.settled();
        });
        step ("key menu", [&]
        {
            if (ui.openMenu ([&] { ui.click (panel.keyBox); }).empty() || ! ui.chooseMenuItem ("D"))
                return a.fail ("no key menu");
            if (! a.settled())
                return false;
            // Opens the menu a second time and chooses "Key", so that "D" doesn't remain chosen
            // for the later steps.
            ui.openMenu ([&] { ui.click (panel.keyBox); });
            return ui.chooseMenuItem ("Key") && a.settled();
        });
        step ("search", [&]
        {
            ui.typeInto (a.main().getSearchBox(), "snare");
            // Typed text reaches the filter with a delay, so the filter's own text is awaited
            // before settled is asked about the list.
            const bool ok = pumpUntil ([&] { return a.browser().currentFilter.searchText == "snare"; }, 10000) && a.settled();
            // The box is emptied even when the search failed, so the word doesn't stay in it for
            // later steps; the first result is kept in ok and still decides the step.
            ui.typeInto (a.main().getSearchBox(), "");
            return ok && pumpUntil ([&] { return a.browser().currentFilter.searchText.isEmpty(); }, 10000) && a.settled();
        });

        int selected = 0;
        step ("select all", [&]
        {
            // Clicking a row moves the keyboard from the search box to the table, so that Ctrl+A
            // selects rows and not text.
            ui.click (a.table(), a.cellOfRow (2));
            ui.key ('A', juce::ModifierKeys::commandModifier);
            selected = a.table().getNumSelectedRows();
            // The selection is read straight after the key press, with no wait between, and must
            // equal the number of rows in the list.
            return selected == a.browser().rowCount.load() || a.fail (juce::String (selected) + " selected");
        });
        // Holds the full text of the "Tag Selected" item, count included. The tagging step chooses
        // the item by this text, so the step that fills it has to run first and the selection must
        // not change in between.
        juce::String menuCount;
        step ("menu over select-all", [&]
        {
            const auto items = ui.openMenu ([&] { ui.rightClick (a.table(), a.cellOfRow (2)); });
            for (const auto& item : items)
                if (item.text.startsWith ("Tag Selected"))
                    menuCount = item.text;
            WindowDriver::dismissMenus();
            return ! items.empty() || a.fail ("no menu");
        });
        std::printf ("  (%d rows selected; the menu offers \"%s\")\n", selected, menuCount.toRawUTF8());
        step ("tag selected", [&]
        {
            if (ui.openMenu ([&] { ui.rightClick (a.table(), a.cellOfRow (2)); }).empty() || ! ui.chooseMenuItem (menuCount))
                return a.fail ("no Tag Selected");
            auto* alert = ui.waitForAlert();
            // Checking for the "tags" field as well as the alert makes sure that this is the tag
            // prompt and not some other message.
            if (alert == nullptr || alert->getTextEditor ("tags") == nullptr)
                return a.fail ("no tag prompt");
            ui.typeInto (*alert->getTextEditor ("tags"), "audit");
            return ui.pressAlertButton ("Apply") && a.settled();
        });
        step ("export selected dialog", [&]
        {
            // Selects everything again, so the step doesn't rely on the selection having survived
            // the tagging.
            ui.click (a.table(), a.cellOfRow (2));
            ui.key ('A', juce::ModifierKeys::commandModifier);
            const auto items = ui.openMenu ([&] { ui.rightClick (a.table(), a.cellOfRow (2)); });
            juce::String text;
            for (const auto& item : items)
                if (item.text.startsWith ("Export Selected"))
                    text = item.text;
            if (text.isEmpty() || ! ui.chooseMenuItem (text))
                return a.fail ("no Export Selected");
            // Up to two waits of 5 s, so the dialog has about 10 s to appear over a very large
            // selection.
            auto* dialog = ui.waitForWindow ("Batch Export", 5000);
            if (dialog == nullptr)
                dialog = ui.waitForWindow ("Batch Export", 5000);
            if (dialog == nullptr)
                return a.fail ("no export dialog");
            // The window found may be the document window itself or a component inside a dialog
            // window, so both are tried. Closing it ends the step without starting an export.
            if (auto* window = dynamic_cast<juce::DocumentWindow*> (dialog))
                window->closeButtonPressed();
            else if (auto* dw = dialog->findParentComponentOfClass<juce::DialogWindow>())
                dw->closeButtonPressed();
            return true;
        });

        step ("galaxy open", [&]
        {
            auto* toggle = WindowDriver::findButton (panel, "Galaxy");
            if (toggle == nullptr)
                return a.fail ("no Galaxy button");
            ui.click (*toggle);
            auto& view = a.main().getGalaxyPanel()->view;
            // Waits for hitboxes as well as dots, so the map can be used when the lasso steps
            // begin.
            return pumpUntil ([&] { return view.getDotCount() > 0 && ! view.getHitboxes().empty(); }, 30000) || a.fail ("no dots");
        });
        step ("galaxy lasso", [&]
        {
            auto& view = a.main().getGalaxyPanel()->view;
            // With shift held, the drag draws a lasso. From one third to two thirds both ways it
            // covers the middle ninth of the map: in a view 900 wide, x runs from 300 to 600.
            ui.drag (view, { view.getWidth() / 3, view.getHeight() / 3 }, { view.getWidth() * 2 / 3, view.getHeight() * 2 / 3 },
                     juce::ModifierKeys::shiftModifier);
            return pumpUntil ([&] { return a.table().getNumSelectedRows() > 0; }, 10000) || a.fail ("nothing lassoed");
        });
        step ("galaxy zoom and settle", [&]
        {
            auto& view = a.main().getGalaxyPanel()->view;
            ui.click (view.zoomInButton);
            ui.click (view.zoomOutButton);
            return pumpUntil ([&] { return ! view.isInteracting(); }, 5000);
        });
        int lassoed = 0;
        step ("galaxy lasso of the whole map", [&]
        {
            auto& view = a.main().getGalaxyPanel()->view;
            // Zooms out and waits for the map to come to rest first, so the rectangle is drawn
            // over a view that no longer moves. It starts and ends a few pixels inside the edges
            // to keep the pointer within the view.
            ui.click (view.zoomOutButton);
            pumpUntil ([&] { return ! view.isInteracting(); }, 5000);
            pumpFor (300);
            ui.drag (view, { 2, 2 }, { view.getWidth() - 3, view.getHeight() - 3 }, juce::ModifierKeys::shiftModifier);
            const bool ok = pumpUntil ([&] { return a.table().getNumSelectedRows() > 1000; }, 20000);
            // Read after the wait whether or not it succeeded, so a failure can say how many rows
            // were selected.
            lassoed = a.table().getNumSelectedRows();
            return ok || a.fail (juce::String (lassoed) + " rows lassoed");
        });
        std::printf ("  (%d rows lassoed)\n", lassoed);
        step ("galaxy lasso as a new list comes", [&]
        {
            auto& view = a.main().getGalaxyPanel()->view;
            // Taken before the click so that the new list can be told from the old: with 41 here,
            // a result of generation 42 or later can only come from a request made after it. The
            // chip is clicked once and stays on, unlike in Audit::chip.
            const int before = a.browser().generation.load();
            ui.click (*panel.categoryChips[2]);
            // The new list's dots, drawn; its ids may not be read yet.
            if (! pumpUntil ([&] { return a.browser().resultGeneration > before && ! view.getHitboxes().empty(); }, 20000))
                return a.fail ("no new dots");
            // Whether the ids are read by now depends on timing, so the step accepts both cases
            // and prints which one this run met.
            const bool withoutIds = a.browser().currentList == nullptr;
            ui.drag (view, { 2, 2 }, { view.getWidth() - 3, view.getHeight() - 3 }, juce::ModifierKeys::shiftModifier);
            const bool ok = pumpUntil ([&] { return a.table().getNumSelectedRows() > 0; }, 30000);
            std::printf ("  (lassoed %s the list's ids were read: %d rows)\n", withoutIds ? "before" : "after",
                         a.table().getNumSelectedRows());
            return ok || a.fail ("nothing selected");
        });
        step ("galaxy close", [&]
        {
            ui.click (*WindowDriver::findButton (panel, "Galaxy"));
            return true;
        });

        for (auto* label : { "Likes", "Daily Picks", "Variation", "All Collections", "Pack000", "Sounds" })
        {
            const auto name = juce::String ("sidebar ") + label;
            static std::vector<std::string> names;
            names.push_back (name.toStdString());
            step (names.back().c_str(), [&]
            {
                const bool ok = a.clickSidebar (label) && a.settled();
                std::printf ("  (opened at row %d of %d)\n", a.topRow(), a.browser().rowCount.load());
                return ok;
            });
        }
        step ("new collection", [&]
        {
            if (! a.clickSidebar ("+ New Collection"))
                return false;
            auto* alert = ui.waitForAlert();
            if (alert == nullptr || alert->getTextEditor ("name") == nullptr)
                return a.fail ("no prompt");
            ui.typeInto (*alert->getTextEditor ("name"), "Audit");
            // The edit queue writes in order: a collection asked for while the tags of a million
            // rows are still being written appears once they are.
            const auto asked = juce::Time::getMillisecondCounterHiRes();
            if (! ui.pressAlertButton ("Create") || ! pumpUntil ([&] { return a.sidebarRow ("Audit").has_value(); }, 180000))
                return a.fail ("no new collection in the sidebar");
            const auto waited = juce::Time::getMillisecondCounterHiRes() - asked;
            // Reports a long wait separately, because it is time spent waiting for the sidebar row
            // and not a stall of the message thread.
            if (waited > 1000.0)
                std::printf ("  (appeared after %.1f s, behind the tag write before it)\n", waited / 1000.0);
            return true;
        });
        step ("sidebar Big Collection", [&] { return a.clickSidebar ("Big Collection") && a.settled(); });
        step ("sidebar Sounds again", [&] { return a.clickSidebar ("Sounds") && a.settled(); });
        step ("delete collection dialog", [&]
        {
            const auto at = a.sidebarRow ("Big Collection");
            // The checks run from left to right: without a row there is no right-click, and
            // without a menu nothing is chosen. The step ends with Cancel, so only the cost of the
            // menu and the confirmation is measured and the collection stays.
            if (! at || ui.openMenu ([&] { ui.rightClick (a.main().getSidebar()->getContent(), *at); }).empty()
                || ! ui.chooseMenuItem ("Delete"))
                return a.fail ("no Delete");
            auto* alert = ui.waitForAlert();
            if (alert == nullptr)
                return a.fail ("no confirm");
            std::printf ("  (the confirm says: %s)\n", WindowDriver::alertMessage (*alert).toRawUTF8());
            return ui.pressAlertButton ("Cancel");
        });
        step ("new stack and its picks", [&]
        {
            if (! a.clickSidebar ("+ New Stack"))
                return false;
            auto* rack = a.main().getStackRack();
            // The rack counts as open only once it is showing and has rows, which the shuffle step
            // after it needs.
            return (rack != nullptr && pumpUntil ([&] { return rack->isShowing() && ! rack->getContent().getRows().empty(); }, 20000))
                   || a.fail ("no rack");
        });
        step ("shuffle all after a commit", [&]
        {
            auto* rack = a.main().getStackRack();
            if (rack == nullptr || ! rack->isShowing())
                return a.fail ("no rack");
            auto* shuffle = WindowDriver::findButton (*rack, "Shuffle all unlocked slots");
            if (shuffle == nullptr)
                return a.fail ("no shuffle button");
            // A commit leaves the columns behind until a reader that may wait brings them up
            // to date; the message thread's picks do not. The commit is written on a thread of
            // its own, as the app writes: the write is not what is measured.
            auto& db = a.main().getDatabase();
            std::atomic<bool> written { false };
            std::thread writer ([&] { db.setSampleRating (7, 3); written = true; });
            // The message loop keeps running while the other thread writes, so the window still
            // handles its events. The join that follows is needed even after a timeout, since the
            // thread uses written and db by reference.
            pumpUntil ([&] { return written.load(); }, 30000);
            writer.join();
            // Times the click alone, without the commit before it or the 300 ms that step adds
            // after it.
            const auto started = juce::Time::getMillisecondCounterHiRes();
            ui.click (*shuffle);
            std::printf ("  (the shuffle's click took %.1f ms)\n", juce::Time::getMillisecondCounterHiRes() - started);
            return true;
        });
        step ("back to sounds", [&] { return a.clickSidebar ("Sounds") && a.settled(); });
        step ("basket tab", [&] { ui.click (panel.basketButton); return a.settled(); });
        step ("saved search tab", [&]
        {
            if (ui.openMenu ([&] { ui.rightClick (panel.saveSearchButton); }).empty()
                || ! ui.chooseMenuItem ("Create New Tab from Current Search"))
                return a.fail ("no new tab item");
            return a.settled();
        });
        step ("history tab", [&]
        {
            // The history stays the open list for the steps that follow, and the favourite step
            // takes its row from it.
            if (ui.openMenu ([&] { ui.rightClick (panel.saveSearchButton); }).empty() || ! ui.chooseMenuItem ("Open Audition History"))
                return a.fail ("no history item");
            return a.settled();
        });
        step ("settings menu", [&]
        {
            if (ui.openMenu ([&] { ui.click (a.main().getSettingsPanel()->gearButton); }).empty())
                return a.fail ("no settings menu");
            WindowDriver::dismissMenus();
            return true;
        });
        step ("library doctor open", [&]
        {
            if (ui.openMenu ([&] { ui.click (a.main().getSettingsPanel()->gearButton); }).empty()
                || ! ui.chooseMenuItem ("Library Doctor..."))
                return a.fail ("no doctor item");
            // The window is left open on purpose: the next step measures closing it.
            return pumpUntil ([&] { return a.main().getLibraryDoctorWindow() != nullptr; }, 10000) || a.fail ("no doctor");
        });
        step ("library doctor close", [&]
        {
            if (auto* window = a.main().getLibraryDoctorWindow())
                window->closeButtonPressed();
            return pumpUntil ([&] { return a.main().getLibraryDoctorWindow() == nullptr; }, 10000);
        });
        step ("library doctor scan and close", [&]
        {
            if (ui.openMenu ([&] { ui.click (a.main().getSettingsPanel()->gearButton); }).empty()
                || ! ui.chooseMenuItem ("Library Doctor..."))
                return a.fail ("no doctor item");
            // Waits for the panel rather than the window, because the scan buttons are looked up
            // inside it.
            if (! pumpUntil ([&] { return a.main().getLibraryDoctorPanel() != nullptr; }, 10000))
                return a.fail ("no doctor");
            auto* doctor = a.main().getLibraryDoctorPanel();
            if (auto* whole = WindowDriver::findButton (*doctor, "Full library"))
                ui.click (*whole);
            auto* start = WindowDriver::findButton (*doctor, "Start scan");
            if (start == nullptr)
                start = WindowDriver::findButton (*doctor, "Scan");
            if (start == nullptr)
                return a.fail ("no scan button");
            ui.click (*start);
            // The window is closed 1.5 s after the scan starts, whether or not it has finished, so
            // on a long scan the step includes closing the window while it runs.
            pumpFor (1500);
            if (auto* window = a.main().getLibraryDoctorWindow())
                window->closeButtonPressed();
            return pumpUntil ([&] { return a.main().getLibraryDoctorWindow() == nullptr; }, 10000);
        });
        step ("pack builder open", [&]
        {
            if (ui.openMenu ([&] { ui.click (a.main().getSettingsPanel()->gearButton); }).empty()
                || ! ui.chooseMenuPath ({ "Build Pack from Basket..." }))
                return a.fail ("no pack item");
            auto* alert = ui.waitForAlert (10000);
            if (alert == nullptr)
                return a.fail ("no pack builder");
            // Cancelled as soon as the prompt is up, so opening the builder is measured and no
            // pack is made.
            return ui.pressAlertButton ("Cancel");
        });
        step ("favourite and undo, redo", [&]
        {
            // The history holds each sample heard once, as many as the steps before happened
            // to load (a row clicked, select-all's last row, a lasso's last dot, the map's
            // sample): the fourth row when there is one, else the last.
            const int row = juce::jmin (3, a.browser().rowCount.load() - 1);
            if (row < 0)
                return a.fail ("no row in the history");
            ui.click (a.table(), a.cellOfRow (row));
            // Which of the two the menu offers depends on the sample (a favourite already, or not).
            juce::String favourite;
            for (const auto& item : ui.openMenu ([&] { ui.rightClick (a.table(), a.cellOfRow (row)); }))
                if (item.text == "Set Favourite" || item.text == "Clear Favourite")
                    favourite = item.text;
            if (favourite.isEmpty() || ! ui.chooseMenuItem (favourite))
                return a.fail ("no favourite item");
            // Each edit shows on its row: the star set, taken back by Ctrl+Z, set again by redo.
            const bool starred = favourite == "Set Favourite";
            // Reads the row from the cache again at each check, and an uncached row counts as not
            // yet shown. It goes by row number and not by sample, so the list must keep its order
            // while the edits run.
            const auto shows = [&] (bool fav)
            {
                return pumpUntil ([&] { const auto r = a.browser().cache.getRow (row); return r.has_value() && r->isFav == fav; }, 10000);
            };
            // For a sample that isn't a favourite, starred is true and the star must go on, off
            // with undo and on again with redo; for one that already is, the same checks run with
            // each value reversed.
            if (! shows (starred))
                return a.fail ("the star never showed");
            // Clicking the row again returns the keyboard to the table after the menu, so Ctrl+Z
            // arrives there.
            ui.click (a.table(), a.cellOfRow (row));
            ui.key ('Z', juce::ModifierKeys::commandModifier);
            if (! shows (! starred))
                return a.fail ("undo never showed");
            ui.key ('Z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
            return shows (starred) || a.fail ("redo never showed");
        });
        step ("remove selected count", [&]
        {
            ui.click (a.table(), a.cellOfRow (2));
            ui.key ('A', juce::ModifierKeys::commandModifier);
            const auto items = ui.openMenu ([&] { ui.rightClick (a.table(), a.cellOfRow (2)); });
            for (const auto& item : items)
                if (item.text.startsWith ("Remove Selected"))
                    std::printf ("  (the menu offers \"%s\")\n", item.text.toRawUTF8());
            // The menu is only read and then dismissed, so nothing is removed.
            WindowDriver::dismissMenus();
            return ! items.empty();
        });
        watchdog.stop();

        // paints[2] and paints[4] are printed as median and longest, which needs repaintMs to hold
        // five times in ascending order.
        std::printf ("longest stall over all actions %.1f ms at a %.0f ms threshold (idle loop's longest wait %.1f ms; one "
                     "whole-window repaint %.1f ms median, %.1f ms longest); %d actions failed\n",
                     overall, threshold, idle.longestIdleStallMs, paints[2], paints[4], failed);
        std::fflush (stdout);
        state.counters["longest_stall_ms"] = overall;
        state.counters["window_repaint_ms"] = paints[2];
        // Failed steps don't fail the benchmark itself; they show only in the printed lines and in
        // this counter.
        state.counters["failed_actions"] = failed;
    }
}
// One iteration, because the library is prepared once before the loop and the steps change it with
// tags, a collection, a stack and a rating, so a second pass would start from a different state.
BENCHMARK (BM_MessageThreadAuditAtAMillionRows)->Iterations (1)->Unit (benchmark::kSecond);
} // namespace
