// How long the message thread stops at most while a user works through the composed window
// on a large library with fingerprints, watched by MessageThreadWatchdog: find similar sounds
// while a new folder is analysed, rename the loaded one-hour file while its peaks are being
// written, strip silence on a ten-minute file, build a pack of 500 files, drag a slot's volume,
// open the galaxy map of the whole library and lasso it (also while a new list's ids are
// read) and "Remove ALL" while a folder is analysed. Each step is driven through the real window
// (menus, alerts, clicks, drags) by the test suite's window driver. Reports the longest stall,
// the five longest with the step they fell in and the top of the message thread's stack,
// and as baselines the longest wait of the same loop while the window sits idle and the
// time one repaint of the whole window takes.
//
// Runs on a private home folder (benchfixtures::benchHome) whose generated audio, about
// 400 MB, is kept between runs; needs a display (xvfb-run) with a window manager.
// VELTO_BENCH_STALL_ROWS sets the library size (default 100000).
#include "BenchFixtures.h"
#include "MessageThreadSampler.h"

#include "Analysis/ProcessedAudio.h"
#include "Controllers/LibraryFolderController.h"
#include "Controllers/SampleBrowserController.h"
#include "Controllers/SampleMenuController.h"
#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"
#include "UI/AppSettings.h"
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "UI/CachedRows.h"
#include "UI/FileBrowserPanel.h"
#include "UI/GalaxyPanel.h"
#include "UI/MainComponent.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/SampleTableModel.h"
#include "UI/SettingsPanel.h"
#include "UI/SidebarPanel.h"
#include "UI/StackRackPanel.h"
#include "UI/UiSymbols.h"
#include "UI/WaveformPanel.h"
#include "Waveform/WaveformPeakManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace velto::test;

namespace
{
int stallRows()
{
    const char* env = std::getenv ("VELTO_BENCH_STALL_ROWS");
    return env != nullptr ? juce::jmax (1, juce::String (env).getIntValue()) : 100000;
}

constexpr double rate = 44100.0;
constexpr int packFiles = 500;
constexpr int incomingFiles = 600;
// The first folder is larger: its analysis has to outlast building the similarity index.
constexpr int incomingAFiles = 2400;

// A mono 16-bit WAV of `seconds`, a tone between `quietHead` and `quietTail` seconds of
// silence; written in blocks, so an hour needs little memory. Kept between runs.
bool writeTone (const juce::File& file, double seconds, double quietHead = 0.0, double quietTail = 0.0, double hz = 220.0)
{
    if (file.existsAsFile())
        return true;
    file.getParentDirectory().createDirectory();
    const auto temp = file.getSiblingFile (file.getFileName() + ".part");
    std::unique_ptr<juce::OutputStream> out (temp.createOutputStream().release());
    if (out == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    out.release();
    const auto total = (juce::int64) (seconds * rate);
    const auto soundFrom = (juce::int64) (quietHead * rate), soundTo = total - (juce::int64) (quietTail * rate);
    juce::AudioBuffer<float> block (1, 65536);
    for (juce::int64 done = 0; done < total;)
    {
        const int n = (int) juce::jmin ((juce::int64) block.getNumSamples(), total - done);
        auto* d = block.getWritePointer (0);
        for (int i = 0; i < n; ++i)
        {
            const auto s = done + i;
            d[i] = (s >= soundFrom && s < soundTo) ? 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) s / rate) : 0.0f;
        }
        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return false;
        done += n;
    }
    writer.reset();
    return temp.moveFileTo (file);
}

struct Library
{
    juce::File home, real, incomingA, incomingB, packs;
};

