/*
 * Turns sound measurements into map positions, and map positions into screen points and back to
 * dot ids. A result set goes through sampleDown, then place, which leaves x and y within 0 to 1.
 * screenPoint gives a dot's pixel at the zoom and pan of a drawing, and imageToScreen carries
 * those recorded pixels over to a later zoom and pan, so that hitTest and sweep work without
 * placing the dots again.
 */
#include "GalaxyPlacement.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <numeric>
#include <random>

std::vector<GalaxyDot> GalaxyPlacement::sampleDown (const std::vector<GalaxyDot>& dots)
{
    if ((int) dots.size() <= maxDots)
        return dots;

    // Selection sampling over a forward range keeps the kept dots in their given order,
    // and the fixed seed gives the same map for the same result set.
    std::vector<GalaxyDot> kept;
    kept.reserve ((size_t) maxDots);
    std::mt19937 engine (samplingSeed);
    std::sample (dots.begin(), dots.end(), std::back_inserter (kept), maxDots, engine);
    return kept;
}

float GalaxyPlacement::categoryAnchor (int category) noexcept
{
    static constexpr std::array<float, 18> anchors { 0.075f, 0.325f, 0.60f,  0.71f, 0.50f, 0.45f,
                                                     0.175f, 0.81f,  0.89f,  0.95f, 0.50f, 0.775f,
                                                     0.825f, 0.79f,  0.75f,  0.725f, 0.74f, 0.76f };
    // Codes count from 1: 1 gives 0.075 and 3 gives 0.60, while 0, negatives and codes above 18
    // give the middle.
    return category >= 1 && category <= 18 ? anchors[(size_t) (category - 1)] : 0.5f;
}

float GalaxyPlacement::jitter (int32_t id, uint32_t salt) noexcept
{
    // Unsigned arithmetic wraps, which the hash relies on.
    const uint32_t s = (uint32_t) id * 747796405u + salt;
    // The top four bits of s choose a shift of 4 to 19. Only the low 16 bits of the result are
    // kept, so dividing by 65535 can reach both 0 and 1.
    const uint32_t w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
    const uint32_t h = ((w >> 22u) ^ w) & 0xFFFFu;
    return (float) h / 65535.0f;
}

std::vector<GalaxyDot> GalaxyPlacement::place (const std::vector<GalaxyDot>& dots)
{
    std::vector<GalaxyDot> placed (dots);
    const size_t n = placed.size();
    if (n == 0)
        return placed;

    // Ranks spread evenly from 0 to 1 whatever the gaps between values: x of 10, 500 and 20 become
    // 0, 1 and 0.5. The floor of 1 avoids dividing by zero for a single dot, whose rank is 0.
    const float denominator = (float) std::max<size_t> (1, n - 1);
    std::vector<size_t> order (n);
    std::vector<float> rankX (n), rankY (n);

    std::iota (order.begin(), order.end(), size_t { 0 });
    // Sorts indices, not dots, so each rank can be written back to its dot's own slot. Equal
    // values still get different ranks, in no promised order.
    std::sort (order.begin(), order.end(), [&dots] (size_t a, size_t b) { return dots[a].x < dots[b].x; });
    for (size_t i = 0; i < n; ++i)
        rankX[order[i]] = (float) i / denominator;

    std::iota (order.begin(), order.end(), size_t { 0 });
    std::sort (order.begin(), order.end(), [&dots] (size_t a, size_t b) { return dots[a].y < dots[b].y; });
    for (size_t i = 0; i < n; ++i)
        rankY[order[i]] = (float) i / denominator;

    for (size_t i = 0; i < n; ++i)
    {
        auto& dot = placed[i];
        const float c = categoryAnchor (dot.category);
        const float jx = jitter (dot.id, jitterSaltX);
        const float jy = jitter (dot.id, jitterSaltY);
        const float rx = rankX[i], ry = rankY[i];
        // With rank, anchor and jitter all at 0.5, both sums come to 0.5, the middle of the map.
        // The extremes overshoot, x up to 1.15 for instance, hence the clamp.
        dot.x = juce::jlimit (0.0f, 1.0f, 0.58f * rx + 0.08f * ry + 0.34f * c - 0.15f + 0.30f * jx);
        dot.y = juce::jlimit (0.0f, 1.0f, -0.14f * rx + 0.64f * ry + 0.22f * c - 0.05f + 0.38f * jy);
    }
    return placed;
}

