#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <vector>

#include "BrowserFilter.h"
#include "SampleRecord.h"

class SqliteConnection;

// Turns a browser filter into SQL and runs the browser's five read-only queries on it
// (page of records, id list, count, row position, galaxy points), so that all of them
// agree on which rows belong to the list and in which order.
// Owned by DatabaseManager as `queries`; holds only a reference to the connection.
// Every operation may be called from any thread at the same time as others; each
// statement takes the read lock on its own. Failures give empty results, 0 or -1.
class SampleQueryService
{
public:
    struct CompiledFilter
    {
        juce::String where;                // begins with a blank: " WHERE 1=1 ..."
        juce::String orderBy;              // begins with a blank: " ORDER BY ..."
        std::vector<juce::String> params;  // one per "?" of `where`, bound as text
    };

    struct BrowserPage
    {
        std::vector<SampleRecord> rows;    // in list order
    };

    struct GalaxySnapshotRow
    {
        int id = -1;
        int category = -1;
        std::array<float, 3> features {};  // FEATURES_BLOB in stored order
    };

    // Asked between rows; false asks a running query to stop. Empty = continue.
    using ShouldContinue = std::function<bool()>;

    explicit SampleQueryService (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

    // Pure: touches no database.
    static CompiledFilter compileFilter (const BrowserFilter& filter);

    // At most max(limit, 1) records from position max(offset, 0) of the list.
    BrowserPage queryPage (const BrowserFilter& filter, int limit, int offset, const ShouldContinue& shouldContinue) const;
    // Every id of the list, in list order.
    std::vector<int> queryIds (const BrowserFilter& filter, const ShouldContinue& shouldContinue) const;
    // Number of rows in the list; 0 on failure.
    int countMatching (const BrowserFilter& filter) const;
    // 0-based position of sampleId in the list, or -1.
    int findRowIndex (const BrowserFilter& filter, int sampleId, const ShouldContinue& shouldContinue) const;
    // Map points of matching one-shots shorter than 3 s that have a feature blob.
    std::vector<GalaxySnapshotRow> galaxySnapshot (const BrowserFilter& filter, int maxRows, const ShouldContinue& shouldContinue) const;

    // A folder as the text range [lower, upper) of the paths below it ("/S/Drums" gives
    // the paths starting "/S/Drums/", never "/S/Drums2"). Pure.
    static std::pair<juce::String, juce::String> folderRange (const juce::String& folder);

    // The shuffle pivot of a seed: seed modulo 2147483647, 0 when not positive.
    static int shufflePivot (int seed) noexcept;

private:
    // Calls visit with each id of the list in order until it returns false; false when stopped.
    bool forEachId (const BrowserFilter& filter, const std::function<bool (int)>& visit) const;

    SqliteConnection& connection;

    SampleQueryService (const SampleQueryService&) = delete;
    SampleQueryService& operator= (const SampleQueryService&) = delete;
};
