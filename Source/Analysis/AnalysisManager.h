#pragma once

#include "AnalysisCoordinator.h"
#include "AnalysisEngine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <utility>
#include <vector>

class DatabaseManager;

// What the main window shows of background analysis.
struct AnalysisStatus
{
    int total = 0;
    int done = 0;
    juce::String text;
    bool running = false;
    bool stalled = false;
    double progress = 0.0; // 0 when there is no total
};

// The main window's handle on background analysis: starts runs over the library and
// reports their progress, with a stall detector advanced by the status polls. Owns the
// per-file AnalysisEngine and the AnalysisCoordinator that does the work.
//
// Owned by the main component (created and replaced by createAnalysisManager). trigger and
// getStatus run on the message thread; the coordinator's file provider runs on its feeder
// thread. Destruction stops the coordinator first (saving what is queued), then the engine;
// it waits a bounded time, and leaves a worker stuck in a file running with the coordinator
// and engine it uses rather than waiting for it.
class AnalysisManager
{
public:
    // The format manager is not used: the engine registers its own formats. poolThreads
    // 0 takes the size from the machine and VELTO_ANALYZE_POOL_CAP.
    AnalysisManager (DatabaseManager& database, juce::AudioFormatManager& formats, int poolThreads = 0);
    ~AnalysisManager();

    // Starts a run over every sample (full) or over those lacking analysis; does nothing
    // while a run is in progress. Whether there is anything to analyse is asked on the
    // run's feeder thread: until it answers the status shows no run, a trigger meanwhile
    // has it asked again, and a run that finds nothing ends keeping the last run's counts.
    void trigger (bool full);

    // The (id, file) pairs of a run, in table order; empty when the database is not open.
    std::vector<std::pair<int, juce::File>> getFilesNeedingAnalysis (bool full);
    static std::vector<std::pair<int, juce::File>> filesNeedingAnalysis (DatabaseManager& db, bool full);

    // Whether a run would find anything, by a single-row query (and the failed files).
    bool hasFilesNeedingAnalysis (bool full);
    static bool anyFilesNeedingAnalysis (DatabaseManager& db, bool full);

    // The queries that find a run's rows, so their plans can be checked: the last two run
    // at every start.
    static std::vector<const char*> libraryQueries();

    // Message thread; advances the stall detector.
    AnalysisStatus getStatus();

    AnalysisCoordinator& getCoordinator() noexcept { return *coordinator; }
    AnalysisEngine& getEngine() noexcept { return engine; }

    // c - 1 threads from 4 physical cores up, else 2; a cap of 1..64 from the environment
    // text can only lower that.
    static int poolSizeFor (int physicalCores, const juce::String& capText);
    static int defaultPoolSize();

    // x as plain decimal up to 999, above that in thousands with one decimal and "k".
    static juce::String formatCount (int x);

    static constexpr int stallPollLimit = 900;

    DatabaseManager& db;

private:
    // On the heap: a worker stuck in a file keeps using it after shutdown gives up.
    std::unique_ptr<AnalysisEngine> ownedEngine;

public:
    AnalysisEngine& engine;
    std::unique_ptr<AnalysisCoordinator> coordinator;
    int lastDone = 0;
    int stallTicks = 0;
    bool stalled = false;

private:
    JUCE_DECLARE_NON_COPYABLE (AnalysisManager)
};
