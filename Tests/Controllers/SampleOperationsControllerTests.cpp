// The sample table's context menu (items for one and several targets, record states,
// connected hooks) and the operations that need no dialog, against a temporary library.
#include "SampleOperationsTestSupport.h"
#include "Support/DesktopFakes.h"
#include "Support/WindowDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

using namespace velto::test;

namespace
{
using Ops = SampleOperationsController;

// Gives each hook below a body that does nothing, because the menu tests only look at whether
// items become enabled, not at what the hooks do. isVariationBusy is not set here; the test that
// needs a running job sets it itself.
void connectEveryHook (Ops& ops)
{
    ops.getSimilarityEngine = [] { return nullptr; };
    ops.onExportSlices = [] (const juce::File&, const juce::File&) {};
    ops.onSpotFiles = [] (SharedPaths, int) {};
    ops.onCreateVariation = [] (int) {};
    ops.onShowVariations = [] (int) {};
    ops.hasVariationController = [] { return true; };
    ops.onAddToCollection = [] (int) {};
    ops.onReanalyze = [] (int) {};
    ops.onResetRouting = [] (int) {};
    ops.onSetMusicalMeta = [] (SampleOperationsController::SharedIds, int, int, std::function<void()>) {};
    ops.onExportSelected = [] (std::shared_ptr<const std::vector<int>>) {};
}

// Walks the flattened menu and returns a copy of the first item with this id. An empty result
// means the menu lacks the item, which the tests treat as different from an item that is present
// but disabled. Callers using -> directly count on the item being there.
std::optional<SampleOpsFixture::Item> itemWithId (const juce::PopupMenu& menu, int id)
{
    for (const auto& item : SampleOpsFixture::itemsOf (menu))
        if (item.id == id)
            return item;
    return std::nullopt;
}
} // namespace

TEST (ControllersSampleOperations, MenuForOneTargetAndForASelectionOfThree)
{
    SampleOpsFixture f;
    auto& table = *f.panel.sampleTable;

    // A right click on an unselected row while another is selected: that row alone.
    table.selectRow (0);
    // Besides returning the target, this call changes the table's selection: row 0 was selected
    // before, and afterwards row 2 is the only selected row, so the highlight agrees with what the
    // menu acts on.
    auto one = f.ops.prepareMenuTarget (2, nullptr);
    ASSERT_TRUE (one.has_value());
    EXPECT_EQ (one->record.id, f.ids[2]);
    EXPECT_EQ (one->targets.ids, std::vector<int> ({ f.ids[2] }));
    EXPECT_EQ (table.getNumSelectedRows(), 1);
    EXPECT_TRUE (table.isRowSelected (2));

    // The full list in order, so adding, moving or renaming an item or a separator for a plain
    // record has to be repeated here. No hook is connected yet, which shows that a missing hook
    // does not remove these items.
    const juce::StringArray expected {
        "Find Similar Sounds", "--", "Show in File Manager", "Open with...", "--", "Set Favourite", "--", "Rename...",
        "Copy Path", "--", "Remove from App", "Delete from Disk", "--", "Export...", "--", "Edit Tags...", "--",
        "Batch Rename...", "--", "Create Variation...", "Show Variations", "--", "Rate...", "Add Note...",
        "Add to Collection...", "Re-analyze", "Reset Routing to Auto", "Set BPM / Key...", "--", "Copy File",
        "Spot to New Track", "Spot to Selected Track"
    };
    EXPECT_EQ (SampleOpsFixture::textsOf (f.ops.buildMenu (one->record, 1)), expected);

    // A right click inside a selection of three keeps it; the count items appear.
    table.selectRangeOfRows (1, 3);
    auto three = f.ops.prepareMenuTarget (2, nullptr);
    ASSERT_TRUE (three.has_value());
    // The ids follow row order, although the click was on row 2, the middle of the selection. The
    // record still comes from the clicked row.
    EXPECT_EQ (three->targets.ids, std::vector<int> ({ f.ids[1], f.ids[2], f.ids[3] }));
    EXPECT_EQ (table.getNumSelectedRows(), 3);
    const auto texts = SampleOpsFixture::textsOf (f.ops.buildMenu (three->record, 3));
    for (const auto* text : { "Batch Rename Selected (3)...", "Tag Selected (3)...", "Remove Selected (3)",
                              "Export Selected (3)...", "Set BPM / Key... (3)", "Copy Files (3)",
                              "Spot to New Track (3)", "Spot to Selected Track (3)" })
        EXPECT_TRUE (texts.contains (text)) << text;
    // The loop above has already shown both texts to be present, so neither index is the -1 that
    // stands for "not found" and this compares real positions.
    EXPECT_EQ (texts.indexOf ("Tag Selected (3)..."), texts.indexOf ("Batch Rename Selected (3)...") + 1);
    // The batch export needs its host.
    EXPECT_FALSE (itemWithId (f.ops.buildMenu (three->record, 3), Ops::exportSelectedItem)->enabled);
    connectEveryHook (f.ops);
    // The menu is built again because the enabled state is worked out while building; a menu made
    // before the hooks were connected would still show the item disabled.
    EXPECT_TRUE (itemWithId (f.ops.buildMenu (three->record, 3), Ops::exportSelectedItem)->enabled);

    // Rows not cached, before the list's ids are read, still count: the menu names every
    // selected row, and their ids are read when an item needs them.
    f.browser.cache.reset ({ f.record (0), f.record (1) });
    // The range includes both ends, so four rows are selected while only rows 0 and 1 are cached.
    // That is why count() gives 4 while isKnown() is false.
    table.selectRangeOfRows (0, 3);
    auto partial = f.ops.prepareMenuTarget (1, nullptr);
    ASSERT_TRUE (partial.has_value());
    EXPECT_FALSE (partial->targets.isKnown());
    EXPECT_EQ (partial->targets.count(), 4);
    // Row 3 is selected but not cached, and no record is passed, so there is nothing to build a
    // menu from and the result is empty.
    EXPECT_FALSE (f.ops.prepareMenuTarget (3, nullptr).has_value());

    // A caller holding the record gets its menu even for an uncached row; it leads the list.
    table.selectRow (0);
    auto given = f.record (3);
    // Row -1 names no table row, so the record must come from the pointer. Its id is put first and
    // the selected row 0 follows, giving ids[3], ids[0].
    auto fromRecord = f.ops.prepareMenuTarget (-1, &given);
    ASSERT_TRUE (fromRecord.has_value());
    EXPECT_EQ (fromRecord->targets.ids, std::vector<int> ({ f.ids[3], f.ids[0] }));
}

