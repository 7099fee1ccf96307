#pragma once

#include "ClipGainHandle.h"
#include "WaveformMinimap.h"
#include "Audio/ClipGainEnvelope.h"
#include "Waveform/WaveformMetalRenderer.h"
#include "Waveform/WaveformPeakPyramid.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ActiveSampleController;
class AudioEngine;
class DatabaseManager;

// The waveform editor of the main window: shows the active sample (a rendered image for
// exactly the visible range, from the peak pyramid or, deeply zoomed in, from the raw
// samples loaded once per file; a smooth preview of the library's 100-level overview until
// then) and lets the user seek, select, drag the fade handles, add, remove and move
// transients, double-click between transients, scroll and zoom with the wheel and drag the
// sample out.
//
// It keeps almost no state of its own: the zoom and offset belong to the main window and
// are read through getter hooks at every event; the selection, fades, transients and the
// drag mode belong to the ActiveSampleController, which it edits in place. Every committed
// edit is reported through a hook.
//
// Owned by the main window, which fills the hooks and writes the public fields. Message
// thread only, except the raw-sample loader, which shares with the panel only an atomic
// block (counter, destroying flag) and hands back through callAsync. The destructor waits
// for running loaders.
class WaveformPanel : public juce::Component, private juce::Timer
{
public:
    // How long the destructor waits for a raw-sample loader before leaving it.
    static constexpr int rawLoaderWaitLimitMs = 3000;

    enum DragMode
    {
        None = 0,
        NewSelection = 1,
        SelectionStart = 2,
        SelectionEnd = 3,
        FadeIn = 4,
        FadeOut = 5,
        MoveTransient = 6
    };

    struct EnvPt
    {
        double t = 0.0;
        float db = 0.0f;
    };

    struct Marker
    {
        double t = 0.0;
        juce::String name;
    };

    struct ClipPeakEntry
    {
        float position = 0.0f;
        float peak = 0.0f;
    };

    static constexpr int fadeStripHeight = 18;
    static constexpr int minimapHeight = 28;
    static constexpr float rawFramesPerPixel = 32.0f;
    static constexpr juce::int64 maxRawSamples = 52428800;
    static constexpr int maxFailedRenderRetries = 3;

    WaveformPanel (ActiveSampleController* controller, AudioEngine& engine, DatabaseManager& database,
                   juce::AudioFormatManager& formatManager);
    ~WaveformPanel() override;

    //==== hooks (an empty action is skipped; an empty getter gives the default noted)
    std::function<double()> getZoom;              // 1
    std::function<double()> getViewOffset;        // 0
    std::function<float()> getDisplayGain;        // 1
    std::function<bool()> isGridEnabled;          // false
    std::function<bool()> isDragOutBlocked;       // false
    std::function<void (int sampleId)> onContextMenu;
    std::function<void (const juce::MouseEvent&)> onDragOut;
    std::function<void()> onReturnFocus;
    std::function<void (int sampleId, double startSeconds, double endSeconds)> onSelectionCommitted;
    std::function<void()> onTransientsEdited;
    std::function<void (double offsetFraction)> onViewOffsetRequested;
    std::function<void (double offsetFraction)> onScrollRequested;
    std::function<void (double anchorFraction, double wheelDeltaY)> onWheelZoom;
    std::function<void (bool anyClipping)> onClippingChanged;
    std::function<void (const std::vector<EnvPt>&)> onClipGainChanged;
    // A clip-gain change still waiting for its commit when another sample's state comes in
    // (a new sample loaded): it belongs to sampleId, which is no longer the active one.
    struct ClipGainState;
    std::function<void (int sampleId, const ClipGainState& state)> onClipGainLeftBehind;
    std::function<void()> onAutoClipGain;
    std::function<void (bool)> onAutoClipGainOnLoadChanged;
    std::function<void (float dB)> onAutoClipGainTargetChanged;
    std::function<void()> onSetCurrentAsTarget;
    std::function<void (const std::vector<Marker>&)> onMarkersChanged;
    std::function<void (double viewOffset, double zoom)> onImageRendered;

    //==== the loaded sample, written by the main window when a sample loads or goes
    bool fileAvailable = false;
    std::array<juce::uint8, 100> overviewPeaks {};
    bool hasOverview = false;
    double fallbackDurationSeconds = 0.0;

