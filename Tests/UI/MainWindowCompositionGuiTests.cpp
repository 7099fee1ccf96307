// Hooks between the window's parts, each driven as a user would: the name cell's quick
// button and the routing column's automatic class, the rulers while a stack plays, and a
// looping selection that plays round.
#include "Analysis/ProcessedAudio.h"
#include "Controllers/LibraryFolderController.h"
#include "Controllers/StackController.h"
#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/MessageThreadFileLooks.h"
#include "Support/StandInHelper.h"
#include "Support/WindowDriver.h"
#include "TransportWindowSupport.h"
#include "UI/BarGridComponent.h"
#include "UI/SampleTableModel.h"
#include "UI/SamplesRulerComponent.h"
#include "UI/StackRackPanel.h"
#include "UI/ThumbnailCacheStore.h"
#include "UI/TimebaseRulerComponent.h"
#include "UI/WaveformPanel.h"
#include "VariationWindowSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
// The right edge of what is drawn in the cell, in cell coordinates: the last column
// holding a pixel unlike the cell's own background (its top-left pixel).
int inkRight (const juce::Image& image, juce::Rectangle<int> cell)
{
    const auto background = image.getPixelAt (cell.getX() + 1, cell.getY() + 1);
    int right = -1;
    // Clear of the column's edge lines.
    for (int x = cell.getX() + 2; x < cell.getRight() - 3; ++x)
        for (int y = cell.getY() + 4; y < cell.getBottom() - 4; ++y)
            if (image.getPixelAt (x, y) != background)
                right = x - cell.getX();
    return right;
}
} // namespace

TEST (UIMainWindowCompositionGui, QuickButtonOpensTheVariationDialogAndTheRoutingColumnNamesTheAutomaticClass)
{
    VELTO_REQUIRE_PYTHON();
    const auto folder = makeTempFolder ("composition-variation");
    const auto kick = folder.getChildFile ("kick.wav"), tone = folder.getChildFile ("tone.wav");
    writeMono (kick, sine (60.0, 0.4, 22050.0), { 22050.0 });
    writeMono (tone, sine (440.0, 0.4, 22050.0), { 22050.0 });
    std::map<juce::String, int> ids;
    {
        DatabaseManager database (AppPaths::databaseFile());
        ASSERT_EQ (database.insertSampleBatch ({ kick.getFullPathName(), tone.getFullPathName() }), 2);
        std::vector<ProcessedAudio> batch;
        for (const auto& info : database.getAllFilePaths (0, 0))
        {
            ProcessedAudio r;
            r.id = info.id;
            r.durMs = 400;
            r.category = (int8_t) (info.path == kick.getFullPathName() ? 1 : -1);
            batch.push_back (r);
            ids[juce::File (info.path).getFileName()] = info.id;
        }
        ASSERT_TRUE (database.saveAnalysisBatch (batch));
    }
    ScopedGeneratorSettings settings ({ { "generatorHelperScript", standInHelperScript().getFullPathName() },
                                        { "generatorPython", systemPython().getFullPathName() },
                                        { "defaultExportFolder", folder.getFullPathName() },
                                        { "showRoutingColumn", "1" },
                                        { "randomOnStartup", "0" },
                                        { "autoLoadOnStartup", "0" } });
    WindowDriver ui;
    auto& main = ui.main();
    auto& table = *main.getSampleTableListBox();
    const int kickRow = TransportLibrary::rowOf (main, ids["kick.wav"]);
    const int toneRow = TransportLibrary::rowOf (main, ids["tone.wav"]);
    ASSERT_GE (kickRow, 0);
    ASSERT_GE (toneRow, 0);

    // With no class stored, each row names the class a variation would get on its own:
    // "Drum (Auto)" and "Tonal (Auto)", both longer than the bare "Auto".
    WindowDriver::warpPointer (main.getScreenBounds().getTopLeft().translated (2, 2));
    pumpFor (100);
    const auto image = ui.snapshot ("routing", table);
    const auto bare = juce::Font (12.5f).getStringWidthFloat ("Auto");
    for (const int row : { kickRow, toneRow })
    {
        const auto cell = table.getCellPosition (SampleTableModel::routingColumn, row, true);
        ASSERT_TRUE (table.getLocalBounds().contains (cell)) << "the routing column is in view";
        EXPECT_GT ((float) (inkRight (image, cell) - 12), 1.8f * bare) << row;
    }

    // The selected row's quick button asks for a variation and does not audition.
    TransportLibrary::clickRow (ui, toneRow);
    ASSERT_TRUE (ui.waitUntil ([&] { return table.isRowSelected (toneRow); }));
    const auto name = table.getCellPosition (SampleTableModel::nameColumn, toneRow, true);
    const juce::Point<int> quickButton (name.getRight() - 20, name.getCentreY());
    // The button flashes until a timer clears it: looked at before the message loop runs
    // again, however long the dialog takes to open.
    ui.press (table, quickButton);
    ui.release (table, quickButton);
    EXPECT_EQ (main.getTableModel()->quickButtonFlashRow, toneRow);
    auto* window = ui.waitForWindow ("Create Variation");
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return main.getTableModel()->quickButtonFlashRow == -1; }));
    ASSERT_TRUE (WindowDriver::bringToFront (*window));
    ui.key (juce::KeyPress::escapeKey);
    EXPECT_TRUE (pumpUntil ([] { return WindowDriver::findWindow ("Create Variation") == nullptr; }));
    EXPECT_FALSE (main.isVariationBusy());
}