TEST (ControllersSampleOperations, MenuFollowsTheRecordAndTheConnectedHooks)
{
    SampleOpsFixture f;
    auto r = f.record (0);

    // One record state and the item it affects. Each change is applied to a fresh copy of the
    // plain record, and enabledWithHooks is the state expected when the hooks are connected, so a
    // false there comes from the record alone.
    struct Case
    {
        const char* what;
        std::function<void (SampleRecord&)> change;
        int id;
        juce::String text;
        bool enabledWithHooks;
    };
    // Ratings 1 and 4 cover the singular and plural wording. A missing file disables the variation
    // and analysis items but leaves them in the menu, and the routing reset needs a stored routing
    // category to be enabled.
    const std::vector<Case> cases {
        { "favourite", [] (SampleRecord& s) { s.isFav = true; }, Ops::favouriteItem, "Clear Favourite", true },
        { "rating 1", [] (SampleRecord& s) { s.rating = 1; }, Ops::rateItem, "Rating: 1 star  (Change...)", true },
        { "rating 4", [] (SampleRecord& s) { s.rating = 4; }, Ops::rateItem, "Rating: 4 stars  (Change...)", true },
        { "note", [] (SampleRecord& s) { s.note = "hello"; }, Ops::noteItem, "Edit Note... (has note)", true },
        { "missing: relink", [] (SampleRecord& s) { s.isMissing = true; }, Ops::relinkItem, "Relink File...", true },
        { "missing: no variation", [] (SampleRecord& s) { s.isMissing = true; }, Ops::createVariationItem,
          "Create Variation...", false },
        { "missing: no analysis", [] (SampleRecord& s) { s.isMissing = true; }, Ops::reanalyzeItem, "Re-analyze", false },
        { "routing", [] (SampleRecord& s) { s.variationRoutingCategory = "Drums"; }, Ops::resetRoutingItem,
          "Reset Routing to Auto", true },
        { "no routing", [] (SampleRecord&) {}, Ops::resetRoutingItem, "Reset Routing to Auto", false },
    };
    connectEveryHook (f.ops);
    for (const auto& c : cases)
    {
        // A copy per case keeps the changes from adding up; otherwise the first missing case would
        // disable items in the cases after it.
        auto s = r;
        c.change (s);
        const auto item = itemWithId (f.ops.buildMenu (s, 1), c.id);
        ASSERT_TRUE (item.has_value()) << c.what;
        EXPECT_EQ (item->text, c.text) << c.what;
        EXPECT_EQ (item->enabled, c.enabledWithHooks) << c.what;
    }

    // "Relink File..." sits between two separators right after "Edit Tags...".
    auto missing = r;
    missing.isMissing = true;
    const auto texts = SampleOpsFixture::textsOf (f.ops.buildMenu (missing, 1));
    // If the item were absent this would be -1, and JUCE's StringArray returns an empty string for
    // an index out of range, so the checks below would fail rather than crash.
    const int relink = texts.indexOf ("Relink File...");
    EXPECT_EQ (texts[relink - 2], "Edit Tags...");
    EXPECT_EQ (texts[relink - 1], "--");
    EXPECT_EQ (texts[relink + 1], "--");
    EXPECT_FALSE (SampleOpsFixture::textsOf (f.ops.buildMenu (r, 1)).contains ("Relink File..."));

    // A running variation job marks the item, which stays usable.
    f.ops.isVariationBusy = [] { return true; };
    const auto busy = itemWithId (f.ops.buildMenu (r, 1), Ops::createVariationItem);
    EXPECT_EQ (busy->text, "Create Variation... (busy)");
    EXPECT_TRUE (busy->enabled);

    // With every hook empty, the items that need one are disabled.
    SampleOpsFixture bare;
    const auto plain = bare.record (0);
    // These items hand their work to the host or depend on something it provides, so a fresh
    // fixture is used: the first one has had its hooks connected and would show them enabled.
    for (const int id : { Ops::findSimilarItem, Ops::createVariationItem, Ops::showVariationsItem, Ops::addToCollectionItem,
                          Ops::reanalyzeItem, Ops::setMusicalMetaItem, Ops::spotNewTrackItem, Ops::spotSelectedTrackItem })
    {
        const auto item = itemWithId (bare.ops.buildMenu (plain, 1), id);
        ASSERT_TRUE (item.has_value()) << id;
        EXPECT_FALSE (item->enabled) << id;
    }
    // The counterpart: these stay enabled with no hook connected, so a host that sets none still
    // gets a working menu for them.
    for (const int id : { Ops::revealItem, Ops::favouriteItem, Ops::trashItem, Ops::rateItem, Ops::copyFilesItem })
        EXPECT_TRUE (itemWithId (bare.ops.buildMenu (plain, 1), id)->enabled) << id;
}

