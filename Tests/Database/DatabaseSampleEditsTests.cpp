// Single-field edits, tag review, path moves, manual tempo and key, and the lookups.
#include "Database/DatabaseManager.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace velto::test;

namespace
{
// A library of `count` samples /lib/dN/sI.wav (ids 1..count), with a table counting
// every write of TAGS, so tests can tell "no write" from "wrote the same text".
juce::File makeLibrary (int count = 3)
{
    // Two connections touch the same file here: the manager inserts the rows, then a raw
    // connection adds the counting table. Both close when the function returns, so a caller gets a
    // finished file it can open again.
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    std::vector<juce::String> paths;
    // The folder number is i % 3, so sample 1 lies in /lib/d1, sample 2 in /lib/d2, sample 3 in
    // /lib/d0 and sample 4 in /lib/d1 again. The tests spell these paths out, so changing the
    // pattern breaks their expected values.
    for (int i = 1; i <= count; ++i)
        paths.push_back ("/lib/d" + juce::String (i % 3) + "/s" + juce::String (i) + ".wav");
    EXPECT_EQ (manager.insertSampleBatch (paths), count);

    RawDatabase raw (file);
    // SQLite fires an UPDATE OF trigger whenever the column is named in the SET clause, even if
    // the new text equals the old. That is what lets a rewrite of the same tags show up as an
    // extra row.
    EXPECT_TRUE (raw.exec ("CREATE TABLE TAG_WRITES (ID INTEGER);"
                           "CREATE TRIGGER count_tag_writes AFTER UPDATE OF TAGS ON SAMPLES "
                           "BEGIN INSERT INTO TAG_WRITES VALUES (new.ID); END;"));
    return file;
}

// The count comes back as text, so callers compare two readings for equality instead of doing
// arithmetic on them.
std::string tagWrites (RawDatabase& raw, int id)
{
    return raw.value ("SELECT COUNT(*) FROM TAG_WRITES WHERE ID=" + std::to_string (id) + ";");
}
} // namespace

