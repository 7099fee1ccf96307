// Clip gain and markers in the composed window, driven as a user would: drag the clip-gain
// handle while a sample sounds and hear it follow, leave the sample and come back (and
// restart the program) to find the gain again, and see a sample's stored markers.
#include "Audio/AudioEngine.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/LibraryFolderController.h"
#include "Support/AudioFixtures.h"
#include "Support/HeldWriter.h"
#include "Support/MessageThreadFileLooks.h"
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"
#include "UI/SampleTableModel.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
constexpr double rate = 44100.0;

// A steady square (its level is easy to read off the meters) and a short chord.
juce::File writeSamples()
{
    const auto folder = makeTempFolder ("clipgain-window").getChildFile ("Kit");
    folder.createDirectory();
    writeMono (folder.getChildFile ("a_square.wav"), square (110.0, 12.0, rate, 0.4f));
    writeMono (folder.getChildFile ("b_chord.wav"), chord ({ 220.0, 277.0, 330.0 }, 2.0, rate, 0.6f));
    return folder;
}

// Waits for both rows of the library in the table, analysed.
void waitForRows (MainComponent& main);

// The window with the square and the chord imported, both rows shown and analysed.
struct ClipGainWindow
{
    ClipGainWindow()
    {
        ui.main().getFolderController()->enrolChosenFolders ({ folder });
        waitForRows (ui.main());
    }
    juce::File folder = writeSamples();
    WindowDriver ui;
};

// Waits for both rows of the library in the table, analysed.
void waitForRows (MainComponent& main)
{
    auto* browser = main.getBrowserController();
    ASSERT_TRUE (pumpUntil ([&] { return browser->rowCount.load() == 2 && ! main.getAnalysisStatus().running; }, 30000));
    main.getSearchBox().setText ("", true);
    ASSERT_TRUE (pumpUntil ([&] { const auto first = browser->cache.getRow (0);
                             return browser->cache.hasRow (1) && first.has_value() && first->durationMs > 0; }));
}

int rowOf (MainComponent& main, const juce::String& prefix)
{
    for (int row = 0; row < 2; ++row)
        // A row can be out of the cache for a moment while the list reloads.
        if (const auto r = main.getBrowserController()->cache.getRow (row); r.has_value() && r->fileName.startsWith (prefix))
            return row;
    return -1;
}

// Clicks the row and waits until its sample is the active one with its waveform shown.
int selectRow (WindowDriver& ui, const juce::String& prefix)
{
    auto& main = ui.main();
    const int row = rowOf (main, prefix);
    EXPECT_GE (row, 0) << prefix;
    const int id = main.getBrowserController()->cache.getRow (row)->id;
    auto& table = *main.getSampleTableListBox();
    ui.click (table, table.getRowPosition (row, true).getCentre());
    auto* panel = main.getWaveformPanel();
    EXPECT_TRUE (pumpUntil ([&]
                            {
                                return main.getActiveSample()->currentSampleId == id && panel->getPyramid() != nullptr
                                       && panel->waveformImage.isValid() && ! panel->isRenderInFlight();
                            }))
        << prefix;
    return id;
}

float storedScalar (MainComponent& main, int id)
{
    const auto record = main.getDatabase().getSampleFullRecord (id);
    return record ? WaveformPanel::clipGainFromText (record->clipGainJson).scalarDb : 0.0f;
}

float installedOffset (AudioEngine& engine)
{
    const auto* envelope = engine.clipGainEnvelope.load();
    return envelope != nullptr ? envelope->offsetDb : 0.0f;
}

// Steps with the arrow key onto sample `id` and runs `look` at the moment it becomes the
// active sample. False when it never did.
bool arrowOnto (WindowDriver& ui, int arrow, int id, const std::function<void()>& look)
{
    auto& main = ui.main();
    bool seen = false;
    auto* active = main.getActiveSample();
    const auto changed = active->onActiveSampleChanged;
    active->onActiveSampleChanged = [&]
    {
        if (active->currentSampleId == id && ! seen)
        {
            seen = true;
            look();
        }
        if (changed)
            changed();
    };
    main.getSampleTableListBox()->grabKeyboardFocus();
    ui.key (arrow);
    pumpUntil ([&] { return seen; });
    active->onActiveSampleChanged = changed;
    return seen;
}
} // namespace

