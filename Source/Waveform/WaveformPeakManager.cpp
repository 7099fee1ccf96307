#include "WaveformPeakManager.h"
#include "Audio/AudioFileOpener.h"
#include "Platform/AppPaths.h"

#include "Database/DatabaseManager.h"
#include "Platform/SafeFileOps.h"
#include "Waveform/PeakFileSweep.h"
#include "Platform/PoolJobs.h"

#include <algorithm>
#include <limits>

#include <sys/stat.h>

namespace
{
const juce::String decodeJobName { "WfDecode" };
constexpr const char* peakFileExtension = ".vhpk";

// Which file a path names: every write puts a new one in place, so this tells one write's
// file from a later one's.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
    bool operator== (const FileIdentity& o) const { return known && o.known && device == o.device && inode == o.inode; }
};

FileIdentity identityOf (const juce::String& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode))
        return {};
    return { st.st_dev, st.st_ino, true };
}

// Deletes the file at path only while it is the one `written` names. It is set aside
// first and looked at there, so a newer file renamed onto the path meanwhile is never
// deleted unseen.
void deleteIfStill (const juce::String& path, const FileIdentity& written)
{
    if (! (identityOf (path) == written))
        return;
    const juce::File aside (path + ".retired-" + juce::String (juce::Time::getHighResolutionTicks()));
    if (SafeFileOps::moveNoReplace (juce::File (path), aside).failed())
        return;
    if (identityOf (aside.getFullPathName()) == written)
        aside.deleteFile();
    // Another write's file goes back, unless a newer one still is there by now.
    else if (SafeFileOps::moveNoReplace (aside, juce::File (path)).failed())
        aside.deleteFile();
}
} // namespace

WaveformPeakManager::WaveformPeakManager (DatabaseManager& dbToUse, juce::AudioFormatManager& formats,
                                          juce::ThreadPool& poolToUse, std::shared_ptr<BackgroundWorkGuard> guardToUse,
                                          juce::File folder, int maxEntries, juce::int64 maxBytes)
    : db (dbToUse),
      formatManager (formats),
      pool (poolToUse),
      guard (std::move (guardToUse)),
      cache (maxEntries, maxBytes),
      cacheDir (std::move (folder))
{
    // A folder that cannot be made leaves the file store out (empty paths).
    if (cacheDir != juce::File())
        AppPaths::createPrivateFolder (cacheDir);
}

WaveformPeakManager::~WaveformPeakManager() = default;

juce::String WaveformPeakManager::fileCachePathForId (juce::int64 sampleId) const
{
    if (cacheDir == juce::File() || ! cacheDir.isDirectory())
        return {};
    return cacheDir.getChildFile (juce::String (sampleId) + peakFileExtension).getFullPathName();
}

juce::String WaveformPeakManager::saveToFileCache (juce::int64 sampleId, const WaveformPeakPyramid& pyramid) const
{
    const auto path = fileCachePathForId (sampleId);
    return path.isNotEmpty() && pyramid.saveToFile (path.toStdString()) ? path : juce::String();
}

void WaveformPeakManager::saveToWarmCache (juce::int64 sampleId, const WaveformPeakPyramid& pyramid)
{
    if (sampleId < std::numeric_limits<int>::min() || sampleId > std::numeric_limits<int>::max())
        return;

    const auto bytes = pyramid.saveToBlob();
    db.peakPyramids.saveBlob ((int) sampleId, bytes.data(), (juce::int64) bytes.size());

    if (evictRunning->exchange (true))
        return;

    // Lowered when the job goes, run or not: a queue emptied before it ran ("Remove ALL")
    // must not leave every later eviction waiting for it.
    struct Lowered
    {
        explicit Lowered (std::shared_ptr<std::atomic<bool>> f) : flag (std::move (f)) {}
        ~Lowered() { *flag = false; }
        std::shared_ptr<std::atomic<bool>> flag;
    };
    PoolJobs::add (pool, [this, g = guard, running = std::make_shared<Lowered> (evictRunning)]
                         {
                             if (auto token = BackgroundWorkGuard::tryEnter (g))
                             {
                                 try
                                 {
                                     db.peakPyramids.evictOldest (databaseBudgetBytes);
                                 }
                                 catch (...)
                                 {
                                 }
                             }
                         });
}

