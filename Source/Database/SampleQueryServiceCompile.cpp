// The filter compiler of SampleQueryService: BrowserFilter -> WHERE, ORDER BY, parameters.
// Every user value goes into a parameter; nothing typed by the user is spliced into SQL.
#include "SampleQueryService.h"

#include "EffectiveValues.h"
#include "LoopListSizes.h"

namespace
{
// LIKE escaping with '\' as the escape character.
juce::String escapeLike (const juce::String& text)
{
    return text.replace ("\\", "\\\\").replace ("%", "\\%").replace ("_", "\\_");
}

const juce::String kTagClause = " AND (' ' || REPLACE(REPLACE(LOWER(TAGS), ',', ' '), '|', ' ') || ' ') LIKE ? ESCAPE '\\'";

// A tag's condition. Any tag but the empty one implies a non-empty TAGS, so the tagged rows'
// partial index (idx_tags) serves it: the match is tested once per distinct TAGS value, found
// by stepping the index from value to value, and the rows are then that index's ranges.
juce::String tagClause (const juce::String& tag)
{
    if (tag.isEmpty())
        return kTagClause;
    return " AND TAGS <> '' AND TAGS IN (WITH RECURSIVE velto_tag_values(tag_value) AS ("
           "SELECT MIN(TAGS) FROM SAMPLES WHERE TAGS <> '' UNION ALL "
           "SELECT (SELECT MIN(TAGS) FROM SAMPLES WHERE TAGS <> '' AND TAGS > tag_value) FROM velto_tag_values WHERE tag_value IS NOT NULL) "
           "SELECT tag_value FROM velto_tag_values WHERE (' ' || REPLACE(REPLACE(LOWER(tag_value), ',', ' '), '|', ' ') || ' ') LIKE ? ESCAPE '\\')";
}

juce::String tagPattern (const juce::String& tag)
{
    return "% " + escapeLike (tag.toLowerCase()) + " %";
}

// What may reach the full-text table of a word: the text of one quoted phrase.
juce::String ftsPhraseText (const juce::String& word)
{
    return word.removeCharacters ("\"'()+-*^{}:~\\").trim();
}

juce::String orderByClause (const BrowserFilter& filter)
{
    const juce::String dir = filter.sortAscending ? "ASC" : "DESC";
    // Equal values are ordered by ID in the same direction, so every order is total
    // (pages neither skip nor repeat rows) and an index on the column can serve it.
    const auto byColumn = [&] (const char* column) { return juce::String (column) + " " + dir + ", ID " + dir; };

    switch (filter.sortColumn)
    {
        case 1: return " ORDER BY RANDOM_KEY ASC, ID ASC";
        case 2: return " ORDER BY PARENT_DIR " + dir + ", FILENAME ASC, ID ASC";
        case 3: return " ORDER BY " + byColumn ("FILENAME");
        case 4: return " ORDER BY " + byColumn ("DUR_MS");
        case 5:
            // A list of one key is in ID order already. SQLite does not see that an equality on
            // the listed key's expression leaves its index in ID order, and would sort the list.
            if (filter.key != -1 || (filter.matchReference && filter.referenceKey >= 0 && filter.referenceKey <= 11))
                return " ORDER BY ID " + dir;
            return " ORDER BY " + byColumn (EffectiveValues::key);
        case 6: return " ORDER BY " + byColumn (EffectiveValues::tempo);
        case 7: return " ORDER BY " + byColumn ("IS_FAV");
        case 8:
            return juce::String (" ORDER BY ") + SampleQueryService::variationGenerationKey + " ASC,"
                   + SampleQueryService::variationCreatedKey + " DESC, ID ASC";
        default: return " ORDER BY ID " + dir;
    }
}
} // namespace

const char* const SampleQueryService::variationGenerationKey =
    "COALESCE((SELECT GENERATION_INDEX FROM VARIATION_MEMBERS          WHERE SAMPLE_ID = SAMPLES.ID LIMIT 1), -1)";
const char* const SampleQueryService::variationCreatedKey =
    "(SELECT vs.CREATED_AT FROM VARIATION_SETS vs  JOIN VARIATION_MEMBERS vm ON vm.SET_ID = vs.ID  WHERE vm.SAMPLE_ID = SAMPLES.ID LIMIT 1)";

SampleQueryService::CompiledFilter SampleQueryService::compileFilter (const BrowserFilter& filter)
{
    return compile (filter, nullptr);
}