TEST (ControllersSampleOperations, ExportSlicesIsOfferedOnlyForTheLoadedSample)
{
    SampleOpsFixture f;
    // Nothing has been loaded into the engine yet, so the item is left out altogether instead of
    // being shown disabled.
    EXPECT_FALSE (itemWithId (f.ops.buildMenu (f.record (0), 1), Ops::exportSlicesItem).has_value());

    f.engine.requestLoadFile (f.file (0), false);
    // Loading finishes some time after the request, so the menu may only be checked once the
    // engine reports this path as its current file.
    ASSERT_TRUE (pumpUntil ([&] { return f.engine.getCurrentFilePath() == f.file (0).getFullPathName(); }));
    const auto loaded = itemWithId (f.ops.buildMenu (f.record (0), 1), Ops::exportSlicesItem);
    ASSERT_TRUE (loaded.has_value());
    EXPECT_EQ (loaded->text, "Export Slices (Transients)");
    // Two conditions act separately: the loaded file decides whether the item appears, and the
    // onExportSlices hook decides whether it is enabled.
    EXPECT_FALSE (loaded->enabled);
    f.ops.onExportSlices = [] (const juce::File&, const juce::File&) {};
    EXPECT_TRUE (itemWithId (f.ops.buildMenu (f.record (0), 1), Ops::exportSlicesItem)->enabled);
    // The hook is connected by now, so the item is missing here only because record 1 is not the
    // loaded file.
    EXPECT_FALSE (itemWithId (f.ops.buildMenu (f.record (1), 1), Ops::exportSlicesItem).has_value());
}

TEST (ControllersSampleOperations, FavouriteRemoveAndTrashChangeTheLibrary)
{
    SampleOpsFixture f;
    // Points the trash into the fixture's temporary folder. It has to be in force before the trash
    // item runs, or the test file would go to the real trash of whoever runs the tests.
    ScopedEnv dataHome ("XDG_DATA_HOME", f.folder.getChildFile ("data").getFullPathName());

    std::vector<std::pair<int, bool>> undoRecords;
    // Receives the id and the new value. Record 0 starts out not favourite, so toggling reports
    // true. The check right after the call runs without pumping, so the hook must be called before
    // handleMenuResult returns.
    f.ops.onFavouriteToggled = [&] (int id, bool value) { undoRecords.emplace_back (id, value); };
    f.ops.handleMenuResult (Ops::favouriteItem, f.record (0), { f.ids[0] });
    EXPECT_EQ (undoRecords, (std::vector<std::pair<int, bool>> { { f.ids[0], true } }));
    EXPECT_TRUE (f.browser.cache.getRow (0)->isFav); // shown before it is written
    // record() shows the stored state, which changes later than the cached row; hence the wait
    // here but not for the cache check before it.
    ASSERT_TRUE (pumpUntil ([&] { return f.record (0).isFav; }));
    EXPECT_TRUE (f.browser.cache.getRow (0)->isFav);
    EXPECT_EQ (f.samplesChanged, 0); // the cached row changes in place, no re-query

    // Remove from App: the row goes, the file stays.
    f.browser.totalCountDirty = false;
    f.ops.handleMenuResult (Ops::removeItem, f.record (1), { f.ids[1] });
    // samplesChanged counts notifications over the whole test: the favourite left it at 0, this
    // removal makes it 1 and the trashing below makes it 2.
    ASSERT_TRUE (pumpUntil ([&] { return f.samplesChanged == 1; }));
    EXPECT_FALSE (f.rowExists (f.ids[1]));
    EXPECT_TRUE (f.pack.getChildFile ("snare_02.wav").existsAsFile());
    // The flag was cleared just before the removal, so finding it set shows that the removal
    // marked the total as out of date.
    EXPECT_TRUE (f.browser.totalCountDirty.load());

    // Delete from Disk: released first, then in the trash with its info entry, row gone.
    const auto hat = f.file (2);
    f.ops.handleMenuResult (Ops::trashItem, f.record (2), { f.ids[2] });
    // Checked before any pumping, so the release has to happen inside handleMenuResult and not
    // after the move has been started.
    EXPECT_EQ (f.released, juce::StringArray (hat.getFullPathName()));
    ASSERT_TRUE (pumpUntil ([&] { return f.samplesChanged == 2; }));
    EXPECT_FALSE (f.rowExists (f.ids[2]));
    EXPECT_FALSE (hat.exists());
    // The trash is the Trash folder below XDG_DATA_HOME, with the file itself under files and its
    // .trashinfo entry of the same name under info.
    const auto trash = f.folder.getChildFile ("data/Trash");
    EXPECT_TRUE (trash.getChildFile ("files/hat_03.wav").existsAsFile());
    EXPECT_TRUE (trash.getChildFile ("info/hat_03.wav.trashinfo").existsAsFile());

    // A write after the owner began shutting down does nothing.
    f.guard->beginShutdownAndWait (std::chrono::seconds (5));
    f.ops.handleMenuResult (Ops::removeItem, f.record (3), { f.ids[3] });
    f.ops.toggleFavourite (f.ids[3], true);
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives a write
    // that slipped through time to show up in the checks below.
    pumpFor (100);
    EXPECT_TRUE (f.rowExists (f.ids[3]));
    EXPECT_FALSE (f.record (3).isFav);
}

