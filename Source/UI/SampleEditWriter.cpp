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
    // Lists of other thresholds or modes are other rows: they never supersede this one.
    write ("transients:" + juce::String (sampleId) + ":" + juce::String (threshold, 6) + ":" + juce::String (mode),
           "save-transients",
           [sampleId, positions, threshold, mode] (DatabaseManager& db)
           { db.editStates.saveTransients (sampleId, positions, threshold, mode, true); });
}

void SampleEditWriter::write (const juce::String& key, const juce::String& jobName, std::function<void (DatabaseManager&)> body)
{
    juce::uint64 sequence = 0;
    {
        std::lock_guard<std::mutex> lock (shared->mutex);
        sequence = ++shared->nextSequence;
        shared->newest[key] = { sequence, std::move (body) };
        ++shared->pending;
    }

    pool.addJob (new WriteJob (jobName, [s = shared, g = guard, db = &database, key, sequence]
                               {
                                   auto token = BackgroundWorkGuard::tryEnter (g);
                                   std::lock_guard<std::mutex> lock (s->mutex);
                                   --s->pending;
                                   const auto it = s->newest.find (key);
                                   // After shutdown the edit waits for flush.
                                   if (! token || it == s->newest.end() || it->second.sequence != sequence)
                                       return;
                                   run (*s, *db, it);
                               }),
                 true);
}

void SampleEditWriter::run (Shared& s, DatabaseManager& db, std::map<juce::String, Edit>::iterator it)
{
    try
    {
        it->second.body (db);
    }
    catch (...)
    {
    }
    s.newest.erase (it);
}

int SampleEditWriter::flush()
{
    std::lock_guard<std::mutex> lock (shared->mutex);
    int written = 0;
    while (! shared->newest.empty())
    {
        run (*shared, database, shared->newest.begin());
        ++written;
    }
    return written;
}

int SampleEditWriter::pendingCount() const
{
    std::lock_guard<std::mutex> lock (shared->mutex);
    return shared->pending;
}
