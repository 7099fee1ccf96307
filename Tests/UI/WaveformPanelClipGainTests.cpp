// Clip gain and markers in the waveform panel: the handle's gestures, texts and menu,
// envelope editing with the mouse, live installs and delayed commits, the stored texts,
// and markers.
#include "Audio/AudioFileOpener.h"
#include "Audio/AudioEngine.h"
#include "Controllers/ActiveSampleController.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/TestPool.h"
#include "Support/TestSupport.h"
#include "UI/WaveformPanel.h"

#include <gtest/gtest.h>

using namespace velto::test;
using EnvPt = WaveformPanel::EnvPt;

namespace
{
// Wires a real panel to a controller, an engine and a database, then drives it with hand-made
// mouse events. The tests watch two results: the envelope the engine holds, which follows a
// gesture live, and the commits reported through onClipGainChanged, which come on release, after a
// pause or at once from the menu.
class UIWaveformClipGain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AudioFileOpener::registerFormats (formats);
        controller = std::make_unique<ActiveSampleController> (engine.get(), database.get(), &formats, &pool, guard);
        // Set directly, without loading a file. The panel ties a pending change to this id and
        // drops it if another sample is current when the commit is due.
        controller->currentSampleId = sampleId;
        makePanel();
    }

    void makePanel()
    {
        // The panel keeps working with these objects until its destructor has run, so they must
        // all outlive it.
        panel = std::make_unique<WaveformPanel> (controller.get(), *engine, *database, formats);
        panel->onClipGainChanged = [this] (const std::vector<EnvPt>& points)
        {
            ++commits;
            committed = points;
        };
        // 1000 pixels over the 10 second fallback duration make 100 pixels a second, so x = 500
        // means 5.0 s in the tests below.
        panel->setSize (1000, 200);
        panel->fileAvailable = true;
        panel->fallbackDurationSeconds = 10.0;
    }

    void TearDown() override
    {
        // The panel goes first, since its destructor may still write a pending change to the
        // database for the controller's current sample. Background work is then waited for, and
        // the pool emptied, before the engine goes.
        panel.reset();
        controller.reset();
        guard->beginShutdownAndWait (std::chrono::seconds (5));
        pool.removeAllJobs (true, 2000);
        engine.reset();
    }

    // Passing `down` makes this a drag event: it sets the press point and the flag that the mouse
    // has moved. Without it the event counts as pressed where it is.
    juce::MouseEvent event (juce::Component& c, float x, float y, juce::ModifierKeys mods = {}, int clicks = 1,
                            std::optional<juce::Point<float>> down = {})
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                                 down.value_or (juce::Point<float> (x, y)), now, clicks, down.has_value());
    }

    // Presses the handle, moves it vertically by `dy` pixels and lets go.
    void dragHandle (float dy, juce::ModifierKeys mods = {})
    {
        // The drag and the release both carry the original press point, as real events do. A
        // negative dy moves up, which raises the gain.
        auto& h = panel->getClipGainHandle();
        h.mouseDown (event (h, 30.0f, 9.0f, mods));
        h.mouseDrag (event (h, 30.0f, 9.0f + dy, mods, 1, juce::Point<float> (30.0f, 9.0f)));
        h.mouseUp (event (h, 30.0f, 9.0f + dy, mods, 1, juce::Point<float> (30.0f, 9.0f)));
    }

    void clickPanel (float x, float y, juce::ModifierKeys mods)
    {
        panel->mouseDown (event (*panel, x, y, mods));
        panel->mouseUp (event (*panel, x, y, mods));
    }

    // Null until an envelope has been installed. The pointer belongs to the engine, so tests read
    // it again after each gesture instead of keeping it.
    const ClipGainEnvelope* installed() const { return engine->clipGainEnvelope.load(); }

    static constexpr int sampleId = 7;
    std::unique_ptr<DatabaseManager> database = std::make_unique<DatabaseManager> (freshDatabaseFile());
    // Must stay declared before the engine, whose initialiser takes it: members are built in this
    // order and destroyed in reverse.
    juce::AudioDeviceManager deviceManager;
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine> (deviceManager);
    juce::AudioFormatManager formats;
    TestPool pool { 2 };
    std::shared_ptr<BackgroundWorkGuard> guard = BackgroundWorkGuard::create();
    std::unique_ptr<ActiveSampleController> controller;
    std::unique_ptr<WaveformPanel> panel;
    // Counts reports through the panel's callback only; a change the panel writes to the database
    // itself while being destroyed does not show here.
    int commits = 0;
    std::vector<EnvPt> committed;
};

