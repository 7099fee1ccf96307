// The browser panel's controls against a real browser controller over a small library.
#include "Controllers/SampleBrowserController.h"
#include "Database/DatabaseManager.h"
#include "Platform/BackgroundWorkGuard.h"
#include "Support/TestPool.h"
#include "Support/TestSupport.h"
#include "UI/FileBrowserPanel.h"
#include "UI/IBrowserHost.h"
#include "UI/TagLookAndFeel.h"
#include "UI/ThemeManager.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
// Drives a real browser panel and checks what its chips, choosers, slider and search box write
// into the controller's filter fields. PanelFixture builds the chain of database, controller and
// panel, and this host lets the controller reach the panel's table. Chip clicks and typed text
// arrive through the message loop, so the helpers pump it, while choosers and the slider notify
// synchronously and can be checked on the next line. A query that has started shows as a higher
// controller generation, and one that is waiting shows as a searchDebounceTicks value other than
// -1.
struct PanelHost : IBrowserHost
{
    bool isStartupLoadPendingForToken (int) const override { return false; }
    // The controller is built with this host before the panel exists, so the answer is null until
    // the fixture's constructor body has set the pointer.
    juce::ListBox* getSampleTable() override { return panel != nullptr ? panel->sampleTable.get() : nullptr; }
    FileBrowserPanel* panel = nullptr;
};

// A browser panel with its controller over a fresh library of `samples` rows.
struct PanelFixture
{
    // Members are built in the order of their declarations, not in the order of this list, so the
    // host, database, pool and guard are ready when the controller takes them, and the controller
    // when the panel does.
    explicit PanelFixture (int samples = 0)
        : database (makeTempFolder ("panel").getChildFile ("velto.db")),
          controller (host, database, pool, guard),
          panel (&controller, nullptr, database, font)
    {
        host.panel = &panel;
        if (samples > 0)
            fillLibrary (samples);
        // Both chip strips are set up before a test body runs, because the tests look chips up by
        // their text.
        panel.setupCategoryFilters (&tags, juce::Colours::white, juce::Colour (0xFF262626), juce::Colour (0xFF262626),
                                    juce::Colours::white, juce::Colours::white, juce::Colour (0xFF262626));
        panel.setupTagTextFilters (&tags, juce::Colours::white, juce::Colour (0xFF262626), juce::Colour (0xFF262626),
                                   juce::Colours::white);
        // The tag strip needs real bounds: the wheel test relies on its content being wider than
        // the viewport at this panel width.
        panel.setSize (880, 900);
        // Pumping here keeps that notification from arriving in the middle of a test's first
        // click, where it could disturb the debounce and label checks.
        pumpFor (30); // the slider's first change notification
    }

    // Runs before any member is destroyed, so the chips can let go of the look and feel, which
    // they do not own, while both still exist. Emptying the pool afterwards, with up to 5 seconds
    // for running jobs, keeps work from outliving the controller and database declared around it.
    ~PanelFixture()
    {
        for (auto* chip : panel.categoryChips)
            chip->setLookAndFeel (nullptr);
        for (auto* chip : panel.tagChips)
            chip->setLookAndFeel (nullptr);
        pool.removeAllJobs (true, 5000);
    }

    // Inserts the paths as one batch, then gives each row its attributes by id. The updates rely
    // on a fresh database numbering its rows 1 to samples. The values come from the id alone, so
    // each run builds the same library.
    void fillLibrary (int samples)
    {
        const juce::StringArray names { "Kick", "Snare", "Hat", "Clap", "Bass", "Pad", "Lead", "Loop", "Vox", "FX" };
        std::vector<juce::String> paths;
        // Twenty files go to a pack and the ten names repeat: i = 0 gives "/Library/Pack 1/Kick
        // 001.wav" and i = 20 gives "/Library/Pack 2/Kick 021.wav".
        for (int i = 0; i < samples; ++i)
            paths.push_back ("/Library/Pack " + juce::String (1 + i / 20) + "/" + names[i % names.size()] + " "
                             + juce::String (i + 1).paddedLeft ('0', 3) + ".wav");
        database.insertSampleBatch (paths);
        for (int id = 1; id <= samples; ++id)
        {
            // Id 1 gets 1237 ms, 87 BPM, key 0, category 2 and no loop. Id 12 gets 11544 ms, BPM 0
            // because it divides by 3, key 11, category 3 and the loop flag because it divides by
            // 4. Keys run from -1 to 11 and categories from 1 to 10.
            const juce::String sql = "UPDATE SAMPLES SET DUR_MS=" + juce::String (300 + (id * 937) % 14000)
                                     + ", BPM_INT=" + juce::String (id % 3 == 0 ? 0 : 80 + (id * 7) % 90)
                                     + ", KEY_INT=" + juce::String (id % 13 - 1) + ", CATEGORY="
                                     + juce::String (1 + id % 10) + ", IS_LOOP=" + juce::String (id % 4 == 0 ? 1 : 0)
                                     + " WHERE ID=" + juce::String (id) + ";";
            // The raw pointer refers into the string's own storage, so the statement is kept in a
            // named local that lives through the call.
            database.execSql (sql.toRawUTF8());
        }
    }

