// The sample table's favourite cell and context menu in the composed window, driven
// through the window's peer as a user would: clicks, right clicks, Ctrl+clicks, menu
// items picked by their text and the Set BPM / Key dialog typed into.
#include "SampleOpsWindowSupport.h"
#include "Controllers/SampleOperationsController.h"
#include "Support/DesktopFakes.h"
#include "Support/HeldWriter.h"
#include "Support/MessageThreadFileLooks.h"
#include "Support/MessageThreadStatements.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/SetMusicalMetaDialog.h"

#include <chrono>

using namespace velto::test;

namespace
{
bool hasItem (const std::vector<WindowDriver::MenuItem>& items, const juce::String& text)
{
    return std::any_of (items.begin(), items.end(), [&] (auto& i) { return i.text == text; });
}

int favouriteInDatabase (int id)
{
    RawDatabase raw (AppPaths::databaseFile());
    return std::atoi (raw.value ("SELECT IS_FAV FROM SAMPLES WHERE ID=" + std::to_string (id) + ";").c_str());
}

// "Set BPM / Key..." from the row's menu, the given tempo typed into the real field: its
// window, or none.
juce::Component* openSetBpmKey (SampleOpsWindow& w, const juce::String& name, const juce::String& bpm)
{
    w.openMenu (name);
    if (! w.ui.chooseMenuItem ("Set BPM / Key..."))
        return nullptr;
    auto* window = w.ui.waitForWindow ("Set BPM / Key");
    auto* dialog = window != nullptr ? WindowDriver::find<SetMusicalMetaDialog> (*window) : nullptr;
    if (dialog == nullptr)
        return nullptr;
    EXPECT_TRUE (dialog->sourceLabel.getText().startsWith ("Source: "));
    w.ui.typeInto (dialog->bpmEditor, bpm);
    EXPECT_EQ (dialog->bpmEditor.getText(), bpm);
    return window;
}
} // namespace

TEST (UIMainWindowSampleMenuGui, FavouriteCellMenuFavouriteAndCtrlClickSelection)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav", "hat_c.wav" });
    auto& table = w.table();

    // The star cell: a click stores the favourite and the row draws it.
    const auto kick = *w.recordOf ("kick_a.wav");
    ASSERT_FALSE (kick.isFav);
    const auto favCell = w.cell ("kick_a.wav", SampleTableModel::favColumn);
    const auto cellArea = juce::Rectangle<int> (20, 20).withCentre (favCell);
    const auto before = table.createComponentSnapshot (cellArea);
    w.ui.click (table, favCell);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("kick_a.wav", [] (const SampleRecord& r) { return r.isFav; }); }));
    EXPECT_EQ (favouriteInDatabase (kick.id), 1);
    w.ui.waitUntil ([] { return false; }, 100);
    const auto after = table.createComponentSnapshot (cellArea);
    int changed = 0;
    for (int y = 0; y < cellArea.getHeight(); ++y)
        for (int x = 0; x < cellArea.getWidth(); ++x)
            changed += before.getPixelAt (x, y) != after.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (changed, 10) << "the star cell did not change";
    EXPECT_FALSE (WindowDriver::isMenuShowing());

    // A right click opens the sample menu; "Set Favourite" fills the row's star too.
    const auto snare = *w.recordOf ("snare_b.wav");
    auto items = w.openMenu ("snare_b.wav");
    ASSERT_FALSE (items.empty());
    EXPECT_EQ (items.front().text, "Find Similar Sounds");
    EXPECT_TRUE (hasItem (items, "Show in File Manager"));
    EXPECT_TRUE (hasItem (items, "Set BPM / Key..."));
    EXPECT_TRUE (table.isRowSelected (w.rowOf ("snare_b.wav")));
    EXPECT_EQ (table.getNumSelectedRows(), 1);
    ASSERT_TRUE (w.ui.chooseMenuItem ("Set Favourite"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("snare_b.wav", [] (const SampleRecord& r) { return r.isFav; }); }));
    EXPECT_EQ (favouriteInDatabase (snare.id), 1);
    w.ui.snapshot ("favourites");

    // The menu of a favourite offers to clear it.
    items = w.openMenu ("kick_a.wav");
    EXPECT_TRUE (hasItem (items, "Clear Favourite"));
    WindowDriver::dismissMenus();

    // Ctrl+click adds a row to the selection and opens no menu.
    w.ui.click (table, w.cell ("hat_c.wav", SampleTableModel::nameColumn), juce::ModifierKeys::ctrlModifier);
    w.ui.waitUntil ([] { return WindowDriver::isMenuShowing(); }, 300);
    EXPECT_FALSE (WindowDriver::isMenuShowing());
    EXPECT_EQ (table.getNumSelectedRows(), 2);
    EXPECT_TRUE (table.isRowSelected (w.rowOf ("hat_c.wav")));
    EXPECT_TRUE (table.isRowSelected (w.rowOf ("kick_a.wav")));

    // A right click inside that selection acts on both.
    items = w.openMenu ("hat_c.wav");
    EXPECT_TRUE (hasItem (items, "Set BPM / Key... (2)"));
    EXPECT_TRUE (hasItem (items, "Copy Files (2)"));
    WindowDriver::dismissMenus();
}

