// The waveform panel's painting: the rendered image moved and scaled to the current view,
// or the preview of the library's overview until one exists, and the layers over it.
#include "WaveformPanel.h"

#include "ThemeManager.h"
#include "Controllers/ActiveSampleController.h"
#include "Waveform/WaveformLaneLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// One cubic Bezier segment of a Catmull-Rom spline from points[k] to points[k + 1].
void catmullRomTo (juce::Path& path, const std::vector<juce::Point<float>>& p, int k, int step)
{
    const int n = (int) p.size();
    // Indices beyond either end repeat the end point, so the first and last segments need no
    // special case. The list must not be empty.
    const auto at = [&] (int i) { return p[(size_t) juce::jlimit (0, n - 1, i)]; };
    const auto p0 = at (k - step), p1 = at (k), p2 = at (k + step), p3 = at (k + 2 * step);
    // The tangent at a point is the line between its neighbours, and a sixth of it places the
    // control point. For x values 0, 10, 20 and 30 the middle segment gets controls at about 13.3
    // and 16.7, which is even motion along a straight line.
    const auto c1 = p1 + (p2 - p0) / 6.0f;
    const auto c2 = p2 - (p3 - p1) / 6.0f;
    path.cubicTo (c1, c2, p2);
}
} // namespace

// Appends a closed outline of the overview levels, mirrored about the centre line: the upper edge
// from left to right, then the lower edge back. With an empty area, range or duration the path is
// left untouched.
void WaveformPanel::appendPeakPreviewPath (juce::Path& path, const std::array<juce::uint8, 100>& levels,
                                           juce::Rectangle<int> area, double duration, double viewStart,
                                           double viewEnd, float gain, int yOffset)
{
    const int w = area.getWidth(), h = area.getHeight();
    if (duration <= 0.001 || viewStart >= viewEnd || h == 0 || w <= 0)
        return;

    const int first = juce::jlimit (0, 99, (int) std::floor (viewStart * 100.0 / duration));
    // Never below first, so at least one level is used and upper.front() below is valid even for a
    // tiny view.
    const int last = juce::jmax (first, juce::jmin ((int) std::ceil (viewEnd * 100.0 / duration), 99));
    // The height of one level step. In an area 200 high a level of 15 reaches 80 pixels from the
    // centre at gain 1. The cap takes over from gain 1.2, so at gain 2 it reaches 96 instead of
    // 160.
    const float a = juce::jmin (0.4f * (float) h * gain, 0.48f * (float) h) / 15.0f;
    const float c = (float) h * 0.5f + (float) yOffset;

    std::vector<juce::Point<float>> upper, lower;
    for (int i = first; i <= last; ++i)
    {
        // Level 0 lies at the start of the sample and level 99 at its end, so the full view spans
        // the whole width. Points outside the view are pulled to its edges.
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

// Draws the overview into previewImage and copies that to the screen, so plain repaints cost one
// image draw. The cache is checked against the size and waveformDirty but not against the view, so
// whoever changes the zoom or offset has to set waveformDirty for the preview to follow.
void WaveformPanel::paintPreview (juce::Graphics& g, const View& v, float gain)
{
    const int W = getWidth(), waveH = getWaveHeight();
    // Reads and clears the flag in one atomic step. setClipGainScalarDb is one of the places that
    // set it.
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
                // The same outline one pixel lower gives a faint edge beneath the waveform.
                appendPeakPreviewPath (outlineB, overviewPeaks, { W, waveH }, D, viewStart, viewEnd, gain, 1);
                const auto dark = ThemeManager::current().waveDark;
                // The outline is filled twice: its edge table, the bulk of a fill's cost, is
                // made once and filled as fillPath fills it (the image's bounds, no transform).
                const juce::EdgeTable outline (previewImage.getBounds(), outlineA, {});
                const auto fillOutline = [&] (juce::Colour colour)
                {
                    // The pixels are written directly, past the graphics context pg. The access
                    // ends with this call, before pg draws into the same image again.
                    const juce::Image::BitmapData data (previewImage, juce::Image::BitmapData::readWrite);
                    // The false argument blends the colour over the existing pixels instead of
                    // replacing them, which the partly covered edge pixels and the translucent
                    // first fill need.
                    juce::RenderingHelpers::EdgeTableFillers::renderSolidFill (outline, data, colour.getPixelARGB(), false,
                                                                               (juce::PixelARGB*) nullptr);
                };
                fillOutline (dark.withAlpha ((juce::uint8) 0x59));
                pg.setColour (dark.withAlpha ((juce::uint8) 0x12));
                pg.fillPath (outlineB);
                // The fill with the theme colour's own alpha comes last, over the two fainter
                // ones.
                fillOutline (dark);
            }
        }
        pg.setColour (centreLineColour.withAlpha ((juce::uint8) 0x40));
        pg.fillRect (0, (int) (waveH * 0.5), W, 1);
        waveformDirty = false;
    }
    g.drawImageAt (previewImage, 0, 0);
}