    // Finds a chip by its exact text and returns null when none matches. The tests dereference the
    // result at once, so a label they use has to be spelled as the panel shows it.
    juce::TextButton* categoryChip (const juce::String& label)
    {
        for (auto* chip : panel.categoryChips)
            if (chip->getButtonText() == label)
                return chip;
        return nullptr;
    }

    juce::TextButton* tagChip (const juce::String& tag)
    {
        for (auto* chip : panel.tagChips)
            if (chip->getButtonText() == tag)
                return chip;
        return nullptr;
    }

    // Declaration order matters here: each object is handed to one declared later, and destruction
    // runs the other way, so the panel goes first and the look and feel and controller outlive it.
    juce::Font font { 12.0f };
    PanelHost host;
    DatabaseManager database;
    TestPool pool { 2 };
    std::shared_ptr<BackgroundWorkGuard> guard = BackgroundWorkGuard::create();
    SampleBrowserController controller;
    TagLookAndFeel tags;
    FileBrowserPanel panel;
};

// The text editor reports its edits asynchronously.
void typeInto (juce::TextEditor& box, const juce::String& text)
{
    // Passing true asks the editor to report the change; the snapshot test calls setText with
    // false where the controller must not hear of it.
    box.setText (text, true);
    pumpFor (5);
}

// The button's state and its handler change while the loop is pumped, so a check made straight
// after triggerClick would still see the old state.
void click (juce::Button& button)
{
    button.triggerClick(); // posts the click
    pumpFor (5);
}
} // namespace

TEST (UIFileBrowserPanel, ConstructionDefaults)
{
    PanelFixture f;
    auto& p = f.panel;
    // The slider starts at 50, and its left end stands for no lower limit, so the label reads 50
    // while the controller's bound is 0.
    EXPECT_EQ (p.bpmLabel.getText(), "BPM: 50-200");
    EXPECT_EQ (f.controller.bpmMin, 0);
    EXPECT_EQ (f.controller.bpmMax, 200);
    EXPECT_EQ (f.controller.searchDebounceTicks, -1) << "the slider's first notification repeats the browser's bounds: no query";
    // Combo box ids start at 1 because JUCE keeps 0 for "nothing selected"; id 1 is the entry that
    // sets no key.
    EXPECT_EQ (p.keyBox.getSelectedId(), 1);
    // One entry for no key plus twelve keys: ids 2 to 13 map to keys 0 to 11.
    EXPECT_EQ (p.keyBox.getNumItems(), 13);
    EXPECT_EQ (p.scaleBox.getSelectedId(), 1);
    // The item id is the page size itself, so no lookup table stands between the chooser and the
    // controller.
    EXPECT_EQ (p.pageSizeBox.getSelectedId(), f.controller.pageSize);
    EXPECT_EQ (p.pageLabel.getText(), "1/1");
    EXPECT_EQ ((int) p.categoryChips.size(), 11);
    EXPECT_EQ ((int) p.tagChips.size(), 112);
    EXPECT_TRUE (f.categoryChip ("all")->getToggleState());
    // The id is stored as text. Eleven chips include "all", which leaves ten for categories, so a
    // category number as high as 11 cannot be read off a chip's position.
    EXPECT_EQ (f.categoryChip ("guitar")->getComponentID(), "11");
    EXPECT_EQ (p.tagChips.getLast()->getButtonText(), "sub drops");
    EXPECT_EQ (p.shuffleButton.getTooltip(), "Shuffle: pick random samples - right-click for options");
    EXPECT_EQ (p.searchBox.getTooltip(), "Search by filename or tag - Enter to apply");
    EXPECT_FALSE (p.scaleBox.isVisible());
    EXPECT_FALSE (p.prevPageButton.isVisible()) << "continuous mode hides the page buttons";
    EXPECT_FALSE (p.pageSizeBox.isEnabled());
    // Child 0 is at the back of JUCE's z-order, so the table is painted behind the panel's other
    // children.
    EXPECT_EQ (p.getIndexOfChildComponent (p.sampleTable.get()), 0);
}

