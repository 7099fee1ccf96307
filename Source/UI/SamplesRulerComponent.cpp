/*
 * Turns the visible time range into labelled ticks at round frame counts and paints them with the
 * playhead. layoutTicks does the arithmetic without drawing, and paint only renders its result;
 * both take the mapping from time to x from the same geometry, so ticks and playhead line up. A
 * layout whose step is 0 means there is nothing to draw beyond the background.
 */
#include "SamplesRulerComponent.h"

#include "TimebaseRulerComponent.h"

#include <array>
#include <cmath>

SamplesRulerComponent::SamplesRulerComponent()
{
    setName ("SamplesRuler");
    setInterceptsMouseClicks (false, false);
}

SamplesRulerComponent::~SamplesRulerComponent() = default;

juce::String SamplesRulerComponent::formatFrames (juce::int64 n)
{
    const auto magnitude = n < 0 ? -n : n;
    if (magnitude < 1000)
        return juce::String (n);
    // Integer division cuts the rest off, so 2999 gives "2k"; from a million on, one decimal is
    // kept.
    if (magnitude < 1000000)
        return juce::String (n / 1000) + "k";
    return juce::String ((double) n * 0.000001, 1) + "M";
}

SamplesRulerComponent::Layout SamplesRulerComponent::layoutTicks (int w, int h) const
{
    Layout out;
    if (durationSec <= 0.0 || w < 2 || sampleRate <= 0.0)
        return out;

    const auto g = geometry (w);
    const double span = g.span();
    const double viewStart = g.viewStart();

    // The frames that 80 px cover, rounded up to a readable step.
    static constexpr std::array<juce::int64, 15> steps { 100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000,
                                                         100000, 250000, 500000, 1000000, 2500000, 5000000 };
    // 0.0125 * w is the width divided by 80. With 10 s visible at 44100 Hz on 800 px the target is
    // 441000 / 10 = 44100 frames, and the step becomes 50000. Targets above the last entry keep
    // the fallback of ten million.
    const double target = span * sampleRate / juce::jmax (0.0125 * w, 1.0);
    juce::int64 step = 10000000;
    for (auto s : steps)
        if ((double) s >= target)
        {
            step = s;
            break;
        }

    const double stepSec = (double) step / sampleRate;
    if (span <= 1.0e-6 || stepSec <= 1.0e-9)
        return out;

    out.step = step;
    // A hundredth of a step of slack keeps a tick that rounding puts just past the right edge.
    const double end = viewStart + span + 0.01 * stepSec;
    for (double k = RulerGeometry::firstMultipleIndex (viewStart, stepSec);; k += 1.0)
    {
        const double t = k * stepSec;
        if (t > end)
            break;
        const double x = g.xOf (t);
        if (x < 0.0 || x > (double) w)
            continue;
        Tick tick;
        tick.time = t;
        tick.x = x;
        // Rounded, because going through seconds can leave 49999.999 where 50000 is meant, and a
        // plain cast would cut that to 49999.
        tick.frame = (juce::int64) std::round (sampleRate * t);
        tick.label = formatFrames (tick.frame);
        // The label sits 3 px right of its tick, or, when reversed, its 120 px box ends 3 px left
        // of it.
        tick.labelBox = { (float) (reversed ? x - 123.0 : x + 3.0), 0.0f, 120.0f, (float) h };
        out.ticks.push_back (std::move (tick));
    }
    return out;
}

void SamplesRulerComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colour (backgroundColour));
    if (durationSec <= 0.0 || w < 2 || sampleRate <= 0.0)
        return;

    const auto layout = layoutTicks (w, h);
    if (layout.step == 0)
        return;

    g.setColour (juce::Colour (inkColour));
    g.setFont (TimebaseRulerComponent::labelFont());
    for (const auto& tick : layout.ticks)
    {
        g.fillRect (juce::Rectangle<float> ((float) tick.x, 0.55f * (float) h, 1.0f, 0.45f * (float) h));
        g.drawText (tick.label, tick.labelBox,
                    reversed ? juce::Justification::centredRight : juce::Justification::centredLeft, false);
    }
    g.fillRect (0, h - 1, w, 1);

    const double x = geometry (w).playheadX (playheadSec);
    if (x >= 0.0)
    {
        g.setColour (juce::Colours::black);
        g.drawLine ((float) x, 0.0f, (float) x, (float) h, 1.5f);
    }
}
