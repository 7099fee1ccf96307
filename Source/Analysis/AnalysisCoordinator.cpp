#include "AnalysisCoordinator.h"

#include "Platform/ThreadStopping.h"
#include "Platform/UserActivity.h"
#include "Platform/WorkerPriority.h"

#include "Database/DatabaseManager.h"
#include "Platform/PoolJobs.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>

namespace
{
// The longest a file waits for the user to pause: a run goes on, if slowly, under input
// that never stops (a key held through the list).
constexpr int maxInputHoldOffMs = 1000;

void sleepMs (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}
} // namespace

AnalysisCoordinator::AnalysisCoordinator (DatabaseManager* database, AnalysisEngine* analysisEngine, int numPoolThreads)
    : db (database),
      engine (analysisEngine),
      libraryGeneration (database != nullptr ? database->getLibraryGeneration() : 0),
      pool (std::make_unique<juce::ThreadPool> (juce::jmax (1, numPoolThreads)))
{
    // The writer stays at normal priority: the window's own writes wait on its transactions.
    writerThread = std::thread ([this]
                                {
                                    WorkerPriority::nameCurrentThread ("analysis write");
                                    dbWriterLoop();
                                    writerEnded_.signal();
                                });
}

AnalysisCoordinator::~AnalysisCoordinator()
{
    shutdown();
}

bool AnalysisCoordinator::shutdown (int poolWaitMs)
{
    if (shutDown.exchange (true))
        return ! abandoned.load();

    destroying = true;
    {
        // Once this returns the writer posts nothing, even if it is let go below: it may
        // finish its write when the message manager is going away with the process.
        const std::lock_guard<std::mutex> lock (postMutex);
        alive->store (false);
    }
    cancelRequested = true;
    feederStop = true;

    // A feeder stuck in its listing is let go: it runs inside this coordinator, which its
    // owner then keeps (shutdown reports false), and its pool stays with it.
    const bool feederEnded = ThreadStopping::joinOrAbandon (feederThread, feederEnded_, juce::jmax (1, poolWaitMs));
    if (! feederEnded)
        abandoned = true;

    // Running analyses stop at their next cancel check; queued jobs never start. One that
    // does not stop in time is stuck in its file: its pool is left running rather than
    // waited for (destroying a pool waits for its jobs, then kills the threads).
    if (! feederEnded)
    {
        abandoned = true;
        // Past this point the feeder never touches the pool again (it sees feederStop).
        const std::lock_guard<std::mutex> lock (feederPoolMutex);
    }
    if (! pool->removeAllJobs (true, juce::jmax (0, poolWaitMs))
        || ! ThreadStopping::endPoolThreads (*pool, juce::jmax (1, poolWaitMs)))
    {
        abandoned = true;
        auto* leaked = pool.release();
        ThreadStopping::noteAbandoned ([leaked] { return leaked->getNumJobs() == 0; });
    }
    else if (! feederEnded)
    {
        pool.reset(); // this coordinator stays with its feeder; its idle threads need not
    }

    {
        const std::lock_guard<std::mutex> lock (queueMutex);
        writerStop = true;
    }
    queueCv.notify_all();
    // A writer stuck in a write (a dead drive under the library) is let go like the feeder:
    // it runs inside this coordinator and writes through the database, which its owners
    // then keep. A healthy one saves what is queued well within the wait.
    if (! ThreadStopping::joinOrAbandon (writerThread, writerEnded_, juce::jmax (1, poolWaitMs),
                                         [this] { return writerEnded_.wait (0); }))
        abandoned = true;

    running = false;
    checking = false;
    return ! abandoned.load();
}

void AnalysisCoordinator::beginShutdown()
{
    destroying = true;
    {
        // Held by the writer only while it posts a batch, never across a write.
        const std::lock_guard<std::mutex> lock (postMutex);
        alive->store (false);
    }
    cancelRequested = true;
    paused = false;
}

int AnalysisCoordinator::getNumPoolJobs() const
{
    return pool != nullptr ? pool->getNumJobs() : 0;
}

