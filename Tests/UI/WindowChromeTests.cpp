// The window's frame pieces alone: splitter distances and lines, the sidebar toggle's
// icon, and which tooltip the hint line picks.
#include "UI/MainComponent.h"
#include "UI/SidebarToggleButton.h"
#include "UI/SplitterBar.h"
#include "ThemeTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Puts the given palette into a ThemeManager of its own. A test declares one before it reads
// ThemeManager::current() or paints, and keeps it in scope until its last snapshot.
struct ActivePalette
{
    explicit ActivePalette (const ThemeManager::Palette& p) { themes.palette = p; }
    ThemeManager themes;
};

// Both points are in screen coordinates and are converted with the bounds the component has at the
// moment of the call. Once the component has moved, the same screen point therefore gives a
// different local one, as it would for a real event. The event counts as dragged only while the
// two points differ.
juce::MouseEvent eventAt (juce::Component& c, juce::Point<int> screen, juce::Point<int> screenDown)
{
    const auto local = c.getLocalPoint (nullptr, screen).toFloat();
    const auto down = c.getLocalPoint (nullptr, screenDown).toFloat();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), local,
                             juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now,
                             down, now, 1, screen != screenDown);
}

// A plain juce::Component carries no tooltip, so the window and panel of the hint test need this
// pairing.
struct TipComponent : juce::Component, juce::SettableTooltipClient
{
};
} // namespace

TEST (UIWindowChrome, SplitterReportsScreenDistanceWhileItsOwnerMovesIt)
{
    juce::Component parent;
    parent.setBounds (0, 0, 400, 400);
    SplitterBar bar;
    parent.addAndMakeVisible (bar);
    bar.setBounds (0, 100, 400, 8);

    std::vector<int> reported;
    int starts = 0, ends = 0;
    // Counts the hook calls: one press and one release must give one start and one end, however
    // many drags come between.
    bar.onDragStart = [&] { ++starts; };
    bar.onDrag = [&] (int d)
    {
        reported.push_back (d);
        // This move is what makes the test hard. After the first drag the bar sits at y = 110, so
        // the event at +30 has local y 104 + 30 - 110 = 24. Measured from the local press point of
        // 4 that would report 20, where 30 is expected.
        bar.setTopLeftPosition (0, 100 + d); // the owner moves the bar with the drag
    };
    bar.onDragEnd = [&] { ++ends; };

    // Taken once, before the bar moves, so that all later events share one fixed screen point.
    const auto pressAt = bar.localPointToGlobal (juce::Point<int> (50, 4));
    bar.mouseDown (eventAt (bar, pressAt, pressAt));
    // The last drag returns to the press point. It must still be reported, as 0, or the owner
    // would leave the bar at 130.
    for (int dy : { 10, 30, 0 })
        bar.mouseDrag (eventAt (bar, pressAt.translated (0, dy), pressAt));
    bar.mouseUp (eventAt (bar, pressAt, pressAt));

    EXPECT_EQ (reported, (std::vector<int> { 10, 30, 0 }));
    EXPECT_EQ (starts, 1);
    EXPECT_EQ (ends, 1);

    // Without hooks a drag does nothing at all.
    SplitterBar idle;
    parent.addAndMakeVisible (idle);
    idle.setBounds (0, 200, 400, 8);
    const auto p = idle.localPointToGlobal (juce::Point<int> (5, 4));
    idle.mouseDown (eventAt (idle, p, p));
    idle.mouseDrag (eventAt (idle, p.translated (0, 30), p));
    idle.mouseUp (eventAt (idle, p.translated (0, 30), p));
}

TEST (UIWindowChrome, VerticalSplitterReportsHorizontalDistance)
{
    VerticalSplitterBar bar;
    bar.setBounds (120, 0, 8, 300);
    int last = 0;
    bar.onDrag = [&] (int d) { last = d; };
    const auto pressAt = bar.localPointToGlobal (juce::Point<int> (4, 50));
    bar.mouseDown (eventAt (bar, pressAt, pressAt));
    // The pointer moves on both axes, and only the horizontal -45 may come through; the 17 down is
    // ignored.
    bar.mouseDrag (eventAt (bar, pressAt.translated (-45, 17), pressAt));
    EXPECT_EQ (last, -45);
}

TEST (UIWindowChrome, SplitterLinesFollowThePalette)
{
    ActivePalette active (velto::test::midnightPalette());
    const auto border = ThemeManager::current().border;

    SplitterBar wide;
    wide.setSize (100, 8);
    // The snapshot holds only what the bar itself paints, so alpha 0 below means that the bar left
    // that pixel untouched.
    auto image = wide.createComponentSnapshot (wide.getLocalBounds());
    // With 12 px left out at each end of 100, the line covers x = 12 to 87. The checks sit on both
    // sides of these limits, and on the row above.
    EXPECT_EQ (image.getPixelAt (50, 4), border);
    EXPECT_EQ (image.getPixelAt (11, 4).getAlpha(), 0) << "12 px short of the ends";
    EXPECT_EQ (image.getPixelAt (87, 4), border);
    EXPECT_EQ (image.getPixelAt (88, 4).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (50, 3).getAlpha(), 0) << "one pixel high";

    SplitterBar narrow;
    // Twice 12 px uses up the whole width of 24, so no length remains to draw.
    narrow.setSize (24, 8);
    image = narrow.createComponentSnapshot (narrow.getLocalBounds());
    for (int x = 0; x < 24; ++x)
        EXPECT_EQ (image.getPixelAt (x, 4).getAlpha(), 0);

    VerticalSplitterBar vertical;
    vertical.setSize (8, 50);
    image = vertical.createComponentSnapshot (vertical.getLocalBounds());
    // Unlike the horizontal bar, this line has no inset: the first and last rows are both painted,
    // in column 4 of 8 only.
    EXPECT_EQ (image.getPixelAt (4, 0), border);
    EXPECT_EQ (image.getPixelAt (4, 49), border);
    EXPECT_EQ (image.getPixelAt (3, 25).getAlpha(), 0);
}