const juce::ModifierKeys shift { juce::ModifierKeys::shiftModifier };
const juce::ModifierKeys ctrl { juce::ModifierKeys::ctrlModifier };
const juce::ModifierKeys alt { juce::ModifierKeys::altModifier };
} // namespace

TEST_F (UIWaveformClipGain, HandleDragsAreLiveAndCommitOnceOnRelease)
{
    auto& h = panel->getClipGainHandle();
    // A pixel is worth 0.5 dB, or 0.125 dB with shift: 10 pixels up give +5 or +1.25. 100 pixels
    // up would be +50 and stop at +12; 400 down would be -200 and stop at -96, which the label
    // shows as minus infinity.
    struct Case { float dy; juce::ModifierKeys mods; float expected; const char* label; };
    const std::vector<Case> cases {
        { -10.0f, {}, 5.0f, "+5.0 dB" },
        { -10.0f, shift, 1.25f, "+1.2 dB" },
        { -100.0f, {}, 12.0f, "+12.0 dB" },
        { 400.0f, {}, -96.0f, "-\xe2\x88\x9e dB" },
        { 0.0f, {}, 0.0f, "0.0 dB" },
    };
    for (const auto& c : cases)
    {
        // The handle's shown value and the panel's state are both put back to 0 dB, so no case
        // builds on the one before.
        h.displayDb = 0.0f;
        panel->setClipGainState (0.0f, false, false, {});
        commits = 0;
        dragHandle (c.dy, c.mods);
        EXPECT_FLOAT_EQ (panel->clipGainDb, c.expected) << c.label;
        EXPECT_EQ (h.getLabelText(), juce::String::fromUTF8 (c.label));
        // A press and release without movement commits nothing of its own.
        EXPECT_EQ (commits, c.dy != 0.0f ? 1 : 0) << c.label;
        if (c.dy != 0.0f)
        {
            ASSERT_NE (installed(), nullptr);
            EXPECT_FLOAT_EQ (installed()->offsetDb, c.expected);
        }
    }

    // While bypassed, dragging changes nothing.
    panel->setClipGainState (-3.0f, true, false, {});
    // Without bypass these 20 pixels would add 10 dB and end at +7.
    dragHandle (-20.0f);
    EXPECT_FLOAT_EQ (panel->clipGainDb, -3.0f);
}

TEST_F (UIWaveformClipGain, ADragPausedBeyondTheDelayCommitsWhatItReached)
{
    auto& h = panel->getClipGainHandle();
    h.mouseDown (event (h, 30.0f, 9.0f));
    // Four pixels up change the gain by 2 dB while the button stays down, which starts the delayed
    // commit.
    h.mouseDrag (event (h, 30.0f, 5.0f, {}, 1, juce::Point<float> (30.0f, 9.0f)));
    EXPECT_TRUE (panel->isClipGainCommitPending());
    ASSERT_TRUE (pumpUntil ([&] { return commits == 1; }));
    EXPECT_FALSE (panel->isClipGainCommitPending());
    // Released without a further change: no second commit.
    h.mouseUp (event (h, 30.0f, 5.0f, {}, 1, juce::Point<float> (30.0f, 9.0f)));
    EXPECT_EQ (commits, 1);

    // Loading another sample drops a pending change.
    dragHandle (-4.0f);
    // One commit from the pause above and one from this drag's release.
    EXPECT_EQ (commits, 2);
    h.mouseDown (event (h, 30.0f, 9.0f));
    h.mouseDrag (event (h, 30.0f, 1.0f, {}, 1, juce::Point<float> (30.0f, 9.0f)));
    // This is the call that brings in a newly loaded sample's state, here while the drag's change
    // is still waiting to be committed.
    panel->setClipGainState (0.0f, false, false, {});
    // Running the message loop gives a commit that was wrongly kept the chance to arrive and be
    // counted.
    pumpFor (400);
    EXPECT_EQ (commits, 2);

    // A change of another sample is not reported for the one now active.
    h.mouseDrag (event (h, 30.0f, 0.0f, {}, 1, juce::Point<float> (30.0f, 9.0f)));
    // The drag was made while sample 7 was current. Switching before the release leaves a change
    // whose sample is no longer the active one.
    controller->currentSampleId = 8;
    h.mouseUp (event (h, 30.0f, 0.0f, {}, 1, juce::Point<float> (30.0f, 9.0f)));
    EXPECT_EQ (commits, 2);
}