// Points HOME and the XDG folders at a private folder; a fresh library in it on every run
// (the run ends by wiping it): `rows` generated rows with fingerprints in folders that exist
// while their files do not (a library on a mounted drive), plus real files: the hour, the
// ten minutes and the 500 basket files, analysed; the two incoming folders are not enrolled.
Library prepare (int rows)
{
    Library lib;
    lib.home = benchfixtures::useBenchHome ("velto-stall-home", false);
    setTestHome (lib.home.getFullPathName().toStdString());

    // Last run's library and stores go; the audio stays.
    lib.home.getChildFile ("config").deleteRecursively();
    lib.home.getChildFile ("config").createDirectory();
    lib.home.getChildFile ("data").deleteRecursively();
    lib.home.getChildFile ("data").createDirectory();
    lib.home.getChildFile ("cache").deleteRecursively();
    lib.home.getChildFile ("cache").createDirectory();
    // The library, its settings and its peak files live together.
    AppPaths::databaseFile().getParentDirectory().deleteRecursively();
    lib.packs = lib.home.getChildFile ("packs");
    lib.packs.deleteRecursively();
    lib.packs.createDirectory();
    {
        // The first start's one-time re-query would clear a selection mid-run.
        juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
        props.setValue ("categoryMigration1", true);
        props.save();
    }

    const auto audio = lib.home.getChildFile ("audio");
    lib.real = audio.getChildFile ("Real");
    lib.incomingA = audio.getChildFile ("IncomingA");
    lib.incomingB = audio.getChildFile ("IncomingB");
    writeTone (lib.real.getChildFile ("hour_long.wav"), 3600.0);
    // A renamed hour from the last run gets its name back.
    if (auto renamed = lib.real.getChildFile ("hour_long renamed.wav"); renamed.existsAsFile())
        renamed.moveFileTo (lib.real.getChildFile ("hour_long.wav"));
    writeTone (lib.real.getChildFile ("ten_minutes.wav"), 600.0, 20.0, 30.0, 330.0);
    for (int i = 0; i < packFiles; ++i)
        writeTone (lib.real.getChildFile ("pack_" + juce::String (i).paddedLeft ('0', 4) + ".wav"), 0.3, 0.0, 0.0, 100.0 + i);
    for (int i = 0; i < incomingAFiles; ++i)
        writeTone (lib.incomingA.getChildFile ("in_a_" + juce::String (i).paddedLeft ('0', 4) + ".wav"), 1.0, 0.0, 0.0, 90.0 + i);
    for (int i = 0; i < incomingFiles; ++i)
        writeTone (lib.incomingB.getChildFile ("in_b_" + juce::String (i).paddedLeft ('0', 4) + ".wav"), 1.0, 0.0, 0.0, 95.0 + i);

    DatabaseManager database (AppPaths::databaseFile());
    static const char* kinds[] = { "kick", "snare", "hat", "pad", "bass" };
    juce::StringArray folders;
    for (int p = 0; p < 40; ++p)
    {
        const auto pack = lib.home.getChildFile ("library").getChildFile ("Pack" + juce::String (p));
        pack.createDirectory();
        folders.add (pack.getFullPathName());
    }
    folders.add (lib.real.getFullPathName());
    database.folders.create (folders);

    std::vector<juce::String> paths;
    paths.reserve ((size_t) rows + packFiles + 2);
    for (int i = 0; i < rows; ++i)
        paths.push_back (folders[i % 40] + "/" + kinds[i % 5] + "_" + juce::String (i).paddedLeft ('0', 6) + ".wav");
    paths.push_back (lib.real.getChildFile ("hour_long.wav").getFullPathName());
    paths.push_back (lib.real.getChildFile ("ten_minutes.wav").getFullPathName());
    for (int i = 0; i < packFiles; ++i)
        paths.push_back (lib.real.getChildFile ("pack_" + juce::String (i).paddedLeft ('0', 4) + ".wav").getFullPathName());
    database.insertSampleBatch (paths);

    juce::Random random (7);
    std::vector<ProcessedAudio> batch;
    for (const auto& info : database.getAllFilePaths (0, 0))
    {
        ProcessedAudio r;
        r.id = info.id;
        const auto name = juce::File (info.path).getFileName();
        r.durMs = name.startsWith ("hour_long") ? 3600000 : name.startsWith ("ten_minutes") ? 600000 : name.startsWith ("pack_") ? 300 : 500 + (info.id % 5) * 1000;
        r.isLoop = (uint8_t) (info.id % 3 == 0 ? 1 : 0);
        r.bpmInt = 90 + info.id % 60;
        r.keyInt = info.id % 12;
        r.category = (int8_t) (1 + info.id % 10);
        r.rmsPeak = 0.25f;
        // A place on the galaxy map.
        r.features.centroid = 100.0f + (float) (info.id % 5000);
        r.features.noisiness = (float) ((info.id * 37) % 1000) / 1000.0f;
        for (size_t k = 0; k < r.peaks.size(); ++k)
            r.peaks[k] = (uint8_t) ((k * 7 + (size_t) info.id) & 0xff);
        for (auto& v : r.mfcc)
            v = random.nextFloat() * 2.0f - 1.0f;
        batch.push_back (r);
        if (batch.size() == 5000)
        {
            database.saveAnalysisBatch (batch);
            batch.clear();
        }
    }
    database.saveAnalysisBatch (batch);

    for (int i = 0; i < packFiles; ++i)
        if (const auto id = database.getSampleIdByFilepath (lib.real.getChildFile ("pack_" + juce::String (i).paddedLeft ('0', 4) + ".wav").getFullPathName()))
            database.basket.add (*id);
    return lib;
}

