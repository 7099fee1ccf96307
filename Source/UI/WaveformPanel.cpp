// The waveform panel's construction, layout and editing gestures: seek, selection with
// snapping, fade handles, transients, wheel, nudge and tab.
#include "WaveformPanel.h"

#include "RulerGeometry.h"
#include "Platform/ThreadStopping.h"
#include "Audio/AudioEngine.h"
#include "Controllers/ActiveSampleController.h"
#include "Database/DatabaseManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// In seconds. A range shorter than this is treated as a click: mouseUp collapses it to 0, 0, and
// its edges can't be grabbed.
constexpr double minSelection = 0.01;
// Screen pixels, turned into seconds at the current zoom by nearestTransientWithin, so a marker is
// equally easy to hit at any zoom.
constexpr double transientHitPixels = 5.0;
constexpr double selectionEdgePixels = 10.0;
constexpr float fadeHandleWidth = 10.0f;
// A share of the whole duration, not of the visible range: in a 10 s file a transient attracts
// from less than 0.2 s away, however far the view is zoomed in.
constexpr double snapTransientFraction = 0.02;

// Shared by mouseMove and mouseDown, so the pointing hand shows on exactly the rows where a press
// can grab a fade handle.
bool inFadeHandleRows (int y)
{
    return y >= 1 && y <= 16;
}
} // namespace

WaveformPanel::WaveformPanel (ActiveSampleController* controllerToUse, AudioEngine& engineToUse,
                              DatabaseManager& databaseToUse, juce::AudioFormatManager& formats)
    : controller (controllerToUse), engine (engineToUse), database (databaseToUse), formatManager (formats)
{
    // An opaque component promises JUCE that its paint covers the whole area; nothing behind it is
    // drawn first.
    setOpaque (true);
    setWantsKeyboardFocus (false);

    // The strip's hooks capture the panel and look up its own hooks at each call. They can
    // therefore be wired here, before the owner has filled the panel's, and the defaults apply
    // until then.
    minimap.getZoom = [this] { return getZoom ? getZoom() : 1.0; };
    minimap.getViewOffset = [this] { return getViewOffset ? getViewOffset() : 0.0; };
    minimap.getDisplayGain = [this]
    {
        if (controller == nullptr)
            return 1.0f;
        // Scales the strip so that the sample's peak reaches 0.6, with the gain held to 0.1 to 4:
        // a peak of 0.3 gives 2.0, while a peak of 0.1 would give 6 and is held at 4. A peak near
        // zero is not divided by; the controller's display gain is used instead.
        if (controller->peakLevel > 0.0001f)
            return juce::jlimit (0.1f, 4.0f, 0.6f / controller->peakLevel);
        return controller->displayGain;
    };
    minimap.onViewOffsetRequested = [this] (double offset)
    {
        if (onViewOffsetRequested)
            onViewOffsetRequested (offset);
    };
    minimap.backgroundColour = backgroundColour;
    minimap.waveformColour = inkColour;
    addAndMakeVisible (minimap);
    minimap.kickAsyncRender();
    minimap.repaint();

    wireClipGainHandle();
    addAndMakeVisible (clipGainHandle);
}

