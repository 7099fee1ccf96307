#include "AnalysisManager.h"
#include "Audio/AudioFileOpener.h"

#include "Database/DatabaseManager.h"
#include "Database/SqliteStatement.h"

#if JUCE_LINUX
 #include <sched.h>
#endif

namespace
{
const char* const allFilesSql = "SELECT ID,FILEPATH FROM SAMPLES";
// Unanalysed rows, less those whose file failed before (they come back through
// changedFailures once the file changes). The condition is idx_unanalysed's own, so a
// fully analysed library answers from that index instead of being read whole.
const char* const unanalysedFilesSql = "SELECT ID,FILEPATH FROM SAMPLES WHERE (DUR_MS=0 OR PEAKS_BLOB IS NULL OR FEATURES_BLOB IS NULL)"
                                       " AND ID NOT IN (SELECT SAMPLE_ID FROM ANALYSIS_FAILURES)";
const char* const anyFileSql = "SELECT 1 FROM SAMPLES LIMIT 1";
const char* const anyUnanalysedSql = "SELECT 1 FROM SAMPLES WHERE (DUR_MS=0 OR PEAKS_BLOB IS NULL OR FEATURES_BLOB IS NULL)"
                                     " AND ID NOT IN (SELECT SAMPLE_ID FROM ANALYSIS_FAILURES) LIMIT 1";
// CROSS JOIN keeps the (usually empty) failure list outside: left to itself the planner
// walks every sample to look each one up among the failures.
const char* const failuresSql = "SELECT S.ID,S.FILEPATH,F.FILE_SIZE,F.FILE_MTIME FROM ANALYSIS_FAILURES F CROSS JOIN SAMPLES S ON S.ID=F.SAMPLE_ID";

}

std::vector<const char*> AnalysisManager::libraryQueries()
{
    return { unanalysedFilesSql, anyUnanalysedSql, failuresSql };
}