// The watchdog scope around the bench's own waits on the message thread.
constexpr const char* benchScope = "the bench's own wait";

struct Step
{
    const char* name;
    double longestMs = 0.0;
    double fromMs = 0.0, toMs = 0.0;
};

// The loop goes on running while waiting, as the window's own loop would.
bool waitFor (const std::function<bool()>& condition, int timeoutMs = 30000)
{
    return pumpUntil (condition, timeoutMs);
}

std::optional<juce::Point<int>> sidebarRow (SidebarPanel& sidebar, const juce::String& label)
{
    for (const auto& item : sidebar.getContent().getItems())
        if (item.label == label)
            return item.bounds.getCentre();
    return std::nullopt;
}

struct Run
{
    WindowDriver& ui;
    Library& lib;
    juce::String failure;

    MainComponent& main() { return ui.main(); }
    SampleBrowserController& browser() { return *main().getBrowserController(); }
    SampleTableListBox& table() { return *main().getSampleTableListBox(); }

    bool fail (const juce::String& why)
    {
        if (failure.isEmpty())
            failure = why;
        return false;
    }

    // Types a name into the search box and waits for its row; the row's name cell.
    std::optional<juce::Point<int>> findRow (const juce::String& search, const juce::String& fileName)
    {
        ui.typeInto (main().getSearchBox(), search);
        if (! waitFor ([&] { return browser().rowCount.load() < 50 && cachedRowOf (browser(), fileName) >= 0; }, 20000))
        {
            fail ("no row for " + fileName);
            return std::nullopt;
        }
        const int row = cachedRowOf (browser(), fileName);
        table().scrollToEnsureRowIsOnscreen (row);
        pumpFor (20);
        return table().getCellPosition (SampleTableModel::nameColumn, row, true).getCentre();
    }

    bool load (const juce::String& search, const juce::String& fileName)
    {
        const auto cell = findRow (search, fileName);
        if (! cell)
            return false;
        const auto id = cachedRecordOf (browser(), fileName)->id;
        ui.click (table(), *cell);
        return waitFor ([&] { return main().getActiveSample()->currentSampleId == id; }) || fail ("did not load " + fileName);
    }

    bool analysisRunning() { return main().getAnalysisStatus().running; }

