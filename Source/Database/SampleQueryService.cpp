#include "SampleQueryService.h"

#include "SampleRowCodec.h"
#include "SqliteConnection.h"
#include "SqliteStatement.h"

#include <cstring>

namespace
{
bool keepGoing (const SampleQueryService::ShouldContinue& shouldContinue)
{
    return ! shouldContinue || shouldContinue();
}

const juce::String kSelectFull = juce::String ("SELECT ") + kFullSampleColumns + " FROM SAMPLES";
const juce::String kShuffleOrder = " ORDER BY RANDOM_KEY ASC, ID ASC";
} // namespace

SampleQueryService::BrowserPage SampleQueryService::queryPage (const BrowserFilter& filter, int limit, int offset,
                                                               const ShouldContinue& shouldContinue) const
{
    BrowserPage page;
    const auto compiled = compileFilter (filter);
    if (! keepGoing (shouldContinue))
        return page;

    const int wanted = juce::jmax (limit, 1);
    const int start = juce::jmax (offset, 0);
    if (limit <= 4096)
        page.rows.reserve ((size_t) wanted);

    // Reads rows of one statement into the page until it is full or the caller stops.
    const auto readRows = [&] (const juce::String& sql, bool bindPivot)
    {
        connection.withReader ([&] (sqlite3* handle)
        {
            SqliteStatement query (handle, sql);
            const int next = query.bindTexts (compiled.params);
            if (bindPivot)
                query.bindInt (next, shufflePivot (filter.shuffleSeed));
            while ((int) page.rows.size() < wanted && keepGoing (shouldContinue) && query.next())
                page.rows.push_back (SampleRowCodec::unpackFullSampleRow (query.get()));
            return 0;
        }, 0);
    };

    if (filter.sortColumn != 1)
    {
        readRows (kSelectFull + compiled.where + compiled.orderBy + " LIMIT " + juce::String (wanted)
                      + " OFFSET " + juce::String (start) + ";",
                  false);
        return page;
    }

    // The shuffle is the random order rotated at the pivot: rows at or above it first.
    const auto segment = [&] (const char* op, int segmentOffset, int segmentLimit)
    {
        if (segmentLimit <= 0 || ! keepGoing (shouldContinue))
            return;
        readRows (kSelectFull + compiled.where + " AND RANDOM_KEY " + op + " ?" + kShuffleOrder + " LIMIT "
                      + juce::String (segmentLimit) + " OFFSET " + juce::String (segmentOffset) + ";",
                  true);
    };

    if (start == 0)
    {
        segment (">=", 0, wanted);
        segment ("<", 0, wanted - (int) page.rows.size());
        return page;
    }

    const int atOrAbove = connection.withReader ([&] (sqlite3* handle)
    {
        SqliteStatement count (handle, "SELECT COUNT(*) FROM SAMPLES" + compiled.where + " AND RANDOM_KEY >= ?;");
        count.bindInt (count.bindTexts (compiled.params), shufflePivot (filter.shuffleSeed));
        return count.next() ? count.columnInt (0) : 0;
    }, 0);

    if (start < atOrAbove)
    {
        segment (">=", start, wanted);
        segment ("<", 0, wanted - (int) page.rows.size());
    }
    else
    {
        segment ("<", start - atOrAbove, wanted);
    }
    return page;
}

bool SampleQueryService::forEachId (const BrowserFilter& filter, const std::function<bool (int)>& visit) const
{
    const auto compiled = compileFilter (filter);
    bool stopped = false;

    const auto readIds = [&] (const juce::String& sql, bool bindPivot)
    {
        if (stopped)
            return;
        connection.withReader ([&] (sqlite3* handle)
        {
            SqliteStatement query (handle, sql);
            const int next = query.bindTexts (compiled.params);
            if (bindPivot)
                query.bindInt (next, shufflePivot (filter.shuffleSeed));
            while (query.next())
            {
                if (! visit (query.columnInt (0)))
                {
                    stopped = true;
                    break;
                }
            }
            return 0;
        }, 0);
    };

    if (filter.sortColumn == 1)
    {
        readIds ("SELECT ID FROM SAMPLES" + compiled.where + " AND RANDOM_KEY >= ?" + kShuffleOrder + ";", true);
        readIds ("SELECT ID FROM SAMPLES" + compiled.where + " AND RANDOM_KEY < ?" + kShuffleOrder + ";", true);
    }
    else
    {
        readIds ("SELECT ID FROM SAMPLES" + compiled.where + compiled.orderBy + ";", false);
    }
    return ! stopped;
}