TEST_F (UIWaveformClipGain, APendingChangeIsWrittenWhenThePanelGoes)
{
    const auto path = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("x.wav").getFullPathName();
    // The row has to exist, because the panel stores the gain in the record of the current sample.
    // Only the path is registered; no audio file is written.
    database->insertSampleBatch ({ path });
    const int id = *database->getSampleIdByFilepath (path);
    controller->currentSampleId = id;
    auto& h = panel->getClipGainHandle();
    h.mouseDown (event (h, 30.0f, 9.0f));
    h.mouseDrag (event (h, 30.0f, 3.0f, {}, 1, juce::Point<float> (30.0f, 9.0f)));
    // The button is still down and the commit still waiting. The destructor writes the 6 pixels, 3
    // dB, straight to the database and does not call the callback, so commits stays 0.
    panel.reset();
    const auto stored = WaveformPanel::clipGainFromText (database->getSampleFullRecord (id)->clipGainJson);
    EXPECT_FLOAT_EQ (stored.scalarDb, 3.0f);
    EXPECT_EQ (commits, 0);
}

TEST_F (UIWaveformClipGain, HandleClicksMenuAndTypedValues)
{
    auto& h = panel->getClipGainHandle();
    int autos = 0;
    panel->onAutoClipGain = [&] { ++autos; };

    // Ctrl-click resets, but does nothing at 0 dB.
    h.mouseDown (event (h, 30.0f, 9.0f, ctrl));
    EXPECT_EQ (commits, 0);
    EXPECT_FALSE (panel->isClipGainCommitPending());
    // Only the handle's shown value is set, which is what ctrl-click tests against 0. The reset
    // happens on the press, without waiting for a release.
    h.displayDb = -3.0f;
    h.mouseDown (event (h, 30.0f, 9.0f, ctrl));
    EXPECT_FLOAT_EQ (panel->clipGainDb, 0.0f);
    EXPECT_FLOAT_EQ (h.displayDb, 0.0f);

    // Alt-click asks for automatic clip gain and remembers; again, it restores.
    h.displayDb = -3.0f;
    h.mouseDown (event (h, 30.0f, 9.0f, alt));
    EXPECT_EQ (autos, 1);
    // The callback only counts, so the test itself delivers the result an automatic run would: a
    // new gain, then the mark that turns the label to "Auto".
    panel->setClipGainScalarDb (4.0f, false);
    panel->markClipGainAppliedByAuto (true);
    EXPECT_EQ (h.getLabelText(), "Auto");
    h.mouseDown (event (h, 30.0f, 9.0f, alt));
    // The value from before the first alt-click comes back, not the 4 dB that was applied in
    // between.
    EXPECT_FLOAT_EQ (panel->clipGainDb, -3.0f);
    EXPECT_FALSE (h.showsAuto);

    // Typed values: ignored without a digit, clamped, text after the number ignored.
    struct Typed { const char* text; bool taken; float db; };
    for (const auto& t : { Typed { "abc", false, 0 }, Typed { "", false, 0 }, Typed { "  -6.5  ", true, -6.5f },
                           Typed { "20", true, 12.0f }, Typed { "3 dB", true, 3.0f } })
    {
        // Starting from 1 dB shows that a rejected text leaves the old value alone instead of
        // setting 0.
        h.displayDb = 1.0f;
        EXPECT_EQ (h.applyTypedValue (t.text), t.taken) << t.text;
        EXPECT_FLOAT_EQ (h.displayDb, t.taken ? t.db : 1.0f) << t.text;
    }

    // Menu: the clear item follows the envelope; bypass and line are reported at once.
    const auto itemEnabled = [&] (int id)
    {
        // The menu is built anew for each question, since an item's enabled state is fixed when it
        // is built. A missing id also gives false, so the later true for item 6 is what proves
        // that it exists.
        const auto menu = h.buildMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().itemID == id)
                return it.getItem().isEnabled;
        return false;
    };
    EXPECT_FALSE (itemEnabled (6));
    // Shift-clicks edit the envelope only while its line is shown.
    panel->clipGainLineShown = true;
    clickPanel (500.0f, 40.0f, shift);
    EXPECT_TRUE (h.hasEnvelope);
    EXPECT_TRUE (itemEnabled (6));
    // Drops the commit made by the shift-click, so the counts below belong to the menu alone.
    commits = 0;
    h.handleMenuResult (4);
    EXPECT_TRUE (panel->clipGainBypassed);
    EXPECT_EQ (commits, 1);
    h.handleMenuResult (6);
    EXPECT_TRUE (panel->clipGainPoints.empty());
    EXPECT_FALSE (h.hasEnvelope);
    EXPECT_EQ (commits, 2);
    float target = 0.0f;
    panel->onAutoClipGainTargetChanged = [&] (float v) { target = v; };
    // The chosen target goes out through its own callback and is also kept on the handle.
    h.handleMenuResult (22);
    EXPECT_FLOAT_EQ (target, -6.0f);
    EXPECT_FLOAT_EQ (h.targetDb, -6.0f);
}

