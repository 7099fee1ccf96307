/*
 * Shows the dots from a cached image and turns mouse and key input into callbacks. setData samples
 * and places the dots; a small set is drawn inside paint, a larger one by a job on a single
 * drawing thread, whose result takeRendered adopts on the message thread. Hit tests, ring, trail
 * and lasso use the hitboxes stored with that image, mapped through currentTransform(). During a
 * zoom or pan a stretched copy stands in until the gesture settles. dataVersion exposes results
 * drawn from replaced dots, and imageVersion exposes stretches of a replaced image.
 */
#include "GalaxyViewComponent.h"
#include "Platform/PoolJobs.h"
#include "Platform/WorkerPriority.h"

namespace
{
const juce::Colour background (0xFF1E1E1E);
constexpr float dotSize = 5.0f;
constexpr float edgeMargin = 10.0f;
} // namespace

const float GalaxyViewComponent::kAlphas[trailLength] { 0.85f, 0.72f, 0.60f, 0.50f, 0.40f,
                                                        0.32f, 0.24f, 0.18f, 0.13f, 0.09f };

const juce::String GalaxyViewComponent::helpText (
    "Drag through dots: preview  |  Shift-drag active dot: DAW  |  Right-click pan  |  Pinch or scroll zoom");

GalaxyViewComponent::GalaxyViewComponent (juce::Font& fontToUse) : font (fontToUse)
{
    // An opaque component must cover its whole area, so each path through paint() starts with a
    // full ground or a full image.
    setOpaque (true);
    setWantsKeyboardFocus (true);

    for (auto* button : { &zoomInButton, &zoomOutButton })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::white);
        button->setColour (juce::TextButton::textColourOffId, juce::Colours::black);
        button->setColour (juce::TextButton::textColourOnId, juce::Colours::black);
        button->setWantsKeyboardFocus (false);
        addAndMakeVisible (button);
    }
    // The two factors are inverses, so one step in and one step out return to the same zoom unless
    // a limit cut one short.
    zoomInButton.onClick = [this] { zoomBy (1.3f, getLocalBounds().toFloat().getCentre()); };
    zoomOutButton.onClick = [this] { zoomBy (1.0f / 1.3f, getLocalBounds().toFloat().getCentre()); };
}

GalaxyViewComponent::~GalaxyViewComponent()
{
    stopTimer();
    // A drawing under way stops at its next check; the thread ends before the view goes.
    stopDrawing->store (true);
    // Jobs hold their own pointer to the flag and reach the view only through a SafePointer, so a
    // result still queued as a message after this finds null and is dropped.
    drawingThread.reset();
}

//==============================================================================
void GalaxyViewComponent::setData (const std::vector<GalaxyDot>& dots)
{
    JUCE_ASSERT_MESSAGE_THREAD
    totalCount = (int) dots.size();
    auto kept = GalaxyPlacement::sampleDown (dots);
    auto placed = GalaxyPlacement::place (kept);

    {
        const juce::ScopedLock lock (dataLock);
        sourceDots = std::move (kept);
        // Both buffers get the same dots, so the swap before a drawing cannot bring back an older
        // set.
        publishedDots = { placed, {} };
        drawingDots = { std::move (placed), {} };
        zoom = 1.2f;
        pan = {};
    }

    trail.clear();
    imageDirty = true;
    dataChanged = true;
    ++dataVersion;
    // A small set needs no clearing here: dataChanged makes paint() draw it, hitboxes included,
    // before anything is shown.
    if (const int count = getDotCount(); count > dotsDrawnInPaint || count == 0)
    {
        // The old map's dots are not these: nothing to hit or show until these are drawn.
        // An empty map is only its ground, painted as such: a picture of nothing would cost
        // a whole view's pixels on the message thread.
        const juce::ScopedLock lock (dataLock);
        hitboxes.clear();
        dotImage = {};
        ++imageVersion;
    }
    drawWhenNeeded();
    repaint();
}

int GalaxyViewComponent::getDotCount() const
{
    const juce::ScopedLock lock (dataLock);
    return (int) sourceDots.size();
}

std::vector<GalaxyViewComponent::Hitbox> GalaxyViewComponent::getHitboxes() const
{
    const juce::ScopedLock lock (dataLock);
    return hitboxes;
}