    //==== editing state
    double lastSeekSeconds = -1.0;
    int hoveredTransient = -1;
    float hoverX = -1.0f;
    bool transientsVisible = true;
    double sampleBpm = 0.0;
    double transportBpm = 120.0;
    int gridSubdivision = 0; // -1 Off, 0 Auto, else steps per 4-beat bar
    double gridFeelMultiplier = 1.0;
    int draggedEnvPoint = -1;
    // Where the transport is, in seconds; negative hides the line. Set through setPlayhead.
    double playheadSeconds = -1.0;
    // Moves the line, drawing again only the columns it leaves and enters.
    void setPlayhead (double seconds);

    //==== rendering state (public where the main window sets it directly)
    std::atomic<bool> waveformDirty { true };
    bool transientOverlayDirty = true;
    juce::Image waveformImage;
    juce::Image previewImage;
    double imageViewOffset = 0.0, imageViewZoom = 1.0;

    //==== colours and grid, written by the main window's theme and timebase code
    juce::Colour backgroundColour { 0xFFFAFAFA };
    juce::Colour centreLineColour { 0xFFD4D4D4 };
    juce::Colour inkColour { 0xFF262626 };
    int gridTimebase = 0;
    double gridSampleRate = 0.0;

    //==== clip gain and markers
    std::vector<EnvPt> clipGainPoints;
    float clipGainDb = 0.0f;
    bool clipGainBypassed = false;
    bool clipGainLineShown = false;
    bool hasStoredClipGain = false;
    std::vector<Marker> markers;

    // A sample's clip gain as its stored text holds it.
    struct ClipGainState
    {
        float scalarDb = 0.0f;
        bool bypass = false;
        bool showLine = false;
        std::vector<EnvPt> points;
    };
    ClipGainState getClipGainState() const;
    // The stored texts: the empty text for a neutral clip gain or no markers, else one
    // line of JSON. Unreadable texts give the neutral state or no markers.
    static juce::String clipGainToText (const ClipGainState&);
    static ClipGainState clipGainFromText (const juce::String&);
    static std::vector<EnvPt> parseClipGainPoints (const juce::var& list);
    // The engine's envelope for a state: the points in time order (a stored text keeps
    // its own order, which the engine's lookup cannot use), the scalar as its offset.
    static std::unique_ptr<ClipGainEnvelope> makeEngineEnvelope (const ClipGainState&);
    static juce::String markersToText (const std::vector<Marker>&);
    static std::vector<Marker> markersFromText (const juce::String&);

    // A sample's stored clip gain on load: drops a pending commit, fires nothing.
    void setClipGainState (float db, bool bypass, bool showLine, const std::vector<EnvPt>& points);
    // The scalar gain from outside (automatic clip gain); commit reports it at once.
    void setClipGainScalarDb (float db, bool commit);
    void markClipGainAppliedByAuto (bool applied);
    void addMarkerAtSeconds (double t);
    void clearMarkers();
    bool isClipGainCommitPending() const noexcept { return commitPending; }
    ClipGainHandle& getClipGainHandle() noexcept { return clipGainHandle; }

    //==== operations
    // imageBeforeMinimap: the strip's image is rendered once the panel's first image is in,
    // so that one has the renderer's cores to itself. For someone stepping through the list.
    void setPyramid (std::shared_ptr<const WaveformPeakPyramid> pyramid, bool imageBeforeMinimap = false);
    const std::shared_ptr<const WaveformPeakPyramid>& getPyramid() const noexcept { return pyramid; }
    void kickAsyncRender();
    void markWaveformDirty();
    // While a key steps through the list: the whole-file image of the sample the next step
    // loads, drawn from its peaks (already in memory) on a background worker, at the gain it
    // will be shown with. The step that loads those peaks shows it at once, with its row, in
    // the step's first frame, or, when it comes while that image is still being drawn, as
    // soon as it is; anything else (another size, gain or theme, other peaks) leaves it
    // unused and renders as usual. A newer request replaces it, unless it is awaited.
    void renderAhead (std::shared_ptr<const WaveformPeakPyramid> nextPyramid, float gain);
    bool hasImageRenderedAhead() const noexcept { return ahead.image.isValid(); }
    int getAheadRendersStarted() const noexcept { return aheadRendersStarted; }
    // The gain a render uses for a display gain and a scalar clip gain.
    static float renderGainOf (float displayGain, float clipGainDb, bool clipGainBypassed);
    void recheckClip (float gain);
    const std::vector<float>& getClipPositions() const noexcept { return clipPositions; }

