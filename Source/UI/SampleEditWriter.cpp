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
    write (sampleId, "save-loop",
           [sampleId, startSeconds, endSeconds] (DatabaseManager& db) { db.editStates.saveLoopPoints (sampleId, startSeconds, endSeconds); });
}

void SampleEditWriter::write (int sampleId, const juce::String& jobName, std::function<void (DatabaseManager&)> body)
{
    const int key = sampleId;
    juce::uint64 sequence = 0;
    {
        std::lock_guard<std::mutex> lock (shared->mutex);
        sequence = ++shared->nextSequence;
        shared->newest[key] = sequence;
        ++shared->pending;
    }

    pool.addJob (new WriteJob (jobName, [s = shared, g = guard, db = &database, key, sequence, body = std::move (body)]
                               {
                                   auto token = BackgroundWorkGuard::tryEnter (g);
                                   std::lock_guard<std::mutex> lock (s->mutex);
                                   --s->pending;
                                   const auto it = s->newest.find (key);
                                   if (! token || it == s->newest.end() || it->second != sequence)
                                       return;
                                   try
                                   {
                                       body (*db);
                                   }
                                   catch (...)
                                   {
                                   }
                                   s->newest.erase (it);
                               }),
                 true);
}

int SampleEditWriter::pendingCount() const
{
    std::lock_guard<std::mutex> lock (shared->mutex);
    return shared->pending;
}
