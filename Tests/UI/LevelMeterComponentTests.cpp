// The level meter: ballistics over simulated ticks (rise, fall, peak hold, clip latch),
// the lane scale and what each display mode paints.
#include "UI/LevelMeterComponent.h"

#include <gtest/gtest.h>

namespace
{
// Runs the meter without a clock: tick calls the timer callback directly, and the callback fetches
// the four level fields through getLevels. A test sets the fields, ticks a known number of times
// and reads the result.
struct Meter
{
    Meter()
    {
        // The pixel positions checked in the tests below hold for this size only.
        meter.setSize (80, 22);
        meter.getLevels = [this] (float& pl, float& pr, float& rl, float& rr)
        {
            pl = peakLeft;
            pr = peakRight;
            rl = rmsLeft;
            rr = rmsRight;
        };
    }

    void tick (int n = 1)
    {
        for (int i = 0; i < n; ++i)
            meter.timerCallback();
    }

    juce::Image paint()
    {
        // The image starts fully transparent, so a pixel the meter did not paint keeps alpha 0.
        // The size check in the last test relies on this.
        juce::Image image (juce::Image::ARGB, meter.getWidth(), meter.getHeight(), true);
        juce::Graphics g (image);
        meter.paint (g);
        return image;
    }

    LevelMeterComponent meter;
    float peakLeft = 0, peakRight = 0, rmsLeft = 0, rmsRight = 0;
};

juce::MouseEvent clickAt (juce::Component& c, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    // The point is near the left edge, well away from the clip box at x = 75, so the click need
    // not hit the box to clear it.
    const juce::Point<float> p (5.0f, 5.0f);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1,
                             false);
}
} // namespace

TEST (UILevelMeter, PeakRisesAtOnceFallsByATenthAndHoldsThenDrops)
{
    Meter m;
    m.peakLeft = 0.5f;
    m.rmsLeft = 0.2f;
    m.tick();
    EXPECT_FLOAT_EQ (m.meter.displayPeakLeft, 0.5f);
    EXPECT_FLOAT_EQ (m.meter.displayRmsLeft, 0.2f);
    EXPECT_FLOAT_EQ (m.meter.holdLeft, 0.5f);
    EXPECT_EQ (m.meter.holdTicksLeft, 45);

    m.peakLeft = 0.0f;
    m.rmsLeft = 0.0f;
    m.tick();
    // One silent tick leaves nine tenths of each value: 0.5 becomes 0.45 and 0.2 becomes 0.18.
    EXPECT_FLOAT_EQ (m.meter.displayPeakLeft, 0.45f);
    EXPECT_FLOAT_EQ (m.meter.displayRmsLeft, 0.18f);

    // The held line stays 45 ticks in all, then falls 0.02 per tick to 0 in 25 more.
    m.tick (44);
    EXPECT_FLOAT_EQ (m.meter.holdLeft, 0.5f);
    // One silent tick and then 44 more have counted the 45 down to 0, while the line itself has
    // not moved yet.
    EXPECT_EQ (m.meter.holdTicksLeft, 0);
    m.tick();
    EXPECT_NEAR (m.meter.holdLeft, 0.48f, 1.0e-6f);
    m.tick (23);
    // 24 falls of 0.02 take 0.48 off the 0.5. The comparison is loose because the repeated
    // subtraction gathers rounding error.
    EXPECT_NEAR (m.meter.holdLeft, 0.02f, 1.0e-5f);
    m.tick();
    EXPECT_FLOAT_EQ (m.meter.holdLeft, 0.0f);
    EXPECT_FLOAT_EQ (m.meter.holdRight, 0.0f);
}

