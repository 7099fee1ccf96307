// The galaxy map's arithmetic: sampling a result set down to the map's limit, placing dots
// by sound, the mapping between placed dots, the cached image and the screen, the hit test,
// the drag sweep and the zoom step.
#include "UI/GalaxyPlacement.h"

#include <gtest/gtest.h>

namespace
{
std::vector<GalaxyDot> makeDots (int n)
{
    std::vector<GalaxyDot> dots;
    for (int i = 0; i < n; ++i)
        dots.push_back ({ i + 1, 100.0f + (float) ((i * 37) % 1000), (float) ((i * 13) % 100) / 100.0f, (int8_t) (1 + i % 18) });
    return dots;
}

std::vector<int> idsOf (const std::vector<GalaxyDot>& dots)
{
    std::vector<int> ids;
    for (const auto& d : dots)
        ids.push_back (d.id);
    return ids;
}
} // namespace

TEST (UIGalaxyPlacement, SamplingKeepsTheLimitWholeAndSamplesLargerSetsRepeatablyInOrder)
{
    const auto whole = makeDots (GalaxyPlacement::maxDots);
    EXPECT_EQ (idsOf (GalaxyPlacement::sampleDown (whole)), idsOf (whole));

    const auto many = makeDots (GalaxyPlacement::maxDots + 5000);
    const auto kept = GalaxyPlacement::sampleDown (many);
    ASSERT_EQ ((int) kept.size(), GalaxyPlacement::maxDots);
    const auto ids = idsOf (kept);
    EXPECT_TRUE (std::is_sorted (ids.begin(), ids.end()));
    EXPECT_EQ (std::adjacent_find (ids.begin(), ids.end()), ids.end()); // no repeats
    EXPECT_EQ (idsOf (GalaxyPlacement::sampleDown (many)), ids);       // the fixed seed
    EXPECT_GT (ids.back(), GalaxyPlacement::maxDots);                  // drawn from the whole set
}

TEST (UIGalaxyPlacement, JitterAndAnchorsFollowTheirTables)
{
    struct Case
    {
        int id;
        int hx, hy; // the 16-bit hashes
    };
    for (const auto& c : std::vector<Case> { { 0, 56870, 55075 }, { 1, 33823, 10728 }, { 2, 58534, 50847 },
                                             { 12345, 62883, 44951 }, { -7, 7446, 6601 } })
    {
        EXPECT_FLOAT_EQ (GalaxyPlacement::jitter (c.id, GalaxyPlacement::jitterSaltX), (float) c.hx / 65535.0f) << c.id;
        EXPECT_FLOAT_EQ (GalaxyPlacement::jitter (c.id, GalaxyPlacement::jitterSaltY), (float) c.hy / 65535.0f) << c.id;
    }

    EXPECT_FLOAT_EQ (GalaxyPlacement::categoryAnchor (1), 0.075f);
    EXPECT_FLOAT_EQ (GalaxyPlacement::categoryAnchor (9), 0.89f);
    EXPECT_FLOAT_EQ (GalaxyPlacement::categoryAnchor (18), 0.76f);
    for (const int none : { 0, -1, 19 })
        EXPECT_FLOAT_EQ (GalaxyPlacement::categoryAnchor (none), 0.5f) << none;
}

TEST (UIGalaxyPlacement, PlacementRanksPullsAndJittersDeterministically)
{
    // A single dot has both ranks 0; its place is the anchor's pull plus the jitter.
    const auto one = GalaxyPlacement::place ({ { 1, 5000.0f, 0.9f, 7 } });
    ASSERT_EQ (one.size(), 1u);
    const float jx = 33823.0f / 65535.0f, jy = 10728.0f / 65535.0f;
    EXPECT_FLOAT_EQ (one[0].x, juce::jlimit (0.0f, 1.0f, 0.34f * 0.175f - 0.15f + 0.30f * jx));
    EXPECT_FLOAT_EQ (one[0].y, juce::jlimit (0.0f, 1.0f, 0.22f * 0.175f - 0.05f + 0.38f * jy));
    EXPECT_EQ (one[0].category, 7);

    // Ranks, not values: the brightest and noisiest of three sits at rank 1 on both axes.
    const std::vector<GalaxyDot> three { { 12345, 9000.0f, 0.8f, 0 }, { 0, 20.0f, 0.1f, 0 }, { 2, 700.0f, 0.5f, 0 } };
    const auto placed = GalaxyPlacement::place (three);
    ASSERT_EQ (idsOf (placed), idsOf (three));
    auto expected = [] (int id, float rx, float ry)
    {
        const float x = 0.58f * rx + 0.08f * ry + 0.34f * 0.5f - 0.15f + 0.30f * GalaxyPlacement::jitter (id, GalaxyPlacement::jitterSaltX);
        const float y = -0.14f * rx + 0.64f * ry + 0.22f * 0.5f - 0.05f + 0.38f * GalaxyPlacement::jitter (id, GalaxyPlacement::jitterSaltY);
        return juce::Point<float> (juce::jlimit (0.0f, 1.0f, x), juce::jlimit (0.0f, 1.0f, y));
    };
    const juce::Point<float> ranks[] { { 1.0f, 1.0f }, { 0.0f, 0.0f }, { 0.5f, 0.5f } };
    for (size_t i = 0; i < 3; ++i)
    {
        const auto want = expected (three[i].id, ranks[i].x, ranks[i].y);
        EXPECT_FLOAT_EQ (placed[i].x, want.x) << i;
        EXPECT_FLOAT_EQ (placed[i].y, want.y) << i;
    }

    // The same dots give the same map, every coordinate within 0..1.
    const auto many = makeDots (5000);
    const auto a = GalaxyPlacement::place (many), b = GalaxyPlacement::place (many);
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
    {
        ASSERT_EQ (a[i].x, b[i].x);
        ASSERT_EQ (a[i].y, b[i].y);
        ASSERT_TRUE (a[i].x >= 0.0f && a[i].x <= 1.0f && a[i].y >= 0.0f && a[i].y <= 1.0f);
    }
    EXPECT_TRUE (GalaxyPlacement::place ({}).empty());
}

