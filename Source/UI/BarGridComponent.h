#pragma once

#include "RulerGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The bar and beat strip between the time ruler and the samples ruler: bar lines with
// numbers, beat lines and finer division lines of the visible part of the waveform, at
// the sample's own tempo or, when it has none, the transport tempo ("fallback").
// Its right-click menu picks the division (Auto, 1/2 .. 1/64, Off) and the feel
// (straight, triplet, dotted); the same choice drives the waveform's snapping through
// onGridChanged. The choice is not stored: each start begins with Auto and Straight.
// Owned by the main window, which pushes the view and tempo into the public fields.
// Message thread only.
class BarGridComponent : public juce::Component
{
public:
    BarGridComponent();
    ~BarGridComponent() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // The division and feel menu attached to `target` (this strip when null).
    void showSubdivisionMenu (juce::Component* target);

    // A choice of that menu by item id; 0 (dismissed) or an unknown id changes nothing.
    void applyMenuChoice (int itemId);

    enum Feel : int
    {
        straight = 0,
        triplet = 1,
        dotted = 2
    };
    static constexpr int subdivisionAuto = 0, subdivisionOff = -1;

    double beatSeconds() const noexcept;
    double feelFactor() const noexcept;

    enum class LineKind
    {
        division,
        beat,
        bar
    };

    struct Line
    {
        LineKind kind = LineKind::bar;
        double time = 0.0;
        double x = 0.0;
        juce::Colour colour;
    };

    struct BarLabel
    {
        int number = 0;
        juce::Rectangle<float> box;
    };

    struct Layout
    {
        bool drawsGrid = false;      // false: background (and for Off the baseline) only
        int effectiveDivision = 0;
        double pxPerBeat = 0.0;
        int labelStride = 1;
        std::vector<Line> lines;     // divisions, then beats, then bars
        std::vector<BarLabel> labels;
    };

    // What paint draws at this size, colours from the current palette.
    Layout layoutGrid (int width, int height) const;

    static constexpr juce::uint32 backgroundColour = 0xFFFAFAFA;
    static constexpr juce::uint32 offBaselineColour = 0xFFE5E5E5;

    std::function<void()> onGridChanged;

    double durationSec = 0.0;
    double zoom = 1.0, offset = 0.0;
    double sampleBpm = 0.0;
    double transportBpm = 120.0;
    bool usesTransportTempo = false;
    bool reversed = false;
    int subdivision = subdivisionAuto;
    int feel = straight;
    double playheadSec = -1.0;

    RulerGeometry geometry (int width) const noexcept { return { durationSec, zoom, offset, width, reversed }; }

private:
    double tempo() const noexcept { return sampleBpm > 0.0 ? sampleBpm : transportBpm; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarGridComponent)
};
