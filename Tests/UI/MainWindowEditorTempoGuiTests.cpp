// The tempo the waveform editor goes by (bar grid, snapping, tempo sync) in the composed
// window: a loop clicked before its analysis ended takes the tempo found once it lands, and
// a tempo the user sets with "Set BPM / Key..." wins over the detected one until cleared.
// A value being typed in the strip's pitch or tempo box when the tempo lands stays there.
#include "Audio/AudioEngine.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/LibraryFolderController.h"
#include "Support/AnalysisWritesHeld.h"
#include "Support/AudioFixtures.h"
#include "Support/GrooveFixtures.h"
#include "Support/LibraryImport.h"
#include "CachedRows.h"
#include "TransportWindowSupport.h"
#include "UI/SetMusicalMetaDialog.h"
#include "UI/SettingsPanel.h"
#include "UI/WaveformPanel.h"

#include <optional>

using namespace velto::test;

namespace
{
// "Sync" from the transport tempo's menu, as a user turns tempo sync on (the menu is there
// while the loaded sample has a tempo).
void turnSyncOn (WindowDriver& ui)
{
    auto& strip = *ui.main().getSettingsPanel();
    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (strip.bpmLabel); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Sync"));
    ASSERT_TRUE (ui.waitUntil ([&] { return strip.bpmSyncEnabled; }));
}

// Whether the bar grid, the editor's snapping and the engine's sync ratio all go by this
// tempo, the transport standing at 120.
bool editorGoesBy (MainComponent& main, double bpm)
{
    auto* grid = main.getBarGrid();
    auto* panel = main.getWaveformPanel();
    const auto& engine = main.getAudioEngine();
    return grid != nullptr && panel != nullptr && std::abs (grid->sampleBpm - bpm) < 1e-9 && ! grid->usesTransportTempo
           && std::abs (panel->sampleBpm - bpm) < 1e-9 && std::abs (engine.pitchRatio.load() - 120.0 / bpm) < 1e-9
           && engine.playbackMode.load() == PlaybackMode::TimeStretch;
}

// A loop not yet analysed, clicked; the analysis held until `typeThenLand` has run.
struct UnanalysedLoopWindow
{
    UnanalysedLoopWindow()
    {
        startWithoutLoadingASample();
        // 87 BPM, a tempo the transport's 120 cannot stand in for.
        const auto folder = makeTempFolder ("typed-tempo").getChildFile ("Grooves");
        const auto samples = renderGroove (rock, 87.0, 2, 44100.0);
        EXPECT_TRUE (writeAudioFile (folder.getChildFile ("groove_c.wav"), { samples, samples }, { 44100.0, 2, 24 }));
        held.emplace();
        ui = std::make_unique<WindowDriver>();
        importThroughSidebar (*ui, folder);
        auto& browser = *ui->main().getBrowserController();
        EXPECT_TRUE (ui->waitUntil ([&] { return cachedRowOf (browser, "groove_c.wav") >= 0; }, 20000));
        const auto record = cachedRecordOf (browser, "groove_c.wav");
        if (! record.has_value() || record->bpm != 0)
        {
            ADD_FAILURE() << "analysed before it was clicked";
            return;
        }
        TransportLibrary::clickRow (*ui, cachedRowOf (browser, "groove_c.wav"));
        EXPECT_TRUE (ui->waitUntil ([&] { return ui->main().getActiveSample()->currentSampleId == record->id; }));
    }

    // Lets the analysis write its result and waits until the loaded loop goes by its tempo.
    bool land()
    {
        held.reset();
        auto& strip = *ui->main().getSettingsPanel();
        return ui->waitUntil ([&] { return strip.getSampleBpm && strip.getSampleBpm() == 87 && strip.sampleHasTempo; }, 60000);
    }