    bool enrolAndWaitForAnalysis (const juce::File& folder)
    {
        main().getFolderController()->enrolChosenFolders ({ folder });
        return waitFor ([&] { return analysisRunning(); }, 30000) || fail ("analysis of " + folder.getFileName() + " never ran");
    }

    bool findSimilarWhileAnalysing()
    {
        if (! enrolAndWaitForAnalysis (lib.incomingA))
            return false;
        const auto cell = findRow ("pack_0007", "pack_0007.wav");
        if (! cell)
            return false;
        if (ui.openMenu ([&] { ui.rightClick (table(), *cell); }).empty() || ! ui.chooseMenuItem ("Find Similar Sounds"))
            return fail ("no Find Similar Sounds");
        if (! waitFor ([&] { return main().getSearchText() == "Similar to: pack_0007.wav" && browser().rowCount.load() > 0; }))
            return fail ("no similar sounds");
        if (! analysisRunning())
            std::printf ("note: the analysis ended before the similar sounds came\n");
        return true;
    }

    bool renameTheHourWhileItsPeaksAreWritten()
    {
        auto* peaks = main().getPeakManager();
        const auto id = [&]
        {
            const auto path = lib.real.getChildFile ("hour_long.wav").getFullPathName();
            return (juce::int64) main().getDatabase().getSampleIdByFilepath (path).value_or (-1);
        }();
        // The write is held (at most 20 s) until the rename has answered, so the rename
        // always meets it in flight.
        auto letGo = std::make_shared<juce::WaitableEvent> (true);
        auto writing = std::make_shared<std::atomic<bool>> (false);
        peaks->onWriteStarting = [id, letGo, writing] (juce::int64 sample)
        {
            if (sample != id)
                return;
            *writing = true;
            letGo->wait (20000);
        };
        const auto release = [&] { letGo->signal(); };
        // The window loads the newest sample at start, the hour: its peaks are stored by
        // now. Another sample is loaded and the hour's peaks forgotten, so that loading it
        // again decodes and writes them.
        if (! load ("pack_0001", "pack_0001.wav"))
            return release(), false;
        peaks->invalidate (id);
        if (! waitFor ([&] { return main().getPeakPool().getNumJobs() == 0; }))
            return release(), fail ("the peak pool never went idle");
        if (! load ("hour_long", "hour_long.wav"))
            return release(), false;
        if (! waitFor ([&] { return writing->load(); }, 300000))
        {
            const auto& st = peaks->getStats();
            return release(), fail ("the hour's peaks were never written (decodes " + juce::String (st.decodes.load())
                                    + ", deliveries " + juce::String (st.deliveries.load()) + ", file hits "
                                    + juce::String (st.fileHits.load()) + ", blob hits " + juce::String (st.blobHits.load())
                                    + ", failures " + juce::String (st.decodeFailures.load()) + ", loaded "
                                    + juce::String (main().getActiveSample()->currentSampleId) + " of " + juce::String (id) + ")");
        }
        std::printf ("the hour's peaks are being written\n");
        const auto cell = findRow ("hour_long", "hour_long.wav");
        bool ok = cell.has_value() && ! ui.openMenu ([&] { ui.rightClick (table(), *cell); }).empty() && ui.chooseMenuItem ("Rename...");
        auto* alert = ok ? ui.waitForAlert() : nullptr;
        if (alert == nullptr || alert->getTextEditor ("name") == nullptr)
            return release(), fail ("no rename dialog");
        ui.typeInto (*alert->getTextEditor ("name"), "hour_long renamed");
        ok = ui.pressAlertButton ("Rename")
             && waitFor ([&] { return lib.real.getChildFile ("hour_long renamed.wav").existsAsFile(); });
        release();
        if (! ok)
            return fail ("the hour was not renamed");
        const bool stored = waitFor ([&] { return main().getPeakPool().getNumJobs() == 0; }, 120000);
        peaks->onWriteStarting = nullptr;
        return stored || fail ("the peak writes never ended");
    }