TEST (UIGalaxyPlacement, ViewMappingPlacesDotsInTheMiddleEightyPercentAndFollowsZoomAndPan)
{
    const GalaxyPlacement::Bounds bounds;
    struct Case
    {
        float x, y, zoom;
        juce::Point<float> pan, expected;
    };
    // W = 1000, H = 500: the centre is (500, 250); x 0..1 spans 100..900, y 1..0 spans 50..450.
    const float e = 0.0001f; // the bounds' guard against a zero span
    for (const auto& c : std::vector<Case> {
             { 0.0f, 0.0f, 1.0f, {}, { 100.0f, 450.0f } },
             { 1.0f, 1.0f, 1.0f, {}, { 100.0f + 800.0f / (1.0f + e), 450.0f - 400.0f / (1.0f + e) } },
             { 0.5f, 0.5f, 3.0f, {}, { 500.0f + 3.0f * (800.0f * 0.5f / (1.0f + e) - 400.0f), 250.0f + 3.0f * (200.0f - 400.0f * 0.5f / (1.0f + e)) } },
             { 0.0f, 0.0f, 2.0f, { 10.0f, -5.0f }, { 500.0f + 10.0f + 2.0f * -400.0f, 250.0f - 5.0f + 2.0f * 200.0f } } })
    {
        const auto s = GalaxyPlacement::screenPoint ({ 1, c.x, c.y, 0 }, bounds, 1000.0f, 500.0f, c.zoom, c.pan);
        EXPECT_NEAR (s.x, c.expected.x, 0.01f) << c.x << "," << c.y << " zoom " << c.zoom;
        EXPECT_NEAR (s.y, c.expected.y, 0.01f) << c.x << "," << c.y << " zoom " << c.zoom;
    }

    // An image rendered at one zoom and pan lands where the dots would be drawn at another.
    const GalaxyDot dot { 1, 0.3f, 0.7f, 0 };
    const auto atImage = GalaxyPlacement::screenPoint (dot, bounds, 1000.0f, 500.0f, 1.2f, { 20.0f, 0.0f });
    const auto now = GalaxyPlacement::screenPoint (dot, bounds, 1000.0f, 500.0f, 3.0f, { -40.0f, 15.0f });
    const auto t = GalaxyPlacement::imageToScreen (1000.0f, 500.0f, 3.0f, { -40.0f, 15.0f }, 1.2f, { 20.0f, 0.0f });
    EXPECT_FLOAT_EQ (t.scale, 2.5f);
    EXPECT_NEAR (t.apply (atImage).x, now.x, 0.01f);
    EXPECT_NEAR (t.apply (atImage).y, now.y, 0.01f);
    EXPECT_TRUE (GalaxyPlacement::imageToScreen (1000.0f, 500.0f, 1.2f, { 3.0f, 4.0f }, 1.2f, { 3.0f, 4.0f }).isIdentity());
    EXPECT_FLOAT_EQ (GalaxyPlacement::imageToScreen (1000.0f, 500.0f, 2.0f, {}, 0.0f, {}).scale, 1.0f);
}