TEST (UILevelMeter, FullScaleLatchesTheClipBoxUntilAClick)
{
    Meter m;
    m.peakLeft = 0.999f;
    m.tick();
    // The latch needs full scale: 0.999 is just below it.
    EXPECT_FALSE (m.meter.clipLeft);
    m.peakRight = 1.0f;
    m.tick();
    EXPECT_TRUE (m.meter.clipRight);
    EXPECT_FALSE (m.meter.clipLeft);
    EXPECT_EQ (m.paint().getPixelAt (75, 16), juce::Colour (0xFFE5484D)) << "right clip box lit";

    // A left click (also with Ctrl) clears both latches, even while the signal still clips.
    m.meter.mouseDown (clickAt (m.meter, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier)));
    EXPECT_FALSE (m.meter.clipRight);
    // The right peak is still 1.0, so the next tick sets the latch again: a click clears it but
    // does not switch it off.
    m.tick();
    EXPECT_TRUE (m.meter.clipRight);
    m.meter.applyMenuChoice (4);
    EXPECT_FALSE (m.meter.clipRight);

    // Without a level source nothing moves.
    LevelMeterComponent idle;
    // getLevels is not set on this meter, so the tick has nothing to read and must leave the
    // values alone.
    idle.timerCallback();
    EXPECT_FLOAT_EQ (idle.displayPeakLeft, 0.0f);
    EXPECT_FALSE (idle.clipLeft);
}

TEST (UILevelMeter, LaneScaleAndModes)
{
    EXPECT_FLOAT_EQ (LevelMeterComponent::positionOf (0.001f), 0.0f);
    // The scale is in decibels, from -60 dB at 0 to 0 dB at 1. A level of 0.1 is -20 dB, which is
    // 40 of 60 steps up. Levels above full scale stop at 1, and 0, which has no logarithm, gives
    // 0.
    EXPECT_NEAR (LevelMeterComponent::positionOf (0.1f), 2.0f / 3.0f, 1.0e-6f);
    EXPECT_FLOAT_EQ (LevelMeterComponent::positionOf (1.0f), 1.0f);
    EXPECT_FLOAT_EQ (LevelMeterComponent::positionOf (2.0f), 1.0f);
    EXPECT_FLOAT_EQ (LevelMeterComponent::positionOf (0.0f), 0.0f);

    // 80 px wide: lanes are 68 px; RMS 0.1 fills the first two thirds in green.
    Meter m;
    m.rmsLeft = 0.1f;
    m.peakLeft = 0.1f;
    m.tick();
    auto image = m.paint();
    const juce::Colour green (0xFF4FA84F), empty (0xFFE5E5E5);
    // Two thirds of 68 px is about 45, so x = 20 lies inside the fill and x = 60 beyond it. The
    // row y = 5 is in the left lane and y = 15 in the right.
    EXPECT_EQ (image.getPixelAt (20, 5), green);
    EXPECT_EQ (image.getPixelAt (60, 5), empty);
    EXPECT_EQ (image.getPixelAt (20, 15), empty) << "right lane silent";
    EXPECT_NE (image.getPixelAt (45, 5), green) << "peak line at two thirds";

    m.meter.applyMenuChoice (1); // Peak Only
    image = m.paint();
    EXPECT_EQ (image.getPixelAt (20, 5), empty);
    // The fill is gone but the peak line at 45 is still painted.
    EXPECT_NE (image.getPixelAt (45, 5), empty);

    m.meter.applyMenuChoice (3); // RMS Only
    image = m.paint();
    EXPECT_EQ (image.getPixelAt (20, 5), green);
    // x = 44 is just inside the end of the fill, where a peak line would cover the green.
    EXPECT_EQ (image.getPixelAt (44, 5), green) << "no peak line";

    // Too small to draw: nothing at all.
    m.meter.setSize (7, 22);
    image = m.paint();
    EXPECT_EQ (image.getPixelAt (3, 5).getAlpha(), 0);
    // Now wide enough but too low, so the height is refused by itself, as the width was above.
    m.meter.setSize (80, 5);
    image = m.paint();
    EXPECT_EQ (image.getPixelAt (3, 2).getAlpha(), 0);
}