    bool stripSilenceOnTenMinutes()
    {
        if (! load ("ten_minutes", "ten_minutes.wav"))
            return false;
        auto* panel = main().getWaveformPanel();
        if (! waitFor ([&] { return panel->fileAvailable; }))
            return fail ("the ten minutes never showed");
        const auto strip = "Strip Silence (" + UiSymbols::minus() + " 40 dBFS)";
        const auto at = juce::Point<int> (panel->getWidth() / 2, panel->getHeight() / 4);
        if (ui.openMenu ([&] { ui.rightClick (*panel, at); }).empty() || ! ui.chooseMenuItem (strip))
            return fail ("no Strip Silence");
        auto& active = *main().getActiveSample();
        return waitFor ([&] { return main().getSampleMenu()->getStripsRunning() == 0 && active.selectionStart > 19.0; }, 60000)
               || fail ("silence was not stripped");
    }

    bool buildPackOfTheBasket()
    {
        const auto into = lib.packs;
        main().choosePackFolder = [into] (std::function<void (const juce::File&)> onChosen) { onChosen (into); };
        main().isForegroundProcess = [] { return false; };
        const auto packBuilder = [] () -> juce::AlertWindow*
        {
            auto* a = WindowDriver::currentAlert();
            return a != nullptr && a->getName() == "Pack Builder" ? a : nullptr;
        };
        if (ui.openMenu ([&] { ui.click (main().getSettingsPanel()->gearButton); }).empty()
            || ! ui.chooseMenuPath ({ "Build Pack from Basket..." }) || ! waitFor ([&] { return packBuilder() != nullptr; }))
            return fail ("no pack builder");
        auto* name = packBuilder()->getTextEditor ("name");
        if (name == nullptr)
            return fail ("no pack name");
        ui.typeInto (*name, "Stall Pack");
        if (! ui.pressAlertButton ("Choose Output Folder..."))
            return fail ("no output folder button");
        if (! waitFor ([&] { return packBuilder() != nullptr && packBuilder()->getTextEditor ("name") == nullptr; }, 120000))
            return fail ("the pack never finished");
        const auto outcome = WindowDriver::alertMessage (*packBuilder());
        ui.pressAlertButton ("OK");
        return outcome.startsWith ("Exported " + juce::String (packFiles) + " samples") || fail ("pack: " + outcome);
    }

    bool dragASlotsVolume()
    {
        ui.typeInto (main().getSearchBox(), "");
        auto& sidebar = *main().getSidebar();
        const auto newStack = sidebarRow (sidebar, "+ New Stack");
        if (! newStack)
            return fail ("no + New Stack");
        ui.click (sidebar.getContent(), *newStack);
        auto* rack = main().getStackRack();
        if (rack == nullptr || ! waitFor ([&] { return rack->isShowing() && ! rack->getContent().getRows().empty(); }))
            return fail ("no stack rack");
        auto& slider = rack->getContent().getRows()[0]->getVolumeSlider();
        const int y = slider.getHeight() / 2;
        for (int pass = 0; pass < 3; ++pass)
        {
            ui.drag (slider, { slider.getWidth() - 4, y }, { 4, y }, {}, 40);
            ui.drag (slider, { 4, y }, { slider.getWidth() * 2 / 3, y }, {}, 40);
        }
        return true;
    }

