// The waveform panel's clip gain and markers: the handle's hooks, live application to the
// engine, the delayed commit, envelope editing with the mouse, and the stored texts.
#include "WaveformPanel.h"

#include "Audio/AudioEngine.h"
#include "Audio/ClipGainEnvelope.h"
#include "Controllers/ActiveSampleController.h"
#include "Database/DatabaseManager.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float minDb = -96.0f, maxDb = 12.0f;
constexpr int commitDelayMs = 250;
constexpr double pointHitPixels = 8.0;
constexpr float topDb = 12.0f, dbRange = 48.0f;

// The text comes out on one line, with numbers written to at most 15 decimal places, so point and
// marker times survive being stored and read back closely.
juce::String toJson (const juce::var& value)
{
    return juce::JSON::toString (value, true, 15);
}
} // namespace

// Connects the handle's callbacks to this panel. The lambdas capture this, so the handle must not
// call them after the panel is gone. A gain change is heard at once and stored later, while the
// bypass, clear and line hooks report straight away, without the timer. The auto and target hooks
// just pass the request on to the owner.
void WaveformPanel::wireClipGainHandle()
{
    auto& h = clipGainHandle;
    h.onDbChanged = [this] (float dB)
    {
        clipGainDb = dB;
        applyClipGainLive();
    };
    // The end of an edit stores the waiting change now instead of letting the timer run out. If
    // nothing is waiting, commitClipGain returns without reporting.
    h.onEditFinished = [this] { commitClipGain(); };
    h.onBypassToggled = [this] (bool b)
    {
        // The flag is set before the callback runs. The callback carries just the points, so a
        // listener that needs the flag has to read it through getClipGainState, which must already
        // give the new value.
        clipGainBypassed = b;
        if (onClipGainChanged)
            onClipGainChanged (clipGainPoints);
        repaint();
    };
    h.onClearEnvelope = [this]
    {
        // An envelope that is already empty reports nothing, so clearing twice does not store
        // twice. The scalar gain in clipGainDb is left as it is.
        if (clipGainPoints.empty())
            return;
        clipGainPoints.clear();
        clipGainHandle.hasEnvelope = false;
        clipGainHandle.repaint();
        if (onClipGainChanged)
            onClipGainChanged (clipGainPoints);
        repaint();
    };
    h.onShowLineToggled = [this] (bool b)
    {
        clipGainLineShown = b;
        if (onClipGainChanged)
            onClipGainChanged (clipGainPoints);
        repaint();
    };
    h.onAutoRequested = [this]
    {
        if (onAutoClipGain)
            onAutoClipGain();
    };
    h.onAutoOnLoadToggled = [this] (bool b)
    {
        if (onAutoClipGainOnLoadChanged)
            onAutoClipGainOnLoadChanged (b);
    };
    h.onTargetChosen = [this] (float dB)
    {
        if (onAutoClipGainTargetChanged)
            onAutoClipGainTargetChanged (dB);
    };
    h.onUseCurrentAsTarget = [this]
    {
        if (onSetCurrentAsTarget)
            onSetCurrentAsTarget();
    };
}

WaveformPanel::ClipGainState WaveformPanel::getClipGainState() const
{
    // The values are matched to the struct by position, so their order here must follow the order
    // of its fields. The points are copied, and later edits in the panel do not reach a state
    // already handed out.
    return { clipGainDb, clipGainBypassed, clipGainLineShown, clipGainPoints };
}

// Builds the engine's own copy of the state, so the panel can go on editing its points while the
// engine holds the envelope. Ownership passes to the caller.
std::unique_ptr<ClipGainEnvelope> WaveformPanel::makeEngineEnvelope (const ClipGainState& state)
{
    auto envelope = std::make_unique<ClipGainEnvelope>();
    envelope->points.reserve (state.points.size());
    for (const auto& p : state.points)
        envelope->points.push_back ({ p.t, p.db });
    // Stored text may hold points in any order and the parser does not sort them, so they are put
    // in time order here. The stable sort keeps points of equal time in their given order, which
    // preserves a vertical step.
    std::stable_sort (envelope->points.begin(), envelope->points.end(),
                      [] (const ClipGainEnvelope::Point& a, const ClipGainEnvelope::Point& b) { return a.t < b.t; });
    envelope->offsetDb = state.scalarDb;
    envelope->bypass = state.bypass;
    return envelope;
}

