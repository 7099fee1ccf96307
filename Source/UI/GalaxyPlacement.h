#pragma once

#include "Controllers/GalaxyDot.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

// The arithmetic of the galaxy map, apart from any component: sampling a result set
// down to the map's limit, placing dots by sound, and the mapping between placed dots,
// the cached dot image and the screen, with the hit tests over drawn dots.
// Pure functions; any thread.
struct GalaxyPlacement
{
    static constexpr int maxDots = 15000;
    static constexpr unsigned int samplingSeed = 42;
    static constexpr float hitRadius = 35.0f;
    static constexpr float sweepRadius = 48.0f;

    // Placed dots always span {0, 1, 0, 1}.
    struct Bounds
    {
        float xMin = 0.0f, xMax = 1.0f, yMin = 0.0f, yMax = 1.0f;
    };

    // One drawn dot at its position in the cached image.
    struct Hitbox
    {
        float x = 0.0f, y = 0.0f;
        int32_t id = -1;
    };

    // More than maxDots: a selection sample of maxDots (fixed seed), in the given order.
    static std::vector<GalaxyDot> sampleDown (const std::vector<GalaxyDot>& dots);

    // Ranks across by centroid and upwards by noisiness, pulls towards the category's
    // anchor and spreads by a jitter from the id; x and y become 0..1, order kept.
    static std::vector<GalaxyDot> place (const std::vector<GalaxyDot>& dots);

    // The horizontal anchor of a category code; 0.5 for none.
    static float categoryAnchor (int category) noexcept;
    // 0..1 from the id; `salt` picks the horizontal or vertical stream.
    static float jitter (int32_t id, uint32_t salt) noexcept;
    static constexpr uint32_t jitterSaltX = 2017733648u;
    static constexpr uint32_t jitterSaltY = 2522182250u;

    // Normalised position of a placed dot within its bounds.
    static juce::Point<float> normalised (const GalaxyDot& dot, const Bounds& bounds) noexcept;
    // Where a placed dot shows in a view of this size at this zoom and pan.
    static juce::Point<float> screenPoint (const GalaxyDot& dot, const Bounds& bounds, float width, float height,
                                           float zoom, juce::Point<float> pan) noexcept;

    // The cached image, rendered at (imageZoom, imagePan), shown at (zoom, pan):
    // screen = scale * image + offset.
    struct ImageTransform
    {
        float scale = 1.0f;
        juce::Point<float> offset;
        juce::Point<float> apply (juce::Point<float> p) const noexcept { return p * scale + offset; }
        bool isIdentity() const noexcept { return scale == 1.0f && offset.isOrigin(); }
    };
    static ImageTransform imageToScreen (float width, float height, float zoom, juce::Point<float> pan,
                                         float imageZoom, juce::Point<float> imagePan) noexcept;

    // The nearest drawn dot strictly within hitRadius of `pos`, earlier on ties; -1 none.
    static int32_t hitTest (const std::vector<Hitbox>& hitboxes, const ImageTransform& t, juce::Point<float> pos) noexcept;
    // The nearest drawn dot strictly within sweepRadius of the segment from -> to; -1 none.
    static int32_t sweep (const std::vector<Hitbox>& hitboxes, const ImageTransform& t, juce::Point<float> from,
                          juce::Point<float> to) noexcept;

    // A zoom step by `factor` about `anchor`, zoom kept within 1..20; false when the zoom
    // does not change. At 1 the map is centred again.
    static bool zoomAbout (float& zoom, juce::Point<float>& pan, float factor, juce::Point<float> anchor,
                           juce::Point<float> centre) noexcept;
    static constexpr float minZoom = 1.0f, maxZoom = 20.0f;
};
