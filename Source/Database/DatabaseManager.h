#pragma once

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <vector>

#include "AuditionHistoryRepository.h"
#include "BasketRepository.h"
#include "CoverArtRepository.h"
#include "CrateRepository.h"
#include "FolderRepository.h"
#include "PeakPyramidRepository.h"
#include "SampleEditStateRepository.h"
#include "SampleQueryService.h"
#include "SavedSearchRepository.h"
#include "SqliteConnection.h"
#include "StackRepository.h"
#include "VariationRepository.h"

// The single owner of the library database: its connection, the schema set-up, the
// operations on SAMPLES and the repositories of the other tables.
// Owned by the main component for the whole run (created first, destroyed last); every
// other component receives a reference and may call it from any thread. Writes take the
// writer lock (recursive), reads the read rule of SqliteConnection. Failures are silent:
// operations return their empty value and leave the data as it was. Opening failures
// leave a manager with no database whose reads return empty and whose writes do nothing.
class DatabaseManager
{
public:
    // Opens (or creates) the library file of the user's data folder.
    DatabaseManager();
    // Opens (or creates) the given file; tests and benchmarks use their own.
    explicit DatabaseManager (const juce::File& databaseFile);
    ~DatabaseManager();

    // Brings the file to the current schema; runs on every open.
    juce::Result initDatabase();

    // Runs one SQL text on the writer handle; true on success.
    bool execSql (const char* sql);

    // Runs body inside one writer transaction; true only when it returned true and the
    // transaction committed. Operations that open their own transaction may be called
    // inside: they run in a savepoint of the outer transaction.
    bool withWriterTransaction (const std::function<bool()>& body);

    //==== Enrolment and analysis storage
    // Enrols full paths in one transaction; returns the number of new rows (0 on failure).
    int insertSampleBatch (const std::vector<juce::String>& paths);

    bool isOpen() const noexcept { return connection.isOpen(); }
    const juce::File& getDatabaseFile() const noexcept { return databaseFile; }

    SqliteConnection connection;

private:
    sqlite3* db = nullptr;
    juce::CriticalSection& dbMutex;

public:
    // True once the full-text table exists; the browser copies it into its filters.
    std::atomic<bool> ftsAvailable { false };

    PeakPyramidRepository peakPyramids;
    CrateRepository crates;
    StackRepository stacks;
    BasketRepository basket;
    VariationRepository variations;
    AuditionHistoryRepository auditionHistory;
    SavedSearchRepository savedSearches;
    CoverArtRepository coverArt;
    FolderRepository folders;
    SampleQueryService queries;
    SampleEditStateRepository editStates;

private:
    void open();
    void finalizeCachedStatements();

    sqlite3_stmt* favouriteStatement = nullptr;
    sqlite3_stmt* tagsStatement = nullptr;
    sqlite3_stmt* categoryStatement = nullptr;

    juce::File databaseFile;

    JUCE_DECLARE_NON_COPYABLE (DatabaseManager)
};