TEST_F (UIWaveformClipGain, EnvelopePointsAddMoveAndRemoveWithTheMouse)
{
    // The body is rows 18 .. 99 of a 200-row panel: +12 dB at the top, -36 at row 100.
    panel->clipGainLineShown = false;
    clickPanel (500.0f, 18.0f, shift);
    EXPECT_TRUE (panel->clipGainPoints.empty());
    panel->clipGainLineShown = true;

    clickPanel (500.0f, 18.0f, shift);
    // Row 99 is 81 of 82 rows down: 12 - 48 * 81 / 82 is about -35.4 dB, just short of the floor.
    // This point was added second but is at 2 s, so it sorts to index 0.
    clickPanel (200.0f, 99.0f, shift);
    ASSERT_EQ (panel->clipGainPoints.size(), 2u);
    EXPECT_NEAR (panel->clipGainPoints[0].t, 2.0, 1e-9);
    EXPECT_GT (panel->clipGainPoints[0].db, -36.0f);
    EXPECT_LT (panel->clipGainPoints[0].db, -35.0f);
    EXPECT_NEAR (panel->clipGainPoints[1].t, 5.0, 1e-9);
    EXPECT_FLOAT_EQ (panel->clipGainPoints[1].db, 12.0f);
    ASSERT_NE (installed(), nullptr);
    EXPECT_EQ (installed()->points.size(), 2u);
    EXPECT_EQ (commits, 2); // each release commits

    // Dragging the point at 5 s past the other re-sorts and keeps hold of it.
    panel->mouseDown (event (*panel, 503.0f, 40.0f, shift));
    panel->mouseDrag (event (*panel, 100.0f, 58.0f, shift, 1, juce::Point<float> (503.0f, 40.0f)));
    // x = 100 is 1 s, ahead of the point at 2 s, so the dragged point moves from index 1 to 0 and
    // the stored index has to follow it.
    EXPECT_EQ (panel->draggedEnvPoint, 0);
    EXPECT_NEAR (panel->clipGainPoints[0].t, 1.0, 1e-9);
    // Row 58 is 40 rows below the top of the body, which gives about -11.4 dB.
    EXPECT_NEAR (panel->clipGainPoints[0].db, 12.0f - 48.0f * 40.0f / 82.0f, 1e-4);
    panel->mouseUp (event (*panel, 100.0f, 58.0f, shift, 1, juce::Point<float> (503.0f, 40.0f)));
    EXPECT_EQ (panel->draggedEnvPoint, -1);
    EXPECT_EQ (committed.size(), 2u);

    // Shift-Ctrl-click within 8 px removes a point.
    clickPanel (207.0f, 60.0f, shift.withFlags (juce::ModifierKeys::ctrlModifier));
    // The click at 207 is 7 pixels from the point at 2 s, so that one goes and the dragged point
    // at 1 s stays.
    ASSERT_EQ (panel->clipGainPoints.size(), 1u);
    EXPECT_NEAR (panel->clipGainPoints[0].t, 1.0, 1e-9);
    EXPECT_EQ (installed()->points.size(), 1u);

    // The scalar and bypass reach the engine with the points.
    panel->getClipGainHandle().handleMenuResult (4);
    dragHandle (-6.0f);
    EXPECT_FLOAT_EQ (installed()->offsetDb, 0.0f); // bypassed: the drag did nothing
    // Item 4 is a toggle, so choosing it again ends the bypass, and the same 6 pixel drag now
    // counts as 3 dB.
    panel->getClipGainHandle().handleMenuResult (4);
    dragHandle (-6.0f);
    EXPECT_FLOAT_EQ (installed()->offsetDb, 3.0f);
    EXPECT_FALSE (installed()->bypass);
}

