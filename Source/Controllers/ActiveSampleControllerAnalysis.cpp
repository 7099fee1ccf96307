// The background halves of ActiveSampleController: the transient and level analysis of
// the active file (browser pool) and the library RMS job (analysis pool).

#include "ActiveSampleController.h"
#include "Audio/AudioFileOpener.h"

#include "Analysis/EnergyTransientDetector.h"
#include "Audio/RmsBackfillJob.h"
#include "Database/DatabaseManager.h"

#include <cmath>

namespace
{
// Linear level, about -80 dB. An RMS at or below it counts as not measured: it is not written to
// the library, and a library value that low makes the cached path ask for a new measurement.
constexpr float levelFloor = 0.0001f;
// With 256-frame hops the walk pauses after each 5120 frames.
constexpr int hopsBetweenPauses = 20;

// A missing format manager gives the same null reader as a file that cannot be opened, so callers
// need only one check.
std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager* formats, const juce::File& file)
{
    if (formats == nullptr)
        return {};
    return AudioFileOpener::createReader (*formats, file);
}
} // namespace

// A stop request returns the peak found so far, which looks like a finished one. Callers that pass
// `stop` must test their own condition again before they use the value.
float ActiveSampleController::readPeakLevel (juce::AudioFormatReader& reader, const std::function<bool()>& stop)
{
    // The clamp matches the size of `ranges` below; more channels would write past its end.
    const int channels = juce::jmin ((int) reader.numChannels, 8);
    if (reader.lengthInSamples <= 0 || channels <= 0)
        return 0.0f;

    // In slices, so an hour of audio can be given up between them.
    constexpr juce::int64 slice = 1 << 20;
    float peak = 0.0f;
    // The last slice is cut to what remains: 2,500,000 samples are read as 1,048,576 twice and
    // then 402,848.
    for (juce::int64 start = 0; start < reader.lengthInSamples; start += slice)
    {
        if (stop && stop())
            return peak;
        juce::Range<float> ranges[8];
        reader.readMaxLevels (start, juce::jmin (slice, reader.lengthInSamples - start), ranges, channels);
        for (int ch = 0; ch < channels; ++ch)
        {
            // The larger magnitude of the two extremes: a range of -0.8 to 0.5 gives 0.8.
            const float level = juce::jmax (-ranges[ch].getStart(), ranges[ch].getEnd());
            // An infinite level would otherwise stay the peak for the rest of the file.
            if (std::isfinite (level))
                peak = juce::jmax (peak, level);
        }
    }
    return peak;
}

