// Schema set-up and migrations of the library database (part of DatabaseManager).
#include "DatabaseManager.h"

#include "EffectiveValues.h"
#include "LoopListSizes.h"
#include "OpenFollowUp.h"
#include "SchemaObjects.h"
#include "SqliteStatement.h"
#include "ValueCounts.h"

#include <algorithm>

namespace
{
constexpr int kSchemaVersion = 6;

const char* const kOtherTables[] = {
    // Files whose analysis failed, with the size and modification time they had then: they
    // are not queued again until the file changes or a full re-analysis asks for them.
    "CREATE TABLE IF NOT EXISTS ANALYSIS_FAILURES (  SAMPLE_ID INTEGER PRIMARY KEY,  FILE_SIZE INTEGER NOT NULL DEFAULT -1,  FILE_MTIME INTEGER NOT NULL DEFAULT 0);",
    "CREATE TABLE IF NOT EXISTS TRANSIENTS (  SAMPLE_ID INTEGER NOT NULL,  THRESHOLD REAL NOT NULL,  DATA BLOB,  EDITED INTEGER DEFAULT 0,  PRIMARY KEY (SAMPLE_ID, THRESHOLD));",
    "CREATE TABLE IF NOT EXISTS VARIATION_SETS (  ID INTEGER PRIMARY KEY AUTOINCREMENT,  SOURCE_SAMPLE_ID INTEGER,  SOURCE_NAME TEXT,  SOURCE_PATH TEXT,  AMOUNT INTEGER DEFAULT 5,  COUNT INTEGER DEFAULT 4,  PROMPT TEXT DEFAULT '',  PROMPT_IS_AUTO INTEGER DEFAULT 1,  SEED INTEGER DEFAULT 0,  MODEL_PRESET TEXT DEFAULT '',  HELPER_VERSION TEXT DEFAULT '',  SOURCE_REGION_START REAL DEFAULT 0,  SOURCE_REGION_END REAL DEFAULT 0,  RENDERED_HASH TEXT DEFAULT '',  RESOLVED_PARAMS_JSON TEXT DEFAULT '',  OUTPUT_FORMAT TEXT DEFAULT 'wav',  NORMALIZATION_STATE TEXT DEFAULT '',  CREATED_AT INTEGER DEFAULT 0);",
    "CREATE TABLE IF NOT EXISTS VARIATION_MEMBERS (  ID INTEGER PRIMARY KEY AUTOINCREMENT,  SET_ID INTEGER NOT NULL,  SAMPLE_ID INTEGER NOT NULL,  GENERATION_INDEX INTEGER DEFAULT 0,  LETTER TEXT DEFAULT '');",
    "CREATE TABLE IF NOT EXISTS BASKET (  SAMPLE_ID  INTEGER NOT NULL UNIQUE,  ADDED_AT   INTEGER NOT NULL,  SORT_ORDER INTEGER DEFAULT 0);",
    "CREATE TABLE IF NOT EXISTS CRATES (  ID         INTEGER PRIMARY KEY AUTOINCREMENT,  NAME       TEXT NOT NULL,  KIND       INTEGER NOT NULL DEFAULT 0,  RULE_JSON  TEXT DEFAULT '',  CREATED_AT INTEGER NOT NULL,  SORT_ORDER INTEGER DEFAULT 0);",
    "CREATE TABLE IF NOT EXISTS CRATE_MEMBERS (  CRATE_ID  INTEGER NOT NULL,  SAMPLE_ID INTEGER NOT NULL,  ADDED_AT  INTEGER NOT NULL,  PRIMARY KEY (CRATE_ID, SAMPLE_ID));",
    "CREATE TABLE IF NOT EXISTS STACKS (  ID         INTEGER PRIMARY KEY AUTOINCREMENT,  NAME       TEXT NOT NULL,  TEMPO      INTEGER NOT NULL DEFAULT 120,  LOOPING    INTEGER NOT NULL DEFAULT 1,  CREATED_AT INTEGER NOT NULL,  SORT_ORDER INTEGER DEFAULT 0);",
    "CREATE TABLE IF NOT EXISTS STACK_SLOTS (  STACK_ID         INTEGER NOT NULL,  SLOT_INDEX       INTEGER NOT NULL,  FILTER_JSON      TEXT DEFAULT '',  LOCKED           INTEGER DEFAULT 0,  LOCKED_SAMPLE_ID INTEGER DEFAULT -1,  VOLUME           REAL DEFAULT 1.0,  MUTED            INTEGER DEFAULT 0,  PLAY_MODE        INTEGER DEFAULT 0,  CURRENT_SAMPLE_ID INTEGER DEFAULT -1,  PRIMARY KEY (STACK_ID, SLOT_INDEX));",
};

// Columns added by later schema versions; a column that exists makes its ALTER fail.
const char* const kColumnMigrations[][2] = {
    { "SAMPLES", "FEATURES_BLOB BLOB" },
    { "SAMPLES", "CATEGORY INTEGER DEFAULT -1" },
    { "SAMPLES", "TAGS TEXT DEFAULT ''" },
    { "SAMPLES", "AUTO_TAGS TEXT DEFAULT ''" },
    { "SAMPLES", "IS_MISSING INTEGER DEFAULT 0" },
    { "SAMPLES", "LOOP_START REAL DEFAULT -1" },
    { "SAMPLES", "LOOP_END REAL DEFAULT -1" },
    { "SAMPLES", "SCALE TEXT DEFAULT ''" },
    { "TRANSIENTS", "EDITED INTEGER DEFAULT 0" },
    { "TRANSIENTS", "MODE INTEGER DEFAULT 0" },
    { "SAMPLES", "EDIT_HAS_EDITS INTEGER DEFAULT 0" },
    { "SAMPLES", "EDIT_SELECTION_START REAL DEFAULT -1" },
    { "SAMPLES", "EDIT_SELECTION_END REAL DEFAULT -1" },
    { "SAMPLES", "EDIT_FADE_IN REAL DEFAULT 0" },
    { "SAMPLES", "EDIT_FADE_OUT REAL DEFAULT 0" },
    { "SAMPLES", "EDIT_GAIN_DB REAL DEFAULT 0" },
    { "SAMPLES", "EDIT_PITCH_SEMI REAL DEFAULT 0" },
    { "SAMPLES", "RATING INTEGER DEFAULT 0" },
    { "SAMPLES", "NOTE TEXT DEFAULT ''" },
    { "SAMPLES", "AUTO_TAGS_REVIEWED INTEGER DEFAULT 0" },
    { "SAMPLES", "PEAKS_BLOB BLOB" },
    { "SAMPLES", "RANDOM_KEY INTEGER DEFAULT 0" },
    { "SAMPLES", "RMS_PEAK REAL DEFAULT 0" },
    { "FOLDERS", "SORT_ORDER INTEGER DEFAULT 0" },
    { "STACK_SLOTS", "CURRENT_SAMPLE_ID INTEGER DEFAULT -1" },
    { "STACKS", "LOOPING INTEGER DEFAULT 1" },
    { "STACK_SLOTS", "SEQ_PATTERN INTEGER DEFAULT 0" },
    { "STACK_SLOTS", "SEQ_STEP_COUNT INTEGER DEFAULT 16" },
    { "SAMPLES", "BPM_DETECTED REAL" },
    { "SAMPLES", "BPM_CONFIDENCE REAL" },
    { "SAMPLES", "VARIATION_ROUTING_CATEGORY TEXT" },
    { "SAMPLES", "PITCH_CONFIDENCE REAL" },
    { "SAMPLES", "ONSET_COUNT_PER_BAR REAL" },
    { "SAMPLES", "KEY_DETECTED INTEGER" },
    { "SAMPLES", "KEY_CONFIDENCE REAL" },
    { "SAMPLES", "MANUAL_BPM INTEGER" },
    { "SAMPLES", "MANUAL_KEY_INT INTEGER" },
    { "SAMPLES", "CLIP_GAIN_JSON TEXT DEFAULT ''" },
    { "SAMPLES", "MARKERS_JSON TEXT DEFAULT ''" },
};

struct SampleIndex
{
    const char* name;
    const char* definition; // "ON SAMPLES(...)"
};

// SAMPLES' secondary indexes. A large import drops them for its walk and builds them once
// at its end (see DatabaseManager::dropSampleIndexesForImport); any still missing at an open
// are built after the window's first rows (OpenFollowUp), or at once in an empty library.
const SampleIndex kSampleIndexes[] = {
    { "idx_category", "ON SAMPLES(CATEGORY)" },
    { "idx_isloop", "ON SAMPLES(IS_LOOP)" },
    { "idx_dur", "ON SAMPLES(DUR_MS)" },
    { "idx_ismissing", "ON SAMPLES(IS_MISSING)" },
    { "idx_rating", "ON SAMPLES(RATING)" },
    { "idx_random_key", "ON SAMPLES(RANDOM_KEY, ID)" },
    { "idx_missing_random", "ON SAMPLES(IS_MISSING, RANDOM_KEY, ID)" },
    { "idx_pack_sort", "ON SAMPLES(PARENT_DIR, FILENAME, ID)" },
    // The browser's name, key, tempo and favourite orders (each with the ID tie-break, which
    // every index carries): without them a first page of a large library sorts every row.
    { "idx_sort_name", "ON SAMPLES(FILENAME)" },
    // The listed key and tempo, which their filters and counts read too. ID is spelled out
    // so that the columns after it (the expression's own, which let SQLite read the index
    // alone) leave the order by value and ID as it is.
    { "idx_sort_listed_key", "ON SAMPLES(" VELTO_KEY_SQL ", ID, MANUAL_KEY_INT, KEY_INT)" },
    { "idx_sort_listed_tempo", "ON SAMPLES(" VELTO_TEMPO_SQL ", ID, MANUAL_BPM, BPM_INT)" },
    { "idx_sort_fav", "ON SAMPLES(IS_FAV)" },
    // The rows the RMS back-fill still has to measure, so it finds them without a scan.
    { "idx_rms_pending", "ON SAMPLES(ID) WHERE RMS_PEAK <= 0" },
    // Rows analysis has still to do; asked at every start, so a fully analysed library
    // must not be read whole to find none. The condition is the analysis queries' own.
    { "idx_unanalysed", "ON SAMPLES(ID) WHERE DUR_MS=0 OR PEAKS_BLOB IS NULL OR FEATURES_BLOB IS NULL" },
    // The tagged rows, so a tag filter reads their tags from here and not every row.
    { "idx_tags", "ON SAMPLES(TAGS) WHERE TAGS <> ''" },
    // Everything the galaxy map reads, so its points come from the index alone.
    { "idx_galaxy_points", "ON SAMPLES(DUR_MS, CATEGORY, FEATURES_BLOB) WHERE IS_LOOP=0 AND DUR_MS<3000" },
};

const char* const kHistoryAndCoverTables[] = {
    "CREATE TABLE IF NOT EXISTS AUDITION_HISTORY (  ID INTEGER PRIMARY KEY AUTOINCREMENT,  SAMPLE_ID INTEGER NOT NULL,  FILEPATH TEXT NOT NULL,  HEARD_AT INTEGER NOT NULL);",
    "CREATE TABLE IF NOT EXISTS COVER_ART_CACHE (  DIR_PATH TEXT PRIMARY KEY,  COVER_PATH TEXT DEFAULT '',  THUMB_PATH TEXT DEFAULT '',  COVER_MTIME INTEGER DEFAULT 0,  HAS_COVER INTEGER DEFAULT 0,  UPDATED_AT INTEGER NOT NULL DEFAULT 0);",
};

const char* const kOtherIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_audition_heard ON AUDITION_HISTORY(HEARD_AT DESC);",
    "CREATE INDEX IF NOT EXISTS idx_cover_art_updated ON COVER_ART_CACHE(UPDATED_AT DESC);",
    "CREATE INDEX IF NOT EXISTS idx_varset_source  ON VARIATION_SETS(SOURCE_SAMPLE_ID);",
    "CREATE INDEX IF NOT EXISTS idx_varmem_setid   ON VARIATION_MEMBERS(SET_ID);",
    "CREATE INDEX IF NOT EXISTS idx_varmem_sample  ON VARIATION_MEMBERS(SAMPLE_ID);",
    "CREATE INDEX IF NOT EXISTS idx_basket_sort     ON BASKET(SORT_ORDER);",
    "CREATE INDEX IF NOT EXISTS idx_crate_members   ON CRATE_MEMBERS(CRATE_ID);",
    "CREATE INDEX IF NOT EXISTS idx_stack_slots     ON STACK_SLOTS(STACK_ID);",
};


