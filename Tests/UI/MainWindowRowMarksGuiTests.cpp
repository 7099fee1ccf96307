// Marks the table draws on a row from state that is not the row's own (the loaded sample's
// play mark and the bar at its edge): whatever moves that state draws again the rows that
// showed it and those that show it now, so no row keeps a mark it no longer has.
#include "TransportWindowSupport.h"
#include "Support/HeldStep.h"
#include "Support/TableFocus.h"

#include <map>

using namespace velto::test;

namespace
{
// What each row in view was last drawn with, as the table's own paints left it: a witness on
// top of the table notes, at every paint that covers a row's whole type cell, the sample the
// row showed and whether the model marked it as the loaded, playing one then. A paint of only
// part of the cell (the scroll bar's strip over it) leaves the mark as it was drawn.
class DrawnMarks : public juce::Component
{
public:
    struct Drawn
    {
        int sampleId = -1;
        bool marked = false;
    };

    explicit DrawnMarks (MainComponent& mainToWatch) : main (mainToWatch), table (*main.getSampleTableListBox())
    {
        setInterceptsMouseClicks (false, false);
        table.addAndMakeVisible (*this);
        setBounds (table.getLocalBounds());
        // Every row in view is drawn once with what it shows now.
        table.repaint();
    }

    ~DrawnMarks() override { table.removeChildComponent (this); }

    void paint (juce::Graphics& g) override
    {
        for (const int row : rowsInView())
            if (g.getClipBounds().contains (markArea (row)))
                drawn[row] = now (row);
    }

    // Whether the row was last drawn with the mark.
    bool drawnMarked (int row) const
    {
        const auto it = drawn.find (row);
        return it != drawn.end() && it->second.marked;
    }

    // The rows in view whose last drawing differs from what the model says for them now.
    juce::StringArray stale() const
    {
        juce::StringArray out;
        for (const int row : rowsInView())
        {
            const auto expected = now (row);
            const auto it = drawn.find (row);
            const auto shown = it != drawn.end() ? it->second : Drawn {};
            if (shown.sampleId != expected.sampleId || shown.marked != expected.marked)
                out.add ("row " + juce::String (row) + " shows " + (shown.marked ? "the mark" : "no mark") + " of sample "
                         + juce::String (shown.sampleId) + ", the model says " + (expected.marked ? "marked" : "unmarked")
                         + " sample " + juce::String (expected.sampleId));
        }
        return out;
    }

private:
    std::vector<int> rowsInView() const
    {
        std::vector<int> rows;
        for (int row = 0; row < table.getNumRows(); ++row)
            if (! table.getRowBand (row).isEmpty())
                rows.push_back (row);
        return rows;
    }

    Drawn now (int row) const
    {
        Drawn d;
        main.getBrowserController()->cache.visitRow (row, [&] (SampleRecord& r) { d.sampleId = r.id; });
        d.marked = d.sampleId >= 0 && main.getTableModel()->isPlayingSample (d.sampleId);
        return d;
    }

    // The row's type cell, where the play mark goes, in the table's coordinates.
    juce::Rectangle<int> markArea (int row) const
    {
        auto& header = table.getHeader();
        const auto cell = header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::typeColumn, true));
        const auto band = table.getRowBand (row);
        return band.withX (band.getX() + cell.getX()).withWidth (cell.getWidth()).getIntersection (band);
    }

    MainComponent& main;
    SampleTableListBox& table;
    std::map<int, Drawn> drawn;
};
// A window over `count` samples of `seconds` each, named stem0.wav…, with fake audio and the
// table focused.
struct MarksWindow
{
    MarksWindow (const juce::String& stem, int count, double seconds)
        : library (entriesOf (stem, count, seconds))
    {
        ui.startFakeAudio();
    }

    static std::vector<TransportLibrary::Entry> entriesOf (const juce::String& stem, int count, double seconds)
    {
        std::vector<TransportLibrary::Entry> entries;
        for (int i = 0; i < count; ++i)
            entries.push_back ({ stem + juce::String (i) + ".wav", seconds, 0 });
        return entries;
    }

    int idAt (int row) { return main.getBrowserController()->cache.getRow (row).value_or (SampleRecord {}).id; }
    bool sounding() { return engine.playing.load() || engine.isAuditionSounding(); }

    TransportLibrary library;
    WindowDriver ui;
    MainComponent& main = ui.main();
    AudioEngine& engine = main.getAudioEngine();
};
} // namespace

// Two steps closer together than a load may follow one another: the second row loads a
// moment after its selection was drawn, while the first still plays. The first row's mark
// goes, and the second row gets it, although the play state never changed.
TEST (UIMainWindowRowMarksGui, AStepLoadedAfterItsRowWasDrawnMovesTheMarks)
{
    MarksWindow w ("hat", 8, 1.0);
    auto& ui = w.ui;
    auto& main = w.main;
    auto& table = *main.getSampleTableListBox();
    ASSERT_EQ (TransportLibrary::rowOf (main, w.library.ids["hat7.wav"]), 7);
    ASSERT_TRUE (focusTable (ui));
    const auto idAt = [&w] (int row) { return w.idAt (row); };
    const auto sounding = [&w] { return w.sounding(); };

    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == idAt (0) && sounding(); }));
    pumpFor (200);
    DrawnMarks marks (main);
    pumpFor (200);
    ASSERT_TRUE (marks.stale().isEmpty()) << marks.stale().joinIntoString ("\n");

    for (int pair = 0; pair < 3; ++pair)
    {
        SCOPED_TRACE ("pair " + juce::String (pair));
        const int target = 2 * pair + 2;
        ui.key (juce::KeyPress::downKey);
        ui.key (juce::KeyPress::downKey);
        ASSERT_TRUE (ui.waitUntil ([&] { return table.getSelectedRow (0) == target && main.getActiveSample()->currentSampleId == idAt (target); }))
            << "the second step's row never loaded";
        ASSERT_TRUE (sounding()) << "the sample ended before the steps were drawn";
        pumpFor (250);
        ASSERT_TRUE (sounding()) << "the sample ended before the steps were drawn";
        EXPECT_TRUE (marks.stale().isEmpty()) << marks.stale().joinIntoString ("\n");
        pumpFor (250);
    }
}