// The waveform thumbnails kept from the last run are read off the message thread once the
// window shows, where a drive that does not answer would hold it, and are there to use.
TEST (UIMainWindowCompositionGui, TheKeptThumbnailsAreReadOffTheMessageThread)
{
    constexpr juce::int64 hash = 0x5eed;
    juce::AudioFormatManager formats;
    {
        juce::AudioThumbnailCache cache (500);
        juce::AudioThumbnail thumb (512, formats, cache);
        thumb.reset (1, 44100.0, 44100);
        juce::AudioBuffer<float> block (1, 44100);
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (0, i, std::sin ((float) i * 0.01f));
        thumb.addBlock (0, block, 0, block.getNumSamples());
        cache.storeThumb (thumb, hash);
        ASSERT_TRUE (ThumbnailCacheStore::save (cache, ThumbnailCacheStore::defaultFile()));
    }
    MessageThreadFileLooks looks (ThumbnailCacheStore::defaultFile().getFullPathName().toStdString());
    WindowDriver ui;
    juce::AudioThumbnail kept (512, formats, ui.main().getThumbnailCache());
    EXPECT_TRUE (ui.waitUntil ([&] { return ui.main().getThumbnailCache().loadThumb (kept, hash); }));
    // The thumbnail keeps whole blocks of 512 samples: one second reads a little longer.
    EXPECT_NEAR (kept.getTotalLength(), 1.0, 512.0 / 44100.0);
    EXPECT_EQ (looks.count(), 0) << looks.lastPath();
}

