// Where the pointer is, as the window asks the X server. A list scrolled with the keys under
// a resting pointer hands its rows an exit, an enter and a move on each step, and JUCE asks
// the server for the pointer on each of them: a round trip each, which a loaded server makes
// the step wait for. Asked again with nothing new from the server in between, the window
// answers itself; once the pointer has moved, or the loop has turned, it asks again.
#include "TransportWindowSupport.h"
#include "Platform/XPointerQueryCache.h"
#include "Support/RealPointer.h"
#include "Support/TableFocus.h"
#include "Support/XPropertyReads.h"

using namespace velto::test;

namespace
{
unsigned long nativeWindowOf (juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0ul;
}
} // namespace

TEST (UIMainWindowPointerQueriesGui, AListScrolledUnderARestingPointerAsksWhereItIsOncePerStep)
{
    std::vector<TransportLibrary::Entry> entries;
    for (int i = 0; i < 60; ++i)
        entries.push_back ({ "s" + juce::String (i).paddedLeft ('0', 2) + ".wav", 0.5, 0 });
    TransportLibrary library (entries);
    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    ASSERT_TRUE (XPointerQueryCache::isInstalled());
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 60 && browser.cache.hasRow (59); }));
    ASSERT_TRUE (focusTable (ui));

    // The pointer rests on the list, as after a click on a row.
    auto& viewport = *table.getViewport();
    const juce::Point<int> resting (viewport.getX() + 200, viewport.getY() + viewport.getViewHeight() / 2);
    ui.moveTo (table, resting);
    const int rowsInView = viewport.getViewHeight() / table.getRowHeight();
    // Down to the last row in view: each step from here scrolls the list under the pointer.
    for (int i = 0; i < rowsInView + 1 && table.getSelectedRow() < rowsInView - 1; ++i)
        ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return table.getSelectedRow() == rowsInView - 1; }));
    pumpFor (300);

    constexpr int steps = 12;
    const int answeredBefore = XPointerQueryCache::queriesAnswered();
    int sent = 0, scrolled = 0;
    {
        const XPointerQueriesSent queries;
        for (int step = 0; step < steps; ++step)
        {
            const int top = viewport.getViewPositionY();
            const int row = table.getSelectedRow();
            ui.key (juce::KeyPress::downKey);
            ASSERT_TRUE (ui.waitUntil ([&] { return table.getSelectedRow() == row + 1; }));
            // The row now under the pointer gets its enter and move.
            pumpFor (60);
            scrolled += viewport.getViewPositionY() > top ? 1 : 0;
        }
        sent = queries.count();
    }
    ASSERT_EQ (scrolled, steps) << "the list did not scroll under the pointer on every step";
    EXPECT_GT (XPointerQueryCache::queriesAnswered(), answeredBefore) << "no pointer query was answered without the server";
    // About one for the step's own events and one for the rows' crossing; asked each time,
    // five and more a step went to the server.
    EXPECT_LE (sent, 3 * steps) << sent << " pointer queries went to the server over " << steps << " steps";
}

// The answer the window keeps never hides a move: the pointer moved by another client (its
// motion on its way), or by the window itself, or moved where the window hears nothing of it
// and the loop has turned since.
TEST (UIMainWindowPointerQueriesGui, ThePointerIsWhereItWasMovedToWhateverMovedIt)
{
    WindowDriver ui;
    auto& main = ui.main();
    ASSERT_TRUE (XPointerQueryCache::isInstalled());
    auto& top = *main.getTopLevelComponent();
    const auto window = top.getScreenBounds();
    const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    const auto inside = [&] (int dx, int dy) { return window.getCentre().translated (dx, dy); };
    const auto where = [] { return juce::Desktop::getMousePosition(); };

    struct Case
    {
        const char* what;
        std::function<juce::Point<int>()> move;
        bool loopTurns;
    };
    // Moved by another client over the window: its motion comes to the window.
    const auto byAnother = [&] (juce::Point<int> p)
    {
        EXPECT_TRUE (settleRealPointer (p.x, p.y, nativeWindowOf (top)));
        return p;
    };
    // Outside every window of ours: the window hears nothing of it until it asks again.
    const auto outside = [&] (int dx)
    {
        const juce::Point<int> p (juce::jmax (window.getRight() + 20, display.getRight() - 40) + dx, display.getBottom() - 10);
        EXPECT_TRUE (settleRealPointer (p.x, p.y, 0));
        return p;
    };
    // The first starts where the pointer rests outside the window.
    const std::vector<Case> cases {
        { "outside the window, then the loop turns", [&] { return outside (-12); }, true },
        { "another client, over the window", [&] { return byAnother (inside (-30, 10)); }, false },
        { "another client, again", [&] { return byAnother (inside (25, -15)); }, false },
        { "the window itself", [&] { juce::Desktop::setMousePosition (inside (5, 40)); return inside (5, 40); }, false },
    };
    ASSERT_LT (window.getRight() + 20, display.getRight() - 30) << "no room beside the window";
    outside (0);
    pumpFor (100);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        pumpFor (50);
        // Asked twice, as JUCE does for the events of one message.
        const auto before = where();
        EXPECT_EQ (where(), before);
        const auto to = c.move();
        ASSERT_NE (to, before);
        if (c.loopTurns)
            pumpFor (50);
        EXPECT_EQ (where(), to);
    }
}