    bool nudgeSelection (int direction, bool fine);
    bool tabToTransient (int direction);

    // The duration every handler uses: the pyramid's, else the library's while the file is
    // there; 0 when there is none.
    double getDurationSeconds() const;
    // The gain a render uses: the display gain times the scalar clip gain unless bypassed.
    float getRenderGain() const;
    // The time under x and the x of a time, for the current view.
    double timeAtX (double x) const;
    double xOfTime (double t) const;
    // The height of the waveform area above the minimap.
    int getWaveHeight() const noexcept { return juce::jmax (getHeight(), minimapHeight) - minimapHeight; }

    WaveformMinimap& getMinimap() noexcept { return minimap; }
    WaveformMetalRenderer& getRenderer() noexcept { return renderer; }
    WaveformMetalRenderer& getAheadRenderer() noexcept { return aheadRenderer; }
    // A render of the panel's own, or the image drawn ahead it waits for.
    bool isRenderInFlight() const noexcept { return renderInFlight.load() || ahead.awaited; }
    int getRendersStarted() const noexcept { return rendersStarted; }
    bool areRawSamplesLoaded() const noexcept { return rawSamplesLoaded; }
    bool lastRenderWasRaw() const noexcept { return lastRenderRaw; }
    // The gain the image on show was rendered with.
    float getShownImageGain() const noexcept { return shownInputs.gain; }
    int getRawLoadsInFlight() const noexcept { return rawShared->inFlight.load(); }
    // Tests: called on a raw-sample loader once its file is read, just before it hands the
    // samples back.
    static inline std::function<void()> testHookRawSamplesRead;

    // Painting helper: the smooth outline of the 100-level overview between viewStart and
    // viewEnd in an area of w x h, centred with a vertical offset.
    static void appendPeakPreviewPath (juce::Path& path, const std::array<juce::uint8, 100>& levels,
                                       juce::Rectangle<int> area, double duration, double viewStart, double viewEnd,
                                       float gain, int yOffset);

    //==== juce::Component
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // Shared with the raw-sample loader threads, so it outlives the panel while they run.
    struct RawShared
    {
        std::atomic<int> inFlight { 0 };
        std::atomic<bool> destroying { false };
    };

    void timerCallback() override;

    // Editing (WaveformPanel.cpp).
    struct View
    {
        double duration = 0.0, zoom = 1.0, offset = 0.0, width = 0.0;
    };
    View currentView() const;
    void seekTo (double t);
    void setEnginePosition (double t);
    double snapTime (double t, const juce::ModifierKeys& mods) const;
    int nearestTransientWithin (double t, double pixels) const;
    void markTransientsDirty();
    void applyFadesToEngine (double duration);

    // Clip gain (WaveformPanelClipGain.cpp).
    void wireClipGainHandle();
    void applyClipGainLive();
    void commitClipGain();
    bool handleEnvelopeMouseDown (const juce::MouseEvent&);
    void dragEnvelopePoint (const juce::MouseEvent&);
    int envelopeBodyHeight() const;

    // Rendering (WaveformPanelRendering.cpp).
    void ensureRawSamplesLoadAsync();
    void cancelRawLoad();
    void rebuildClipPeaks();

    // Painting (WaveformPanelPaint.cpp).
    void paintWaveformImage (juce::Graphics&, const View&, bool reverse, float gain);
    void paintPreview (juce::Graphics&, const View&, float gain);
    void paintGrid (juce::Graphics&, double viewStart, double viewEnd, double span);
    void paintSelection (juce::Graphics&, bool reverse);
    void paintClipMarks (juce::Graphics&, double viewStart, double viewEnd, double duration, bool reverse);
    void paintFades (juce::Graphics&, double viewStart, double viewEnd, double duration);
    void paintTransients (juce::Graphics&, double viewStart, double viewEnd, bool reverse);
    void paintClipGainLine (juce::Graphics&, double duration);
    void paintMarkers (juce::Graphics&, double duration);
    // The image layer 3 drew (the rendered one or the preview); null when none.
    const juce::Image* shownImage() const;