    // The galaxy map of the whole library (15,000 dots drawn), a Shift-drag lasso over all of
    // it, then a new list (a category) and a lasso over its map at once, while its ids may
    // still be being read; the map is hidden again.
    bool galaxyMapAndLassos()
    {
        // Back from the stack to the library.
        if (const auto sounds = sidebarRow (*main().getSidebar(), "Sounds"))
            ui.click (main().getSidebar()->getContent(), *sounds);
        if (! waitFor ([&] { return browser().resultGeneration == browser().generation.load() && browser().cache.hasRow (0); }))
            return fail ("the library's list never came back");
        auto* toggle = WindowDriver::findButton (*main().getFileBrowser(), "Galaxy");
        auto* panel = main().getGalaxyPanel();
        if (toggle == nullptr || panel == nullptr)
            return fail ("no galaxy map");
        auto& view = panel->view;
        ui.click (*toggle);
        if (! waitFor ([&] { return view.getDotCount() > 0 && ! view.getHitboxes().empty(); }))
            return fail ("no dots");
        ui.click (view.zoomOutButton);
        waitFor ([&] { return ! view.isInteracting() && ! view.getHitboxes().empty(); }, 5000);
        const auto lassoAll = [&]
        {
            ui.drag (view, { 2, 2 }, { view.getWidth() - 3, view.getHeight() - 3 }, juce::ModifierKeys::shiftModifier);
            return waitFor ([&] { return table().getNumSelectedRows() > 0; }, 60000);
        };
        if (! lassoAll())
            return fail ("the lasso selected nothing");
        const int before = browser().generation.load();
        ui.click (*main().getFileBrowser()->categoryChips[2]);
        if (! waitFor ([&] { return browser().resultGeneration > before && ! view.getHitboxes().empty(); }))
            return fail ("no dots for the new list");
        const bool ok = lassoAll() || fail ("the second lasso selected nothing");
        ui.click (*main().getFileBrowser()->categoryChips[2]);
        ui.click (*toggle);
        return ok;
    }

