// The waveform panel's painting: the rendered image moved and scaled to the current view,
// or the preview of the library's overview until one exists, and the layers over it.
#include "WaveformPanel.h"

#include "ThemeManager.h"
#include "Controllers/ActiveSampleController.h"

#include <cmath>

namespace
{
// One cubic Bezier segment of a Catmull-Rom spline from points[k] to points[k + 1].
void catmullRomTo (juce::Path& path, const std::vector<juce::Point<float>>& p, int k, int step)
{
    const int n = (int) p.size();
    const auto at = [&] (int i) { return p[(size_t) juce::jlimit (0, n - 1, i)]; };
    const auto p0 = at (k - step), p1 = at (k), p2 = at (k + step), p3 = at (k + 2 * step);
    const auto c1 = p1 + (p2 - p0) / 6.0f;
    const auto c2 = p2 - (p3 - p1) / 6.0f;
    path.cubicTo (c1, c2, p2);
}
} // namespace

void WaveformPanel::appendPeakPreviewPath (juce::Path& path, const std::array<juce::uint8, 100>& levels,
                                           juce::Rectangle<int> area, double duration, double viewStart,
                                           double viewEnd, float gain, int yOffset)
{
    const int w = area.getWidth(), h = area.getHeight();
    if (duration <= 0.001 || viewStart >= viewEnd || h == 0 || w <= 0)
        return;

    const int first = juce::jlimit (0, 99, (int) std::floor (viewStart * 100.0 / duration));
    const int last = juce::jmax (first, juce::jmin ((int) std::ceil (viewEnd * 100.0 / duration), 99));
    const float a = juce::jmin (0.4f * (float) h * gain, 0.48f * (float) h) / 15.0f;
    const float c = (float) h * 0.5f + (float) yOffset;

    std::vector<juce::Point<float>> upper, lower;
    for (int i = first; i <= last; ++i)
    {
        const float x = (float) juce::jlimit (0.0, (double) w, (i * duration / 99.0 - viewStart) * w / (viewEnd - viewStart));
        const float y = (float) levels[(size_t) i] * a;
        upper.push_back ({ x, c - y });
        lower.push_back ({ x, c + y });
    }

    path.startNewSubPath (upper.front());
    const int n = (int) upper.size();
    if (n >= 2)
    {
        for (int k = 0; k + 1 < n; ++k)
            catmullRomTo (path, upper, k, 1);
        // Back along the lower edge; its first segment starts at the last upper point.
        for (int k = n - 1; k > 0; --k)
            catmullRomTo (path, lower, k, -1);
    }
    path.closeSubPath();
}

void WaveformPanel::paintPreview (juce::Graphics& g, const View& v, float gain)
{
    const int W = getWidth(), waveH = getWaveHeight();
    const bool dirty = waveformDirty.exchange (false);
    const bool sized = previewImage.isValid() && previewImage.getWidth() == W && previewImage.getHeight() == waveH;

    if (! sized || dirty)
    {
        if (! sized)
            previewImage = juce::Image (juce::Image::ARGB, W, waveH, true);
        else if (! fileAvailable)
            previewImage.clear (previewImage.getBounds());

        juce::Graphics pg (previewImage);
        if (fileAvailable)
        {
            pg.fillAll (backgroundColour);
            if (hasOverview)
            {
                const double D = juce::jmax (v.duration, 0.001);
                const double viewStart = v.offset * D, viewEnd = viewStart + D / v.zoom;
                juce::Path outlineA, outlineB;
                appendPeakPreviewPath (outlineA, overviewPeaks, { W, waveH }, D, viewStart, viewEnd, gain, 0);
                appendPeakPreviewPath (outlineB, overviewPeaks, { W, waveH }, D, viewStart, viewEnd, gain, 1);
                const auto dark = ThemeManager::current().waveDark;
                pg.setColour (dark.withAlpha ((juce::uint8) 0x59));
                pg.fillPath (outlineA);
                pg.setColour (dark.withAlpha ((juce::uint8) 0x12));
                pg.fillPath (outlineB);
                pg.setColour (dark);
                pg.fillPath (outlineA);
            }
        }
        pg.setColour (centreLineColour.withAlpha ((juce::uint8) 0x40));
        pg.fillRect (0, (int) (waveH * 0.5), W, 1);
        waveformDirty = false;
    }
    g.drawImageAt (previewImage, 0, 0);
}

void WaveformPanel::paintWaveformImage (juce::Graphics& g, const View& v, bool reverse, float gain)
{
    const int W = getWidth(), waveH = getWaveHeight();
    juce::Graphics::ScopedSaveState state (g);
    if (reverse)
        g.addTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated ((float) W, 0.0f));

    if (pyramid != nullptr && renderer.hasImplementation() && waveformImage.isValid())
    {
        const double zImage = juce::jmax (imageViewZoom, 1.0);
        const double scale = v.zoom / zImage;
        const double dx = v.zoom * W * (imageViewOffset - v.offset);
        if (std::abs (scale - 1.0) < 1e-9 && std::abs (dx) < 0.01 && waveformImage.getWidth() == W
            && waveformImage.getHeight() == waveH)
        {
            g.drawImageAt (waveformImage, 0, 0);
        }
        else
        {
            // An image of an earlier view stays under the times it shows until the next one.
            const float sx = (float) (scale * W / juce::jmax (waveformImage.getWidth(), 1));
            const float sy = (float) waveH / (float) juce::jmax (waveformImage.getHeight(), 1);
            g.drawImageTransformed (waveformImage, juce::AffineTransform::scale (sx, sy).translated ((float) dx, 0.0f));
        }
        return;
    }
    paintPreview (g, v, gain);
}

void WaveformPanel::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
    const int W = getWidth(), waveH = getWaveHeight();
    if (W < 2 || waveH < 2 || controller == nullptr)
        return;

    auto v = currentView();
    if (v.duration <= 0.0)
        v.duration = 0.001;
    const float gain = getRenderGain();
    const bool reverse = controller->reverse;

    paintWaveformImage (g, v, reverse, gain);

    // The transport's place; not mirrored, like the rulers' line.
    if (playheadSeconds >= 0.0)
    {
        const double x = xOfTime (playheadSeconds);
        if (x >= 0.0 && x <= W)
        {
            g.setColour (ThemeManager::current().text);
            g.fillRect (juce::Rectangle<float> ((float) x - 0.75f, 0.0f, 1.5f, (float) waveH));
        }
    }
}
