// The galaxy map component off screen: sampling and the count text, the wheel and pinch
// branches with synthesized wheel details, keyboard stepping, the preview trail, the
// Shift-drag out threshold and context clicks, with events handed straight to its handlers.
#include "UI/GalaxyViewComponent.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <optional>

namespace
{
// Checks the galaxy map component off screen by building mouse events and handing them to its
// handlers. The hitboxes come out of drawing the map, so a test renders before it asks where a dot
// is or clicks on it. Small maps are drawn inside the paint, which is what View relies on; large
// ones are drawn on the view's own thread, so those tests make the view visible and pump messages
// until the hitboxes arrive. Without a press position an event counts as pressed where it is, and
// drag tests pass the real one so that distances are measured from it.
juce::MouseEvent eventAt (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods = {},
                          std::optional<juce::Point<float>> downAt = {}, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                             downAt.value_or (pos), now, 1, dragged);
}

// The smooth flag chooses the branch: a smooth wheel, as from a trackpad, pans the map, and a
// notched one zooms it.
juce::MouseWheelDetails wheel (float dx, float dy, bool smooth)
{
    juce::MouseWheelDetails d;
    d.deltaX = dx;
    d.deltaY = dy;
    d.isReversed = false;
    d.isSmooth = smooth;
    d.isInertial = false;
    return d;
}

// Ids start at 100, so an id cannot be mistaken for an index. The first value rises by 10 for each
// dot, giving every dot its own rank, and the second steps through the n fractions by sevens: with
// 12 dots, dot 1 gets 7/12 and dot 2 gets 2/12.
std::vector<GalaxyDot> spreadDots (int n)
{
    std::vector<GalaxyDot> dots;
    for (int i = 0; i < n; ++i)
        dots.push_back ({ 100 + i, 50.0f + 10.0f * (float) i, (float) ((i * 7) % n) / (float) n, (int8_t) (1 + i % 18) });
    return dots;
}

// A small map that has been drawn once, so its hitboxes are ready as soon as it is constructed.
struct View
{
    explicit View (int dots = 40)
    {
        view.setSize (600, 400);
        view.setData (spreadDots (dots));
        render();
    }
    // The picture itself is thrown away; painting is what refreshes the hitboxes. Call it again
    // after a change of zoom or pan before relying on newly drawn places.
    void render() { view.createComponentSnapshot (view.getLocalBounds()); }
    // The index counts hitboxes, not dots, and must be within the list. The result follows the
    // present zoom and pan, even when the image was drawn at another.
    juce::Point<float> screenOf (int index) { return view.toScreen (view.getHitboxes()[(size_t) index]); }
    // Finds a dot again after a redraw, when its index may have changed; the result is empty if
    // the dot has no hitbox.
    std::optional<juce::Point<float>> screenOfId (int id)
    {
        for (const auto& h : view.getHitboxes())
            if (h.id == id)
                return view.toScreen (h);
        return std::nullopt;
    }
    // A point at least `distance` px from every drawn dot.
    juce::Point<float> emptySpot (float distance = 60.0f)
    {
        // Tries points on a 10 px grid, row by row from the top left, and takes the first that is
        // far enough from all dots.
        for (int y = 10; y < view.getHeight(); y += 10)
            for (int x = 10; x < view.getWidth(); x += 10)
            {
                const juce::Point<float> p ((float) x, (float) y);
                bool clear = true;
                for (const auto& h : view.getHitboxes())
                    clear = clear && view.toScreen (h).getDistanceFrom (p) >= distance;
                if (clear)
                    return p;
            }
        // Records the failure and carries on, because GoogleTest's fatal assertions cannot be used
        // in a function that returns a value.
        ADD_FAILURE() << "no empty spot";
        return {};
    }

    // Declared before the view, which is constructed from it and destroyed ahead of it.
    juce::Font font { 12.0f };
    GalaxyViewComponent view { font };
};
} // namespace

