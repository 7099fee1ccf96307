#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <functional>

// The time-to-pixel mapping shared by the strips above the waveform (time ruler, bar grid,
// samples ruler): span = duration / max(zoom, 1.0001) seconds are visible from
// viewStart = offset * duration; time t sits at x = (t - viewStart) * width / span,
// mirrored while the sample plays reversed. The playhead is never mirrored.
// Plain values; any thread.
struct RulerGeometry
{
    double durationSec = 0.0;
    double zoom = 1.0;
    double offset = 0.0;
    int width = 0;
    bool reversed = false;

    double span() const noexcept { return durationSec / juce::jmax (zoom, 1.0001); }
    double viewStart() const noexcept { return offset * durationSec; }

    double xOf (double t) const noexcept
    {
        const double x = (t - viewStart()) * (double) width / span();
        return reversed ? (double) width - x : x;
    }

    // The playhead's x, or nothing (-1) when it is unset, off the view or the span is empty.
    double playheadX (double playheadSec) const noexcept
    {
        if (playheadSec < 0.0 || span() <= 1.0e-6)
            return -1.0;
        const double f = (playheadSec - viewStart()) / span();
        return f >= 0.0 && f <= 1.0 ? f * (double) width : -1.0;
    }

    // Index of the first multiple of step not below `from`; a hair of tolerance keeps a
    // multiple that rounding put just above `from`.
    static double firstMultipleIndex (double from, double step) noexcept
    {
        return std::ceil (from / step - 1.0e-9);
    }
};

// The columns a playhead line at x touches (1.5 px, anti-aliased): all a move of the line
// needs drawn again. Empty when there is no line (x < 0).
inline juce::Rectangle<int> playheadColumns (double x, int height) noexcept
{
    if (x < 0.0)
        return {};
    return { (int) std::floor (x) - 2, 0, 5, height };
}

// Measures the width of a text in a font. Text widths steer behaviour (ruler label
// spacing, time-code segment boxes), so tests hand in a fixed-width measure.
using TextMeasure = std::function<float (const juce::Font&, const juce::String&)>;

inline TextMeasure fontTextMeasure()
{
    return [] (const juce::Font& font, const juce::String& text) { return font.getStringWidthFloat (text); };
}

// Values pushed into passive display components change only past a tolerance; each
// returns whether the field changed, so the caller repaints once per change.
namespace PushedValue
{
inline bool set (double& field, double value, double tolerance) noexcept
{
    if (std::abs (field - value) <= tolerance)
        return false;
    field = value;
    return true;
}

inline bool set (bool& field, bool value) noexcept
{
    if (field == value)
        return false;
    field = value;
    return true;
}
} // namespace PushedValue