std::vector<int> SampleQueryService::queryIds (const BrowserFilter& filter, const ShouldContinue& shouldContinue) const
{
    std::vector<int> ids;
    if (! keepGoing (shouldContinue))
        return ids;

    forEachId (filter, [&] (int id)
    {
        if (! keepGoing (shouldContinue))
            return false;
        ids.push_back (id);
        return true;
    });
    return ids;
}

int SampleQueryService::countMatching (const BrowserFilter& filter) const
{
    const auto compiled = compileFilter (filter);
    return connection.withReader ([&] (sqlite3* handle)
    {
        SqliteStatement count (handle, "SELECT COUNT(*) FROM SAMPLES" + compiled.where + ";");
        count.bindTexts (compiled.params);
        return count.next() ? count.columnInt (0) : 0;
    }, 0);
}

int SampleQueryService::findRowIndex (const BrowserFilter& filter, int sampleId, const ShouldContinue& shouldContinue) const
{
    if (sampleId == -1)
        return -1;

    if (filter.sortColumn == 1 || filter.sortColumn == 8)
    {
        // No counting form exists for these orders: walk the list.
        int position = 0;
        bool found = false;
        forEachId (filter, [&] (int id)
        {
            if (! keepGoing (shouldContinue))
                return false;
            if (id == sampleId)
            {
                found = true;
                return false;
            }
            ++position;
            return true;
        });
        return found ? position : -1;
    }

    const auto compiled = compileFilter (filter);
    const char* op = filter.sortAscending ? "<" : ">";
    juce::String sql = "SELECT COUNT(*) FROM SAMPLES" + compiled.where;
    int idBindings = 0;

    // Counts the rows before the sample in list order. Row-value comparisons keep the
    // count a range scan of the order's index where one exists.
    if (filter.sortColumn == 2 && filter.sortAscending)
    {
        sql << " AND (PARENT_DIR, FILENAME, ID) < ((SELECT PARENT_DIR FROM SAMPLES WHERE ID=?), (SELECT FILENAME FROM SAMPLES WHERE ID=?), ?);";
        idBindings = 3;
    }
    else if (filter.sortColumn == 2)
    {
        // PARENT_DIR descending, then FILENAME and ID ascending.
        sql << " AND (PARENT_DIR > (SELECT PARENT_DIR FROM SAMPLES WHERE ID=?) OR (PARENT_DIR = (SELECT PARENT_DIR FROM SAMPLES WHERE ID=?)"
            << " AND (FILENAME, ID) < ((SELECT FILENAME FROM SAMPLES WHERE ID=?), ?)));";
        idBindings = 4;
    }
    else
    {
        const char* column = nullptr;
        switch (filter.sortColumn)
        {
            case 3: column = "FILENAME"; break;
            case 4: column = "DUR_MS"; break;
            case 5: column = "KEY_INT"; break;
            case 6: column = "BPM_INT"; break;
            case 7: column = "IS_FAV"; break;
            default: break;
        }
        // Equal values are ordered by ID in the list direction (see the ORDER BY).
        if (column == nullptr)
        {
            sql << " AND ID " << op << " ?;";
            idBindings = 1;
        }
        else
        {
            sql << " AND (" << column << ", ID) " << op << " ((SELECT " << column << " FROM SAMPLES WHERE ID=?), ?);";
            idBindings = 2;
        }
    }

    return connection.withReader ([&] (sqlite3* handle)
    {
        SqliteStatement count (handle, sql);
        int next = count.bindTexts (compiled.params);
        for (int i = 0; i < idBindings; ++i)
            count.bindInt (next++, sampleId);
        return count.next() ? count.columnInt (0) : -1;
    }, -1);
}

std::vector<SampleQueryService::GalaxySnapshotRow> SampleQueryService::galaxySnapshot (const BrowserFilter& filter, int maxRows,
                                                                                       const ShouldContinue& shouldContinue) const
{
    std::vector<GalaxySnapshotRow> points;
    const auto compiled = compileFilter (filter);
    if (maxRows > 0)
        points.reserve ((size_t) juce::jmin (maxRows, 15000));

    const auto sql = "SELECT ID,CATEGORY,FEATURES_BLOB FROM SAMPLES" + compiled.where + " AND IS_LOOP=0 AND DUR_MS<3000 LIMIT "
                     + juce::String (juce::jmax (maxRows, 1)) + ";";

    connection.withReader ([&] (sqlite3* handle)
    {
        SqliteStatement query (handle, sql);
        query.bindTexts (compiled.params);
        while (keepGoing (shouldContinue) && query.next())
        {
            if (query.isNull (2) || query.columnBytes (2) != 12)
                continue;
            GalaxySnapshotRow point;
            point.id = query.columnInt (0);
            point.category = query.columnInt (1);
            std::memcpy (point.features.data(), query.columnBlob (2), 12);
            points.push_back (point);
        }
        return 0;
    }, 0);
    return points;
}