    bool removeAllWhileAnalysing()
    {
        if (! enrolAndWaitForAnalysis (lib.incomingB))
            return false;
        auto& sidebar = *main().getSidebar();
        const auto import = sidebarRow (sidebar, "+ Import Folders");
        if (! import || ui.openMenu ([&] { ui.rightClick (sidebar.getContent(), *import); }).empty()
            || ! ui.chooseMenuItem ("Remove ALL Folders & Data..."))
            return fail ("no Remove ALL");
        if (! analysisRunning())
            std::printf ("note: the analysis ended before Remove ALL\n");
        if (! ui.pressAlertButton ("Remove All"))
            return fail ("no Remove All button");
        // Counted on a thread of the bench's own: a count on the message thread would be the
        // bench's stall, not the window's.
        std::atomic<bool> wiped { false }, stop { false };
        std::thread counter ([&, db = &main().getDatabase()]
        {
            while (! stop.load() && ! wiped.load())
            {
                wiped = db->getTotalCount() == 0;
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        });
        const bool ok = waitFor ([&] { return wiped.load(); }, 60000);
        stop = true;
        {
            // The counter may be in its sleep or its count: the bench's wait, not the window's.
            MessageThreadWatchdog::Scope scope (benchScope);
            counter.join();
        }
        return ok || fail ("the library was not wiped");
    }
};

void BM_MessageThreadStallsOnALargeLibrary (benchmark::State& state)
{
    const int rows = stallRows();
    auto lib = prepare (rows);

    for (auto _ : state)
    {
        WindowDriver::Options options;
        options.width = 1400;
        options.height = 900;
        WindowDriver ui (options);
        Run run { ui, lib, {} };
        if (! waitFor ([&] { return run.browser().rowCount.load() > 0 && run.browser().cache.hasRow (0); }, 60000))
        {
            state.SkipWithError ("the first page never came");
            return;
        }
        // Start-up work (clean-up, repair, back-fills) settles before the run.
        pumpFor (6000);

        // The baseline: the same loop with the window idle.
        // And what one repaint of the whole window costs, the unit most of the remaining
        // stalls are made of: five, median and longest.
        const auto idle = benchfixtures::measureIdleWindow (run.main(), 3000, 200);
        const auto idleLongest = idle.longestIdleStallMs;
        const auto& paints = idle.repaintMs;

        // Stalls shorter than this are not recorded (VELTO_BENCH_STALL_THRESHOLD_MS: a lower one
        // lists more of the shorter ones).
        const char* thresholdText = std::getenv ("VELTO_BENCH_STALL_THRESHOLD_MS");
        const double threshold = thresholdText != nullptr && std::atof (thresholdText) > 0.0 ? std::atof (thresholdText) : 20.0;
        MessageThreadWatchdog watchdog (threshold, true);
        // The driver's own X round trips (moving the real pointer for a click) happen on
        // the message thread too; they are the bench's, not the window's, and are listed apart.
        const auto byTheDriver = [] (const MessageThreadWatchdog::Stall& stall)
        {
            return stall.scope == WindowDriver::pointerScope || stall.scope == benchScope;
        };
        watchdog.start();
        // VELTO_BENCH_STALL_PROFILE: a sampled profile of the message thread's own work, in
        // each of the five longest stalls and over each step.
        const bool profile = std::getenv ("VELTO_BENCH_STALL_PROFILE") != nullptr;
        MessageThreadSampler sampler;
        if (profile)
            sampler.start();
        std::vector<Step> steps;
        const auto timedStep = [&] (const char* name, auto&& body)
        {
            const auto before = watchdog.getStalls().size();
            const auto started = juce::Time::getMillisecondCounterHiRes();
            bool ok = false;
            {
                MessageThreadWatchdog::Scope scope (name);
                ok = body();
            }
            pumpFor (500);
            Step step { name };
            step.fromMs = started;
            step.toMs = juce::Time::getMillisecondCounterHiRes();
            const auto stalls = watchdog.getStalls();
            for (size_t i = before; i < stalls.size(); ++i)
                if (! byTheDriver (stalls[i]))
                    step.longestMs = juce::jmax (step.longestMs, stalls[i].milliseconds);
            std::printf ("step %-40s %s in %.1f s, longest stall %.1f ms\n", name, ok ? "done" : "FAILED",
                         (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, step.longestMs);
            steps.push_back (step);
            return ok;
        };
        const juce::String only (std::getenv ("VELTO_BENCH_STALL_STEPS") != nullptr ? std::getenv ("VELTO_BENCH_STALL_STEPS") : "1234567");
        const auto timed = [&] (const char* name, auto&& body)
        {
            const auto number = juce::String::charToString ((juce::juce_wchar) ('1' + (int) steps.size()));
            if (! only.contains (number))
            {
                steps.push_back ({ name });
                return true;
            }
            return timedStep (name, body);
        };
        bool ok = timed ("find similar while analysing", [&] { return run.findSimilarWhileAnalysing(); });
        ok = timed ("rename the hour while its peaks write", [&] { return run.renameTheHourWhileItsPeaksAreWritten(); }) && ok;
        ok = timed ("strip silence on ten minutes", [&] { return run.stripSilenceOnTenMinutes(); }) && ok;
        ok = timed ("build a pack of 500", [&] { return run.buildPackOfTheBasket(); }) && ok;
        ok = timed ("drag a slot's volume", [&] { return run.dragASlotsVolume(); }) && ok;
        ok = timed ("galaxy map and lassos", [&] { return run.galaxyMapAndLassos(); }) && ok;
        ok = timed ("Remove ALL while analysing", [&] { return run.removeAllWhileAnalysing(); }) && ok;
        watchdog.stop();
        sampler.stop();

        std::vector<MessageThreadWatchdog::Stall> window, driver;
        for (auto& stall : watchdog.getStalls())
            (byTheDriver (stall) ? driver : window).push_back (std::move (stall));
        const auto longestFirst = [] (const auto& a, const auto& b) { return a.milliseconds > b.milliseconds; };
        std::sort (window.begin(), window.end(), longestFirst);
        std::sort (driver.begin(), driver.end(), longestFirst);
        const double longest = window.empty() ? 0.0 : window.front().milliseconds;
        std::printf ("longest message-thread stall %.1f ms (idle loop's longest wait %.1f ms; one whole-window repaint "
                     "%.1f ms median, %.1f ms longest); the five longest:\n",
                     longest, idleLongest, paints[2], paints[4]);
        for (size_t i = 0; i < window.size() && i < 5; ++i)
        {
            std::printf ("  %.1f ms in \"%s\"\n      %s\n", window[i].milliseconds, window[i].scope.toRawUTF8(),
                         benchfixtures::topStackFrames (window[i].stack, 14, 160).toRawUTF8());
            // Whether the window worked, waited for a core or waited on something else (X, a lock).
            if (window[i].onCpuMs >= 0.0)
                std::printf ("      of it: on a core %.1f ms, ready for one %.1f ms, blocked %.1f ms; also ready: %s\n",
                             window[i].onCpuMs, window[i].queuedMs,
                             juce::jmax (0.0, window[i].milliseconds - window[i].onCpuMs - window[i].queuedMs),
                             window[i].othersRunnable.isEmpty() ? "none" : window[i].othersRunnable.joinIntoString (", ").toRawUTF8());
            // Who had the cores meanwhile, and at what niceness.
            if (! window[i].threadsRan.empty())
                std::printf ("      ran meanwhile: %s\n", window[i].threadsRanText().toRawUTF8());
            // What it ran after the first sample, every few milliseconds: a long stall is
            // often several pieces of work in a row.
            for (const auto& later : window[i].laterStacks)
                std::printf ("      then: %s\n", benchfixtures::topStackFrames (later, 6, 90).replace ("\n      ", " < ").toRawUTF8());
            if (profile)
                for (const auto& line : sampler.heaviest (window[i].postedAtMs, window[i].postedAtMs + window[i].milliseconds, 8, 12))
                    std::printf ("      sampled: %s\n", line.toRawUTF8());
        }
        if (profile)
        {
            // The stalls in which the message thread itself worked longest: what it did there.
            auto byOwnWork = window;
            std::sort (byOwnWork.begin(), byOwnWork.end(), [] (const auto& a, const auto& b) { return a.onCpuMs > b.onCpuMs; });
            std::printf ("the ten stalls with the most time on a core:\n");
            for (size_t i = 0; i < byOwnWork.size() && i < 10; ++i)
            {
                const auto& stall = byOwnWork[i];
                std::printf ("  %.1f ms on a core of %.1f ms in \"%s\"\n", stall.onCpuMs, stall.milliseconds, stall.scope.toRawUTF8());
                for (const auto& line : sampler.heaviest (stall.postedAtMs, stall.postedAtMs + stall.milliseconds, 10, 8))
                    std::printf ("      sampled: %s\n", line.toRawUTF8());
            }
        }
        if (profile)
            for (const auto& step : steps)
            {
                std::printf ("profile of step \"%s\":\n", step.name);
                for (const auto& line : sampler.heaviest (step.fromMs, step.toMs, 8, 25))
                    std::printf ("    %s\n", line.toRawUTF8());
            }
        std::printf ("not counted: %d stalls in the driver's and the bench's own waits, longest %.1f ms\n", (int) driver.size(),
                     driver.empty() ? 0.0 : driver.front().milliseconds);
        std::fflush (stdout);

        state.counters["rows"] = rows;
        state.counters["longest_stall_ms"] = longest;
        state.counters["idle_longest_ms"] = idleLongest;
        state.counters["window_repaint_ms"] = paints[2];
        state.counters["driver_longest_ms"] = driver.empty() ? 0.0 : driver.front().milliseconds;
        int over50 = 0;
        for (const auto& stall : window)
            over50 += stall.milliseconds > 50.0 ? 1 : 0;
        state.counters["stalls_over_50ms"] = over50;
        if (! ok)
            state.SkipWithError (("a step failed: " + run.failure).toRawUTF8());
    }
}
BENCHMARK (BM_MessageThreadStallsOnALargeLibrary)->Iterations (1)->Unit (benchmark::kSecond);
} // namespace