const char* const kFtsUpdateTrigger =
    "CREATE TRIGGER samples_fts_update AFTER UPDATE OF FILENAME, PARENT_DIR ON SAMPLES BEGIN\n"
    "  INSERT INTO samples_fts(samples_fts, rowid, filename, parent_dir) VALUES('delete', old.ID, old.FILENAME, old.PARENT_DIR);\n"
    "  INSERT INTO samples_fts(rowid, filename, parent_dir) VALUES (new.ID, new.FILENAME, new.PARENT_DIR);\n"
    "END;";

constexpr const char* kFtsInsertTrigger =
    "CREATE TRIGGER IF NOT EXISTS samples_fts_insert AFTER INSERT ON SAMPLES BEGIN\n"
    "  INSERT INTO samples_fts(rowid, filename, parent_dir) VALUES (new.ID, new.FILENAME, new.PARENT_DIR);\n"
    "END;";

const char* const kFtsTableSql =
    "CREATE VIRTUAL TABLE IF NOT EXISTS samples_fts USING fts5(filename, parent_dir, content='SAMPLES', content_rowid='ID');";

juce::String createIndexSql (const SampleIndex& index)
{
    return juce::String ("CREATE INDEX IF NOT EXISTS ") + index.name + " " + index.definition + ";";
}