    // Cached shapes, rebuilt when the inputs they were made from change.
    struct FadeCache
    {
        double fadeIn = -1.0, fadeOut = -1.0, viewStart = -1.0, viewEnd = -1.0, duration = -1.0;
        int width = -1, height = -1;
        juce::Path fadeInRegion, fadeOutRegion, fadeInHandle, fadeOutHandle;
        float fadeInX = -1.0f, fadeOutX = -1.0f;
    } fadeCache;
    struct TransientCache
    {
        double viewStart = -1.0, viewEnd = -1.0;
        int width = -1, height = -1;
        bool reverse = false;
        juce::Path lines, heads;
    } transientCache;

    ActiveSampleController* controller = nullptr;
    AudioEngine& engine;
    DatabaseManager& database;
    juce::AudioFormatManager& formatManager;

    WaveformMetalRenderer renderer { WaveformMetalRenderer::Priority::waitedFor };
    WaveformMinimap minimap;

    ClipGainHandle clipGainHandle;
    bool commitPending = false;
    int commitSampleId = -1;

    void startMinimapOnceTheFirstImageIsIn();
    // Paints what waits to be painted once the current message is done; while the window's
    // previous frame is still on its way, again every millisecond, up to paintRetries times.
    void paintPendingSoon (int attempt = 0);
    static constexpr int paintRetries = 25;

    std::shared_ptr<const WaveformPeakPyramid> pyramid;
    std::atomic<bool> renderInFlight { false };
    bool renderPending = false;
    int rendersStarted = 0;
    // Counts pyramid hand-overs: a render started on an earlier pyramid is not shown.
    juce::uint32 pyramidSerial = 0;
    juce::uint32 aheadRequests = 0;
    // The pyramid whose strip waits for the panel's first image; 0 for none.
    juce::uint32 minimapWaitsForSerial = 0;
    int failedRenderRetries = 0;
    bool lastRenderRaw = false;

    // What an image was rendered from. A render asked for with the inputs of the image on
    // show (a sample's tempo pushed, an analysis starting, a loop restarting) would draw
    // the same pixels again: while a key steps through the list that doubles the CPU the
    // renders take from the next step.
    struct RenderInputs
    {
        juce::uint32 serial = 0;
        int width = 0, height = 0;
        double viewStart = 0.0, viewEnd = 0.0;
        float gain = 0.0f;
        juce::uint32 colour = 0;
        bool raw = false;
        bool operator== (const RenderInputs& o) const noexcept
        {
            return serial == o.serial && width == o.width && height == o.height && viewStart == o.viewStart
                   && viewEnd == o.viewEnd && gain == o.gain && colour == o.colour && raw == o.raw;
        }
    };
    RenderInputs currentRenderInputs (bool raw) const;
    RenderInputs shownInputs; // of waveformImage, while it is valid

    // The image drawn ahead for the next step (renderAhead): its peaks and inputs (serial 0).
    // Awaited: the panel shows these peaks and waits for this image, still being drawn.
    struct Ahead
    {
        std::shared_ptr<const WaveformPeakPyramid> pyramid;
        RenderInputs inputs;
        juce::Image image;
        juce::uint32 request = 0;
        bool awaited = false;
    } ahead;
    int aheadRendersStarted = 0;
    WaveformMetalRenderer aheadRenderer { WaveformMetalRenderer::Priority::drawnAhead };
    // Shows the image drawn ahead when it is the one these inputs ask for, as a landed
    // render would; false when there is none.
    bool showImageRenderedAhead (const RenderInputs& inputs, double offset, double zoom);
    // Whether the image still being drawn ahead is the one these inputs ask for.
    bool isDrawingAhead (const RenderInputs& inputs) const;

    std::vector<ClipPeakEntry> clipPeaks;
    std::vector<float> clipPositions;

    juce::AudioBuffer<float> rawSamples;
    double rawSampleRate = 0.0;
    bool rawSamplesLoaded = false;
    bool rawLoading = false;
    // The load the raw samples were read for: the active sample and its load generation.
    // A path is no name for it: after a rename, a relink or a new library the same path
    // holds another sample, or the same one rewritten.
    struct RawLoadKey
    {
        int sampleId = -1;
        int loadGeneration = -1;
        bool operator== (const RawLoadKey& o) const noexcept { return sampleId == o.sampleId && loadGeneration == o.loadGeneration; }
        bool operator!= (const RawLoadKey& o) const noexcept { return ! (*this == o); }
    };
    std::optional<RawLoadKey> rawSamplesKey;
    std::shared_ptr<RawShared> rawShared = std::make_shared<RawShared>();
    std::shared_ptr<std::atomic<bool>> rawCancel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformPanel)
};
