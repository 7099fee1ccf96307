// Tags from analysis in the composed window: the batch behind its "Start" button and the
// review dialogs' Approve, Reject and Skip All buttons.
#include "RepairWindowSupport.h"
#include "Analysis/FileNameHints.h"
#include "Analysis/SoundClassifier.h"
#include "Support/LibraryImport.h"
#include "Support/PoolHeld.h"
#include "Support/WriteWhenFree.h"
#include "UI/SettingsPanel.h"

using namespace velto::test;

namespace
{
// Opens its own connection to the library for each call, so the answer is what has been stored,
// not the rows the window holds in its cache. The queries passed here each ask for one value of
// one sample, and it comes back as text, which is why numbers are compared as "1" and not 1.
std::string text (const std::string& sql)
{
    RawDatabase raw (AppPaths::databaseFile());
    return raw.value (sql);
}
} // namespace

// The first run is checked against tags worked out here from the same stored features; its result
// is then kept as the yardstick for the second run, which must leave every string exactly as it
// was.
TEST (UIMainWindowAutoTagGui, StartMergesGeneratedTagsOnceEvenWhenRunTwice)
{
    LibraryWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& m = w.ui.main();
    // Read before any batch runs: the tasks supply both the ids to look up and the inputs for the
    // expected tags. Two files in the library must give two tasks, or the loops below would check
    // too little.
    const auto tasks = m.getDatabase().getAutoTagTasksAfter (0, 100);
    ASSERT_EQ (tasks.size(), 2u);

    std::vector<std::string> after;
    for (int run = 0; run < 2; ++run)
    {
        m.autoTagSamples();
        ASSERT_NE (w.ui.waitForAlert(), nullptr);
        ASSERT_TRUE (w.ui.pressAlertButton ("Start"));
        // The alert is matched by its name, since the one that held "Start" is an alert too and a
        // bare null check could be met by it.
        ASSERT_TRUE (w.ui.waitUntil ([] { auto* a = WindowDriver::currentAlert(); return a != nullptr && a->getName() == "Auto-Tag Complete"; }, 10000));
        ASSERT_TRUE (w.ui.pressAlertButton ("OK"));

        std::vector<std::string> tags;
        // Filled in the order of the tasks, so tags[i] belongs to tasks[i] and the lists of both
        // runs can be compared as a whole.
        for (const auto& task : tasks)
            tags.push_back (text ("SELECT TAGS FROM SAMPLES WHERE ID=" + std::to_string (task.id) + ";"));
        if (run == 0)
        {
            for (size_t i = 0; i < tasks.size(); ++i)
            {
                const auto& t = tasks[i];
                // The pack's folder is passed as the imported root, so the expected tags follow
                // the same rule as the batch: folder words above the import do not count.
                const auto generated = SoundClassifier::generateAutoTags ({ t.features[0], t.features[1], t.features[2] }, t.durMs,
                                                                          t.isLoop, t.fileName,
                                                                          wordPath (t.filePath, { w.pack.getFullPathName() }),
                                                                          (SoundCategory) t.category);
                // Generated tags are separated by "|", stored ones by spaces, so each is split in
                // its own way. The check goes one way and ignores case: other tags on the sample
                // are allowed.
                for (const auto& tag : juce::StringArray::fromTokens (generated, "|", ""))
                    EXPECT_TRUE (juce::StringArray::fromTokens (juce::String (tags[i]), " ", "").contains (tag, true))
                        << t.fileName << " lacks " << tag << " in " << tags[i];
            }
            after = tags;
        }
        else
        {
            // Whole strings are compared, so a repeated merge shows up: "warm wide" turned into
            // "warm wide warm" would still contain each tag but would not be equal.
            EXPECT_EQ (tags, after);
        }
    }
    // The table shows the merged tags after its re-query.
    for (size_t i = 0; i < tasks.size(); ++i)
        EXPECT_TRUE (w.ui.waitUntil ([&] { return w.rowHas (tasks[i].fileName, [&] (const SampleRecord& r) { return r.tags == juce::String (after[i]); }); })) << tasks[i].fileName;
}