bool holdsRows (sqlite3* db)
{
    SqliteStatement any (db, "SELECT 1 FROM SAMPLES LIMIT 1;");
    return any.next();
}

bool hasFtsTable (sqlite3* db)
{
    SqliteStatement query (db, "SELECT name FROM sqlite_master WHERE type='table' AND name='samples_fts';");
    return query.next();
}

// Moves TRANSIENTS to its three-part key. The rows are carried over (the old key is
// unique, so they fit the new one): they may hold transients the user edited by hand.
void convertTransientsTable (sqlite3* db)
{
    {
        SqliteStatement probe (db, "SELECT 1 FROM sqlite_master WHERE type='index' AND name='idx_transients_pk_v2' LIMIT 1;");
        if (! probe.isValid() || probe.next())
            return;
    }

    if (! SqliteConnection::exec (db, "BEGIN TRANSACTION;"))
        return;

    const char* const steps[] = {
        "CREATE TABLE IF NOT EXISTS TRANSIENTS_NEW (  SAMPLE_ID INTEGER NOT NULL,  THRESHOLD REAL NOT NULL,  MODE INTEGER NOT NULL DEFAULT 0,  DATA BLOB,  EDITED INTEGER DEFAULT 0,  PRIMARY KEY (SAMPLE_ID, THRESHOLD, MODE));",
        "INSERT OR IGNORE INTO TRANSIENTS_NEW (SAMPLE_ID, THRESHOLD, MODE, DATA, EDITED) SELECT SAMPLE_ID, THRESHOLD, COALESCE(MODE, 0), DATA, EDITED FROM TRANSIENTS;",
        "DROP TABLE TRANSIENTS;",
        "ALTER TABLE TRANSIENTS_NEW RENAME TO TRANSIENTS;",
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_transients_pk_v2 ON TRANSIENTS(SAMPLE_ID, THRESHOLD, MODE);",
    };

    for (const auto* step : steps)
    {
        if (! SqliteConnection::exec (db, step))
        {
            SqliteConnection::exec (db, "ROLLBACK;");
            return;
        }
    }

    if (! SqliteConnection::exec (db, "COMMIT;"))
        SqliteConnection::exec (db, "ROLLBACK;");
}

