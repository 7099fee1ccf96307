// The tempo the analysis gives played loops, over every groove kind, common tempi, 1/2/4 bars
// and the common sample rates, from stereo 24-bit WAVs read as the app reads them (neutral
// names: the analysis reads words in paths). A table, not a check: too slow for the test
// command. Run it by hand:
//   velto_tests --gtest_also_run_disabled_tests --gtest_filter='*TempoSweep*'
// VELTO_SWEEP_TEMPI, VELTO_SWEEP_BARS, VELTO_SWEEP_RATES and VELTO_SWEEP_KINDS (groove names),
// comma-separated, narrow it; VELTO_SWEEP_THREADS sets the workers (3); VELTO_SWEEP_LIST=1 lists
// every loop that is not right, VELTO_SWEEP_LIST=all every loop.
#include "Analysis/AnalysisEngine.h"
#include "Audio/AudioFileOpener.h"
#include "Support/AudioFixtures.h"
#include "Support/GrooveFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using namespace velto::test;

namespace
{
// Falls back when the variable is unset or empty. Tokens must be numbers, as JUCE reads other text
// as 0.
std::vector<double> listFromEnvironment (const char* name, std::vector<double> fallback)
{
    const char* text = std::getenv (name);
    if (text == nullptr || *text == 0)
        return fallback;
    std::vector<double> values;
    for (const auto& token : juce::StringArray::fromTokens (text, ",", ""))
        values.push_back (token.getDoubleValue());
    return values;
}

// The values index the count arrays, and the printed columns follow this order, so the headings
// below depend on it.
enum Outcome { right, octave, other, none };

Outcome outcomeOf (int shown, double bpm)
{
    if (shown <= 0)
        return none;
    // The fraction is dropped, so a loop at 87.5 BPM counts as right when 87 is shown.
    if (shown == (int) bpm)
        return right;
    // One BPM of slack covers the rounding of a half tempo: for 87 BPM the half is 43.5, so 43 and
    // 44 both count as octave.
    for (double f : { 2.0, 0.5 })
        if (std::abs (shown - bpm * f) <= 1.0)
            return octave;
    return other;
}
} // namespace

