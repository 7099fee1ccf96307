/*
 * Queues database writes of sample edits so that just the newest edit of each key gets written. A
 * save call wraps copies of its arguments in a closure, write stores it in the shared map and
 * queues a job holding the key and sequence, and writeNewest looks the edit up, runs it and
 * removes it. Code that needs both locks takes writeMutex before mutex; the reverse order could
 * deadlock.
 */
#include "SampleEditWriter.h"

#include "Database/DatabaseManager.h"

namespace
{
class WriteJob : public juce::ThreadPoolJob
{
public:
    WriteJob (const juce::String& name, std::function<void()> work) : juce::ThreadPoolJob (name), body (std::move (work)) {}
    JobStatus runJob() override
    {
        body();
        return jobHasFinished;
    }

private:
    std::function<void()> body;
};
} // namespace

SampleEditWriter::SampleEditWriter (DatabaseManager& databaseToUse, juce::ThreadPool& poolToUse,
                                    std::shared_ptr<BackgroundWorkGuard> guardToUse)
    : database (databaseToUse), pool (poolToUse), guard (std::move (guardToUse))
{
}

void SampleEditWriter::saveLoopPoints (int sampleId, double startSeconds, double endSeconds)
{
    write ("loop:" + juce::String (sampleId), "save-loop",
           [sampleId, startSeconds, endSeconds] (DatabaseManager& db) { db.editStates.saveLoopPoints (sampleId, startSeconds, endSeconds); });
}

void SampleEditWriter::saveTransients (int sampleId, const std::vector<double>& positions, float threshold, int mode)
{
    // The positions go along a second time, beside the closure, so that waitingTransients can hand
    // them out before they are written.
    write (transientsKey (sampleId, threshold, mode), "save-transients",
           [sampleId, positions, threshold, mode] (DatabaseManager& db)
           { db.editStates.saveTransients (sampleId, positions, threshold, mode, true); },
           positions);
}

// Sample 7 with threshold 0.5 and mode 1 gives "transients:7:0.500000:1".
juce::String SampleEditWriter::transientsKey (int sampleId, float threshold, int mode)
{
    // Lists of other thresholds or modes are other rows: they never supersede this one.
    return "transients:" + juce::String (sampleId) + ":" + juce::String (threshold, 6) + ":" + juce::String (mode);
}

std::function<std::optional<std::vector<double>> (int, float, int)> SampleEditWriter::waitingTransients() const
{
    // Holds the shared state by shared_ptr but the database by plain pointer, so the database must
    // outlive the returned function.
    return [s = shared, db = &database] (int sampleId, float threshold, int mode) -> std::optional<std::vector<double>>
    {
        std::lock_guard<std::mutex> lock (s->mutex);
        const auto it = s->newest.find (transientsKey (sampleId, threshold, mode));
        if (it == s->newest.end() || it->second.libraryGeneration != db->getLibraryGeneration())
            return std::nullopt;
        return it->second.transients;
    };
}

void SampleEditWriter::write (const juce::String& key, const juce::String& jobName, std::function<void (DatabaseManager&)> body,
                              std::optional<std::vector<double>> transients)
{
    juce::uint64 sequence = 0;
    {
        std::lock_guard<std::mutex> lock (shared->mutex);
        sequence = ++shared->nextSequence;
        // Replaces any waiting edit of this key. If loop points of sample 7 are saved twice before
        // a job runs, as sequences 1 and 2, the first job finds 2 in the map and does nothing, and
        // the second writes.
        shared->newest[key] = { sequence, std::move (body), database.getLibraryGeneration(), std::move (transients) };
        ++shared->pending;
    }

    pool.addJob (new WriteJob (jobName, [s = shared, g = guard, db = &database, key, sequence]
                               {
                                   // Taken first and so released last: the token is held until the
                                   // write is over and both locks are free.
                                   auto token = BackgroundWorkGuard::tryEnter (g);
                                   std::lock_guard<std::mutex> writing (s->writeMutex);
                                   {
                                       std::lock_guard<std::mutex> lock (s->mutex);
                                       // Counted down before the write and also when the token was
                                       // refused, so a count of zero can be seen while the last
                                       // write is still running.
                                       --s->pending;
                                   }
                                   // After shutdown the edit waits for flush.
                                   if (token)
                                       writeNewest (*s, *db, key, sequence);
                               }),
                 true);
}

bool SampleEditWriter::writeNewest (Shared& s, DatabaseManager& db, const juce::String& key, juce::uint64 sequence)
{
    std::function<void (DatabaseManager&)> body;
    juce::uint64 taken = 0;
    int generation = 0;
    {
        std::lock_guard<std::mutex> lock (s.mutex);
        const auto it = s.newest.find (key);
        // Sequences start at 1, which leaves 0 free for flush to mean whichever edit is there.
        if (it == s.newest.end() || (sequence != 0 && it->second.sequence != sequence))
            return false;
        // Copied out so the map's lock is free during the write; a save arriving meanwhile may
        // replace the entry.
        body = it->second.body;
        taken = it->second.sequence;
        generation = it->second.libraryGeneration;
    }

    bool written = false;
    try
    {
        written = db.writeIfLibrary (generation, [&] { body (db); });
    }
    catch (...)
    {
    }

    // Removed only when no newer edit came meanwhile; that one's own job writes it.
    std::lock_guard<std::mutex> lock (s.mutex);
    // The entry goes even when nothing was written; flush loops until the map is empty and would
    // otherwise meet the same edit forever.
    if (const auto it = s.newest.find (key); it != s.newest.end() && it->second.sequence == taken)
        s.newest.erase (it);
    return written;
}

int SampleEditWriter::flush()
{
    // Waits for a job in the middle of a write, then keeps other jobs from writing until the map
    // is empty.
    std::lock_guard<std::mutex> writing (shared->writeMutex);
    int written = 0;
    for (;;)
    {
        juce::String key;
        {
            std::lock_guard<std::mutex> lock (shared->mutex);
            if (shared->newest.empty())
                return written;
            // Copied, since the lock ends with this block and writeNewest takes the same
            // non-recursive mutex itself.
            key = shared->newest.begin()->first;
        }
        if (writeNewest (*shared, database, key, 0))
            ++written;
    }
}

int SampleEditWriter::pendingCount() const
{
    std::lock_guard<std::mutex> lock (shared->mutex);
    return shared->pending;
}