void replaceFtsUpdateTrigger (sqlite3* db)
{
    // A library whose trigger is already this one is not written to: every write on open
    // would start a new log with a sync, on the message thread when a wipe opens the library.
    {
        SqliteStatement current (db, "SELECT sql FROM sqlite_master WHERE type='trigger' AND name='samples_fts_update';");
        const juce::String wanted (juce::String (kFtsUpdateTrigger).upToLastOccurrenceOf (";", false, false));
        if (current.next() && current.columnText (0) == wanted)
            return;
    }

    if (! SqliteConnection::exec (db, "BEGIN TRANSACTION;"))
        return;

    if (! SqliteConnection::exec (db, "DROP TRIGGER IF EXISTS samples_fts_update;")
        || ! SqliteConnection::exec (db, kFtsUpdateTrigger)
        || ! SqliteConnection::exec (db, "COMMIT;"))
        SqliteConnection::exec (db, "ROLLBACK;");
}
} // namespace

const char* const DatabaseManager::ftsDeleteTriggerSql =
    "CREATE TRIGGER IF NOT EXISTS samples_fts_delete AFTER DELETE ON SAMPLES BEGIN\n"
    "  INSERT INTO samples_fts(samples_fts, rowid, filename, parent_dir) VALUES('delete', old.ID, old.FILENAME, old.PARENT_DIR);\n"
    "END;";

