// The bar grid: where bar, beat and division lines fall for tempi, feels, divisions and
// view offsets, which bars carry numbers, and the division menu's choices.
#include "UI/BarGridComponent.h"
#include "UI/ThemeManager.h"

#include <gtest/gtest.h>

namespace
{
using Kind = BarGridComponent::LineKind;

// Times keep the order in which the layout stores its lines; nothing is sorted here. The
// comparisons by position further down therefore also require ascending times within a kind.
std::vector<double> timesOf (const BarGridComponent::Layout& layout, Kind kind)
{
    std::vector<double> times;
    for (const auto& line : layout.lines)
        if (line.kind == kind)
            times.push_back (line.time);
    return times;
}

std::vector<int> numbersOf (const BarGridComponent::Layout& layout)
{
    std::vector<int> numbers;
    for (const auto& label : layout.labels)
        numbers.push_back (label.number);
    return numbers;
}

// 120 BPM, `visible` seconds of a file twice as long, from its start.
void setView (BarGridComponent& grid, double visible, double offset = 0.0)
{
    // The visible span is the duration divided by the zoom, so a call with 2.0 gives a 4 s file of
    // which 2 s show. At 120 BPM a beat lasts 0.5 s and a bar of four beats 2 s, the figures
    // behind the expected times at this tempo.
    grid.durationSec = 2.0 * visible;
    grid.zoom = 2.0;
    grid.offset = offset;
    grid.sampleBpm = 120.0;
}

void expectTimes (const std::vector<double>& actual, const std::vector<double>& expected)
{
    // The sizes must match before the loop indexes both vectors. On a mismatch ASSERT_EQ leaves
    // only this helper, and the calling test goes on.
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1.0e-9) << i;
}
} // namespace

TEST (UIBarGrid, AutoAtCloseZoomDrawsSixteenthsBeatsAndEveryBar)
{
    const auto& palette = ThemeManager::current();
    BarGridComponent grid;
    setView (grid, 2.0);
    const auto layout = grid.layoutGrid (800, 18);
    ASSERT_TRUE (layout.drawsGrid);
    // 800 px over 2 s is 400 px per second, and a beat of 0.5 s takes 200 of them.
    EXPECT_DOUBLE_EQ (layout.pxPerBeat, 200.0);
    EXPECT_EQ (layout.effectiveDivision, 16);

    // Sixteenths 50 px apart, none on a beat.
    const auto divisions = timesOf (layout, Kind::division);
    // Two seconds hold 16 sixteenth steps. The 4 that fall on a beat or bar belong to those kinds,
    // which leaves 12.
    EXPECT_EQ (divisions.size(), 12u);
    EXPECT_NEAR (divisions[0], 0.125, 1.0e-9);
    EXPECT_NEAR (layout.lines[1].x - layout.lines[0].x, 50.0, 1.0e-6);
    EXPECT_EQ (layout.lines[0].colour, palette.textDim.interpolatedWith (palette.border, 0.58f));
    expectTimes (timesOf (layout, Kind::beat), { 0.5, 1.0, 1.5 });
    // The bar at 2.0 s lies exactly on the right edge of the view and is still laid out and
    // numbered, so the end of the view is inclusive.
    expectTimes (timesOf (layout, Kind::bar), { 0.0, 2.0 });
    EXPECT_EQ (layout.labelStride, 1);
    EXPECT_EQ (numbersOf (layout), (std::vector<int> { 1, 2 }));
}

TEST (UIBarGrid, WideViewsThinLinesAndBarNumbers)
{
    BarGridComponent grid;
    setView (grid, 60.0);
    auto layout = grid.layoutGrid (800, 18);
    EXPECT_NEAR (layout.pxPerBeat, 800.0 * 0.5 / 60.0, 1.0e-9);
    EXPECT_EQ (layout.effectiveDivision, 1);
    EXPECT_TRUE (timesOf (layout, Kind::division).empty());
    EXPECT_TRUE (timesOf (layout, Kind::beat).empty());
    // 60 s of 2 s bars give 30 bars plus the line that closes the last one. A bar is only about 27
    // px wide here, so the stride of 2 numbers bars 1, 3 and so on up to 31, which makes 16
    // labels.
    EXPECT_EQ (timesOf (layout, Kind::bar).size(), 31u);
    EXPECT_EQ (layout.labelStride, 2);
    ASSERT_EQ (layout.labels.size(), 16u);
    EXPECT_EQ (layout.labels[0].number, 1);
    EXPECT_EQ (layout.labels[1].number, 3);

    // Between 8 and 24 px per beat Auto shows beats and no divisions.
    setView (grid, 20.0);
    layout = grid.layoutGrid (800, 18);
    EXPECT_EQ (layout.effectiveDivision, 4);
    EXPECT_TRUE (timesOf (layout, Kind::division).empty());
    // 40 beats start within 20 s, and the 10 that open a bar are counted as bars.
    EXPECT_EQ (timesOf (layout, Kind::beat).size(), 30u);

    // A fixed 1/64 at that zoom: levels closer than 3 px are left out whole.
    grid.subdivision = 64;
    layout = grid.layoutGrid (800, 18);
    // A bar of 2 s has 16 sixteenths at 40 px per second, so they stand 5 px apart. Ten bars give
    // 160 steps, less the 40 on beats and bars: 120.
    const double sixteenthPx = 2.0 / 16.0 * 800.0 / 20.0;
    EXPECT_GE (sixteenthPx, 3.0);
    EXPECT_EQ (timesOf (layout, Kind::division).size(), 120u) << "sixteenths only; 32nds are 2.5 px apart";
}