void WaveformPeakManager::removeLeftoversOfEarlierRuns()
{
    if (cacheDir == juce::File())
        return;
    PoolJobs::add (pool, [folder = cacheDir, g = guard]
                         {
                             if (auto token = BackgroundWorkGuard::tryEnter (g))
                                 PeakFileSweep::removeLeftovers (folder, [&g] { return g->isShuttingDown(); });
                         });
}

//==============================================================================
void WaveformPeakManager::removeQueuedDecodes()
{
    // Only this manager's decode jobs that have not started: deletions and evictions stay.
    struct Selector : juce::ThreadPool::JobSelector
    {
        const std::atomic<int>* counter = nullptr;
        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            auto* decode = dynamic_cast<LIFOThreadPoolJob*> (job);
            return decode != nullptr && ! decode->isRunning() && decode->getGenerationRef() == counter
                   && decode->getJobName() == decodeJobName;
        }
    };
    Selector selector;
    selector.counter = &generation;
    pool.removeAllJobs (false, 0, &selector);
}

void WaveformPeakManager::requestPyramid (juce::int64 sampleId, const juce::File& audioFile, Callback callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto hit = cache.get (sampleId))
    {
        ++stats.memoryHits;
        if (callback)
            callback (sampleId, std::move (hit));
        return;
    }

    const int g = ++generation;
    removeQueuedDecodes();

    auto work = [this, sampleId, file = audioFile, g, callback = std::move (callback),
                 library = db.getLibraryGeneration()] (const LIFOThreadPoolJob& job)
    {
        try
        {
            decodeWorker (job, sampleId, file, g, callback, library);
        }
        catch (...)
        {
        }
    };
    pool.addJob (new LIFOThreadPoolJob (decodeJobName, &generation, g, std::move (work)), true);
}

void WaveformPeakManager::prefetchPeakFiles (std::vector<juce::int64> samples)
{
    JUCE_ASSERT_MESSAGE_THREAD

    samples.erase (std::remove_if (samples.begin(), samples.end(), [this] (juce::int64 id) { return cache.get (id) != nullptr; }),
                   samples.end());
    const int mine = ++prefetchGeneration;
    if (samples.empty())
        return;

    const int forgotten = forgetCount.load();
    PoolJobs::add (pool, [this, g = guard, mine, forgotten, samples = std::move (samples)]
                         {
                             auto token = BackgroundWorkGuard::tryEnter (g);
                             if (! token)
                                 return;
                             for (const auto sampleId : samples)
                             {
                                 if (prefetchGeneration.load() != mine || g->isShuttingDown())
                                     return;
                                 const auto path = isDeletionPending (sampleId) ? juce::String() : fileCachePathForId (sampleId);
                                 if (path.isEmpty() || ! juce::File (path).existsAsFile())
                                     continue;
                                 try
                                 {
                                     if (auto fromFile = WaveformPeakPyramid::loadFromFile (path.toStdString()))
                                     {
                                         std::lock_guard<std::mutex> lock (storeMutex);
                                         if (forgetCount.load() == forgotten && ! isDeletionPending (sampleId))
                                             cache.put (sampleId, std::shared_ptr<const WaveformPeakPyramid> (std::move (fromFile)));
                                     }
                                 }
                                 catch (...)
                                 {
                                 }
                             }
                         });
}

void WaveformPeakManager::deliver (const Callback& callback, juce::int64 sampleId,
                                   std::shared_ptr<const WaveformPeakPyramid> pyramid)
{
    ++stats.deliveries;
    juce::MessageManager::callAsync ([callback, sampleId, pyramid = std::move (pyramid)]
                                     {
                                         if (callback)
                                             callback (sampleId, pyramid);
                                     });
}

bool WaveformPeakManager::isDeletionPending (juce::int64 sampleId) const
{
    std::lock_guard<std::mutex> lock (pendingDeletions->mutex);
    return pendingDeletions->ids.count (sampleId) > 0;
}