void WaveformPanel::applyClipGainLive()
{
    engine.installClipGainEnvelope (makeEngineEnvelope (getClipGainState()));

    // Without an active sample the change is heard but has nowhere to be stored, so no commit is
    // scheduled.
    if (controller != nullptr && controller->currentSampleId > 0)
    {
        commitPending = true;
        // The id is remembered now because another sample may be active by the time the timer
        // fires.
        commitSampleId = controller->currentSampleId;
        // Starting a running timer begins its interval again, so a stream of changes leads to one
        // commit, 250 ms after the last of them.
        startTimer (commitDelayMs);
    }
    repaint();
}

// Stores the waiting change, called by the timer or by the end of an edit. If the remembered
// sample is still active the normal callback runs, otherwise the change goes out with its id and
// the full state.
void WaveformPanel::commitClipGain()
{
    // The timer would otherwise repeat, and after an early commit from onEditFinished it would
    // still fire.
    stopTimer();
    if (! commitPending)
        return;
    commitPending = false;
    // The change was heard: it is kept even when its sample is no longer the active one.
    if (controller != nullptr && controller->currentSampleId == commitSampleId)
    {
        if (onClipGainChanged)
            onClipGainChanged (clipGainPoints);
    }
    else if (commitSampleId > 0 && onClipGainLeftBehind)
    {
        onClipGainLeftBehind (commitSampleId, getClipGainState());
    }
}

void WaveformPanel::timerCallback()
{
    commitClipGain();
}

// Shows the state of another sample or a newly loaded one, without calling onClipGainChanged or
// touching the engine. The order matters: the waiting change is reported first, while the members
// still hold the old state.
void WaveformPanel::setClipGainState (float db, bool bypass, bool showLine, const std::vector<EnvPt>& points)
{
    // The state shown until now is about to go: a change of it still waiting is stored first.
    if (commitPending && commitSampleId > 0)
    {
        // Cleared before the callback, so that a call back into this panel does not report the
        // same change twice.
        commitPending = false;
        if (onClipGainLeftBehind)
            onClipGainLeftBehind (commitSampleId, getClipGainState());
    }
    commitPending = false;
    commitSampleId = -1;
    stopTimer();

    clipGainDb = juce::jlimit (minDb, maxDb, db);
    clipGainBypassed = bypass;
    clipGainLineShown = showLine;
    clipGainPoints = points;

    auto& h = clipGainHandle;
    if (std::abs (h.displayDb - clipGainDb) >= 0.0001f)
        h.displayDb = clipGainDb;
    h.bypassed = bypass;
    h.lineShown = showLine;
    h.hasEnvelope = ! points.empty();
    h.repaint();
    repaint();
}

// Sets the scalar gain from outside the handle. It neither installs an envelope nor starts the
// commit timer; with commit set, the change is reported at once. Differences below 0.0001 dB count
// as none and cause no redraw.
void WaveformPanel::setClipGainScalarDb (float db, bool commit)
{
    const float v = juce::jlimit (minDb, maxDb, db);
    if (std::abs (v - clipGainDb) < 0.0001f)
        return;
    clipGainDb = v;
    if (std::abs (clipGainHandle.displayDb - v) >= 0.0001f)
    {
        clipGainHandle.displayDb = v;
        clipGainHandle.repaint();
    }
    if (commit && onClipGainChanged)
        onClipGainChanged (clipGainPoints);
    // The drawn waveform height depends on the gain, so the cached preview must be redrawn and a
    // new render requested.
    waveformDirty = true;
    kickAsyncRender();
    repaint();
    minimap.repaint();
}

void WaveformPanel::markClipGainAppliedByAuto (bool applied)
{
    if (clipGainHandle.showsAuto == applied)
        return;
    clipGainHandle.showsAuto = applied;
    clipGainHandle.repaint();
}