TEST (UIMainWindowSampleMenuGui, CopyFilesReadsThePathsOnAWorker)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav", "hat_c.wav" });
    auto& main = w.ui.main();
    const auto pathOf = [&] (const char* name) { return w.pack.getChildFile (name).getFullPathName(); };
    const auto sorted = [] (juce::StringArray lines)
    {
        lines.sort (false);
        return lines;
    };

    // One row, then that row and a Ctrl+clicked one (the menu opened inside the selection).
    struct Case
    {
        std::vector<const char*> ctrlClicked;
        const char* item;
        juce::StringArray copied;
    };
    const std::vector<Case> cases {
        { {}, "Copy File", { pathOf ("snare_b.wav") } },
        { { "hat_c.wav" }, "Copy Files (2)", { pathOf ("snare_b.wav"), pathOf ("hat_c.wav") } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        juce::SystemClipboard::copyTextToClipboard ("nothing copied yet");
        w.openMenu ("snare_b.wav");
        for (const auto* name : c.ctrlClicked)
        {
            WindowDriver::dismissMenus();
            w.ui.click (w.table(), w.cell (name, SampleTableModel::nameColumn), juce::ModifierKeys::ctrlModifier);
            w.openMenu (name);
        }
        // With every reader busy a path read waits for the writer: never on the message thread.
        MessageThreadStatements pathReads (main.getDatabase(), "FILEPATH FROM SAMPLES", MessageThreadStatements::Match::anywhere);
        ASSERT_TRUE (w.ui.chooseMenuItem (c.item));
        EXPECT_TRUE (w.ui.waitUntil ([&]
                                     {
                                         return sorted (juce::StringArray::fromLines (juce::SystemClipboard::getTextFromClipboard()))
                                                == sorted (c.copied);
                                     }))
            << juce::SystemClipboard::getTextFromClipboard();
        EXPECT_EQ (pathReads.count(), 0) << "\"" << c.item << "\" read the paths on the message thread";
    }
}

// "Show in File Manager" and "Open with..." look at the file before handing it on: off the
// message thread, where a drive that does not answer would hold the window.
TEST (UIMainWindowSampleMenuGui, ShowInFileManagerAndOpenWithLookAtTheFileOffTheMessageThread)
{
    SampleOpsWindow w ({ "kick_a.wav" });
    const auto work = makeTempFolder ("menu-reveal");
    const auto args = work.getChildFile ("args.txt");
    installFakeXdgOpen (work.getChildFile ("bin"), args);
    ScopedPathPrefix path (work.getChildFile ("bin"));
    const auto file = w.pack.getChildFile ("kick_a.wav");

    const std::pair<const char*, juce::File> cases[] = { { "Show in File Manager", w.pack }, { "Open with...", file } };
    for (const auto& [item, handedOn] : cases)
    {
        SCOPED_TRACE (item);
        args.deleteFile();
        MessageThreadFileLooks looks (file.getFullPathName().toStdString());
        ASSERT_FALSE (w.openMenu ("kick_a.wav").empty());
        ASSERT_TRUE (w.ui.chooseMenuItem (item));
        ASSERT_TRUE (w.ui.waitUntil ([&] { return args.existsAsFile(); }, 5000));
        EXPECT_EQ (looks.count(), 0) << looks.lastPath();
        juce::StringArray lines;
        args.readLines (lines);
        lines.removeEmptyStrings (false);
        EXPECT_EQ (lines, juce::StringArray ("1", handedOn.getFullPathName()));
    }
}