void WaveformPeakManager::decodeWorker (const LIFOThreadPoolJob& job, juce::int64 sampleId, const juce::File& file,
                                        int g, const Callback& callback, int libraryGeneration)
{
    auto token = BackgroundWorkGuard::tryEnter (guard);
    if (! token)
        return;
    const auto isCurrent = [this, g, &job] { return generation.load() == g && ! job.shouldExit(); };
    if (! isCurrent())
        return;

    const auto path = isDeletionPending (sampleId) ? juce::String() : fileCachePathForId (sampleId);
    if (path.isNotEmpty())
    {
        const juce::File peakFile (path);
        if (peakFile.existsAsFile())
        {
            if (auto fromFile = WaveformPeakPyramid::loadFromFile (path.toStdString()))
            {
                std::shared_ptr<const WaveformPeakPyramid> pyramid = std::move (fromFile);
                {
                    std::lock_guard<std::mutex> lock (storeMutex);
                    if (! isCurrent())
                        return;
                    cache.put (sampleId, pyramid);
                }
                ++stats.fileHits;
                deliver (callback, sampleId, std::move (pyramid));
                return;
            }
            // Unreadable: it is rebuilt below and written again.
            peakFile.deleteFile();
        }
    }

    if (! isCurrent())
        return;

    const bool idFitsDatabase = sampleId >= std::numeric_limits<int>::min() && sampleId <= std::numeric_limits<int>::max();
    if (idFitsDatabase && ! isDeletionPending (sampleId))
    {
        const auto blob = db.peakPyramids.getBlob ((int) sampleId);
        if (! blob.empty())
        {
            if (auto fromBlob = WaveformPeakPyramid::loadFromBlob (blob.data(), blob.size()))
            {
                std::shared_ptr<const WaveformPeakPyramid> pyramid = std::move (fromBlob);
                {
                    std::lock_guard<std::mutex> lock (storeMutex);
                    if (! isCurrent())
                        return;
                    cache.put (sampleId, pyramid);
                }
                ++stats.blobHits;
                deliver (callback, sampleId, std::move (pyramid));
                return;
            }
            db.peakPyramids.deleteBlob ((int) sampleId);
        }
    }

    if (! isCurrent())
        return;

    auto reader = AudioFileOpener::createReader (formatManager, file);
    if (reader == nullptr)
    {
        ++stats.decodeFailures;
        deliver (callback, sampleId, nullptr);
        return;
    }
    if (! isCurrent())
        return;

    ++stats.decodes;
    auto pyramid = buildWaveformPeakPyramidFromReader (*reader, baseSamplesPerPeak, [&isCurrent] { return ! isCurrent(); });
    reader.reset();

    if (pyramid == nullptr)
    {
        if (! isCurrent())
            return;
        ++stats.decodeFailures;
        deliver (callback, sampleId, nullptr);
        return;
    }

    {
        // Published under the lock: an invalidation either comes first (and this stores
        // nothing) or finds the write in flight and marks it stale.
        std::lock_guard<std::mutex> lock (storeMutex);
        if (! isCurrent())
            return;
        cache.put (sampleId, pyramid);
        writesInFlight.insert (sampleId);
    }
    deliver (callback, sampleId, pyramid);

    // The blob and the file are written outside the lock (they can take long behind a busy
    // database writer or for an hour of audio), so invalidations never wait for them.
    const bool deletionPending = isDeletionPending (sampleId);
    bool wroteBlob = false;
    juce::String filePath;
    FileIdentity fileWritten;
    if (! deletionPending)
    {
        try
        {
            if (onWriteStarting)
                onWriteStarting (sampleId);
            // "Remove ALL" since the request: the id names another sample now.
            if (db.writeIfLibrary (libraryGeneration, [&] { saveToWarmCache (sampleId, *pyramid); }))
            {
                wroteBlob = idFitsDatabase;
                filePath = saveToFileCache (sampleId, *pyramid);
                fileWritten = identityOf (filePath);
            }
        }
        catch (...)
        {
        }
    }

    bool stale = false;
    {
        std::lock_guard<std::mutex> lock (storeMutex);
        if (auto it = writesInFlight.find (sampleId); it != writesInFlight.end())
            writesInFlight.erase (it);
        stale = staleWrites.erase (sampleId) > 0 && ! deletionPending;
    }
    if (! stale)
        return;
    // Invalidated or wiped while writing: what this job wrote describes the old file, and
    // only that goes. After a wipe the path and the id belong to the new library, whose
    // peaks for the same id are another sample's. Outside the lock: the blob waits for the
    // writer.
    try
    {
        deleteIfStill (filePath, fileWritten);
        if (wroteBlob)
            db.writeIfLibrary (libraryGeneration, [&] { db.peakPyramids.deleteBlob ((int) sampleId); });
    }
    catch (...)
    {
    }
}

