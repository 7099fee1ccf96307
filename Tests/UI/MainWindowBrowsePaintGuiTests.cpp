// What the window repaints while the list is walked with the keys: a block of rows read in
// repaints its rows that are in view and nothing else (read ahead of a held key it lands out
// of view, and a refresh of the whole list, or of the window, made the next step's frame
// wait behind a paint of every row and panel); a sample ending repaints only its own row; a
// new list repaints the list and its count, not the window around them. A window idle for
// seconds paints into the buffer it had.
#include "TransportWindowSupport.h"
#include "Support/TableFocus.h"
#include "Support/HeldStep.h"
#include "Support/WindowPaintRecorder.h"
#include "Support/XPropertyReads.h"
#include "Controllers/BrowserReadAhead.h"
#include "UI/SidebarPanel.h"
#include "UI/WaveformPanel.h"

using namespace velto::test;

namespace
{
int selectedRow (MainComponent& main)
{
    return main.getSampleTableListBox()->getSelectedRow (0);
}

// The rows' part of the list in view, without the scroll bar, in the table's coordinates.
juce::Rectangle<int> rowsInView (SampleTableListBox& table)
{
    auto& viewport = *table.getViewport();
    return viewport.getBounds().withWidth (viewport.getMaximumVisibleWidth()).withHeight (viewport.getMaximumVisibleHeight());
}
} // namespace

TEST (UIMainWindowBrowsePaintGui, ABlockReadInRepaintsOnlyItsRowsInView)
{
    constexpr int blockSize = SampleBrowserController::blockSize;
    const auto nameOf = [] (int row) { return "r" + juce::String (row).paddedLeft ('0', 3) + ".wav"; };
    std::vector<TransportLibrary::Entry> entries;
    for (int row = 0; row < 2 * blockSize + 4; ++row)
        entries.push_back ({ nameOf (row), 1.0, 0 });
    TransportLibrary library (entries);
    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    auto& panel = *main.getWaveformPanel();
    ASSERT_NE (main.getSidebar(), nullptr);
    auto& sidebar = *main.getSidebar();
    ASSERT_EQ (TransportLibrary::rowOf (main, library.ids[nameOf (1)]), 1);
    ASSERT_TRUE (focusTable (ui));

    // Down to the row before the one whose step reads the next block ahead.
    const int readsAhead = blockSize - BrowserReadAhead::rowsAhead;
    for (int row = 0; row < readsAhead; ++row)
    {
        ui.key (juce::KeyPress::downKey);
        ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == row; })) << "row " << row;
    }
    ASSERT_FALSE (browser.cache.hasRow (blockSize)) << "the next block was read before the step that reads it ahead";
    // The step's own frames out: its rows, its waveform.
    const auto settle = [&]
    {
        const bool drawn = ui.waitUntil ([&] { return panel.waveformImage.isValid() && ! panel.isRenderInFlight(); }, 5000);
        pumpFor (300);
        return drawn;
    };

    WindowPaintRecorder recorder (ui.window(), main);
    {
        // The block is held in its read until the step's own frames are out.
        auto held = std::make_shared<HeldStep>();
        browser.onBlockRead = [held] { held->holdHere(); };
        ui.key (juce::KeyPress::downKey);
        ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == readsAhead && held->entered.load(); }))
            << "the step did not read the next block ahead";
        ASSERT_TRUE (settle());
        recorder.clear();
        held->release();
        browser.onBlockRead = nullptr;
        ASSERT_TRUE (ui.waitUntil ([&] { return browser.cache.hasRow (blockSize); }));
        pumpFor (300);
    }
    ASSERT_GT (recorder.paints, 0) << "the window painted nothing at all meanwhile";
    EXPECT_FALSE (recorder.paintedOver (table, rowsInView (table)))
        << "the block read ahead, out of view, repainted the rows in view: " << recorder.paintedIn (table).getBounds().toString();
    EXPECT_FALSE (recorder.paintedOver (sidebar, sidebar.getLocalBounds()))
        << "the block read ahead repainted the window around the list";

    // Scrolled to the list's end with the wheel: the last block is read as it comes into
    // view, and its rows there are drawn with their samples once it is in.
    {
        auto held = std::make_shared<HeldStep>();
        browser.onBlockRead = [held] { held->holdHere(); };
        auto& viewport = *table.getViewport();
        const auto atEnd = [&] { return viewport.getViewPositionY() + viewport.getViewHeight() >= viewport.getViewedComponent()->getHeight(); };
        for (int turn = 0; turn < 400 && ! atEnd(); ++turn)
            ui.wheel (table, rowsInView (table).getCentre(), 0.0f, -2.0f);
        ASSERT_TRUE (atEnd()) << "the wheel never reached the list's end";
        ASSERT_TRUE (ui.waitUntil ([&] { return held->entered.load(); })) << "the rows in view were never read";
        pumpFor (300);
        recorder.clear();
        held->release();
        browser.onBlockRead = nullptr;
        ASSERT_TRUE (ui.waitUntil ([&] { return browser.cache.hasRow (2 * blockSize); }));
        pumpFor (300);
    }
    const auto painted = recorder.paintedIn (table);
    for (int row = 2 * blockSize; row < 2 * blockSize + 4; ++row)
        EXPECT_TRUE (painted.containsRectangle (table.getRowBand (row)))
            << "row " << row << " came in view but was not drawn again with its sample";
}