TEST (UIMainWindowAutoTagGui, ReviewApprovesRejectsAndSkips)
{
    LibraryWindow w ({ "a.wav", "b.wav", "c.wav" });
    auto& m = w.ui.main();
    {
        RawDatabase raw (AppPaths::databaseFile());
        // All three rows get the same proposal and no tags of their own, so whatever ends up in
        // TAGS can only come from the button pressed.
        ASSERT_TRUE (writeWhenFree (raw, "UPDATE SAMPLES SET TAGS='', AUTO_TAGS='warm|wide', AUTO_TAGS_REVIEWED=0;"));
    }
    const auto id = [&] (const char* name) { return std::to_string (w.recordOf (name)->id); };
    const auto ids = std::vector<std::string> { id ("a.wav"), id ("b.wav"), id ("c.wav") };
    auto sorted = ids;
    // The dialogs are expected in ascending id. The ids are text here, so they are compared as
    // numbers; as strings "10" would sort before "9" and the answers would be checked on the wrong
    // samples.
    std::sort (sorted.begin(), sorted.end(), [] (auto& x, auto& y) { return std::stoi (x) < std::stoi (y); });

    m.showAutoTagInbox();
    auto* first = w.ui.waitForAlert();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getName(), "Auto-Tag Review (1 / 3)");
    ASSERT_TRUE (w.ui.pressAlertButton ("Approve"));
    // The count in the title tells the next dialog from the one just answered; without this wait
    // the next press could land on the old one.
    ASSERT_TRUE (w.ui.waitUntil ([] { auto* a = WindowDriver::currentAlert(); return a != nullptr && a->getName() == "Auto-Tag Review (2 / 3)"; }));
    ASSERT_TRUE (w.ui.pressAlertButton ("Reject"));
    ASSERT_TRUE (w.ui.waitUntil ([] { auto* a = WindowDriver::currentAlert(); return a != nullptr && a->getName() == "Auto-Tag Review (3 / 3)"; }));
    ASSERT_TRUE (w.ui.pressAlertButton ("Skip All"));
    ASSERT_TRUE (w.ui.waitUntil ([] { return WindowDriver::currentAlert() == nullptr; }));

    const auto row = [] (const std::string& sid, const char* col) { return text (std::string ("SELECT ") + col + " FROM SAMPLES WHERE ID=" + sid + ";"); };
    // Approving turns the proposal "warm|wide" into the space-separated form of TAGS and marks the
    // row reviewed.
    EXPECT_EQ (row (sorted[0], "TAGS"), "warm wide");
    EXPECT_EQ (row (sorted[0], "AUTO_TAGS_REVIEWED"), "1");
    // Rejecting leaves TAGS empty but marks the row reviewed as well, which keeps it out of the
    // next pass.
    EXPECT_EQ (row (sorted[1], "TAGS"), "");
    EXPECT_EQ (row (sorted[1], "AUTO_TAGS_REVIEWED"), "1");
    // "Skip All" is no answer: the proposal stays and the row is not marked, so it is still
    // waiting.
    EXPECT_EQ (row (sorted[2], "AUTO_TAGS"), "warm|wide");
    EXPECT_NE (row (sorted[2], "AUTO_TAGS_REVIEWED"), "1");

    // The skipped one comes up alone in the next pass.
    m.showAutoTagInbox();
    auto* again = w.ui.waitForAlert();
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getName(), "Auto-Tag Review (1 / 1)");
    ASSERT_TRUE (w.ui.pressAlertButton ("Skip All"));
}