TEST (UIGalaxyView, SamplesAboveTheLimitAndNamesTheShownShare)
{
    juce::Font font (12.0f);
    GalaxyViewComponent view (font);
    view.setSize (500, 300);
    // A map this large is not drawn while the component is hidden, so the wait below would run out
    // without this.
    view.setVisible (true);
    // Exactly at the limit nothing is left out, so there is no share to name and the text is
    // empty.
    view.setData (spreadDots (GalaxyPlacement::maxDots));
    EXPECT_EQ (view.getDotCount(), 15000);
    EXPECT_EQ (view.getCountText(), juce::String());
    view.createComponentSnapshot (view.getLocalBounds());
    // So many dots are drawn on the view's own thread.
    velto::test::pumpUntil ([&] { return ! view.getHitboxes().empty(); });
    EXPECT_EQ ((int) view.getHitboxes().size(), 15000); // at the first zoom every dot is in view

    // One dot over the limit is enough to start sampling: 15000 are kept, while the total still
    // reports 15001.
    view.setData (spreadDots (GalaxyPlacement::maxDots + 1));
    EXPECT_EQ (view.getDotCount(), 15000);
    EXPECT_EQ (view.getTotalCount(), 15001);
    EXPECT_EQ (view.getCountText(), "Showing 15000 of 15001");

    view.setData ({});
    EXPECT_EQ (view.getDotCount(), 0);
    view.createComponentSnapshot (view.getLocalBounds());
    // With no dots the old hitboxes must go as well, or the pointer could still hit dots that are
    // no longer there.
    EXPECT_TRUE (view.getHitboxes().empty());
}

// A map of many dots (a large library's) is drawn on the view's own thread: a paint meanwhile
// returns at once with the empty map and nothing to hit, and the image and hitboxes handed
// back are those paint itself draws.
TEST (UIGalaxyView, ManyDotsAreDrawnOffTheMessageThreadAsPaintWouldDrawThem)
{
    // Below the sampling limit of 15000, so both views hold the same dots, yet enough to be drawn
    // off the message thread.
    const auto dots = spreadDots (12000);
    juce::Font font (12.0f);
    GalaxyViewComponent inPaint (font);
    // With the threshold raised to the largest int, the reference view draws the same dots inside
    // its paint, giving an image and hitboxes to compare with.
    inPaint.dotsDrawnInPaint = std::numeric_limits<int>::max();
    inPaint.setSize (600, 400);
    inPaint.setData (dots);
    const auto expected = inPaint.createComponentSnapshot (inPaint.getLocalBounds());
    const auto expectedBoxes = inPaint.getHitboxes();
    ASSERT_EQ (expectedBoxes.size(), dots.size());

    GalaxyViewComponent view (font);
    view.setSize (600, 400);
    view.setVisible (true);
    // Atomic because the drawing thread writes these while the test's thread reads them.
    std::atomic<int> draws { 0 };
    std::atomic<bool> onMessageThread { false };
    juce::WaitableEvent entered, letGo;
    // Holds the drawing thread at its start: it signals that it has arrived, then waits to be let
    // go, so the paint below certainly happens while the map is unfinished.
    view.onDrawingDots = [&]
    {
        ++draws;
        // On the message thread the wait would block the very thread that has to signal letGo, so
        // the hook just notes the fact and returns.
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        {
            onMessageThread = true;
            return;
        }
        entered.signal();
        letGo.wait (10000);
    };
    view.setData (dots);
    // Paint returns while the drawing is held.
    const auto meanwhile = view.createComponentSnapshot (view.getLocalBounds());
    const bool drawnElsewhere = entered.wait (5000);
    // Signalled before the assertion, which would leave the test at once and keep the drawing
    // thread waiting for its full 10 seconds.
    letGo.signal();
    ASSERT_TRUE (drawnElsewhere) << (onMessageThread ? "the dots were drawn on the message thread" : "never drawn");
    EXPECT_FALSE (onMessageThread.load());
    // The drawing may be finished by now, but no messages have been pumped since it began, so its
    // result has not been handed over.
    EXPECT_TRUE (view.getHitboxes().empty());
    // The middle of the 600 by 400 picture shows the plain background.
    EXPECT_EQ (meanwhile.getPixelAt (300, 200), juce::Colour (0xFF1E1E1E));

    ASSERT_TRUE (velto::test::pumpUntil ([&] { return ! view.getHitboxes().empty(); }));
    const auto boxes = view.getHitboxes();
    ASSERT_EQ (boxes.size(), expectedBoxes.size());
    // The coordinates are compared exactly, with no tolerance, because both views should do the
    // same arithmetic on the same dots.
    for (size_t i = 0; i < boxes.size(); ++i)
        ASSERT_TRUE (boxes[i].id == expectedBoxes[i].id && boxes[i].x == expectedBoxes[i].x && boxes[i].y == expectedBoxes[i].y) << i;
    const auto shown = view.createComponentSnapshot (view.getLocalBounds());
    // Counting the pixels that differ gives one failure with a number instead of one for each
    // pixel.
    int differing = 0;
    for (int y = 0; y < shown.getHeight(); ++y)
        for (int x = 0; x < shown.getWidth(); ++x)
            differing += shown.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
    // Drawn once: the image handed back is current, so the second paint only shows it.
    EXPECT_EQ (draws.load(), 1);
}