TEST (UIMainWindowClipGainGui, TheHandleSetsTheLevelItIsStoredAndMarkersShow)
{
    ClipGainWindow w;
    auto& ui = w.ui;

    // The chord carries two markers in its stored text.
    {
        auto& main = ui.main();
        const int chordId = main.getBrowserController()->cache.getRow (rowOf (main, "b_chord"))->id;
        main.getDatabase().setMarkersJson (chordId, "[{\"t\": 0.5, \"name\": \"Intro\"}, {\"t\": 1.5, \"name\": \"Drop\"}]");
        // The browser reads its rows again, as after any other change to the library.
        main.getBrowserController()->applyFilter (main.getSearchText());
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    const auto row = main.getBrowserController()->cache.getRow (rowOf (main, "b_chord"));
                                    return row && row->markersJson.isNotEmpty();
                                }));
    }

    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    auto* panel = main.getWaveformPanel();
    ASSERT_NE (panel, nullptr);
    auto* handle = WindowDriver::find<ClipGainHandle> (main);
    ASSERT_EQ (handle, &panel->getClipGainHandle());
    EXPECT_TRUE (handle->isShowing());

    // The square sounds at its own level.
    ui.startFakeAudio();
    const int squareId = selectRow (ui, "a_square");
    // A whole block of the square: its RMS is its level.
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (engine.rmsLeft.load() - 0.4f) < 0.01f; }))
        << "level " << engine.rmsLeft.load();
    EXPECT_EQ (handle->getLabelText(), "0.0 dB");

    // Dragging the handle down by 12 pixels takes 6 dB off, and the sound follows at once.
    const auto centre = handle->getLocalBounds().getCentre();
    ui.drag (*handle, centre, centre.translated (0, 12));
    EXPECT_EQ (handle->getLabelText(), "-6.0 dB");
    EXPECT_FLOAT_EQ (panel->clipGainDb, -6.0f);
    EXPECT_FLOAT_EQ (installedOffset (engine), -6.0f);
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (engine.rmsLeft.load() - 0.4f * 0.501f) < 0.01f; }))
        << "level " << engine.rmsLeft.load() << " after the drag";
    ui.snapshot ("1-clip-gain");
    ui.stopFakeAudio();

    // The release committed it: the library has it.
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (storedScalar (main, squareId) + 6.0f) < 1e-4f; }));

    // The chord: no clip gain of its own, and its two markers at the top edge.
    selectRow (ui, "b_chord");
    EXPECT_EQ (handle->getLabelText(), "0.0 dB");
    EXPECT_FLOAT_EQ (installedOffset (engine), 0.0f);
    ASSERT_EQ (panel->markers.size(), 2u);
    EXPECT_EQ (panel->markers[0].name, "Intro");
    EXPECT_EQ (panel->markers[1].name, "Drop");
    engine.stop();
    const auto shown = ui.snapshot ("2-markers");
    const auto area = main.getLayout().waveformArea;
    const auto ink = ThemeManager::current().text;
    for (double t : { 0.5, 1.5 })
    {
        const int x = area.getX() + (int) std::lround (t / panel->getDurationSeconds() * panel->getWidth());
        EXPECT_EQ (shown.getPixelAt (x, area.getY() + 1), ink) << t;
        EXPECT_NE (shown.getPixelAt (x + 7, area.getY() + 1), ink) << t;
    }

    // Back to the square: its clip gain again, the chord's markers gone.
    selectRow (ui, "a_square");
    EXPECT_EQ (handle->getLabelText(), "-6.0 dB");
    EXPECT_FLOAT_EQ (installedOffset (engine), -6.0f);
    EXPECT_TRUE (panel->markers.empty());

    // And after a restart, read from the library.
    ui.reopen();
    waitForRows (ui.main());
    selectRow (ui, "a_square");
    auto& reopened = *ui.main().getWaveformPanel();
    EXPECT_EQ (reopened.getClipGainHandle().getLabelText(), "-6.0 dB");
    EXPECT_TRUE (reopened.hasStoredClipGain);
    EXPECT_FLOAT_EQ (installedOffset (ui.main().getAudioEngine()), -6.0f);
}