TEST (UIBarGrid, FeelsTempiAndOffsets)
{
    BarGridComponent grid;
    setView (grid, 2.0);
    grid.subdivision = 8;
    grid.feel = BarGridComponent::triplet;
    auto layout = grid.layoutGrid (800, 18);
    // A triplet eighth is two thirds of 0.25 s, so 1/6 s. Every third step, such as 3/6, lands on
    // a beat and is missing from this list.
    expectTimes (timesOf (layout, Kind::division), { 1.0 / 6, 2.0 / 6, 4.0 / 6, 5.0 / 6, 7.0 / 6, 8.0 / 6, 10.0 / 6, 11.0 / 6 });
    expectTimes (timesOf (layout, Kind::beat), { 0.5, 1.0, 1.5 });

    grid.subdivision = 16;
    grid.feel = BarGridComponent::dotted;
    layout = grid.layoutGrid (800, 18);
    const auto dotted = timesOf (layout, Kind::division);
    ASSERT_FALSE (dotted.empty());
    // A dotted sixteenth is 0.125 s times 1.5.
    EXPECT_NEAR (dotted[0], 0.1875, 1.0e-9);
    EXPECT_NEAR (dotted[1], 0.375, 1.0e-9);

    // A sample without tempo at transport 100 BPM: 2.4 s bars.
    grid.feel = BarGridComponent::straight;
    grid.subdivision = BarGridComponent::subdivisionAuto;
    grid.sampleBpm = 0.0;
    grid.transportBpm = 100.0;
    grid.usesTransportTempo = true;
    grid.durationSec = 20.0;
    grid.zoom = 2.0;
    layout = grid.layoutGrid (800, 18);
    // The view is 10 s long, so the next bar, at 12.0 s, is out of it.
    expectTimes (timesOf (layout, Kind::bar), { 0.0, 2.4, 4.8, 7.2, 9.6 });

    // An offset view: bars keep their numbers from the file start.
    setView (grid, 5.0, 0.3);
    // The offset is a fraction of the whole file: 0.3 of 20 s starts the view at 6 s, and zoom 4
    // keeps 5 s visible. The transport tempo of 100 BPM is still switched on from the case above,
    // yet the bars are 2 s long, so the sample's own tempo goes first.
    grid.durationSec = 20.0;
    grid.zoom = 4.0;
    layout = grid.layoutGrid (800, 18);
    expectTimes (timesOf (layout, Kind::bar), { 6.0, 8.0, 10.0 });
    EXPECT_EQ (numbersOf (layout), (std::vector<int> { 4, 5, 6 }));
    EXPECT_NEAR (layout.lines.back().x, 4.0 * 800.0 / 5.0, 1.0e-6);

    // No tempo on either side: background only.
    grid.sampleBpm = 0.0;
    grid.transportBpm = 0.0;
    EXPECT_FALSE (grid.layoutGrid (800, 18).drawsGrid);
}

TEST (UIBarGrid, ReversedPutsBarOneAtTheRightEnd)
{
    BarGridComponent grid;
    setView (grid, 2.0);
    grid.reversed = true;
    const auto layout = grid.layoutGrid (800, 18);
    ASSERT_FALSE (layout.labels.empty());
    EXPECT_EQ (layout.labels[0].number, 1);
    EXPECT_NEAR (timesOf (layout, Kind::bar).front(), 0.0, 1.0e-9);
    // Reversal moves the label to the right end, its box starting 33 px before the edge, while the
    // bar keeps number 1 and time 0.
    EXPECT_FLOAT_EQ (layout.labels[0].box.getX(), 800.0f - 33.0f);
}

TEST (UIBarGrid, OffLeavesTheLightBaselineAndTheMenuFiresOnRealChanges)
{
    BarGridComponent grid;
    grid.setSize (200, 18);
    setView (grid, 2.0);
    int fired = 0;
    grid.onGridChanged = [&] { ++fired; };

    grid.applyMenuChoice (8);
    EXPECT_EQ (grid.subdivision, BarGridComponent::subdivisionOff);
    EXPECT_EQ (fired, 1);
    juce::Image image (juce::Image::ARGB, 200, 18, true);
    {
        juce::Graphics g (image);
        grid.paint (g);
    }
    // Pixel column 0 is where bar 1 would be drawn. The view is only 18 px high, so row 17 in the
    // next check is its bottom row.
    EXPECT_EQ (image.getPixelAt (0, 5), juce::Colour (BarGridComponent::backgroundColour)) << "no bar line";
    EXPECT_EQ (image.getPixelAt (50, 17), juce::Colour (BarGridComponent::offBaselineColour));

    grid.applyMenuChoice (1);
    EXPECT_EQ (grid.subdivision, BarGridComponent::subdivisionAuto);
    EXPECT_EQ (fired, 2);
    // Auto and the feel behind choice 9 are already set, and 0 is what a JUCE popup menu returns
    // when it is dismissed.
    grid.applyMenuChoice (1);
    grid.applyMenuChoice (9);
    grid.applyMenuChoice (0);
    EXPECT_EQ (fired, 2) << "a ticked item or a dismissed menu changes nothing";
    grid.applyMenuChoice (10);
    EXPECT_EQ (grid.feel, BarGridComponent::triplet);
    EXPECT_EQ (fired, 3);

    image.clear (image.getBounds());
    {
        juce::Graphics g (image);
        grid.paint (g);
    }
    EXPECT_EQ (image.getPixelAt (0, 5), ThemeManager::current().text) << "bar 1 at the left edge";
}