// A map of many dots is drawn again where the need arises (new dots, a new size, a zoom
// settled, the map shown) with no paint in between; a paint only shows what is ready, and
// a hidden map draws nothing until it is shown.
TEST (UIGalaxyView, ManyDotsAreDrawnWhenTheyOrTheViewChangeNotWhenPainted)
{
    juce::Font font (12.0f);
    GalaxyViewComponent view (font);
    view.setSize (600, 400);
    std::atomic<int> draws { 0 };
    view.onDrawingDots = [&] { ++draws; };
    // An empty list gives a default hitbox, so front is not called on an empty vector.
    const auto firstBox = [&]
    {
        const auto boxes = view.getHitboxes();
        return boxes.empty() ? GalaxyViewComponent::Hitbox {} : boxes.front();
    };
    // This form of std::equal takes both ends and so also compares the lengths; lists of 1500 and
    // 2000 boxes count as different.
    const auto sameBoxes = [] (const std::vector<GalaxyViewComponent::Hitbox>& a, const std::vector<GalaxyViewComponent::Hitbox>& b)
    {
        return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const auto& x, const auto& y)
                           { return x.id == y.id && x.x == y.x && x.y == y.y; });
    };

    view.setData (spreadDots (2000));
    view.createComponentSnapshot (view.getLocalBounds());
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives an
    // unwanted drawing time to show itself.
    velto::test::pumpFor (300);
    EXPECT_EQ (draws.load(), 0) << "a hidden map was drawn";
    EXPECT_TRUE (view.getHitboxes().empty());

    view.setVisible (true);
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return view.getHitboxes().size() == 2000; })) << "not drawn when shown";
    EXPECT_EQ (draws.load(), 1);

    struct Step
    {
        const char* what;
        std::function<void()> change;
    };
    // The steps run in this order on one view, and each changes the hitboxes in a way that can be
    // seen: a new count, a new size, a new zoom.
    const Step steps[] = {
        { "new dots", [&] { view.setData (spreadDots (1500)); } },
        { "resized", [&] { view.setSize (500, 300); } },
        { "zoom settled", [&] { view.mouseWheelMove (eventAt (view, { 250.0f, 150.0f }), wheel (0.0f, 1.0f, false)); } },
    };
    for (const auto& step : steps)
    {
        const int before = draws.load();
        const auto boxes = view.getHitboxes();
        step.change();
        // Waiting for the interaction to end matters for the zoom, which is drawn anew only once
        // it has settled. The old boxes stay until then, so the list must also differ from the
        // saved one.
        ASSERT_TRUE (velto::test::pumpUntil ([&] { return ! view.isInteracting() && ! view.getHitboxes().empty()
                                                          && ! sameBoxes (view.getHitboxes(), boxes); }))
            << step.what << ": not drawn again without a paint (" << draws.load() - before << " drawings)";
        // Leaves time for a surplus second drawing, which the exact count on the next line would
        // catch.
        velto::test::pumpFor (200);
        EXPECT_EQ (draws.load(), before + 1) << step.what;
    }

    // Painting a map that is up to date asks for nothing more.
    const int before = draws.load();
    const auto shown = view.createComponentSnapshot (view.getLocalBounds());
    velto::test::pumpFor (200);
    EXPECT_EQ (draws.load(), before);
    const auto box = firstBox();
    const auto at = view.toScreen (box);
    // Looks just beside the first dot's centre for a colour other than the background, so the
    // picture really contains the dot and not merely its hitbox.
    EXPECT_NE (shown.getPixelAt (juce::roundToInt (at.x) + 2, juce::roundToInt (at.y) + 2), juce::Colour (0xFF1E1E1E));
}

