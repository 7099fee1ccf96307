// The time and samples rulers: tick spacing, labels and placement across zoom levels,
// sample rates, reversed playback and the workstation timeline, measured with a fixed
// text width so the label rules do not depend on the installed fonts.
#include "UI/SamplesRulerComponent.h"
#include "UI/ThemeManager.h"
#include "UI/TimebaseRulerComponent.h"

#include <gtest/gtest.h>

namespace
{
TextMeasure fixedWidth (float perChar)
{
    return [perChar] (const juce::Font&, const juce::String& text) { return perChar * (float) text.length(); };
}

std::vector<juce::String> shownLabels (const TimebaseRulerComponent::Layout& layout)
{
    std::vector<juce::String> labels;
    for (const auto& tick : layout.ticks)
        if (tick.labelShown)
            labels.push_back (tick.label);
    return labels;
}

// A file of `visible` seconds shown whole at zoom 1 (the span divides by 1.0001).
void showWhole (TimebaseRulerComponent& ruler, double visible)
{
    ruler.durationSec = visible * 1.0001;
    ruler.zoom = 1.0;
    ruler.offset = 0.0;
}
} // namespace

TEST (UIRulers, FormatTimeTable)
{
    const struct
    {
        double t, interval;
        const char* text;
    } cases[] = {
        { 0.25, 0.1, "250ms" }, { 1.5, 0.5, "1500ms" }, { 0.0, 0.01, "0ms" }, { -0.25, 0.1, "-250ms" },
        { 0.0125, 0.01, "13ms" }, { 59.5, 0.5, "59500ms" }, { 60.0, 0.5, "1:00.000" }, { 65.25, 0.25, "1:05.250" },
        { -65.25, 0.25, "-1:05.250" }, { 65.9996, 0.5, "1:06.000" }, { 5.0, 1.0, "5s" }, { 65.0, 5.0, "1:05" },
        { 3605.0, 600.0, "1:00:05" }, { -5.0, 1.0, "-5s" }, { 59.6, 1.0, "1:00" }, { 7325.0, 3600.0, "2:02:05" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TimebaseRulerComponent::formatTime (c.t, c.interval), c.text) << c.t << " @ " << c.interval;
}

TEST (UIRulers, TimeRulerTicksAcrossZoomLevels)
{
    TimebaseRulerComponent ruler;
    ruler.measureText = fixedWidth (6.0f);

    // 10 s at zoom 1 in 600 px: 1 s apart, the tick at 10 s drawn without its label.
    ruler.durationSec = 10.0;
    auto layout = ruler.layoutTicks (600, 18);
    EXPECT_DOUBLE_EQ (layout.interval, 1.0);
    EXPECT_EQ (shownLabels (layout), (std::vector<juce::String> { "0s", "1s", "2s", "3s", "4s", "5s", "6s", "7s", "8s", "9s" }));
    ASSERT_EQ (layout.ticks.size(), 11u);
    EXPECT_NEAR (layout.ticks[1].x - layout.ticks[0].x, 60.0, 0.01);
    EXPECT_FALSE (layout.ticks.back().labelShown);

    // 1 s at zoom 50: 0.02 s visible, 10 ms apart.
    ruler.durationSec = 1.0;
    ruler.zoom = 50.0;
    layout = ruler.layoutTicks (600, 18);
    EXPECT_DOUBLE_EQ (layout.interval, 0.01);
    EXPECT_EQ (shownLabels (layout), (std::vector<juce::String> { "0ms", "10ms" }));

    // The same 1 s zoomed in with an offset: labels count from the view's start.
    ruler.zoom = 10.0;
    ruler.offset = 0.5;
    layout = ruler.layoutTicks (600, 18);
    EXPECT_DOUBLE_EQ (layout.interval, 0.01);
    ASSERT_FALSE (layout.ticks.empty());
    EXPECT_EQ (layout.ticks.front().label, "500ms");
    EXPECT_EQ (layout.ticks[1].label, "510ms");
    EXPECT_NEAR (layout.ticks.front().x, 0.0, 1.0e-6);

    // An hour whole: ticks of 2 minutes, hour-and-minute labels.
    showWhole (ruler, 3600.0);
    layout = ruler.layoutTicks (1920, 18);
    EXPECT_DOUBLE_EQ (layout.interval, 120.0);
    EXPECT_EQ (layout.ticks[1].label, "2:00");

    // Longer labels than the trial one keep room for their whole text.
    showWhole (ruler, 24.0);
    layout = ruler.layoutTicks (880, 18);
    EXPECT_DOUBLE_EQ (layout.interval, 2.0);
    ASSERT_GT (layout.ticks.size(), 6u);
    EXPECT_EQ (layout.ticks[5].label, "10s");
    EXPECT_GE (layout.ticks[5].labelBox.getWidth(), 18.0f + 2.0f);

    // Around a minute with a half-second interval: the label switches to minutes.
    ruler.durationSec = 120.0;
    ruler.zoom = 120.0 / 1.5;
    ruler.offset = 59.0 / 120.0;
    layout = ruler.layoutTicks (180, 18);
    EXPECT_DOUBLE_EQ (layout.interval, 0.5);
    std::vector<juce::String> all;
    for (const auto& tick : layout.ticks)
        all.push_back (tick.label);
    EXPECT_EQ (all, (std::vector<juce::String> { "59000ms", "59500ms", "1:00.000", "1:00.500" }));
}

TEST (UIRulers, TimeRulerWidensTheIntervalUntilLabelsFit)
{
    TimebaseRulerComponent ruler;
    showWhole (ruler, 0.25);
    // 0.025 s would be 60 px apart; "25ms" needs 4 x 12 + 14 = 62 px, so 0.05 s is used.
    ruler.measureText = fixedWidth (12.0f);
    auto layout = ruler.layoutTicks (600, 18);
    EXPECT_DOUBLE_EQ (layout.interval, 0.05);
    EXPECT_EQ (layout.labelWidth, 48);
    // With narrower text it fits at once.
    ruler.measureText = fixedWidth (7.0f);
    layout = ruler.layoutTicks (600, 18);
    EXPECT_DOUBLE_EQ (layout.interval, 0.025);
    EXPECT_EQ (layout.labelWidth, 28);
}

TEST (UIRulers, TimeRulerReversedAndTimelineLabels)
{
    TimebaseRulerComponent ruler;
    ruler.measureText = fixedWidth (6.0f);
    showWhole (ruler, 10.0);
    ruler.reversed = true;
    const auto layout = ruler.layoutTicks (600, 18);
    ASSERT_FALSE (layout.ticks.empty());
    const auto& first = layout.ticks.front();
    EXPECT_EQ (first.label, "0s");
    EXPECT_NEAR (first.x, 600.0, 1.0e-6);
    EXPECT_TRUE (first.labelShown);
    EXPECT_NEAR (first.labelBox.getX(), 600.0f - (float) layout.labelWidth - 3.0f, 1.0e-4f);

    ruler.reversed = false;
    ruler.dawTimeline = true;
    ruler.timeOrigin = 100.0;
    const auto timeline = ruler.layoutTicks (600, 18);
    EXPECT_EQ (timeline.ticks.front().label, "1:40");
}

TEST (UIRulers, TimeRulerPaintsBackgroundOnlyWithoutAFileAndThePlayheadInView)
{
    const auto& palette = ThemeManager::current();
    TimebaseRulerComponent ruler;
    ruler.setSize (200, 18);
    juce::Image image (juce::Image::ARGB, 200, 18, true);
    {
        juce::Graphics g (image);
        ruler.paint (g);
    }
    for (int x : { 0, 100, 199 })
        EXPECT_EQ (image.getPixelAt (x, 17), palette.snow) << "no baseline without a file";

    showWhole (ruler, 10.0);
    ruler.playheadSec = 5.0;
    image.clear (image.getBounds());
    {
        juce::Graphics g (image);
        ruler.paint (g);
    }
    EXPECT_EQ (image.getPixelAt (150, 17), palette.textDim) << "baseline";
    EXPECT_NE (image.getPixelAt (100, 3), palette.snow) << "playhead at the middle";
    EXPECT_EQ (image.getPixelAt (60, 3), palette.snow);

    // A playhead before the view or unset draws nothing.
    const RulerGeometry view { 10.0, 2.0, 0.5, 200, false };
    EXPECT_LT (view.playheadX (1.0), 0.0);
    EXPECT_LT (view.playheadX (-1.0), 0.0);
    EXPECT_NEAR (view.playheadX (5.0), 0.0, 0.01);
}

TEST (UIRulers, SamplesRulerStepsAndLabelsAcrossRates)
{
    SamplesRulerComponent ruler;
    ruler.durationSec = 2.5 * 1.0001;
    ruler.sampleRate = 48000.0;
    auto layout = ruler.layoutTicks (800, 18);
    EXPECT_EQ (layout.step, 25000);
    std::vector<juce::String> labels;
    for (const auto& tick : layout.ticks)
        labels.push_back (tick.label);
    EXPECT_EQ (labels, (std::vector<juce::String> { "0", "25k", "50k", "75k", "100k" }));

    // The same view at 44.1 kHz: 11025 frames per 80 px, 25000-frame steps at other places.
    ruler.sampleRate = 44100.0;
    layout = ruler.layoutTicks (800, 18);
    EXPECT_EQ (layout.step, 25000);
    EXPECT_NEAR (layout.ticks[1].x, 25000.0 / 44100.0 * 800.0 / 2.5, 1.0e-6);

    // Zoomed far in: the smallest step.
    ruler.zoom = 1000.0;
    layout = ruler.layoutTicks (800, 18);
    EXPECT_EQ (layout.step, 100);

    // Reversed: labels to the left of their ticks.
    ruler.zoom = 1.0;
    ruler.reversed = true;
    layout = ruler.layoutTicks (800, 18);
    EXPECT_NEAR (layout.ticks.front().x, 800.0, 1.0e-6);
    EXPECT_NEAR (layout.ticks.front().labelBox.getX(), 677.0f, 1.0e-4f);

    // No rate or no file: nothing but the background.
    ruler.sampleRate = 0.0;
    EXPECT_EQ (ruler.layoutTicks (800, 18).step, 0);
    ruler.sampleRate = 48000.0;
    ruler.durationSec = 0.0;
    EXPECT_TRUE (ruler.layoutTicks (800, 18).ticks.empty());

    const struct
    {
        juce::int64 frames;
        const char* text;
    } formats[] = { { 0, "0" }, { 999, "999" }, { 2500, "2k" }, { 999999, "999k" }, { 1500000, "1.5M" },
                    { 10000000, "10.0M" }, { -2500, "-2k" } };
    for (const auto& f : formats)
        EXPECT_EQ (SamplesRulerComponent::formatFrames (f.frames), f.text) << f.frames;
}