juce::Point<float> GalaxyPlacement::normalised (const GalaxyDot& dot, const Bounds& b) noexcept
{
    // The small addend keeps the division defined when the bounds have no extent; over a span of 1
    // it turns 1 into about 0.9999.
    return { (dot.x - b.xMin) / (b.xMax - b.xMin + 0.0001f), (dot.y - b.yMin) / (b.yMax - b.yMin + 0.0001f) };
}

juce::Point<float> GalaxyPlacement::screenPoint (const GalaxyDot& dot, const Bounds& bounds, float width, float height,
                                                 float zoom, juce::Point<float> pan) noexcept
{
    const auto n = normalised (dot, bounds);
    // Leaves a tenth of the view free on each side at zoom 1 and flips y, since screen y grows
    // downwards: in a 1000 by 500 view, (0, 0) lands at (100, 450).
    const juce::Point<float> base (width * (0.1f + 0.8f * n.x), height * (0.9f - 0.8f * n.y));
    const juce::Point<float> centre (width * 0.5f, height * 0.5f);
    return centre + pan + (base - centre) * zoom;
}

GalaxyPlacement::ImageTransform GalaxyPlacement::imageToScreen (float width, float height, float zoom,
                                                                juce::Point<float> pan, float imageZoom,
                                                                juce::Point<float> imagePan) noexcept
{
    const juce::Point<float> centre (width * 0.5f, height * 0.5f);
    ImageTransform t;
    t.scale = imageZoom <= 0.0f ? 1.0f : zoom / imageZoom;
    // Undoes the image's pan and zoom about the centre, then applies the current ones. From zoom 1
    // to 2 without pan in a 1000 by 500 view the offset is (-500, -250), which leaves the centre
    // (500, 250) in place.
    t.offset = (pan + centre) - (imagePan + centre) * t.scale;
    return t;
}

int32_t GalaxyPlacement::hitTest (const std::vector<Hitbox>& hitboxes, const ImageTransform& t,
                                  juce::Point<float> pos) noexcept
{
    int32_t best = -1;
    float bestDistance = hitRadius;
    for (const auto& h : hitboxes)
    {
        // Measured after the transform, so the radius is in screen pixels at any zoom.
        const float d = t.apply ({ h.x, h.y }).getDistanceFrom (pos);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = h.id;
        }
    }
    return best;
}

int32_t GalaxyPlacement::sweep (const std::vector<Hitbox>& hitboxes, const ImageTransform& t, juce::Point<float> from,
                                juce::Point<float> to) noexcept
{
    const auto d = to - from;
    // The floor of 1 avoids dividing by zero when both ends coincide; the segment then acts as a
    // point.
    const float lengthSquared = std::max (d.x * d.x + d.y * d.y, 1.0f);
    int32_t best = -1;
    float bestDistance = sweepRadius;
    for (const auto& h : hitboxes)
    {
        const auto q = t.apply ({ h.x, h.y });
        const auto rel = q - from;
        const float along = juce::jlimit (0.0f, 1.0f, (rel.x * d.x + rel.y * d.y) / lengthSquared);
        const float distance = q.getDistanceFrom (from + d * along);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = h.id;
        }
    }
    return best;
}

bool GalaxyPlacement::zoomAbout (float& zoom, juce::Point<float>& pan, float factor, juce::Point<float> anchor,
                                 juce::Point<float> centre) noexcept
{
    const float next = juce::jlimit (minZoom, maxZoom, zoom * factor);
    if (next == zoom)
        return false;

    // Keeps the map point under the anchor where it is.
    const auto fromCentre = anchor - centre;
    // Uses the old zoom, so it must come before the assignment below. For an anchor 100 right of
    // the centre, no pan and zoom 1 to 1.3, pan becomes 100 - 130 = -30, and the point that would
    // move to 130 stays at 100.
    pan = fromCentre + (pan - fromCentre) * (next / zoom);
    zoom = next;
    if (next <= minZoom)
        pan = {};
    return true;
}