void GalaxyViewComponent::selectRelative (int delta)
{
    int id = -1;
    {
        const juce::ScopedLock lock (dataLock);
        if (sourceDots.empty())
            return;
        const int n = (int) sourceDots.size();
        // When the active dot is not in the set, the step counts from the first dot, so +1 selects
        // the second.
        int i = 0;
        for (int k = 0; k < n; ++k)
            if (sourceDots[(size_t) k].id == activeDotId)
            {
                i = k;
                break;
            }
        // Wraps round at both ends. With 5 dots, -1 from index 0 gives (0 + 5 - 1) % 5 = 4;
        // reducing delta first keeps the sum from going negative for larger steps such as -7,
        // which gives 3.
        const int j = (i + n + (delta % n)) % n;
        id = sourceDots[(size_t) j].id;
    }
    activeDotId = id;
    repaint();
    // Called after the lock is released, so the handler's work does not hold up other users of the
    // dots.
    if (onDotClicked)
        onDotClicked (id);
}

GalaxyPlacement::ImageTransform GalaxyViewComponent::currentTransform() const noexcept
{
    return GalaxyPlacement::imageToScreen ((float) getWidth(), (float) getHeight(), zoom, pan, imageZoom, imagePan);
}

juce::Point<float> GalaxyViewComponent::toScreen (const Hitbox& h) const noexcept
{
    return currentTransform().apply ({ h.x, h.y });
}

int GalaxyViewComponent::getDotIdAt (juce::Point<int> position) const
{
    const juce::ScopedLock lock (dataLock);
    // Hitboxes are in the pixels of the cached image, which may be at an older zoom and pan; the
    // transform makes the test agree with the current ones.
    return GalaxyPlacement::hitTest (hitboxes, currentTransform(), position.toFloat());
}

void GalaxyViewComponent::handleMouseInteraction (juce::Point<int> position, bool isDrag)
{
    int id = getDotIdAt (position);
    if (id < 0 && isDrag)
    {
        const juce::ScopedLock lock (dataLock);
        // A fast drag can jump past dots between two events. The sweep looks along the whole path
        // since the last event, but only when no dot is near the pointer itself.
        id = GalaxyPlacement::sweep (hitboxes, currentTransform(), lastDragPoint.toFloat(), position.toFloat());
    }

    if (id < 0)
    {
        // Leaving all dots ends the pass, so coming back to the same dot previews it again.
        lastDragDotId = -1;
        return;
    }
    // One preview per dot and pass.
    if (isDrag && id == lastDragDotId)
        return;

    // Newest first, the order in which paint() pairs the trail with kAlphas; the oldest id drops
    // off the back.
    trail.push_front (id);
    if ((int) trail.size() > trailLength)
        trail.pop_back();

    activeDotId = lastPreviewedDotId = lastDragDotId = id;

    // A drag falls back on the click callback when no preview callback is set.
    if (isDrag && onDotPreviewed)
        onDotPreviewed (id);
    else if (onDotClicked)
        onDotClicked (id);
    repaint();
}

