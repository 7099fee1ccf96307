/*
 * Fixes a start and a target view, then moves between them on timer ticks, passing the result to
 * the callback until progress reaches 1 or the timer is stopped.
 */
#include "WaveformZoomAnimator.h"

#include <cmath>

WaveformZoomAnimator::~WaveformZoomAnimator()
{
    stopTimer();
    onStep = nullptr;
}

void WaveformZoomAnimator::zoomTo (double fromZoom, double fromOffset, double toZoom, double anchorFraction,
                                   std::function<void (double, double)> step)
{
    startZoom = fromZoom;
    startOffset = fromOffset;
    targetZoom = juce::jlimit (1.0, maxZoom, toZoom);
    if (targetZoom <= 1.0)
    {
        targetOffset = 0.0;
    }
    else
    {
        const double a = juce::jlimit (0.0, 1.0, anchorFraction);
        // Keeps offset + a / zoom constant: from zoom 1, offset 0 to zoom 4 at a = 0.5 gives
        // 0.375, within the 0.75 limit.
        targetOffset = juce::jlimit (0.0, 1.0 - 1.0 / targetZoom,
                                     fromOffset + a / juce::jmax (fromZoom, 1.0) - a / targetZoom);
    }
    progress = 0.0;
    onStep = std::move (step);
    startTimer (tickMs);
}

void WaveformZoomAnimator::stop()
{
    stopTimer();
}

void WaveformZoomAnimator::advance()
{
    progress += progressPerTick;
    if (progress >= 1.0)
    {
        progress = 1.0;
        // Stopped before the callback runs, so an animation started there keeps its timer.
        stopTimer();
    }
    if (! onStep)
        return;

    const double e = 1.0 - std::pow (1.0 - progress, 3.0);
    const double zoom = startZoom + (targetZoom - startZoom) * e;
    // Bounded by the zoom of this step, not the target's, so the view stays inside the file.
    const double offset = juce::jlimit (0.0, juce::jmax (0.0, 1.0 - 1.0 / juce::jmax (zoom, 1.0)),
                                        startOffset + (targetOffset - startOffset) * e);
    // The callback may start a new animation; it gets its own copy of the numbers.
    auto step = onStep;
    step (zoom, offset);
}