// The steps build on one another within a single fixture, so moving or removing a click changes
// what the later checks expect and also the total at the end.
TEST (UIFileBrowserPanel, ChipsWriteTheControllerFilter)
{
    PanelFixture f;
    auto& c = f.controller;
    int changes = 0;
    // Counts the panel's own reports, which the last line compares with the number of clicks.
    f.panel.onFiltersChanged = [&] { ++changes; };
    auto* all = f.categoryChip ("all");

    // Read before the click, since the check needs only a rise and not a particular number.
    const int g0 = c.generation.load();
    click (*f.categoryChip ("kicks"));
    EXPECT_EQ (c.categories, std::set<int> ({ 1 }));
    EXPECT_FALSE (all->getToggleState());
    EXPECT_GT (c.generation.load(), g0) << "a chip applies at once";
    click (*f.tagChip ("drums"));
    EXPECT_EQ (c.tags, std::set<juce::String> ({ "drums" }));
    // A second click on a selected chip takes its category out again. The tag is still set here,
    // which is what keeps "all" off.
    click (*f.categoryChip ("kicks"));
    EXPECT_TRUE (c.categories.empty());
    EXPECT_FALSE (all->getToggleState()) << "a tag is still selected";
    click (*f.tagChip ("drums"));
    EXPECT_TRUE (all->getToggleState()) << "deselecting the last one turns all back on";

    // Filling both sets first shows that one click on "all" empties categories and tags together.
    click (*f.categoryChip ("bass"));
    click (*f.tagChip ("808"));
    click (*all);
    EXPECT_TRUE (c.categories.empty());
    EXPECT_TRUE (c.tags.empty());
    EXPECT_TRUE (all->getToggleState());
    EXPECT_FALSE (f.categoryChip ("bass")->getToggleState());
    EXPECT_FALSE (f.tagChip ("808")->getToggleState());
    const int g1 = c.generation.load();
    click (*all);
    EXPECT_TRUE (all->getToggleState()) << "clicking all while on keeps it on";
    EXPECT_GT (c.generation.load(), g1) << "and still re-runs the query";

    // Loop / one-shot: (chip, expected loopMode, loop on, one-shot on).
    struct LoopCase { juce::Button* chip; int mode; bool loopOn, oneShotOn; };
    // Each row starts from the state the previous one left: one-shot gives 2, loop replaces it
    // with 1, loop again gives 0, then one-shot goes on and off. The two chips are therefore never
    // on together.
    const LoopCase loops[] = { { &f.panel.oneShotChip, 2, false, true }, { &f.panel.loopChip, 1, true, false },
                               { &f.panel.loopChip, 0, false, false }, { &f.panel.oneShotChip, 2, false, true },
                               { &f.panel.oneShotChip, 0, false, false } };
    for (const auto& l : loops)
    {
        click (*l.chip);
        EXPECT_EQ (c.loopMode, l.mode);
        EXPECT_EQ (f.panel.loopChip.getToggleState(), l.loopOn);
        EXPECT_EQ (f.panel.oneShotChip.getToggleState(), l.oneShotOn);
    }

    struct DurationCase { juce::Button* chip; int durationClass; };
    // The same rule with three chips: medium gives 2, medium again clears to 0, short gives 1, and
    // long replaces it with 3 without a click to clear in between.
    const DurationCase durations[] = { { &f.panel.mediumChip, 2 }, { &f.panel.mediumChip, 0 },
                                       { &f.panel.shortChip, 1 }, { &f.panel.longChip, 3 } };
    for (const auto& d : durations)
    {
        click (*d.chip);
        EXPECT_EQ (c.durationClass, d.durationClass);
        EXPECT_EQ (f.panel.shortChip.getToggleState(), d.durationClass == 1);
        EXPECT_EQ (f.panel.mediumChip.getToggleState(), d.durationClass == 2);
        EXPECT_EQ (f.panel.longChip.getToggleState(), d.durationClass == 3);
    }
    // Eight clicks on category and tag chips, five from the loop table and four from the duration
    // table make 17, so each click reports exactly once, even the one on an "all" that was already
    // on.
    EXPECT_EQ (changes, 8 + 5 + 4);
}