//==============================================================================
int WaveformPanel::envelopeBodyHeight() const
{
    // The envelope uses the upper half of the panel below the fade strip. The result is a divisor
    // in the mouse code, so it stays at least 1 even in a very low panel.
    return juce::jmax (getHeight() / 2 - fadeStripHeight, 1);
}

// Handles a press on the envelope: on a point it grabs it, or removes it with the command
// modifier; elsewhere it adds a point. It always reports the press as handled.
bool WaveformPanel::handleEnvelopeMouseDown (const juce::MouseEvent& e)
{
    const auto v = currentView();
    const double viewStart = v.offset * v.duration, span = v.duration / v.zoom;
    const double x = e.position.x;

    int hit = -1;
    // Just the horizontal distance counts, so a press at any height within 8 pixels of a point
    // hits it. Where points lie close together, the earliest in the list wins.
    for (size_t i = 0; i < clipGainPoints.size(); ++i)
        if (std::abs ((clipGainPoints[i].t - viewStart) * v.width / span - x) < pointHitPixels)
        {
            hit = (int) i;
            break;
        }

    if (hit >= 0 && e.mods.isCommandDown())
    {
        clipGainPoints.erase (clipGainPoints.begin() + hit);
        draggedEnvPoint = -1;
    }
    else if (hit >= 0)
    {
        draggedEnvPoint = hit;
    }
    else
    {
        // The inverse of the mapping in the hit test. With a duration of 10 s, zoom 2, offset 0.25
        // and a width of 1000, the view starts at 2.5 s and spans 5 s, so x = 500 gives 5 s.
        const double t = x * span / v.width + viewStart;
        // The body runs from 12 dB at its top to -36 dB at its bottom, so its middle is -12 dB.
        const float db = topDb - dbRange * (float) (e.y - fadeStripHeight) / (float) envelopeBodyHeight();
        clipGainPoints.push_back ({ t, db });
        std::stable_sort (clipGainPoints.begin(), clipGainPoints.end(),
                          [] (const EnvPt& a, const EnvPt& b) { return a.t < b.t; });
        draggedEnvPoint = -1;
    }

    applyClipGainLive();
    clipGainHandle.hasEnvelope = ! clipGainPoints.empty();
    clipGainHandle.repaint();
    return true;
}

// Moves the grabbed point to the mouse. draggedEnvPoint must be a valid index on entry, since it
// is used without a check. Time is held to the sample and gain to 12 to -36 dB.
void WaveformPanel::dragEnvelopePoint (const juce::MouseEvent& e)
{
    const auto v = currentView();
    const double t = juce::jlimit (0.0, v.duration, e.position.x * v.duration / (v.width * v.zoom) + v.offset * v.duration);
    const float db = topDb - dbRange * juce::jlimit (0.0f, 1.0f, (float) (e.y - fadeStripHeight) / (float) envelopeBodyHeight());

    const int old = draggedEnvPoint;
    clipGainPoints[(size_t) old] = { t, db };
    std::stable_sort (clipGainPoints.begin(), clipGainPoints.end(),
                      [] (const EnvPt& a, const EnvPt& b) { return a.t < b.t; });

    // Follow the moved point: the equal element nearest its old place.
    int found = -1;
    for (int i = 0; i < (int) clipGainPoints.size(); ++i)
        if (clipGainPoints[(size_t) i].t == t && clipGainPoints[(size_t) i].db == db
            && (found < 0 || std::abs (i - old) < std::abs (found - old)))
            found = i;
    draggedEnvPoint = found;
    if (found >= 0)
        applyClipGainLive();
}

//==============================================================================
void WaveformPanel::addMarkerAtSeconds (double t)
{
    // The name is built before the marker is added, so the first one is M1. Names follow the order
    // of adding, not of time.
    markers.push_back ({ t, "M" + juce::String ((int) markers.size() + 1) });
    std::stable_sort (markers.begin(), markers.end(), [] (const Marker& a, const Marker& b) { return a.t < b.t; });
    if (onMarkersChanged)
        onMarkersChanged (markers);
    repaint();
}

void WaveformPanel::clearMarkers()
{
    if (markers.empty())
        return;
    markers.clear();
    if (onMarkersChanged)
        onMarkersChanged (markers);
    repaint();
}