//==============================================================================
GalaxyViewComponent::Rendered GalaxyViewComponent::drawDots (juce::Image image, const PlacedDots& dots, float zoom,
                                                              juce::Point<float> pan, const std::atomic<bool>* stop)
{
    Rendered r;
    const int w = image.getWidth(), h = image.getHeight();
    // A juce::Image is a handle to shared pixels, so clearing and drawing change the caller's
    // image too. renderDots() relies on this; the job passes a new image of its own.
    image.clear (image.getBounds(), background);
    {
        juce::Graphics g (image);
        r.hitboxes.reserve (dots.dots.size());
        size_t drawn = 0;
        for (const auto& dot : dots.dots)
        {
            // Counts dots looked at, drawn or not, and reads the flag at every 1024th. A stopped
            // drawing returns incomplete, so the job checks the flag again before handing it on.
            // paint() passes null and runs to the end.
            if (stop != nullptr && (++drawn & 1023) == 0 && stop->load())
                break;
            const auto s = GalaxyPlacement::screenPoint (dot, dots.bounds, (float) w, (float) h, zoom, pan);
            // Skips dots more than 10 pixels outside the image, which also keeps them out of the
            // hit tests. Dots just past the edge stay, as part of them may show.
            if (s.x < -edgeMargin || s.y < -edgeMargin || s.x > (float) w + edgeMargin || s.y > (float) h + edgeMargin)
                continue;
            r.hitboxes.push_back ({ s.x, s.y, dot.id });

            // The colour follows the place on the map, not the category.
            const auto n = GalaxyPlacement::normalised (dot, dots.bounds);
            // Hue runs left to right and stops at 0.88, before it would come round to the red it
            // began with. Saturation grows upwards from 0.55 to 0.95.
            g.setColour (juce::Colour (0.88f * juce::jlimit (0.0f, 1.0f, n.x), 0.55f + 0.40f * juce::jlimit (0.0f, 1.0f, n.y),
                                       0.95f, (juce::uint8) 255));
            g.fillEllipse (s.x - 0.5f, s.y - 0.5f, dotSize, dotSize);
        }
    }
    r.image = std::move (image);
    r.zoom = zoom;
    r.pan = pan;
    return r;
}

void GalaxyViewComponent::renderDots()
{
    if (onDrawingDots)
        onDrawingDots();
    const juce::ScopedLock lock (dataLock);
    std::swap (publishedDots, drawingDots);
    // The drawing lands in the pixels of dotImage, so the returned handle is not needed and only
    // the hitboxes are taken. paint() must have provided an image that no job shares.
    auto rendered = drawDots (dotImage, drawingDots, zoom, pan, nullptr);
    hitboxes = std::move (rendered.hitboxes);

    imageDirty = false;
    dataChanged = false;
    // Records the view this image was made for; currentTransform() measures later zooms and pans
    // against it, so it must change together with the image and the hitboxes.
    imageZoom = zoom;
    imagePan = pan;
    ++imageVersion;
}

juce::ThreadPool& GalaxyViewComponent::drawer()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (drawingThread == nullptr)
    {
        // Made on first use, so a map that stays within paint() and is never stretched starts no
        // thread. With one thread, drawings and stretches run one after another.
        drawingThread = std::make_unique<juce::ThreadPool> (1);
        // The map is the window's own drawing, done off its thread: below the window, above
        // the passes over the library.
        WorkerPriority::lowerPoolThreads (*drawingThread, WorkerPriority::Level::window, "galaxy drawing");
    }
    return *drawingThread;
}

void GalaxyViewComponent::stretchWhenNeeded()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int w = getWidth(), h = getHeight();
    // Only one stretch is out at a time. Steps made meanwhile are not queued: if the zoom passes
    // 1.3 and 1.69 and stands at 2.2 when a stretch comes back, only 2.2 is asked for next.
    if (stretchingElsewhere || w < 1 || h < 1 || ! isVisible() || ! dotImage.isValid() || (zoom == imageZoom && pan == imagePan))
        return;
    // The last stretch still fits only if image, zoom, pan and size all match, since each of them
    // changes the pixels.
    if (stretchedImage.isValid() && imageStretched == imageVersion && stretchedZoom == zoom && stretchedPan == pan
        && stretchedImage.getWidth() == w && stretchedImage.getHeight() == h)
        return;
    stretchingElsewhere = true;
    const auto t = currentTransform();
    // The job shares the cached image's pixels, which nothing changes in place meanwhile
    // (paint draws a few dots into a fresh image while they are shared).
    PoolJobs::add (drawer(), [source = dotImage, w, h, t, z = zoom, p = pan, version = imageVersion, hook = onStretching,
                                    stop = stopDrawing, safe = juce::Component::SafePointer<GalaxyViewComponent> (this)]
    {
                if (hook)
                    hook();
                // Returning here leaves stretchingElsewhere set, which does no harm because the
                // flag is raised only in the destructor.
                if (stop->load())
                    return;
                juce::Image image (juce::Image::ARGB, w, h, false);
                {
                    juce::Graphics g (image);
                    g.fillAll (background);
                    g.drawImageTransformed (source, juce::AffineTransform::scale (t.scale).translated (t.offset));
                }
                if (stop->load())
                    return;
                // The view's fields belong to the message thread, so the result is handed over
                // there, with the zoom, pan and image version it was made for.
                juce::MessageManager::callAsync ([safe, image = std::move (image), z, p, version]() mutable
                {
                    if (auto* self = safe.getComponent())
                        self->takeStretched (std::move (image), z, p, version);
                });
    });
}