//==============================================================================
void WaveformPeakManager::invalidate (juce::int64 sampleId)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Freed on the pool: an hour's pyramid is tens of megabytes to give back.
    std::shared_ptr<const WaveformPeakPyramid> dropped;
    {
        std::lock_guard<std::mutex> storeLock (storeMutex);
        ++generation;
        ++forgetCount;
        dropped = cache.take (sampleId);
        if (writesInFlight.count (sampleId) > 0)
            staleWrites.insert (sampleId);
        std::lock_guard<std::mutex> lock (pendingDeletions->mutex);
        pendingDeletions->ids.insert (sampleId);
    }
    // Lifted when the job goes, run or not.
    struct Mark
    {
        Mark (std::shared_ptr<PendingDeletions> p, juce::int64 i) : pending (std::move (p)), id (i) {}
        ~Mark()
        {
            std::lock_guard<std::mutex> lock (pending->mutex);
            if (auto it = pending->ids.find (id); it != pending->ids.end())
                pending->ids.erase (it);
        }
        std::shared_ptr<PendingDeletions> pending;
        juce::int64 id;
        JUCE_DECLARE_NON_COPYABLE (Mark)
    };
    auto mark = std::make_unique<Mark> (pendingDeletions, sampleId);

    // The file is renamed away at once (a large one is slow to delete) and deleted on the
    // pool with the blob; until the blob is gone no request reads it.
    juce::String path;
    if (const auto current = fileCachePathForId (sampleId); current.isNotEmpty() && juce::File (current).existsAsFile())
    {
        const juce::File retired (current + ".retired-" + juce::String (++retiredCount));
        path = SafeFileOps::moveNoReplace (juce::File (current), retired).wasOk() ? retired.getFullPathName() : current;
    }
    PoolJobs::add (pool, [this, sampleId, path, g = guard, dropped = std::move (dropped), mark = std::move (mark)]() mutable
                         {
                             dropped.reset();
                             if (auto token = BackgroundWorkGuard::tryEnter (g))
                             {
                                 try
                                 {
                                     if (path.isNotEmpty())
                                         juce::File (path).deleteFile();
                                     if (sampleId >= std::numeric_limits<int>::min() && sampleId <= std::numeric_limits<int>::max())
                                         db.peakPyramids.deleteBlob ((int) sampleId);
                                 }
                                 catch (...)
                                 {
                                 }
                             }
                             mark.reset();
                         });
}

void WaveformPeakManager::clearAll()
{
    JUCE_ASSERT_MESSAGE_THREAD

    std::vector<std::shared_ptr<const WaveformPeakPyramid>> dropped;
    {
        std::lock_guard<std::mutex> storeLock (storeMutex);
        ++generation;
        ++forgetCount;
        dropped = cache.takeAll();
        staleWrites.insert (writesInFlight.begin(), writesInFlight.end());
    }
    removeQueuedDecodes();

    // One rename here, so no later request reads an old file; the deleting on the pool.
    juce::File retired;
    if (cacheDir != juce::File() && cacheDir.isDirectory())
    {
        retired = cacheDir.getSiblingFile (cacheDir.getFileName() + ".old-" + juce::String (juce::Time::currentTimeMillis()));
        if (SafeFileOps::moveNoReplace (cacheDir, retired).failed())
        {
            for (const auto& entry : juce::RangedDirectoryIterator (cacheDir, false, "*", juce::File::findFiles))
                entry.getFile().deleteFile();
            retired = juce::File();
        }
        else
        {
            cacheDir.createDirectory();
        }
    }
    if (dropped.empty() && retired == juce::File())
        return;
    // One job for both: each job added wakes every pool thread, which on a busy machine can
    // hold the message thread up for a while.
    PoolJobs::add (pool, [dropped = std::move (dropped), retired, g = guard]() mutable
                         {
                             dropped.clear();
                             if (retired != juce::File())
                                 if (auto token = BackgroundWorkGuard::tryEnter (g))
                                     retired.deleteRecursively();
                         });
}
