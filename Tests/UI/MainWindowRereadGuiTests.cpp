// The list on show read again after an edit (its filter, order and page unchanged) while the
// read of its first rows is held: the rows on screen stay painted, and a click, a star or a
// row menu acts on the sample the row shows, also when the edit took a row out of the list
// and the rows after it move up. Driven through the composed window.
#include "SampleOpsWindowSupport.h"
#include "Support/HeldStep.h"

#include <algorithm>
#include <map>
#include <memory>

using namespace velto::test;

namespace
{
// The window with its heartbeat stopped while an edit is made, so that the list read again
// for it starts only once the test holds that read's first rows.
struct RereadWindow
{
    explicit RereadWindow (const juce::StringArray& files) : names (files), w (files) {}
    // A read still held when a check failed goes before the window waits for its pool.
    ~RereadWindow() { held->release(); }

    // The list shown is the one last asked for, the rows of `shown` (every file when empty)
    // in, nothing waiting to be written.
    bool settled (juce::StringArray shown = {})
    {
        if (shown.isEmpty())
            shown = names;
        auto& main = w.ui.main();
        return w.ui.waitUntil ([&]
        {
            if (main.isRefilterPending() || w.browser().isNextListBeingRead()
                || w.browser().resultGeneration != w.browser().generation.load() || main.getUndoWritePool().getNumJobs() != 0)
                return false;
            for (const auto& name : shown)
                if (w.rowOf (name) < 0)
                    return false;
            return true;
        }, 10000);
    }

    // Makes the edit with the heartbeat stopped and waits for its write to ask for the list
    // again; `beforeRead` runs then. The heartbeat then reads the list again, and its first
    // rows are held once read.
    void editThenHoldTheReread (const std::function<void()>& edit, const std::function<void()>& beforeRead = {})
    {
        auto& main = w.ui.main();
        main.stopTimer();
        edit();
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        ASSERT_TRUE (w.ui.waitUntil ([&] { return main.isRefilterPending(); }, 10000)) << "the edit asked for no new read";
        if (beforeRead)
            beforeRead();
        shownBefore = w.browser().resultGeneration;
        w.browser().onBlockRead = [h = held] { h->holdHere(); };
        main.startTimer (33);
        ASSERT_TRUE (w.ui.waitUntil ([&] { return held->entered.load(); }, 10000)) << "the list was not read again";
        w.browser().onBlockRead = nullptr;
        ASSERT_GT (w.browser().generation.load(), shownBefore);
    }

    // Lets the held read go and waits until its rows are the ones on show.
    bool releaseTheReread()
    {
        held->release();
        return w.ui.waitUntil ([&]
        {
            auto& b = w.browser();
            return ! b.isNextListBeingRead() && b.resultGeneration == b.generation.load() && b.resultGeneration != shownBefore
                   && b.cache.hasRow (0);
        }, 10000);
    }

    // The name cell of a row as the table paints it, the pointer on the header (no row hovered).
    juce::Image nameCell (int row)
    {
        auto& table = w.table();
        const int width = table.getHeader().getColumnWidth (SampleTableModel::nameColumn);
        const int height = table.getRowHeight();
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        table.getModel()->paintCell (g, row, SampleTableModel::nameColumn, width, height, false);
        return image;
    }

    juce::String pathOf (const juce::String& name) const { return w.pack.getChildFile (name).getFullPathName(); }

    juce::StringArray names;
    SampleOpsWindow w;
    std::shared_ptr<HeldStep> held = std::make_shared<HeldStep>();
    int shownBefore = -1;
};

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}

bool isFavouriteStored (DatabaseManager& db, const juce::String& path)
{
    const auto id = db.getSampleIdByFilepath (path);
    const auto stored = id.has_value() ? db.getSampleFullRecord (*id) : std::nullopt;
    return stored.has_value() && stored->isFav;
}
} // namespace

