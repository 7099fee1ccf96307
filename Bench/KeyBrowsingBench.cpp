// Holding the Down arrow through a large library in the real window: presses made on the X
// server at 20 a second for 10 s walk the list from its first row, every row a short file on
// disk, half of them with their peaks already cached. The window's audio runs on a null
// device (Bench/NullAudioDevice) that logs every block it renders; a press counts as heard
// at the first block with sound that began after it, timed at the callback's start (when
// the block's content is decided; its end is printed beside it), and as painted when the
// waveform panel paints the image rendered from that sample's peaks. The baseline, measured
// in the same run on the same files: one AudioFormatReader open and its first read.
//
// VELTO_BENCH_BROWSE_DB names the library to copy (default: a 1,000,000-row library made by
// scripts/fill-library.py at /work/notes/lib1m/bench.db); the copy lives in a private home
// folder (benchfixtures::benchHome). Its first rows in the window's pack order are moved
// to short WAV files the bench writes (through a link whose path sorts before the library's
// own folders). Needs a display with the XTEST extension and a window manager (Xvfb and openbox).
#include "BenchFixtures.h"
#include "NullAudioDevice.h"
#include "XKeyPathTrace.h"
#include "XKeyPresses.h"

#include "Audio/AudioEngine.h"
#include "Audio/AuditionPool.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/SampleBrowserController.h"
#include "Platform/AppPaths.h"
#include "UI/AppSettings.h"
#include "UI/KeyboardShortcutController.h"
#include "UI/MainComponent.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/SampleTableListBox.h"
#include "UI/WaveformPanel.h"
#include "Waveform/WaveformMetalRenderer.h"
#include "Waveform/WaveformPeakManager.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <time.h>
#include <unistd.h>

namespace
{
constexpr int presses = 200;          // 10 s at 20 a second
constexpr double pressIntervalMs = 50.0;
constexpr double pressHoldMs = 20.0;
constexpr int filesOnDisk = 250;      // the rows the presses can reach, and some
constexpr double deviceRate = 48000.0;
constexpr int deviceBlock = 512;      // 10.67 ms at 48 kHz
constexpr int windowWidth = 880, windowHeight = 900; // the application's window, inside its frame

using benchfixtures::pumpUntil;

// The CPU time this process has used, all threads, in ms.
double processCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

// Each thread of this process: its name and the CPU ticks it has used.
std::map<int, std::pair<std::string, long>> threadTicks()
{
    std::map<int, std::pair<std::string, long>> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task", error))
    {
        const auto tid = std::atoi (entry.path().filename().c_str());
        std::string name, rest;
        if (auto* f = std::fopen ((entry.path() / "comm").c_str(), "r"))
        {
            char buffer[64] = {};
            if (std::fgets (buffer, sizeof (buffer), f) != nullptr)
                name = juce::String (buffer).trim().toStdString();
            std::fclose (f);
        }
        if (auto* f = std::fopen ((entry.path() / "stat").c_str(), "r"))
        {
            char buffer[1024] = {};
            const auto n = std::fread (buffer, 1, sizeof (buffer) - 1, f);
            std::fclose (f);
            buffer[n] = 0;
            // After the name's closing bracket: state, then fields 4..; utime and stime are 14 and 15.
            if (auto* close = std::strrchr (buffer, ')'))
            {
                long utime = 0, stime = 0;
                if (std::sscanf (close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) == 2)
                    out[tid] = { name, utime + stime };
            }
        }
    }
    return out;
}

double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return -1.0;
    std::sort (v.begin(), v.end());
    return v[std::min (v.size() - 1, (size_t) std::ceil (p * (double) v.size()) - 1)];
}

// VELTO_BENCH_TRACE: each paint of the window, when it began (its graphics context made)
// and ended (the window's last layer drawn), and the areas it covered.
struct WindowPaint
{
    double startMs = 0.0, endMs = -1.0;
    juce::RectangleList<int> areas;
};

// The window's own look: the default one's, plus the start of every paint. The content
// keeps the default look, so nothing in the window draws differently.
struct PaintTimingLook : juce::LookAndFeel_V4
{
    std::vector<WindowPaint>* paints = nullptr;

    std::unique_ptr<juce::LowLevelGraphicsContext> createGraphicsContext (const juce::Image& image, juce::Point<int> origin,
                                                                          const juce::RectangleList<int>& clip) override
    {
        if (paints != nullptr)
        {
            WindowPaint p;
            p.startMs = juce::Time::getMillisecondCounterHiRes();
            p.areas = clip;
            p.areas.offsetAll (-origin.x, -origin.y);
            paints->push_back (std::move (p));
        }
        return juce::LookAndFeel_V4::createGraphicsContext (image, origin, clip);
    }
};

struct Window : juce::DocumentWindow
{
    std::vector<WindowPaint>* paints = nullptr;

    void paintOverChildren (juce::Graphics& g) override
    {
        juce::DocumentWindow::paintOverChildren (g);
        if (paints != nullptr && ! paints->empty() && paints->back().endMs < 0.0)
            paints->back().endMs = juce::Time::getMillisecondCounterHiRes();
    }

    explicit Window (MainComponent& content)
        : juce::DocumentWindow ("Velto", juce::Colours::white, juce::DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&content, true);
        setResizable (true, false);
        fitToTheAppsSize();
        setVisible (true);
    }

    // The size the application gives its window. The content's own size is not enough: a
    // window manager still starting (a loaded machine) can leave the window at 128 x 128,
    // with no room for the waveform, and the run would time no image at all.
    void fitToTheAppsSize()
    {
        const auto borders = getContentComponentBorder();
        centreWithSize (windowWidth + borders.getLeftAndRight(), windowHeight + borders.getTopAndBottom());
    }
};

// A transparent child over the waveform panel: it paints right after the panel in every
// paint that covers it, so it sees when the panel's pixels went out.
struct PaintWitness : juce::Component
{
    std::function<void()> onPaint;
    PaintWitness() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics&) override
    {
        if (onPaint)
            onPaint();
    }
};

// Of a watchdog stall: how much of it the message thread ran and how much it waited for a
// core, the threads that wanted a core when it was sampled, and what it ran after that.
juce::String stallDetail (const MessageThreadWatchdog::Stall& stall)
{
    auto out = juce::String::formatted ("      on cpu %.3f ms, waited for a core %.3f ms; runnable: ", stall.onCpuMs, stall.queuedMs)
               + stall.othersRunnable.joinIntoString (", ");
    if (! stall.threadsRan.empty())
        out << "\n      ran meanwhile: " << stall.threadsRanText();
    for (const auto& later : stall.laterStacks)
    {
        juce::StringArray frames;
        frames.addTokens (benchfixtures::topStackFrames (later, 4, 90), "\n", {});
        frames.trim();
        out << "\n      later: " << frames.joinIntoString (" < ");
    }
    return out;
}