TEST (UIMainWindowClipGainGui, ATypedGainIsKeptWhenAnotherRowIsChosenAtOnce)
{
    ClipGainWindow w;
    auto& ui = w.ui;
    auto& main = ui.main();
    auto* handle = &main.getWaveformPanel()->getClipGainHandle();

    const int squareId = selectRow (ui, "a_square");
    ui.doubleClick (*handle);
    auto* alert = ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    ASSERT_NE (alert->getTextEditor ("db"), nullptr);
    ui.typeInto (*alert->getTextEditor ("db"), "-9");
    ASSERT_TRUE (ui.pressAlertButton ("OK"));
    EXPECT_EQ (handle->getLabelText(), "-9.0 dB");

    // The next row at once, inside the commit's wait: the gain was heard, so it stays.
    const int chordId = selectRow (ui, "b_chord");
    EXPECT_EQ (handle->getLabelText(), "0.0 dB");
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (storedScalar (main, squareId) + 9.0f) < 1e-4f; }))
        << storedScalar (main, squareId);
    EXPECT_FLOAT_EQ (storedScalar (main, chordId), 0.0f);
    selectRow (ui, "a_square");
    EXPECT_EQ (handle->getLabelText(), "-9.0 dB");
}

// A clip gain set in two steps while a long write holds the library, and the list read again
// meanwhile (a header click): the gain's writes waiting for the library leave the list its
// readers, the rows read then hold the old gain, and the sample found again once its gain is
// written comes back with the gain the user set, not the one those rows hold.
TEST (UIMainWindowClipGainGui, AGainWrittenAfterTheListWasReadAgainComesBackWithItsSample)
{
    ClipGainWindow w;
    auto& ui = w.ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& handle = main.getWaveformPanel()->getClipGainHandle();
    auto& database = main.getDatabase();

    const int squareId = selectRow (ui, "a_square");
    {
        HeldWriter writer (database, std::chrono::seconds (15));
        // Each step is committed (a quarter of a second after it) and waits for the library.
        const auto centre = handle.getLocalBounds().getCentre();
        ui.drag (handle, centre, centre.translated (0, 6));
        ASSERT_EQ (handle.getLabelText(), "-3.0 dB");
        pumpFor (400);
        ui.drag (handle, centre, centre.translated (0, 6));
        ASSERT_EQ (handle.getLabelText(), "-6.0 dB");
        pumpFor (400);

        auto& header = main.getSampleTableListBox()->getHeader();
        const auto generation = browser.generation.load();
        ui.click (header, header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::nameColumn, true)).getCentre());
        ASSERT_TRUE (pumpUntil ([&]
        {
            const int row = rowOf (main, "a_square");
            return browser.generation.load() != generation && browser.resultGeneration == browser.generation.load() && row >= 0
                   && browser.cache.hasRow (1) && browser.cache.getRow (row)->clipGainJson.isEmpty();
        })) << "the list was not read again while the gain waited";
        writer.release();
    }
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (storedScalar (main, squareId) + 6.0f) < 1e-4f; }));

    selectRow (ui, "b_chord");
    EXPECT_EQ (handle.getLabelText(), "0.0 dB");
    selectRow (ui, "a_square");
    EXPECT_EQ (handle.getLabelText(), "-6.0 dB") << "the square came back with the gain of the rows read before it was written";
    EXPECT_FLOAT_EQ (installedOffset (main.getAudioEngine()), -6.0f);
}