// Draws the rendered image if there is one and the preview otherwise. The saved state confines the
// mirroring to this method, so the layers painted afterwards start from the plain transform.
void WaveformPanel::paintWaveformImage (juce::Graphics& g, const View& v, bool reverse, float gain)
{
    const int W = getWidth(), waveH = getWaveHeight();
    juce::Graphics::ScopedSaveState state (g);
    if (reverse)
        g.addTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated ((float) W, 0.0f));

    if (pyramid != nullptr && renderer.hasImplementation() && waveformImage.isValid())
    {
        // The rendered image is coverage only: the theme's ink fills it.
        g.setColour (ThemeManager::current().waveDark);
        const double zImage = juce::jmax (imageViewZoom, 1.0);
        const double scale = v.zoom / zImage;
        // The distance from the image's start to the current view's start, in current pixels. An
        // image made at zoom 2 and offset 0.25, shown at zoom 4 and offset 0.3 in a width of 1000,
        // gets scale 2 and dx -200. Its pixel 100, which shows the time at 0.3, then lands at x =
        // 0.
        const double dx = v.zoom * W * (imageViewOffset - v.offset);
        // When view and size match, the image is copied pixel for pixel, which avoids resampling
        // blur. The small tolerances absorb rounding in the zoom and offset.
        if (std::abs (scale - 1.0) < 1e-9 && std::abs (dx) < 0.01 && waveformImage.getWidth() == W
            && waveformImage.getHeight() == waveH)
        {
            g.drawImageAt (waveformImage, 0, 0, true);
        }
        else
        {
            // An image of an earlier view stays under the times it shows until the next one.
            const float sx = (float) (scale * W / juce::jmax (waveformImage.getWidth(), 1));
            const float sy = (float) waveH / (float) juce::jmax (waveformImage.getHeight(), 1);
            g.drawImageTransformed (waveformImage, juce::AffineTransform::scale (sx, sy).translated ((float) dx, 0.0f), true);
        }
        return;
    }
    paintPreview (g, v, gain);
}

// Gives the image that paintWaveformImage draws, or null if there is none yet. Its test must stay
// the same as the one there, or the selection would be cut from a different image. The pointer
// refers to a member and is not owned by the caller.
const juce::Image* WaveformPanel::shownImage() const
{
    if (pyramid != nullptr && renderer.hasImplementation() && waveformImage.isValid())
        return &waveformImage;
    return previewImage.isValid() ? &previewImage : nullptr;
}