void GalaxyViewComponent::takeStretched (juce::Image image, float stretchedAtZoom, juce::Point<float> stretchedAtPan, int ofImage)
{
    JUCE_ASSERT_MESSAGE_THREAD
    stretchingElsewhere = false;
    // Kept even if the gesture has moved on, as paint() may show the last step meanwhile. The
    // version recorded with it lets paint() refuse a stretch of an image since replaced.
    stretchedImage = std::move (image);
    stretchedZoom = stretchedAtZoom;
    stretchedPan = stretchedAtPan;
    imageStretched = ofImage;
    // Moved on meanwhile: the newest step next.
    stretchWhenNeeded();
    repaint();
}

void GalaxyViewComponent::drawDotsElsewhere (int w, int h)
{
    // A request made while a drawing runs is dropped, not queued; takeRendered() checks again when
    // that drawing comes back.
    if (drawingElsewhere)
        return;
    PlacedDots dots;
    {
        const juce::ScopedLock lock (dataLock);
        // The job gets its own copy, taken under the lock, so setData() can replace the dots while
        // it draws.
        std::swap (publishedDots, drawingDots);
        dots = drawingDots;
    }
    drawingElsewhere = true;
    // The job owns its dots and its image; what it hands back is taken on this thread.
    PoolJobs::add (drawer(), [dots = std::move (dots), w, h, z = zoom, p = pan, version = dataVersion, hook = onDrawingDots,
                                    stop = stopDrawing, safe = juce::Component::SafePointer<GalaxyViewComponent> (this)]
    {
                if (hook)
                    hook();
                if (stop->load())
                    return;
                auto rendered = drawDots (juce::Image (juce::Image::ARGB, w, h, false), dots, z, p, stop.get());
                rendered.dataVersion = version;
                if (stop->load())
                    return;
                juce::MessageManager::callAsync ([safe, rendered = std::move (rendered)]() mutable
                {
                    if (auto* self = safe.getComponent())
                        self->takeRendered (std::move (rendered));
                });
    });
}

bool GalaxyViewComponent::needsDrawing() const noexcept
{
    const bool sizeDiffers = ! dotImage.isValid() || dotImage.getWidth() != getWidth() || dotImage.getHeight() != getHeight();
    // A new size or new dots call for a drawing at once. A change of zoom or pan alone waits until
    // the gesture is over, and the stretched image fills in.
    return sizeDiffers || (imageDirty && (! interacting || dataChanged));
}

void GalaxyViewComponent::drawWhenNeeded()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int w = getWidth(), h = getHeight();
    // A hidden map is drawn when it is shown.
    if (w < 1 || h < 1 || ! isVisible() || getDotCount() <= dotsDrawnInPaint || ! needsDrawing())
        return;
    drawDotsElsewhere (w, h);
}

void GalaxyViewComponent::takeRendered (Rendered rendered)
{
    JUCE_ASSERT_MESSAGE_THREAD
    drawingElsewhere = false;
    if (rendered.dataVersion != dataVersion)
    {
        // Drawn from dots since replaced: the new ones, held back while it ran, go now.
        drawWhenNeeded();
        repaint();
        return;
    }
    // A picture made at an older zoom or pan is still adopted, because currentTransform() can map
    // it to the present view; imageDirty then keeps the need for a fresh one.
    const bool current = rendered.image.getWidth() == getWidth() && rendered.image.getHeight() == getHeight()
                         && rendered.zoom == zoom && rendered.pan == pan;
    {
        const juce::ScopedLock lock (dataLock);
        // Image and hitboxes change together under the lock, so a hit test cannot pair the dots of
        // one drawing with the positions of another.
        hitboxes = std::move (rendered.hitboxes);
        dotImage = std::move (rendered.image);
    }
    imageZoom = rendered.zoom;
    imagePan = rendered.pan;
    // Makes the existing stretch stale, so stretchWhenNeeded() below makes a new one if the view
    // differs from this image.
    ++imageVersion;
    dataChanged = false;
    // Zoomed, panned or resized meanwhile: drawn again now, or once the gesture settles.
    imageDirty = ! current;
    drawWhenNeeded();
    stretchWhenNeeded();
    repaint();
}