    std::optional<AnalysisWritesHeld> held;
    std::unique_ptr<WindowDriver> ui;
};

// The user clicks a value box of the strip and types part of a value; the loaded loop's
// tempo lands meanwhile. The box stays open with what was typed; the rest goes in and
// Return commits the whole value.
void typedValueSurvivesTheTempoLanding (SettingsPanel::ValueLabel& (*box) (SettingsPanel&), const juce::String& first,
                                        const juce::String& rest, const std::function<bool (SettingsPanel&)>& committed)
{
    UnanalysedLoopWindow w;
    ASSERT_FALSE (::testing::Test::HasFailure());
    auto& ui = *w.ui;
    auto& strip = *ui.main().getSettingsPanel();
    if (! strip.fxAdvanced)
        ui.click (strip.fxButton);
    auto& label = box (strip);
    ASSERT_TRUE (label.isShowing());
    ui.click (label);
    auto* editor = label.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    ui.typeInto (*editor, first);

    ASSERT_TRUE (w.land()) << "the tempo never landed";
    ASSERT_EQ (label.getCurrentTextEditor(), editor) << "the box was closed under the user";
    EXPECT_EQ (editor->getText(), first);
    EXPECT_TRUE (editor->hasKeyboardFocus (true));
    ui.type (rest);
    ui.key (juce::KeyPress::returnKey);
    EXPECT_EQ (label.getCurrentTextEditor(), nullptr);
    EXPECT_TRUE (ui.waitUntil ([&] { return committed (strip); })) << "the box shows " << label.getText();
}

juce::String editorState (MainComponent& main)
{
    return "grid " + juce::String (main.getBarGrid()->sampleBpm) + (main.getBarGrid()->usesTransportTempo ? " (fallback)" : "")
           + ", panel " + juce::String (main.getWaveformPanel()->sampleBpm) + ", ratio "
           + juce::String (main.getAudioEngine().pitchRatio.load(), 4);
}
} // namespace

TEST (UIMainWindowEditorTempoGui, ALoopClickedBeforeItsAnalysisTakesTheTempoFoundWhenItLands)
{
    startWithoutLoadingASample();
    {
        // Tempo sync left on in an earlier session.
        juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
        props.setValue ("bpmSyncEnabled", true);
        ASSERT_TRUE (props.save());
    }
    // 87 BPM, a tempo the transport's 120 cannot stand in for; the name says nothing of it.
    const auto folder = makeTempFolder ("editor-tempo").getChildFile ("Grooves");
    const auto samples = renderGroove (rock, 87.0, 2, 44100.0);
    ASSERT_TRUE (writeAudioFile (folder.getChildFile ("groove_c.wav"), { samples, samples }, { 44100.0, 2, 24 }));

    std::optional<AnalysisWritesHeld> held (std::in_place);
    WindowDriver ui;
    auto& main = ui.main();
    importThroughSidebar (ui, folder);
    auto& browser = *main.getBrowserController();
    ASSERT_TRUE (ui.waitUntil ([&] { return cachedRowOf (browser, "groove_c.wav") >= 0; }, 20000));
    const auto before = cachedRecordOf (browser, "groove_c.wav");
    ASSERT_TRUE (before.has_value());
    ASSERT_EQ (before->bpm, 0) << "analysed before it was clicked";

    TransportLibrary::clickRow (ui, cachedRowOf (browser, "groove_c.wav"));
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == before->id; }));
    ASSERT_TRUE (main.getSettingsPanel()->bpmSyncEnabled);
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getBarGrid()->usesTransportTempo; })) << editorState (main);
    EXPECT_NEAR (main.getAudioEngine().pitchRatio.load(), 1.0, 1e-9) << "no tempo of its own to sync";

    held.reset();
    ASSERT_TRUE (ui.waitUntil ([&] { return cachedRowHas (browser, "groove_c.wav", [] (const SampleRecord& r) { return r.bpm == 87; }); },
                               60000))
        << "the analysis found " << cachedRecordOf (browser, "groove_c.wav")->bpmText;
    EXPECT_TRUE (ui.waitUntil ([&] { return editorGoesBy (main, 87.0); })) << editorState (main);
    EXPECT_EQ (main.getSettingsPanel()->getSampleBpm(), 87);
}