TEST (ControllersSampleOperations, PathListsAndTheTempoAndKeyTheDialogStartsWith)
{
    SampleOpsFixture f;
    const auto p0 = f.file (0).getFullPathName(), p1 = f.file (1).getFullPathName();
    // The repeated id gives its path once, and the paths keep the order in which the ids first
    // appear.
    EXPECT_EQ (f.ops.collectPaths ({ f.ids[0], f.ids[1], f.ids[0] }, f.record (0)), juce::StringArray (p0, p1));
    // The copy is taken before the row is removed. With no row left for the id, collectPaths falls
    // back to the path in the record passed to it.
    auto gone = f.record (2);
    f.database.removeSample (gone.id);
    EXPECT_EQ (f.ops.collectPaths ({ gone.id }, gone), juce::StringArray (gone.filePath));

    // A manualBpm of 0 and a manualKey of -1 mean that no manual value is set. The last member is
    // what the dialog should start with.
    struct Case
    {
        int manualBpm, manualKey, bpm, key;
        float confidence;
        Ops::MusicalMetaShown expected;
    };
    // Tempo and key are chosen separately, but one manual value is enough for "manual override":
    // 128 with key -1 gives 128 and the detected key 5. Without either, the confidence decides,
    // and 0.6 itself still counts as the detector while 0.59 does not. NaN fails a comparison with
    // the limit, so it ends up as "filename only".
    const std::vector<Case> cases {
        { 128, 3, 100, 5, 0.9f, { 128, 3, "manual override" } },
        { 128, -1, 100, 5, 0.9f, { 128, 5, "manual override" } },
        { 0, 4, 100, 5, 0.9f, { 100, 4, "manual override" } },
        { 0, -1, 100, 5, 0.6f, { 100, 5, "detector + filename" } },
        { 0, -1, 100, 5, 0.59f, { 100, 5, "filename only" } },
        { 0, -1, 90, -1, std::nanf (""), { 90, -1, "filename only" } },
    };
    for (const auto& c : cases)
    {
        SampleRecord r;
        r.manualBpm = c.manualBpm;
        r.manualKey = c.manualKey;
        r.bpm = c.bpm;
        r.key = c.key;
        r.keyConfidence = c.confidence;
        const auto shown = Ops::musicalMetaFor (r);
        EXPECT_EQ (shown.bpm, c.expected.bpm) << c.manualBpm << "/" << c.manualKey;
        EXPECT_EQ (shown.key, c.expected.key) << c.manualBpm << "/" << c.manualKey;
        EXPECT_EQ (shown.source, c.expected.source) << c.manualBpm << "/" << c.manualKey;
    }
}

TEST (ControllersSampleOperations, RevealAndOpenHandAHostileNameToXdgOpenAsOneArgument)
{
    SampleOpsFixture f;
    const auto work = f.folder.getChildFile ("xdg");
    const auto args = work.getChildFile ("args.txt");
    installFakeXdgOpen (work.getChildFile ("bin"), args);
    ScopedPathPrefix path (work.getChildFile ("bin"));

    // The name holds a command substitution, a quote, a semicolon and a space. If it passed
    // through a shell it would be split up or leave a PWNED file behind; passed as one argument it
    // arrives unchanged.
    const auto hostile = f.pack.getChildFile ("a$(touch PWNED)\"; b.wav");
    const auto ran = work.getChildFile ("EXECUTED");
    // The file is itself a script, made executable below, that creates EXECUTED when run. This
    // catches opening that starts the file instead of handing its path to xdg-open.
    ASSERT_TRUE (hostile.replaceWithText ("#!/bin/sh\ntouch '" + ran.getFullPathName() + "'\n", false, false, "\n"));
    ASSERT_EQ (::chmod (hostile.getFullPathName().toRawUTF8(), 0755), 0);
    SampleRecord r;
    r.id = 77;
    r.filePath = hostile.getFullPathName();

    // Runs one menu item and returns what the fake xdg-open wrote down. The old output is deleted
    // first, otherwise the wait would end at once on the previous item's file. If nothing is
    // written the list stays empty and the comparison fails.
    const auto argumentsOf = [&] (int item)
    {
        args.deleteFile();
        f.ops.handleMenuResult (item, r, { r.id });
        juce::StringArray lines;
        if (waitForFile (args))
            args.readLines (lines);
        lines.removeEmptyStrings (false);
        return lines;
    };
    EXPECT_EQ (argumentsOf (Ops::openItem), juce::StringArray ("1", hostile.getFullPathName()));
    // Reveal passes the folder that contains the file, not the file, whereas open passes the
    // file's own path.
    EXPECT_EQ (argumentsOf (Ops::revealItem), juce::StringArray ("1", f.pack.getFullPathName()));
    pumpFor (50);
    EXPECT_FALSE (ran.exists());
    EXPECT_FALSE (f.pack.getChildFile ("PWNED").exists());
}