TEST (UIMainWindowCompositionGui, WhileAStackPlaysTheRulersFollowItsFocusedSlot)
{
    const auto root = makeTempFolder ("composition-stack");
    const auto drums = root.getChildFile ("Drums");
    for (int i = 0; i < 3; ++i)
        writeMono (drums.getChildFile ("hit" + juce::String (i) + ".wav"), sine (100.0 * (i + 1), 1.5, 44100.0));

    WindowDriver ui;
    auto& main = ui.main();
    ui.startFakeAudio();
    auto& sidebar = *main.getSidebar();
    const auto sidebarRow = [&] (const juce::String& label) -> std::optional<juce::Point<int>>
    {
        for (const auto& item : sidebar.getContent().getItems())
            if (item.label == label)
                return item.bounds.getCentre();
        return std::nullopt;
    };
    main.getFolderController()->chooseFolders = [drums] { return juce::Array<juce::File> { drums }; };
    ui.click (sidebar.getContent(), sidebarRow ("+ Import Folders"));
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getBrowserController()->rowCount.load() == 3; }, 20000));

    ui.click (sidebar.getContent(), sidebarRow ("+ New Stack"));
    auto* rack = main.getStackRack();
    ASSERT_NE (rack, nullptr);
    ASSERT_TRUE (ui.waitUntil ([&] { return rack->isShowing(); }));
    ASSERT_FALSE (rack->getContent().getRows().empty());
    auto& slot = *rack->getContent().getRows().front();
    ui.click (slot, slot.getNameBounds().getCentre());
    ui.click (*WindowDriver::findButton (*rack, "Play"));
    ASSERT_TRUE (main.getStackController()->isPlaying());

    // The waveform's playhead is the focused slot's place; the rulers over it agree, and
    // the heartbeat no longer hands them the loaded file's own position.
    auto& waveform = *main.getWaveformPanel();
    ASSERT_TRUE (ui.waitUntil ([&] { return waveform.playheadSeconds > 0.05; }, 10000));
    for (int tick = 0; tick < 5; ++tick)
    {
        pumpFor (40);
        const double shown = waveform.playheadSeconds;
        EXPECT_NEAR (main.getTimeRuler()->playheadSec, shown, 1.0e-5);
        EXPECT_NEAR (main.getBarGrid()->playheadSec, shown, 1.0e-5);
        EXPECT_NEAR (main.getSamplesRuler()->playheadSec, shown, 1.0e-5);
    }
    ui.click (*WindowDriver::findButton (*rack, "Play"));
    EXPECT_FALSE (main.getStackController()->isPlaying());
}

TEST (UIMainWindowCompositionGui, ALoopedSelectionPlaysRoundInsideTheSelection)
{
    TransportLibrary library ({ { "a_tone.wav", 1.0, 0, 44100.0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    auto* transport = main.getTransportPanel();
    TransportLibrary::clickRow (ui, TransportLibrary::rowOf (main, library.ids["a_tone.wav"]));
    ASSERT_TRUE (ui.waitUntil ([&] { return std::abs (engine.lengthSec.load() - 1.0) < 0.01; }));
    ui.click (transport->stopButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! transport->showingPause; }));

    // A drag across the waveform selects; Ctrl+L loops the selection.
    auto& panel = *main.getWaveformPanel();
    auto& active = *main.getActiveSample();
    ASSERT_TRUE (ui.waitUntil ([&] { return std::abs (panel.getDurationSeconds() - 1.0) < 0.01; }));
    const int W = panel.getWidth();
    ui.drag (panel, { W / 5, 40 }, { W * 3 / 5, 40 });
    const double from = active.selectionStart, to = active.selectionEnd;
    ASSERT_GT (to - from, 0.2);
    ASSERT_LT (to, 0.7);
    ui.key ('L', juce::ModifierKeys::commandModifier);
    ASSERT_TRUE (ui.waitUntil ([&] { return active.loopEnabled; }));

    // Played from the selection's start, it goes round inside the selection and never
    // runs on to the end of the file.
    ui.click (transport->rewindButton);
    ui.click (transport->playButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.playing.load(); }));
    double highest = 0.0;
    bool wentRound = false;
    double last = engine.positionSec.load();
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    while (juce::Time::getMillisecondCounter() < until)
    {
        pumpFor (10);
        const double now = engine.positionSec.load();
        ASSERT_TRUE (engine.playing.load());
        highest = juce::jmax (highest, now);
        wentRound = wentRound || now < last - 0.1;
        last = now;
    }
    EXPECT_TRUE (wentRound);
    EXPECT_LT (highest, to + 0.25);
    ui.click (transport->stopButton);
    EXPECT_FALSE (engine.playing.load());
}