// Each case writes through one manager, lets it close, then checks the result twice: as raw column
// text and as a record decoded by a newly opened manager. The first catches a wrong stored value,
// the second a wrong decoding of it.
TEST (DatabaseSampleEdits, SingleFieldWritesSurviveReopen)
{
    struct Case
    {
        const char* what;
        std::function<void (DatabaseManager&)> write;
        const char* column;   // SAMPLES column of sample 2, read back after reopening
        const char* stored;   // its text ("NULL" for SQL NULL)
        std::function<bool (const SampleRecord&)> recordCheck;
    };

    // The literal is split before "de" because a hex escape takes in as many hex digits as follow,
    // and d and e are hex digits. The quote and the SQL after it would break the statement if the
    // note were pasted into it instead of bound. The string must stay alive and unchanged while
    // the cases exist, since one holds its raw UTF-8 pointer and two lambdas hold a reference.
    const auto note = juce::String::fromUTF8 ("it's \xc3\xbcnic\xc3\xb6" "de'); DROP TABLE SAMPLES; --");
    // Several cases write more than once on purpose. Setting the favourite to true twice must
    // leave 1, so the call sets a value and does not flip it. The rating goes to 3 before -2, and
    // the routing category to "Drums" before the empty text, so that the expected 0 and NULL can't
    // simply be the untouched defaults. Ratings are held to 0..5: 7 is stored as 5 and -2 as 0.
    const Case cases[] = {
        { "favourite", [] (DatabaseManager& m) { EXPECT_TRUE (m.toggleFavourite (2, true)); EXPECT_TRUE (m.toggleFavourite (2, true)); },
          "IS_FAV", "1", [] (const SampleRecord& r) { return r.isFav; } },
        { "favourite off", [] (DatabaseManager& m) { m.toggleFavourite (2, true); EXPECT_TRUE (m.toggleFavourite (2, false)); },
          "IS_FAV", "0", [] (const SampleRecord& r) { return ! r.isFav; } },
        { "tags", [] (DatabaseManager& m) { m.setTags (2, "dark punchy"); },
          "TAGS", "dark punchy", [] (const SampleRecord& r) { return r.tags == "dark punchy"; } },
        { "category", [] (DatabaseManager& m) { m.setCategory (2, 7); m.setCategory (2, -1); m.setCategory (2, 3); },
          "CATEGORY", "3", [] (const SampleRecord& r) { return r.category == 3; } },
        { "markers", [] (DatabaseManager& m) { m.setMarkersJson (2, "[{\"t\":1.5}]"); },
          "MARKERS_JSON", "[{\"t\":1.5}]", [] (const SampleRecord& r) { return r.markersJson == "[{\"t\":1.5}]"; } },
        { "clip gain", [] (DatabaseManager& m) { m.setClipGainJson (2, "{\"offset\":-3}"); },
          "CLIP_GAIN_JSON", "{\"offset\":-3}", [] (const SampleRecord& r) { return r.clipGainJson == "{\"offset\":-3}"; } },
        { "loop flag", [] (DatabaseManager& m) { m.setIsLoop (2, true); },
          "IS_LOOP", "1", [] (const SampleRecord& r) { return r.isLoop; } },
        { "missing flag", [] (DatabaseManager& m) { m.setMissing (2, true); },
          "IS_MISSING", "1", [] (const SampleRecord& r) { return r.isMissing && r.displayName.startsWith ("[MISSING] "); } },
        { "rating above 5", [] (DatabaseManager& m) { m.setSampleRating (2, 7); },
          "RATING", "5", [] (const SampleRecord& r) { return r.rating == 5; } },
        { "rating below 0", [] (DatabaseManager& m) { m.setSampleRating (2, 3); m.setSampleRating (2, -2); },
          "RATING", "0", [] (const SampleRecord& r) { return r.rating == 0; } },
        { "note with quotes and UTF-8", [&note] (DatabaseManager& m) { m.setSampleNote (2, note); },
          "NOTE", note.toRawUTF8(), [&note] (const SampleRecord& r) { return r.note == note; } },
        { "routing category", [] (DatabaseManager& m) { m.setVariationRoutingCategory (2, "Drums"); },
          "VARIATION_ROUTING_CATEGORY", "Drums", [] (const SampleRecord& r) { return r.variationRoutingCategory == "Drums"; } },
        { "empty routing category stores NULL", [] (DatabaseManager& m) { m.setVariationRoutingCategory (2, "Drums"); m.setVariationRoutingCategory (2, ""); },
          "VARIATION_ROUTING_CATEGORY", "NULL", [] (const SampleRecord& r) { return r.variationRoutingCategory.isEmpty(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new library for each case keeps the writes of earlier cases out of the neighbour check
        // below.
        const auto file = makeLibrary();
        {
            // The inner scope destroys the manager before anything is read back, so the checks see
            // what reached the file and not what one open manager remembers.
            DatabaseManager manager (file);
            c.write (manager);
        }

        RawDatabase raw (file);
        // The column name is joined into the SQL because SQLite can bind values but not
        // identifiers. It comes only from the table of cases above.
        EXPECT_EQ (raw.value (std::string ("SELECT ") + c.column + " FROM SAMPLES WHERE ID=2;"), c.stored);
        // Neighbours are untouched.
        EXPECT_EQ (raw.value (std::string ("SELECT COUNT(*) FROM SAMPLES WHERE ID<>2 AND (IS_FAV<>0 OR TAGS<>'' OR NOTE<>'' OR RATING<>0 "
                                           "OR CATEGORY<>-1 OR IS_MISSING<>0 OR MARKERS_JSON<>'' OR VARIATION_ROUTING_CATEGORY IS NOT NULL);")),
                   "0");

        DatabaseManager reopened (file);
        const auto record = reopened.getSampleFullRecord (2);
        // The assertion ends the test before the empty optional could be dereferenced on the next
        // line.
        ASSERT_TRUE (record.has_value());
        EXPECT_TRUE (c.recordCheck (*record));
    }
}

// Removal and rejection have no visible result of their own, so the effects are read after a
// reopen: the row count, the reviewed flag and the search index.
TEST (DatabaseSampleEdits, RemoveAndRejectSurviveReopen)
{
    const auto file = makeLibrary();
    {
        RawDatabase raw (file);
        ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET AUTO_TAGS='dark|wide' WHERE ID=1;"));
        DatabaseManager manager (file);
        manager.removeSample (3);
        // Id 99 doesn't exist. Removing it must change nothing, which the later total of 2
        // confirms: three samples less the one with id 3.
        manager.removeSample (99);
        manager.rejectAutoTags (1);
    }

    DatabaseManager reopened (file);
    EXPECT_FALSE (reopened.getSampleFullRecord (3).has_value());
    EXPECT_EQ (reopened.getTotalCount(), 2);
    RawDatabase raw (file);
    // In SQLite a NULL operand makes the whole concatenation NULL. The expected "|1" therefore
    // shows that rejection leaves empty text, not NULL, and sets the reviewed flag to 1.
    EXPECT_EQ (raw.value ("SELECT AUTO_TAGS || '|' || AUTO_TAGS_REVIEWED FROM SAMPLES WHERE ID=1;"), "|1");
    // The full-text entry went with the row.
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts WHERE samples_fts MATCH 's3';"), "0");
    // The hit for s2 proves that the index is filled and searchable, so the zero for s3 means a
    // removed entry and not an empty index.
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts WHERE samples_fts MATCH 's2';"), "1");
}

// Incoming tags are split at '|', blank ones are dropped, and a tag is appended only if no tag
// with the same letters, ignoring case, is there yet. "Kick  dark" with "dark|Punchy| |punchy"
// skips dark, adds Punchy, drops the blank and skips punchy, giving "Kick  dark Punchy". The old
// text keeps its double space. "drum" is added next to "drums" because whole tags are compared,
// not parts of them.
TEST (DatabaseSampleEdits, MergeTags)
{
    struct Case { const char *existing, *incoming, *stored; bool writes; };
    const Case cases[] = {
        { "dark", "Dark|dark", "dark", false },
        { "", "a|b", "a b", true },
        { "Kick  dark", "dark|Punchy| |punchy", "Kick  dark Punchy", true },
        { "drums", "drum", "drums drum", true },
        { "x", "", "x", false },
        { "x", "| |", "x", false },
    };

    const auto file = makeLibrary (1);
    {
        DatabaseManager manager (file);
        RawDatabase raw (file);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.existing) + " + " + c.incoming);
            manager.setTags (1, c.existing);
            // The reading is taken after setTags, which writes TAGS itself. Taken earlier, it
            // would count that write as one made by the merge.
            const auto before = tagWrites (raw, 1);
            manager.mergeTags (1, c.incoming);
            EXPECT_EQ (raw.value ("SELECT TAGS FROM SAMPLES WHERE ID=1;"), c.stored);
            // A merge that adds nothing must not touch the row at all, which comparing the text
            // alone couldn't show.
            EXPECT_EQ (tagWrites (raw, 1) != before, c.writes);
        }

        manager.setTags (1, "Kick");
        // KICK matches the stored Kick and is skipped, so the text read after the reopen is "Kick
        // dark", with the first spelling kept.
        manager.mergeTags (1, "dark|KICK");
        // An unknown sample gains no row.
        manager.mergeTags (42, "x");
        EXPECT_EQ (manager.getTotalCount(), 1);
    }

    DatabaseManager reopened (file);
    EXPECT_EQ (reopened.getSampleFullRecord (1)->tags, "Kick dark");
}