TEST (UIFileBrowserPanel, ChoosersAndSliderWriteTheControllerFilter)
{
    PanelFixture f;
    auto& c = f.controller;
    auto& p = f.panel;

    // The synchronous notification runs the handler before setSelectedId returns, so no pumping is
    // needed. The key is the id minus 2: id 3 gives 1, and id 1 gives -1 for no key.
    p.keyBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (c.key, 1);
    p.keyBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (c.key, -1);
    // The scale is the id minus 1, so id 3 gives 2 and id 1 means no scale.
    p.scaleBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (c.scale, 2);

    struct SliderCase { double lo, hi; int bpmMin, bpmMax; const char* label; };
    // A lower thumb at 50 is stored as 0, while 51 stays 51. Each row differs from the one before,
    // and the first from the starting 50-200, because the slider notifies only when a value
    // changes.
    const SliderCase cases[] = { { 51, 180, 51, 180, "BPM: 51-180" }, { 50, 200, 0, 200, "BPM: 50-200" },
                                 { 120, 140, 120, 140, "BPM: 120-140" } };
    for (const auto& s : cases)
    {
        const int generation = c.generation.load();
        // Cleared on each pass, so the 30 found below must come from this slider change and not
        // from an earlier one.
        c.searchDebounceTicks = -1;
        p.bpmSlider.setMinAndMaxValues (s.lo, s.hi, juce::sendNotificationSync);
        EXPECT_EQ (c.bpmMin, s.bpmMin);
        EXPECT_EQ (c.bpmMax, s.bpmMax);
        EXPECT_EQ (c.searchDebounceTicks, 30);
        EXPECT_EQ (p.bpmLabel.getText(), s.label);
        EXPECT_EQ (c.generation.load(), generation) << "the slider never queries at once";
    }

    click (p.browseModeButton);
    EXPECT_EQ (c.pagedMode, 1);
    EXPECT_TRUE (p.browseModeButton.getToggleState());
    EXPECT_TRUE (p.prevPageButton.isVisible());
    EXPECT_TRUE (p.pageSizeBox.isEnabled());
    p.pageSizeBox.setSelectedId (20, juce::sendNotificationSync);
    EXPECT_EQ (c.pageSize, 20);
    // Written directly because an empty library has no third page to step to.
    c.pageIndex = 2;
    int stepped = 0;
    p.onPageStep = [&] (int delta) { stepped += delta; };
    const int generation = c.generation.load();
    // Calling the handler directly avoids the pump inside click, during which the query's result
    // could arrive and reset the index.
    p.nextPageButton.onClick(); // checked before the result clamps the page of this empty library
    EXPECT_EQ (c.pageIndex, 3);
    EXPECT_GT (c.generation.load(), generation);
    EXPECT_EQ (stepped, 1);
    click (p.browseModeButton);
    EXPECT_EQ (c.pagedMode, 0);
    // Leaving paged mode also returns to the first page, from index 3 here.
    EXPECT_EQ (c.pageIndex, 0);
}