void AnalysisCoordinator::trigger (bool full)
{
    uint64_t g = 0;
    bool check = false;
    {
        const std::lock_guard<std::mutex> lock (runMutex);
        if (destroying.load())
            return;
        if (running.load())
        {
            if (checking.load())
            {
                lookAgain = true;
                lookAgainFull = lookAgainFull || full;
            }
            return;
        }
        lookAgain = lookAgainFull = false;

        g = generation.load() + 1;
        generation = g;
        cancelRequested = false;
        paused = false;
        check = workCheck != nullptr;
        if (check)
        {
            lastRunTotal = total.load();
            lastRunDone = done.load();
        }
        // Set before `running`: the status reads them in the other order.
        checking = check;
        done = 0;
        total = -1;
        running = true;
    }

    if (! check)
        postPreparing();

    if (feederThread.joinable())
    {
        feederStop = true;
        feederThread.join();
        feederStop = false;
    }

    feederEnded_.reset();
    feederThread = std::thread ([this, aliveFlag = alive, full, g]
                                {
                                    WorkerPriority::lowerCurrentThread (WorkerPriority::Level::library, "analysis feed");
                                    feederLoop (aliveFlag, full, g);
                                    feederEnded_.signal();
                                });
}

void AnalysisCoordinator::postPreparing()
{
    juce::MessageManager::callAsync ([aliveFlag = alive, hook = onStatusText]
                                     {
                                         if (aliveFlag->load() && hook)
                                             hook ("Preparing...");
                                     });
}

void AnalysisCoordinator::feederLoop (std::shared_ptr<std::atomic<bool>> aliveFlag, bool full, uint64_t runGeneration)
{
    // Only the feeder of the current run may end it: an old feeder told to stop while a
    // new run starts must leave the new run's flag alone.
    auto endRun = [this, runGeneration]
    {
        if (generation.load() == runGeneration)
            running = false;
    };

    if (! aliveFlag->load())
        return;

    if (checking.load())
    {
        // A library wiped meanwhile is not this coordinator's to read.
        const auto shouldLook = [this]
        {
            return ! cancelRequested.load() && ! feederStop.load()
                   && (db == nullptr || db->getLibraryGeneration() == libraryGeneration);
        };
        for (;;)
        {
            bool any = false;
            try
            {
                any = shouldLook() && workCheck (full);
            }
            catch (...)
            {
                any = false;
            }
            const std::lock_guard<std::mutex> lock (runMutex);
            if (generation.load() != runGeneration)
                return;
            if (shouldLook() && (any || lookAgain))
            {
                // A trigger while this looked may be for rows that came after its read (an
                // import's): with nothing found it looks again, over every file when asked.
                full = full || lookAgainFull;
                const bool again = ! any;
                lookAgain = lookAgainFull = false;
                if (again)
                    continue;
                checking = false;
                break;
            }
            // As if no run had started: the last run's counts stay. The run ends before
            // `checking` clears, so the status never shows it.
            total = lastRunTotal.load();
            done = lastRunDone.load();
            running = false;
            checking = false;
            return;
        }
        postPreparing();
    }

    if (! fileProvider)
    {
        total = 0;
        endRun();
        return;
    }

    FileList files;
    try
    {
        files = fileProvider (full);
    }
    catch (...)
    {
        files.clear();
    }

    total = (int) files.size();
    if (files.empty() || feederStop.load())
    {
        endRun();
        return;
    }

    auto shouldStop = [this] { return cancelRequested.load() || feederStop.load(); };

    for (const auto& [id, file] : files)
    {
        while (paused.load() && ! shouldStop())
            sleepMs (50);
        if (shouldStop())
            break;

        // The pool is touched only under feederPoolMutex and while no stop is asked:
        // shutdown may destroy it under a feeder it let go.
        bool added = false;
        while (! added && ! shouldStop())
        {
            {
                const std::lock_guard<std::mutex> lock (feederPoolMutex);
                if (feederStop.load())
                    break;
                if (pool->getNumJobs() <= maxPoolJobs)
                {
                    PoolJobs::add (*pool, [this, aliveFlag, id = id, file = file, runGeneration]
                                         {
                                             if (! aliveFlag->load() || generation.load() != runGeneration)
                                                 return;
                                             runJob (file, id, true, runGeneration);
                                         });
                    added = true;
                }
            }
            if (! added)
                sleepMs (10);
        }
        if (! added)
            break;
    }

    // After a complete pass the writer ends the run once everything is counted.
    if (shouldStop())
        endRun();
}

void AnalysisCoordinator::runJob (const juce::File& file, int sampleId, bool countIt, uint64_t runGeneration)
{
    // Lowered here rather than with jobs of its own at the start, which callers would count
    // as work queued.
    WorkerPriority::lowerCurrentThread (WorkerPriority::Level::library, "analysis");
    // A run's files wait while the user works the window; a file asked for alone does not.
    if (countIt)
    {
        auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        UserActivity::holdOff ([this, job] { return cancelRequested.load() || (job != nullptr && job->shouldExit()); },
                               maxInputHoldOffMs);
    }
    auto aliveFlag = alive;
    auto callback = [this, aliveFlag, countIt, runGeneration] (const ProcessedAudio& result)
    {
        if (aliveFlag->load())
            enqueueResult (result, countIt, runGeneration);
    };

    try
    {
        if (analyzeFunction)
            analyzeFunction (file, sampleId, cancelRequested, callback);
        else if (engine != nullptr)
            engine->analyzeFileAsync (file, sampleId, cancelRequested, callback);
    }
    catch (...)
    {
        // The file keeps its old row; the run still moves on.
        countDone (countIt, runGeneration);
    }
}