TEST (UIGalaxyView, WheelZoomsOrPansAndPinchZoomsAboutThePointer)
{
    struct Case
    {
        const char* name;
        bool smooth;
        float dx, dy;
        float zoom;
        juce::Point<float> pan;
    };
    const juce::Point<float> at (450.0f, 100.0f), centre (300.0f, 200.0f);
    // The pan that keeps the map point under the pointer in place, starting from no pan. The
    // pointer is (150, -100) from the centre, so zooming in by 1.1 needs (150, -100) - (165, -110)
    // = (-15, 10).
    const auto anchorPan = [&] (float from, float to) { return (at - centre) - (at - centre) * (to / from); };
    // A notch changes the zoom by 1.1 whatever the size of its delta, and a delta of 0 counts as
    // down. A smooth wheel moves the map 8 px for each unit: 2.0 gives 16 and -1.5 gives -12.
    for (const auto& c : std::vector<Case> {
             { "notch up zooms in", false, 0.0f, 0.25f, 1.2f * 1.1f, anchorPan (1.2f, 1.2f * 1.1f) },
             { "notch down zooms out", false, 0.0f, -0.25f, 1.2f / 1.1f, anchorPan (1.2f, 1.2f / 1.1f) },
             { "no vertical delta zooms out", false, 0.3f, 0.0f, 1.2f / 1.1f, anchorPan (1.2f, 1.2f / 1.1f) },
             { "a trackpad pans", true, 2.0f, -1.5f, 1.2f, { 16.0f, -12.0f } } })
    {
        // A fresh view for each case, so that each begins at zoom 1.2 with no pan.
        View v;
        v.view.mouseWheelMove (eventAt (v.view, at), wheel (c.dx, c.dy, c.smooth));
        EXPECT_FLOAT_EQ (v.view.getZoom(), c.zoom) << c.name;
        EXPECT_NEAR (v.view.getPan().x, c.pan.x, 0.001f) << c.name;
        EXPECT_NEAR (v.view.getPan().y, c.pan.y, 0.001f) << c.name;
        EXPECT_TRUE (v.view.isInteracting()) << c.name;
    }

    // A pinch scales by its factor about the pointer, within 1..20; at 1 the map recentres.
    View v;
    // The three pinches follow on from each other: 1.2 x 2 = 2.4, then 120 is held at 20, then 20
    // x 0.01 = 0.2 is raised to 1.
    v.view.mouseMagnify (eventAt (v.view, at), 2.0f);
    EXPECT_FLOAT_EQ (v.view.getZoom(), 2.4f);
    v.view.mouseMagnify (eventAt (v.view, at), 50.0f);
    EXPECT_FLOAT_EQ (v.view.getZoom(), 20.0f);
    v.view.mouseMagnify (eventAt (v.view, at), 0.01f);
    EXPECT_FLOAT_EQ (v.view.getZoom(), 1.0f);
    EXPECT_TRUE (v.view.getPan().isOrigin());

    // Mid-gesture the dots move with the stretched image; the settled map draws them anew
    // at the same places.
    View w;
    // The id is kept because the settled map may list its hitboxes differently, so index 0 could
    // then be another dot.
    const int id = w.view.getHitboxes()[0].id;
    const auto before = w.screenOf (0);
    // Pinching about the centre adds no pan, so a dot's distance from the centre simply doubles.
    w.view.mouseMagnify (eventAt (w.view, centre), 2.0f);
    const auto stretched = w.screenOf (0);
    EXPECT_NEAR (stretched.x, centre.x + (before.x - centre.x) * 2.0f, 0.01f);
    EXPECT_NEAR (stretched.y, centre.y + (before.y - centre.y) * 2.0f, 0.01f);
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return ! w.view.isInteracting(); }, 2000));
    // Forty dots are drawn in the paint, so the settled map needs this explicit render before its
    // new hitboxes can be read.
    w.render();
    // At zoom 2.4 the dot may lie outside the view and have no hitbox, in which case there is
    // nothing to compare.
    if (const auto settled = w.screenOfId (id))
    {
        EXPECT_NEAR (settled->x, stretched.x, 0.01f);
        EXPECT_NEAR (settled->y, stretched.y, 0.01f);
    }
}