// VELTO_BENCH_TRACE: for every press, the time of each step on its road from the X server
// to the audio thread, as ms after the press was sent, and the X round trips the message
// thread made on the way; then each step's p50 / p90 / p99.
struct KeyRoad
{
    std::vector<double> stepIn, stepOut, auditionIn, changed, loaded;
    // Inside the audition, on the message thread: the pool's stopAll, the sound about to
    // start (and its clip gain in), the pool's play, the voice handed to the audio thread.
    std::vector<double> stopAllIn, stopAllOut, soundStarting, clipGainIn, playIn, voiceHanded, playOut;
    std::vector<int> voiceAtOnce; // 1 when the row's head was cached and its voice sounded at once
    // As each step began: ms since the table's last immediate load, whether the row it goes
    // to is read, whether a new list is on its way (the step then waits for it).
    struct StepState
    {
        double sinceImmediateLoad = -1.0;
        bool rowRead = false, listOnItsWay = false;
    };
    std::vector<StepState> stepStates;
    // When a worker read a render's input (the render under way), any worker.
    std::mutex inputReadMutex;
    std::vector<double> inputRead;

    void print (const std::vector<double>& sent, const std::vector<benchkeys::XTraceEvent>& x,
                const benchaudio::BlockLog& log, size_t firstBlock, size_t lastBlock,
                const MessageThreadWatchdog* watchdog, const std::vector<WindowPaint>& paints) const
    {
        const auto stalls = watchdog != nullptr ? watchdog->getStalls() : std::vector<MessageThreadWatchdog::Stall>();
        using E = benchkeys::XTraceEvent;
        const auto firstAfter = [] (const std::vector<double>& v, double from, double to)
        {
            const auto it = std::lower_bound (v.begin(), v.end(), from);
            return it != v.end() && *it < to ? *it - from : -1.0;
        };
        std::vector<double> readable, wire, taken, puts, lookupIn, lookupOut;
        for (const auto& e : x)
        {
            if (e.kind == E::lookupIn)
                lookupIn.push_back (e.at);
            else if (e.kind == E::lookupOut)
                lookupOut.push_back (e.at);
            if (e.kind == E::readable)
                readable.push_back (e.at);
            else if (e.kind == E::wireRead)
                wire.push_back (e.at);
            else if (e.kind == E::taken)
                taken.push_back (e.at);
            else if (e.kind == E::putImage)
                puts.push_back (e.at);
        }
        // The steps in the order a press meets them; then the first audible block and the extras.
        const std::pair<const char*, const std::vector<double>*> steps[] = {
            { "readable", &readable },       { "xlib_read", &wire },         { "juce_took", &taken },
            { "key_lookup_in", &lookupIn },  { "key_lookup_out", &lookupOut }, { "browse_step", &stepIn },      { "audition_row", &auditionIn }, { "stop_all_in", &stopAllIn },
            { "stop_all_out", &stopAllOut }, { "sound_starting", &soundStarting }, { "clip_gain_in", &clipGainIn },
            { "play_in", &playIn },          { "voice_handed", &voiceHanded }, { "play_out", &playOut },
            { "sample_changed", &changed },  { "load_done", &loaded },        { "browse_step_done", &stepOut },
        };
        constexpr int stepCount = (int) (sizeof (steps) / sizeof (steps[0]));
        const char* extras[] = { "audible", "round_trips_ms", "round_trips", "busy_before_ms", "voice_after_xlib_read" };
        constexpr int columns = stepCount + (int) (sizeof (extras) / sizeof (extras[0]));
        std::vector<std::string> names;
        for (auto& st : steps)
            names.push_back (st.first);
        for (auto* e : extras)
            names.push_back (e);
        const int juceTook = 2, browseStepColumn = 5, voiceHandedColumn = 12, loadDone = 15, readableColumn = 0, xlibRead = 1;
        std::vector<std::vector<double>> all ((size_t) columns);
        std::map<std::string, std::pair<int, double>> callTotals;
        std::fprintf (stderr, "ROAD press");
        for (auto& n : names)
            std::fprintf (stderr, " %s", n.c_str());
        std::fprintf (stderr, " voice_at_once\n");
        for (size_t k = 0; k < sent.size(); ++k)
        {
            const double at = sent[k], next = k + 1 < sent.size() ? sent[k + 1] : at + pressIntervalMs;
            double row[columns];
            for (int c = 0; c < stepCount; ++c)
                row[c] = firstAfter (*steps[c].second, at, next);
            double& audible = row[stepCount];
            audible = -1.0;
            for (size_t b = firstBlock; b < lastBlock; ++b)
                if (log.blocks[b].startMs >= at && log.blocks[b].startMs < next && log.blocks[b].audible)
                {
                    audible = log.blocks[b].startMs - at;
                    break;
                }
            // Round trips between the press taken from the queue and the end of the row's load.
            double tripMs = 0.0;
            int trips = 0;
            if (row[juceTook] >= 0.0 && row[loadDone] >= 0.0)
                for (const auto& e : x)
                    if (e.kind == E::roundTrip && e.at >= at + row[juceTook] && e.at <= at + row[loadDone])
                    {
                        tripMs += e.ms;
                        ++trips;
                        auto& total = callTotals[e.what];
                        ++total.first;
                        total.second += e.ms;
                    }
            row[stepCount + 1] = tripMs;
            row[stepCount + 2] = trips;
            // How long the message thread stayed away after the connection became readable.
            row[stepCount + 3] = row[readableColumn] >= 0.0 && row[juceTook] >= 0.0 ? row[juceTook] - row[readableColumn] : -1.0;
            // The app's own share: from Xlib reading the press to the voice handed over.
            row[stepCount + 4] = row[xlibRead] >= 0.0 && row[voiceHandedColumn] >= 0.0 ? row[voiceHandedColumn] - row[xlibRead] : -1.0;
            const auto stepAt = std::lower_bound (stepIn.begin(), stepIn.end(), at);
            const auto index = (size_t) (stepAt - stepIn.begin());
            // A voice handed well after its step began: the step did not sound it itself.
            if (row[voiceHandedColumn] >= 0.0 && row[browseStepColumn] >= 0.0 && row[voiceHandedColumn] - row[browseStepColumn] > 1.0
                && index < stepStates.size())
                std::fprintf (stderr, "ROADWAIT %zu voice %.3f ms after the step: %.3f ms since the last immediate load, row read %d, new list on its way %d\n",
                              k, row[voiceHandedColumn] - row[browseStepColumn], stepStates[index].sinceImmediateLoad,
                              (int) stepStates[index].rowRead, (int) stepStates[index].listOnItsWay);
            std::fprintf (stderr, "ROAD %zu", k);
            for (int c = 0; c < columns; ++c)
            {
                std::fprintf (stderr, " %.3f", row[c]);
                if (row[c] >= 0.0)
                    all[(size_t) c].push_back (row[c]);
            }
            std::fprintf (stderr, " %d\n", index < voiceAtOnce.size() ? voiceAtOnce[index] : -1);
            // Every paint of the window until the next press: when, how long, and how much of it.
            for (const auto& p : paints)
                if (p.startMs >= at && p.startMs < next)
                {
                    long area = 0;
                    for (const auto& r : p.areas)
                        area += (long) r.getWidth() * r.getHeight();
                    const auto b = p.areas.getBounds();
                    juce::String rects;
                    for (const auto& r : p.areas)
                        rects << " " << r.getX() << "," << r.getY() << " " << r.getWidth() << "x" << r.getHeight();
                    std::fprintf (stderr, "ROADPAINT %zu %+.3f for %.3f ms, %d areas, %ld px, bounds %d,%d %dx%d:%s\n", k, p.startMs - at,
                                  p.endMs >= 0.0 ? p.endMs - p.startMs : -1.0, p.areas.getNumRectangles(), area, b.getX(), b.getY(),
                                  b.getWidth(), b.getHeight(), rects.toRawUTF8());
                }
            // What the window sent to the server until the next press, for the first presses.
            if (k >= 20 && k < 30)
                for (const auto& e : x)
                    if (e.kind == E::putImage && e.at >= at && e.at < next)
                        std::fprintf (stderr, "ROADPUT %zu %+.3f %d,%d %dx%d\n", k, e.at - at, e.x, e.y, e.width, e.height);
            // The message thread busy when the press became readable: the watchdog's stalls over
            // that stretch, with what it was running when each was sampled.
            if (row[stepCount + 3] > 1.0)
                for (const auto& stall : stalls)
                    if (stall.postedAtMs <= at + row[juceTook] && stall.postedAtMs + stall.milliseconds >= at + row[readableColumn])
                        std::fprintf (stderr, "ROADBUSY %zu busy %.3f readable %.3f took %.3f stall posted %+.3f sampled %+.3f for %.3f ms\n      %s\n%s\n", k,
                                      row[stepCount + 3], row[readableColumn], row[juceTook], stall.postedAtMs - at,
                                      stall.sampledAtMs > 0.0 ? stall.sampledAtMs - at : -1.0, stall.milliseconds,
                                      benchfixtures::topStackFrames (stall.stack, 14, 160).toRawUTF8(), stallDetail (stall).toRawUTF8());
            // A press Xlib read long before JUCE took it: what the message thread did around the read.
            if (row[xlibRead] >= 0.0 && row[juceTook] - row[xlibRead] > 3.0)
                for (const auto& e : x)
                    if (e.at >= at + row[xlibRead] - 3.0 && e.at <= at + row[xlibRead] + 0.5 && e.kind != E::readable && e.kind != E::drained)
                        std::fprintf (stderr, "ROADSTUCK %zu %+.3f kind %d %s %.3f ms\n", k, e.at - (at + row[xlibRead]), (int) e.kind, e.what, e.ms);
        }
        for (int c = 0; c < columns; ++c)
            std::fprintf (stderr, "ROADSTAT %-22s n=%3zu p50 %7.3f p90 %7.3f p99 %7.3f\n", names[(size_t) c].c_str(), all[(size_t) c].size(),
                          percentile (all[(size_t) c], 0.5), percentile (all[(size_t) c], 0.9), percentile (all[(size_t) c], 0.99));
        for (const auto& [what, total] : callTotals)
            std::fprintf (stderr, "ROADCALL %-24s %5d calls %8.3f ms\n", what.c_str(), total.first, total.second);
        // Round trips over each press's whole stretch, up to the next press (the fake mouse
        // moves of a scroll come after the load), and the pointer queries among them.
        {
            std::vector<double> trips, pointer, tripMs;
            std::map<std::string, std::pair<int, double>> byCall;
            int pointerTotal = 0;
            for (size_t k = 0; k < sent.size(); ++k)
            {
                const double at = sent[k], next = k + 1 < sent.size() ? sent[k + 1] : at + pressIntervalMs;
                int n = 0, p = 0;
                double ms = 0.0;
                for (const auto& e : x)
                    if (e.kind == E::roundTrip && e.at >= at && e.at < next)
                    {
                        ++n;
                        ms += e.ms;
                        ++byCall[e.what].first;
                        byCall[e.what].second += e.ms;
                        p += std::strcmp (e.what, "xQueryPointer") == 0 ? 1 : 0;
                    }
                trips.push_back (n);
                pointer.push_back (p);
                tripMs.push_back (ms);
                pointerTotal += p;
            }
            std::fprintf (stderr, "ROADTRIPS per press: all p50 %.0f p90 %.0f max %.0f; xQueryPointer p50 %.0f p90 %.0f max %.0f total %d; ms p50 %.3f p90 %.3f max %.3f\n",
                          percentile (trips, 0.5), percentile (trips, 0.9), percentile (trips, 1.0), percentile (pointer, 0.5),
                          percentile (pointer, 0.9), percentile (pointer, 1.0), pointerTotal, percentile (tripMs, 0.5),
                          percentile (tripMs, 0.9), percentile (tripMs, 1.0));
            for (const auto& [what, total] : byCall)
                std::fprintf (stderr, "ROADTRIPCALL %-24s %5d calls %8.3f ms\n", what.c_str(), total.first, total.second);
        }
        std::fprintf (stderr, "ROADPUTS %zu window paints\n", puts.size());
        std::vector<double> paintMs, paintArea;
        int wholeWindow = 0;
        for (const auto& p : paints)
            if (p.endMs >= 0.0 && ! sent.empty() && p.startMs >= sent.front() && p.startMs < sent.back() + pressIntervalMs)
            {
                paintMs.push_back (p.endMs - p.startMs);
                long area = 0;
                for (const auto& r : p.areas)
                    area += (long) r.getWidth() * r.getHeight();
                paintArea.push_back ((double) area);
                wholeWindow += area >= (long) windowWidth * windowHeight ? 1 : 0;
            }
        std::fprintf (stderr, "ROADPAINTS %zu paints, %d of the whole window; ms p50 %.3f p90 %.3f p99 %.3f max %.3f; px p50 %.0f p90 %.0f max %.0f\n",
                      paintMs.size(), wholeWindow, percentile (paintMs, 0.5), percentile (paintMs, 0.9), percentile (paintMs, 0.99),
                      percentile (paintMs, 1.0), percentile (paintArea, 0.5), percentile (paintArea, 0.9), percentile (paintArea, 1.0));
    }
};