void AnalysisCoordinator::reanalyzeSingle (int sampleId, juce::String path)
{
    if (sampleId < 0 || destroying.load() || path.isEmpty())
        return;

    PoolJobs::add (*pool, [this, aliveFlag = alive, sampleId, path = std::move (path)]
                         {
                             if (! aliveFlag->load())
                                 return;
                             const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
                             runJob (file, sampleId, false, 0);
                         });
}

void AnalysisCoordinator::countDone (bool countIt, uint64_t resultGeneration, int amount)
{
    // Work outside a run (generation 0) and work of an older run never moves the
    // current run's progress.
    if (countIt && amount > 0 && resultGeneration != 0 && resultGeneration == generation.load())
        done.fetch_add (amount);
}

void AnalysisCoordinator::enqueueResult (const ProcessedAudio& result, bool countIt, uint64_t resultGeneration)
{
    if (isStale (resultGeneration))
        return;

    if (result.id < 0 || isStopping())
    {
        countDone (countIt, resultGeneration);
        return;
    }

    std::unique_lock<std::mutex> lock (queueMutex);
    while ((int) queue.size() >= maxQueuedResults)
    {
        lock.unlock();
        if (isStale (resultGeneration))
            return;
        if (isStopping())
        {
            countDone (countIt, resultGeneration);
            return;
        }
        sleepMs (15);
        lock.lock();
    }

    queue.push_back ({ result, countIt, resultGeneration });
    lock.unlock();
    queueCv.notify_one();
}

void AnalysisCoordinator::dbWriterLoop()
{
    for (;;)
    {
        std::vector<QueuedResult> batch;
        {
            std::unique_lock<std::mutex> lock (queueMutex);
            queueCv.wait_for (lock, std::chrono::milliseconds (writerWaitMs),
                              [this] { return (int) queue.size() >= writerWakeCount || writerStop.load(); });

            if (queue.empty())
            {
                {
                    const std::lock_guard<std::mutex> runLock (runMutex);
                    const int t = total.load();
                    if (running.load() && t >= 0 && done.load() >= t)
                        running = false;
                }
                if (writerStop.load())
                    return;
                continue;
            }

            const auto n = (size_t) juce::jmin ((int) queue.size(), maxBatchSize);
            batch.reserve (n);
            std::move (queue.begin(), queue.begin() + (std::ptrdiff_t) n, std::back_inserter (batch));
            queue.erase (queue.begin(), queue.begin() + (std::ptrdiff_t) n);
        }
        writeBatch (std::move (batch));
    }
}

void AnalysisCoordinator::writeBatch (std::vector<QueuedResult> batch)
{
    std::vector<ProcessedAudio> toSave;
    std::vector<std::pair<bool, uint64_t>> savedCounts;
    toSave.reserve (batch.size());

    // Cancelled records are counted but never stored. Failed ones are stored only as a
    // failure marker: the database never lets them overwrite an analysis the row has.
    for (auto& item : batch)
    {
        if (item.result.id < 0)
        {
            countDone (item.counts, item.generation);
            continue;
        }
        savedCounts.emplace_back (item.counts, item.generation);
        toSave.push_back (std::move (item.result));
    }

    if (toSave.empty())
        return;

    if (auto* hook = testHookBeforeBatchWrite.load())
        hook();
    bool saved = false;
    if (db != nullptr)
        db->writeIfLibrary (libraryGeneration, [&] { saved = db->saveAnalysisBatch (toSave); });

    for (const auto& [counts, g] : savedCounts)
        countDone (counts, g);

    toSave.erase (std::remove_if (toSave.begin(), toSave.end(), [] (const ProcessedAudio& r) { return r.failed; }),
                  toSave.end());

    // A batch that did not reach the database is not reported as saved.
    if (! saved || toSave.empty())
        return;

    const std::lock_guard<std::mutex> lock (postMutex);
    if (! alive->load())
        return;
    juce::MessageManager::callAsync ([aliveFlag = alive, hook = onBatch, results = std::move (toSave)]() mutable
                                     {
                                         if (aliveFlag->load() && hook)
                                             hook (std::move (results));
                                     });
}
