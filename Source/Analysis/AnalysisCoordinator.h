#pragma once

#include "AnalysisEngine.h"
#include "ProcessedAudio.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class DatabaseManager;

// The worker side of background analysis. Per run, a feeder thread lists the files and
// hands them one at a time to a thread pool; each pool job analyses one file and queues
// its result; one writer thread, alive as long as the coordinator, saves the queue in
// batches (one transaction each) and hands every saved batch to onBatch on the message
// thread.
//
// Owned by AnalysisManager. trigger and reanalyzeSingle are called on the message thread;
// the owner sets `paused` to hold a run and stops one by setting `cancelRequested` and
// clearing `paused`. Hooks (onBatch, onStatusText, fileProvider, workCheck, analyzeFunction) are set
// before the first run and never while one runs. Destruction stops everything, saves what
// is already queued and calls no hook afterwards.
class AnalysisCoordinator
{
public:
    using FileList = std::vector<std::pair<int, juce::File>>;
    using BatchHook = std::function<void (std::vector<ProcessedAudio>)>;
    // Analyses one file and calls the callback once with the result (id -1 when cancelled).
    using AnalyzeFunction = std::function<void (const juce::File&, int, std::atomic<bool>&, const AnalysisEngine::Callback&)>;

    // `engine` may be null when an analyzeFunction is installed before the first run.
    AnalysisCoordinator (DatabaseManager* database, AnalysisEngine* analysisEngine, int numPoolThreads);
    ~AnalysisCoordinator();

    // Starts a new run (a new generation); does nothing while one is running. While a run
    // still looks for work, its look is made again (over every file when this asks for
    // that) before it ends the run as having none: it may have read before what this
    // trigger is for.
    void trigger (bool full);

    // Queues a result. Generation 0 belongs to no run and is never stale; countIt false
    // keeps the result out of the run's progress.
    void enqueueResult (const ProcessedAudio& result, bool countIt, uint64_t resultGeneration);

    // Analyses one sample again on the pool, outside any run and its progress.
    void reanalyzeSingle (int sampleId, juce::String path);

    // Stops and joins everything, waiting at most `poolWaitMs` each for the feeder, the
    // running analyses and the writer's last saves; the destructor calls it, further calls
    // do nothing. Returns false when one of them was still running then (a file or a disk
    // that never answers): that worker is abandoned (with its pool), and it still uses
    // this coordinator and its engine, so their owner must then keep both alive for the
    // rest of the process (AnalysisManager does).
    bool shutdown (int poolWaitMs = shutdownPoolWaitMs);

    // The first half of a shutdown, which never waits (a worker may sit in a file on a slow
    // drive): no run starts, no result is posted any more and what runs is asked to stop.
    // shutdown, later and on another thread, joins them.
    void beginShutdown();

    // True once a shutdown gave up on a running analysis.
    bool wasAbandoned() const noexcept { return abandoned.load(); }

    // Jobs queued plus running in the pool (reanalyses included).
    int getNumPoolJobs() const;

    // The analysis pool, for other per-file jobs that belong with the analysis (the active
    // sample's library level). Jobs left in it are removed when the coordinator goes.
    juce::ThreadPool& getPool() const noexcept { return *pool; }

    static constexpr int maxPoolJobs = 200;        // the feeder waits while the pool holds more
    static constexpr int maxQueuedResults = 5000;  // producers wait while this many are queued
    static constexpr int writerWakeCount = 200;
    static constexpr int maxBatchSize = 150;
    static constexpr int writerWaitMs = 200;
    static constexpr int shutdownPoolWaitMs = 2000;

    std::atomic<bool> running { false };
    // From a trigger until its feeder has asked workCheck: the run is not shown as one yet,
    // and a check that finds nothing puts the last run's counts back before it ends the run.
    std::atomic<bool> checking { false };
    std::atomic<int> total { 0 };   // -1 while the list is being prepared
    std::atomic<int> done { 0 };
    // The last run's counts, while a trigger looks for work.
    std::atomic<int> lastRunTotal { 0 };
    std::atomic<int> lastRunDone { 0 };

    DatabaseManager* db = nullptr;
    AnalysisEngine* engine = nullptr;
    // The library this coordinator analyses: its results name that library's ids, so none is
    // written once "Remove ALL" has wiped it (a writer let go at the reset writes on later).
    const int libraryGeneration;

    std::atomic<bool> cancelRequested { false };
    std::atomic<bool> paused { false };

    BatchHook onBatch = [] (std::vector<ProcessedAudio>) {};
    std::function<void (const juce::String&)> onStatusText = [] (const juce::String&) {};
    std::function<FileList (bool)> fileProvider;
    // Whether a run would find work. When set, the feeder asks it first (it reads the
    // library, which on the message thread could wait for the writer), and a run that finds
    // none ends with the last run's counts.
    std::function<bool (bool)> workCheck;
    AnalyzeFunction analyzeFunction;

    // Tests: runs on the writer thread before each batch goes to the database.
    static inline std::atomic<void (*)()> testHookBeforeBatchWrite { nullptr };

    const std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::atomic<bool> destroying { false };

private:
    struct QueuedResult
    {
        ProcessedAudio result;
        bool counts = false;
        uint64_t generation = 0;
    };

    // Tells the status hook that a run's list is being prepared.
    void postPreparing();
    void feederLoop (std::shared_ptr<std::atomic<bool>> aliveFlag, bool full, uint64_t runGeneration);
    void runJob (const juce::File& file, int sampleId, bool countIt, uint64_t runGeneration);
    void dbWriterLoop();
    void writeBatch (std::vector<QueuedResult> batch);
    void countDone (bool countIt, uint64_t resultGeneration, int amount = 1);
    bool isStale (uint64_t g) const noexcept { return g != 0 && g != generation.load(); }
    bool isStopping() const noexcept { return cancelRequested.load() || writerStop.load() || destroying.load(); }

    // Owned through a pointer so a shutdown can abandon it with a stuck worker.
    std::unique_ptr<juce::ThreadPool> pool;
    std::thread writerThread;
    juce::WaitableEvent writerEnded_ { true };
    std::mutex queueMutex;
    // Held by the writer while it posts a batch, and by shutdown while it ends the posts.
    std::mutex postMutex;
    std::condition_variable queueCv;
    std::vector<QueuedResult> queue;
    std::atomic<bool> writerStop { false };
    std::thread feederThread;
    juce::WaitableEvent feederEnded_ { true };
    std::mutex feederPoolMutex;
    std::atomic<bool> feederStop { false };
    std::atomic<uint64_t> generation { 0 };

    // Makes "start a run" and "the writer ends a finished run" exclusive, so the writer
    // cannot end a run from the previous run's counts while a new one is being set up.
    std::mutex runMutex;
    // A trigger came while the run looked for work (guarded by runMutex).
    bool lookAgain = false, lookAgainFull = false;
    std::atomic<bool> shutDown { false };
    std::atomic<bool> abandoned { false };

    JUCE_DECLARE_NON_COPYABLE (AnalysisCoordinator)
};