// A step's sample plays to its end: the table marks the playing sample's row, and only that
// row changes, so only it is drawn again.
TEST (UIMainWindowBrowsePaintGui, ASampleEndingRepaintsOnlyItsOwnRow)
{
    TransportLibrary library ({ { "a.wav", 1.0, 0 }, { "b.wav", 1.0, 0 }, { "c.wav", 1.0, 0 }, { "d.wav", 1.0, 0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    auto& table = *main.getSampleTableListBox();
    auto& panel = *main.getWaveformPanel();
    const auto b = library.ids["b.wav"];
    ASSERT_EQ (TransportLibrary::rowOf (main, b), 1);
    ASSERT_TRUE (focusTable (ui));
    const auto sounding = [&] { return engine.playing.load() || engine.isAuditionSounding(); };
    WindowPaintRecorder recorder (ui.window(), main);

    ui.key (juce::KeyPress::downKey);
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 1 && main.getActiveSample()->currentSampleId == b && sounding(); }))
        << "b never sounded";
    ASSERT_TRUE (ui.waitUntil ([&] { return panel.waveformImage.isValid() && ! panel.isRenderInFlight(); }));
    pumpFor (200);
    ASSERT_TRUE (sounding()) << "b ended before its step's frames were out";

    recorder.clear();
    ASSERT_TRUE (ui.waitUntil ([&] { return ! sounding(); }, 5000)) << "b never ended";
    pumpFor (300);

    const auto band = table.getRowBand (1);
    auto elsewhere = recorder.paintedIn (table);
    elsewhere.clipTo (rowsInView (table));
    elsewhere.subtract (band);
    EXPECT_TRUE (elsewhere.isEmpty()) << "rows that did not change were drawn again: " << elsewhere.getBounds().toString();
    EXPECT_TRUE (recorder.paintedIn (table).containsRectangle (band)) << "b's row still shows it playing";
}

