#include "FingerprintBackfillJob.h"

#include "AnalysisEngine.h"
#include "MfccFingerprint.h"
#include "Audio/AudioFileOpener.h"
#include "Audio/RmsBackfillJob.h"
#include "Database/DatabaseManager.h"
#include "Platform/WorkerPriority.h"

#include <algorithm>
#include <vector>

FingerprintBackfillJob::FingerprintBackfillJob (DatabaseManager* databaseToUse, juce::AudioFormatManager* formatsToUse,
                                                AudioEngine* engineToUse, const std::atomic<bool>* analysisRunningFlag)
    : juce::Thread ("FingerprintBackfill"),
      database (databaseToUse),
      formatManager (formatsToUse),
      engine (engineToUse),
      analysisRunning (analysisRunningFlag)
{
}

FingerprintBackfillJob::~FingerprintBackfillJob()
{
    // The owner stops it first (ThreadStopping); this wait never kills it.
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

void FingerprintBackfillJob::run()
{
    // Below the message and audio threads for its whole life: it reads every pending file.
    WorkerPriority::lowerCurrentThread (WorkerPriority::Level::library, nullptr); // named by its juce::Thread
    if (threadShouldExit() || database == nullptr || formatManager == nullptr)
        return;

    // Samples analysed from now on get theirs from the analysis itself.
    const int generation = database->getLibraryGeneration();
    const auto ids = database->getSamplesNeedingFingerprint ([this] { return threadShouldExit(); });
    if (threadShouldExit())
        return;

    std::vector<std::pair<int, std::array<float, 13>>> found;
    const auto store = [&]
    {
        // Stored by id: none may land in a library wiped meanwhile.
        int stored = 0;
        database->writeIfLibrary (generation, [&] { stored = database->storeMissingFingerprints (found); });
        found.clear();
        if (stored > 0 && onStored)
            onStored (stored);
    };

    for (size_t next = 0; next < ids.size();)
    {
        if ((! threadShouldExit() && RmsBackfillJob::isBusy (engine, analysisRunning)))
        {
            wait (busyWaitMs);
            if (threadShouldExit())
                return;
            continue;
        }

        const auto end = std::min (ids.size(), next + (size_t) batchSize);
        const auto rows = database->getFingerprintPaths ({ ids.begin() + (std::ptrdiff_t) next, ids.begin() + (std::ptrdiff_t) end });
        next = end;

        for (const auto& [id, path] : rows)
        {
            if (threadShouldExit())
                return store();
            // Someone listens, or the analysis started: this file waits for the next round.
            if ((! threadShouldExit() && RmsBackfillJob::isBusy (engine, analysisRunning)))
            {
                next = (size_t) (std::lower_bound (ids.begin(), ids.end(), id) - ids.begin());
                break;
            }

            const juce::File file (juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File());
            if (! file.existsAsFile())
                continue;
            auto reader = AudioFileOpener::createReader (*formatManager, file);
            if (reader == nullptr)
                continue;

            const auto fingerprint = MfccFingerprint::ofReader (*reader, AnalysisEngine::analysedSeconds,
                                                                [this] { return threadShouldExit(); });
            if (threadShouldExit())
                return store();
            if (fingerprint.has_value())
                found.emplace_back (id, *fingerprint);
        }
        store();
    }

    if (! threadShouldExit() && onFinished)
        onFinished();
}