TEST_F (UIWaveformClipGain, StoredTextsRoundTripAndBadTextsAreNeutral)
{
    // A neutral state is stored as empty text, but bypass alone is enough to have the whole object
    // written, with its empty point list.
    EXPECT_EQ (WaveformPanel::clipGainToText ({}), "");
    const auto bypassOnly = WaveformPanel::clipGainToText ({ 0.0f, true, false, {} });
    juce::var parsed;
    ASSERT_TRUE (juce::JSON::parse (bypassOnly, parsed).wasOk());
    EXPECT_EQ ((double) parsed["scalar"], 0.0);
    EXPECT_TRUE ((bool) parsed["bypass"]);
    EXPECT_FALSE ((bool) parsed["showLine"]);
    ASSERT_TRUE (parsed["env"].isArray());
    EXPECT_EQ (parsed["env"].size(), 0);
    EXPECT_FALSE (bypassOnly.containsChar ('\n'));

    const WaveformPanel::ClipGainState full { -4.5f, false, true, { { 2.0, -6.0f }, { 0.5, 3.25f } } };
    const auto back = WaveformPanel::clipGainFromText (WaveformPanel::clipGainToText (full));
    EXPECT_FLOAT_EQ (back.scalarDb, -4.5f);
    EXPECT_TRUE (back.showLine);
    ASSERT_EQ (back.points.size(), 2u);
    EXPECT_DOUBLE_EQ (back.points[0].t, 2.0); // stored order kept
    EXPECT_FLOAT_EQ (back.points[1].db, 3.25f);

    // Text that does not parse, or has the wrong type, falls back to neutral values. A bare array
    // is read as the point list alone, and entries of a list that lack their fields still count as
    // points.
    struct Bad { const char* text; size_t points; float scalar; };
    for (const auto& b : { Bad { "{", 0, 0 }, Bad { "[1, 2", 0, 0 }, Bad { "null", 0, 0 }, Bad { "42", 0, 0 },
                           Bad { "\"text\"", 0, 0 }, Bad { "{\"env\": 5, \"scalar\": \"x\"}", 0, 0 },
                           Bad { "[{\"t\": 0.5, \"db\": -6}]", 1, 0 }, Bad { "{\"env\": [{}, 3]}", 2, 0 },
                           Bad { "{\"scalar\": 2}", 0, 2 } })
    {
        const auto s = WaveformPanel::clipGainFromText (b.text);
        EXPECT_EQ (s.points.size(), b.points) << b.text;
        EXPECT_FLOAT_EQ (s.scalarDb, b.scalar) << b.text;
        EXPECT_FALSE (s.bypass) << b.text;
    }
    const auto bare = WaveformPanel::clipGainFromText ("[{\"t\": 0.5, \"db\": -6}]");
    EXPECT_DOUBLE_EQ (bare.points[0].t, 0.5);
    EXPECT_FLOAT_EQ (bare.points[0].db, -6.0f);

    EXPECT_EQ (WaveformPanel::markersToText ({}), "");
    const auto markers = WaveformPanel::markersFromText (WaveformPanel::markersToText ({ { 1.5, "M1" }, { 0.25, juce::String::fromUTF8 ("K\xc3\xb6") } }));
    ASSERT_EQ (markers.size(), 2u);
    EXPECT_EQ (markers[1].name, juce::String::fromUTF8 ("K\xc3\xb6"));
    EXPECT_DOUBLE_EQ (markers[0].t, 1.5);
    // A marker without a name gets "M" and one without a time lands at 0; neither is dropped.
    const auto unnamed = WaveformPanel::markersFromText ("[{\"t\": 1}, {\"name\": \"x\"}]");
    ASSERT_EQ (unnamed.size(), 2u);
    EXPECT_EQ (unnamed[0].name, "M");
    EXPECT_DOUBLE_EQ (unnamed[1].t, 0.0);
    // Besides broken text this covers valid JSON that is not an array, which gives no markers
    // either.
    for (const char* bad : { "{", "{\"t\": 1}", "7", "" })
        EXPECT_TRUE (WaveformPanel::markersFromText (bad).empty()) << bad;
}

