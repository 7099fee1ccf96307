// The eased wheel zoom: where it goes, how it gets there in ten steps, and its limits.
#include "UI/WaveformZoomAnimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
struct Step
{
    double zoom, offset;
};

std::vector<Step> run (WaveformZoomAnimator& a)
{
    std::vector<Step> steps;
    while (a.isRunning() && steps.size() < 100)
    {
        a.advance();
        steps.push_back ({ 0, 0 });
    }
    return steps;
}
} // namespace

TEST (UIWaveformZoomAnimator, StepsEaseToTheTargetKeepingTheAnchorStill)
{
    WaveformZoomAnimator a;
    std::vector<Step> steps;
    const auto record = [&] (double z, double o) { steps.push_back ({ z, o }); };

    // Zoom 1 -> 2 about the middle: the point at 0.5 stays put, so the offset ends at 0.25.
    a.zoomTo (1.0, 0.0, 2.0, 0.5, record);
    EXPECT_DOUBLE_EQ (a.getTargetOffset(), 0.25);
    while (a.isRunning())
        a.advance();
    ASSERT_EQ (steps.size(), 10u);
    EXPECT_DOUBLE_EQ (steps.back().zoom, 2.0);
    EXPECT_DOUBLE_EQ (steps.back().offset, 0.25);
    // Cubic ease-out: the first of ten steps already covers 1 - (43/48)^3 of the way.
    const double e1 = 1.0 - std::pow (1.0 - 5.0 / 48.0, 3.0);
    EXPECT_NEAR (steps[0].zoom, 1.0 + e1, 1e-12);
    for (size_t i = 1; i < steps.size(); ++i)
        EXPECT_GT (steps[i].zoom, steps[i - 1].zoom);

    // From a zoomed view, anchored at the right edge: the file's end stays at the edge.
    struct Case { double z0, o0, target, anchor, zoom, offset; };
    for (const auto& c : { Case { 4.0, 0.75, 8.0, 1.0, 8.0, 0.875 },   // right edge kept
                           Case { 4.0, 0.5, 0.5, 0.3, 1.0, 0.0 },      // below 1: whole file
                           Case { 2.0, 0.1, 1.0e9, 0.0, WaveformZoomAnimator::maxZoom, 0.1 },
                           Case { 2.0, 0.5, 4.0, 1.0, 4.0, 0.75 } })
    {
        a.zoomTo (c.z0, c.o0, c.target, c.anchor, {});
        EXPECT_DOUBLE_EQ (a.getTargetZoom(), c.zoom) << c.target;
        EXPECT_NEAR (a.getTargetOffset(), c.offset, 1e-12) << c.target;
        EXPECT_EQ (run (a).size(), 10u);
    }
}

TEST (UIWaveformZoomAnimator, ARestartReplacesTheCallbackAndStopHolds)
{
    WaveformZoomAnimator a;
    int first = 0, second = 0;
    a.zoomTo (1.0, 0.0, 4.0, 0.5, [&] (double, double) { ++first; });
    a.advance();
    a.zoomTo (2.0, 0.2, 8.0, 0.5, [&] (double, double) { ++second; });
    EXPECT_DOUBLE_EQ (a.getProgress(), 0.0);
    a.advance();
    EXPECT_EQ (first, 1);
    EXPECT_EQ (second, 1);
    a.stop();
    EXPECT_FALSE (a.isRunning());
}
