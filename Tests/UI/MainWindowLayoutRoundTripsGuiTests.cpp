// Folding or unfolding the tag strip, or dragging the splitter above the list, moves every
// chip of the strip or every row and cell of the list at once: the window asks the X
// server nothing per chip or cell (JUCE asks whether the window is minimised for each
// component moved while it shows), and every chip and row shows in its place after.
// Closing the Library Doctor or the theme editor asks nothing per control it removes.
#include "TransportWindowSupport.h"
#include "Support/WindowPaintRecorder.h"
#include "Support/XPropertyReads.h"
#include "UI/FileBrowserPanel.h"
#include "UI/LibraryDoctorPanel.h"
#include "UI/SettingsPanel.h"
#include "UI/ThemeEditorPanel.h"
#include "UI/SampleTableListBox.h"
#include "UI/SplitterBar.h"

using namespace velto::test;

TEST (UIMainWindowLayoutRoundTripsGui, FoldingTheTagStripOrMovingTheSplitterAsksNothingPerChipOrCell)
{
    std::vector<TransportLibrary::Entry> entries;
    for (int row = 0; row < 60; ++row)
        entries.push_back ({ "r" + juce::String (row).paddedLeft ('0', 3) + ".wav", 1.0, 0, 8000.0 });
    TransportLibrary library (entries);
    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& panel = *main.getFileBrowser();
    auto& table = *main.getSampleTableListBox();
    auto& viewport = *table.getViewport();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 60 && browser.cache.hasRow (0); }));
    auto* splitter = WindowDriver::find<SplitterBar> (main);
    ASSERT_NE (splitter, nullptr);

    std::vector<juce::Component*> chips;
    for (auto* chip : panel.categoryChips)
        chips.push_back (chip);
    for (auto* chip : panel.tagChips)
        chips.push_back (chip);
    chips.push_back (&panel.loopChip);
    chips.push_back (&panel.oneShotChip);
    ASSERT_FALSE (panel.tagStripExpanded);
    WindowPaintRecorder recorder (ui.window(), main);
    pumpFor (300);

    // Each step of the drag lays the window out again.
    constexpr int dragSteps = 8;
    const auto dragSplitter = [&] (int dy)
    {
        const auto grip = splitter->getBounds().getCentre();
        ui.drag (main, grip, grip.translated (0, dy), {}, dragSteps);
    };
    struct Step
    {
        const char* what;
        std::function<void()> act;
        bool expanded;
        int layouts;
    };
    const std::vector<Step> steps {
        { "the strip unfolded", [&] { ui.click (panel.tagStripToggle); }, true, 1 },
        { "the strip folded", [&] { ui.click (panel.tagStripToggle); }, false, 1 },
        // Up, the list grows and takes new rows; down, it shrinks.
        { "the splitter dragged up", [&] { dragSplitter (-80); }, false, dragSteps },
        { "the splitter dragged down", [&] { dragSplitter (160); }, false, dragSteps },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        std::vector<juce::Rectangle<int>> chipsBefore;
        for (auto* chip : chips)
            chipsBefore.push_back (chip->getBounds());
        const auto tableBefore = table.getBounds();
        recorder.clear();
        int reads = 0;
        {
            const XPropertyReads counted;
            step.act();
            reads = counted.count();
        }
        pumpFor (300);

        int chipsMoved = 0;
        for (size_t i = 0; i < chips.size(); ++i)
            chipsMoved += chips[i]->getBounds() != chipsBefore[i] ? 1 : 0;
        const int rowsShown = viewport.getViewHeight() / table.getRowHeight();
        const int cellsShown = rowsShown * table.getHeader().getNumColumns (true);
        EXPECT_TRUE (chipsMoved > 0 || table.getBounds() != tableBefore) << "nothing moved";
        EXPECT_EQ (panel.tagStripExpanded, step.expanded);
        // A few for the panels around (the strip's frame, the list's, the waveform's).
        EXPECT_LT (reads, 25 * step.layouts) << chipsMoved << " chips moved, " << cellsShown << " cells shown";

        // Every chip shows, and unfolded the strip shows its last ones too.
        EXPECT_TRUE (panel.tagStripContent.isShowing());
        for (auto* chip : chips)
            EXPECT_TRUE (chip->isShowing()) << chip->getName();
        EXPECT_EQ (panel.tagViewport.getViewArea().contains (panel.oneShotChip.getBounds()), step.expanded);
        if (chipsMoved > 0)
            EXPECT_TRUE (recorder.paintedIn (panel.tagViewport).containsRectangle (panel.tagViewport.getLocalBounds()))
                << "the strip was not drawn again";

        // Every row in view shows, in its place, across the list, and is drawn.
        EXPECT_TRUE (table.getHeader().isShowing());
        for (int row = 0; row < rowsShown; ++row)
        {
            auto* cells = table.getComponentForRowNumber (row);
            ASSERT_NE (cells, nullptr) << "row " << row;
            auto* comp = cells->getParentComponent();
            EXPECT_TRUE (comp->isShowing()) << "row " << row;
            EXPECT_EQ (comp->getY(), row * table.getRowHeight()) << "row " << row;
            EXPECT_EQ (comp->getWidth(), viewport.getViewedComponent()->getWidth()) << "row " << row;
        }
        if (table.getBounds() != tableBefore)
            EXPECT_TRUE (recorder.paintedIn (table).containsRectangle (viewport.getBounds())) << "the list was not drawn again";
    }
}

TEST (UIMainWindowLayoutRoundTripsGui, ClosingTheDoctorOrTheThemeEditorAsksNothingPerControl)
{
    TransportLibrary library ({ { "a.wav", 1.0, 0, 8000.0 }, { "b.wav", 1.0, 0, 8000.0 } });
    WindowDriver ui;
    auto& main = ui.main();
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getBrowserController()->rowCount.load() == 2; }));
    const auto fromGearMenu = [&] (const juce::StringArray& path)
    {
        return ! ui.openMenu ([&] { ui.click (main.getSettingsPanel()->gearButton); }).empty() && ui.chooseMenuPath (path);
    };

    struct Window
    {
        const char* what;
        std::function<bool()> open;
        std::function<juce::Button*()> closeButton;
        std::function<bool()> isOpen;
    };
    const std::vector<Window> windows {
        { "the Library Doctor", [&] { return fromGearMenu ({ "Library Doctor..." }); },
          [&] { return main.getLibraryDoctorPanel() != nullptr ? WindowDriver::findButton (*main.getLibraryDoctorPanel(), "Close") : nullptr; },
          [&] { return main.getLibraryDoctorWindow() != nullptr; } },
        { "the theme editor", [&] { return fromGearMenu ({ "Theme (Light)", "Edit Theme..." }); },
          [&] { return main.getThemeEditor() != nullptr ? &main.getThemeEditor()->getCloseButton() : nullptr; },
          [&] { return main.getThemeEditor() != nullptr; } },
    };
    for (const auto& window : windows)
    {
        SCOPED_TRACE (window.what);
        ASSERT_TRUE (window.open());
        ASSERT_TRUE (ui.waitUntil ([&] { return window.isOpen() && window.closeButton() != nullptr && window.closeButton()->isShowing(); }));
        pumpFor (500);
        int reads = 0;
        {
            const XPropertyReads counted;
            ui.click (*window.closeButton());
            ASSERT_TRUE (ui.waitUntil ([&] { return ! window.isOpen(); })) << "it did not close";
            reads = counted.count();
        }
        EXPECT_LT (reads, 25);
        pumpFor (300);
        EXPECT_TRUE (main.getSampleTableListBox()->isShowing());
    }
}