// Takes no lock itself; paint() calls it with dataLock held. It returns -1 for a dot outside the
// drawn area, and its callers then leave out the ring or the line.
int GalaxyViewComponent::firstHitboxIndex (int id) const noexcept
{
    for (size_t i = 0; i < hitboxes.size(); ++i)
        if (hitboxes[i].id == id)
            return (int) i;
    return -1;
}

void GalaxyViewComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (w < 1 || h < 1)
        return;

    // A few dots are drawn here; many are drawn elsewhere, asked for where the need arose.
    if (const int count = getDotCount(); count > 0 && count <= dotsDrawnInPaint && needsDrawing())
    {
        // A stretch under way elsewhere may still read the old image.
        if (! dotImage.isValid() || dotImage.getWidth() != w || dotImage.getHeight() != h || dotImage.getReferenceCount() > 1)
            dotImage = juce::Image (juce::Image::ARGB, w, h, false);
        renderDots();
    }

    // Has to follow the drawing above, which may just have changed imageZoom and imagePan.
    const auto t = currentTransform();
    if (! dotImage.isValid())
    {
        g.fillAll (background);
    }
    else if (zoom == imageZoom && pan == imagePan)
    {
        g.drawImageAt (dotImage, 0, 0);
    }
    else if (stretchedImage.isValid() && imageStretched == imageVersion && stretchedImage.getWidth() == w
             && stretchedImage.getHeight() == h)
    {
        // Mid-gesture the cached dots are shown stretched and moved until they are drawn
        // again: as stretched for this step, or for the last one while this one's is made.
        g.drawImageAt (stretchedImage, 0, 0);
    }
    else
    {
        // The first step of a gesture, or the first after new dots: they show as drawn
        // until their stretch is back.
        g.fillAll (background);
        g.drawImageAt (dotImage, 0, 0);
    }

    if (lassoActive)
    {
        // Smaller corner and absolute size let the lasso be drawn in any direction: from (200, 50)
        // to (120, 90) gives a rectangle at (120, 50), 80 wide and 40 high.
        const juce::Rectangle<float> r (juce::jmin (lassoStart.x, lassoEnd.x), juce::jmin (lassoStart.y, lassoEnd.y),
                                        std::abs (lassoEnd.x - lassoStart.x), std::abs (lassoEnd.y - lassoStart.y));
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x40));
        g.fillRect (r);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xD9));
        g.drawRect (r, 1.5f);
    }

    {
        const juce::ScopedLock lock (dataLock);
        if (activeDotId >= 0)
            if (const int i = firstHitboxIndex (activeDotId); i >= 0)
            {
                const auto p = t.apply ({ hitboxes[(size_t) i].x, hitboxes[(size_t) i].y });
                g.setColour (juce::Colours::white);
                // The dot covers p - 0.5 to p + 4.5 on each axis and the ring p - 5 to p + 10, so
                // the ring goes round it with room to spare.
                g.drawEllipse (p.x - 5.0f, p.y - 5.0f, 15.0f, 15.0f, 2.0f);
            }

        if (trail.size() >= 2)
        {
            auto pointOf = [&] (int id)
            {
                const int i = firstHitboxIndex (id);
                return i < 0 ? juce::Point<float> (-1.0f, -1.0f) : t.apply ({ hitboxes[(size_t) i].x, hitboxes[(size_t) i].y });
            };
            for (size_t i = 0; i + 1 < trail.size(); ++i)
            {
                const auto a = pointOf (trail[i]), b = pointOf (trail[i + 1]);
                // A negative x stands for a dot that is not drawn, and it also leaves out lines
                // with an end left of the view.
                if (a.x < 0.0f || b.x < 0.0f)
                    continue;
                // i = 0 is the newest link, at 0.85 or alpha 217; older links fade down the table.
                const float alpha = i < (size_t) trailLength ? kAlphas[i] : 15.0f / 255.0f;
                g.setColour (juce::Colours::white.withAlpha ((juce::uint8) juce::roundToInt (255.0f * alpha)));
                g.drawLine ({ a, b }, 1.5f);
            }
        }
    }

    const juce::Rectangle<int> textArea (15, 15, juce::jmax (0, w - 30), juce::jmax (0, h - 30));
    g.setColour (juce::Colours::grey);
    g.setFont (font);
    g.drawText (helpText, textArea, juce::Justification::bottomLeft, true);
    if (const auto count = getCountText(); count.isNotEmpty())
        g.drawText (count, textArea, juce::Justification::topRight, true);
}