// Draws vertical lines at round bars, sample counts or times, depending on gridTimebase. For
// samples and times it takes the smallest listed step that keeps the lines about 60 pixels apart.
// The lines are not mirrored in reverse.
void WaveformPanel::paintGrid (juce::Graphics& g, double viewStart, double viewEnd, double span)
{
    const int W = getWidth(), waveH = getWaveHeight();
    const auto& palette = ThemeManager::current();
    g.setColour (palette.midGray.interpolatedWith (palette.textDim, 0.6f));
    const auto line = [&] (double t)
    {
        const double x = (t - viewStart) * W / span;
        if (x >= 0.0 && x <= W)
            g.fillRect ((int) x, 0, 1, waveH);
    };
    // The line helper divides by span, so this check has to come before its first use.
    if (span <= 1e-6)
        return;

    if (gridTimebase == 1)
    {
        // The sample's own tempo takes precedence over the transport's. If neither is known, there
        // are no bars to draw.
        const double bpm = sampleBpm > 0.0 ? sampleBpm : transportBpm;
        if (bpm <= 0.0)
            return;
        // A bar is four beats of 60 / bpm seconds, so 120 bpm gives 2 s.
        const double bar = 240.0 / bpm;
        // Bars less than 2 pixels apart would merge into a solid area, so none are drawn. Bars of
        // 2 s in a view of 1200 s and 1000 pixels are about 1.7 pixels apart and are left out.
        if (bar * W / span < 2.0)
            return;
        // Starts at the first bar at or after the view's start: with 2 s bars and a view from 5 s,
        // that is 6 s.
        for (double t = std::ceil (viewStart / bar) * bar; t <= viewEnd; t += bar)
            line (t);
        return;
    }

    double step = 0.0;
    // Without a known sample rate this timebase falls through to the time steps below.
    if (gridTimebase == 2 && gridSampleRate > 0.0)
    {
        static const double sampleSteps[] = { 100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000,
                                              250000, 500000, 1000000, 2500000 };
        // The number of samples in about 60 pixels. At 44100 Hz, 10 s in 1200 pixels gives 22050,
        // so the step becomes 25000 samples. The list must stay in ascending order, since the
        // first match is taken.
        const double target = gridSampleRate * span / juce::jmax (W / 60.0, 1.0);
        double samples = 5000000.0;
        for (double s : sampleSteps)
            if (s >= target)
            {
                samples = s;
                break;
            }
        step = samples / gridSampleRate;
        if (step <= 1e-9)
            return;
    }
    else
    {
        static const double timeSteps[] = { 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60, 120, 300, 600 };
        const double target = 60.0 * span / W;
        // Used when even the largest listed step is too small. A view of 10 s in 1200 pixels has a
        // target of 0.5 s and takes exactly that step.
        step = 1800.0;
        for (double s : timeSteps)
            if (s >= target)
            {
                step = s;
                break;
            }
    }
    // Adding the step repeatedly gathers rounding error, so the limit has a little slack to keep a
    // line at the very end. The line helper drops whatever falls outside the panel.
    for (double t = std::ceil (viewStart / step) * step; t <= viewEnd + 0.01 * step; t += step)
        line (t);
}

// Paints the selected range over the waveform. It uses controller without a check, which paint has
// made beforehand. Start and end may come in either order, and a range of 0.01 s or less counts as
// no selection.
void WaveformPanel::paintSelection (juce::Graphics& g, bool reverse)
{
    const int W = getWidth(), waveH = getWaveHeight();
    const auto& c = *controller;
    if (std::abs (c.selectionEnd - c.selectionStart) <= 0.01)
        return;
    const float x1 = (float) xOfTime (juce::jmin (c.selectionStart, c.selectionEnd));
    const float x2 = (float) xOfTime (juce::jmax (c.selectionStart, c.selectionEnd));
    const juce::Rectangle<int> r ((int) std::floor (x1), 0, (int) std::ceil (x2 - x1), waveH);

    // The two clip regions set below would otherwise cut off the layers painted later.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (r);
    g.setColour (juce::Colour (0xFF404040));
    g.fillRect (r);
    if (const auto* image = shownImage())
    {
        // The selected part shows the waveform white on dark grey.
        auto t = juce::AffineTransform::scale ((float) W / (float) juce::jmax (image->getWidth(), 1),
                                               (float) waveH / (float) juce::jmax (image->getHeight(), 1));
        // The scaling to the panel comes first and the mirroring second, since the mirror is about
        // the panel's width and not the image's.
        if (reverse)
            t = t.followedBy (juce::AffineTransform::scale (-1.0f, 1.0f).translated ((float) W, 0.0f));
        // The image's alpha becomes the mask, so the white fill takes on its shape within the
        // selected range.
        g.reduceClipRegion (*image, t);
        g.setColour (juce::Colours::white);
        g.fillRect (r);
    }
}

