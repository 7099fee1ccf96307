// The waveform minimap: its view window, clicks and drags that ask for a new offset, and
// render coalescing.
#include "Support/TestSupport.h"
#include "UI/WaveformMinimap.h"
#include "Waveform/WaveformTestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
juce::MouseEvent eventAt (juce::Component& c, float x, float downX)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, 14.0f }, {},
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                             { downX, 14.0f }, now, 1, false);
}

struct Strip
{
    Strip (double zoom, double offset) : z (zoom), o (offset)
    {
        strip.getZoom = [this] { return z; };
        strip.getViewOffset = [this] { return o; };
        strip.onViewOffsetRequested = [this] (double v) { requests.push_back (v); };
        strip.setSize (200, 28);
    }
    void press (float x) { strip.mouseDown (eventAt (strip, x, x)); }
    void drag (float from, float to) { strip.mouseDrag (eventAt (strip, to, from)); }

    double z, o;
    std::vector<double> requests;
    WaveformMinimap strip;
};
} // namespace

TEST (UIWaveformMinimap, ViewWindowAndItsPainting)
{
    Strip whole (1.0, 0.0);
    EXPECT_GE (whole.strip.getViewWindow().visible, 0.999);
    const auto plain = whole.strip.createComponentSnapshot (whole.strip.getLocalBounds());
    EXPECT_EQ (plain.getPixelAt (5, 14), juce::Colour (0xFFFAFAFA)); // no dimming, no bars

    Strip zoomed (4.0, 0.9);
    const auto w = zoomed.strip.getViewWindow();
    EXPECT_DOUBLE_EQ (w.left, 0.75); // clamped
    EXPECT_FLOAT_EQ (w.x, 150.0f);
    EXPECT_FLOAT_EQ (w.width, 50.0f);
    const auto image = zoomed.strip.createComponentSnapshot (zoomed.strip.getLocalBounds());
    EXPECT_LT (image.getPixelAt (150, 14).getBrightness(), 0.2f); // edge bar
    EXPECT_LT (image.getPixelAt (10, 14).getBrightness(), 0.97f); // dimmed outside
    EXPECT_EQ (image.getPixelAt (175, 14), juce::Colour (0xFFFAFAFA)); // the window itself
    EXPECT_LT (image.getPixelAt (175, 0).getBrightness(), 0.97f); // top separator
}

TEST (UIWaveformMinimap, ClicksBesideTheWindowJumpAndDragsMoveIt)
{
    Strip s (4.0, 0.5);
    s.press (20.0f); // 10 % of the width
    s.press (190.0f); // 95 %
    ASSERT_EQ (s.requests.size(), 2u);
    EXPECT_DOUBLE_EQ (s.requests[0], 0.0);
    EXPECT_DOUBLE_EQ (s.requests[1], 0.75);
    s.drag (190.0f, 100.0f); // the press was beside the window: no drag
    EXPECT_EQ (s.requests.size(), 2u);

    // The window spans 100 .. 150: press inside it and move a tenth of the width.
    s.requests.clear();
    s.press (120.0f);
    EXPECT_TRUE (s.requests.empty());
    s.drag (120.0f, 140.0f);
    ASSERT_EQ (s.requests.size(), 1u);
    EXPECT_NEAR (s.requests[0], 0.6, 1e-12);
    s.drag (120.0f, 400.0f);
    EXPECT_DOUBLE_EQ (s.requests.back(), 0.75);
    s.drag (120.0f, -400.0f);
    EXPECT_DOUBLE_EQ (s.requests.back(), 0.0);
    s.strip.mouseUp (eventAt (s.strip, 0.0f, 120.0f));
    s.drag (120.0f, 140.0f);
    EXPECT_EQ (s.requests.size(), 3u);
}

TEST (UIWaveformMinimap, RequestsDuringARenderCollapseIntoOne)
{
    Strip s (1.0, 0.0);
    s.strip.pyramid = pyramidOf ({ testSignal (44100, 0.3f) }, 32);
    ASSERT_TRUE (s.strip.getRenderer().hasImplementation());

    WaveformMetalRenderer::setDeviceHeldForTesting (true);
    s.strip.kickAsyncRender();
    EXPECT_EQ (s.strip.getRendersStarted(), 1);
    s.strip.setSize (300, 28);
    s.strip.setSize (400, 28);
    s.strip.kickAsyncRender();
    EXPECT_EQ (s.strip.getRendersStarted(), 1);
    WaveformMetalRenderer::setDeviceHeldForTesting (false);

    // The first image (the old size) is taken and drawn scaled until the follow-up lands.
    ASSERT_TRUE (pumpUntil ([&] { return s.strip.image.isValid(); }));
    ASSERT_TRUE (pumpUntil ([&] { return ! s.strip.isRenderInFlight() && s.strip.image.getWidth() == 400; }));
    EXPECT_EQ (s.strip.getRendersStarted(), 2);
    // The waveform's ink shows over the background in every column.
    const auto snap = s.strip.createComponentSnapshot (s.strip.getLocalBounds());
    for (int x = 10; x < 400; x += 39)
    {
        float darkest = 1.0f;
        for (int y = 1; y < 28; ++y)
            darkest = std::min (darkest, snap.getPixelAt (x, y).getBrightness());
        EXPECT_LT (darkest, 0.5f) << x;
    }

    // No pyramid or no device: no render at all.
    WaveformMetalRenderer::setDeviceDisabledForTesting (true);
    Strip none (1.0, 0.0);
    WaveformMetalRenderer::setDeviceDisabledForTesting (false);
    none.strip.pyramid = s.strip.pyramid;
    none.strip.kickAsyncRender();
    EXPECT_EQ (none.strip.getRendersStarted(), 0);
    s.strip.pyramid = nullptr;
    s.strip.kickAsyncRender();
    EXPECT_EQ (s.strip.getRendersStarted(), 2);
}