TEST (UIGalaxyView, StepsClicksAndTheTrail)
{
    View v (12);
    std::vector<int> clicked;
    v.view.onDotClicked = [&] (int id) { clicked.push_back (id); };

    // Keys step in delivery order and wrap; the trail does not change.
    v.view.selectRelative (-1);
    // With nothing active, a step back wraps to the last of the ids 100 to 111; the next two steps
    // forward give 100 and 101.
    EXPECT_EQ (v.view.activeDotId, 111);
    v.view.selectRelative (1);
    v.view.selectRelative (1);
    EXPECT_EQ (clicked, std::vector<int> ({ 111, 100, 101 }));
    EXPECT_TRUE (v.view.getTrail().empty());
    EXPECT_EQ (v.view.lastPreviewedDotId, -1);

    // Clicking one dot twice puts it twice on the trail, which keeps the newest ten.
    clicked.clear();
    // A copy of the list, so the loop keeps using the same boxes whatever the clicks do to the
    // view.
    const auto hitboxes = v.view.getHitboxes();
    ASSERT_EQ (hitboxes.size(), 12u);
    for (int i = 0; i < 12; ++i)
    {
        // Clicks 0 and 1 both take box 0 and the rest take boxes 2 to 11, making twelve clicks
        // with one repeat.
        const auto& box = hitboxes[(size_t) (i < 2 ? 0 : i)];
        v.view.handleMouseInteraction (v.view.toScreen (box).roundToInt(), false);
    }
    ASSERT_EQ (clicked.size(), 12u);
    EXPECT_EQ (clicked[0], clicked[1]);
    EXPECT_EQ ((int) v.view.getTrail().size(), GalaxyViewComponent::trailLength);
    // The newest entry is at the front, so the two oldest of the twelve clicks are the ones
    // dropped.
    EXPECT_EQ (v.view.getTrail().front(), clicked.back());
    EXPECT_EQ (v.view.lastPreviewedDotId, clicked.back());
}

TEST (UIGalaxyView, DraggingOverADotPreviewsItOncePerPass)
{
    View v (1);
    std::vector<int> previewed;
    v.view.onDotPreviewed = [&] (int id) { previewed.push_back (id); };
    const auto dot = v.screenOf (0);
    // Far from the single dot, so that pressing here previews nothing and the pass begins off the
    // dot.
    const auto away = v.emptySpot (120.0f);
    const juce::ModifierKeys held (juce::ModifierKeys::leftButtonModifier);

    v.view.mouseDown (eventAt (v.view, away, held));
    // The second point is still on the dot and must not preview it again. The step from the dot to
    // the empty spot begins at the dot, so the 1 px step after it gives a segment wholly clear of
    // it before the return.
    for (const auto p : { dot, dot.translated (2.0f, 0.0f), away, away.translated (1.0f, 0.0f), dot })
        v.view.mouseDrag (eventAt (v.view, p, held, away, true));
    v.view.mouseUp (eventAt (v.view, dot, {}, away, true));
    EXPECT_EQ (previewed, std::vector<int> ({ 100, 100 }));
    // Both passes also land on the trail, where the same id may stand twice.
    EXPECT_EQ (v.view.getTrail().size(), 2u);
}