TEST (UIFileBrowserPanel, SearchBoxAndClearButton)
{
    PanelFixture f;
    auto& c = f.controller;
    auto& p = f.panel;
    int cleared = 0;
    juce::StringArray edits;
    p.onSearchCleared = [&] { ++cleared; };
    p.onSearchTextChanged = [&] (const juce::String& t) { edits.add (t); };

    // Clearing an empty search with nothing pending does nothing.
    c.pendingSearchText = {};
    // Reused further down for the clear that does start a query.
    int generation = c.generation.load();
    click (p.clearSearchButton);
    EXPECT_EQ (cleared, 0);
    EXPECT_EQ (c.generation.load(), generation);

    // Column 0 is the shuffle order, set by hand so that the first typed character has something
    // to replace.
    c.sortColumnId = 0;
    typeInto (p.searchBox, "k");
    EXPECT_EQ (c.sortColumnId, 3) << "a first character leaves the shuffle order";
    EXPECT_TRUE (c.sortAscending);
    EXPECT_EQ (c.pendingSearchText, "k");
    // A column other than the default 3 shows that a second character leaves the chosen sort
    // alone.
    c.sortColumnId = 5;
    typeInto (p.searchBox, "ki");
    EXPECT_EQ (c.sortColumnId, 5);
    typeInto (p.searchBox, "Similar to: Kick 001");
    EXPECT_EQ (c.pendingSearchText, "ki") << "the similar-to marker never reaches the controller";
    // The panel's listener does hear the marker text, so "k", "ki" and the marker make three edits
    // although the controller took two.
    EXPECT_EQ (edits.size(), 3);

    generation = c.generation.load();
    // The box holds the marker while the controller still holds "ki", so the button has to clear
    // both. It also cancels the countdown and queries at once.
    click (p.clearSearchButton);
    EXPECT_EQ (cleared, 1);
    EXPECT_TRUE (p.searchBox.getText().isEmpty());
    EXPECT_TRUE (c.pendingSearchText.isEmpty());
    EXPECT_EQ (c.searchDebounceTicks, -1);
    EXPECT_GT (c.generation.load(), generation);
}

TEST (UIFileBrowserPanel, SnapshotCaptureThenRestoreReproducesFilterAndControls)
{
    PanelFixture f;
    auto& c = f.controller;
    auto& p = f.panel;

    click (*f.categoryChip ("snares"));
    click (*f.categoryChip ("fx"));
    click (*f.tagChip ("live sounds"));
    click (p.oneShotChip);
    click (p.longChip);
    // Id 12 is key 10 in the snapshot, and scale id 2 on the next line is scale 1.
    p.keyBox.setSelectedId (12, juce::sendNotificationSync);
    p.scaleBox.setSelectedId (2, juce::sendNotificationSync);
    p.bpmSlider.setMinAndMaxValues (90, 130, juce::sendNotificationSync);
    // No notification is sent, so the controller does not learn of this text; the snapshot below
    // finds "snare" because it reads the box.
    p.searchBox.setText ("snare", false);
    // These fields are written straight to the controller, to see which of them a snapshot carries
    // and which a restore puts back.
    c.shuffleSeed = 777;
    c.matchReference = true;
    c.referenceBpm = 120;
    c.referenceKey = 4;

    const auto saved = p.getFilterSnapshot();
    EXPECT_EQ (saved.searchText, "snare");
    EXPECT_EQ (saved.categories, std::set<int> ({ 2, 10 }));
    EXPECT_EQ (saved.tags, std::set<juce::String> ({ "live sounds" }));
    EXPECT_EQ (saved.key, 10);
    EXPECT_EQ (saved.scale, 1);
    EXPECT_EQ (saved.bpmMin, 90);
    EXPECT_EQ (saved.bpmMax, 130);
    EXPECT_EQ (saved.loopMode, 2);
    EXPECT_EQ (saved.durationClass, 3);
    EXPECT_EQ (saved.shuffleSeed, 777);
    EXPECT_TRUE (saved.matchReference);

    // Move everything elsewhere, then restore.
    p.applyFilterSnapshot ({});
    EXPECT_TRUE (f.categoryChip ("all")->getToggleState());
    // An empty snapshot holds a lower bound of 0, which the slider cannot show because its range
    // begins at 50.
    EXPECT_EQ (p.bpmLabel.getText(), "BPM: 0-200") << "the label shows the stored bound, not the thumb";
    EXPECT_EQ (p.bpmSlider.getMinValue(), 50.0);
    EXPECT_EQ (c.shuffleSeed, 777) << "a zero seed leaves the seed alone";
    EXPECT_FALSE (c.matchReference);
    // Moved off 777, so that finding 777 again after the restore proves it came from the snapshot.
    c.shuffleSeed = 1;

    const int generation = c.generation.load();
    p.applyFilterSnapshot (saved);
    EXPECT_GT (c.generation.load(), generation);
    auto again = p.getFilterSnapshot();
    EXPECT_EQ (again.searchText, saved.searchText);
    EXPECT_EQ (again.bpmMin, saved.bpmMin);
    EXPECT_EQ (again.bpmMax, saved.bpmMax);
    EXPECT_EQ (again.key, saved.key);
    EXPECT_EQ (again.scale, saved.scale);
    EXPECT_EQ (again.durationClass, saved.durationClass);
    EXPECT_EQ (again.loopMode, saved.loopMode);
    EXPECT_EQ (again.categories, saved.categories);
    EXPECT_EQ (again.tags, saved.tags);
    EXPECT_EQ (again.shuffleSeed, 777);
    EXPECT_FALSE (again.matchReference) << "restoring always turns the reference match off";
    EXPECT_EQ (again.referenceKey, -1);

    // A restore has to bring the controls back as well as the filter: key 10 returns as id 12 and
    // scale 1 as id 2.
    EXPECT_EQ (p.keyBox.getSelectedId(), 12);
    EXPECT_EQ (p.scaleBox.getSelectedId(), 2);
    EXPECT_EQ (p.bpmLabel.getText(), "BPM: 90-130");
    EXPECT_EQ (p.bpmSlider.getMinValue(), 90.0);
    EXPECT_TRUE (p.longChip.getToggleState());
    EXPECT_FALSE (p.shortChip.getToggleState());
    EXPECT_TRUE (p.oneShotChip.getToggleState());
    EXPECT_FALSE (p.loopChip.getToggleState());
    EXPECT_FALSE (f.categoryChip ("all")->getToggleState());
    EXPECT_TRUE (f.categoryChip ("snares")->getToggleState());
    EXPECT_TRUE (f.categoryChip ("fx")->getToggleState());
    EXPECT_FALSE (f.categoryChip ("kicks")->getToggleState());
    EXPECT_TRUE (f.tagChip ("live sounds")->getToggleState());
    EXPECT_EQ (p.searchBox.getText(), "snare");
}