// A home named "tommy-funk" above the imported folder: its words ("/tom", "funk") make
// neither a drum of a tone (which would lose its key) nor tags, in the analysis after
// "+ Import Folders", in the batch behind "Start", or in a "Re-analyze" in a window
// started afresh (which runs no analysis of its own first).
TEST (UIMainWindowAutoTagGui, FolderWordsAboveTheImportedFolderDecideNothing)
{
    deleteLibraryDatabase();
    // "Samples" is the folder imported: "tommy-funk" lies above it and must not count, "Toms" lies
    // below it and must.
    const auto samples = makeTempFolder ("words").getChildFile ("tommy-funk").getChildFile ("Samples");
    ASSERT_TRUE (samples.createDirectory());
    ASSERT_TRUE (writeMono (samples.getChildFile ("tone.wav"), sine (440.0, 3.0, 44100.0)));
    ASSERT_TRUE (writeMono (samples.getChildFile ("Toms").getChildFile ("low.wav"), sine (110.0, 0.4, 44100.0)));

    LibraryWindow::MigrationMarkedDone migrationDone;
    // Held by pointer because the window is torn down and built again further on. The reference
    // "main" belongs to this first window and must not be used after the reset.
    auto ui = std::make_unique<WindowDriver>();
    auto& main = ui->main();
    importThroughSidebar (*ui, samples);
    const auto column = [] (const char* name, const char* file)
    {
        RawDatabase raw (AppPaths::databaseFile());
        return juce::String (raw.value (std::string ("SELECT ") + name + " FROM SAMPLES WHERE FILENAME='" + file + "';"));
    };
    // An analysis that is not running may also be one that has not begun, so the wait asks for a
    // duration on both files as well.
    ASSERT_TRUE (ui->waitUntil ([&]
                                {
                                    return ! main.getFolderController()->enrolling.load() && ! main.getAnalysisStatus().running
                                           && column ("DUR_MS", "tone.wav").getIntValue() > 0
                                           && column ("DUR_MS", "low.wav").getIntValue() > 0;
                                },
                                30000));
    // Keys count semitones up from C as 0, so the 440 Hz tone, an A, is 9. A tone taken for a drum
    // would have no key here.
    EXPECT_EQ (column ("KEY_DETECTED", "tone.wav"), "9");
    EXPECT_NE (column ("CATEGORY", "tone.wav").getIntValue(), (int) SoundCategories::tom);
    const auto tagsOf = [&] (const char* file) { return juce::StringArray::fromTokens (column ("TAGS", file), " ", ""); };
    // Only tone.wav is checked: low.wav lies in "Toms" and may rightly carry that tag.
    const auto expectNoWordsFromAbove = [&]
    {
        const auto tags = tagsOf ("tone.wav");
        EXPECT_FALSE (tags.contains ("funk")) << tags.joinIntoString (" ");
        EXPECT_FALSE (tags.contains ("toms")) << tags.joinIntoString (" ");
    };
    expectNoWordsFromAbove();
    // Below the imported folder the words still count.
    EXPECT_EQ (column ("CATEGORY", "low.wav").getIntValue(), (int) SoundCategories::tom);

    main.autoTagSamples();
    ASSERT_NE (ui->waitForAlert(), nullptr);
    ASSERT_TRUE (ui->pressAlertButton ("Start"));
    ASSERT_TRUE (ui->waitUntil ([] { auto* a = WindowDriver::currentAlert(); return a != nullptr && a->getName() == "Auto-Tag Complete"; }, 10000));
    ASSERT_TRUE (ui->pressAlertButton ("OK"));
    expectNoWordsFromAbove();
    EXPECT_TRUE (tagsOf ("low.wav").contains ("toms"));

    {
        RawDatabase raw (AppPaths::databaseFile());
        // Clears what the import's analysis stored. Otherwise the wait for key 9 at the end would
        // be met by the old value, whether or not "Re-analyze" did anything.
        ASSERT_TRUE (writeWhenFree (raw, "UPDATE SAMPLES SET KEY_DETECTED=NULL, CATEGORY=-1 WHERE FILENAME='tone.wav';"));
    }
    // The old window is destroyed first; assigning the new one directly would build it while the
    // old one still had the library open.
    ui.reset();
    ui = std::make_unique<WindowDriver>();
    auto& browser = *ui->main().getBrowserController();
    ASSERT_TRUE (ui->waitUntil ([&] { return cachedRowOf (browser, "tone.wav") >= 0; }, 10000));
    auto& table = *ui->main().getSampleTableListBox();
    const int row = cachedRowOf (browser, "tone.wav");
    // The right click goes to a position on screen, so the row has to be scrolled into view before
    // its cell is measured.
    table.scrollToEnsureRowIsOnscreen (row);
    ui->rightClick (table, table.getCellPosition (SampleTableModel::nameColumn, row, true).getCentre());
    ASSERT_FALSE (ui->waitForMenu().empty());
    ASSERT_TRUE (ui->chooseMenuItem ("Re-analyze"));
    EXPECT_TRUE (ui->waitUntil ([&] { return column ("KEY_DETECTED", "tone.wav") == "9"; }, 15000))
        << column ("KEY_DETECTED", "tone.wav");
    EXPECT_NE (column ("CATEGORY", "tone.wav").getIntValue(), (int) SoundCategories::tom);
}

