// The time ruler, bar grid and samples ruler above the waveform: created when the window
// first has a parent, laid out in their rows, and kept current by the heartbeat, which
// pushes the loaded length, the view, the tempo and the playhead past small tolerances.
#include "MainComponent.h"

void MainComponent::createRulers()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (timeRuler == nullptr)
    {
        timeRuler = std::make_unique<TimebaseRulerComponent>();
        addAndMakeVisible (*timeRuler);
    }
    if (barGrid == nullptr)
    {
        barGrid = std::make_unique<BarGridComponent>();
        PushedValue::set (barGrid->transportBpm, transportBpm.load(), 1.0e-6);
        // The division and feel picked on the grid are what waveform edits snap to.
        juce::Component::SafePointer<MainComponent> safe (this);
        barGrid->onGridChanged = [safe]
        {
            auto* self = safe.getComponent();
            if (self == nullptr || self->waveformPanel == nullptr || self->barGrid == nullptr)
                return;
            self->waveformPanel->gridSubdivision = self->barGrid->subdivision;
            self->waveformPanel->gridFeelMultiplier = self->barGrid->feelFactor();
        };
        addAndMakeVisible (*barGrid);
    }
    if (samplesRuler == nullptr)
    {
        samplesRuler = std::make_unique<SamplesRulerComponent>();
        addChildComponent (*samplesRuler);
    }
    resized();
}

void MainComponent::layoutRulers()
{
    const auto place = [] (juce::Component* strip, bool visible, juce::Rectangle<int> bounds)
    {
        if (strip == nullptr)
            return;
        strip->setVisible (visible);
        strip->setBounds (bounds);
    };
    place (timeRuler.get(), rulerTimeVisible, layout.timeRuler);
    place (barGrid.get(), rulerBarVisible, layout.barGrid);
    place (samplesRuler.get(), rulerSamplesVisible, layout.samplesRuler);
}

void MainComponent::pushRulerView (double lengthSec)
{
    const bool reversed = activeSample != nullptr && activeSample->reverse;
    if (timeRuler != nullptr)
    {
        auto& r = *timeRuler;
        bool changed = PushedValue::set (r.durationSec, lengthSec, 1.0e-9);
        changed |= PushedValue::set (r.zoom, viewZoom, 1.0e-9);
        changed |= PushedValue::set (r.offset, viewOffset, 1.0e-9);
        changed |= PushedValue::set (r.reversed, reversed);
        if (changed)
            r.repaint();
    }
    if (samplesRuler != nullptr)
    {
        auto& r = *samplesRuler;
        bool changed = PushedValue::set (r.durationSec, lengthSec, 1.0e-9);
        changed |= PushedValue::set (r.zoom, viewZoom, 1.0e-9);
        changed |= PushedValue::set (r.offset, viewOffset, 1.0e-9);
        changed |= PushedValue::set (r.sampleRate, audioEngine.fileSampleRate.load(), 1.0e-6);
        changed |= PushedValue::set (r.reversed, reversed);
        if (changed)
            r.repaint();
    }
    pushBarGridState();
}

void MainComponent::pushBarGridState()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const double sampleBpm = activeSample != nullptr ? (double) activeSample->editorBpm() : 0.0;
    const double bpm = transportBpm.load();
    if (barGrid != nullptr)
    {
        auto& grid = *barGrid;
        bool changed = PushedValue::set (grid.durationSec, juce::jmax (0.0, (double) audioEngine.lengthSec.load()), 1.0e-9);
        changed |= PushedValue::set (grid.zoom, viewZoom, 1.0e-6);
        changed |= PushedValue::set (grid.offset, viewOffset, 1.0e-6);
        changed |= PushedValue::set (grid.sampleBpm, sampleBpm, 1.0e-6);
        changed |= PushedValue::set (grid.transportBpm, bpm, 1.0e-6);
        changed |= PushedValue::set (grid.usesTransportTempo, sampleBpm < 1.0);
        changed |= PushedValue::set (grid.reversed, activeSample != nullptr && activeSample->reverse);
        if (changed)
            grid.repaint();
    }

    // Snapping, nudges and the panel's own bar lines must agree with the strip above it.
    if (waveformPanel != nullptr
        && (std::abs (waveformPanel->sampleBpm - sampleBpm) >= 1.0e-9
            || std::abs (waveformPanel->transportBpm - bpm) >= 1.0e-9))
    {
        waveformPanel->sampleBpm = sampleBpm;
        waveformPanel->transportBpm = bpm;
        // The bar lines are painted over the rendered image, which does not change.
        waveformPanel->repaint();
    }

    if (transportPanel != nullptr)
    {
        transportPanel->timeCode->setBpm (sampleBpm > 0.0 ? sampleBpm : bpm);
        transportPanel->timeCode->setSampleRate (audioEngine.fileSampleRate.load());
    }
}

void MainComponent::pushPlayheads (double seconds)
{
    const auto push = [seconds] (auto* strip)
    {
        if (strip == nullptr)
            return;
        // Played back, the line moves every tick: the strip's labels stay as they were.
        const auto columns = [strip]
        { return playheadColumns (strip->geometry (strip->getWidth()).playheadX (strip->playheadSec), strip->getHeight()); };
        const auto before = columns();
        if (! PushedValue::set (strip->playheadSec, seconds, 1.0e-6))
            return;
        strip->repaint (before);
        strip->repaint (columns());
    };
    push (timeRuler.get());
    push (barGrid.get());
    push (samplesRuler.get());
}
