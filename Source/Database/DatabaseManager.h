#pragma once

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

struct ProcessedAudio;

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
    // The same for paths as the folder walk joins them (absolute UTF-8, no "." or ".."
    // part, no trailing separator): name and folder are read from the text itself.
    int insertWalkedPaths (const std::vector<std::string>& paths);

    //==== Deferred index build of a large import (DatabaseManagerSchema.cpp)
    // An import that adds more rows than the library holds is faster without SAMPLES'
    // secondary indexes, built once at its end, than maintaining them row by row. Drops
    // them (the FILEPATH uniqueness and the full-text triggers stay) in one transaction;
    // true when they are gone. Queries still answer meanwhile, without them.
    bool dropSampleIndexes();
    // What a large import drops: all of them. An index where every new row has the same key
    // (nothing is analysed yet) takes the rows at one place, about as cheap as building it
    // after; built after, it is out of the way of the rows being listed (100,000 new rows
    // listed in 0.9 s instead of 1.3 s; the whole import with its builds 0.3 s longer).
    bool dropSampleIndexesForImport();
    static int importDroppedIndexCount() noexcept;
    // Creates every missing SAMPLES index, one per transaction; false when one failed or
    // shouldContinue (asked before each, and often during each) said stop. The window runs
    // it after its first rows too (OpenFollowUp), so a walk that never got here (a crash, a
    // quit) leaves a library that heals at its next start.
    bool createSampleIndexes (const std::function<bool()>& shouldContinue = {});
    // How many of SAMPLES' secondary indexes are missing, and how many there are.
    int missingSampleIndexCount();
    static int sampleIndexCount() noexcept;

    // Stores a batch of analysis results and merges their proposed tags into TAGS, all
    // or nothing. Records marked failed are skipped. True when the batch was committed.
    bool saveAnalysisBatch (const std::vector<ProcessedAudio>& results);

    // The append-merge of tag texts: the pieces of `incoming` ("|"-separated) that are not
    // yet a whole space-separated word of `existing` (case-insensitively) are appended.
    static juce::String appendMergeTags (const juce::String& existing, const juce::String& incoming);

    struct ReclassifyTask
    {
        int id = -1;
        int durMs = 0;
        int bpm = 0;
        bool isLoop = false;
        juce::String fileName;
        juce::String filePath;
    };

    struct SampleMfccInfo
    {
        juce::String fileName;
        std::array<float, 13> mfcc {};
        bool valid = false;
    };

    int getTotalCount();
    // Up to `limit` rows (0: all) whose level is still to measure, in id order after
    // `afterId`. Read in windows of ids, so no single step scans the whole table, and
    // shouldStop (asked between windows) ends the read early.
    std::vector<std::pair<int, juce::String>> getFilesNeedingRmsBackfill (int limit, int afterId = 0,
                                                                          const std::function<bool()>& shouldStop = {});
    void updateSampleRms (int id, float level);
    // Several levels in one transaction; a row whose update fails keeps its old level
    // while the others are stored.
    void updateSampleRmsBatch (const std::vector<std::pair<int, float>>& levels);
    std::vector<ReclassifyTask> getSamplesForReclassify();
    void batchSetCategories (const std::vector<std::pair<int, int>>& idAndCategory);
    SampleMfccInfo getSampleMfcc (int id);
    // Calls back with each usable 13-float vector; the pointer is valid during the call only.
    // shouldStop, asked every few thousand rows (and before the first), ends the read early;
    // false then.
    bool loadAllMfcc (const std::function<void (int, const float*)>& callback, const std::function<bool()>& shouldStop = {});

    //==== Fingerprint back-fill (DatabaseManagerSamples.cpp)
    // Ids of analysed samples without a fingerprint, in id order.
    // Read in windows of ids; shouldStop (asked between windows) ends the read early.
    std::vector<int> getSamplesNeedingFingerprint (const std::function<bool()>& shouldStop = {});
    // Ids per window of the back-fills' scans: one step reads at most this many rows.
    static constexpr int scanWindowIds = 20000;
    // The file paths of those ids that still have none.
    std::vector<std::pair<int, juce::String>> getFingerprintPaths (const std::vector<int>& ids);
    // Stores each non-zero fingerprint where the row still has none (a fresh analysis
    // that got there first wins), in one transaction; the number stored.
    int storeMissingFingerprints (const std::vector<std::pair<int, std::array<float, 13>>>& fingerprints);

    //==== Edits, tags and lookups (DatabaseManagerEdits.cpp)
    struct SampleBasicInfo
    {
        juce::String filePath;
        juce::String fileName;
        juce::String parentDir;
        int bpm = 0;
        bool found = false;
    };

    struct FilePathInfo
    {
        int id = -1;
        juce::String path;
        bool missing = false;
    };

    struct AutoTagTask
    {
        int id = -1;
        int category = -1;
        int bpm = 0;
        int durMs = 0;
        bool isLoop = false;
        std::array<float, 3> features {}; // FEATURES_BLOB order
        juce::String fileName;
        juce::String filePath;
    };

    // Sets (not flips) the favourite flag; true when the update ran.
    bool toggleFavourite (int id, bool favourite);
    void setTags (int id, const juce::String& tags);
    void setCategory (int id, int category);
    void setMarkersJson (int id, const juce::String& text);
    void setClipGainJson (int id, const juce::String& text);
    void setIsLoop (int id, bool loop);
    void setMissing (int id, bool missing);
    void setSampleRating (int id, int rating);   // clamped to 0..5
    void setSampleNote (int id, const juce::String& note);
    void setVariationRoutingCategory (int id, const juce::String& category); // empty stores NULL
    void removeSample (int id);
    // Deletes the row only while it still names filePath: a pass that judged the row by
    // an older read (a folder renamed since) leaves it alone.
    void removeSampleAt (int id, const juce::String& filePath);
    // Sets the missing flag only while the row still has this path (a pass that judged the
    // path must not flag a row a rename has moved meanwhile).
    void setMissingAt (int id, const juce::String& filePath, bool missing);

    // Appends "|"-separated tags that the sample does not have yet (append-merge).
    void mergeTags (int id, const juce::String& newTags);
    // Moves the proposed tags into TAGS (deduplicated) and marks them reviewed.
    void approveAutoTags (int id);
    // Drops the proposed tags and marks them reviewed.
    void rejectAutoTags (int id);
    // Moves a sample to another file: name, path and folder. False when nothing changed,
    // for instance because another sample already has that path.
    bool updateSamplePath (int id, const juce::String& fileName, const juce::String& filePath);
    // Sets or clears (tempo 0, key -1) the manual tempo and key of every listed sample.
    void setManualBpmKey (const juce::Array<int>& ids, int manualBpm, int manualKey);

    SampleBasicInfo getSampleBasicInfo (int id);
    juce::String getFilePath (int id);
    std::optional<int> getSampleIdByFilepath (const juce::String& path);
    // limit 0 or less: every row.
    std::vector<FilePathInfo> getAllFilePaths (int limit, int offset);
    std::vector<juce::String> getDistinctParentDirs (int limit, int offset);
    // Pages by key for scans of the whole library: each page starts where the last one
    // ended, so no page reads the rows before it. Up to `limit` rows with an ID above
    // `afterId`, in ID order; up to `limit` folders of rows not missing that sort after
    // `after` ("" for the first page), in folder order, each once.
    std::vector<FilePathInfo> getFilePathsAfter (int afterId, int limit);
    std::vector<juce::String> getParentDirsAfter (const juce::String& after, int limit);
    // Up to `limit` analysed rows with an ID above `afterId`, in ID order.
    std::vector<AutoTagTask> getAutoTagTasksAfter (int afterId, int limit);
    std::vector<SampleRecord> getPendingAutoTagSamples();
    // Rows in table order, each id once; ids without a row are left out.
    std::vector<SampleRecord> getSamplesByIds (const std::vector<int>& ids);
    std::optional<SampleRecord> getSampleFullRecord (int id);

    //==== Library maintenance (DatabaseManagerMaintenance.cpp)
    // Unregisters the folder and deletes its samples and cover-art rows in one transaction.
    // A blank path does nothing.
    void removeFolder (const juce::String& folderPath);
    // What removing the folder would take with it: its samples and how many of them carry
    // tags, a rating, a note or a collection membership. All zero for a blank path.
    struct FolderContents
    {
        int samples = 0, tagged = 0, rated = 0, noted = 0, inCollections = 0;
    };
    FolderContents folderContents (const juce::String& folderPath) const;
    // After the folder was renamed on disk: every sample, cover-art and history path under
    // it and its folder row move to the new path in one transaction. False, changing
    // nothing, when a new path is taken or the move makes no sense (root, into itself).
    bool moveFolderRows (const juce::String& oldPath, const juce::String& newPath);
    // Deletes the samples under no registered folder; the number deleted. Deletes nothing
    // when the folders or the samples cannot be read, or once a wipe has replaced the library
    // of `libraryGeneration` (-1: the one open as it starts).
    int cleanOrphanedFiles (int libraryGeneration = -1);
    // Inside the caller's transaction: removes the rows listed in SampleRemoval's list; when
    // most of the library goes, with SAMPLES' indexes dropped first and built again before
    // it returns (no one sees the library without them). The number removed, -1 on failure
    // (roll back).
    sqlite3_int64 removeListedSamples();
    // Clears the missing flag below every active folder that exists on disk; the number
    // of samples restored.
    int restoreMissingForMountedFolders();
    void rebuildFtsIndex();
    // Deletes the database files and the cover-art thumbnails and opens an empty library.
    // Raises the library generation. Puts in place the empty library prepareEmptyLibrary
    // wrote, when there is one, instead of writing the schema itself.
    void wipeAllData();
    // Writes an empty library beside this one ("<file>.new-<ms>") for the next wipe, so the
    // schema's writes and syncs happen on the calling thread rather than inside the wipe.
    // Does not touch the open library; false when nothing could be written.
    bool prepareEmptyLibrary();
    // Test hook: runs on the thread that has just written a new empty library for a wipe.
    std::function<void()> onEmptyLibraryWritten;
    // Test hook: runs each time an open brings a file to the current schema.
    std::function<void()> onSchemaChecked;
    // Test hook: runs on the thread of a wipe once it has opened the new library.
    std::function<void()> onWipedLibraryOpened;
    // Test hook: runs on the thread that closes a wiped library's handles, before it does.
    std::function<void()> onClosingWipedLibrary;
    // Test hook: runs on the thread that counts the whole library (getTotalCount).
    std::function<void()> onTotalCounted;

    // Which library this is: raised by every wipe (and by beginLibraryReset), so work that
    // started on an older library can tell that its sample ids now name other samples.
    int getLibraryGeneration() const noexcept { return libraryGeneration.load(); }
    // Raised before the reset waits for running work, which then stops at its next check.
    void beginLibraryReset() noexcept { ++libraryGeneration; }
    // Runs write under the writer lock while the library is still the one of `generation`;
    // false (nothing written) once a wipe came in between. A wipe takes the same lock, so
    // no write of an older library lands in a newer one.
    template <typename Write>
    bool writeIfLibrary (int generation, Write&& write)
    {
        const juce::ScopedLock sl (dbMutex);
        if (libraryGeneration.load() != generation)
            return false;
        write();
        return true;
    }

    bool isOpen() const noexcept { return connection.isOpen(); }
    const juce::File& getDatabaseFile() const noexcept { return databaseFile; }

    SqliteConnection connection;

