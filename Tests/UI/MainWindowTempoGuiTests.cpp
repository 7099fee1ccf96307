// Loops imported as a user imports them show their tempo in the BPM column once analysed: at
// the tempi loops are most often made at, swung or syncopated, under a loud chord or bass layer,
// strummed without drums, from 44.1 kHz and 22.05 kHz stereo files.
#include "Controllers/LibraryFolderController.h"
#include "Support/AudioFixtures.h"
#include "Support/GrooveFixtures.h"
#include "Support/LibraryImport.h"
#include "Support/WindowDriver.h"
#include "Analysis/AnalysisManager.h"
#include "CachedRows.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (UIMainWindowTempoGui, AnalysedLoopsShowTheirTempo)
{
    WindowDriver ui { { 1200, 900 } };
    struct Loop
    {
        const char* name; // neutral: the analysis reads words and numbers in names
        const Groove& groove;
        double bpm;
        int bars;
        double rate = 44100.0;
    };
    // The first two are loops whose half tempo repeats as strongly as their own; the last one bar
    // at 22.05 kHz whose chords hide the hits over that rate's long hops. The last two fit the grid
    // of the tempo at 3:2 as well, which their length also gives as 3 or 6 bars.
    const Loop loops[] = { { "groove_a.wav", syncopated, 174.0, 4 }, { "groove_b.wav", swung, 128.0, 1 },
                           { "groove_c.wav", rock, 87.0, 2 },        { "groove_d.wav", house, 100.0, 4 },
                           { "groove_e.wav", funk, 140.0, 2 },       { "groove_f.wav", rockChords, 88.0, 2 },
                           { "groove_g.wav", jazzChords, 87.0, 1, 22050.0 }, { "groove_h.wav", brokenBass, 128.0, 2 },
                           { "groove_i.wav", strums, 140.0, 4 } };
    const auto folder = makeTempFolder ("tempo").getChildFile ("Grooves");
    for (const auto& loop : loops)
    {
        const auto samples = renderGroove (loop.groove, loop.bpm, loop.bars, loop.rate);
        ASSERT_TRUE (writeAudioFile (folder.getChildFile (loop.name), { samples, samples }, { loop.rate, 2, 24 }));
    }

    importThroughSidebar (ui, folder);
    auto& browser = *ui.main().getBrowserController();
    const auto analysed = [&]
    {
        for (const auto& loop : loops)
            if (! cachedRowHas (browser, loop.name, [] (const SampleRecord& r) { return r.durationMs > 0; }))
                return false;
        return ! ui.main().getAnalysisManager()->getCoordinator().running.load();
    };
    ASSERT_TRUE (ui.waitUntil (analysed, 60000));
    for (const auto& loop : loops)
    {
        const auto shown = cachedRecordOf (browser, loop.name);
        ASSERT_TRUE (shown.has_value()) << loop.name;
        EXPECT_EQ (shown->bpmText, juce::String ((int) loop.bpm)) << loop.groove.name << " at " << loop.bpm << " BPM, " << loop.rate << " Hz";
    }
}