TEST (UIMainWindowEditorTempoGui, ATempoSetByTheUserLeadsTheGridSnappingAndSyncUntilCleared)
{
    // Detected at double its tempo, as half-time loops often are.
    TransportLibrary library ({ { "loop_a.wav", 4.0, 174 }, { "loop_b.wav", 2.0, 100 } });
    WindowDriver ui;
    auto& main = ui.main();
    const int rowA = TransportLibrary::rowOf (main, library.ids["loop_a.wav"]);
    const int rowB = TransportLibrary::rowOf (main, library.ids["loop_b.wav"]);
    ASSERT_GE (rowA, 0);
    ASSERT_GE (rowB, 0);

    TransportLibrary::clickRow (ui, rowA);
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == library.ids["loop_a.wav"]; }));
    turnSyncOn (ui);
    ASSERT_TRUE (ui.waitUntil ([&] { return editorGoesBy (main, 174.0); })) << editorState (main);

    auto& table = *main.getSampleTableListBox();
    const auto setTempo = [&] (const juce::String& shown, const juce::String& typed, const juce::String& button)
    {
        auto& header = table.getHeader();
        const auto cell = header.getColumnPosition (header.getIndexOfColumnId (5, true));
        ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (table, juce::Point<int> (cell.getCentreX(), table.getRowPosition (rowA, true).getCentreY())); })
                          .empty());
        ASSERT_TRUE (ui.chooseMenuItem ("Set BPM / Key..."));
        auto* window = ui.waitForWindow ("Set BPM / Key");
        ASSERT_NE (window, nullptr);
        auto* dialog = WindowDriver::find<SetMusicalMetaDialog> (*window);
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->bpmEditor.getText(), shown);
        if (typed.isNotEmpty())
            ui.typeInto (dialog->bpmEditor, typed);
        ASSERT_TRUE (ui.pressButton (*window, button));
    };

    // The octave corrected: the loaded loop's grid, snapping and sync follow at once.
    setTempo ("174", "87", "Apply");
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_TRUE (ui.waitUntil ([&] { return editorGoesBy (main, 87.0); })) << editorState (main);
    EXPECT_EQ (main.getSettingsPanel()->getSampleBpm(), 87);

    // Loaded again after another loop, it keeps the user's tempo.
    TransportLibrary::clickRow (ui, rowB);
    ASSERT_TRUE (ui.waitUntil ([&] { return editorGoesBy (main, 100.0); })) << editorState (main);
    TransportLibrary::clickRow (ui, rowA);
    EXPECT_TRUE (ui.waitUntil ([&] { return editorGoesBy (main, 87.0); })) << editorState (main);

    // Cleared, the detected tempo stands again.
    setTempo ("87", {}, "Clear");
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_TRUE (ui.waitUntil ([&] { return editorGoesBy (main, 174.0); })) << editorState (main);
}

TEST (UIMainWindowEditorTempoGui, APitchBeingTypedSurvivesTheLoadedLoopsTempoLanding)
{
    typedValueSurvivesTheTempoLanding ([] (SettingsPanel& s) -> SettingsPanel::ValueLabel& { return s.pitchLabel; }, "-2", ".5",
                                       [] (SettingsPanel& s) { return std::abs (s.pitchSlider.getValue() + 2.5) < 1e-9 && s.pitchLabel.getText() == "-2.5 st"; });
}

TEST (UIMainWindowEditorTempoGui, ATransportTempoBeingTypedSurvivesTheLoadedLoopsTempoLanding)
{
    typedValueSurvivesTheTempoLanding ([] (SettingsPanel& s) -> SettingsPanel::ValueLabel& { return s.bpmLabel; }, "9", "6",
                                       [] (SettingsPanel& s) { return s.transportBpm == 96.0 && s.bpmLabel.getText() == "96.0"; });
}