// A rating asks for the list again. While its first rows are being read the rows stay as
// they were painted, the rating shown, and a right-click on a row opens that sample's menu.
TEST (UIMainWindowRereadGui, TheRowsStayOnShowAndTheirMenusAreTheirSamplesWhileTheListIsReadAgain)
{
    RereadWindow r ({ "a.wav", "b.wav", "c.wav" });
    auto& w = r.w;
    ASSERT_TRUE (r.settled());

    std::map<juce::String, int> rowOf;
    std::map<juce::String, juce::Image> painted;
    r.editThenHoldTheReread (
        [&]
        {
            ASSERT_FALSE (w.openMenu ("b.wav").empty());
            ASSERT_TRUE (w.ui.chooseMenuItem ("Rate..."));
            ASSERT_NE (w.ui.waitForAlert(), nullptr);
            ASSERT_TRUE (w.ui.pressAlertButton (juce::String (juce::CharPointer_UTF8 ("\xe2\x98\x85\xe2\x98\x85\xe2\x98\x85"))));
        },
        [&]
        {
            // The rows as the user sees them once the rating is in.
            w.ui.moveTo (w.table().getHeader());
            for (const auto& name : r.names)
            {
                rowOf[name] = w.rowOf (name);
                ASSERT_GE (rowOf[name], 0) << name;
                painted[name] = r.nameCell (rowOf[name]);
                ASSERT_FALSE (isBlank (painted[name])) << name;
            }
            ASSERT_TRUE (w.rowHas ("b.wav", [] (const SampleRecord& s) { return s.rating == 3; }));
        });
    ASSERT_FALSE (HasFatalFailure());

    // The read is held after its first rows: every row on screen paints as before.
    w.ui.moveTo (w.table().getHeader());
    EXPECT_EQ (w.browser().rowCount.load(), 3);
    for (const auto& name : r.names)
    {
        EXPECT_EQ (w.rowOf (name), rowOf[name]) << name;
        EXPECT_TRUE (samePixels (r.nameCell (rowOf[name]), painted[name])) << name << " is not painted as it was";
    }

    // The rated row's menu is its sample's: its rating, and its path copied.
    juce::SystemClipboard::copyTextToClipboard ("before");
    const auto items = w.openMenu ("b.wav");
    ASSERT_FALSE (items.empty()) << "a right-click on a row on screen opened no menu";
    EXPECT_TRUE (std::any_of (items.begin(), items.end(), [] (const auto& i) { return i.text.startsWith ("Rating: 3 stars"); }));
    ASSERT_TRUE (w.ui.chooseMenuItem ("Copy Path"));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return juce::SystemClipboard::getTextFromClipboard() == r.pathOf ("b.wav"); }));
    EXPECT_FALSE (w.browser().resultGeneration == w.browser().generation.load()) << "the read was not held";

    ASSERT_TRUE (r.releaseTheReread());
    EXPECT_TRUE (r.settled());
    EXPECT_TRUE (w.rowHas ("b.wav", [] (const SampleRecord& s) { return s.rating == 3; }));
}

// "Remove from App" takes the first row out; while the list is read again its rows stay. A
// star clicked on the second row stars the sample shown there, though its row is the first
// of the new list, and the menu of the removed row, chosen once the new rows are in, acts on
// the removed sample, never on the one now in its row.
TEST (UIMainWindowRereadGui, ARowTheEditRemovedIsNotActedOnAsTheSampleThatTakesItsPlace)
{
    RereadWindow r ({ "a.wav", "b.wav", "c.wav" });
    auto& w = r.w;
    auto& db = w.ui.main().getDatabase();
    ASSERT_TRUE (r.settled());

    juce::StringArray order;
    for (int row = 0; row < 3; ++row)
        for (const auto& name : r.names)
            if (w.rowOf (name) == row)
                order.add (name);
    ASSERT_EQ (order.size(), 3);
    const auto gone = order[0], next = order[1], last = order[2];

    r.editThenHoldTheReread (
        [&]
        {
            ASSERT_FALSE (w.openMenu (gone).empty());
            ASSERT_TRUE (w.ui.chooseMenuItem ("Remove from App"));
        });
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_FALSE (db.getSampleIdByFilepath (r.pathOf (gone)).has_value()) << "not removed";

    // Still the rows the user sees.
    EXPECT_EQ (w.rowOf (gone), 0);
    EXPECT_EQ (w.rowOf (next), 1);
    w.ui.click (w.table(), w.cell (next, SampleTableModel::favColumn));
    const auto items = w.openMenu (gone);
    ASSERT_FALSE (items.empty()) << "a right-click on a row on screen opened no menu";

    // The new rows come in under the open menu: the next sample is in the first row now.
    ASSERT_TRUE (r.releaseTheReread());
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowOf (next) == 0 && w.rowOf (last) == 1 && w.rowOf (gone) < 0; }));
    ASSERT_TRUE (WindowDriver::isMenuShowing());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Remove from App"));

    ASSERT_TRUE (r.settled ({ next, last }));
    EXPECT_TRUE (db.getSampleIdByFilepath (r.pathOf (next)).has_value()) << "the sample now in the removed row was removed";
    EXPECT_TRUE (db.getSampleIdByFilepath (r.pathOf (last)).has_value());
    EXPECT_EQ (w.browser().rowCount.load(), 2);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return isFavouriteStored (db, r.pathOf (next)); })) << "the star went to another sample";
    EXPECT_FALSE (isFavouriteStored (db, r.pathOf (last)));
    EXPECT_TRUE (w.rowHas (next, [] (const SampleRecord& s) { return s.isFav; }));
    EXPECT_TRUE (w.rowHas (last, [] (const SampleRecord& s) { return ! s.isFav; }));
}
