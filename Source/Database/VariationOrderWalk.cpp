#include "VariationOrderWalk.h"

#include "SampleQueryService.h"
#include "SqliteStatement.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace
{
// Where a member stands against the samples outside every set, whose key is (-1, NULL, ID):
// before all of them, among them by ID, or after all of them.
int variationPlacement (sqlite3_stmt* members)
{
    const int generationType = sqlite3_column_type (members, 1);
    if (generationType == SQLITE_NULL)
        return -1;
    if (generationType != SQLITE_INTEGER && generationType != SQLITE_FLOAT)
        return 1; // text and blobs order after every number
    const double generation = sqlite3_column_double (members, 1);
    if (generation != -1.0)
        return generation < -1.0 ? -1 : 1;
    // Newest set first, no set time last: a time puts the member before them.
    return sqlite3_column_type (members, 2) == SQLITE_NULL ? 0 : -1;
}
} // namespace

VariationWalk walkVariationOrder (sqlite3* handle, const juce::String& where, const juce::String& orderBy,
                                  const std::function<void (SqliteStatement&)>& bind, const std::function<bool (int)>& visit,
                                  bool fewRows)
{
    SqliteStatement members (handle, juce::String ("SELECT ID, ") + SampleQueryService::variationGenerationKey + ", "
                                         + SampleQueryService::variationCreatedKey + " FROM SAMPLES" + where
                                         + " AND ID IN (SELECT SAMPLE_ID FROM VARIATION_MEMBERS)" + orderBy + ";");
    bind (members);
    // A few rows come from their own index (a folder's paths) and are put in ID order here;
    // the whole library streams from the primary key, so that a first page stops early.
    SqliteStatement others (handle, "SELECT ID FROM SAMPLES" + where + " AND ID NOT IN (SELECT SAMPLE_ID FROM VARIATION_MEMBERS)"
                                        + (fewRows ? ";" : " ORDER BY ID ASC;"));
    bind (others);
    if (! members.isValid() || ! others.isValid())
        return VariationWalk::failed;

    std::vector<int> sortedOthers;
    if (fewRows)
    {
        while (others.next())
            sortedOthers.push_back (others.columnInt (0));
        if (others.failed())
            return VariationWalk::failed;
        std::sort (sortedOthers.begin(), sortedOthers.end());
    }
    size_t nextOther = 0;
    bool haveOther = fewRows ? ! sortedOthers.empty() : others.next();
    const auto otherId = [&] { return fewRows ? sortedOthers[nextOther] : others.columnInt (0); };
    const auto emitOther = [&]
    {
        if (! visit (otherId()))
            return false;
        haveOther = fewRows ? ++nextOther < sortedOthers.size() : others.next();
        return true;
    };

    bool haveMember = members.next();
    const auto emitMember = [&]
    {
        if (! visit (members.columnInt (0)))
            return false;
        haveMember = members.next();
        return true;
    };

    while (haveMember && variationPlacement (members.get()) < 0)
        if (! emitMember())
            return VariationWalk::stopped;

    for (;;)
    {
        const bool memberAmong = haveMember && variationPlacement (members.get()) == 0;
        if (memberAmong && (! haveOther || members.columnInt (0) < otherId()))
        {
            if (! emitMember())
                return VariationWalk::stopped;
        }
        else if (haveOther)
        {
            if (! emitOther())
                return VariationWalk::stopped;
        }
        else
        {
            break;
        }
    }

    while (haveMember)
        if (! emitMember())
            return VariationWalk::stopped;
    return members.failed() || others.failed() ? VariationWalk::failed : VariationWalk::done;
}
