#pragma once

#include "GalaxyPlacement.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <deque>
#include <memory>
#include <functional>
#include <unordered_set>
#include <vector>

// The galaxy map: the current result set as at most 15,000 dots placed by sound (see
// GalaxyPlacement). The user zooms (wheel, pinch, +/-), pans (right or Alt drag, trackpad
// scroll), clicks or drags through dots to hear them with a fading trail, lassoes dots
// with Shift-drag on empty space, steps with the arrow keys, and drags the active dot out
// with Shift or Ctrl held. It knows nothing of the library: every action leaves through
// one of the five callbacks.
// Dots are drawn once into a cached image; gestures only transform it, and it is drawn
// again 160 ms after the last gesture step. The transformed image (a whole view's pixels
// resampled, a frame's time on a large window) is made on the view's thread too; until it
// is back the last frame stays. Many dots (a large library's map) are drawn on
// a thread of the view's own, which hands the image and its hitboxes back; meanwhile the
// last image stays on show, transformed, or the empty map when the dots are new. That
// drawing is asked for where the need arises (new dots, a new size, a gesture settled,
// the map shown), never from paint, which only shows what is ready.
// Owned by GalaxyPanel. Message thread only; dataLock guards the dot lists and the
// reading of the hitboxes by the hit tests.
class GalaxyViewComponent : public juce::Component,
                            private juce::Timer
{
public:
    using Hitbox = GalaxyPlacement::Hitbox;

    struct PlacedDots
    {
        std::vector<GalaxyDot> dots;
        GalaxyPlacement::Bounds bounds;
    };

    explicit GalaxyViewComponent (juce::Font& font);
    ~GalaxyViewComponent() override;

    // Samples, places and publishes the dots; resets zoom and pan and clears the trail.
    void setData (const std::vector<GalaxyDot>& dots);
    // Steps the active dot through the dots in delivery order, wrapping, and reports it
    // as clicked.
    void selectRelative (int delta);
    // The nearest drawn dot within 35 px of a view position, or -1.
    int getDotIdAt (juce::Point<int> position) const;
    // Previews the dot at (or, while dragging, swept past) a position.
    void handleMouseInteraction (juce::Point<int> position, bool isDrag);

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseMagnify (const juce::MouseEvent&, float scaleFactor) override;
    // The arrow keys step through the dots while the map has the focus.
    bool keyPressed (const juce::KeyPress&) override;

    std::function<void (int id)> onDotClicked;
    std::function<void (int id)> onDotPreviewed;
    std::function<void (int id, const juce::MouseEvent&)> onDotDraggedOut;
    std::function<void (int id, juce::Point<int> position)> onDotMenuRequested;
    std::function<void (std::vector<int> ids)> onLassoSelected;
    // Asked before an arrow steps through the dots: true when the step was taken to act later.
    std::function<bool (int step)> holdsStep;

    // The ring; the owner sets it to the loaded sample and repaints.
    int activeDotId = -1;
    // The dot last clicked or dragged through.
    int lastPreviewedDotId = -1;

    //==== state read by tests and the owner
    float getZoom() const noexcept { return zoom; }
    juce::Point<float> getPan() const noexcept { return pan; }
    int getTotalCount() const noexcept { return totalCount; }
    // "Showing 15000 of N" when the list was sampled down, else empty.
    juce::String getCountText() const;
    int getDotCount() const;
    const std::deque<int>& getTrail() const noexcept { return trail; }
    std::vector<Hitbox> getHitboxes() const;
    // Where a hitbox shows on screen now.
    juce::Point<float> toScreen (const Hitbox& h) const noexcept;
    bool isInteracting() const noexcept { return interacting; }
    bool isLassoActive() const noexcept { return lassoActive; }

    // Up to this many dots are drawn in paint itself; more are drawn on the view's thread.
    // A few hundred take a few milliseconds; two thousand took half a frame, and more under load.
    int dotsDrawnInPaint = 500;
    // Called on the thread that draws the dots, before it draws them. For tests.
    std::function<void()> onDrawingDots;
    // Called on the thread that stretches the dots for a gesture, before it does. For tests.
    std::function<void()> onStretching;

    static constexpr int trailLength = 10;
    static constexpr int settleMs = 160;
    static constexpr int dragOutThreshold = 4;
    static const float kAlphas[trailLength];
    static const juce::String helpText;

    juce::TextButton zoomInButton { "+" }, zoomOutButton { "-" };

private:
    struct Rendered
    {
        juce::Image image;
        std::vector<Hitbox> hitboxes;
        float zoom = 1.2f;
        juce::Point<float> pan;
        int dataVersion = 0;
    };
    // Draws the dots into `image` (cleared first) as seen at zoom and pan; touches nothing of
    // the view, so it runs on any thread. Stops early, with what it drew, once `stop` is set.
    static Rendered drawDots (juce::Image image, const PlacedDots& dots, float zoom, juce::Point<float> pan,
                              const std::atomic<bool>* stop);
    void drawDotsElsewhere (int w, int h);
    // Asks the view's thread for the cached image as seen at the zoom and pan now, when the
    // view shows and that is not ready or under way.
    void stretchWhenNeeded();
    void takeStretched (juce::Image image, float stretchedAtZoom, juce::Point<float> stretchedAtPan, int ofImage);
    // The cached image no longer shows the dots as they should be seen now.
    bool needsDrawing() const noexcept;
    // Hands a map of many dots to the view's thread when it needs drawing and is shown.
    void drawWhenNeeded();
    void takeRendered (Rendered rendered);

    void timerCallback() override;
    void beginInteraction();
    void zoomBy (float factor, juce::Point<float> anchor);
    void renderDots();
    GalaxyPlacement::ImageTransform currentTransform() const noexcept;
    int firstHitboxIndex (int id) const noexcept;

    juce::Font& font;

    juce::CriticalSection dataLock;
    std::vector<GalaxyDot> sourceDots;
    PlacedDots publishedDots, drawingDots;
    std::vector<Hitbox> hitboxes;
    std::deque<int> trail;

    int lastDragDotId = -1;
    float zoom = 1.2f;
    juce::Point<float> pan;
    int totalCount = 0;

    juce::Point<int> lastPanPoint, lastDragPoint;
    juce::Point<float> lassoStart, lassoEnd;
    std::unordered_set<int> lassoIds;

    bool lassoActive = false, panning = false, dawDragArmed = false, interacting = false;
    bool draggedOut = false; // this press already started a drag out
    bool imageDirty = true, dataChanged = true;

    juce::Image dotImage;
    float imageZoom = 1.2f;
    juce::Point<float> imagePan;
    // Bumped whenever dotImage changes; a stretch of an older one is not shown.
    int imageVersion = 0;

    // The cached image stretched to stretchedZoom and stretchedPan, of image imageStretched.
    juce::Image stretchedImage;
    float stretchedZoom = 0.0f;
    juce::Point<float> stretchedPan;
    int imageStretched = -1;
    bool stretchingElsewhere = false;

    // Bumped by setData: a drawing of older dots is not shown.
    int dataVersion = 0;
    // A drawing on the view's thread is under way; no other is asked for meanwhile.
    bool drawingElsewhere = false;
    std::shared_ptr<std::atomic<bool>> stopDrawing = std::make_shared<std::atomic<bool>> (false);
    std::unique_ptr<juce::ThreadPool> drawingThread;
    // The drawing thread, started on first use.
    juce::ThreadPool& drawer();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GalaxyViewComponent)
};