//==============================================================================
juce::String WaveformPanel::clipGainToText (const ClipGainState& state)
{
    if (state.points.empty() && std::abs (state.scalarDb) < 0.0001f && ! state.bypass && ! state.showLine)
        return {};

    juce::Array<juce::var> env;
    for (const auto& p : state.points)
    {
        // The var takes shared ownership of the new object through its reference count, so nothing
        // has to delete it.
        auto* point = new juce::DynamicObject();
        point->setProperty ("t", p.t);
        point->setProperty ("db", (double) p.db);
        env.add (juce::var (point));
    }
    auto* object = new juce::DynamicObject();
    object->setProperty ("scalar", (double) state.scalarDb);
    object->setProperty ("bypass", state.bypass);
    object->setProperty ("showLine", state.showLine);
    object->setProperty ("env", env);
    return toJson (juce::var (object));
}

// Reads a list of points leniently: anything but an array gives no points, and an item that is no
// object still gives a point at 0 s and 0 dB. Order and ranges are left as stored.
std::vector<WaveformPanel::EnvPt> WaveformPanel::parseClipGainPoints (const juce::var& list)
{
    std::vector<EnvPt> points;
    if (const auto* items = list.getArray())
        for (const auto& item : *items)
        {
            const auto* object = item.getDynamicObject();
            const auto number = [object] (const char* key)
            {
                if (object == nullptr || ! object->hasProperty (key))
                    return 0.0;
                const auto& value = object->getProperty (key);
                // Text values are not converted, so a "t" of "2" reads as 0. A boolean counts as 0
                // or 1.
                return value.isDouble() || value.isInt() || value.isInt64() || value.isBool() ? (double) value : 0.0;
            };
            points.push_back ({ number ("t"), (float) number ("db") });
        }
    return points;
}

// Reads what clipGainToText writes. Empty or broken text gives the default state rather than an
// error.
WaveformPanel::ClipGainState WaveformPanel::clipGainFromText (const juce::String& text)
{
    ClipGainState state;
    if (text.isEmpty())
        return state;

    juce::var parsed;
    if (juce::JSON::parse (text, parsed).failed())
        return state;

    // A bare array is accepted as well and holds just the points; the scalar gain and both flags
    // then keep their defaults.
    if (parsed.isArray())
    {
        state.points = parseClipGainPoints (parsed);
        return state;
    }
    const auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return state;

    const auto& scalar = object->getProperty ("scalar");
    if (scalar.isDouble() || scalar.isInt() || scalar.isInt64())
        state.scalarDb = (float) (double) scalar;
    // A missing property reads as a void var, which converts to false.
    state.bypass = (bool) object->getProperty ("bypass");
    state.showLine = (bool) object->getProperty ("showLine");
    state.points = parseClipGainPoints (object->getProperty ("env"));
    return state;
}

juce::String WaveformPanel::markersToText (const std::vector<Marker>& list)
{
    if (list.empty())
        return {};
    juce::Array<juce::var> items;
    for (const auto& m : list)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("t", m.t);
        object->setProperty ("name", m.name);
        items.add (juce::var (object));
    }
    return toJson (items);
}

// Reads what markersToText writes. A text that is empty, broken or not an array gives no markers,
// while an odd item inside the array still becomes a marker at 0 s named M. The stored order is
// kept.
std::vector<WaveformPanel::Marker> WaveformPanel::markersFromText (const juce::String& text)
{
    std::vector<Marker> list;
    juce::var parsed;
    if (text.isEmpty() || juce::JSON::parse (text, parsed).failed() || ! parsed.isArray())
        return list;

    for (const auto& item : *parsed.getArray())
    {
        Marker m { 0.0, "M" };
        if (const auto* object = item.getDynamicObject())
        {
            const auto& t = object->getProperty ("t");
            if (t.isDouble() || t.isInt() || t.isInt64())
                m.t = (double) t;
            if (object->hasProperty ("name"))
                m.name = object->getProperty ("name").toString();
        }
        list.push_back (m);
    }
    return list;
}