// Unlike a merge, an approval with proposals rebuilds the whole tag text with single spaces
// between tags. "Kick, dark" with "dark|punchy" loses its comma and becomes "Kick dark punchy".
// Both ';' and '|' separate proposals, so "Wide; wide|WIDE" is one tag three times and the first
// spelling stays.
TEST (DatabaseSampleEdits, ApproveAndRejectProposedTags)
{
    struct Case { const char *tags, *proposed, *stored; };
    const Case cases[] = {
        { "Kick, dark", "dark|punchy", "Kick dark punchy" },
        { "", "Wide; wide|WIDE", "Wide" },
        { "a;;b", "", "a;;b" },                 // nothing proposed: tags are left alone
        { "  x  y ", "Y|z", "x y z" },
    };

    // The four cases take ids 1 to 4. The extra sample, id 5, is the one whose proposals get
    // rejected.
    const auto file = makeLibrary (static_cast<int> (std::size (cases)) + 1);
    {
        DatabaseManager manager (file);
        RawDatabase raw (file);
        for (size_t i = 0; i < std::size (cases); ++i)
        {
            sqlite3_stmt* st = nullptr;
            // Tags and proposals are set directly in the table, so the odd spacing and separators
            // arrive exactly as written in the cases. Bind positions start at 1, and
            // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
            sqlite3_prepare_v2 (raw.handle, "UPDATE SAMPLES SET TAGS=?, AUTO_TAGS=? WHERE ID=?;", -1, &st, nullptr);
            sqlite3_bind_text (st, 1, cases[i].tags, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text (st, 2, cases[i].proposed, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int (st, 3, (int) i + 1);
            EXPECT_EQ (sqlite3_step (st), SQLITE_DONE);
            // The statement has to be finalized in each round, as SQLite won't fully close a
            // connection that still has statements open.
            sqlite3_finalize (st);
        }
        ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET AUTO_TAGS='keep|me' WHERE ID=5;"));

        // Pending: proposed text present and not yet reviewed, ascending id.
        auto pending = manager.getPendingAutoTagSamples();
        // Five samples exist, but id 3 has an empty proposal and isn't pending. The list is
        // therefore ids 1, 2, 4 and 5, which puts id 5 at index 3.
        ASSERT_EQ (pending.size(), 4u);
        EXPECT_EQ (pending[0].id, 1);
        EXPECT_EQ (pending[0].autoTags, "dark|punchy");
        EXPECT_EQ (pending[0].tags, "Kick, dark");
        // The samples were inserted from paths alone, so no peaks were stored for them.
        EXPECT_FALSE (pending[0].hasPeaks);
        EXPECT_EQ (pending[3].id, 5);

        // Id 3 is approved as well, although it proposes nothing. Its tags "a;;b" must stay as
        // they are, yet the row is still marked as reviewed.
        for (size_t i = 0; i < std::size (cases); ++i)
            manager.approveAutoTags ((int) i + 1);
        manager.rejectAutoTags (5);
        EXPECT_TRUE (manager.getPendingAutoTagSamples().empty());
    }

    DatabaseManager reopened (file);
    RawDatabase raw (file);
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto id = std::to_string (i + 1);
        SCOPED_TRACE (cases[i].tags);
        EXPECT_EQ (raw.value ("SELECT TAGS FROM SAMPLES WHERE ID=" + id + ";"), cases[i].stored);
        EXPECT_EQ (raw.value ("SELECT AUTO_TAGS_REVIEWED FROM SAMPLES WHERE ID=" + id + ";"), "1");
        // Approval keeps the proposed text.
        EXPECT_EQ (raw.value ("SELECT AUTO_TAGS FROM SAMPLES WHERE ID=" + id + ";"), cases[i].proposed);
    }
    // A lone "|" means both sides are empty: rejection cleared the proposals and copied none of
    // them into the tags.
    EXPECT_EQ (raw.value ("SELECT AUTO_TAGS || '|' || TAGS FROM SAMPLES WHERE ID=5;"), "|");
}

// A move changes the file name, the path, the parent folder and the search entry of one row
// together. It is refused if the path is relative, empty or held by another sample, or if the id
// is unknown.
TEST (DatabaseSampleEdits, UpdateSamplePath)
{
    const auto file = makeLibrary();
    {
        DatabaseManager manager (file);
        // Only the name and the full path are passed in. The parent folder read back below,
        // /new/place, is derived from the path.
        EXPECT_TRUE (manager.updateSamplePath (1, "moved.wav", "/new/place/moved.wav"));

        // Taken by sample 2, unknown sample, relative path: all refused, nothing changes.
        EXPECT_FALSE (manager.updateSamplePath (1, "s2.wav", "/lib/d2/s2.wav"));
        EXPECT_FALSE (manager.updateSamplePath (77, "x.wav", "/x/x.wav"));
        EXPECT_FALSE (manager.updateSamplePath (1, "r.wav", "relative/r.wav"));
        EXPECT_FALSE (manager.updateSamplePath (1, "e.wav", ""));

        // Inside a writer transaction it joins it: kept on commit, undone on rollback.
        EXPECT_TRUE (manager.withWriterTransaction ([&] { return manager.updateSamplePath (2, "two.wav", "/t/two.wav"); }));
        // The body returns false, so the transaction is rolled back and the call reports false.
        // Sample 3 must still be at /lib/d0/s3.wav afterwards.
        EXPECT_FALSE (manager.withWriterTransaction ([&] { manager.updateSamplePath (3, "three.wav", "/t/three.wav"); return false; }));
        // A refused move inside a transaction does not spoil the rest of the body.
        EXPECT_TRUE (manager.withWriterTransaction ([&]
        {
            // The path belongs to sample 2 since the transaction committed above, so this refusal
            // depends on that earlier step.
            EXPECT_FALSE (manager.updateSamplePath (3, "two.wav", "/t/two.wav"));
            // The note is the witness for the rest of the body: it is found after the reopen only
            // if the refused move left the transaction able to commit.
            manager.setSampleNote (3, "kept");
            return true;
        }));
    }

    DatabaseManager reopened (file);
    RawDatabase raw (file);
    EXPECT_EQ (raw.column ("SELECT FILENAME || '|' || FILEPATH || '|' || PARENT_DIR FROM SAMPLES ORDER BY ID;"),
               (std::vector<std::string> { "moved.wav|/new/place/moved.wav|/new/place", "two.wav|/t/two.wav|/t",
                                           "s3.wav|/lib/d0/s3.wav|/lib/d0" }));
    EXPECT_EQ (raw.value ("SELECT NOTE FROM SAMPLES WHERE ID=3;"), "kept");
    EXPECT_EQ (reopened.getSampleIdByFilepath ("/new/place/moved.wav"), std::optional<int> (1));
    EXPECT_FALSE (reopened.getSampleIdByFilepath ("/lib/d1/s1.wav").has_value());
    // The full-text index follows the new name and folder.
    EXPECT_EQ (raw.value ("SELECT rowid FROM samples_fts WHERE samples_fts MATCH 'moved';"), "1");
    // The old name must stop matching. An index that only added the new words would still find
    // sample 1 under s1.
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts WHERE samples_fts MATCH 's1';"), "0");
}

// A tempo of 0 and a key of -1 mean "none" and are stored as NULL, so one call can set one of the
// two values and clear the other.
TEST (DatabaseSampleEdits, ManualTempoAndKeyForManyIds)
{
    const auto file = makeLibrary (400);
    juce::Array<int> ids;
    // The odd ids from 1 to 399 are 200 samples. The even ones are left out so that a write that
    // spreads too far shows up.
    for (int id = 1; id <= 400; id += 2)
        ids.add (id);
    ids.add (9999); // no such sample: ignored

    {
        DatabaseManager manager (file);
        manager.setManualBpmKey ({}, 100, 3); // nothing to do
        manager.setManualBpmKey (ids, 90, 1);
        manager.setManualBpmKey ({ 3, 5 }, 0, 9);  // clears the tempo only
        manager.setManualBpmKey ({ 7 }, 140, -1);  // clears the key only
    }

    DatabaseManager reopened (file);
    RawDatabase raw (file);
    // 200 samples got tempo 90 and key 1. Samples 3, 5 and 7 were then changed by the next two
    // calls, which leaves 197.
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE MANUAL_BPM=90 AND MANUAL_KEY_INT=1;"), "197");
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE ID % 2 = 0 AND (MANUAL_BPM IS NOT NULL OR MANUAL_KEY_INT IS NOT NULL);"), "0");
    EXPECT_EQ (raw.value ("SELECT IFNULL(MANUAL_BPM, 'NULL') || '|' || MANUAL_KEY_INT FROM SAMPLES WHERE ID=3;"), "NULL|9");
    // IFNULL is needed because a NULL on either side would turn the whole joined text into NULL.
    EXPECT_EQ (raw.value ("SELECT MANUAL_BPM || '|' || IFNULL(MANUAL_KEY_INT, 'NULL') FROM SAMPLES WHERE ID=7;"), "140|NULL");

    auto record = reopened.getSampleFullRecord (1);
    ASSERT_TRUE (record.has_value());
    EXPECT_EQ (record->bpmText, "90");
    // Keys count semitones from C as 0, so key 1 reads C#.
    EXPECT_EQ (record->keyText, "C#");
    record = reopened.getSampleFullRecord (3);
    EXPECT_EQ (record->manualBpm, 0);
    // Sample 3 has neither a manual tempo nor a detected one, so there is nothing to fall back on
    // and the text is a dash.
    EXPECT_EQ (record->bpmText, "-");

    // Tempo 0 and key -1 clear both for every listed sample.
    reopened.setManualBpmKey (ids, 0, -1);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE MANUAL_BPM IS NOT NULL OR MANUAL_KEY_INT IS NOT NULL;"), "0");

    // Called inside a writer transaction it commits and rolls back with it.
    EXPECT_FALSE (reopened.withWriterTransaction ([&] { reopened.setManualBpmKey ({ 2 }, 120, 4); return false; }));
    // Nothing may remain of the call that was rolled back. The table had no manual tempo before
    // it, so a count of 0 is the full check.
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE MANUAL_BPM IS NOT NULL;"), "0");
    EXPECT_TRUE (reopened.withWriterTransaction ([&] { reopened.setManualBpmKey ({ 2 }, 120, 4); return true; }));
    EXPECT_EQ (raw.value ("SELECT MANUAL_BPM FROM SAMPLES WHERE ID=2;"), "120");
}

TEST (DatabaseSampleEdits, ManualTempoAndKeyAllOrNothing)
{
    const auto file = makeLibrary (5);
    DatabaseManager manager (file);
    RawDatabase raw (file);
    // The trigger makes the update fail at id 4, in the middle of the list, so there are samples
    // both before and after the failing one.
    ASSERT_TRUE (raw.exec ("CREATE TRIGGER fail_four BEFORE UPDATE OF MANUAL_BPM ON SAMPLES WHEN new.ID = 4 "
                           "BEGIN SELECT RAISE(ABORT, 'forced'); END;"));
    manager.setManualBpmKey ({ 1, 2, 4, 5 }, 100, 2);
    // RAISE(ABORT) undoes only the statement it interrupts. Ids 1 and 2 must also be without a
    // tempo, so whatever the call wrote before the failure has to be undone with it.
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE MANUAL_BPM IS NOT NULL;"), "0");
}

// The lookups run over 352 rows: 350 generated ones, one with an empty folder and one in /Z. All
// of /lib/d2 is marked missing, which hides that folder from the folder list but keeps its files
// in the path list.
TEST (DatabaseSampleEdits, Lookups)
{
    const auto file = makeLibrary (350);
    DatabaseManager manager (file);
    RawDatabase raw (file);
    ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET BPM_INT=120 WHERE ID=4;"
                           "UPDATE SAMPLES SET IS_MISSING=1 WHERE PARENT_DIR='/lib/d2';"
                           "INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR) VALUES ('n.wav', '/n.wav', '');"
                           "INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR) VALUES ('o.wav', '/Z/o.wav', '/Z');"));

    const auto info = manager.getSampleBasicInfo (4);
    EXPECT_TRUE (info.found);
    EXPECT_EQ (info.filePath, "/lib/d1/s4.wav");
    EXPECT_EQ (info.fileName, "s4.wav");
    EXPECT_EQ (info.parentDir, "/lib/d1");
    EXPECT_EQ (info.bpm, 120);
    // An unknown id gives a result with found set to false and empty text, not an error.
    const auto none = manager.getSampleBasicInfo (5000);
    EXPECT_FALSE (none.found);
    EXPECT_TRUE (none.filePath.isEmpty());

    EXPECT_EQ (manager.getFilePath (4), "/lib/d1/s4.wav");
    EXPECT_TRUE (manager.getFilePath (5000).isEmpty());

    EXPECT_EQ (manager.getSampleIdByFilepath ("/lib/d1/s4.wav"), std::optional<int> (4));
    // Paths are matched exactly, including the case of folders and extensions.
    EXPECT_FALSE (manager.getSampleIdByFilepath ("/LIB/d1/s4.wav").has_value());
    EXPECT_FALSE (manager.getSampleIdByFilepath ("/lib/d1/s4.WAV").has_value());
    // Pasted into the SQL, this text would match every row. As a bound value it is just a path
    // that no sample has.
    EXPECT_FALSE (manager.getSampleIdByFilepath ("' OR 1=1 --").has_value());

    // A limit of 0 means no limit. The rows come in ascending id order, and missing files are
    // included with their flag set.
    auto all = manager.getAllFilePaths (0, 0);
    ASSERT_EQ (all.size(), 352u);
    EXPECT_EQ (all[1].id, 2);
    EXPECT_TRUE (all[1].missing);
    EXPECT_FALSE (all[0].missing);
    // The arguments are limit, then offset: this is rows 200 to 299 of the full list. With offset
    // 340 only 352 - 340 = 12 rows are left.
    const auto third = manager.getAllFilePaths (100, 200);
    ASSERT_EQ (third.size(), 100u);
    EXPECT_EQ (third.front().id, all[200].id);
    EXPECT_EQ (third.back().path, all[299].path);
    EXPECT_EQ (manager.getAllFilePaths (100, 340).size(), 12u);

    // Present, non-empty folders only, ascending (byte order puts "/Z" first).
    EXPECT_EQ (manager.getDistinctParentDirs (0, 0), (std::vector<juce::String> { "/Z", "/lib/d0", "/lib/d1" }));
    // One folder after skipping one: /Z is passed over and /lib/d0 is returned.
    EXPECT_EQ (manager.getDistinctParentDirs (1, 1), (std::vector<juce::String> { "/lib/d0" }));

    // Paged by key, the same lists. The first rows of /lib/d0 in folder order are missing:
    // the folder still counts through its other rows.
    ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET IS_MISSING=1 WHERE ID IN "
                           "(SELECT ID FROM SAMPLES WHERE PARENT_DIR='/lib/d0' ORDER BY FILENAME, ID LIMIT 3);"));
    const auto dirs = manager.getDistinctParentDirs (0, 0);
    // With three folders, size 1 gives only full pages, size 2 ends on a part-filled page, and 256
    // holds the whole list at once.
    for (int pageSize : { 1, 2, 256 })
    {
        std::vector<juce::String> paged;
        for (juce::String after;;)
        {
            const auto page = manager.getParentDirsAfter (after, pageSize);
            ASSERT_LE ((int) page.size(), pageSize);
            if (page.empty())
                break;
            paged.insert (paged.end(), page.begin(), page.end());
            // The last folder of a page is the key for the next one, which starts strictly after
            // it. If the key itself came back, the loop would never reach an empty page.
            after = page.back();
        }
        EXPECT_EQ (paged, dirs) << pageSize;
    }
    EXPECT_EQ (dirs, (std::vector<juce::String> { "/Z", "/lib/d0", "/lib/d1" }));

    // The list is read again because three rows of /lib/d0 were marked missing since the first
    // reading, and the flags are compared below.
    all = manager.getAllFilePaths (0, 0);
    std::vector<DatabaseManager::FilePathInfo> paged;
    // The start value -1 lies below the first id. The 352 rows arrive as pages of 100, 100, 100
    // and 52, and an empty page ends the loop.
    for (int after = -1;;)
    {
        const auto page = manager.getFilePathsAfter (after, 100);
        if (page.empty())
            break;
        paged.insert (paged.end(), page.begin(), page.end());
        after = page.back().id;
    }
    ASSERT_EQ (paged.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_TRUE (paged[i].id == all[i].id && paged[i].path == all[i].path && paged[i].missing == all[i].missing) << i;
}