WaveformPanel::~WaveformPanel()
{
    // Loaders read into their own buffers; once none runs, nothing of theirs touches us.
    rawShared->destroying = true;
    // Tells the current load to stop early, so that the bounded wait below is usually short.
    if (rawCancel != nullptr)
        *rawCancel = true;
    // A loader stuck in a read (a dead mount) is left after a bounded wait: it holds only
    // shared state and the formats, which the window then keeps alive (ThreadStopping).
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (rawLoaderWaitLimitMs);
    while (rawShared->inFlight.load() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    if (rawShared->inFlight.load() > 0)
        ++ThreadStopping::abandonedCount();
    stopTimer();

    // A change still waiting for its commit is written while the database is there.
    if (commitPending && commitSampleId > 0)
        database.setClipGainJson (commitSampleId, clipGainToText (getClipGainState()));
}

void WaveformPanel::resized()
{
    // A panel lower than the strip gives it all the height there is, so its top never goes
    // negative.
    const int m = juce::jmin (minimapHeight, getHeight());
    minimap.setBounds (0, getHeight() - m, getWidth(), m);
    // Leaves 4 pixels between the handle's bottom and the strip: it starts 22 above the strip and
    // is 18 high.
    clipGainHandle.setBounds (4, getHeight() - m - 22, 64, 18);
    clipGainHandle.toFront (false);
    kickAsyncRender();
}

//==============================================================================
double WaveformPanel::getDurationSeconds() const
{
    // Once the peaks are in, their sample count decides: 96000 samples at 48000 Hz give 2 s. The
    // library's duration serves only until then, and only while the file is there.
    if (pyramid != nullptr && pyramid->sampleRate > 0.0)
        return (double) pyramid->totalSamples / pyramid->sampleRate;
    if (fileAvailable && fallbackDurationSeconds > 0.001)
        return fallbackDurationSeconds;
    return 0.0;
}

WaveformPanel::View WaveformPanel::currentView() const
{
    View v;
    v.duration = getDurationSeconds();
    // timeAtX divides by the zoom, so a zero or negative value from the hook is raised to a tiny
    // positive one.
    v.zoom = juce::jmax (getZoom ? getZoom() : 1.0, 0.0001);
    v.offset = getViewOffset ? getViewOffset() : 0.0;
    v.width = (double) getWidth();
    return v;
}

// The inverse of xOfTime. With 10 s, zoom 2, offset 0.25 and a width of 1000, x = 500 gives 500 *
// 10 / 2000 + 2.5 = 5 s. The offset is a fraction of the whole duration. The result isn't clamped,
// so an x outside the panel can give a time outside the file.
double WaveformPanel::timeAtX (double x) const
{
    const auto v = currentView();
    if (v.width <= 0.0)
        return 0.0;
    return x * v.duration / (v.zoom * v.width) + v.offset * v.duration;
}

double WaveformPanel::xOfTime (double t) const
{
    const auto v = currentView();
    if (v.duration <= 0.0)
        return 0.0;
    // Times outside the view give an x below 0 or beyond the width; callers compare against it as
    // it is.
    return (t - v.offset * v.duration) * v.zoom * v.width / v.duration;
}

void WaveformPanel::setPlayhead (double seconds)
{
    if (playheadSeconds == seconds)
        return;
    // Played back, the line moves every tick: the rest of the panel stays as it was.
    const auto columns = [this]
    {
        return playheadSeconds >= 0.0 ? playheadColumns (xOfTime (playheadSeconds), getWaveHeight()) : juce::Rectangle<int>();
    };
    // Must come before the assignment: columns() reads playheadSeconds, so this call marks the old
    // place and the one after it the new place. Without it the old line would stay on screen.
    repaint (columns());
    playheadSeconds = seconds;
    repaint (columns());
}

void WaveformPanel::setEnginePosition (double t)
{
    // Moves the transport, its shown position and where a stop returns to.
    engine.seekTransport (t);
}

void WaveformPanel::seekTo (double t)
{
    if (engine.isAuditionSounding())
    {
        // The preview voice gives way to the transport, which plays on from the new place.
        engine.getAuditionPool().stopAll();
        engine.auditionStartMs = 0;
        setEnginePosition (t);
        engine.play();
    }
    else
    {
        setEnginePosition (t);
    }

    // Seeking to the same time again still moves the transport above; only the full repaint is
    // saved.
    if (lastSeekSeconds != t)
    {
        lastSeekSeconds = t;
        repaint();
    }
}

int WaveformPanel::nearestTransientWithin (double t, double pixels) const
{
    if (controller == nullptr)
        return -1;
    const auto v = currentView();
    if (v.duration <= 0.0 || v.width <= 0.0)
        return -1;
    // The pixel radius as seconds in the current view: 5 pixels of a 1000 pixel panel showing 10 s
    // are 0.05 s, and at zoom 10 they are 0.005 s.
    const double limit = pixels * v.duration / (v.zoom * v.width);
    int best = -1;
    double bestDistance = 0.0;
    const auto& list = controller->transients;
    for (size_t i = 0; i < list.size(); ++i)
    {
        const double d = std::abs (list[i] - t);
        // The strict comparison keeps the first of two equally near transients. Testing best first
        // lets the first candidate in, whatever its distance.
        if (d <= limit && (best < 0 || d < bestDistance))
        {
            best = (int) i;
            bestDistance = d;
        }
    }
    return best;
}

void WaveformPanel::markTransientsDirty()
{
    transientOverlayDirty = true;
    // After a removal the hovered index may point past the end of the list, so it is dropped
    // before anything draws with it.
    if (controller == nullptr || hoveredTransient >= (int) controller->transients.size())
        hoveredTransient = -1;
    repaint();
}

// Needs a controller: it is dereferenced unchecked, and the callers in mouseDrag have already
// tested it.
void WaveformPanel::applyFadesToEngine (double duration)
{
    engine.fadeInSec = (float) controller->fadeIn;
    engine.fadeOutSec = (float) controller->fadeOut;
    // Before the peaks are read the panel draws over a stand-in length: the transport keeps
    // the file's own, which it has from the file.
    if (pyramid != nullptr || engine.lengthSec.load() <= 0.0)
        engine.lengthSec = duration;
}

//==============================================================================
namespace
{
// Rounds t to the nearest grid step counted from time 0; the sample's own tempo wins over the
// transport's. At 120 bpm a beat is 0.5 s and a bar 2 s, so code 16 gives steps of 0.125 s and
// 1.30 becomes 1.25. A negative code or no tempo returns t unchanged.
double snapToBarGridHelper (double t, double sampleBpm, double transportBpm, double pixelsPerBeat, int code,
                            double multiplier)
{
    const double bpm = sampleBpm > 0.0 ? sampleBpm : transportBpm;
    if (code < 0 || bpm <= 0.0)
        return t;

    const double beat = 60.0 / bpm, bar = 4.0 * beat;
    double step = 0.0;
    // A positive code divides the 4-beat bar. Code 0 picks the step from the zoom: quarter beats
    // from 24 pixels a beat, beats from 8, else whole bars. At 120 bpm and 10 pixels a beat, 1.30
    // therefore goes to 1.5.
    if (code > 0)
        step = bar / code;
    else
        step = pixelsPerBeat >= 24.0 ? beat / 4.0 : pixelsPerBeat >= 8.0 ? beat : bar;
    if (multiplier > 0.0)
        step *= multiplier;
    if (step <= 0.0)
        return t;
    // Halves round away from zero.
    return std::round (t / step) * step;
}
} // namespace

double WaveformPanel::snapTime (double t, const juce::ModifierKeys& mods) const
{
    const bool grid = isGridEnabled ? isGridEnabled() : false;
    // Shift inverts the grid switch: snapping happens when exactly one of the two is on. Command
    // or a subdivision of Off turns it off in any case.
    if (grid == mods.isShiftDown() || mods.isCommandDown() || gridSubdivision == -1)
        return t;

    const auto v = currentView();
    double transient = -1.0, transientDistance = 0.0;
    if (controller != nullptr)
    {
        for (double candidate : controller->transients)
        {
            const double d = std::abs (candidate - t);
            if (d < snapTransientFraction * v.duration && (transient < 0.0 || d < transientDistance))
            {
                transient = candidate;
                transientDistance = d;
            }
        }
    }

    const double bpm = sampleBpm > 0.0 ? sampleBpm : transportBpm;
    // Zero when the tempo or duration is unknown, which avoids the division. With 120 bpm, 10 s,
    // zoom 1 and a width of 1000 it is 50, enough for quarter-beat steps in Auto.
    const double pixelsPerBeat = bpm > 0.0 && v.duration > 0.0 ? 60.0 * v.zoom * v.width / (bpm * v.duration) : 0.0;
    const double g = snapToBarGridHelper (t, sampleBpm, transportBpm, pixelsPerBeat, gridSubdivision, gridFeelMultiplier);

    // The nearer target wins and a tie goes to the grid. For t = 1.30 with a grid line at 1.25, a
    // transient at 1.32 is nearer and is taken.
    if (transient >= 0.0 && transientDistance < std::abs (g - t))
        return transient;
    return g;
}

//==============================================================================
void WaveformPanel::mouseMove (const juce::MouseEvent& e)
{
    const auto v = currentView();
    if (controller == nullptr || v.duration <= 0.001)
    {
        setMouseCursor (juce::MouseCursor::NormalCursor);
        return;
    }

    const int y = e.y;
    const float x = (float) e.x;
    auto& c = *controller;

    if (y <= 17)
    {
        // A fade of 1 ms or less counts as none, and its handle rests at the panel's edge. Each
        // handle reaches inwards from its fade point: fade-in to the right, fade-out to the left.
        // mouseDown repeats these sums, so the two must change together.
        const float fadeInX = c.fadeIn > 0.001 ? (float) xOfTime (c.fadeIn) : 0.0f;
        const float fadeOutX = c.fadeOut > 0.001 ? (float) xOfTime (v.duration - c.fadeOut) : (float) v.width;
        const bool onHandle = inFadeHandleRows (y)
                              && ((x >= fadeInX && x < fadeInX + fadeHandleWidth)
                                  || (x >= fadeOutX - fadeHandleWidth && x < fadeOutX));
        setMouseCursor (onHandle ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
        return;
    }

    // The upper half of the panel edits and the lower half drags the sample out, with the halves
    // taken from the full height, strip included. mouseDown and mouseDrag split at the same line.
    if (y < getHeight() / 2)
    {
        const int hovered = nearestTransientWithin (timeAtX (x), transientHitPixels);
        if (hovered != hoveredTransient)
        {
            hoveredTransient = hovered;
            repaint();
        }

        bool resize = hovered >= 0 && transientsVisible;
        if (! resize && c.selectionEnd - c.selectionStart > minSelection)
            resize = std::abs (x - xOfTime (c.selectionStart)) < selectionEdgePixels
                     || std::abs (x - xOfTime (c.selectionEnd)) < selectionEdgePixels;
        setMouseCursor (resize ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::IBeamCursor);
    }
    else
    {
        if (hoveredTransient != -1)
        {
            hoveredTransient = -1;
            repaint();
        }
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }

    // The fade strip shows no hover line, which -1 stands for. Moves of half a pixel or less cause
    // no repaint.
    const float newHover = y >= fadeStripHeight ? x : -1.0f;
    if (std::abs (newHover - hoverX) > 0.5f)
    {
        hoverX = newHover;
        repaint();
    }
}

void WaveformPanel::mouseExit (const juce::MouseEvent&)
{
    // A marker lit by the pointer goes dark when the pointer leaves, as the hover line does.
    if (hoverX >= 0.0f || hoveredTransient != -1)
    {
        hoverX = -1.0f;
        hoveredTransient = -1;
        repaint();
    }
}

void WaveformPanel::mouseDown (const juce::MouseEvent& e)
{
    if (controller == nullptr)
        return;
    auto& c = *controller;
    const auto v = currentView();
    const bool hasDuration = v.duration > 0.001;

    // Comes before the other tests, so that a Shift press in this area goes to the gain envelope
    // and starts no selection or transient edit.
    if (e.mods.isShiftDown() && clipGainLineShown && e.y >= fadeStripHeight && e.y < getHeight() / 2 && hasDuration)
    {
        handleEnvelopeMouseDown (e);
        return;
    }

    if (e.mods.isPopupMenu())
    {
        if (c.currentSampleId >= 0 && onContextMenu)
            onContextMenu (c.currentSampleId);
        return;
    }

    if (! hasDuration)
        return;

    // No editing mode is set here; mouseDrag recognises the press by its position and offers the
    // sample for dragging out.
    if (e.y >= getHeight() / 2)
    {
        c.dragMode = None;
        return;
    }

    const double t = timeAtX (e.x);

    // Selects the stretch between the transients on either side of the click, with the file's ends
    // standing in where there is none. With transients at 1, 2.5 and 4 in a 5 s file, a
    // double-click at 3 selects 2.5 to 4 and one at 4.5 selects 4 to 5.
    if (e.getNumberOfClicks() == 2 && ! c.transients.empty())
    {
        double lo = 0.0, hi = v.duration;
        for (double tr : c.transients)
        {
            if (tr > 0.0 && tr <= t)
                lo = juce::jmax (lo, tr);
            if (tr > t && tr < v.duration && tr < hi)
                hi = tr;
        }
        c.selectionStart = lo;
        c.selectionEnd = hi;
        seekTo (lo);
        repaint();
        return;
    }

    const int found = nearestTransientWithin (t, transientHitPixels);

    // Alt toggles: it removes the transient under the pointer or adds one at the exact, unsnapped
    // time. The list is sorted after an addition because tabToTransient searches it in time order.
    if (e.mods.isAltDown())
    {
        auto list = c.transients;
        if (found >= 0)
        {
            list.erase (list.begin() + found);
            if (hoveredTransient == found)
                hoveredTransient = -1;
        }
        else
        {
            list.push_back (t);
            std::sort (list.begin(), list.end());
        }
        c.transients = std::move (list);
        c.markTransientsEdited();
        markTransientsDirty();
        if (onTransientsEdited)
            onTransientsEdited();
        return;
    }

    // Only the index is kept for the drag, so the list must keep its order until the release.
    // Hidden transients can't be grabbed, and such a press falls through to the tests below.
    if (found >= 0 && transientsVisible)
    {
        c.dragMode = MoveTransient;
        c.dragTransientIndex = found;
        hoveredTransient = found;
        repaint();
        return;
    }

    // Tested before the selection's edges, so a fade handle wins where both lie under the pointer.
    // Should the two handles overlap, fade-in wins.
    if (e.y <= 17 && inFadeHandleRows (e.y))
    {
        const float x = (float) e.x;
        const float fadeInX = c.fadeIn > 0.001 ? (float) xOfTime (c.fadeIn) : 0.0f;
        const float fadeOutX = c.fadeOut > 0.001 ? (float) xOfTime (v.duration - c.fadeOut) : (float) v.width;
        if (x >= fadeInX && x < fadeInX + fadeHandleWidth)
        {
            c.dragMode = FadeIn;
            return;
        }
        if (x >= fadeOutX - fadeHandleWidth && x < fadeOutX)
        {
            c.dragMode = FadeOut;
            return;
        }
    }

    if (c.selectionEnd - c.selectionStart > minSelection)
    {
        if (std::abs (e.x - xOfTime (c.selectionStart)) < selectionEdgePixels)
        {
            c.dragMode = SelectionStart;
            return;
        }
        if (std::abs (e.x - xOfTime (c.selectionEnd)) < selectionEdgePixels)
        {
            c.dragMode = SelectionEnd;
            return;
        }
    }

    // Both ends start at the snapped press and the drag moves only the end. A click without a drag
    // leaves an empty range, which mouseUp clears, while the position it sought to stays.
    c.dragMode = NewSelection;
    const double snapped = snapTime (t, e.mods);
    c.selectionStart = c.selectionEnd = snapped;
    seekTo (snapped);
    repaint();
}

void WaveformPanel::mouseDrag (const juce::MouseEvent& e)
{
    if (controller == nullptr)
        return;
    auto& c = *controller;
    const auto v = currentView();
    if (v.duration <= 0.001)
        return;

    // An envelope point being dragged takes every move first, wherever the pointer goes; mouseUp
    // releases it.
    if (draggedEnvPoint >= 0 && draggedEnvPoint < (int) clipGainPoints.size())
    {
        dragEnvelopePoint (e);
        repaint();
        return;
    }

    // Judged by where the button went down, not where the pointer is now: an edit begun in the
    // upper half goes on when the pointer drops into the lower one.
    if (juce::roundToInt (e.mouseDownPosition.y) >= getHeight() / 2)
    {
        if (e.mouseWasDraggedSinceMouseDown() && ! (isDragOutBlocked && isDragOutBlocked()) && onDragOut)
            onDragOut (e);
        return;
    }

    if (c.dragMode == None)
        return;

    // Holding x inside the panel keeps a drag past its edge at the first or last visible time.
    double t = timeAtX (juce::jlimit (0.0, v.width, (double) e.x));
    // A moved transient isn't snapped, because snapTime counts the list's transients as targets,
    // the dragged one among them.
    if (c.dragMode != MoveTransient && ! e.mods.isCommandDown())
        t = snapTime (t, e.mods);

    switch (c.dragMode)
    {
        // The end may pass to the left of the start while dragging; mouseUp puts the two in order.
        case NewSelection:
        case SelectionEnd:
            c.selectionEnd = t;
            break;
        case SelectionStart:
            c.selectionStart = t;
            break;
        case FadeIn:
            c.fadeIn = juce::jmax (t, 0.0);
            applyFadesToEngine (v.duration);
            break;
        case FadeOut:
            // Stored as a length back from the file's end: in a 10 s file, dragging to 8.5 s gives
            // a fade of 1.5 s.
            c.fadeOut = juce::jmax (v.duration - t, 0.0);
            applyFadesToEngine (v.duration);
            break;
        case MoveTransient:
            // Left unsorted during the drag: sorting as the marker passes a neighbour would make
            // the index point at the other one. mouseUp sorts once.
            if (c.dragTransientIndex >= 0 && c.dragTransientIndex < (int) c.transients.size())
            {
                auto list = c.transients;
                list[(size_t) c.dragTransientIndex] = juce::jlimit (0.0, v.duration, t);
                c.transients = std::move (list);
                c.markTransientsEdited();
                markTransientsDirty();
            }
            break;
        default:
            break;
    }
    repaint();
}

void WaveformPanel::mouseUp (const juce::MouseEvent&)
{
    // These two steps come before the controller check, so an envelope drag is released and its
    // gain change committed even without a controller.
    draggedEnvPoint = -1;
    commitClipGain();
    if (controller == nullptr)
        return;
    auto& c = *controller;
    // Kept in a local because dragMode is reset before the steps below that depend on which
    // gesture ended.
    const int mode = c.dragMode;

    if (mode == MoveTransient)
    {
        std::sort (c.transients.begin(), c.transients.end());
        c.markTransientsEdited();
        c.dragTransientIndex = -1;
        hoveredTransient = -1;
        markTransientsDirty();
        if (onTransientsEdited)
            onTransientsEdited();
    }

    c.dragMode = None;
    c.dragTransientIndex = -1;

    // A drag from 3 s back to 2 s becomes 2 to 3; one from 3 to 3.005 s is too short and becomes
    // 0, 0. The order matters: the length test needs the ends already swapped.
    if (c.selectionStart > c.selectionEnd)
        std::swap (c.selectionStart, c.selectionEnd);
    if (c.selectionEnd - c.selectionStart < minSelection)
        c.selectionStart = c.selectionEnd = 0.0;

    // The press sought to where the drag began, which is the later end after a leftward drag. This
    // moves the position to the start of the finished selection.
    if ((mode == NewSelection || mode == SelectionStart || mode == SelectionEnd)
        && c.selectionEnd - c.selectionStart >= minSelection)
        setEnginePosition (c.selectionStart);

    // Applies to every gesture that set a mode, so fade and transient drags also report the
    // selection, and a plain click reports 0, 0.
    if (mode != None)
    {
        repaint();
        if (onReturnFocus)
            onReturnFocus();
        if (c.currentSampleId >= 0 && onSelectionCommitted)
            onSelectionCommitted (c.currentSampleId, c.selectionStart, c.selectionEnd);
    }
}

void WaveformPanel::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const double dx = wheel.deltaX, dy = wheel.deltaY;
    // The stronger axis decides between zooming and scrolling, so a slightly slanted swipe does
    // only one of them. The zoom hook gets the pointer's place as a fraction of the width.
    if (std::abs (dy) > std::abs (dx) && std::abs (dy) > 0.0001)
    {
        if (onWheelZoom && getWidth() > 0)
            onWheelZoom (juce::jlimit (0.0, 1.0, (double) e.x / getWidth()), dy);
        return;
    }

    if (! onScrollRequested)
        return;
    // Held to at least 1 so that the upper limit 1 - 1 / z can't fall below 0. At zoom 4 the
    // offset goes up to 0.75, and a deltaX of 0.1 moves it from 0.5 to 0.425: the same swipe
    // covers less of the file the closer the view.
    const double z = juce::jmax (getZoom ? getZoom() : 1.0, 1.0);
    const double o = getViewOffset ? getViewOffset() : 0.0;
    const double newOffset = juce::jlimit (0.0, 1.0 - 1.0 / z, o - 3.0 * dx / z);
    if (std::abs (newOffset - o) > 1e-9)
        onScrollRequested (newOffset);
}

//==============================================================================
bool WaveformPanel::nudgeSelection (int direction, bool fine)
{
    // False means that nothing was changed. With the grid Off even fine nudges are refused, though
    // their step of 1 ms doesn't depend on the grid.
    if (controller == nullptr || gridSubdivision == -1)
        return false;
    const auto v = currentView();
    if (v.duration <= 0.001)
        return false;
    auto& c = *controller;

    double step = 0.001;
    if (! fine)
    {
        const double bpm = sampleBpm > 0.0 ? sampleBpm : transportBpm;
        if (bpm <= 0.0)
            return false;
        const double beat = 60.0 / bpm;
        const double pixelsPerBeat = v.width * v.zoom * beat / v.duration;
        // Auto takes the same pixel thresholds as snapping, written as steps per bar: 16, 4 or 1.
        // At 120 bpm with 16 steps and a multiplier of 1 the step is 4 * 0.5 / 16 = 0.125 s.
        int division = gridSubdivision != 0 ? gridSubdivision : pixelsPerBeat >= 24.0 ? 16 : pixelsPerBeat >= 8.0 ? 4 : 1;
        division = juce::jmax (1, division);
        step = 4.0 * beat * gridFeelMultiplier / division;
    }

    const double length = c.selectionEnd - c.selectionStart;
    // The start is limited so that the whole selection fits and keeps its length: in a 10 s file a
    // 2 s selection stops at 8 s. The inner jmax keeps the limits in order when the selection is
    // longer than the file.
    const double start = juce::jlimit (0.0, juce::jmax (0.0, v.duration - length), c.selectionStart + direction * step);
    c.selectionStart = start;
    c.selectionEnd = start + length;
    seekTo (start);
    repaint();
    return true;
}

bool WaveformPanel::tabToTransient (int direction)
{
    if (controller == nullptr || controller->transients.empty())
        return false;
    auto& c = *controller;
    const auto& list = c.transients;
    const double cursor = c.selectionStart;

    double target = 0.0;
    if (direction > 0)
    {
        // Relies on the list being in time order, so the first match is the nearest. The 0.0001 s
        // margin lets repeated tabs leave the transient the cursor stands on, and past the last
        // one the search wraps round to the first.
        auto it = std::find_if (list.begin(), list.end(), [cursor] (double t) { return t > cursor + 0.0001; });
        target = it != list.end() ? *it : list.front();
    }
    else
    {
        // The same search from the back, for a direction of zero or less; before the first
        // transient it wraps to the last.
        auto it = std::find_if (list.rbegin(), list.rend(), [cursor] (double t) { return t < cursor - 0.0001; });
        target = it != list.rend() ? *it : list.back();
    }

    const double duration = getDurationSeconds();
    target = juce::jlimit (0.0, duration > 0.0 ? duration : 0.001, target);
    // Collapses the selection to the target, whose start is then the cursor for the next tab.
    c.selectionStart = c.selectionEnd = target;
    seekTo (target);
    repaint();
    return true;
}
