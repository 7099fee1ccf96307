// The rulers and the bar grid in the composed window: their labels follow the selected
// sample's length, their playhead moves while it plays, and the bar grid's menu changes
// the grid lines. Rows are clicked and menus picked through the window's peer.
#include "TransportWindowSupport.h"

using namespace velto::test;

namespace
{
std::vector<juce::String> shownLabels (TimebaseRulerComponent& ruler)
{
    std::vector<juce::String> labels;
    for (const auto& tick : ruler.layoutTicks (ruler.getWidth(), ruler.getHeight()).ticks)
        if (tick.labelShown)
            labels.push_back (tick.label);
    return labels;
}

size_t linesOf (BarGridComponent& grid, BarGridComponent::LineKind kind)
{
    size_t n = 0;
    for (const auto& line : grid.layoutGrid (grid.getWidth(), grid.getHeight()).lines)
        n += line.kind == kind ? 1 : 0;
    return n;
}
} // namespace

TEST (UIRulersWindowGui, LabelsFollowTheSampleThePlayheadMovesAndTheGridMenuChangesLines)
{
    TransportLibrary library ({ { "a_short.wav", 1.0, 0 }, { "b_long.wav", 24.0, 120 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();

    auto* timeRuler = main.getTimeRuler();
    auto* barGrid = main.getBarGrid();
    auto* samplesRuler = main.getSamplesRuler();
    ASSERT_NE (timeRuler, nullptr);
    ASSERT_NE (barGrid, nullptr);
    ASSERT_NE (samplesRuler, nullptr);
    EXPECT_TRUE (timeRuler->isShowing());
    EXPECT_TRUE (barGrid->isShowing());
    EXPECT_FALSE (samplesRuler->isVisible()) << "hidden by default";
    EXPECT_EQ (timeRuler->getBounds(), main.getLayout().timeRuler);
    EXPECT_EQ (timeRuler->getWidth(), main.getWidth());

    const int shortRow = TransportLibrary::rowOf (main, library.ids["a_short.wav"]);
    const int longRow = TransportLibrary::rowOf (main, library.ids["b_long.wav"]);
    ASSERT_GE (shortRow, 0);
    ASSERT_GE (longRow, 0);

    // A one-second sample: millisecond labels up to its end.
    TransportLibrary::clickRow (ui, shortRow);
    // The row's length shows at once; the file's rate once the file is in.
    ASSERT_TRUE (ui.waitUntil ([&] { return std::abs (timeRuler->durationSec - 1.0) < 0.01
                                            && std::abs (samplesRuler->sampleRate - 22050.0) < 1.0; }));
    auto labels = shownLabels (*timeRuler);
    ASSERT_GE (labels.size(), 5u);
    EXPECT_EQ (labels.front(), "0ms");
    for (const auto& label : labels)
        EXPECT_TRUE (label.endsWith ("ms")) << label;
    EXPECT_NEAR (samplesRuler->sampleRate, 22050.0, 1.0e-6);
    EXPECT_TRUE (barGrid->usesTransportTempo) << "no tempo of its own";
    ui.snapshot ("short");

    // A 24 s loop at 120 BPM: whole seconds, and the bar grid at the sample's tempo.
    TransportLibrary::clickRow (ui, longRow);
    ASSERT_TRUE (ui.waitUntil ([&] { return std::abs (timeRuler->durationSec - 24.0) < 0.01; }));
    labels = shownLabels (*timeRuler);
    ASSERT_GE (labels.size(), 3u);
    EXPECT_EQ (labels.front(), "0s");
    for (const auto& label : labels)
        EXPECT_TRUE (label.endsWith ("s") && ! label.endsWith ("ms")) << label;
    EXPECT_DOUBLE_EQ (barGrid->sampleBpm, 120.0);
    EXPECT_FALSE (barGrid->usesTransportTempo);

    // It plays: the playhead of every strip moves forward.
    ASSERT_TRUE (ui.waitUntil ([&] { return timeRuler->playheadSec > 0.3; }));
    const double first = timeRuler->playheadSec;
    ASSERT_TRUE (ui.waitUntil ([&] { return timeRuler->playheadSec > first + 0.3; }));
    EXPECT_GT (barGrid->playheadSec, first);
    EXPECT_GT (samplesRuler->playheadSec, first);
    ui.snapshot ("playing");

    // Auto at this zoom shows beats but no sixteenths; the menu's 1/16 adds them.
    EXPECT_EQ (linesOf (*barGrid, BarGridComponent::LineKind::division), 0u);
    EXPECT_GT (linesOf (*barGrid, BarGridComponent::LineKind::beat), 0u);
    ui.rightClick (*barGrid);
    const auto items = ui.waitForMenu();
    ASSERT_EQ (items.size(), 11u);
    EXPECT_EQ (items.front().text, "Auto");
    EXPECT_TRUE (items.front().ticked);
    ASSERT_TRUE (ui.chooseMenuItem ("1/16"));
    ASSERT_TRUE (ui.waitUntil ([&] { return barGrid->subdivision == 16; }));
    EXPECT_GT (linesOf (*barGrid, BarGridComponent::LineKind::division), 100u);
    ui.snapshot ("sixteenths");

    // "Off (Hide Grid)" leaves only the baseline.
    ui.rightClick (*barGrid);
    ASSERT_FALSE (ui.waitForMenu().empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Off (Hide Grid)"));
    ASSERT_TRUE (ui.waitUntil ([&] { return barGrid->subdivision == BarGridComponent::subdivisionOff; }));
    EXPECT_FALSE (barGrid->layoutGrid (barGrid->getWidth(), barGrid->getHeight()).drawsGrid);
}

namespace
{
// What each paint of a strip covered, and where the strip's playhead line was then.
struct PaintedAreas
{
    struct Paint
    {
        juce::Rectangle<int> area;
        double lineX = -1.0;
    };
    std::vector<Paint> paints;
    PaintWitness witness;

    PaintedAreas (juce::Component& strip, std::function<double()> lineX)
        : witness (strip, [this, lineX] (juce::Rectangle<int> clip) { paints.push_back ({ clip, lineX() }); })
    {
    }
    juce::Component* getParentComponent() const { return witness.getParentComponent(); }
};
} // namespace

// While a sample plays, each step of the playhead draws again only the columns its line
// leaves and enters, on the waveform and on the strips above it: not the whole waveform
// image and every label, several times a second.
TEST (UIRulersWindowGui, APlayingPlayheadDrawsOnlyTheColumnsItsLineCrosses)
{
    TransportLibrary library ({ { "long.wav", 24.0, 120 } });
    WindowDriver ui;
    const int row = TransportLibrary::rowOf (ui.main(), library.ids["long.wav"]);
    ASSERT_GE (row, 0);
    ui.startFakeAudio();
    TransportLibrary::clickRow (ui, row);
    auto* panel = ui.main().getWaveformPanel();
    auto* timeRuler = ui.main().getTimeRuler();
    auto* barGrid = ui.main().getBarGrid();
    ASSERT_TRUE (panel != nullptr && timeRuler != nullptr && barGrid != nullptr);
    // Playing, with the waveform's image on show (its landing repaints the whole panel).
    ASSERT_TRUE (ui.waitUntil ([&] { return timeRuler->playheadSec > 0.3 && panel->waveformImage.isValid() && ! panel->isRenderInFlight(); }));
    ui.waitUntil ([] { return false; }, 200);

    PaintedAreas waveform (*panel, [panel] { return panel->playheadSeconds >= 0.0 ? panel->xOfTime (panel->playheadSeconds) : -1.0; });
    PaintedAreas ruler (*timeRuler, [timeRuler] { return timeRuler->geometry (timeRuler->getWidth()).playheadX (timeRuler->playheadSec); });
    PaintedAreas grid (*barGrid, [barGrid] { return barGrid->geometry (barGrid->getWidth()).playheadX (barGrid->playheadSec); });
    // Showing the witnesses painted them whole once.
    ui.waitUntil ([] { return false; }, 100);
    for (auto* strip : { &waveform, &ruler, &grid })
        strip->paints.clear();
    const double from = timeRuler->playheadSec;
    ASSERT_TRUE (ui.waitUntil ([&] { return timeRuler->playheadSec > from + 0.6; }));

    for (auto* strip : { &waveform, &ruler, &grid })
    {
        SCOPED_TRACE (strip->getParentComponent()->getName() + " " + juce::String (strip->getParentComponent()->getWidth()) + " px");
        // Ten or more heartbeats moved the line; each paint covered the line where it went
        // and where it was at the paint before, and little else.
        ASSERT_GE (strip->paints.size(), 5u);
        double before = -1.0;
        for (const auto& p : strip->paints)
        {
            EXPECT_LE (p.area.getWidth(), 16) << p.area.toString();
            EXPECT_TRUE (p.area.getX() <= p.lineX && p.lineX <= p.area.getRight()) << p.area.toString() << " line " << p.lineX;
            if (before >= 0.0)
                EXPECT_TRUE (p.area.getX() <= before && before <= p.area.getRight()) << p.area.toString() << " old line " << before;
            before = p.lineX;
        }
    }
}