// A click loads another sample while one plays, and the new sample's head is not at hand: its
// row is drawn in the moment between the old sound's end and the new one's start, unmarked.
// The sound starts before the heartbeat looks, which then sees it playing as before; the row
// must still get its mark.
TEST (UIMainWindowRowMarksGui, ASoundStartingAfterItsRowWasDrawnMarksTheRow)
{
    MarksWindow w ("pad", 6, 2.0);
    auto& ui = w.ui;
    auto& main = w.main;
    auto& engine = w.engine;
    ASSERT_EQ (TransportLibrary::rowOf (main, w.library.ids["pad5.wav"]), 5);
    ASSERT_TRUE (focusTable (ui));
    const auto idAt = [&w] (int row) { return w.idAt (row); };
    const auto sounding = [&w] { return w.sounding(); };

    TransportLibrary::clickRow (ui, 0);
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == idAt (0) && sounding(); }));
    pumpFor (300);
    DrawnMarks marks (main);
    pumpFor (200);
    ASSERT_TRUE (marks.stale().isEmpty()) << marks.stale().joinIntoString ("\n");

    // The heartbeat beats only when the test says, so none falls between the row's drawing
    // and the sound's start.
    main.stopTimer();
    {
        HeldAtHook build (AuditionPool::testHookInBuildRead);
        engine.getAuditionPool().forgetCachedHeads();
        TransportLibrary::clickRow (ui, 4);
        ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == idAt (4) && build.step.entered.load(); }))
            << "the click's sound was not held in its read";
        pumpFor (200);
        ASSERT_FALSE (sounding()) << "the new sound started while its read was held";
        build.step.release();
        ASSERT_TRUE (ui.waitUntil ([&] { return sounding(); })) << "the new sound never started";
    }
    main.timerCallback();
    pumpFor (200);
    main.startTimer (33);
    EXPECT_TRUE (marks.stale().isEmpty()) << marks.stale().joinIntoString ("\n");
}

// A sound of 10 ms played again from its cached head: its row is drawn marked while it sounds,
// and the sound is over before the heartbeat looks, which then sees nothing playing, as at its
// last look. The row must still be drawn again without the mark.
TEST (UIMainWindowRowMarksGui, ASoundOverBeforeTheHeartbeatLooksUnmarksItsRow)
{
    MarksWindow w ("tick", 4, 0.01);
    auto& ui = w.ui;
    auto& main = w.main;
    auto& table = *main.getSampleTableListBox();
    ASSERT_EQ (TransportLibrary::rowOf (main, w.library.ids["tick3.wav"]), 3);
    ASSERT_TRUE (focusTable (ui));
    const auto idAt = [&w] (int row) { return w.idAt (row); };
    const auto sounding = [&w] { return w.sounding(); };

    // The device plays a block only when the test says, so a sound lasts until then.
    ui.stopFakeAudio();
    main.prepareToPlay (512, 44100.0);
    juce::AudioBuffer<float> block (2, 512);
    const auto playUntilSilent = [&]
    {
        for (int i = 0; i < 200 && sounding(); ++i)
        {
            block.clear();
            main.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, block.getNumSamples()));
            pumpFor (5);
        }
        return ! sounding();
    };

    // Heard once, with the heartbeat beating: it caches the head, and the window settles.
    DrawnMarks marks (main);
    TransportLibrary::clickRow (ui, 1);
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == idAt (1) && sounding(); }));
    pumpFor (200);
    ASSERT_TRUE (playUntilSilent()) << "the first sound never ended";
    pumpFor (1500);
    ASSERT_TRUE (marks.stale().isEmpty()) << marks.stale().joinIntoString ("\n");

    // From here the heartbeat beats only when the test says.
    main.stopTimer();
    TransportLibrary::clickRow (ui, 1);
    ASSERT_TRUE (ui.waitUntil ([&] { return sounding(); })) << "the second click did not sound";
    // The pointer passing over the row draws it again, now with the mark, and leaves the table.
    ui.moveTo (table, table.getRowPosition (2, true).getCentre());
    ui.moveTo (table, table.getRowPosition (1, true).getCentre());
    ASSERT_TRUE (ui.waitUntil ([&] { return marks.drawnMarked (1); }, 2000)) << "the row was not drawn while it sounded";
    ui.moveTo (*main.getWaveformPanel());
    pumpFor (100);
    ASSERT_TRUE (marks.drawnMarked (1) && sounding());
    ASSERT_TRUE (playUntilSilent()) << "the second sound never ended";

    main.timerCallback();
    pumpFor (200);
    main.startTimer (33);
    EXPECT_TRUE (marks.stale().isEmpty()) << marks.stale().joinIntoString ("\n");
    main.releaseResources();
}