namespace
{
juce::File fileAt (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

// Failed files whose size or modification time differs from when they failed.
std::vector<std::pair<int, juce::File>> changedFailures (SqliteConnection& connection)
{
    using List = std::vector<std::pair<int, juce::File>>;
    return connection.withReader ([] (sqlite3* handle)
                                  {
                                      List files;
                                      SqliteStatement query (handle, failuresSql);
                                      while (query.isValid() && query.next())
                                      {
                                          const auto file = fileAt (query.isNull (1) ? juce::String() : query.columnText (1));
                                          const juce::int64 size = file.existsAsFile() ? file.getSize() : -1;
                                          if (size != query.columnInt64 (2)
                                              || file.getLastModificationTime().toMilliseconds() != query.columnInt64 (3))
                                              files.emplace_back (query.columnInt (0), file);
                                      }
                                      return files;
                                  },
                                  List {});
}
} // namespace

AnalysisManager::AnalysisManager (DatabaseManager& database, juce::AudioFormatManager&, int poolThreads)
    : db (database),
      ownedEngine (std::make_unique<AnalysisEngine>()),
      engine (*ownedEngine)
{
    AudioFileOpener::registerFormats (engine.getFormatManager());
    coordinator = std::make_unique<AnalysisCoordinator> (&db, &engine, poolThreads > 0 ? poolThreads : defaultPoolSize());
    // The database and the engine, not this manager: a feeder let go at quit outlives the
    // manager (which then keeps the engine). The folders are read first, so every file
    // listed lies under one of them.
    coordinator->fileProvider = [databasePtr = &database, enginePtr = &engine] (bool full)
    {
        enginePtr->setLibraryFolders (databasePtr->folders.allPaths());
        return filesNeedingAnalysis (*databasePtr, full);
    };
    coordinator->workCheck = [databasePtr = &database] (bool full) { return anyFilesNeedingAnalysis (*databasePtr, full); };
}

AnalysisManager::~AnalysisManager()
{
    if (coordinator->shutdown())
    {
        coordinator.reset();
        return;
    }
    // A worker never came back from its file: it still runs inside the coordinator and the
    // engine, so both stay allocated until the process ends. Its result goes nowhere.
    (void) coordinator.release();
    (void) ownedEngine.release();
}

int AnalysisManager::poolSizeFor (int physicalCores, const juce::String& capText)
{
    int n = physicalCores >= 4 ? physicalCores - 1 : 2;
    const auto trimmed = capText.trim();
    const int cap = trimmed.containsOnly ("0123456789") ? trimmed.getIntValue() : 0;
    if (cap >= 1 && cap <= 64 && cap < n)
        n = cap;
    return n;
}

int AnalysisManager::defaultPoolSize()
{
    // A process kept to fewer processors than the machine has (taskset, a container's
    // cpuset) sizes the pool for those: more workers than processors only take turns
    // with the message thread.
    int cores = juce::SystemStats::getNumPhysicalCpus();
   #if JUCE_LINUX
    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    if (sched_getaffinity (0, sizeof (allowed), &allowed) == 0 && CPU_COUNT (&allowed) > 0)
        cores = juce::jmin (cores, CPU_COUNT (&allowed));
   #endif
    return poolSizeFor (cores, juce::SystemStats::getEnvironmentVariable ("VELTO_ANALYZE_POOL_CAP", {}));
}

juce::String AnalysisManager::formatCount (int x)
{
    if (x <= 999)
        return juce::String (x);
    return juce::String (x * 0.001, 1) + "k";
}

std::vector<std::pair<int, juce::File>> AnalysisManager::getFilesNeedingAnalysis (bool full)
{
    return filesNeedingAnalysis (db, full);
}

std::vector<std::pair<int, juce::File>> AnalysisManager::filesNeedingAnalysis (DatabaseManager& db, bool full)
{
    using List = std::vector<std::pair<int, juce::File>>;
    auto files = db.connection.withReader ([full] (sqlite3* handle)
                                     {
                                         List files;
                                         SqliteStatement query (handle, full ? allFilesSql : unanalysedFilesSql);
                                         if (! query.isValid())
                                             return files;
                                         while (query.next())
                                         {
                                             const auto path = query.isNull (1) ? juce::String() : query.columnText (1);
                                             files.emplace_back (query.columnInt (0), fileAt (path));
                                         }
                                         return files;
                                     },
                                     List {});
    if (! full)
        for (auto& changed : changedFailures (db.connection))
            files.push_back (std::move (changed));
    return files;
}

bool AnalysisManager::hasFilesNeedingAnalysis (bool full)
{
    return anyFilesNeedingAnalysis (db, full);
}

bool AnalysisManager::anyFilesNeedingAnalysis (DatabaseManager& db, bool full)
{
    const bool any = db.connection.withReader ([full] (sqlite3* handle)
                                               {
                                                   SqliteStatement query (handle, full ? anyFileSql : anyUnanalysedSql);
                                                   return query.isValid() && query.next();
                                               },
                                               false);
    return any || (! full && ! changedFailures (db.connection).empty());
}

void AnalysisManager::trigger (bool full)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& c = *coordinator;
    // A run still looking for work is asked to look again (it may have read before this).
    // `checking` first: a look clears it only after it has ended the run.
    if (! c.checking.load() && c.running.load())
        return;

    stalled = false;
    stallTicks = 0;

    // Whether there is work, and then the list, are read on the feeder thread: with every
    // reader busy a read here would wait for the writer.
    c.trigger (full);
}

AnalysisStatus AnalysisManager::getStatus()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& c = *coordinator;

    // Read before `running`: a look for work that finds none ends the run before it clears
    // `checking`, so the look never shows as a run, nor its counts as the run's.
    const bool checking = c.checking.load();
    AnalysisStatus status;
    status.running = c.running.load() && ! checking;
    status.total = checking ? c.lastRunTotal.load() : c.total.load();
    status.done = checking ? c.lastRunDone.load() : c.done.load();
    status.stalled = stalled;

    if (status.total > 0)
    {
        status.progress = (double) status.done / (double) status.total;
        if (status.running)
        {
            status.text = formatCount (status.done) + "/" + formatCount (status.total);

            if (status.done != lastDone || c.paused.load() || c.getNumPoolJobs() > 0)
            {
                stallTicks = 0;
                stalled = false;
            }
            else if (stallTicks++ >= stallPollLimit)
            {
                c.cancelRequested = true;
                c.paused = false;
                c.running = false;
                stallTicks = 0;
                stalled = true;
                status.running = false;
                status.text = "Stalled";
            }
            status.stalled = stalled;
            lastDone = status.done;
            return status;
        }
    }
    else if (status.running)
    {
        status.text = status.total == -1 ? "Preparing..." : "Up to date";
    }

    if (! status.running)
        status.text = stalled ? "Stalled" : "Up to date";

    return status;
}