juce::String GalaxyViewComponent::getCountText() const
{
    // Text appears only when dots were left out: 20000 results read "Showing 15000 of 20000",
    // while 15000 read nothing.
    if (totalCount <= GalaxyPlacement::maxDots)
        return {};
    return "Showing " + juce::String (GalaxyPlacement::maxDots) + " of " + juce::String (totalCount);
}

void GalaxyViewComponent::resized()
{
    // Puts the zoom-in button 15 pixels from the right and bottom edges, and zoom-out 5 pixels to
    // its left: in an 800 by 600 view they sit at (755, 555) and (720, 555).
    const int x = juce::jmax (0, getWidth() - 30) - 15;
    const int y = juce::jmax (0, getHeight() - 30) - 15;
    zoomInButton.setBounds (x, y, 30, 30);
    zoomOutButton.setBounds (x - 35, y, 30, 30);
    imageDirty = true;
    drawWhenNeeded();
    stretchWhenNeeded();
    repaint();
}

void GalaxyViewComponent::visibilityChanged()
{
    // Drawings and stretches asked for while hidden were skipped, so both are checked again here.
    drawWhenNeeded();
    stretchWhenNeeded();
}

//==============================================================================
void GalaxyViewComponent::beginInteraction()
{
    interacting = true;
    imageDirty = true;
    // Each step starts the countdown afresh, so the gesture counts as settled only after settleMs
    // without another step.
    startTimer (settleMs);
}

void GalaxyViewComponent::zoomBy (float factor, juce::Point<float> anchor)
{
    // At a zoom limit nothing changes, so no gesture starts and nothing is redrawn.
    if (! GalaxyPlacement::zoomAbout (zoom, pan, factor, anchor, getLocalBounds().toFloat().getCentre()))
        return;
    beginInteraction();
    stretchWhenNeeded();
    repaint();
}

void GalaxyViewComponent::timerCallback()
{
    // JUCE timers repeat; stopping first makes this fire once per settled gesture.
    stopTimer();
    // A held right-button pan stays interactive until the release.
    if (panning)
        return;
    // From here needsDrawing() no longer holds back a dirty image. A large set goes to the drawing
    // thread, a small one is drawn by the repaint.
    interacting = false;
    if (imageDirty)
    {
        drawWhenNeeded();
        repaint();
    }
}

void GalaxyViewComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();
    draggedOut = false;

    // The order of the tests decides the gesture: a menu on a dot comes before panning, so the
    // right button pans only from empty ground or when no menu callback is set.
    if (e.mods.isPopupMenu() && onDotMenuRequested)
        if (const int id = getDotIdAt (pos); id >= 0)
        {
            onDotMenuRequested (id, pos);
            return;
        }

    if (e.mods.isRightButtonDown() || e.mods.isAltDown())
    {
        panning = true;
        lastPanPoint = pos;
        return;
    }

    // Shift on empty ground starts a lasso, while Shift on a dot goes on to the drag-out test
    // below.
    const int under = getDotIdAt (pos);
    if (under < 0 && e.mods.isShiftDown())
    {
        lassoActive = true;
        lassoStart = lassoEnd = e.position;
        return;
    }

    panning = false;
    lastDragPoint = pos;
    lastDragDotId = -1;
    // Only the dot that is already active can be dragged out, so a first press selects it and a
    // second, with Shift or Command, arms the drag. Arming returns early, so that press does not
    // click the dot again.
    if (under >= 0 && under == activeDotId && (e.mods.isShiftDown() || e.mods.isCommandDown()))
    {
        dawDragArmed = true;
        return;
    }
    dawDragArmed = false;
    handleMouseInteraction (pos, false);
}