TEST (UIWindowChrome, SidebarToggleFillsTheLeftPaneWhileTheSidebarShows)
{
    ActivePalette active (velto::test::midnightPalette());
    const auto& p = ThemeManager::current();
    SidebarToggleButton button;
    button.setSize (24, 24);
    EXPECT_EQ (button.getName(), "SidebarToggle");

    // The state is set without notifying listeners, since only the painting is under test.
    button.setToggleState (true, juce::dontSendNotification);
    auto on = button.createComponentSnapshot (button.getLocalBounds());
    // S = 22, the square from (1, 1); its left pane ends at x = 12.
    EXPECT_EQ (on.getPixelAt (6, 12), p.pureBlack);
    EXPECT_EQ (on.getPixelAt (17, 12).getAlpha(), 0) << "the right pane stays open";

    // The same button is switched off, so the fill has to go while the outline and divider stay.
    button.setToggleState (false, juce::dontSendNotification);
    auto off = button.createComponentSnapshot (button.getLocalBounds());
    EXPECT_EQ (off.getPixelAt (6, 12).getAlpha(), 0);
    EXPECT_GT (off.getPixelAt (1, 12).getAlpha(), 0) << "the outline";
    EXPECT_GT (off.getPixelAt (12, 6).getAlpha(), 0) << "the divider";
}

// The hover fill of the left half follows the button's mouse events, wherever the X
// server's pointer is: painting never asks the server (a round trip on every paint).
TEST (UIWindowChrome, SidebarToggleHoverFollowsItsMouseEvents)
{
    ActivePalette active (velto::test::midnightPalette());
    const auto& p = ThemeManager::current();
    SidebarToggleButton button;
    button.setSize (24, 24);
    button.setToggleState (false, juce::dontSendNotification);
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // Sends an enter and a move at the given local point, then returns what the button paints.
    const auto hoverAt = [&] (juce::Point<float> at)
    {
        const auto now = juce::Time::getCurrentTime();
        // No button is held, the click count is 0 and nothing was dragged, which makes this a
        // plain hover.
        const juce::MouseEvent e (source, at, {}, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &button,
                                  &button, now, at, now, 0, false);
        button.mouseEnter (e);
        button.mouseMove (e);
        // Set by hand after the events, because JUCE gives the over state only to a visible button
        // and this test never shows the button.
        button.setState (juce::Button::buttonOver);
        return button.createComponentSnapshot (button.getLocalBounds());
    };

    const auto fill = ThemeManager::contrastFill (p.bg);
    // Both checks read the same pixel, (6, 12), and only the pointer moves, from x = 6 to x = 18
    // across the divider at 12. As the button is reused, the second check also proves that the
    // earlier fill is dropped.
    EXPECT_EQ (hoverAt ({ 6.0f, 12.0f }).getPixelAt (6, 12), fill) << "over the left half";
    EXPECT_EQ (hoverAt ({ 18.0f, 12.0f }).getPixelAt (6, 12).getAlpha(), 0) << "over the right half";
}

TEST (UIWindowChrome, HintTakesTheNearestTooltipUpToTheWindow)
{
    TipComponent window, panel;
    juce::TextButton withTip ("A"), withoutTip ("B");
    juce::Component plain;
    window.setTooltip ("window tip");
    panel.setTooltip ("panel tip");
    withTip.setTooltip ("button tip");
    // Children are added without being made visible, so the lookup has to follow parent links
    // alone.
    window.addChildComponent (panel);
    panel.addChildComponent (withTip);
    panel.addChildComponent (withoutTip);
    window.addChildComponent (plain);

    EXPECT_EQ (MainComponent::hintTextFor (&withTip, &window), "button tip");
    // A TextButton can hold a tooltip but this one's is empty, and an empty tooltip must not end
    // the search.
    EXPECT_EQ (MainComponent::hintTextFor (&withoutTip, &window), "panel tip") << "the parent's tooltip";
    // This component is no tooltip client at all, and the search has to pass over it as well.
    EXPECT_EQ (MainComponent::hintTextFor (&plain, &window), "window tip");
    // Here the component is its own upper limit, so its parent's "window tip" must not be found.
    EXPECT_EQ (MainComponent::hintTextFor (&plain, &plain), "") << "nothing above the window counts";
    // With no component under the pointer the hint is empty.
    EXPECT_EQ (MainComponent::hintTextFor (nullptr, &window), "");
}