const char* const DatabaseManager::peaksDeleteTriggerSql =
    "CREATE TRIGGER IF NOT EXISTS samples_peaks_delete AFTER DELETE ON SAMPLES BEGIN\n"
    "  DELETE FROM PEAK_PYRAMIDS WHERE SAMPLE_ID = old.ID;\nEND;";

const char* const DatabaseManager::ftsInsertTriggerSql = kFtsInsertTrigger;

void DatabaseManager::configureConnection()
{
    const juce::ScopedLock sl (dbMutex);
    if (db == nullptr)
        return;
    sqlite3_busy_timeout (db, 3000);
    for (const auto* pragma : { "PRAGMA busy_timeout=3000;", "PRAGMA journal_mode=WAL;", "PRAGMA synchronous=NORMAL;",
                                "PRAGMA temp_store=MEMORY;", "PRAGMA mmap_size=30000000000;", "PRAGMA cache_size=-64000;",
                                "PRAGMA analysis_limit=1000;", "PRAGMA optimize;" })
        SqliteConnection::exec (db, pragma);
}

void DatabaseManager::useCurrentSchema()
{
    const juce::ScopedLock sl (dbMutex);
    configureConnection();
    ftsAvailable = db != nullptr && hasFtsTable (db);
    queries.trustLoopListSizes (db != nullptr && LoopListSizes::install (db));
    queries.trustValueCounts (db != nullptr && ValueCounts::install (db));
}