private:
    sqlite3* db = nullptr;
    juce::CriticalSection& dbMutex;
    std::atomic<int> libraryGeneration { 0 };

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

    // Batches of at least this many paths fill the full-text table in one pass.
    static constexpr size_t bulkInsertPaths = 1000;

    // The delete triggers of the full-text table and of the stored peaks, as created.
    static const char* const ftsDeleteTriggerSql;
    static const char* const peaksDeleteTriggerSql;

private:
    static const char* const ftsInsertTriggerSql;

    // `schemaIsCurrent`: the file was written moments ago by this same schema code (the
    // library prepareEmptyLibrary wrote), so only the connection's own settings are made.
    void open (bool schemaIsCurrent = false);
    // The writer connection's settings, made on every open.
    void configureConnection();
    // Opens a file in the current schema: the connection's settings and what it holds.
    void useCurrentSchema();
    void finalizeCachedStatements();

    struct NewSampleRow
    {
        std::string_view path, fileName, parentDir;
    };
    int insertSampleRows (const std::vector<NewSampleRow>& rows);

    sqlite3_stmt* favouriteStatement = nullptr;
    sqlite3_stmt* tagsStatement = nullptr;
    sqlite3_stmt* categoryStatement = nullptr;

    juce::File databaseFile;
    // What prepareEmptyLibrary wrote and no wipe has used yet.
    juce::CriticalSection preparedLock;
    juce::File preparedLibrary;

    JUCE_DECLARE_NON_COPYABLE (DatabaseManager)
};
