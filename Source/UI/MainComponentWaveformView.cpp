// The waveform view the main window keeps (viewZoom, viewOffset): wheel and pinch over
// the waveform area, the eased wheel zoom, the rulers and bar grid following the view,
// and the playback ratio that follows tempo sync.
#include "MainComponent.h"

#include <cmath>

// Passes on the current length with a negative one counted as zero, so the rulers never get a
// length below zero.
void MainComponent::syncOverlaysToViewport()
{
    pushRulerView (juce::jmax (0.0, (double) audioEngine.lengthSec.load()));
}

void MainComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto area = layout.waveformArea;
    const auto pos = e.getEventRelativeTo (this).position;
    if (! area.toFloat().contains (pos))
    {
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }

    // A notched wheel zooms with or without Command; a smooth one zooms only with Command held and
    // otherwise goes to the panning branch below.
    if (e.mods.isCommandDown() || ! wheel.isSmooth)
    {
        const double factor = wheel.deltaY > 0.0f ? 1.2 : 1.0 / 1.2;
        double target = factor * viewZoom;
        target = target < 1.0 ? 1.0 : juce::jmin (target, waveformZoomLimit());
        // The clamp returns the bound itself, so a view already at its limit compares equal and
        // leaves here with zoomToggled and any running ease untouched.
        if (target == viewZoom)
            return;
        // The view is the wheel's now: the next Zoom Toggle zooms to the selection again.
        zoomToggled = false;
        const double u = (pos.x - (float) area.getX()) / (double) juce::jmax (area.getWidth(), 1);
        if (wheel.isSmooth)
        {
            zoomAnimator.stop();
            // The point under the pointer is viewOffset + u / viewZoom, and it must still be there
            // at the new zoom, so u / target is taken off again. From zoom 1, offset 0, pointer at
            // the middle, target 1.2: 0.5 - 0.417 = 0.083. This needs the old viewZoom, so the
            // offset is set first.
            viewOffset = juce::jlimit (0.0, 1.0 - 1.0 / target, u / viewZoom - u / target + viewOffset);
            viewZoom = target;
            refreshWaveformView();
        }
        else
        {
            // The pointer turns null once the component is deleted, so a later animation step does
            // nothing.
            juce::Component::SafePointer<MainComponent> safe (this);
            zoomAnimator.zoomTo (viewZoom, viewOffset, target, u, [safe] (double zoom, double offset)
                                 {
                                     if (auto* self = safe.getComponent())
                                     {
                                         self->viewZoom = zoom;
                                         self->viewOffset = offset;
                                         self->refreshWaveformView();
                                     }
                                 });
        }
    }
    else
    {
        // A trackpad's sideways swipe pans; its vertical movement does nothing here.
        zoomAnimator.stop();
        // Dividing by the zoom makes a swipe cover the same share of the view at every zoom:
        // deltaX 0.5 at zoom 4 moves 0.0375, which is 15% of the visible quarter. At zoom 1 the
        // range is empty and the offset stays 0.
        viewOffset = juce::jlimit (0.0, juce::jmax (0.0, 1.0 - 1.0 / viewZoom), viewOffset + wheel.deltaX * -0.3 / viewZoom);
        refreshWaveformView();
    }
    repaint (area.getIntersection (getLocalBounds()));
}

void MainComponent::mouseMagnify (const juce::MouseEvent& e, float scaleFactor)
{
    const auto area = layout.waveformArea;
    const auto pos = e.getEventRelativeTo (this).position;
    if (! area.toFloat().contains (pos))
    {
        juce::Component::mouseMagnify (e, scaleFactor);
        return;
    }

    const double target = juce::jlimit (1.0, waveformZoomLimit(), scaleFactor * viewZoom);
    if (target == viewZoom)
        return;
    // A wheel ease still running would overwrite the zoom and offset set below.
    zoomAnimator.stop();
    zoomToggled = false;
    const double u = (pos.x - (float) area.getX()) / (double) juce::jmax (area.getWidth(), 1);
    viewOffset = juce::jlimit (0.0, juce::jmax (0.0, 1.0 - 1.0 / target), u / viewZoom + viewOffset - u / target);
    viewZoom = target;
    refreshWaveformView();
    repaint (area.getIntersection (getLocalBounds()));
}

void MainComponent::activeTempoChanged()
{
    JUCE_ASSERT_MESSAGE_THREAD
    applyTransportSyncRatio();
    if (settingsPanel != nullptr)
        settingsPanel->refreshPitchLabel();
    pushBarGridState();
}

void MainComponent::applyTransportSyncRatio()
{
    if (activeSample == nullptr)
    {
        // Without a sample only the panel's tempo flag is cleared; the engine keeps the ratio it
        // had.
        if (settingsPanel != nullptr && settingsPanel->sampleHasTempo)
        {
            settingsPanel->sampleHasTempo = false;
            settingsPanel->updateBpmLabel();
        }
        return;
    }

    const int bpm = activeSample->editorBpm();
    if (settingsPanel != nullptr && settingsPanel->sampleHasTempo != (bpm > 0))
    {
        settingsPanel->sampleHasTempo = bpm > 0;
        settingsPanel->updateBpmLabel();
    }

    double ratio = 1.0;
    auto mode = PlaybackMode::Varispeed;
    // Sync needs a known sample tempo, which also keeps the division from meeting zero. A 60 BPM
    // sample under a 120 BPM transport gets ratio 2.
    if (bpmSyncEnabled.load() && bpm > 0)
    {
        ratio = transportBpm.load() / bpm;
        mode = PlaybackMode::TimeStretch;
    }
    else if (settingsPanel != nullptr)
    {
        // The slider counts semitones: 12 gives ratio 2, -12 gives 0.5.
        ratio = std::pow (2.0, settingsPanel->pitchSlider.getValue() / 12.0);
        mode = (PlaybackMode) settingsPanel->playbackMode;
    }
    audioEngine.setPitchRatio (ratio, mode);
}