// Marks the stored clip positions, which are fractions of the duration: 0.5 in a sample of 10 s is
// at 5 s. In reverse the whole layer is mirrored by the transform, so the positions and the pixel
// test work on unmirrored x.
void WaveformPanel::paintClipMarks (juce::Graphics& g, double viewStart, double viewEnd, double duration, bool reverse)
{
    if (clipPositions.empty())
        return;
    const int W = getWidth(), waveH = getWaveHeight();
    juce::Graphics::ScopedSaveState state (g);
    if (reverse)
        g.addTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated ((float) W, 0.0f));
    g.setColour (juce::Colour (0xFFFF3B30));
    // At most two lanes are marked, and one is assumed until a pyramid exists.
    const size_t lanes = pyramid != nullptr ? juce::jmin ((size_t) 2, pyramid->channels.size()) : 1;
    const auto rects = WaveformLaneLayout::build (waveH, lanes);
    // Positions ascend; many fall on one pixel when zoomed out, and one mark there is enough.
    int lastHalfPixel = std::numeric_limits<int>::min();
    for (float p : clipPositions)
    {
        const double t = p * duration;
        if (t < viewStart || t > viewEnd)
            continue;
        const double x = xOfTime (t);
        if (x < 0.0 || x >= W)
            continue;
        // Marks are told apart by half pixels: x = 100.2 and 100.4 both give 200 and share one
        // mark, while 100.6 gives 201 and gets its own. Comparing with the last mark alone is
        // enough because the positions ascend.
        const int halfPixel = (int) std::floor (x * 2.0);
        if (halfPixel == lastHalfPixel)
            continue;
        lastHalfPixel = halfPixel;
        for (const auto& lane : rects)
            for (int row : { lane.top - 3, lane.top, lane.top + lane.height - 3 })
                g.fillRect (juce::Rectangle<float> ((float) x - 0.5f, (float) row, 1.0f, 3.0f));
    }
}