// Sets each kind of filter, resets once, then compares first the controller's fields and then the
// controls, since either half could be reset without the other.
TEST (UIFileBrowserPanel, ResetFiltersClearsEveryControlThatFeedsTheQuery)
{
    PanelFixture f;
    auto& c = f.controller;
    auto& p = f.panel;
    click (*f.categoryChip ("kicks"));
    click (*f.tagChip ("dark"));
    click (p.loopChip);
    click (p.shortChip);
    p.keyBox.setSelectedId (5, juce::sendNotificationSync);
    p.scaleBox.setSelectedId (3, juce::sendNotificationSync);
    p.bpmSlider.setMinAndMaxValues (100, 150, juce::sendNotificationSync);
    // Leaves a pending search text behind, which the reset has to drop along with its countdown.
    typeInto (p.searchBox, "kick");

    const int generation = c.generation.load();
    p.resetFilters();
    EXPECT_GT (c.generation.load(), generation);
    EXPECT_EQ (c.bpmMin, 0);
    EXPECT_EQ (c.bpmMax, 200);
    EXPECT_EQ (c.key, -1);
    EXPECT_EQ (c.scale, 0);
    EXPECT_EQ (c.durationClass, 0);
    EXPECT_EQ (c.loopMode, 0);
    EXPECT_TRUE (c.categories.empty());
    EXPECT_EQ (c.tags, std::set<juce::String> ({ "dark" })) << "the tag selection is kept";
    EXPECT_TRUE (c.pendingSearchText.isEmpty());
    EXPECT_EQ (c.searchDebounceTicks, -1);

    // The controls agree with the filter: nothing shows a filter that is not applied.
    EXPECT_EQ (p.keyBox.getSelectedId(), 1);
    EXPECT_EQ (p.scaleBox.getSelectedId(), 1);
    for (auto* chip : { &p.shortChip, &p.mediumChip, &p.longChip, &p.loopChip, &p.oneShotChip })
        EXPECT_FALSE (chip->getToggleState()) << chip->getButtonText();
    EXPECT_FALSE (f.categoryChip ("kicks")->getToggleState());
    EXPECT_FALSE (f.categoryChip ("all")->getToggleState()) << "a tag is still selected";
    EXPECT_TRUE (f.tagChip ("dark")->getToggleState());
    // The label reads 0 here because it is written from the stored bound; after a slider move to
    // the same place it reads "BPM: 50-200".
    EXPECT_EQ (p.bpmLabel.getText(), "BPM: 0-200");
    EXPECT_TRUE (p.searchBox.getText().isEmpty());
}

