/*
 * Shows the whole file as a small waveform with a frame around the visible part, and turns presses
 * and drags into requests for a new view offset. The waveform is rendered asynchronously into a
 * cached image, one render at a time, while the frame is worked out from zoom() and offset()
 * whenever it is needed. Mouse handling does not store the new offset: it passes it to
 * onViewOffsetRequested and repaints.
 */
#include "WaveformMinimap.h"

WaveformMinimap::WaveformMinimap() = default;

void WaveformMinimap::kickAsyncRender()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const int w = getWidth(), h = getHeight();
    if (pyramid == nullptr || ! renderer.hasImplementation() || w < 1 || h < 1 || ! pyramid->isValid())
        return;
    const double duration = (double) pyramid->totalSamples / pyramid->sampleRate;
    // Written as a negation so that a NaN duration is rejected too.
    if (! (duration > 0.0))
        return;

    // While a render runs, further requests only set a flag. Three resizes during one render
    // therefore lead to a single follow-up, at the size the strip has by then.
    if (renderInFlight.exchange (true))
    {
        renderPending = true;
        return;
    }

    const float gain = getDisplayGain ? getDisplayGain() : 1.0f;
    ++rendersStarted;
    juce::Component::SafePointer<WaveformMinimap> weak (this);
    // The callback holds the pyramid weakly, so it does not keep a replaced one alive just to
    // compare it.
    renderer.renderAsync (pyramid, w, h, 0.0, duration, gain, waveformColour, waveformColour, false,
                          [weak, w, h, source = std::weak_ptr<const WaveformPeakPyramid> (pyramid)] (juce::Image rendered)
                          {
                              auto* self = weak.getComponent();
                              if (self == nullptr)
                                  return;
                              // Cleared before the follow-up call below, which would otherwise
                              // find a render in flight and only mark itself pending again.
                              self->renderInFlight = false;
                              // A failed render keeps the old image; one of a replaced pyramid is dropped.
                              const bool current = source.lock() == self->pyramid;
                              if (current && rendered.isValid() && rendered.getWidth() == w && rendered.getHeight() == h)
                                  self->image = rendered;
                              self->repaint();
                              if (self->renderPending || ! current)
                              {
                                  self->renderPending = false;
                                  self->kickAsyncRender();
                              }
                          });
}

WaveformMinimap::Window WaveformMinimap::getViewWindow() const
{
    Window win;
    // Zoom 4 shows 0.25 of the file, so the left edge is limited to 0.75: at a width of 400, an
    // offset of 0.9 gives x 300 and width 100. A zoom below 1 counts as 1.
    win.visible = 1.0 / juce::jmax (1.0, zoom());
    win.left = juce::jlimit (0.0, juce::jmax (0.0, 1.0 - win.visible), offset());
    win.x = (float) (win.left * getWidth());
    win.width = (float) (win.visible * getWidth());
    return win;
}

void WaveformMinimap::resized()
{
    kickAsyncRender();
}

void WaveformMinimap::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (backgroundColour);

    if (image.isValid())
    {
        // The rendered image is coverage only, filled with the strip's ink.
        g.setColour (waveformColour);
        // After a resize the old image is stretched to fit until one of the new size arrives.
        if (image.getWidth() == w && image.getHeight() == h)
            g.drawImageAt (image, 0, 0, true);
        else
            g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit, true);
    }

    const auto win = getViewWindow();
    // With practically the whole file in view there is nothing to frame.
    if (win.visible < 0.999)
    {
        const float x = win.x;
        // Keeps the frame at least 4 pixels wide, so it stays visible at high zoom.
        const float ww = juce::jmax (4.0f, win.width);
        g.setColour (juce::Colour (0x1A000000));
        if (x > 0.0f)
            g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, x, (float) h));
        if (x + ww < (float) w)
            g.fillRect (juce::Rectangle<float> (x + ww, 0.0f, (float) w - (x + ww), (float) h));
        g.setColour (juce::Colour (0x99000000));
        g.drawRect (juce::Rectangle<float> (x, 0.0f, ww, (float) h), 1.5f);
        g.setColour (juce::Colour (0xE6000000));
        g.fillRect (juce::Rectangle<float> (x, 0.0f, 2.0f, (float) h));
        g.fillRect (juce::Rectangle<float> (x + ww - 2.0f, 0.0f, 2.0f, (float) h));
    }

    g.setColour (juce::Colour (0x30000000));
    g.fillRect (0, 0, w, 1);
}

void WaveformMinimap::mouseDown (const juce::MouseEvent& e)
{
    const int w = getWidth();
    if (w < 1)
        return;

    const auto win = getViewWindow();
    const int wx = (int) (win.left * w);
    int ww = (int) (win.visible * w);
    // Gives a very narrow window a 4 pixel target, in line with the minimum that paint draws.
    if (ww < 5)
        ww = 4;
    dragging = wx <= e.x && e.x <= wx + ww;
    dragStartOffset = offset();
    dragStartX = e.x;
    // A press inside the window only arms the drag; the view does not move until the mouse does.
    if (dragging)
        return;

    // A press beside the window centres it on the click.
    const double newOffset = juce::jlimit (0.0, 1.0 - win.visible, (double) e.x / w - win.visible * 0.5);
    // With a quarter visible and a width of 400, a click at 200 asks for 0.5 - 0.125 = 0.375, and
    // one at 10 is limited to 0.
    if (onViewOffsetRequested)
        onViewOffsetRequested (newOffset);
    repaint();
}

void WaveformMinimap::mouseDrag (const juce::MouseEvent& e)
{
    const int w = getWidth();
    if (! dragging || w < 1)
        return;
    const auto win = getViewWindow();
    // Measured from the press rather than the last event, so limiting at the ends does not add up.
    // From 0.25, moving 40 of 400 pixels asks for 0.35.
    const double newOffset = juce::jlimit (0.0, 1.0 - win.visible, dragStartOffset + (double) (e.x - dragStartX) / w);
    if (onViewOffsetRequested)
        onViewOffsetRequested (newOffset);
    repaint();
}

void WaveformMinimap::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
}