// A search puts up a new list: the list's area (its rows, or the message over an empty one)
// and the count beside it are drawn again; the sidebar, the waveform and the rest of the
// window show nothing of the list and are left as they are.
TEST (UIMainWindowBrowsePaintGui, ANewListRepaintsTheListAndItsCountNotTheWindow)
{
    TransportLibrary library ({ { "kick_one.wav", 1.0, 0 }, { "kick_two.wav", 1.0, 0 }, { "snare.wav", 1.0, 0 }, { "hat.wav", 1.0, 0 } });
    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    auto& search = main.getSearchBox();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 4 && browser.cache.hasRow (3); }));
    auto* count = WindowDriver::find<juce::Label> (main, [&] (juce::Label& l)
                                                   { return l.getParentComponent() == &main && l.getText() == main.getCountLabelText(); });
    ASSERT_NE (count, nullptr);
    WindowPaintRecorder recorder (ui.window(), main);
    pumpFor (300);

    struct Case
    {
        const char* search;
        int rows;
    };
    // Each search is typed into an emptied box: the full list comes back first, at once.
    for (const auto& c : { Case { "kick", 2 }, Case { "zzzz", 0 }, Case { "hat", 1 } })
    {
        SCOPED_TRACE (c.search);
        ui.typeInto (search, c.search);
        // The typing's own frames out; the search waits a second before it runs.
        pumpFor (150);
        ASSERT_NE (browser.rowCount.load(), c.rows) << "the search ran before the typing was out";
        const auto countBefore = main.getCountLabelText();
        recorder.clear();
        ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == c.rows && (c.rows == 0 || browser.cache.hasRow (c.rows - 1)); }));
        pumpFor (300);

        ASSERT_GT (recorder.paints, 0);
        EXPECT_TRUE (recorder.paintedIn (table).containsRectangle (rowsInView (table))) << "the list was not drawn again";
        EXPECT_EQ (main.isEmptyTableOverlayShown(), c.rows == 0);
        if (main.getCountLabelText() != countBefore)
            EXPECT_TRUE (recorder.paintedIn (main).containsRectangle (count->getBounds())) << "the count was not drawn again";
        auto elsewhere = recorder.paintedIn (main);
        elsewhere.subtract (main.getLocalArea (&table, table.getLocalBounds()));
        elsewhere.subtract (count->getBounds());
        elsewhere.subtract (main.getLocalArea (&search, search.getLocalBounds())); // its caret
        EXPECT_TRUE (elsewhere.isEmpty()) << "the new list repainted the window around the list: " << elsewhere.getBounds().toString();
    }
}

// A window left idle for longer than JUCE keeps an unused paint buffer (3 s) paints into the
// buffer it had: making it again (the whole window's pixels, first touched by that paint)
// was the longest stretch of many a first click after a pause.
TEST (UIMainWindowBrowsePaintGui, AWindowIdleForSecondsPaintsIntoTheBufferItHad)
{
    TransportLibrary library ({ { "kick.wav", 1.0, 0 }, { "snare.wav", 1.0, 0 } });
    WindowDriver ui;
    auto& main = ui.main();
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getBrowserController()->cache.hasRow (1); }));
    WindowPaintRecorder recorder (ui.window(), main);
    const auto paintWhole = [&]
    {
        recorder.clear();
        main.repaint();
        return ui.waitUntil ([&] { return recorder.paintedIn (main).containsRectangle (main.getLocalBounds()); }, 3000);
    };
    ASSERT_TRUE (paintWhole());
    pumpFor (300);

    XImagesMade made;
    struct Case
    {
        const char* what;
        int idleMs;
    };
    for (const auto& c : { Case { "a short pause", 500 }, Case { "a pause of seconds", 4500 } })
    {
        SCOPED_TRACE (c.what);
        // Nothing else may paint meanwhile: the pause must be one, not a buffer kept by
        // chance. A late status change of the opening window is waited out.
        bool idle = false;
        for (int attempt = 0; attempt < 4 && ! idle; ++attempt)
        {
            recorder.clear();
            pumpFor (c.idleMs);
            idle = recorder.paints == 0;
        }
        ASSERT_TRUE (idle) << "the window painted while idle: " << recorder.paintedIn (main).getBounds().toString();
        ASSERT_TRUE (paintWhole());
        EXPECT_EQ (made.count(), 0) << "the window made its paint buffer again";
    }
}