juce::Result DatabaseManager::initDatabase()
{
    const juce::ScopedLock sl (dbMutex);

    if (db == nullptr)
        return juce::Result::fail ("Failed to create FOLDERS table");

    if (onSchemaChecked)
        onSchemaChecked();

    // auto_vacuum goes before the journal switch: switching to WAL writes the file header
    // of a new file, after which auto_vacuum can no longer change. Setting it writes the
    // header even when it is already set, so a library that has it is left alone.
    sqlite3_busy_timeout (db, 3000);
    {
        SqliteStatement vacuum (db, "PRAGMA auto_vacuum;");
        if (! (vacuum.next() && vacuum.columnInt (0) == 2))
            SqliteConnection::exec (db, "PRAGMA auto_vacuum=INCREMENTAL;");
    }
    configureConnection();

    if (! execSql ("CREATE TABLE IF NOT EXISTS FOLDERS (  PATH TEXT UNIQUE PRIMARY KEY,  IS_ACTIVE INTEGER DEFAULT 1,  SORT_ORDER INTEGER DEFAULT 0);"))
        return juce::Result::fail ("Failed to create FOLDERS table");

    if (! execSql ("CREATE TABLE IF NOT EXISTS SAMPLES (  ID INTEGER PRIMARY KEY AUTOINCREMENT,  FILENAME TEXT,  FILEPATH TEXT UNIQUE,  DUR_MS INTEGER,  BPM_INT INTEGER,  KEY_INT INTEGER,  PEAKS_BLOB BLOB,  MFCC_BLOB BLOB,  FEATURES_BLOB BLOB,  IS_FAV INTEGER DEFAULT 0,  IS_LOOP INTEGER DEFAULT 0,  CATEGORY INTEGER DEFAULT -1,  PARENT_DIR TEXT);"))
        return juce::Result::fail ("Failed to create SAMPLES table");

    if (! execSql ("CREATE TABLE IF NOT EXISTS SAVED_SEARCHES (  NAME  TEXT UNIQUE PRIMARY KEY,  QUERY TEXT);"))
        return juce::Result::fail ("Failed to create SAVED_SEARCHES table");

    for (const auto* sql : kOtherTables)
        SqliteConnection::exec (db, sql);

    if (! SqliteConnection::exec (db, "BEGIN TRANSACTION;"))
        return juce::Result::fail ("Schema migration BEGIN failed");

    for (const auto& column : kColumnMigrations)
    {
        const auto sql = juce::String ("ALTER TABLE ") + column[0] + " ADD COLUMN " + column[1] + ";";
        SqliteConnection::exec (db, sql.toRawUTF8());
    }

    if (! SqliteConnection::exec (db, "COMMIT;"))
    {
        SqliteConnection::exec (db, "ROLLBACK;");
        return juce::Result::fail ("Schema migration commit failed");
    }

    convertTransientsTable (db);

    // Indexes this version no longer reads stay until the window drops them after its first
    // page (RetiredIndexes). Shuffle keys a library's rows lack and indexes it is missing are
    // the window's to add after its first rows too (OpenFollowUp): at a million rows they are
    // seconds, before anything is on screen. An empty library has them at once, for nothing.
    if (! holdsRows (db))
        createSampleIndexes();
    for (const auto* sql : kHistoryAndCoverTables)
        SqliteConnection::exec (db, sql);
    for (const auto* sql : kOtherIndexes)
        SqliteConnection::exec (db, sql);

    {
        SqliteStatement version (db, "PRAGMA user_version;");
        const bool isCurrent = version.next() && version.columnInt (0) >= kSchemaVersion;
        if (! isCurrent)
            SqliteConnection::exec (db, ("PRAGMA user_version = " + juce::String (kSchemaVersion) + ";").toRawUTF8());
    }

    // A library with rows and no full-text table has it made and filled after the window's
    // first rows (OpenFollowUp::createFullTextTable); its searches read the names meanwhile.
    if (hasFtsTable (db) || ! holdsRows (db))
    {
        SqliteConnection::exec (db, kFtsTableSql);
        SqliteConnection::exec (db, ftsInsertTriggerSql);
        SqliteConnection::exec (db, ftsDeleteTriggerSql);
        replaceFtsUpdateTrigger (db);
    }
    ftsAvailable = hasFtsTable (db);

    // Sizes and counts of a library from before them are counted in the background
    // (countLoopListSizes, countValueCounts).
    queries.trustLoopListSizes (LoopListSizes::install (db));
    queries.trustValueCounts (ValueCounts::install (db));

    SqliteConnection::exec (db, "CREATE TABLE IF NOT EXISTS PEAK_PYRAMIDS (  SAMPLE_ID   INTEGER PRIMARY KEY               REFERENCES SAMPLES(ID) ON DELETE CASCADE,  BLOB        BLOB    NOT NULL,  ACCESSED_AT INTEGER NOT NULL DEFAULT (strftime('%s','now')));");
    SqliteConnection::exec (db, "CREATE INDEX IF NOT EXISTS idx_pp_accessed ON PEAK_PYRAMIDS(ACCESSED_AT);");

    // Foreign keys stay off (the cascade above never fires): every removal of a sample,
    // whichever path it takes, deletes its stored peaks through this trigger. A library
    // from before it gets the peaks of samples already removed cleared once.
    bool hadPeakTrigger = false;
    {
        SqliteStatement find (db, "SELECT 1 FROM sqlite_master WHERE type='trigger' AND name='samples_peaks_delete';");
        hadPeakTrigger = find.next();
    }
    if (! hadPeakTrigger
        && SqliteConnection::exec (db, peaksDeleteTriggerSql))
        SqliteConnection::exec (db, "DELETE FROM PEAK_PYRAMIDS WHERE SAMPLE_ID NOT IN (SELECT ID FROM SAMPLES);");

    return juce::Result::ok();
}