TEST (UIFileBrowserPanel, PageLabelOverlayTextAndModelHooks)
{
    PanelFixture f;
    auto& c = f.controller;
    auto& p = f.panel;

    c.pagedMode = 1;
    struct PageCase { int index, count; const char* text; bool prev, next; };
    // The label shows index + 1, and a count of 0 still reads as one page. Next is enabled while
    // index + 1 is below the count, so index 11 of 12 has only the previous button.
    const PageCase cases[] = { { 0, 0, "1 / 1", false, false }, { 0, 12, "1 / 12", false, true },
                               { 2, 12, "3 / 12", true, true }, { 11, 12, "12 / 12", true, false } };
    for (const auto& pc : cases)
    {
        c.pageIndex = pc.index;
        c.pageCount = pc.count;
        // Works from the controller's index and count alone, so no query or layout is needed
        // between the rows.
        p.refreshPageLabel();
        EXPECT_EQ (p.pageLabel.getText(), pc.text);
        EXPECT_EQ (p.prevPageButton.isEnabled(), pc.prev);
        EXPECT_EQ (p.nextPageButton.isEnabled(), pc.next);
        EXPECT_EQ (p.prevPageButton.getButtonText(), "<");
    }

    // One dot is added for each ten ticks and the text starts over after three: tick 35 gives
    // three dots, and tick 40 gives none.
    const std::pair<int, const char*> ticks[] = { { 0, "Creating" }, { 9, "Creating" }, { 10, "Creating." },
                                                  { 35, "Creating..." }, { 40, "Creating" } };
    for (const auto& [tick, text] : ticks)
        EXPECT_EQ (FileBrowserPanel::creatingText (tick), juce::String (text));

    std::vector<std::pair<int, int>> clicks;
    int activated = 0;
    p.onCellClicked = [&] (int row, int column, const juce::MouseEvent&) { clicks.push_back ({ row, column }); };
    p.onRowActivated = [&] (int, bool) { ++activated; };
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent e (source, {}, {}, 1.0f, 0, 0, 0, 0, &p, &p, juce::Time(), {}, juce::Time(), 1, false);
    // Both clicks reach onCellClicked, but column 8 holds the favourite mark, so only the click on
    // column 3 activates the row.
    p.cellClicked (4, 8, e);
    p.cellClicked (4, 3, e);
    EXPECT_EQ (clicks.size(), 2u);
    EXPECT_EQ (activated, 1) << "the favourite column never activates the row";
    EXPECT_EQ (p.getNumRows(), 0) << "unassigned hook";
    // A void description tells JUCE's list box not to start a drag.
    EXPECT_TRUE (p.getDragSourceDescription ({}).isVoid());
}

TEST (UIFileBrowserPanel, TagStripWheelStaysWithinTheContent)
{
    PanelFixture f;
    auto& p = f.panel;
    // The farthest the strip can scroll: the part of the content that does not fit in the
    // viewport.
    const int maxX = p.tagStripContent.getWidth() - p.tagViewport.getWidth();
    // Stops the test here if all tags fit, as the limits checked below would then mean nothing.
    ASSERT_GT (maxX, 0);

    // Hands a wheel event straight to the panel, placed over the middle of the tag strip in the
    // panel's own coordinates.
    auto wheel = [&] (float deltaY)
    {
        juce::MouseWheelDetails d {};
        d.deltaY = deltaY;
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto pos = p.tagViewport.getBounds().getCentre().toFloat();
        const juce::MouseEvent e (source, pos, {}, 1.0f, 0, 0, 0, 0, &p, &p, juce::Time(), pos, juce::Time(), 1, false);
        p.mouseWheelMove (e, d);
    };
    wheel (1.0f);
    EXPECT_EQ (p.tagViewport.getViewPositionX(), 0);
    // A full step down scrolls 80 px to the right; the step of 1000 that follows would go far past
    // the end and is held at maxX.
    wheel (-1.0f);
    EXPECT_EQ (p.tagViewport.getViewPositionX(), 80);
    wheel (-1000.0f);
    EXPECT_EQ (p.tagViewport.getViewPositionX(), maxX);

    click (p.tagStripToggle);
    EXPECT_TRUE (p.tagStripExpanded);
    EXPECT_EQ (p.tagStripToggle.getButtonText(), juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb2")));
    EXPECT_GT (p.tagViewport.getHeight(), 26);
    // The expanded content is exactly as wide as the viewport, so nothing is left to scroll
    // sideways.
    EXPECT_EQ (p.tagStripContent.getWidth(), p.tagViewport.getWidth());
}
