/*
 * Draws a time ruler with ticks, labels and a playhead for the visible part of a sample.
 * layoutTicks picks a tick interval from the view's span and the width, then places ticks and
 * labels without drawing; paint draws that layout. Ticks and playhead both get their x from
 * geometry, so zoom, offset and direction affect them alike. With dawTimeline set, timeOrigin is
 * added to the label times while the ticks stay where they are.
 */
#include "TimebaseRulerComponent.h"

#include "SmallButtonLookAndFeel.h"
#include "ThemeManager.h"

#include <cmath>

TimebaseRulerComponent::TimebaseRulerComponent()
{
    setName ("TimeRuler");
    // Mouse events pass through to whatever lies behind the ruler.
    setInterceptsMouseClicks (false, false);
}

TimebaseRulerComponent::~TimebaseRulerComponent() = default;

// Used for measuring in layoutTicks and for drawing in paint; two different fonts would make the
// label boxes wrong.
juce::Font TimebaseRulerComponent::labelFont()
{
    return SmallButtonLookAndFeel::regularFont (9.5f);
}

RulerGeometry TimebaseRulerComponent::geometry (int width) const noexcept
{
    return { durationSec, zoom, offset, width, reversed };
}

// The interval picks the style, so neighbouring ticks read alike. Below 1 s, 0.25 gives "250ms"
// and 75.5 gives "1:15.500"; from 1 s up, 3725 gives "1:02:05".
juce::String TimebaseRulerComponent::formatTime (double t, double interval)
{
    const juce::String sign = t < 0.0 ? "-" : "";
    const double a = std::abs (t);

    if (interval < 1.0)
    {
        if (a < 60.0)
            return juce::String ((juce::int64) std::round (t * 1000.0)) + "ms";

        // Whole milliseconds first, so a fraction that rounds up carries into the seconds
        // instead of printing four digits.
        const auto ms = (juce::int64) std::round (a * 1000.0);
        return sign + juce::String (ms / 60000) + ":" + juce::String::formatted ("%02d", (int) ((ms / 1000) % 60)) + "."
               + juce::String::formatted ("%03d", (int) (ms % 1000));
    }

    // Rounded before the unit is chosen, so 59.6 becomes 60 and prints "1:00", not "60s".
    const auto s = (juce::int64) std::round (a);
    if (s < 60)
        return sign + juce::String (s) + "s";
    if (s < 3600)
        return sign + juce::String (s / 60) + ":" + juce::String::formatted ("%02d", (int) (s % 60));
    return sign + juce::String (s / 3600) + ":" + juce::String::formatted ("%02d", (int) ((s % 3600) / 60)) + ":"
           + juce::String::formatted ("%02d", (int) (s % 60));
}

TimebaseRulerComponent::Layout TimebaseRulerComponent::layoutTicks (int w, int h) const
{
    Layout out;
    if (durationSec <= 0.0 || w < 2)
        return out;

    const auto g = geometry (w);
    const double span = g.span();
    const double viewStart = g.viewStart();
    const auto font = labelFont();
    auto trialLabel = [&] (double interval)
    { return formatTime (dawTimeline ? interval + viewStart + timeOrigin : interval, interval); };
    auto widthOf = [&] (const juce::String& text) { return std::ceil ((double) measureText (font, text)); };

    // The interval whose ticks are about 60 px apart, widened until its labels fit.
    const double target = 60.0 * span / (double) w;
    // The widest interval is the fallback when none reaches the target. For 10 s across 600 px the
    // target is 60 * 10 / 600 = 1 s.
    const size_t last = kIntervals.size() - 1;
    size_t index = last;
    for (size_t i = 0; i < kIntervals.size(); ++i)
        if (kIntervals[i] >= target)
        {
            index = i;
            break;
        }
    // Neighbouring ticks must be at least a label plus 14 px apart: at 60 px, a label of up to 46
    // px fits.
    if (target <= 7200.0)
        while (index < last && kIntervals[index] * (double) w / span < widthOf (trialLabel (kIntervals[index])) + 14.0)
            ++index;

    out.interval = kIntervals[index];
    out.labelWidth = juce::jmax (0, (int) widthOf (trialLabel (out.interval)));

    const double interval = out.interval;
    // One hundredth of an interval is added so that rounding does not lose a tick lying exactly on
    // the end of the view.
    const double end = viewStart + span + 0.01 * interval;
    const float labelHeight = (float) (int) (0.88 * h);
    const int M = out.labelWidth;
    for (double k = RulerGeometry::firstMultipleIndex (viewStart, interval);; k += 1.0)
    {
        // Multiplied afresh from the index, so rounding errors do not build up along the ruler.
        const double t = k * interval;
        if (t > end)
            break;
        const double x = g.xOf (t);
        if (x < 0.0 || x > (double) w + 1.0)
            continue;

        Tick tick;
        tick.time = t;
        tick.x = x;
        tick.label = formatTime (dawTimeline ? t + timeOrigin : t, interval);
        // On a reversed ruler the label sits left of its tick. A label that would cross either
        // edge is hidden, but its tick remains.
        const double start = reversed ? x - M - 3.0 : x + 3.0;
        tick.labelShown = start >= 0.0 && start + M <= (double) w;
        // Which labels show is decided with the trial label's width; a longer label
        // ("10s" against "2s") still gets room for all of its text.
        const double textWidth = juce::jmax ((double) M, widthOf (tick.label));
        tick.labelBox = { (float) (reversed ? x - textWidth - 3.0 : x + 3.0), 0.0f, (float) (textWidth + 2.0), labelHeight };
        out.ticks.push_back (std::move (tick));
    }
    return out;
}

void TimebaseRulerComponent::paint (juce::Graphics& g)
{
    const auto& palette = ThemeManager::current();
    const int w = getWidth(), h = getHeight();
    g.fillAll (palette.snow);

    const auto layout = layoutTicks (w, h);
    // The same condition as in layoutTicks: with nothing loaded just the background is painted,
    // without base line or playhead.
    if (durationSec <= 0.0 || w < 2)
        return;

    g.setColour (palette.textDim);
    g.setFont (labelFont());
    const float tickTop = 0.5f * (float) h;
    for (const auto& tick : layout.ticks)
    {
        // Ticks fill the lower half and stop at the base line: at height 20 they run from 10 to
        // 19, and the line takes the last pixel row.
        g.fillRect (juce::Rectangle<float> ((float) tick.x, tickTop, 1.0f, (float) h - 1.0f - tickTop));
        if (tick.labelShown)
            g.drawText (tick.label, tick.labelBox,
                        reversed ? juce::Justification::centredRight : juce::Justification::centredLeft, false);
    }

    if (dawTimeline)
    {
        g.setFont (SmallButtonLookAndFeel::regularFont (8.0f));
        g.drawText ("PT", juce::Rectangle<int> (2, 0, 20, h), juce::Justification::centredLeft, false);
    }

    g.fillRect (0, h - 1, w, 1);

    // A negative x means no playhead is drawn. It comes last so that it lies over the ticks and
    // labels.
    const double x = geometry (w).playheadX (playheadSec);
    if (x >= 0.0)
    {
        g.setColour (palette.text);
        g.drawLine ((float) x, 0.0f, (float) x, (float) h, 1.5f);
    }
}
