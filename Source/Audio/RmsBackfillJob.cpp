#include "RmsBackfillJob.h"
#include "AudioFileOpener.h"

#include "Audio/AudioEngine.h"
#include "Database/DatabaseManager.h"
#include "Platform/UserActivity.h"
#include "Platform/WorkerPriority.h"

#include <cmath>
#include <vector>

RmsBackfillJob::RmsBackfillJob (DatabaseManager* databaseToUse, juce::AudioFormatManager* formatsToUse,
                                AudioEngine* engineToUse, const std::atomic<bool>* analysisRunningFlag)
    : juce::Thread ("RmsBackfill"),
      database (databaseToUse),
      formatManager (formatsToUse),
      engine (engineToUse),
      analysisRunning (analysisRunningFlag)
{
}

RmsBackfillJob::~RmsBackfillJob()
{
    // The owner stops it first (ThreadStopping); this wait never kills it.
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

bool RmsBackfillJob::isBusy() const
{
    // Asked to exit: the engine and the flag may be on their way out, so neither is read.
    return ! threadShouldExit() && isBusy (engine, analysisRunning);
}

bool RmsBackfillJob::isBusy (AudioEngine* audio, const std::atomic<bool>* analysisFlag)
{
    // The user working the window counts too: the message thread then has the cores first.
    if (UserActivity::isRecent())
        return true;
    if (audio != nullptr && audio->isSounding())
        return true;
    return analysisFlag != nullptr && analysisFlag->load();
}

void RmsBackfillJob::run()
{
    // Below the message and audio threads for its whole life: it reads every pending file.
    WorkerPriority::lowerCurrentThread (WorkerPriority::Level::library, nullptr); // named by its juce::Thread
    if (threadShouldExit() || database == nullptr)
        return;

    // Files since the last busy test; carried across batches on purpose.
    int sinceTest = 0;
    // The id of the last measured row.
    int cursor = 0;

    // The ids of the last batch that was worked through to its end. Meeting them again
    // means none of their levels could be stored (a read-only or failing database): the
    // job ends rather than reading the same files over and over.
    std::vector<int> lastFinishedIds;

    // Levels are stored by id: none of them may land in a library wiped meanwhile.
    const int generation = database->getLibraryGeneration();
    std::vector<std::pair<int, float>> measured;
    const auto store = [&]
    {
        if (! measured.empty())
            database->writeIfLibrary (generation, [&] { database->updateSampleRmsBatch (measured); });
        measured.clear();
    };

    for (;;)
    {
        if (isBusy())
        {
            wait (busyWaitMs);
            sinceTest = 0;
            if (threadShouldExit())
                return;
            continue;
        }

        // From the last measured row on: no batch reads the whole table again.
        const auto batch = database->getFilesNeedingRmsBackfill (batchSize, cursor, [this] { return threadShouldExit(); });
        if (batch.empty() || threadShouldExit())
            return;

        std::vector<int> ids;
        ids.reserve (batch.size());
        for (const auto& entry : batch)
            ids.push_back (entry.first);
        if (ids == lastFinishedIds)
            return;

        bool finished = true;
        for (const auto& [id, path] : batch)
        {
            if (threadShouldExit())
                return store();

            if (sinceTest < filesBetweenBusyTests - 1)
            {
                ++sinceTest;
            }
            else
            {
                if (isBusy())
                {
                    finished = false;
                    break; // to the wait at the top of the loop
                }
                sinceTest = 0;
            }

            const auto level = measureFile (path);
            if (! level.has_value())
                return store();
            measured.emplace_back (id, *level);
            cursor = id;
        }

        store();
        if (finished)
            lastFinishedIds = std::move (ids);
    }
}

std::optional<float> RmsBackfillJob::measureFile (const juce::String& path)
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    const juce::File file (path);
    if (formatManager != nullptr && juce::File::isAbsolutePath (path) && file.existsAsFile())
        reader = AudioFileOpener::createReader (*formatManager, file);

    if (reader == nullptr || reader->lengthInSamples <= 0)
        return markerLevel;

    if (testHookBeforeRead)
        testHookBeforeRead();
    const auto frames = juce::jmin (reader->lengthInSamples, (juce::int64) (reader->sampleRate * maxSeconds));
    const auto measured = measureLevel (*reader, frames, [this] { return threadShouldExit(); });

    // Asked to exit mid-file: a partial level would be wrong, so nothing is written.
    if (! measured.completed || threadShouldExit())
        return std::nullopt;

    return measured.level > levelFloor ? measured.level : markerLevel;
}

RmsBackfillJob::LevelMeasure RmsBackfillJob::measureLevel (juce::AudioFormatReader& reader, juce::int64 maxFrames,
                                                           const std::function<bool()>& shouldStop)
{
    LevelMeasure result;
    const int channels = juce::jmin ((int) reader.numChannels, maxChannels);
    const juce::int64 total = juce::jmin (maxFrames, reader.lengthInSamples);
    if (channels <= 0 || total <= 0)
        return result;

    juce::AudioBuffer<float> buffer (channels, blockFrames);
    double sumSquares = 0.0;
    juce::int64 framesRead = 0;

    for (juce::int64 position = 0; position < total; position += blockFrames)
    {
        if (shouldStop && shouldStop())
        {
            result.completed = false;
            return result;
        }

        const int n = (int) juce::jmin<juce::int64> (total - position, blockFrames);
        buffer.clear();
        reader.read (&buffer, 0, n, position, true, reader.numChannels >= 2);

        for (int ch = 0; ch < channels; ++ch)
        {
            const float* samples = buffer.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
                if (std::isfinite (samples[i]))
                    sumSquares += (double) samples[i] * (double) samples[i];
        }
        framesRead += n;
    }

    if (framesRead > 0)
        result.level = (float) std::sqrt (sumSquares / ((double) channels * (double) framesRead));
    return result;
}