// A step with the arrow key onto a sample with a clip gain of its own: its sound starts at
// once, ahead of the rest of the load, and at its own clip gain, never at the gain of the
// sample it left.
TEST (UIMainWindowClipGainGui, AnArrowStepSoundsTheNextSampleAtItsOwnClipGainFromItsFirstBlock)
{
    ClipGainWindow w;
    auto& ui = w.ui;
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    auto& browser = *main.getBrowserController();

    // The chord carries -12 dB in the library; the square none.
    const int chordRow = rowOf (main, "b_chord");
    const int chordId = browser.cache.getRow (chordRow)->id;
    {
        WaveformPanel::ClipGainState state;
        state.scalarDb = -12.0f;
        main.getDatabase().setClipGainJson (chordId, WaveformPanel::clipGainToText (state));
        browser.applyFilter (main.getSearchText());
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    const auto row = browser.cache.getRow (rowOf (main, "b_chord"));
                                    return row && row->clipGainJson.isNotEmpty();
                                }));
    }

    ui.startFakeAudio();
    const int squareId = selectRow (ui, "a_square");
    ASSERT_EQ (rowOf (main, "b_chord"), rowOf (main, "a_square") + 1);
    EXPECT_FLOAT_EQ (installedOffset (engine), 0.0f);

    // What the engine holds at the moment the chord becomes the active sample.
    bool sounding = false;
    float offsetThen = 99.0f;
    ASSERT_TRUE (arrowOnto (ui, juce::KeyPress::downKey, chordId, [&]
    {
        sounding = engine.auditionStartMs.load() != 0;
        offsetThen = installedOffset (engine);
    }));
    ui.stopFakeAudio();

    EXPECT_TRUE (sounding) << "the chord's sound waited for the rest of its load";
    EXPECT_FLOAT_EQ (offsetThen, -12.0f) << "the chord's first blocks would play at the square's clip gain";
    EXPECT_FLOAT_EQ (installedOffset (engine), -12.0f);
    EXPECT_EQ (main.getWaveformPanel()->getClipGainHandle().getLabelText(), "-12.0 dB");

    // And back onto the square, which keeps none: the chord's -12 dB goes with the chord.
    ui.startFakeAudio();
    offsetThen = 99.0f;
    ASSERT_TRUE (arrowOnto (ui, juce::KeyPress::upKey, squareId, [&] { offsetThen = installedOffset (engine); }));
    ui.stopFakeAudio();
    EXPECT_FLOAT_EQ (offsetThen, 0.0f) << "the square's first blocks would play at the chord's clip gain";
    EXPECT_FLOAT_EQ (installedOffset (engine), 0.0f);
}

// A step with the arrow key onto a sample whose file was deleted after its head was cached,
// and not seen since (a head seen moments ago sounds before any look at its file): nothing
// sounds at any moment, the audition's start is taken back once the worker's open failed,
// and the row shows its file as unavailable, as for any missing file. The message thread
// never looks at the file meanwhile.
TEST (UIMainWindowBrowseGui, AnArrowStepOntoAFileGoneSinceItsHeadWasCachedSoundsNothing)
{
    ClipGainWindow w;
    auto& ui = w.ui;
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    auto& browser = *main.getBrowserController();

    ui.startFakeAudio();
    // The chord is auditioned once, so its head is cached, then the square is chosen again.
    const int chordId = selectRow (ui, "b_chord");
    selectRow (ui, "a_square");
    ASSERT_EQ (rowOf (main, "b_chord"), rowOf (main, "a_square") + 1);
    ASSERT_TRUE (pumpUntil ([&] { return engine.getAuditionPool().hasCachedHead (chordId); }));
    const juce::File chord (browser.cache.getRow (rowOf (main, "b_chord"))->filePath);
    ASSERT_TRUE (chord.deleteFile());
    pumpFor (AuditionPool::recentLookMs.load() + 200);

    // What the engine holds when the chord becomes the active sample, and at every turn of
    // the message loop after, until the failed open has been reported.
    MessageThreadFileLooks looks (w.folder.getFullPathName().toStdString());
    bool sounding = true;
    ASSERT_TRUE (arrowOnto (ui, juce::KeyPress::downKey, chordId, [&] { sounding = engine.getAuditionPool().hasActiveVoices(); }));
    EXPECT_TRUE (pumpUntil ([&]
    {
        sounding = sounding || engine.getAuditionPool().hasActiveVoices();
        return engine.auditionStartMs.load() == 0 && ! main.getWaveformPanel()->fileAvailable;
    })) << "the failed open was never reported";
    pumpFor (300);

    EXPECT_FALSE (sounding || engine.getAuditionPool().hasActiveVoices()) << "the deleted file sounded from its cached head";
    EXPECT_EQ (looks.count(), 0) << looks.lastPath();
    EXPECT_EQ (main.getSampleTableListBox()->getSelectedRow (0), rowOf (main, "b_chord"));
    EXPECT_FALSE (engine.playing.load());
    ui.stopFakeAudio();
}
