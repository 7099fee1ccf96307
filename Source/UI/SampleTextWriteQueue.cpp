/*
 * Collects edit texts in a map under a short lock and drains it into the database through
 * writeAll, which pool jobs and flush share. A drain takes whatever is waiting, so after a burst
 * the first job may do all the work and the later ones find the map empty. Written texts go into a
 * second map, from which newestText can still answer when nothing is waiting. Each text carries
 * the library generation it was queued in, and both the write and that later lookup depend on it.
 */
#include "SampleTextWriteQueue.h"

#include "Database/DatabaseManager.h"
#include "Platform/PoolJobs.h"

SampleTextWriteQueue::SampleTextWriteQueue (DatabaseManager& databaseToUse, juce::ThreadPool& poolToUse,
                                            std::shared_ptr<BackgroundWorkGuard> guardToUse)
    : database (databaseToUse), pool (poolToUse), guard (std::move (guardToUse))
{
}

void SampleTextWriteQueue::queue (Kind kind, int sampleId, const juce::String& text)
{
    {
        std::lock_guard<std::mutex> lock (shared->mutex);
        // Replaces a text still waiting for the same kind and sample. The generation is read now,
        // not at write time, so the text stays tied to the library it was committed in.
        shared->texts[{ (int) kind, sampleId }] = { text, database.getLibraryGeneration() };
    }

    // The job shares ownership of the state and the guard but holds the database as a plain
    // pointer, so it may use it only while it has the guard's token.
    PoolJobs::add (pool, [s = shared, g = guard, db = &database]
                         {
                             // Once the owner shuts down the texts stay for its own flush.
                             if (auto token = BackgroundWorkGuard::tryEnter (g))
                                 writeAll (*s, *db);
                         });
}

std::optional<juce::String> SampleTextWriteQueue::pendingText (Kind kind, int sampleId) const
{
    std::lock_guard<std::mutex> lock (shared->mutex);
    if (auto it = shared->texts.find ({ (int) kind, sampleId }); it != shared->texts.end())
        return it->second.first;
    return std::nullopt;
}

std::optional<juce::String> SampleTextWriteQueue::newestText (Kind kind, int sampleId) const
{
    std::lock_guard<std::mutex> lock (shared->mutex);
    const std::pair<int, int> key { (int) kind, sampleId };
    if (auto it = shared->texts.find (key); it != shared->texts.end())
        return it->second.first;
    if (auto it = shared->written.find (key); it != shared->written.end() && it->second.second == database.getLibraryGeneration())
        return it->second.first;
    return std::nullopt;
}

int SampleTextWriteQueue::flush()
{
    return writeAll (*shared, database);
}

void SampleTextWriteQueue::discardAll()
{
    std::lock_guard<std::mutex> lock (shared->mutex);
    shared->texts.clear();
    shared->written.clear();
}

int SampleTextWriteQueue::writeAll (Shared& s, DatabaseManager& db)
{
    // Held for the whole drain and taken before the state mutex, which is released during the
    // database call so that queue and the readers need not wait for it.
    std::lock_guard<std::mutex> writing (s.writeMutex);
    int written = 0;
    for (;;)
    {
        std::pair<int, int> key;
        std::pair<juce::String, int> text;
        {
            std::lock_guard<std::mutex> lock (s.mutex);
            if (s.texts.empty())
                return written;
            key = s.texts.begin()->first;
            text = s.texts.begin()->second;
        }

        bool wrote = false;
        try
        {
            wrote = db.writeIfLibrary (text.second, [&]
            {
                if (key.first == (int) Kind::clipGain)
                    db.setClipGainJson (key.second, text.first);
                else
                    db.setMarkersJson (key.second, text.first);
            });
        }
        catch (...)
        {
        }
        if (wrote)
            ++written;

        // Removed only once written, and only if no newer text came meanwhile.
        std::lock_guard<std::mutex> lock (s.mutex);
        if (wrote)
            s.written[key] = text;
        if (auto it = s.texts.find (key); it != s.texts.end() && it->second == text)
            s.texts.erase (it);
    }
}