TEST (UIGalaxyView, ShiftDragOfTheActiveDotDragsOutFromFourPixels)
{
    View v (12);
    std::vector<int> out, clicked;
    v.view.onDotDraggedOut = [&] (int id, const juce::MouseEvent&) { out.push_back (id); };
    v.view.onDotClicked = [&] (int id) { clicked.push_back (id); };
    const auto box = v.view.getHitboxes()[5];
    // Rounded to a whole pixel, so that the offsets of 3 and 4 px below are exact distances from
    // the press.
    const auto p = v.view.toScreen (box).roundToInt().toFloat();
    // Made active directly, without a click, so the clicked list is still empty when the press is
    // checked.
    v.view.activeDotId = box.id;

    const juce::ModifierKeys shiftHeld (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);
    v.view.mouseDown (eventAt (v.view, p, shiftHeld));
    EXPECT_TRUE (clicked.empty()); // armed, not previewed
    // Under 4 px it previews the dot under the pointer instead.
    v.view.mouseDrag (eventAt (v.view, p.translated (3.0f, 0.0f), shiftHeld, p, true));
    EXPECT_TRUE (out.empty());
    EXPECT_EQ (clicked, std::vector<int> ({ box.id }));
    // Four pixels is the first distance that counts as dragging out. The longer move after it
    // belongs to the same drag and must not report the dot a second time.
    v.view.mouseDrag (eventAt (v.view, p.translated (4.0f, 0.0f), shiftHeld, p, true));
    v.view.mouseDrag (eventAt (v.view, p.translated (30.0f, 0.0f), shiftHeld, p, true));
    v.view.mouseUp (eventAt (v.view, p.translated (30.0f, 0.0f), {}, p, true));
    EXPECT_EQ (out, std::vector<int> ({ box.id }));

    // Ctrl arms it too; another dot than the active one is previewed instead.
    const juce::ModifierKeys ctrlHeld (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);
    v.view.mouseDown (eventAt (v.view, p, ctrlHeld));
    v.view.mouseDrag (eventAt (v.view, p.translated (10.0f, 0.0f), ctrlHeld, p, true));
    v.view.mouseUp (eventAt (v.view, p.translated (10.0f, 0.0f), {}, p, true));
    EXPECT_EQ (out.size(), 2u);
    // With no active dot the same Shift-drag cannot arm, so the count stays at 2 and the dot is
    // previewed.
    v.view.activeDotId = -1;
    v.view.mouseDown (eventAt (v.view, p, shiftHeld));
    v.view.mouseDrag (eventAt (v.view, p.translated (10.0f, 0.0f), shiftHeld, p, true));
    v.view.mouseUp (eventAt (v.view, p.translated (10.0f, 0.0f), {}, p, true));
    EXPECT_EQ (out.size(), 2u);
    EXPECT_EQ (clicked.back(), box.id);
}

TEST (UIGalaxyView, ContextClicksOpenTheMenuOnADotAndPanElsewhere)
{
    View v (12);
    std::vector<int> menus;
    const auto box = v.view.getHitboxes()[2];
    const auto p = v.view.toScreen (box).roundToInt().toFloat();
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);

    // Without a menu handler a right press on a dot pans.
    v.view.mouseDown (eventAt (v.view, p, right));
    v.view.mouseDrag (eventAt (v.view, p.translated (25.0f, -10.0f), right, p, true));
    // The pan equals the drag distance exactly, one pixel of map for each pixel of pointer.
    EXPECT_EQ (v.view.getPan(), juce::Point<float> (25.0f, -10.0f));
    v.view.mouseUp (eventAt (v.view, p.translated (25.0f, -10.0f), {}, p, true));

    v.view.onDotMenuRequested = [&] (int id, juce::Point<int>) { menus.push_back (id); };
    // The map has been panned, so it is drawn again before the dot is looked up by id at its new
    // place.
    v.render();
    const auto q = v.screenOfId (box.id);
    ASSERT_TRUE (q.has_value());
    v.view.mouseDown (eventAt (v.view, q->roundToInt().toFloat(), right));
    v.view.mouseUp (eventAt (v.view, q->roundToInt().toFloat()));
    EXPECT_EQ (menus, std::vector<int> ({ box.id }));

    // A lasso over empty space calls nothing.
    std::vector<std::vector<int>> lassos;
    v.view.onLassoSelected = [&] (std::vector<int> ids) { lassos.push_back (ids); };
    const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);
    // No dot lies within 60 px of this spot, so the 5 px lasso drawn from it cannot enclose one.
    const auto e = v.emptySpot();
    v.view.mouseDown (eventAt (v.view, e, shift));
    EXPECT_TRUE (v.view.isLassoActive());
    v.view.mouseDrag (eventAt (v.view, e.translated (5.0f, 5.0f), shift, e, true));
    v.view.mouseUp (eventAt (v.view, e.translated (5.0f, 5.0f), {}, e, true));
    // Releasing the button ends the lasso even though it caught nothing, and the empty selection
    // is not reported.
    EXPECT_FALSE (v.view.isLassoActive());
    EXPECT_TRUE (lassos.empty());
}