TEST (UIMainWindowSampleMenuGui, SetBpmKeyDialogAndDeleteFromDisk)
{
    SampleOpsWindow w ({ "loop_a.wav", "loop_b.wav" });

    // "Set BPM / Key...": 128 typed into the real field and the real Apply button.
    auto* window = openSetBpmKey (w, "loop_a.wav", "128");
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (w.ui.pressButton (*window, "Apply"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("loop_a.wav", [] (const SampleRecord& r) { return r.bpmText == "128"; }); }));
    EXPECT_EQ (w.recordOf ("loop_a.wav")->manualBpm, 128);
    EXPECT_EQ (WindowDriver::findWindow ("Set BPM / Key"), nullptr);
    w.ui.snapshot ("bpm-128");

    // "Delete from Disk": the file lands in the trash with its info entry; the row goes.
    const auto file = w.pack.getChildFile ("loop_b.wav");
    const int rowsBefore = w.browser().rowCount.load();
    w.openMenu ("loop_b.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Delete from Disk"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.browser().rowCount.load() == rowsBefore - 1 && w.rowOf ("loop_b.wav") < 0; }));
    EXPECT_FALSE (file.exists());
    const auto trash = testHome().getChildFile ("data/Trash");
    EXPECT_TRUE (trash.getChildFile ("files/loop_b.wav").existsAsFile());
    EXPECT_TRUE (trash.getChildFile ("info/loop_b.wav.trashinfo").existsAsFile());
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);
}

TEST (UIMainWindowSampleMenuGui, SetBpmKeyBehindABusyWriterLeavesTheWindowRunning)
{
    SampleOpsWindow w ({ "loop_a.wav", "loop_b.wav" });
    auto& database = w.ui.main().getDatabase();

    auto* window = openSetBpmKey (w, "loop_a.wav", "128");
    ASSERT_NE (window, nullptr);

    // The library's writer busy for a while, as an import building its indexes keeps it.
    HeldWriter writer (database, std::chrono::seconds (3));

    // A wait for the writer would last its three seconds; ordinary work is far below one.
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    ASSERT_TRUE (w.ui.pressButton (*window, "Apply"));
    pumpFor (300);
    writer.release();
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("loop_a.wav", [] (const SampleRecord& r) { return r.bpmText == "128"; }); }));
    watchdog.stop();
    EXPECT_EQ (w.recordOf ("loop_a.wav")->manualBpm, 128);
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the writer";
}

TEST (UIMainWindowSampleMenuGui, ResetRoutingBehindABusyWriterLeavesTheWindowRunning)
{
    SampleOpsWindow w ({ "loop_a.wav", "loop_b.wav" });
    auto& database = w.ui.main().getDatabase();
    const int id = w.recordOf ("loop_a.wav")->id;
    database.setVariationRoutingCategory (id, "Drums");
    w.browser().applyFilter ({});
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("loop_a.wav", [] (const SampleRecord& r) { return r.variationRoutingCategory == "Drums"; }); }));

    ASSERT_FALSE (w.openMenu ("loop_a.wav").empty());
    // The library's writer busy for a while, as an import building its indexes keeps it.
    HeldWriter writer (database, std::chrono::seconds (3));
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    ASSERT_TRUE (w.ui.chooseMenuItem ("Reset Routing to Auto"));
    pumpFor (300);
    watchdog.stop();
    writer.release();
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the writer";
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("loop_a.wav", [] (const SampleRecord& r) { return r.variationRoutingCategory.isEmpty(); }); }));
    EXPECT_TRUE (database.getSampleFullRecord (id)->variationRoutingCategory.isEmpty());
}