// Ends in one of three ways: stored markers plus a new peak, a full walk whose findings are stored
// and posted, or a bare failure. A job that is no longer current returns without posting.
void ActiveSampleController::runAnalysisJob (const AnalysisRequest& request, std::shared_ptr<SharedState> shared,
                                             std::shared_ptr<BackgroundWorkGuard> guard, DatabaseManager* database,
                                             juce::AudioFormatManager* formatManager,
                                             juce::WeakReference<ActiveSampleController> self)
{
    auto token = BackgroundWorkGuard::tryEnter (guard);
    if (! token)
        return;

    // Shutdown is tested again inside the message, since it can begin after the job has posted.
    // The weak reference is resolved only there, on the message thread, and gives null once the
    // controller has gone.
    auto post = [&] (AnalysisResult result)
    {
        if (testHookBeforeResult)
            testHookBeforeResult();
        juce::MessageManager::callAsync ([self, guard, result = std::move (result)]() mutable
        {
            if (guard->isShuttingDown())
                return;
            if (auto* controller = self.get())
                controller->applyAnalysisResult (result);
        });
    };

    // Its pool asks it to end at quit and at "Remove ALL", which also raises the library's
    // generation: the walk of an hour-long file would otherwise hold either for seconds.
    auto* const job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    // `job` is null when this runs outside a pool thread, and that condition is then skipped.
    auto isCurrent = [&]
    {
        return ! guard->isShuttingDown() && shared->generation.load() == request.generation
               && (job == nullptr || ! job->shouldExit())
               && (database == nullptr || database->getLibraryGeneration() == request.libraryGeneration);
    };
    const auto stop = [&] { return ! isCurrent(); };

    // Cached markers spare the walk; only the peak is read again. The user's edit still on its
    // way is newer than the library's list, and is looked for first: once it leaves the queue
    // it is in the library.
    if (request.sampleId >= 0 && database != nullptr)
    {
        // A waiting list is paired with true, which marks it as the user's own. An empty list from
        // either source falls through to the full walk.
        const auto waiting = request.editedTransientsWaiting
                                 ? request.editedTransientsWaiting (request.sampleId, request.threshold, request.mode)
                                 : std::nullopt;
        auto cached = waiting.has_value() ? std::make_pair (*waiting, true)
                                          : database->editStates.getTransients (request.sampleId, request.threshold, request.mode);
        if (! cached.first.empty())
        {
            float peak = 0.0f;
            // If the file cannot be opened, the peak stays 0 and the markers are still handed
            // back.
            if (auto reader = openReader (formatManager, request.file))
                peak = readPeakLevel (*reader, stop);
            if (! isCurrent())
                return;

            // This path reads no samples for an RMS, so a missing one is left to the library job.
            // The request goes through the message thread because queuing it needs the controller
            // and its analysis pool hook.
            if (request.libraryRms <= levelFloor)
            {
                const int id = request.sampleId;
                const auto file = request.file;
                juce::MessageManager::callAsync ([self, guard, id, file, library = request.libraryGeneration]
                {
                    if (guard->isShuttingDown())
                        return;
                    if (auto* controller = self.get())
                        controller->queueLibraryRmsJob (id, file, library);
                });
            }

            AnalysisResult result;
            result.generation = request.generation;
            result.transients = std::move (cached.first);
            result.edited = cached.second;
            result.transientEdits = request.transientEdits;
            result.peak = peak;
            result.rms = request.libraryRms;
            result.threshold = request.threshold;
            post (std::move (result));
            return;
        }
    }

    auto reader = openReader (formatManager, request.file);
    if (reader == nullptr)
    {
        // Only the generation and the flag are set; the levels and markers keep their defaults and
        // mean nothing here.
        AnalysisResult failure;
        failure.generation = request.generation;
        failure.failed = true;
        post (std::move (failure));
        return;
    }

    if (! isCurrent())
        return;

    const float peak = readPeakLevel (*reader, stop);
    if (! isCurrent())
        return;

    // The detector works with a threshold between 0.01 and 1, so a request of 0 runs at 0.01.
    // Markers are stored and looked up under the unclamped request value, so both sides must keep
    // using that one.
    EnergyTransientDetector detector (juce::jmax (reader->sampleRate, 1.0),
                                      juce::jlimit (0.001f, 1.0f, juce::jmax (request.threshold, 0.01f)),
                                      request.mode);

    const int channels = juce::jmax (1, (int) reader->numChannels);
    // Channels are averaged, not summed: 0.6 and 0.2 give 0.4, so the RMS does not grow with the
    // channel count.
    const float channelScale = 1.0f / (float) channels;
    const juce::int64 length = reader->lengthInSamples;
    juce::AudioBuffer<float> buffer (channels, hopFrames);
    std::vector<float> mono ((size_t) hopFrames, 0.0f);
    std::vector<double> found;

    double sumSquares = 0.0;
    juce::int64 framesRead = 0;
    int hops = 0;

    for (juce::int64 position = 0; position < length; position += hopFrames)
    {
        // A walk cut short leaves no trace: a partial list would pass for a complete one.
        if (! isCurrent())
            return;
        if (testHookEachHop)
            testHookEachHop();

        // The last hop may be short: 1000 frames give three hops of 256 and one of 232.
        const int n = (int) juce::jmin<juce::int64> (length - position, hopFrames);
        buffer.clear();
        reader->read (&buffer, 0, n, position, true, reader->numChannels >= 2);

        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;
            for (int ch = 0; ch < channels; ++ch)
                sum += buffer.getSample (ch, i);
            float value = sum * channelScale;
            // A single NaN would make `sumSquares` NaN for the whole file.
            if (! std::isfinite (value))
                value = 0.0f;
            mono[(size_t) i] = value;
            sumSquares += (double) value * (double) value;
        }
        // The detector is given a full hop each time. Without this, a last hop of 232 frames would
        // end in 24 samples of the hop before.
        std::fill (mono.begin() + n, mono.end(), 0.0f);

        double onset = 0.0;
        if (detector.processHop (mono.data(), hopFrames, position, onset))
            found.push_back (onset);

        if (++hops % hopsBetweenPauses == 0)
            juce::Thread::sleep (1);

        // Counts real frames only, so the zero padding does not lower the RMS.
        framesRead += n;
    }

    const float rms = framesRead > 0 ? (float) std::sqrt (sumSquares / (double) framesRead) : 0.0f;

    // Runs even if another sample was loaded during the last hop: the walk is complete and its
    // findings belong to the sample id, not to what is on screen. Only the post below depends on
    // the job still being current.
    if (request.sampleId >= 0 && database != nullptr)
        database->writeIfLibrary (request.libraryGeneration, [&]
        {
            // Checked under the write: a user's edit made before this point is written after it.
            if (! found.empty() && shared->transientEdits.load() == request.transientEdits)
                database->editStates.saveTransients (request.sampleId, found, request.threshold, request.mode, false);
            if (rms > levelFloor)
                database->updateSampleRms (request.sampleId, rms);
        });

    if (! isCurrent())
        return;

    AnalysisResult result;
    result.generation = request.generation;
    result.transients = std::move (found);
    result.peak = peak;
    result.rms = rms;
    result.threshold = request.threshold;
    result.transientEdits = request.transientEdits;
    post (std::move (result));
}

// Does not look at the active sample's generation, so loading another sample does not end it. Its
// result goes to the library only; nothing is posted to the controller.
void ActiveSampleController::runLibraryRmsJob (int sampleId, const juce::File& file, std::shared_ptr<BackgroundWorkGuard> guard,
                                               DatabaseManager* database, juce::AudioFormatManager* formatManager,
                                               int libraryGeneration)
{
    auto token = BackgroundWorkGuard::tryEnter (guard);
    if (! token || database == nullptr)
        return;

    auto reader = openReader (formatManager, file);
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return;

    auto* const job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    const auto measured = RmsBackfillJob::measureLevel (*reader, reader->lengthInSamples, [&]
    {
        return guard->isShuttingDown() || (job != nullptr && job->shouldExit())
               || database->getLibraryGeneration() != libraryGeneration;
    });
    // An interrupted measurement covers only part of the file and is discarded. The library is
    // checked once more with the write, as a wipe can come after the last stop test.
    if (measured.completed && measured.level > levelFloor)
        database->writeIfLibrary (libraryGeneration, [&] { database->updateSampleRms (sampleId, measured.level); });
}