TEST_F (UIWaveformClipGain, MarkersAreNamedInOrderAndCleared)
{
    int changes = 0;
    panel->onMarkersChanged = [&] (const std::vector<WaveformPanel::Marker>&) { ++changes; };
    panel->addMarkerAtSeconds (5.0);
    panel->addMarkerAtSeconds (1.0);
    panel->addMarkerAtSeconds (3.0);
    ASSERT_EQ (panel->markers.size(), 3u);
    // Names follow the order of adding, the list follows time: 5 s is M1, 1 s is M2 and 3 s is M3,
    // so by time they read M2, M3, M1.
    EXPECT_EQ (panel->markers[0].name, "M2");
    EXPECT_EQ (panel->markers[1].name, "M3");
    EXPECT_EQ (panel->markers[2].name, "M1");
    EXPECT_EQ (changes, 3);
    panel->clearMarkers();
    // The second call finds nothing to clear and reports nothing, so the count goes from 3 to 4,
    // not 5.
    panel->clearMarkers();
    EXPECT_EQ (changes, 4);
    panel->addMarkerAtSeconds (2.0);
    // Once the list is empty, numbering starts again at 1.
    EXPECT_EQ (panel->markers[0].name, "M1");
}

TEST_F (UIWaveformClipGain, StoredPointsKeepTheirOrderButReachTheEngineInTimeOrder)
{
    const auto state = WaveformPanel::clipGainFromText ("{\"scalar\": 2, \"env\": [{\"t\": 3, \"db\": -6}, {\"t\": 1, \"db\": 0}]}");
    panel->setClipGainState (state.scalarDb, state.bypass, state.showLine, state.points);
    ASSERT_EQ (panel->clipGainPoints.size(), 2u);
    EXPECT_DOUBLE_EQ (panel->clipGainPoints[0].t, 3.0);

    // Sorting happens in the envelope built for the engine; the panel's own list keeps the stored
    // order, 3 s before 1 s.
    const auto envelope = WaveformPanel::makeEngineEnvelope (panel->getClipGainState());
    ASSERT_EQ (envelope->points.size(), 2u);
    EXPECT_DOUBLE_EQ (envelope->points[0].t, 1.0);
    EXPECT_FLOAT_EQ (envelope->offsetDb, 2.0f);
    // Halfway between the points, halfway in dB.
    EXPECT_NEAR (envelope->evaluateDb (2.0), -3.0f, 1e-4);
}