// Rows are prepared with blobs of right and wrong sizes to show what each reader accepts: 50 bytes
// for peaks, 12 for features. A blob of another size counts as absent.
TEST (DatabaseSampleEdits, RecordLookups)
{
    const auto file = makeLibrary (6);
    DatabaseManager manager (file);
    RawDatabase raw (file);
    ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET PEAKS_BLOB=zeroblob(50), DUR_MS=2000, BPM_INT=90, KEY_INT=2, IS_FAV=1, CATEGORY=300 WHERE ID=5;"
                           "UPDATE SAMPLES SET PEAKS_BLOB=x'A3' || zeroblob(49) WHERE ID=5;"
                           "UPDATE SAMPLES SET PEAKS_BLOB=zeroblob(49) WHERE ID=3;"
                           // FEATURES_BLOB: 12 bytes (1.0, 0.5, 0.25 little-endian) and a short one.
                           "UPDATE SAMPLES SET FEATURES_BLOB=x'0000803F0000003F0000803E', CATEGORY=4, IS_LOOP=1, DUR_MS=800 WHERE ID=1;"
                           "UPDATE SAMPLES SET FEATURES_BLOB=x'0000803F' WHERE ID=2;"));

    // A repeated id gives one record, an unknown one gives none, and the result is in ascending id
    // order, not in the order asked for.
    auto records = manager.getSamplesByIds ({ 5, 3, 5, 1000 });
    ASSERT_EQ (records.size(), 2u);
    EXPECT_EQ (records[0].id, 3);
    EXPECT_FALSE (records[0].hasPeaks);
    EXPECT_EQ (records[1].id, 5);
    EXPECT_TRUE (records[1].hasPeaks);
    // One byte holds two peaks, the high half first: 0xA3 gives 10 and then 3.
    EXPECT_EQ (records[1].peaks[0], 10);
    EXPECT_EQ (records[1].peaks[1], 3);
    EXPECT_EQ (records[1].category, 44); // 300 kept in 8 bits
    EXPECT_TRUE (records[1].isFav);
    EXPECT_EQ (records[1].durationText, "0:02");
    EXPECT_EQ (records[1].keyText, "D");
    EXPECT_EQ (records[1].bpmText, "90");
    EXPECT_EQ (records[0].manualBpm, 0);
    EXPECT_EQ (records[0].manualKey, -1);
    // Tempo and key set by hand come with the rows, as the table shows them.
    manager.setManualBpmKey ({ 5 }, 45, 9);
    // Sample 5 still has its detected tempo 90 and key 2. The manual 45 and 9 win, so the texts
    // become "45" and "A".
    records = manager.getSamplesByIds ({ 5 });
    ASSERT_EQ (records.size(), 1u);
    EXPECT_EQ (records[0].manualBpm, 45);
    EXPECT_EQ (records[0].manualKey, 9);
    EXPECT_EQ (records[0].effectiveBpm(), 45);
    EXPECT_EQ (records[0].bpmText, "45");
    EXPECT_EQ (records[0].keyText, "A");
    EXPECT_TRUE (manager.getSamplesByIds ({}).empty());

    // More ids than one statement may bind are read in several statements.
    std::vector<int> many;
    // The ids are passed in descending order and only six of them exist, so the check covers the
    // ordering across statements too.
    for (int id = 40000; id > 0; --id)
        many.push_back (id);
    records = manager.getSamplesByIds (many);
    ASSERT_EQ (records.size(), 6u);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ (records[i].id, (int) i + 1);

    const auto tasks = manager.getAutoTagTasksAfter (0, 100);
    // Row 1 alone has a full feature blob at this point. Row 2 has 4 bytes and the other rows have
    // none.
    ASSERT_EQ (tasks.size(), 1u);
    EXPECT_EQ (tasks[0].id, 1);
    EXPECT_EQ (tasks[0].category, 4);
    EXPECT_TRUE (tasks[0].isLoop);
    EXPECT_EQ (tasks[0].durMs, 800);
    EXPECT_FLOAT_EQ (tasks[0].features[0], 1.0f);
    EXPECT_FLOAT_EQ (tasks[0].features[1], 0.5f);
    EXPECT_FLOAT_EQ (tasks[0].features[2], 0.25f);
    EXPECT_EQ (tasks[0].fileName, "s1.wav");
    EXPECT_EQ (tasks[0].filePath, "/lib/d1/s1.wav");

    // Pages by id: the short blob of row 2 neither shows nor makes a page short.
    ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET FEATURES_BLOB=x'0000803F0000003F0000803E' WHERE ID IN (4, 6);"));
    const auto ids = [&] (int afterId, int limit)
    {
        std::vector<int> out;
        for (const auto& task : manager.getAutoTagTasksAfter (afterId, limit))
            out.push_back (task.id);
        return out;
    };
    // Row 2 lies between the two results. If it were dropped only after the limit was applied,
    // this page would hold just id 1.
    EXPECT_EQ (ids (0, 2), (std::vector<int> { 1, 4 }));
    // The first argument is exclusive, so passing the last id seen continues with the next one.
    EXPECT_EQ (ids (4, 2), (std::vector<int> { 6 }));
    EXPECT_EQ (ids (1, 1), (std::vector<int> { 4 }));
    EXPECT_TRUE (ids (6, 2).empty());

    const auto full = manager.getSampleFullRecord (1);
    ASSERT_TRUE (full.has_value());
    EXPECT_EQ (full->filePath, "/lib/d1/s1.wav");
    EXPECT_FLOAT_EQ (full->features[1], 0.5f);
    EXPECT_FALSE (manager.getSampleFullRecord (77).has_value());
}

