/*
 * Takes sample rows out of the library, or points one at a new file, after judging each row afresh
 * inside writeIfLibrary. Both repairs read the path the row holds now, compare it with the one in
 * Seen, and ask isThere about the file before they change anything. Removal gathers its ids first
 * and deletes them together, so a failure part way reports nothing as removed. Relinking handles a
 * single row and leaves the actual change to SampleFileOperations.
 */
#include "MissingRowRepairs.h"

#include "LibraryDoctorFinding.h"
#include "Database/DatabaseManager.h"
#include "Database/SampleRemoval.h"
#include "Database/SqliteStatement.h"

#include <unordered_set>

// A folder at the path counts as no file, so a sample whose name is now taken by a folder still
// passes as missing.
bool MissingRowRepairs::isThere (const juce::String& path)
{
    if (path.isEmpty())
        return false;
    const auto facts = LibraryDoctorFileFacts::read (path);
    return facts.exists && ! facts.isDirectory;
}

MissingRowRepairs::Removal MissingRowRepairs::removeStillMissing (DatabaseManager& db, int library, const std::vector<Seen>& rows)
{
    Removal removal;
    if (rows.empty())
        return removal;
    bool committed = false;
    // Two flags keep the outcomes apart: sameLibrary is false when the library is no longer the
    // one asked for, committed is false when the transaction did not go through.
    const bool sameLibrary = db.writeIfLibrary (library, [&]
    {
        // Judged and removed in one transaction of the writer: no row can change between.
        committed = db.connection.withWriterTransaction ([&] (sqlite3* handle)
        {
            // Starts from nothing inside the lambda, so the counts belong to this run of the
            // transaction alone.
            removal = {};
            if (! SampleRemoval::clearList (handle))
                return false;
            SqliteStatement pathOf (handle, "SELECT FILEPATH FROM SAMPLES WHERE ID=?;");
            std::unordered_set<int> listed;
            // Example: rows 7, 7 and 9, where the file of 7 is gone and that of 9 is back, give
            // removed {7}, rowChanged 1 for the second 7, and fileBack 1. The insert into listed
            // is tested last, so only a row that passed the path tests is remembered.
            for (const auto& row : rows)
            {
                // SQLite refuses to bind to a statement that has been stepped and not reset, so
                // the reset comes first on each round.
                pathOf.reset();
                pathOf.bindInt (1, row.sampleId);
                const auto now = pathOf.next() && ! pathOf.isNull (0) ? pathOf.columnText (0) : juce::String();
                // A failed read leaves the path empty too. Without this test it would be counted
                // as a changed row instead of ending the transaction.
                if (pathOf.failed())
                    return false;
                // A row named twice goes once.
                if (now.isEmpty() || (row.path.isNotEmpty() && now != row.path) || ! listed.insert (row.sampleId).second)
                    ++removal.rowChanged;
                else if (isThere (now))
                    ++removal.fileBack;
                else
                    removal.removed.push_back (row.sampleId);
            }
            // Ends the last read before the same connection deletes from the table.
            pathOf.reset();
            return SampleRemoval::list (handle, removal.removed, 0, removal.removed.size()) && db.removeListedSamples() >= 0;
        });
    });
    // Fresh values rather than removal: its ids may have been gathered before the write failed,
    // and must not be reported as removed.
    if (! sameLibrary)
        return { {}, 0, 0, true, false };
    if (! committed)
        return { {}, 0, 0, false, true };
    return removal;
}

MissingRowRepairs::Relink MissingRowRepairs::relinkStillMissing (DatabaseManager& db, int library, const Seen& row,
                                                                 const juce::File& replacement)
{
    Relink relink;
    // The return value is not needed: check starts as libraryRemoved and keeps that value when the
    // lambda does not run.
    db.writeIfLibrary (library, [&]
    {
        const auto now = db.getFilePath (row.sampleId);
        if (now.isEmpty())
            relink.check = RelinkCheck::rowGone;
        else if (row.path.isNotEmpty() && now != row.path)
            relink.check = RelinkCheck::rowChanged;
        else if (isThere (now))
            relink.check = RelinkCheck::fileBack;
        else
        {
            relink.check = RelinkCheck::written;
            relink.result = SampleFileOperations::relinkSample (db, row.sampleId, replacement);
        }
    });
    return relink;
}

juce::String MissingRowRepairs::describe (const Relink& relink, const Seen& row, const juce::File& replacement)
{
    const auto name = "\"" + juce::File (row.path).getFileName() + "\"";
    switch (relink.check)
    {
        case RelinkCheck::written:        return SampleFileOperations::describe (relink.result, replacement);
        case RelinkCheck::fileBack:       return name + " is there again, so it was not relinked.";
        case RelinkCheck::rowGone:        return "The sample is no longer in the library.";
        case RelinkCheck::rowChanged:     return "The sample points at another file by now, so it was not relinked.";
        case RelinkCheck::libraryRemoved: return "The library was removed meanwhile, so nothing was relinked.";
    }
    return {};
}