void GalaxyViewComponent::mouseDrag (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();
    if (lassoActive)
    {
        lassoEnd = e.position;
        repaint();
        return;
    }
    if (panning || e.mods.isRightButtonDown() || e.mods.isAltDown())
    {
        // Adds the movement since the last event, so lastPanPoint must advance with each one or
        // the distance would be counted twice.
        pan += (pos - lastPanPoint).toFloat();
        lastPanPoint = pos;
        beginInteraction();
        stretchWhenNeeded();
        repaint();
        return;
    }
    // The rest of a gesture that became a drag out previews nothing on its way.
    if (draggedOut)
        return;
    // Waits until the pointer is dragOutThreshold from where it went down, so a slight shake
    // during a press does not start a drag out.
    if (dawDragArmed && e.getDistanceFromDragStart() >= dragOutThreshold && onDotDraggedOut)
    {
        // Both flags change before the callback, so a drag event arriving while it runs starts no
        // second drag out and previews nothing.
        dawDragArmed = false;
        draggedOut = true;
        onDotDraggedOut (activeDotId, e);
        return;
    }
    handleMouseInteraction (pos, true);
    // Updated after the interaction, which needs the previous point as the start of its sweep.
    lastDragPoint = pos;
}

void GalaxyViewComponent::mouseUp (const juce::MouseEvent&)
{
    if (lassoActive)
    {
        lassoActive = false;
        lassoIds.clear();
        const auto left = juce::jmin (lassoStart.x, lassoEnd.x), right = juce::jmax (lassoStart.x, lassoEnd.x);
        const auto top = juce::jmin (lassoStart.y, lassoEnd.y), bottom = juce::jmax (lassoStart.y, lassoEnd.y);

        std::vector<int> ids;
        {
            const juce::ScopedLock lock (dataLock);
            // The lasso is in screen coordinates, so each hitbox is mapped there first. Only dots
            // of the current image can be caught.
            const auto t = currentTransform();
            for (const auto& h : hitboxes)
            {
                const auto q = t.apply ({ h.x, h.y });
                // Left and top edges count as inside, right and bottom do not, so a lasso without
                // width or height catches nothing. The insert into lassoIds lets each id through
                // once, in drawing order.
                if (q.x >= left && q.x < right && q.y >= top && q.y < bottom && lassoIds.insert (h.id).second)
                    ids.push_back (h.id);
            }
        }
        // An empty lasso calls nothing, and the callback runs after the lock is released.
        if (! ids.empty() && onLassoSelected)
            onLassoSelected (std::move (ids));
        repaint();
        return;
    }

    panning = false;
    dawDragArmed = false;
    draggedOut = false;
    lastDragDotId = -1;
    // The release ends the gesture at once, so a map that was panned is drawn sharp without
    // waiting for the timer.
    stopTimer();
    interacting = false;
    drawWhenNeeded();
    repaint();
}

void GalaxyViewComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Smooth scrolling, as from a trackpad, pans by 8 pixels per unit of delta; a stepped wheel
    // zooms about the pointer instead.
    if (wheel.isSmooth)
    {
        pan += juce::Point<float> (8.0f * wheel.deltaX, 8.0f * wheel.deltaY);
        beginInteraction();
        stretchWhenNeeded();
        repaint();
        return;
    }
    zoomBy (wheel.deltaY > 0.0f ? 1.1f : 1.0f / 1.1f, e.position);
}

void GalaxyViewComponent::mouseMagnify (const juce::MouseEvent& e, float scaleFactor)
{
    zoomBy (scaleFactor, e.position);
}

bool GalaxyViewComponent::keyPressed (const juce::KeyPress& key)
{
    // Keys with a modifier are passed on unused, so shortcuts built on the arrow keys can still
    // reach other components.
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;
    const int code = key.getKeyCode();
    int step = 0;
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::leftKey)
        step = -1;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::rightKey)
        step = 1;
    else
        return false;
    // holdsStep is asked first and may take the step over by returning true; otherwise the
    // selection moves here. Either way the key counts as used.
    if (! (holdsStep && holdsStep (step)))
        selectRelative (step);
    return true;
}