bool OpenFollowUp::hasFullTextTable (DatabaseManager& db)
{
    return db.connection.withReader ([] (sqlite3* handle) { return hasFtsTable (handle); }, false);
}

bool OpenFollowUp::createFullTextTable (DatabaseManager& db, const std::function<bool()>& shouldContinue)
{
    // Table, triggers and fill in one transaction: a search sees either no table (and reads
    // the names) or one that holds every row.
    const bool made = db.connection.withWriterTransaction ([&] (sqlite3* handle)
    {
        if (hasFtsTable (handle))
            return true;
        const SchemaObjects::StopCheck stop (handle, shouldContinue);
        return SqliteConnection::exec (handle, kFtsTableSql) && SqliteConnection::exec (handle, kFtsInsertTrigger)
               && SqliteConnection::exec (handle, DatabaseManager::ftsDeleteTriggerSql)
               && SqliteConnection::exec (handle, "DROP TRIGGER IF EXISTS samples_fts_update;")
               && SqliteConnection::exec (handle, kFtsUpdateTrigger)
               && SqliteConnection::exec (handle, "INSERT INTO samples_fts(samples_fts) VALUES('rebuild');");
    });
    if (made)
        db.ftsAvailable = true;
    return made;
}

bool DatabaseManager::dropSampleIndexes()
{
    return connection.withWriterTransaction ([] (sqlite3* handle)
    {
        for (const auto& index : kSampleIndexes)
            if (! SqliteConnection::exec (handle, (juce::String ("DROP INDEX IF EXISTS ") + index.name + ";").toRawUTF8()))
                return false;
        return true;
    });
}

bool DatabaseManager::dropSampleIndexesForImport()
{
    return dropSampleIndexes();
}

int DatabaseManager::importDroppedIndexCount() noexcept
{
    return sampleIndexCount();
}

bool DatabaseManager::createSampleIndexes (const std::function<bool()>& shouldContinue)
{
    // Worker threads for the sorter: each build is one sort of the whole table, which at a
    // million rows spills past the cache into several runs to merge.
    connection.withWriterTransaction ([] (sqlite3* handle) { return SqliteConnection::exec (handle, "PRAGMA threads=4;"); });

    // One index per transaction, so other writers wait for one build at a time.
    bool complete = true;
    for (const auto& index : kSampleIndexes)
    {
        if (shouldContinue && ! shouldContinue())
        {
            complete = false;
            break;
        }
        const auto sql = createIndexSql (index);
        if (! connection.withWriterTransaction ([&] (sqlite3* handle)
            {
                // A stop asked for in the middle of a build ends it there (rolled back, the
                // index stays missing) rather than when the whole table has been sorted.
                if (shouldContinue)
                    sqlite3_progress_handler (handle, 10000, [] (void* ask)
                                              { return (*static_cast<const std::function<bool()>*> (ask))() ? 0 : 1; },
                                              const_cast<std::function<bool()>*> (&shouldContinue));
                const bool built = SqliteConnection::exec (handle, sql.toRawUTF8());
                if (shouldContinue)
                    sqlite3_progress_handler (handle, 0, nullptr, nullptr);
                return built;
            }))
            complete = false;
    }

    connection.withWriterTransaction ([] (sqlite3* handle) { return SqliteConnection::exec (handle, "PRAGMA threads=0;"); });
    return complete;
}

int DatabaseManager::sampleIndexCount() noexcept
{
    return (int) std::size (kSampleIndexes);
}

int DatabaseManager::missingSampleIndexCount()
{
    const juce::ScopedLock sl (dbMutex);
    if (db == nullptr)
        return (int) std::size (kSampleIndexes);

    int missing = 0;
    SqliteStatement present (db, "SELECT 1 FROM sqlite_master WHERE type='index' AND tbl_name='SAMPLES' AND name=?;");
    for (const auto& index : kSampleIndexes)
    {
        present.bindText (1, index.name);
        if (! present.next())
            ++missing;
        present.reset();
    }
    return missing;
}