struct Library
{
    juce::File home;
    std::vector<juce::File> files; // in list order
    std::vector<int> ids;
    juce::File link; // removed with the library, however the benchmark ends

    ~Library()
    {
        if (link.isSymbolicLink())
            unlink (link.getFullPathName().toRawUTF8());
    }
};

// The private home, the library copied into it, its first rows moved to generated files,
// and settings that start on the list in pack order (not shuffled).
bool prepareLibrary (Library& out, juce::String& why)
{
    if (! benchfixtures::copyLibraryIntoFreshHome ("VELTO_BENCH_BROWSE_DB", "velto-browse-home", out.home, why))
        return false;
    const auto db = AppPaths::databaseFile();

    // The files live in the home folder; the rows reach them through a link whose path sorts
    // before any other folder, so they are the first rows of the pack order.
    auto folder = out.home.getChildFile ("files");
    folder.createDirectory();
    const auto link = juce::File ("/dev/shm").getNonexistentChildFile ("velto-browse-" + juce::String ((int) getpid()), {}, false);
    if (symlink (folder.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) != 0)
    {
        why = "could not make the link " + link.getFullPathName();
        return false;
    }
    out.link = link;

    sqlite3* handle = nullptr;
    if (sqlite3_open (db.getFullPathName().toRawUTF8(), &handle) != SQLITE_OK)
    {
        sqlite3_close (handle);
        why = "could not open the copied library";
        return false;
    }
    std::vector<std::pair<int, juce::String>> rows;
    {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2 (handle, "SELECT ID, FILENAME FROM SAMPLES ORDER BY PARENT_DIR, FILENAME, ID LIMIT ?",
                            -1, &select, nullptr);
        sqlite3_bind_int (select, 1, filesOnDisk);
        while (sqlite3_step (select) == SQLITE_ROW)
            rows.emplace_back (sqlite3_column_int (select, 0),
                               juce::String::fromUTF8 ((const char*) sqlite3_column_text (select, 1)));
        sqlite3_finalize (select);
    }
    sqlite3_exec (handle, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2 (handle, "UPDATE SAMPLES SET FILEPATH = ?, PARENT_DIR = ?, DUR_MS = ?, RMS_PEAK = 0.4, IS_MISSING = 0 WHERE ID = ?", -1,
                        &update, nullptr);
    juce::Random random (7);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        // A one-shot of 1.5 s whose sound, a tone that differs from row to row, ends after
        // 30 ms: over before the next press.
        const double seconds = 1.5;
        juce::AudioBuffer<float> audio (2, (int) (44100.0 * seconds));
        audio.clear();
        const double hz = 200.0 + 10.0 * (double) i;
        for (int s = 0; s < (int) (44100.0 * 0.03); ++s)
        {
            const auto v = 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * s / 44100.0);
            audio.setSample (0, s, v);
            audio.setSample (1, s, v);
        }
        const auto name = juce::String (i).paddedLeft ('0', 3) + "_" + rows[i].second;
        const auto real = folder.getChildFile (name);
        if (! benchfixtures::writeWav (real, audio, 44100.0))
        {
            why = "could not write " + real.getFullPathName();
            break;
        }
        const auto path = link.getChildFile (name).getFullPathName();
        sqlite3_bind_text (update, 1, path.toRawUTF8(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text (update, 2, link.getFullPathName().toRawUTF8(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int (update, 3, (int) (seconds * 1000.0));
        sqlite3_bind_int (update, 4, rows[i].first);
        sqlite3_step (update);
        sqlite3_reset (update);
        out.files.push_back (link.getChildFile (name));
        out.ids.push_back (rows[i].first);
    }
    sqlite3_finalize (update);
    // The link is a library folder: start-up drops the rows no library folder covers, and
    // without it every row the presses reach would be gone before the first press.
    sqlite3_stmt* folderRow = nullptr;
    sqlite3_prepare_v2 (handle, "INSERT OR IGNORE INTO FOLDERS (PATH) VALUES (?)", -1, &folderRow, nullptr);
    sqlite3_bind_text (folderRow, 1, link.getFullPathName().toRawUTF8(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step (folderRow) != SQLITE_DONE)
        why = "could not register the link as a library folder";
    sqlite3_finalize (folderRow);
    sqlite3_exec (handle, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close (handle);
    if (why.isNotEmpty())
        return false;

    AppSettings settings;
    if (auto* file = settings.getFile())
    {
        file->setValue ("randomOnStartup", false);
        file->saveIfNeeded();
    }
    return out.files.size() == (size_t) filesOnDisk;
}

// How long the presses wait for start-up's background work: 120 s, or
// VELTO_BENCH_STARTUP_WAIT_S on a machine busy enough to need longer.
int startupWaitLimitMs()
{
    const char* env = std::getenv ("VELTO_BENCH_STARTUP_WAIT_S");
    return env != nullptr && std::atoi (env) > 0 ? std::atoi (env) * 1000 : 120000;
}

struct Outcome
{
    std::vector<double> audibleFromReadMs, xDeliveryMs, phaseGaps;
    std::vector<double> audibleMs, audibleEndMs, handledMs, renderedCachedMs, renderedColdMs, onTimeAudible, paintedCachedMs, paintedColdMs, baselineMs;
    double shortestGapMs = -1.0;
    int sentLate = 0;
    int unheard = 0, unpainted = 0, unpaintedCached = 0, unpaintedCold = 0, paintsOfOtherPeaks = 0, paintedWhileRerendering = 0, rowsReached = 0, lateBlocks = 0, soundBeforePress = 0, headsCachedAtPress = 0;
};

void BM_KeyHeldBrowsing (benchmark::State& state)
{
    benchkeys::prepareXlibAsTheAppDoes();
    Library library;
    juce::String why;
    if (! prepareLibrary (library, why))
    {
        state.SkipWithError (why.toRawUTF8());
        return;
    }

    auto log = std::make_shared<benchaudio::BlockLog>();
    auto main = std::make_unique<MainComponent>();
    auto window = std::make_unique<Window> (*main);
    auto& browser = *main->getBrowserController();
    auto* table = main->getSampleTableListBox();
    auto* panel = main->getWaveformPanel();
    auto* peaks = main->getPeakManager();
    auto* active = main->getActiveSample();
    if (table == nullptr || panel == nullptr || peaks == nullptr || active == nullptr
        || ! pumpUntil ([&] { return browser.rowCount.load() > 0 && browser.cache.hasRow (0) && table->isShowing(); }, 60000))
    {
        state.SkipWithError ("the first page never arrived");
        return;
    }
    if (! benchaudio::openNullDevice (main->deviceManager, log, deviceRate, deviceBlock))
    {
        state.SkipWithError ("the null audio device did not open");
        return;
    }

    // The ids of the rows the presses reach, as the list shows them.
    std::vector<int> ids;
    if (! pumpUntil ([&] { return browser.cache.hasRow (0) && browser.cache.getRow (0)->filePath == library.files[0].getFullPathName(); }, 10000))
    {
        state.SkipWithError ("the list does not start with the bench's files");
        return;
    }
    ids = library.ids;
    if (browser.cache.getRow (0)->id != ids[0])
    {
        state.SkipWithError ("the first row is not the first bench file");
        return;
    }

    // Half the rows get their peaks cached (written to their peak files); the memory cache is
    // then emptied so every row reads them as a first visit would.
    // One at a time: a newer request supersedes one still running, and the window's own
    // start-up load may be that newer one, so a request left unanswered is made again.
    for (int row = 0; row < filesOnDisk; row += 2)
    {
        const auto id = ids[(size_t) row];
        bool written = false;
        for (int attempt = 0; attempt < 3 && ! written; ++attempt)
        {
            auto delivered = std::make_shared<bool> (false);
            peaks->requestPyramid (id, library.files[(size_t) row], [delivered] (juce::int64, auto) { *delivered = true; });
            written = pumpUntil ([&] { return *delivered && juce::File (peaks->fileCachePathForId (id)).existsAsFile(); }, 8000);
        }
        if (! written)
        {
            state.SkipWithError ("a peak file was never written");
            return;
        }
    }
    peaks->getCache().clear();

    // Start-up's background work (the search paths and the list columns read into memory, the
    // back-fills, the missing-file check) reads the whole library: at a million rows that is
    // seconds of CPU. A user who opens the library and holds a key a few seconds later meets
    // none of it, so the presses wait until it is done and the process is quiet.
    const double waitFrom = juce::Time::getMillisecondCounterHiRes();
    double quietCpu = -1.0;
    {
        const auto& queries = main->getDatabase().queries;
        double before = processCpuMs(), at = waitFrom, lastShare = -1.0;
        int quietSpells = 0;
        // The threads' use over the last few seconds of the wait, to name what kept it busy.
        auto ticksThen = threadTicks(), ticksBefore = ticksThen;
        double ticksAt = waitFrom;
        const bool quiet = pumpUntil ([&]
                   {
                       const double now = juce::Time::getMillisecondCounterHiRes();
                       if (now - at < 500.0)
                           return false;
                       const double cpu = processCpuMs();
                       const double share = (cpu - before) / (now - at);
                       lastShare = share;
                       if (now - ticksAt >= 5000.0)
                       {
                           ticksBefore = std::exchange (ticksThen, threadTicks());
                           ticksAt = now;
                       }
                       before = cpu;
                       at = now;
                       // Idle, the window's heartbeat and the null device's clock use a few percent of a core.
                       quietSpells = queries.columnsWhole() && share < 0.15 ? quietSpells + 1 : 0;
                       if (quietSpells >= 2)
                           quietCpu = share;
                       return quietSpells >= 2;
                   },
                   startupWaitLimitMs());
        if (! quiet)
        {
            std::fprintf (stderr, "start-up never went quiet: columns whole %d, last half second %.0f %% of a core; the threads' "
                                  "ticks over the last 5 s:\n", (int) queries.columnsWhole(), 100.0 * lastShare);
            for (const auto& [tid, now] : ticksThen)
                if (const auto was = ticksBefore.find (tid); now.second - (was != ticksBefore.end() ? was->second.second : 0) > 0)
                    std::fprintf (stderr, "  %-20s %ld\n", now.first.c_str(), now.second - (was != ticksBefore.end() ? was->second.second : 0));
        }
    }
    const double startupWaitMs = juce::Time::getMillisecondCounterHiRes() - waitFrom;
    std::fprintf (stderr, "waited %.0f ms for start-up's background work (quiet at %.0f %% of a core)\n", startupWaitMs, 100.0 * quietCpu);

    // The first row selected and the keyboard on the table, as after a click on it.
    window->toFront (true);
    const auto centre = table->getScreenBounds().getCentre();
    benchkeys::movePointer (centre.x, centre.y);
    table->selectRow (0);
    table->grabKeyboardFocus();
    if (! pumpUntil ([&] { return table->hasKeyboardFocus (true) && active->currentSampleId == ids[0]; }, 10000))
    {
        state.SkipWithError ("the table never had the keyboard, or the first row never loaded");
        return;
    }
    pumpUntil ([] { return false; }, 1000);
    if (panel->getWaveHeight() <= 0)
    {
        window->fitToTheAppsSize();
        if (! pumpUntil ([&] { return panel->getWaveHeight() > 0; }, 5000))
        {
            state.SkipWithError ("the window never got room for the waveform");
            return;
        }
    }
    // What a run without a single rendered image lacked: the panel's size, whether it shows,
    // whether it took the first row's file and peaks.
    std::fprintf (stderr, "panel %dx%d wave height %d showing %d file %d peaks %d window %dx%d\n", panel->getWidth(), panel->getHeight(),
                  panel->getWaveHeight(), (int) panel->isShowing(), (int) panel->fileAvailable, (int) (panel->getPyramid() != nullptr),
                  window->getWidth(), window->getHeight());

    // Watchers: for each sample, when its peak image was rendered and then first painted.
    std::map<int, double> renderedAt, paintedAt;
    // For a row with no paint recorded, what its sample went through: when it loaded, each
    // render that landed for it (with or without an image), and the paints the witness
    // turned down and why. It tells a row the window never showed from a witness that
    // missed it.
    struct RowFate
    {
        double loaded = -1.0, lastRender = -1.0, lastRefused = -1.0;
        int renders = 0, rendersWithoutImage = 0, refusedNoImageYet = 0, refusedNoPeaks = 0, refusedRenderInFlight = 0,
            paintsOfOtherPeaks = 0, paintsWhileRerendering = 0;
    };
    std::map<int, RowFate> fates;
    auto windowHook = panel->onImageRendered;
    panel->onImageRendered = [&, windowHook] (double offset, double zoom)
    {
        const double t = juce::Time::getMillisecondCounterHiRes();
        if (panel->getPyramid() != nullptr && active->currentSampleId >= 0)
        {
            renderedAt.emplace (active->currentSampleId, t);
            auto& fate = fates[active->currentSampleId];
            ++fate.renders;
            fate.rendersWithoutImage += panel->waveformImage.isValid() ? 0 : 1;
            fate.lastRender = t;
        }
        if (windowHook)
            windowHook (offset, zoom);
    };
    const auto appLoadedHook = active->onSampleLoaded;
    active->onSampleLoaded = [&fates, appLoadedHook] (const SampleRecord& record, const juce::File& file, bool play, bool same)
    {
        if (! same && fates[record.id].loaded < 0.0)
            fates[record.id].loaded = juce::Time::getMillisecondCounterHiRes();
        if (appLoadedHook)
            appLoadedHook (record, file, play, same);
    };
    // When the message thread took each press up: the browse step it makes began.
    std::vector<double> stepsTaken;
    auto* shortcuts = main->getShortcuts();
    const auto stepHook = shortcuts != nullptr ? shortcuts->onBrowseStep : std::function<bool (int)>();
    if (shortcuts != nullptr)
        shortcuts->onBrowseStep = [&stepsTaken, stepHook] (int step)
        {
            stepsTaken.push_back (juce::Time::getMillisecondCounterHiRes());
            return stepHook (step);
        };
    PaintWitness witness;
    witness.onPaint = [&]
    {
        // The panel's image goes with its peaks (a new sample's peaks drop it), so an image
        // there once this sample's render landed is this sample's waveform on screen, even
        // while another render of it (a new gain, say) is under way.
        const int id = active->currentSampleId;
        const bool rendered = renderedAt.count (id) != 0, peaksIn = panel->getPyramid() != nullptr,
                   inFlight = panel->isRenderInFlight(), shown = panel->waveformImage.isValid();
        if (rendered && peaksIn && shown)
        {
            if (inFlight && paintedAt.count (id) == 0)
                ++fates[id].paintsWhileRerendering;
            paintedAt.emplace (id, juce::Time::getMillisecondCounterHiRes());
            // Not a condition of the paint (the lookup takes the cache's lock): a count, to
            // show a paint of another sample's peaks if there ever is one.
            if (panel->getPyramid() != peaks->getCache().get (id))
                ++fates[id].paintsOfOtherPeaks;
            return;
        }
        auto& fate = fates[id];
        fate.refusedNoImageYet += rendered && shown ? 0 : 1;
        fate.refusedNoPeaks += peaksIn ? 0 : 1;
        fate.refusedRenderInFlight += inFlight ? 1 : 0;
        fate.lastRefused = juce::Time::getMillisecondCounterHiRes();
    };
    panel->addAndMakeVisible (witness);
    witness.setBounds (panel->getLocalBounds());

    if (std::getenv ("VELTO_BENCH_LAYOUT") != nullptr)
    {
        std::function<void (juce::Component&, int)> dump = [&] (juce::Component& c, int depth)
        {
            const auto b = c.getScreenBounds() - main->getScreenPosition();
            if (c.isVisible())
                std::fprintf (stderr, "LAYOUT %*s%s %s %d,%d %dx%d\n", depth * 2, "", typeid (c).name(), c.getName().toRawUTF8(), b.getX(), b.getY(), b.getWidth(), b.getHeight());
            if (depth < 3)
                for (auto* child : c.getChildren())
                    dump (*child, depth + 1);
        };
        dump (*main, 0);
    }
    std::vector<WindowPaint> windowPaints;
    PaintTimingLook paintTimingLook;
    if (std::getenv ("VELTO_BENCH_TRACE") != nullptr)
    {
        windowPaints.reserve (20000);
        // The content keeps the look it had; only the window's own look times the paints.
        main->setLookAndFeel (&main->getLookAndFeel());
        paintTimingLook.paints = &windowPaints;
        window->paints = &windowPaints;
        window->setLookAndFeel (&paintTimingLook);
    }
    std::unique_ptr<KeyRoad> road;
    const auto countingStepHook = shortcuts != nullptr ? shortcuts->onBrowseStep : std::function<bool (int)>();
    const auto auditionHook = active->onAuditionRow;
    const auto changedHook = active->onActiveSampleChanged;
    const auto loadedHook = active->onSampleLoaded;
    const auto soundStartingHook = active->onSoundStarting;
    if (std::getenv ("VELTO_BENCH_TRACE") != nullptr && shortcuts != nullptr)
    {
        road = std::make_unique<KeyRoad>();
        auto* r = road.get();
        const auto now = [] { return juce::Time::getMillisecondCounterHiRes(); };
        auto* model = main->getTableModel();
        shortcuts->onBrowseStep = [r, now, countingStepHook, model, table, &browser] (int step)
        {
            r->stepIn.push_back (now());
            KeyRoad::StepState st;
            if (model != nullptr)
                st.sinceImmediateLoad = now() - model->selectionLoad.lastImmediateLoadMs;
            st.rowRead = browser.cache.hasRow (table->getSelectedRow (0) + step);
            st.listOnItsWay = browser.isNextListBeingRead() || browser.resultGeneration != browser.generation.load();
            r->stepStates.push_back (st);
            const bool used = countingStepHook (step);
            r->stepOut.push_back (now());
            return used;
        };
        active->onActiveSampleChanged = [r, now, changedHook]
        {
            r->changed.push_back (now());
            if (changedHook)
                changedHook();
        };
        active->onAuditionRow = [r, now, auditionHook] (int row, bool play)
        {
            r->auditionIn.push_back (now());
            auditionHook (row, play);
        };
        auto& engine = main->getAudioEngine();
        r->stepStates.reserve (4096);
        for (auto* v : { &r->stepIn, &r->stepOut, &r->auditionIn, &r->changed, &r->loaded, &r->stopAllIn, &r->stopAllOut,
                         &r->soundStarting, &r->clipGainIn, &r->playIn, &r->voiceHanded, &r->playOut })
            v->reserve (4096);
        active->onSoundStarting = [r, now, soundHook = soundStartingHook] (const SampleRecord& record)
        {
            r->soundStarting.push_back (now());
            if (soundHook)
                soundHook (record);
            r->clipGainIn.push_back (now());
        };
        AuditionPool::benchHookStep = [r, now] (AuditionPool::Step step)
        {
            if (! juce::MessageManager::existsAndIsCurrentThread())
                return;
            using S = AuditionPool::Step;
            auto& v = step == S::stopAllIn ? r->stopAllIn : step == S::stopAllOut ? r->stopAllOut : step == S::playIn ? r->playIn
                    : step == S::voiceHandedOver ? r->voiceHanded : r->playOut;
            v.push_back (now());
        };
        active->onSampleLoaded = [r, now, loadedHook, &engine] (const SampleRecord& record, const juce::File& file, bool play, bool same)
        {
            r->loaded.push_back (now());
            r->voiceAtOnce.push_back (engine.getAuditionPool().hasActiveVoices() ? 1 : 0);
            if (loadedHook)
                loadedHook (record, file, play, same);
        };
        WaveformMetalRenderer::testHookInputRead = [r, now]
        {
            const auto t = now();
            std::lock_guard<std::mutex> lock (r->inputReadMutex);
            r->inputRead.push_back (t);
        };
        benchkeys::startXTrace();
    }

    // VELTO_BENCH_STALLS=ms: the message thread's stalls longer than that, with stacks, on stderr.
    const char* stallsEnv = std::getenv ("VELTO_BENCH_STALLS");
    std::unique_ptr<MessageThreadWatchdog> watchdog;
    if (stallsEnv != nullptr)
    {
        watchdog = std::make_unique<MessageThreadWatchdog> (juce::String (stallsEnv).getDoubleValue(), true);
        watchdog->start();
    }

    Outcome outcome;
    const int memoryHitsBefore = peaks->getStats().memoryHits.load(), fileHitsBefore = peaks->getStats().fileHits.load(),
              decodesBefore = peaks->getStats().decodes.load();
    std::vector<double> wireReads; // when Xlib read each press off the window's connection
    for (auto _ : state)
    {
        std::fprintf (stderr, "pressing\n");
        std::fflush (stderr);
        const size_t firstBlock = log->count.load();
        const double firstPress = juce::Time::getMillisecondCounterHiRes() + 300.0;
        std::atomic<bool> sending { true };
        if (road == nullptr)
            benchkeys::startXTrace (false); // only when Xlib reads each press
        const auto ticksBeforePresses = road != nullptr ? threadTicks() : std::map<int, std::pair<std::string, long>>();
        // Whether each press's row has its audio head cached 5 ms before the press: if not,
        // its voice waits for a worker to open the file.
        std::vector<int> headCached ((size_t) presses, 0);
        auto& pool = main->getAudioEngine().getAuditionPool();
        const auto noteHead = [&] (int k)
        {
            if ((size_t) k + 1 < ids.size())
                headCached[(size_t) k] = pool.hasCachedHead (ids[(size_t) k + 1]) ? 1 : 0;
        };
        auto sender = std::async (std::launch::async, [firstPress, &sending, &noteHead]
                                  {
                                      auto times = benchkeys::pressDownRepeatedly (presses, firstPress, pressIntervalMs, pressHoldMs, noteHead);
                                      sending = false;
                                      juce::MessageManager::callAsync ([] {});
                                      return times;
                                  });
        // The window's loop as the application runs it: a press is taken up when it arrives.
        benchfixtures::runLoopAsTheAppDoes ([&] { return ! sending.load(); });
        const auto sent = sender.get();
        // Which threads took the cores while the keys were pressed (ticks of 10 ms), with
        // their niceness: the workers lowered run at a higher one.
        if (road != nullptr)
            for (const auto& [tid, now] : threadTicks())
                if (const auto was = ticksBeforePresses.find (tid); now.second - (was != ticksBeforePresses.end() ? was->second.second : 0) > 0)
                {
                    int nice = 0;
                    if (auto* f = std::fopen (("/proc/self/task/" + std::to_string (tid) + "/stat").c_str(), "r"))
                    {
                        char buffer[1024] = {};
                        const auto n = std::fread (buffer, 1, sizeof (buffer) - 1, f);
                        std::fclose (f);
                        buffer[n] = 0;
                        if (auto* close = std::strrchr (buffer, ')'))
                            std::sscanf (close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %d", &nice);
                    }
                    std::fprintf (stderr, "THREADCPU %-20s tid %d nice %d ticks %ld\n", now.first.c_str(), tid, nice,
                                  now.second - (was != ticksBeforePresses.end() ? was->second.second : 0));
                }
        pumpUntil ([] { return false; }, 500);
        if (sent.size() != (size_t) presses)
        {
            state.SkipWithError ("no XTEST on this display");
            break;
        }
        // The sender shares the two cores with the window: a press it sends late comes that
        // much closer to the next, which the window may then take for a quick step.
        {
            int late = 0;
            double latest = 0.0, shortest = pressIntervalMs;
            for (size_t k = 0; k < sent.size(); ++k)
            {
                const double behind = sent[k] - (firstPress + (double) k * pressIntervalMs);
                late += behind > 2.0 ? 1 : 0;
                latest = std::max (latest, behind);
                if (k > 0)
                    shortest = std::min (shortest, sent[k] - sent[k - 1]);
            }
            std::fprintf (stderr, "SENDER %d presses sent more than 2 ms late, the latest %.3f ms; shortest gap between presses %.3f ms\n",
                          late, latest, shortest);
            outcome.sentLate = late;
            outcome.shortestGapMs = shortest;
        }
        const size_t lastBlock = log->count.load();
        const auto xEvents = benchkeys::stopXTrace();
        if (road != nullptr)
            road->print (sent, xEvents, *log, firstBlock, lastBlock, watchdog.get(), windowPaints);
        for (const auto& e : xEvents)
            if (e.kind == benchkeys::XTraceEvent::wireRead)
                wireReads.push_back (e.at);
        if (std::getenv ("VELTO_BENCH_TRACE") != nullptr)
        {
            for (auto& [id, t] : paintedAt)
                std::fprintf (stderr, "PT %d %.3f\n", id, t);
            for (auto t : sent)
                std::fprintf (stderr, "KEY %.3f\n", t);
            for (auto& [id, t] : renderedAt)
                std::fprintf (stderr, "RT %d %.3f\n", id, t);
            for (auto t : stepsTaken)
                std::fprintf (stderr, "HT %.3f\n", t);
            if (road != nullptr)
            {
                std::lock_guard<std::mutex> lock (road->inputReadMutex);
                for (auto t : road->inputRead)
                    std::fprintf (stderr, "IR %.3f\n", t);
            }
            for (size_t b = firstBlock; b < lastBlock; ++b)
                std::fprintf (stderr, "BLK %.3f %.3f %d\n", log->blocks[b].startMs, log->blocks[b].endMs, (int) log->blocks[b].audible);
        }
        outcome.rowsReached = table->getSelectedRow (0);
        for (int cached : headCached)
            outcome.headsCachedAtPress += cached;

        // A press every 50 ms against a block every 10.67 ms: 75 blocks span 16 presses, so
        // press k meets the block grid at phase k mod 16, and the 16 phases lie 0.67 ms apart
        // from one another, all shifted by where the two grids happened to start in this run.
        // A press is heard in its first block only if its voice is in before the next block
        // starts: the phase nearest a block start decides a run's tail.
        constexpr int phases = 16;
        std::vector<std::vector<double>> phaseGaps ((size_t) phases);
        std::vector<int> phaseLate (phases, 0), phaseCount (phases, 0);
        for (int k = 0; k < presses; ++k)
        {
            const double at = sent[(size_t) k];
            const double next = k + 1 < presses ? sent[(size_t) k + 1] : at + pressIntervalMs;
            const double readAt = [&]
            {
                const auto it = std::lower_bound (wireReads.begin(), wireReads.end(), at);
                return it != wireReads.end() && *it < next ? *it : -1.0;
            }();
            double gap = -1.0;
            for (size_t b = firstBlock; b < lastBlock; ++b)
                if (log->blocks[b].startMs >= at)
                {
                    gap = log->blocks[b].startMs - at;
                    break;
                }
            bool late = false;
            for (size_t b = firstBlock; b < lastBlock; ++b)
                if (log->blocks[b].startMs >= at && log->blocks[b].startMs < next)
                {
                    late = ! log->blocks[b].audible;
                    break;
                }
            if (late)
                std::fprintf (stderr, "LATE press %d phase %d gap %.3f xlib_read %.3f head_cached %d\n", k, k % phases, gap,
                              readAt >= 0.0 ? readAt - at : -1.0, headCached[(size_t) k]);
            if (gap >= 0.0)
            {
                phaseGaps[(size_t) (k % phases)].push_back (gap);
                ++phaseCount[(size_t) (k % phases)];
                phaseLate[(size_t) (k % phases)] += late ? 1 : 0;
            }
            for (size_t b = firstBlock; b < lastBlock && readAt >= 0.0; ++b)
                if (log->blocks[b].startMs >= readAt && log->blocks[b].startMs < next && log->blocks[b].audible)
                {
                    outcome.audibleFromReadMs.push_back (log->blocks[b].startMs - readAt);
                    break;
                }
            if (readAt >= 0.0)
                outcome.xDeliveryMs.push_back (readAt - at);
        }
        std::fprintf (stderr, "PHASE (press k mod 16: median ms from the press to the next block start, presses a block late / presses)\n");
        for (int p = 0; p < phases; ++p)
            if (phaseCount[(size_t) p] > 0)
            {
                const double gap = percentile (phaseGaps[(size_t) p], 0.5);
                std::fprintf (stderr, "PHASE %2d gap %6.3f late %d/%d\n", p, gap, phaseLate[(size_t) p], phaseCount[(size_t) p]);
                outcome.phaseGaps.push_back (gap);
            }

        for (int k = 0; k < presses; ++k)
        {
            const double at = sent[(size_t) k];
            const double next = k + 1 < presses ? sent[(size_t) k + 1] : at + pressIntervalMs;
            // The first block with sound that began after the press, before the next press.
            bool heard = false, first = true;
            for (size_t b = firstBlock; b < lastBlock; ++b)
            {
                const auto& block = log->blocks[b];
                if (block.startMs < at)
                {
                    if (block.startMs > at - 12.0 && block.audible)
                        ++outcome.soundBeforePress;
                    continue;
                }
                if (block.startMs >= next)
                    break;
                if (block.audible)
                {
                    outcome.audibleMs.push_back (block.startMs - at);
                    outcome.audibleEndMs.push_back (block.endMs - at);
                    if (first)
                        outcome.onTimeAudible.push_back (block.startMs - at);
                    else
                        ++outcome.lateBlocks;
                    heard = true;
                    break;
                }
                first = false;
            }
            if (! heard)
                ++outcome.unheard;

            const size_t row = (size_t) k + 1;
            if (row >= ids.size())
                continue;
            if (const auto handled = std::lower_bound (stepsTaken.begin(), stepsTaken.end(), at);
                handled != stepsTaken.end() && *handled < next)
                outcome.handledMs.push_back (*handled - at);
            if (const auto rendered = renderedAt.find (ids[row]); rendered != renderedAt.end())
                (row % 2 == 0 ? outcome.renderedCachedMs : outcome.renderedColdMs).push_back (rendered->second - at);
            const auto painted = paintedAt.find (ids[row]);
            if (painted == paintedAt.end())
            {
                ++outcome.unpainted;
                ++(row % 2 == 0 ? outcome.unpaintedCached : outcome.unpaintedCold);
                const auto fate = fates.count (ids[row]) != 0 ? fates[ids[row]] : RowFate {};
                const auto after = [at] (double t) { return t >= 0.0 ? t - at : -1.0; };
                const auto nextFate = row + 1 < ids.size() && fates.count (ids[row + 1]) != 0 ? fates[ids[row + 1]] : RowFate {};
                std::fprintf (stderr, "UNPAINTED press %d row %zu (%s) loaded %+.3f renders %d (%d without an image, last %+.3f) "
                              "paints refused: no image yet %d, no peaks %d, render in flight %d (last %+.3f); next press %+.3f, its row loaded %+.3f\n",
                              k, row, row % 2 == 0 ? "cached" : "cold", after (fate.loaded), fate.renders, fate.rendersWithoutImage,
                              after (fate.lastRender), fate.refusedNoImageYet, fate.refusedNoPeaks, fate.refusedRenderInFlight,
                              after (fate.lastRefused), next - at, after (nextFate.loaded));
                continue;
            }
            outcome.paintsOfOtherPeaks += fates.count (ids[row]) != 0 ? fates[ids[row]].paintsOfOtherPeaks : 0;
            outcome.paintedWhileRerendering += fates.count (ids[row]) != 0 ? fates[ids[row]].paintsWhileRerendering : 0;
            (row % 2 == 0 ? outcome.paintedCachedMs : outcome.paintedColdMs).push_back (painted->second - at);
            if (road != nullptr)
            {
                const auto rendered = renderedAt.find (ids[row]);
                std::fprintf (stderr, "ROADIMG %d %s rendered %+.3f painted %+.3f\n", k, row % 2 == 0 ? "cached" : "cold",
                              rendered != renderedAt.end() ? rendered->second - at : -1.0, painted->second - at);
            }
            // A cached row painted late: what kept the message thread between its press and its paint.
            if (watchdog != nullptr && row % 2 == 0 && painted->second - at > 16.0)
                for (const auto& stall : watchdog->getStalls())
                    if (stall.postedAtMs <= painted->second && stall.postedAtMs + stall.milliseconds >= at)
                        std::fprintf (stderr, "SLOWPAINT %d painted %.3f stall posted %+.3f for %.3f ms\n      %s\n%s\n", k,
                                      painted->second - at, stall.postedAtMs - at, stall.milliseconds,
                                      benchfixtures::topStackFrames (stall.stack, 14, 160).toRawUTF8(), stallDetail (stall).toRawUTF8());
        }
        state.SetIterationTime (10.0);
    }

    if (watchdog != nullptr)
    {
        watchdog->stop();
        const auto stalls = watchdog->getStalls();
        std::fprintf (stderr, "%d stalls over %s ms\n", (int) stalls.size(), stallsEnv);
        for (const auto& stall : watchdog->longest (12))
            std::fprintf (stderr, "---- %.1f ms [%s]\n%s\n", stall.milliseconds, stall.scope.toRawUTF8(), stall.stack.toRawUTF8());
    }

    // The baseline: one reader open and its first block read, on the same files.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::AudioBuffer<float> buffer (2, deviceBlock);
    for (int k = 0; k < presses; ++k)
    {
        const auto& file = library.files[(size_t) k + 1];
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader != nullptr)
            reader->read (&buffer, 0, deviceBlock, 0, true, true);
        outcome.baselineMs.push_back (juce::Time::getMillisecondCounterHiRes() - t0);
    }

    panel->onImageRendered = windowHook;
    if (shortcuts != nullptr)
        shortcuts->onBrowseStep = stepHook;
    if (road != nullptr)
    {
        active->onAuditionRow = auditionHook;
        active->onActiveSampleChanged = changedHook;
        active->onSoundStarting = soundStartingHook;
        AuditionPool::benchHookStep = nullptr;
        WaveformMetalRenderer::testHookInputRead = nullptr;
        active->onSampleLoaded = loadedHook;
    }
    active->onSampleLoaded = appLoadedHook;
    panel->removeChildComponent (&witness);

    const auto counters = [&] (const char* name, const std::vector<double>& v)
    {
        state.counters[juce::String (name).toStdString() + "_p50_ms"] = percentile (v, 0.5);
        state.counters[juce::String (name).toStdString() + "_p99_ms"] = percentile (v, 0.99);
    };
    counters ("audible", outcome.audibleMs);
    counters ("audible_block_end", outcome.audibleEndMs);
    // The same blocks counted from when Xlib read the press: the app's own share, without
    // the X server's delivery.
    counters ("audible_from_xlib_read", outcome.audibleFromReadMs);
    counters ("x_delivery", outcome.xDeliveryMs);
    state.counters["nearest_phase_gap_ms"] = outcome.phaseGaps.empty() ? -1.0 : *std::min_element (outcome.phaseGaps.begin(), outcome.phaseGaps.end());
    counters ("press_taken_up", outcome.handledMs);
    counters ("rendered_cached", outcome.renderedCachedMs);
    counters ("rendered_cold", outcome.renderedColdMs);
    counters ("painted_cached", outcome.paintedCachedMs);
    counters ("painted_cold", outcome.paintedColdMs);
    counters ("baseline_open_read", outcome.baselineMs);
    state.counters["presses"] = presses;
    state.counters["rows_reached"] = outcome.rowsReached;
    state.counters["heads_cached_at_press"] = outcome.headsCachedAtPress;
    state.counters["unheard"] = outcome.unheard;
    state.counters["unpainted"] = outcome.unpainted;
    state.counters["painted_with_other_peaks"] = outcome.paintsOfOtherPeaks;
    state.counters["presses_sent_late"] = outcome.sentLate;
    state.counters["shortest_press_gap_ms"] = outcome.shortestGapMs;
    // Rows whose first image went out while another render of them was under way (once
    // not counted as painted at all); and the rows never painted, by kind.
    state.counters["first_painted_while_rerendering"] = outcome.paintedWhileRerendering;
    state.counters["unpainted_cached"] = outcome.unpaintedCached;
    state.counters["unpainted_cold"] = outcome.unpaintedCold;
    state.counters["heard_in_first_block"] = (double) outcome.onTimeAudible.size();
    state.counters["heard_a_block_late"] = outcome.lateBlocks;
    state.counters["sound_just_before_press"] = outcome.soundBeforePress;
    state.counters["block_ms"] = 1000.0 * deviceBlock / deviceRate;
    state.counters["peaks_from_memory"] = peaks->getStats().memoryHits.load() - memoryHitsBefore;
    state.counters["peaks_from_file"] = peaks->getStats().fileHits.load() - fileHitsBefore;
    state.counters["peaks_decoded"] = peaks->getStats().decodes.load() - decodesBefore;
    state.counters["library_rows"] = browser.rowCount.load();
    state.counters["startup_wait_s"] = startupWaitMs / 1000.0;
    state.counters["quiet_before_cpu_pct"] = 100.0 * quietCpu;

    window->setLookAndFeel (nullptr);
    window.reset();
    main.reset();
}
BENCHMARK (BM_KeyHeldBrowsing)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace
