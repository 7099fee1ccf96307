// Folding or unfolding the tag strip, or dragging the splitter above the list, moves every
// chip of the strip or every row and cell of the list at once: the window asks the X
// server nothing per chip or cell (JUCE asks whether the window is minimised for each
// component moved while it shows), and every chip and row shows in its place after.
// The strip folded draws again only what moved under it, not the sidebar or the search row.
// Closing the Library Doctor or the theme editor asks nothing per control it removes.
#include "TransportWindowSupport.h"
#include "Support/WindowPaintRecorder.h"
#include "Support/XPropertyReads.h"
#include "UI/FileBrowserPanel.h"
#include "UI/LibraryDoctorPanel.h"
#include "UI/SettingsPanel.h"
#include "UI/SidebarPanel.h"
#include "UI/ThemeEditorPanel.h"
#include "UI/SampleTableListBox.h"
#include "UI/SplitterBar.h"

using namespace velto::test;

namespace
{
// What has parts of a window drawn again besides the step a test measures, in the window's
// coordinates, since clear(): the X server asking for them (a window above it gone, this one
// raised over another); the pointer passing over controls (their hover look) and resting there
// (a tooltip); the keyboard focus moving (the controls losing and taking it draw their look).
// The panels holding `checked` draw nothing for the pointer: the pointer over them asks for
// nothing. Message thread.
class AskedElsewhere : juce::MouseListener, juce::ComponentListener, juce::FocusChangeListener
{
public:
    AskedElsewhere (juce::Component& topLevel, std::vector<juce::Component*> checkedComponents)
        : window (topLevel), checked (std::move (checkedComponents))
    {
        juce::Desktop::getInstance().addGlobalMouseListener (this);
        juce::Desktop::getInstance().addFocusChangeListener (this);
        for (auto* tip : WindowDriver::findAll<juce::TooltipWindow> (window))
        {
            tips.emplace_back (tip);
            tip->addComponentListener (this);
            tipAreas[tip] = areaOf (*tip);
        }
        clear();
    }

    ~AskedElsewhere() override
    {
        juce::Desktop::getInstance().removeGlobalMouseListener (this);
        juce::Desktop::getInstance().removeFocusChangeListener (this);
        for (auto& tip : tips)
            if (tip != nullptr)
                tip->removeComponentListener (this);
    }

    void clear()
    {
        exposures.clear();
        others.clear();
        focused = juce::Component::getCurrentlyFocusedComponent();
    }

    juce::RectangleList<int> areas()
    {
        // The news of a focus change comes after it: the holder now counts too.
        globalFocusChanged (juce::Component::getCurrentlyFocusedComponent());
        auto out = window.getPeer() != nullptr ? exposures.of (*window.getPeer()) : juce::RectangleList<int> {};
        out.add (others);
        return out;
    }

private:
    juce::Rectangle<int> areaOf (juce::Component& c) const { return window.getLocalArea (&c, c.getLocalBounds()); }

    void note (const juce::MouseEvent& e)
    {
        auto* c = e.eventComponent;
        if (c == nullptr || ! (c == &window || window.isParentOf (c)))
            return;
        for (auto* held : checked)
            if (c->isParentOf (held))
                return;
        others.add (areaOf (*c));
    }
    void mouseEnter (const juce::MouseEvent& e) override { note (e); }
    void mouseExit (const juce::MouseEvent& e) override { note (e); }
    void mouseMove (const juce::MouseEvent& e) override { note (e); }
    // A press hands the focus on before the control pressed acts (to the first control of the
    // panel, while none of the window holds it): the holder then counts too.
    void mouseDown (const juce::MouseEvent&) override { globalFocusChanged (juce::Component::getCurrentlyFocusedComponent()); }

    // A tooltip draws where it shows and, gone or moved, has what was under it drawn again.
    void tipChanged (juce::Component& tip)
    {
        auto& last = tipAreas[&tip];
        others.add (last);
        last = areaOf (tip);
        others.add (last);
    }
    void componentVisibilityChanged (juce::Component& c) override { tipChanged (c); }
    void componentMovedOrResized (juce::Component& c, bool, bool) override { tipChanged (c); }

    void globalFocusChanged (juce::Component* now) override
    {
        if (now == focused.getComponent())
            return;
        for (auto* c : { now, focused.getComponent() })
            if (c != nullptr && window.isParentOf (c))
                others.add (areaOf (*c));
        focused = now;
    }

    juce::Component& window;
    std::vector<juce::Component*> checked;
    std::vector<juce::Component::SafePointer<juce::Component>> tips;
    std::map<juce::Component*, juce::Rectangle<int>> tipAreas;
    XExposures exposures;
    juce::RectangleList<int> others;
    juce::Component::SafePointer<juce::Component> focused;
};
} // namespace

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
    auto& sidebar = *main.getSidebar();

    // Other programs' windows share the screen and the pointer (window tests run side by side on
    // one X server): what they have this window draw again is left out of what a fold must leave
    // undrawn.
    AskedElsewhere elsewhere (ui.window(), { &sidebar, &panel.searchBox });
    // A fold begins once the sidebar has been quiet for a second (its counts may still be coming
    // in, in bursts), with the window in front and the pointer resting on the toggle: raising the
    // window at the click, or the pointer leaving a sidebar row, would draw the sidebar again.
    const auto settleBeforeAFold = [&]
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            WindowDriver::bringToFront (ui.window());
            ui.moveTo (panel.tagStripToggle);
            ui.waitUntil ([&]
            {
                recorder.clear();
                elsewhere.clear();
                pumpFor (1000);
                return ! recorder.paintedOver (sidebar, sidebar.getLocalBounds(), elsewhere.areas());
            }, 15000);
            // Another window that came over this one meanwhile took the focus.
            if (ui.window().getPeer()->isFocused())
                return;
        }
    };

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
        // Only what sits below the strip moves: the sidebar and the search row stay undrawn.
        bool belowTheStripOnly;
    };
    const std::vector<Step> steps {
        { "the strip unfolded", [&] { ui.click (panel.tagStripToggle); }, true, 1, true },
        { "the strip folded", [&] { ui.click (panel.tagStripToggle); }, false, 1, true },
        // Up, the list grows and takes new rows; down, it shrinks.
        { "the splitter dragged up", [&] { dragSplitter (-80); }, false, dragSteps, false },
        { "the splitter dragged down", [&] { dragSplitter (160); }, false, dragSteps, false },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        if (step.belowTheStripOnly)
            settleBeforeAFold();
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
        if (step.belowTheStripOnly)
        {
            const auto otherAreas = elsewhere.areas();
            const auto listed = [] (const juce::RectangleList<int>& areas)
            {
                juce::StringArray out;
                for (auto r : areas)
                    out.add (r.toString());
                return out.joinIntoString ("; ");
            };
            const auto where = "; drawn: " + listed (recorder.paintedIn (ui.window())) + "; asked elsewhere: " + listed (otherAreas);
            EXPECT_FALSE (recorder.paintedOver (sidebar, sidebar.getLocalBounds(), otherAreas)) << "the sidebar was drawn again" << where;
            EXPECT_FALSE (recorder.paintedOver (panel.searchBox, panel.searchBox.getLocalBounds(), otherAreas))
                << "the search row was drawn again" << where;
        }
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