SampleQueryService::CompiledFilter SampleQueryService::compile (const BrowserFilter& filter, SetConditions* sets)
{
    CompiledFilter compiled;
    auto& params = compiled.params;
    juce::String where = "WHERE 1=1";

    for (const auto& folder : filter.excludedFolders)
    {
        if (folder.isEmpty())
            continue;
        const auto [lower, upper] = folderRange (folder);
        where << " AND NOT (FILEPATH >= ? AND FILEPATH < ?)";
        params.push_back (lower);
        params.push_back (upper);
    }

    if (filter.folderScope.isNotEmpty())
    {
        const auto [lower, upper] = folderRange (filter.folderScope);
        where << " AND FILEPATH >= ? AND FILEPATH < ?";
        params.push_back (lower);
        params.push_back (upper);
    }

    const auto search = filter.searchText.trim();
    if (search.isNotEmpty() && ! search.startsWith ("Similar to: "))
    {
        juce::StringArray pieces;
        pieces.addTokens (search.removeCharacters ("\"'").trim(), " \t\r\n", "");

        juce::StringArray words;
        for (const auto& piece : pieces)
        {
            const auto token = piece.trim();
            if (token.isEmpty())
                continue;
            if (token.startsWithChar ('#') && token.length() >= 2)
            {
                if (sets != nullptr)
                    sets->searchTags.push_back (token.substring (1));
                where << tagClause (token.substring (1));
                params.push_back (tagPattern (token.substring (1)));
            }
            else
            {
                words.add (token);
            }
        }

        const auto joined = words.joinIntoString (" ").trim();
        if (joined.isNotEmpty())
        {
            if (joined.containsIgnoreCase ("loop"))
            {
                where << " AND IS_LOOP = 1";
                if (sets != nullptr)
                    sets->loopWord = true;
            }

            for (const auto& word : words)
            {
                const auto pattern = "%" + escapeLike (word) + "%";
                if (filter.useFts)
                {
                    const auto phrase = ftsPhraseText (word);
                    if (phrase.isEmpty())
                        continue;
                    // The caller matches these words itself and adds one condition for all.
                    if (sets != nullptr)
                    {
                        sets->words.push_back ({ phrase, word });
                        continue;
                    }
                    where << " AND (ID IN (SELECT rowid FROM samples_fts WHERE samples_fts MATCH ?) OR FILEPATH LIKE ? ESCAPE '\\')";
                    params.push_back ("\"" + phrase + "\"*");
                    params.push_back (pattern);
                }
                else
                {
                    if (sets != nullptr)
                        sets->likeWords = true;
                    where << " AND (FILENAME LIKE ? ESCAPE '\\' OR FILEPATH LIKE ? ESCAPE '\\')";
                    params.push_back (pattern);
                    params.push_back (pattern);
                }
            }
        }
    }

    if (! filter.categories.empty())
    {
        juce::StringArray marks;
        for (int code : filter.categories)
        {
            marks.add ("?");
            params.push_back (juce::String (code));
        }
        where << " AND CATEGORY IN (" << marks.joinIntoString (",") << ")";
    }

    for (const auto& tag : filter.tags)
    {
        where << tagClause (tag);
        params.push_back (tagPattern (tag));
    }

    // Tempo and key go by the listed values (set by hand, else detected), as the table shows.
    // A text parameter takes no number affinity from an expression as it does from a column,
    // and would compare above every number: "+ 0" makes it one, and leaves the index usable.
    const juce::String tempo (EffectiveValues::tempo), key (EffectiveValues::key);
    const int lo = filter.bpmMin, hi = filter.bpmMax;
    if (lo > 0 && hi < 200)
    {
        where << " AND " << tempo << " BETWEEN ? + 0 AND ? + 0";
        params.push_back (juce::String (lo));
        params.push_back (juce::String (hi));
    }
    else if (lo > 0)
    {
        where << " AND " << tempo << " >= ? + 0";
        params.push_back (juce::String (lo));
    }
    else if (hi < 200)
    {
        where << " AND " << tempo << " > 0 AND " << tempo << " <= ? + 0";
        params.push_back (juce::String (hi));
    }

    if (filter.key != -1)
    {
        where << " AND " << key << " = ? + 0";
        params.push_back (juce::String (filter.key));
    }

    switch (filter.durationClass)
    {
        case 1: where << " AND DUR_MS > 0 AND DUR_MS < 2000"; break;
        case 2: where << " AND DUR_MS >= 2000 AND DUR_MS <= 10000"; break;
        case 3: where << " AND DUR_MS > 10000"; break;
        default: break;
    }

    if ((filter.loopMode == 1 || filter.loopMode == 2) && sets != nullptr && sets->loopAsRows)
    {
        // Left to the caller's set of the list's loop or one-shot rows.
    }
    else if ((filter.loopMode == 1 || filter.loopMode == 2) && sets != nullptr && filter.useFts)
    {
        // The caller tests the path against its in-memory paths instead of reading every
        // row's path. The file name is the path's last part, so the path alone decides.
        where << (filter.loopMode == 1 ? " AND (IS_LOOP = 1 OR velto_in_id_set(?, ID))" : " AND IS_LOOP = 0 AND NOT velto_in_id_set(?, ID)");
        params.push_back ({});
        sets->loopParameter = (int) params.size();
    }
    else if (filter.loopMode == 1 || filter.loopMode == 2)
    {
        where << " AND " << LoopListSizes::condition (filter.loopMode);
    }

    if (filter.minRating > 0)
    {
        where << " AND RATING >= ?";
        params.push_back (juce::String (juce::jmin (filter.minRating, 5)));
    }

    if (filter.variationSetId >= 0)
    {
        where << " AND (ID IN (SELECT SAMPLE_ID FROM VARIATION_MEMBERS WHERE SET_ID = ?)      OR ID = (SELECT SOURCE_SAMPLE_ID FROM VARIATION_SETS WHERE ID = ?))";
        params.push_back (juce::String (filter.variationSetId));
        params.push_back (juce::String (filter.variationSetId));
    }

    if (filter.variationSourceId >= 0)
    {
        where << " AND (ID IN (SELECT SAMPLE_ID FROM VARIATION_MEMBERS WHERE SET_ID IN        (SELECT ID FROM VARIATION_SETS WHERE SOURCE_SAMPLE_ID = ?))      OR ID = ?)";
        params.push_back (juce::String (filter.variationSourceId));
        params.push_back (juce::String (filter.variationSourceId));
    }

    if (filter.variationsOnly && filter.variationSetId < 0 && filter.variationSourceId < 0)
        where << " AND ID IN (SELECT SAMPLE_ID FROM VARIATION_MEMBERS)";

    if (filter.favouritesOnly)
        where << " AND IS_FAV = 1";

    if (filter.basketOnly)
        where << " AND ID IN (SELECT SAMPLE_ID FROM BASKET)";

    if (filter.crateId >= 0)
    {
        where << " AND ID IN (SELECT SAMPLE_ID FROM CRATE_MEMBERS WHERE CRATE_ID = ?)";
        params.push_back (juce::String (filter.crateId));
    }

    if (filter.recent50)
        where << " AND ID IN (SELECT SAMPLE_ID FROM (SELECT SAMPLE_ID, MAX(HEARD_AT) AS lh FROM AUDITION_HISTORY GROUP BY SAMPLE_ID ORDER BY lh DESC LIMIT 50))";

    if (filter.recent500)
        where << " AND ID IN (SELECT SAMPLE_ID FROM (SELECT SAMPLE_ID, MAX(HEARD_AT) AS lh FROM AUDITION_HISTORY GROUP BY SAMPLE_ID ORDER BY lh DESC LIMIT 500))";

    if (filter.matchReference && filter.referenceBpm > 0)
    {
        const int tolerance = juce::jmax (filter.bpmTolerance, 1);
        where << " AND " << tempo << " BETWEEN ? + 0 AND ? + 0";
        params.push_back (juce::String (juce::jmax (filter.referenceBpm - tolerance, 0)));
        params.push_back (juce::String (filter.referenceBpm + tolerance));
    }

    if (filter.matchReference && filter.referenceKey >= 0 && filter.referenceKey <= 11)
    {
        where << " AND " << key << " = ? + 0";
        params.push_back (juce::String (filter.referenceKey));
    }

    where = where.trim();
    for (;;)
    {
        if (where.endsWithIgnoreCase (" AND"))
            where = where.dropLastCharacters (4).trim();
        else if (where.endsWithIgnoreCase (" OR"))
            where = where.dropLastCharacters (3).trim();
        else
            break;
    }

    compiled.where = " " + where;
    compiled.orderBy = orderByClause (filter);
    return compiled;
}

juce::String SampleQueryService::tagPattern (const juce::String& tag)
{
    return ::tagPattern (tag);
}

juce::String SampleQueryService::tagCondition()
{
    return kTagClause;
}

// The tag condition on one TAGS value (?1) and pattern (?2), for values held in memory.
juce::String SampleQueryService::tagTestSql()
{
    return "SELECT " + kTagClause.fromFirstOccurrenceOf (" AND ", false, false).replace ("LOWER(TAGS)", "LOWER(?1)").replace ("LIKE ?", "LIKE ?2") + ";";
}

// Paths compare byte-wise (case-sensitive); '0' is the character after '/', so the range
// holds exactly the paths that continue the folder with '/', whatever character comes next.
std::pair<juce::String, juce::String> SampleQueryService::folderRange (const juce::String& folder)
{
    const auto lower = folder.endsWithChar ('/') ? folder : folder + "/";
    return { lower, lower.dropLastCharacters (1) + "0" };
}

int SampleQueryService::shufflePivot (int seed) noexcept
{
    const int pivot = seed % 2147483647;
    return pivot > 0 ? pivot : 0;
}