TEST (UIGalaxyPlacement, HitTestTakesTheNearestDotStrictlyWithinRange)
{
    const std::vector<GalaxyPlacement::Hitbox> boxes { { 100.0f, 100.0f, 1 }, { 130.0f, 100.0f, 2 },
                                                       { 300.0f, 300.0f, 3 }, { 300.0f, 300.0f, 4 } };
    const GalaxyPlacement::ImageTransform identity;
    struct Case
    {
        juce::Point<float> pos;
        int expected;
    };
    for (const auto& c : std::vector<Case> { { { 100.0f, 100.0f }, 1 }, { { 114.0f, 100.0f }, 1 }, { { 116.0f, 100.0f }, 2 },
                                             { { 115.0f, 100.0f }, 1 },  // equally near: the earlier
                                             { { 300.0f, 310.0f }, 3 },  // same place: the earlier
                                             { { 335.0f, 300.0f }, -1 }, // exactly 35 px: outside
                                             { { 334.0f, 300.0f }, 3 }, { { 200.0f, 200.0f }, -1 } })
        EXPECT_EQ (GalaxyPlacement::hitTest (boxes, identity, c.pos), c.expected) << c.pos.toString();

    // Through a zoomed image the hitboxes move with it.
    const GalaxyPlacement::ImageTransform doubled { 2.0f, { -100.0f, -100.0f } };
    EXPECT_EQ (GalaxyPlacement::hitTest (boxes, doubled, { 100.0f, 100.0f }), 1);
    EXPECT_EQ (GalaxyPlacement::hitTest (boxes, doubled, { 160.0f, 100.0f }), 2);
    EXPECT_EQ (GalaxyPlacement::hitTest ({}, identity, { 0.0f, 0.0f }), -1);
}

TEST (UIGalaxyPlacement, DragSweepFindsDotsPassedBetweenTwoEvents)
{
    const std::vector<GalaxyPlacement::Hitbox> boxes { { 200.0f, 140.0f, 1 }, { 200.0f, 60.0f, 2 }, { 400.0f, 100.0f, 3 } };
    const GalaxyPlacement::ImageTransform identity;
    struct Case
    {
        juce::Point<float> from, to;
        int expected;
    };
    for (const auto& c : std::vector<Case> {
             { { 0.0f, 100.0f }, { 300.0f, 100.0f }, 1 },   // 40 px off either dot: the earlier
             { { 0.0f, 90.0f }, { 300.0f, 90.0f }, 2 },     // 30 px from the second
             { { 0.0f, 200.0f }, { 300.0f, 200.0f }, -1 },  // 60 px: too far
             { { 0.0f, 188.0f }, { 300.0f, 188.0f }, -1 },  // exactly 48 px: outside
             { { 0.0f, 100.0f }, { 100.0f, 100.0f }, -1 },  // the segment ends before the dots
             { { 400.0f, 100.0f }, { 400.0f, 100.0f }, 3 }, // no movement: the point itself
         })
        EXPECT_EQ (GalaxyPlacement::sweep (boxes, identity, c.from, c.to), c.expected)
            << c.from.toString() << " -> " << c.to.toString();
}

TEST (UIGalaxyPlacement, ZoomStaysWithinOneToTwentyAndRecentresAtOne)
{
    const juce::Point<float> centre (500.0f, 250.0f);
    float zoom = 1.2f;
    juce::Point<float> pan;

    // Zooming about a point keeps the map point under it in place.
    const juce::Point<float> anchor (700.0f, 100.0f);
    const auto mapPointBefore = (anchor - centre - pan) / zoom;
    ASSERT_TRUE (GalaxyPlacement::zoomAbout (zoom, pan, 2.0f, anchor, centre));
    EXPECT_FLOAT_EQ (zoom, 2.4f);
    const auto mapPointAfter = (anchor - centre - pan) / zoom;
    EXPECT_NEAR (mapPointAfter.x, mapPointBefore.x, 0.001f);
    EXPECT_NEAR (mapPointAfter.y, mapPointBefore.y, 0.001f);

    // Limited to 20; at the limit nothing changes.
    EXPECT_TRUE (GalaxyPlacement::zoomAbout (zoom, pan, 100.0f, anchor, centre));
    EXPECT_FLOAT_EQ (zoom, 20.0f);
    const auto panAtLimit = pan;
    EXPECT_FALSE (GalaxyPlacement::zoomAbout (zoom, pan, 1.1f, anchor, centre));
    EXPECT_EQ (pan, panAtLimit);

    // Down to 1, where the map is centred again.
    EXPECT_TRUE (GalaxyPlacement::zoomAbout (zoom, pan, 0.001f, anchor, centre));
    EXPECT_FLOAT_EQ (zoom, 1.0f);
    EXPECT_TRUE (pan.isOrigin());
    EXPECT_FALSE (GalaxyPlacement::zoomAbout (zoom, pan, 0.5f, anchor, centre));
}