// Renders a loop per job, analyses it and tallies the outcome by family and rate and by groove.
// The tempo is not asserted; a file that cannot be written does fail the test. GoogleTest skips
// names that begin with DISABLED_ unless told otherwise.
TEST (AnalysisTempoSweep, DISABLED_PlayedLoopsAtEveryRate)
{
    struct Kind
    {
        const Groove* groove;
        const char* family;
    };
    // Jobs point at these elements, so the array must outlive the workers. With the default lists
    // the 19 kinds make 19 * 12 * 3 * 4 = 2736 loops.
    const Kind kinds[] = { { &straight, "drums" },      { &syncopated, "drums" },  { &swung, "drums" },       { &rock, "drums" },
                           { &funk, "drums" },          { &broken, "drums" },      { &house, "drums" },       { &shuffle, "drums" },
                           { &trap, "drums" },          { &jazzChords, "layered" }, { &rockChords, "layered" }, { &rockStabs, "layered" },
                           { &brokenBass, "layered" },  { &shuffleBass, "layered" }, { &strums, "drumless" }, { &strummed, "drumless" },
                           { &bass8, "drumless" },      { &bassDotted, "drumless" }, { &bass4, "drumless" } };
    const auto tempi = listFromEnvironment ("VELTO_SWEEP_TEMPI", { 87, 100, 110, 128, 140, 174, 70, 78, 95, 120, 160, 180 });
    const auto rates = listFromEnvironment ("VELTO_SWEEP_RATES", { 22050, 44100, 48000, 96000 });
    const bool list = std::getenv ("VELTO_SWEEP_LIST") != nullptr;
    const bool listAll = list && juce::String (std::getenv ("VELTO_SWEEP_LIST")) == "all";
    const auto barCounts = listFromEnvironment ("VELTO_SWEEP_BARS", { 1, 2, 4 });

    struct Job
    {
        const Kind* kind;
        double bpm;
        int bars;
        double rate;
    };
    // An unset variable gives an empty list, which means no filter. A token must match the
    // groove's name exactly, including case.
    const juce::StringArray only = juce::StringArray::fromTokens (juce::String (std::getenv ("VELTO_SWEEP_KINDS")), ",", "");
    // Filled before the first worker starts and only read afterwards, so it needs no lock.
    std::vector<Job> jobs;
    for (const auto& kind : kinds)
        if (only.isEmpty() || only.contains (kind.groove->name))
        for (double bpm : tempi)
            for (double bars : barCounts)
                for (double rate : rates)
                    jobs.push_back ({ &kind, bpm, (int) bars, rate });

    const auto folder = makeTempFolder ("tempi");
    std::atomic<size_t> next { 0 };
    std::mutex lock;
    // family -> rate -> counts of each outcome
    std::map<std::string, std::map<int, std::array<int, 4>>> table;
    std::map<std::string, std::array<int, 4>> byKind;
    std::vector<std::thread> workers;
    // Text without a leading number reads as 0 and is raised to one worker.
    const int threads = std::getenv ("VELTO_SWEEP_THREADS") != nullptr ? std::max (1, std::atoi (std::getenv ("VELTO_SWEEP_THREADS"))) : 3;
    // w is copied because the loop goes on changing it; the rest is captured by reference and
    // lives until the joins below.
    for (int w = 0; w < threads; ++w)
        workers.emplace_back ([&, w]
        {
            AnalysisEngine engine;
            AudioFileOpener::registerFormats (engine.getFormatManager());
            std::atomic<bool> cancel { false };
            // The atomic increment hands an index to one worker only. A worker stops when it draws
            // an index past the last job.
            for (size_t i; (i = next++) < jobs.size();)
            {
                const auto& job = jobs[i];
                const auto samples = renderGroove (*job.kind->groove, job.bpm, job.bars, job.rate);
                // The worker number keeps threads from writing to the same file. The next job
                // overwrites it, so a worker keeps one take on disk at a time.
                const auto file = folder.getChildFile ("take" + juce::String (w) + ".wav");
                if (! writeAudioFile (file, { samples, samples }, { job.rate, 2, 24 }))
                {
                    ADD_FAILURE() << "cannot write " << file.getFullPathName();
                    return;
                }
                ProcessedAudio record;
                // The outcome is read from record right after this call, so the callback must have
                // run by the time it returns. If it had not, the default bpmInt of 0 would count
                // as none.
                engine.analyzeFileAsync (file, 1, cancel, [&record] (const ProcessedAudio& p) { record = p; });
                const auto outcome = outcomeOf (record.bpmInt, job.bpm);
                // Taken only after rendering and analysis, so those run in parallel. It covers the
                // counters and the listing; a new map entry starts with zero counts.
                const std::lock_guard<std::mutex> hold (lock);
                ++table[job.kind->family][(int) job.rate][(size_t) outcome];
                ++byKind[job.kind->groove->name][(size_t) outcome];
                if (list && (outcome != right || listAll))
                    std::printf ("  %-12s %5.0f BPM %d bars %6.0f Hz -> %d (detected %.0f at %.2f)%s\n", job.kind->groove->name,
                                 job.bpm, job.bars, job.rate, record.bpmInt, (double) record.bpmDetected,
                                 (double) record.bpmConfidence, record.failed ? " failed" : "");
            }
        });
    // The tables may be read without the lock only once the workers have finished.
    for (auto& t : workers)
        t.join();

    std::printf ("%-10s %8s %6s %7s %6s %5s\n", "kind", "rate", "right", "octave", "other", "none");
    // The maps are ordered, so families print alphabetically and rates from low to high.
    for (const auto& [family, rows] : table)
    {
        std::array<int, 4> total {};
        for (const auto& [rate, counts] : rows)
        {
            std::printf ("%-10s %8d %6d %7d %6d %5d\n", family.c_str(), rate, counts[0], counts[1], counts[2], counts[3]);
            for (int k = 0; k < 4; ++k)
                total[(size_t) k] += counts[(size_t) k];
        }
        std::printf ("%-10s %8s %6d %7d %6d %5d\n", family.c_str(), "all", total[0], total[1], total[2], total[3]);
    }
    std::printf ("\n%-12s %6s %7s %6s %5s\n", "groove", "right", "octave", "other", "none");
    for (const auto& [name, counts] : byKind)
        std::printf ("%-12s %6d %7d %6d %5d\n", name.c_str(), counts[0], counts[1], counts[2], counts[3]);
}