TEST (ControllersSampleOperationsGui, TrashFailuresKeepTheRowAndTellTheUser)
{
    SampleOpsFixture f;
    const auto dataHome = f.folder.getChildFile ("data");
    ScopedEnv env ("XDG_DATA_HOME", dataHome.getFullPathName());

    // Waits for the alert, checks it, closes it and then confirms that the library is unchanged.
    // An ASSERT that fails in here leaves only this lambda, not the test, and requires the lambda
    // to return void.
    const auto expectAlertAndRow = [&] (int i, const juce::String& mentions)
    {
        ASSERT_TRUE (pumpUntil ([] { return WindowDriver::currentAlert() != nullptr; }));
        auto* alert = WindowDriver::currentAlert();
        EXPECT_EQ (alert->getName(), "Delete from Disk");
        const auto message = WindowDriver::alertMessage (*alert);
        EXPECT_TRUE (message.contains (mentions)) << message;
        alert->exitModalState (0);
        // Waits until the alert is really gone, so that the next call cannot mistake it for the
        // alert of its own failure.
        pumpUntil ([] { return WindowDriver::currentAlert() == nullptr; }, 1000);
        EXPECT_TRUE (f.rowExists (f.ids[(size_t) i]));
        EXPECT_EQ (f.samplesChanged, 0);
    };

    // Already gone: nothing is trashed and the row stays.
    ASSERT_TRUE (f.file (0).deleteFile());
    f.ops.handleMenuResult (Ops::trashItem, f.record (0), { f.ids[0] });
    expectAlertAndRow (0, "no longer on disk");

    // A trash that cannot be prepared ("info" is a plain file): the file stays too.
    dataHome.getChildFile ("Trash/files").createDirectory();
    // With a plain file in its place, the info folder cannot be created, so the trash entry cannot
    // be written and the move must not take place.
    ASSERT_TRUE (dataHome.getChildFile ("Trash/info").replaceWithText ("not a folder"));
    f.ops.handleMenuResult (Ops::trashItem, f.record (1), { f.ids[1] });
    expectAlertAndRow (1, "could not be moved to the Trash");
    EXPECT_TRUE (f.file (1).existsAsFile());
}

TEST (ControllersSampleOperationsGui, CopyPathAndCopyFilesFillTheClipboard)
{
    SampleOpsFixture f;
    f.ops.handleMenuResult (Ops::copyPathItem, f.record (1), { f.ids[1] });
    // Read without pumping: the single path comes from the record at hand and is on the clipboard
    // when the call returns, unlike the file list below.
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), f.file (1).getFullPathName());

    // The paths are read on a worker and copied when they are in.
    f.ops.handleMenuResult (Ops::copyFilesItem, f.record (0), { f.ids[0], f.ids[2], f.ids[0] });
    // Three ids were passed, with the first one repeated, yet two paths are expected, joined by
    // one line break with none at the end.
    const auto both = f.file (0).getFullPathName() + "\n" + f.file (2).getFullPathName();
    EXPECT_TRUE (pumpUntil ([&] { return juce::SystemClipboard::getTextFromClipboard() == both; }));

    juce::StringArray spotted;
    std::vector<int> modes;
    // Copies the list out of the shared pointer and notes each mode. It captures locals by
    // reference, so the test has to wait for both calls before those locals go out of scope.
    f.ops.onSpotFiles = [&] (SharedPaths paths, int mode)
    {
        spotted = *paths;
        modes.push_back (mode);
    };
    f.ops.handleMenuResult (Ops::spotNewTrackItem, f.record (0), { f.ids[0], f.ids[1] });
    f.ops.handleMenuResult (Ops::spotSelectedTrackItem, f.record (0), { f.ids[0], f.ids[1] });
    EXPECT_TRUE (pumpUntil ([&] { return modes.size() == 2; }));
    EXPECT_EQ (spotted, juce::StringArray (f.file (0).getFullPathName(), f.file (1).getFullPathName()));
    // Mode 1 belongs to the new track item and mode 2 to the selected track item. Both were
    // requested before any pumping, so this also checks that they arrive in the order of the
    // requests.
    EXPECT_EQ (modes, std::vector<int> ({ 1, 2 }));
}