// The answer is about the proposal the dialog showed. While it is up, the user gives the
// sample a tag and a re-analysis proposes other tags: "Approve" adds the shown tags to the
// user's, "Reject" drops nothing the user did not see, and the new proposal comes up in
// the next pass.
TEST (UIMainWindowAutoTagGui, AnAnswerIsAboutTheTagsTheDialogShowed)
{
    struct Case { const char* button; const char* sample; const char* tags; };
    const Case cases[] = { { "Approve", "a.wav", "mine warm wide" }, { "Reject", "b.wav", "mine" } };
    LibraryWindow w ({ "a.wav", "b.wav" });
    auto& m = w.ui.main();
    // With no proposals left from the import's analysis, each case has just one sample to review,
    // which the "1 / 1" below relies on.
    ASSERT_TRUE (writeWhenFree (AppPaths::databaseFile(), "UPDATE SAMPLES SET TAGS='', AUTO_TAGS='';"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.button);
        const auto id = w.recordOf (c.sample)->id;
        const auto sid = std::to_string (id);
        {
            RawDatabase raw (AppPaths::databaseFile());
            ASSERT_TRUE (writeWhenFree (raw, "UPDATE SAMPLES SET AUTO_TAGS='warm|wide', AUTO_TAGS_REVIEWED=0 WHERE ID=" + sid + ";"));
        }

        m.showAutoTagInbox();
        auto* dialog = w.ui.waitForAlert();
        ASSERT_NE (dialog, nullptr);
        EXPECT_TRUE (WindowDriver::alertMessage (*dialog).contains ("Proposed tags: warm|wide"));

        // From here the row differs from what the open dialog shows: it has a tag of the user's
        // and "dark" in place of "warm|wide".
        m.getDatabase().setTags (id, "mine");
        {
            RawDatabase raw (AppPaths::databaseFile());
            ASSERT_TRUE (writeWhenFree (raw, "UPDATE SAMPLES SET AUTO_TAGS='dark' WHERE ID=" + sid + ";"));
        }
        ASSERT_TRUE (w.ui.pressAlertButton (c.button));
        ASSERT_TRUE (w.ui.waitUntil ([] { return WindowDriver::currentAlert() == nullptr; }));
        ASSERT_TRUE (w.ui.waitUntil ([&] { return text ("SELECT TAGS FROM SAMPLES WHERE ID=" + sid + ";") == c.tags; }, 5000))
            << text ("SELECT TAGS FROM SAMPLES WHERE ID=" + sid + ";");
        // Neither button may touch the newer proposal or mark it reviewed. IFNULL is needed
        // because joining a NULL with || would make the whole result NULL.
        EXPECT_EQ (text ("SELECT AUTO_TAGS || '|' || IFNULL(AUTO_TAGS_REVIEWED,0) FROM SAMPLES WHERE ID=" + sid + ";"), "dark|0");

        m.showAutoTagInbox();
        auto* again = w.ui.waitForAlert();
        ASSERT_NE (again, nullptr);
        EXPECT_EQ (again->getName(), "Auto-Tag Review (1 / 1)");
        EXPECT_TRUE (WindowDriver::alertMessage (*again).contains ("Proposed tags: dark"));
        ASSERT_TRUE (w.ui.pressAlertButton ("Skip All"));
        ASSERT_TRUE (w.ui.waitUntil ([] { return WindowDriver::currentAlert() == nullptr; }));
        // Skipping leaves the row waiting, so it is marked by hand; otherwise the next case would
        // find two samples to review.
        ASSERT_TRUE (writeWhenFree (AppPaths::databaseFile(), "UPDATE SAMPLES SET AUTO_TAGS_REVIEWED=1 WHERE ID=" + sid + ";"));
    }
}