// When the database can't be opened, writes return quietly, lookups give empty results and the
// calls that report success give false. Callers need no check of their own before each call.
TEST (DatabaseSampleEdits, NoDatabaseDoesNothing)
{
    // A plain text file stands where the parent folder should be, so the database file below it
    // can't be created.
    auto blocker = makeTempFolder ("db").getChildFile ("plain-file");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    DatabaseManager manager (blocker.getChildFile ("velto.db"));
    ASSERT_FALSE (manager.isOpen());

    EXPECT_FALSE (manager.toggleFavourite (1, true));
    // These calls return nothing, so the test for them is that they come back without crashing.
    manager.setTags (1, "x");
    manager.setCategory (1, 2);
    manager.setSampleRating (1, 2);
    manager.mergeTags (1, "x");
    manager.approveAutoTags (1);
    manager.setManualBpmKey ({ 1 }, 90, 1);
    EXPECT_FALSE (manager.updateSamplePath (1, "a.wav", "/a.wav"));
    EXPECT_FALSE (manager.getSampleBasicInfo (1).found);
    EXPECT_TRUE (manager.getFilePath (1).isEmpty());
    EXPECT_FALSE (manager.getSampleIdByFilepath ("/a.wav").has_value());
    EXPECT_TRUE (manager.getAllFilePaths (0, 0).empty());
    EXPECT_TRUE (manager.getDistinctParentDirs (0, 0).empty());
    EXPECT_TRUE (manager.getAutoTagTasksAfter (0, 100).empty());
    EXPECT_TRUE (manager.getPendingAutoTagSamples().empty());
    EXPECT_TRUE (manager.getSamplesByIds ({ 1 }).empty());
    EXPECT_FALSE (manager.getSampleFullRecord (1).has_value());
}
