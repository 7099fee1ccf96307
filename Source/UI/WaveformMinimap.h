#pragma once

#include "Waveform/WaveformMetalRenderer.h"
#include "Waveform/WaveformPeakPyramid.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

// The thin overview strip along the bottom of the waveform panel: the whole file as one
// rendered image, the part the main view shows marked as a window, and click or drag to
// ask for another view offset. It only asks (onViewOffsetRequested); the owner moves the
// view and repaints it. At most one render is outstanding; requests made meanwhile
// collapse into one more.
// Owned by the waveform panel, which sets the pyramid (emptying the image) and the
// colours and fills the hooks. Message thread only.
class WaveformMinimap : public juce::Component
{
public:
    WaveformMinimap();

    std::function<double()> getZoom;
    std::function<double()> getViewOffset;
    std::function<float()> getDisplayGain;
    std::function<void (double offsetFraction)> onViewOffsetRequested;

    std::shared_ptr<const WaveformPeakPyramid> pyramid;
    juce::Image image;
    juce::Colour backgroundColour { 0xFFFAFAFA };
    juce::Colour waveformColour { 0xFF262626 };

    void kickAsyncRender();

    // The view window in strip coordinates: x and width, from the zoom and offset.
    struct Window
    {
        double visible = 1.0, left = 0.0;
        float x = 0.0f, width = 0.0f;
    };
    Window getViewWindow() const;

    WaveformMetalRenderer& getRenderer() noexcept { return renderer; }
    bool isRenderInFlight() const noexcept { return renderInFlight.load(); }
    int getRendersStarted() const noexcept { return rendersStarted; }

    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    double zoom() const { return getZoom ? getZoom() : 1.0; }
    double offset() const { return getViewOffset ? getViewOffset() : 0.0; }

    WaveformMetalRenderer renderer;
    std::atomic<bool> renderInFlight { false };
    bool renderPending = false;
    int rendersStarted = 0;
    bool dragging = false;
    double dragStartOffset = 0.0;
    int dragStartX = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformMinimap)
};