// Tags typed in "Edit Tags..." and saved while a long edit holds the queue of edits, then
// "Auto-Tag All Samples..." started: the batch adds its tags to the typed ones, and the typed
// save, landing later, does not wipe them.
TEST (UIMainWindowAutoTagGui, ABatchStartedAfterATagEditAddsToTheTypedTags)
{
    LibraryWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& m = w.ui.main();
    ASSERT_TRUE (writeWhenFree (AppPaths::databaseFile(), "UPDATE SAMPLES SET TAGS='';"));
    const int id = w.recordOf ("kick_a.wav")->id;
    // The expected tags are worked out before the edit and the batch, from the features stored for
    // this one sample.
    juce::StringArray generated;
    for (const auto& t : m.getDatabase().getAutoTagTasksAfter (0, 100))
        if (t.id == id)
            generated = juce::StringArray::fromTokens (SoundClassifier::generateAutoTags ({ t.features[0], t.features[1], t.features[2] }, t.durMs,
                                                                                          t.isLoop, t.fileName,
                                                                                          wordPath (t.filePath, { w.pack.getFullPathName() }),
                                                                                          (SoundCategory) t.category),
                                                       "|", "");
    // An empty list would let the last loop pass without checking a tag.
    ASSERT_FALSE (generated.isEmpty());
    const auto stored = [&] { return juce::StringArray::fromTokens (juce::String (text ("SELECT TAGS FROM SAMPLES WHERE ID=" + std::to_string (id) + ";")), " ", ""); };

    {
        // Keeps the pool of edits busy until the end of this block, so the save made below is
        // queued and has not landed when the batch is started.
        PoolHeld edits (m.getUndoWritePool());
        ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.table(), w.cell ("kick_a.wav", SampleTableModel::nameColumn)); }).empty());
        ASSERT_TRUE (w.ui.chooseMenuItem ("Edit Tags..."));
        ASSERT_TRUE (w.ui.waitUntil ([] { auto* a = WindowDriver::currentAlert(); return a != nullptr && a->getName() == "Edit Tags"; }));
        auto* editor = WindowDriver::currentAlert()->getTextEditor ("tags");
        ASSERT_NE (editor, nullptr);
        w.ui.typeInto (*editor, "mine");
        ASSERT_TRUE (w.ui.pressAlertButton ("Save"));

        ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.click (m.getSettingsPanel()->gearButton); }).empty());
        ASSERT_TRUE (w.ui.chooseMenuPath ({ "Auto-Tag All Samples..." }));
        ASSERT_TRUE (w.ui.waitUntil ([] { auto* a = WindowDriver::currentAlert(); return a != nullptr && a->getName() == "Batch Auto-Tag"; }));
        ASSERT_TRUE (w.ui.pressAlertButton ("Start"));
        pumpFor (500);
        // After half a second the typed tag must still be missing from the library; if it were
        // there, the order this test is about would not have come up.
        EXPECT_FALSE (stored().contains ("mine")) << "the save did not wait on the queue of edits";
    }
    ASSERT_TRUE (w.ui.waitUntil ([] { auto* a = WindowDriver::currentAlert(); return a != nullptr && a->getName() == "Auto-Tag Complete"; }, 10000));
    ASSERT_TRUE (w.ui.pressAlertButton ("OK"));
    // The finished batch does not prove that the typed save has landed. Tags are read once the
    // pool is empty, when no late write from it can change them.
    ASSERT_TRUE (w.ui.waitUntil ([&] { return m.getUndoWritePool().getNumJobs() == 0; }));
    const auto tags = stored();
    // The typed tag comes first because the batch adds to what the user saved; a save that
    // overwrote the batch would fail in the loop below instead.
    EXPECT_EQ (tags[0], "mine") << tags.joinIntoString (" ");
    for (const auto& tag : generated)
        EXPECT_TRUE (tags.contains (tag, true)) << tag << " is not in " << tags.joinIntoString (" ");
}