// Paints the fade areas and their handles from cached paths. The cache key holds each value the
// paths are built from, so a new input to the geometry must be added both to the comparison and to
// the stored copy.
void WaveformPanel::paintFades (juce::Graphics& g, double viewStart, double viewEnd, double duration)
{
    const int W = getWidth(), waveH = getWaveHeight();
    const auto& c = *controller;
    auto& f = fadeCache;
    if (f.fadeIn != c.fadeIn || f.fadeOut != c.fadeOut || f.viewStart != viewStart || f.viewEnd != viewEnd
        || f.duration != duration || f.width != W || f.height != waveH)
    {
        f.fadeIn = c.fadeIn;
        f.fadeOut = c.fadeOut;
        f.viewStart = viewStart;
        f.viewEnd = viewEnd;
        f.duration = duration;
        f.width = W;
        f.height = waveH;
        f.fadeInRegion.clear();
        f.fadeOutRegion.clear();
        f.fadeInHandle.clear();
        f.fadeOutHandle.clear();
        // A negative x stands for no fade; the fills below test for it.
        f.fadeInX = f.fadeOutX = -1.0f;

        if (c.fadeIn > 0.001)
        {
            f.fadeInX = (float) xOfTime (c.fadeIn);
            // The triangle covers the corner above the line that rises from the bottom left to the
            // top at the fade's end, which is the part the fade takes away. The fade out mirrors
            // this on the right.
            f.fadeInRegion.addTriangle (0.0f, (float) waveH, f.fadeInX, 0.0f, 0.0f, 0.0f);
        }
        if (c.fadeOut > 0.001)
        {
            f.fadeOutX = (float) xOfTime (duration - c.fadeOut);
            f.fadeOutRegion.addTriangle ((float) W, (float) waveH, f.fadeOutX, 0.0f, (float) W, 0.0f);
        }
        // Without a fade the handle stays at the panel's edge, so there is still something to see
        // and take hold of.
        const float hx = f.fadeInX >= 0.0f ? f.fadeInX : 0.0f;
        f.fadeInHandle.addTriangle (hx, 1.0f, hx, 17.0f, hx + 10.0f, 9.0f);
        const float kx = f.fadeOutX >= 0.0f ? f.fadeOutX : (float) W;
        f.fadeOutHandle.addTriangle (kx, 1.0f, kx, 17.0f, kx - 10.0f, 9.0f);
    }

    g.setColour (inkColour.withAlpha ((juce::uint8) 0x33));
    if (f.fadeInX >= 0.0f)
        g.fillPath (f.fadeInRegion);
    if (f.fadeOutX >= 0.0f)
        g.fillPath (f.fadeOutRegion);

    const juce::PathStrokeType outline (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    for (const auto& [handle, length] : { std::pair<const juce::Path*, double> { &f.fadeInHandle, c.fadeIn },
                                          std::pair<const juce::Path*, double> { &f.fadeOutHandle, c.fadeOut } })
    {
        // A handle whose fade has no length is drawn at 60 percent opacity.
        g.setColour (length > 0.001 ? inkColour : inkColour.withAlpha ((juce::uint8) 0x99));
        g.fillPath (*handle);
        g.setColour (juce::Colours::white);
        g.strokePath (*handle, outline);
    }
}

// Draws the transients in two passes: first all visible ones from a cached path in one colour,
// then those that are grabbed, hovered or selected again on top. Hovering therefore does not
// rebuild the cached paths.
void WaveformPanel::paintTransients (juce::Graphics& g, double viewStart, double viewEnd, bool reverse)
{
    const auto& c = *controller;
    if (! transientsVisible || c.transients.empty())
        return;
    const int W = getWidth(), waveH = getWaveHeight();
    const auto& list = c.transients;
    // The binary search needs the transients in ascending order, as does the loop's stop at the
    // view's end.
    const auto firstVisible = std::lower_bound (list.begin(), list.end(), viewStart);
    const auto xOf = [&] (double t)
    {
        const float x = (float) xOfTime (t);
        // Mirrors x by hand, as no transform is set here. The limit keeps a line at the view's
        // start visible: in a width of 1000, x = 0 would land at 1000, just outside, and is moved
        // to 999.
        return reverse ? juce::jlimit (0.0f, (float) (W - 1), (float) W - x) : x;
    };

    auto& cache = transientCache;
    // The key does not include the transients themselves, so whoever changes the list has to set
    // transientOverlayDirty.
    if (transientOverlayDirty || cache.width != W || cache.height != waveH || cache.viewStart != viewStart
        || cache.viewEnd != viewEnd || cache.reverse != reverse)
    {
        cache.width = W;
        cache.height = waveH;
        cache.viewStart = viewStart;
        cache.viewEnd = viewEnd;
        cache.reverse = reverse;
        cache.lines.clear();
        cache.heads.clear();
        for (auto it = firstVisible; it != list.end() && *it <= viewEnd; ++it)
        {
            const float x = xOf (*it);
            cache.lines.startNewSubPath (x, 0.0f);
            cache.lines.lineTo (x, (float) waveH);
            cache.heads.addTriangle (x - 3.0f, 0.0f, x + 3.0f, 0.0f, x, 5.0f);
        }
        transientOverlayDirty = false;
    }

    static const juce::PathStrokeType kMarkerStroke (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    g.setColour (inkColour.withAlpha ((juce::uint8) 0x61));
    g.strokePath (cache.lines, kMarkerStroke);
    g.fillPath (cache.heads);

    const bool hasSelection = std::abs (c.selectionEnd - c.selectionStart) > 0.01;
    // The selection's edges stay unmirrored, as paintSelection draws them, and are compared with
    // the mirrored x the line is actually drawn at.
    const float x1 = (float) xOfTime (juce::jmin (c.selectionStart, c.selectionEnd));
    const float x2 = (float) xOfTime (juce::jmax (c.selectionStart, c.selectionEnd));
    for (auto it = firstVisible; it != list.end() && *it <= viewEnd; ++it)
    {
        // The index counts from the start of the whole list, not from the first visible transient,
        // because hoveredTransient and dragTransientIndex do so too.
        const int i = (int) (it - list.begin());
        const float x = xOf (*it);
        const bool grabbed = i == hoveredTransient || (i == c.dragTransientIndex && c.dragMode == MoveTransient);
        if (grabbed)
            g.setColour (juce::Colours::orange);
        else if (hasSelection && x >= x1 - 0.5f && x <= x2 + 0.5f)
            g.setColour (juce::Colours::white);
        else
            continue;
        g.fillRect ((int) x, 0, 1, waveH);
        juce::Path head;
        head.addTriangle (x - 3.0f, 0.0f, x + 3.0f, 0.0f, x, 5.0f);
        g.fillPath (head);
    }
}

// Draws the envelope as straight segments with a dot at each point. Points outside the view stay
// in the path, so a segment that crosses the panel's edge keeps its slope.
void WaveformPanel::paintClipGainLine (juce::Graphics& g, double duration)
{
    if (! clipGainLineShown || clipGainPoints.empty())
        return;
    const int W = getWidth(), halfH = getHeight() / 2;
    // The view callbacks may be unset; the whole sample is then shown, at zoom 1 and offset 0.
    const double z = juce::jmax (getZoom ? getZoom() : 1.0, 0.0001), o = getViewOffset ? getViewOffset() : 0.0;
    const auto pointAt = [&] (const EnvPt& p)
    {
        const float x = (float) ((p.t - o * duration) * W * z / duration);
        // 12 dB lies at y = 18 and -36 dB at half the panel's height, with values beyond held at
        // those limits. In a panel 236 high, -12 dB gives 18 + 0.5 * 100 = 68.
        const float y = 18.0f + juce::jlimit (0.0f, 1.0f, (12.0f - p.db) / 48.0f) * (float) (halfH - 18);
        return juce::Point<float> (x, y);
    };

    juce::Path line;
    line.startNewSubPath (pointAt (clipGainPoints.front()));
    for (size_t i = 1; i < clipGainPoints.size(); ++i)
        line.lineTo (pointAt (clipGainPoints[i]));
    g.setColour (ThemeManager::current().text);
    g.strokePath (line, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    for (const auto& p : clipGainPoints)
    {
        const auto centre = pointAt (p);
        g.fillEllipse (centre.x - 3.0f, centre.y - 3.0f, 6.0f, 6.0f);
    }
}

void WaveformPanel::paintMarkers (juce::Graphics& g, double duration)
{
    if (markers.empty())
        return;
    const int W = getWidth();
    const double z = juce::jmax (getZoom ? getZoom() : 1.0, 0.0001), o = getViewOffset ? getViewOffset() : 0.0;
    g.setColour (ThemeManager::current().text);
    for (const auto& m : markers)
    {
        const float x = (float) ((m.t - o * duration) * z * W / duration);
        // A head reaches 4 pixels to either side, so the margin of 8 keeps those that are partly
        // in view.
        if (x < -8.0f || x > (float) W + 8.0f)
            continue;
        juce::Path head;
        head.addTriangle (x, 6.0f, x - 4.0f, 0.0f, x + 4.0f, 0.0f);
        g.fillPath (head);
    }
}

// Paints from back to front, so the order of the calls decides what covers what: waveform, grid,
// selection, then the marks and lines. Reverse is handed just to the layers that mirror
// themselves.
void WaveformPanel::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
    const int W = getWidth(), waveH = getWaveHeight();
    // The layer methods dereference controller and divide by the width without checking, and rely
    // on this return.
    if (W < 2 || waveH < 2 || controller == nullptr)
        return;

    auto v = currentView();
    // An unknown duration becomes a tiny one, so the divisions by duration and span below stay
    // finite.
    if (v.duration <= 0.0)
        v.duration = 0.001;
    const double D = v.duration;
    const double viewStart = v.offset * D, span = D / v.zoom, viewEnd = viewStart + span;
    const float gain = getRenderGain();
    const auto& c = *controller;
    const bool reverse = c.reverse;

    paintWaveformImage (g, v, reverse, gain);
    paintGrid (g, viewStart, viewEnd, span);
    paintSelection (g, reverse);
    paintClipMarks (g, viewStart, viewEnd, D, reverse);

    // With two or more channels, the quarter lines are the centres of the two lanes and the
    // stronger middle line parts them: rows 50, 150 and 100 at a height of 200. A single lane has
    // just its centre line.
    if (pyramid != nullptr && pyramid->channels.size() >= 2)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
        g.fillRect (0, (int) (waveH / 4.0), W, 1);
        g.fillRect (0, (int) (3.0 * waveH / 4.0), W, 1);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xB2));
        g.fillRect (0, (int) (waveH / 2.0), W, 1);
    }
    else
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
        g.fillRect (0, (int) (waveH / 2.0), W, 1);
    }

    paintFades (g, viewStart, viewEnd, D);

    if (fileAvailable && c.transientThreshold > 0.005f)
    {
        // The threshold is shown as two lines at equal distances from the top and the bottom: 0.25
        // at a height of 200 gives rows 150 and 50.
        const float thr = juce::jmin (1.0f, c.transientThreshold);
        g.setColour (juce::Colours::orange);
        g.fillRect (0, (int) ((1.0f - thr) * waveH), W, 1);
        g.fillRect (0, (int) (thr * waveH), W, 1);
    }

    if (std::abs (c.selectionEnd - c.selectionStart) > 0.01)
    {
        const float x1 = (float) xOfTime (juce::jmin (c.selectionStart, c.selectionEnd));
        const float x2 = (float) xOfTime (juce::jmax (c.selectionStart, c.selectionEnd));
        g.setColour (juce::Colour (0xFFA3A3A3));
        g.fillRect (juce::Rectangle<float> (x1, 0.0f, 1.0f, (float) waveH));
        // Drawn one pixel to the left, so the right edge lies inside the selection.
        g.fillRect (juce::Rectangle<float> (x2 - 1.0f, 0.0f, 1.0f, (float) waveH));
    }

    paintTransients (g, viewStart, viewEnd, reverse);

    if (lastSeekSeconds >= 0.0)
    {
        // The limit keeps the line on the panel even if the place is out of view. At W - 2 the 3
        // pixel halo from x - 1 ends exactly at the right edge.
        const float x = juce::jlimit (0.0f, (float) (W - 2), (float) xOfTime (lastSeekSeconds));
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x99));
        g.fillRect (juce::Rectangle<float> (x - 1.0f, 0.0f, 3.0f, (float) waveH));
        g.setColour (juce::Colours::black);
        g.fillRect (juce::Rectangle<float> (x, 0.0f, 1.0f, (float) waveH));
    }

    // The hover line gives way to the seek line, to a hovered transient and to a running drag, so
    // it does not compete with them.
    if (hoverX >= 0.0f && lastSeekSeconds < 0.0 && hoveredTransient < 0 && c.dragMode == None)
    {
        g.setColour (juce::Colour (0xFFA3A3A3));
        g.fillRect (juce::Rectangle<float> (hoverX, 0.0f, 1.0f, (float) waveH));
    }

    paintClipGainLine (g, D);
    paintMarkers (g, D);

    // The transport's place; not mirrored, like the rulers' line.
    if (playheadSeconds >= 0.0)
    {
        const double x = xOfTime (playheadSeconds);
        // Unlike the seek line, the playhead is left out when it is outside the view rather than
        // held at the edge.
        if (x >= 0.0 && x <= W)
        {
            g.setColour (ThemeManager::current().text);
            g.fillRect (juce::Rectangle<float> ((float) x - 0.75f, 0.0f, 1.5f, (float) waveH));
        }
    }
}
