/*
 * Copies the sortable and filterable values of SAMPLES into arrays indexed by sample id, and works
 * out the sequence of ids for each order. Both a full load and a patch pass their SQL rows through
 * the same reader, which interns tags and folders and appends file names to one long string. One
 * comparison decides a row's place for sorting, merging and binary search, and it has to agree
 * with SQLite's ORDER BY, since an order may come from either. Values go in first, then the
 * orders; patching needs every order set. A failed patch leaves values and orders half changed.
 */
#include "SampleColumns.h"

#include "EffectiveValues.h"
#include "SqliteStatement.h"

#include <algorithm>
#include <cstring>

namespace
{
// The tempo and key as listed: set by hand where they are, else detected.
const char* const kColumns = "SELECT ID, CATEGORY, " VELTO_TEMPO_SQL ", " VELTO_KEY_SQL ", "
                             "DUR_MS, IS_LOOP, IS_FAV, RATING, RANDOM_KEY, TAGS, FILENAME, PARENT_DIR FROM SAMPLES";

// Ids this far past the rows read would make the table by id mostly holes.
bool tooSparse (std::int64_t id, size_t rowsRead)
{
    // With 100000 rows read, ids up to 4 * 100000 + 1000000 = 1400000 pass. The 32-bit bound is
    // there because the orders keep ids as int.
    return id < 0 || id > std::numeric_limits<std::int32_t>::max() || (std::uint64_t) id > 4 * (std::uint64_t) rowsRead + 1000000;
}

bool readInt (sqlite3_stmt* s, int column, std::int32_t& out)
{
    switch (sqlite3_column_type (s, column))
    {
        case SQLITE_NULL: out = SampleColumns::null32; return true;
        case SQLITE_INTEGER:
        {
            const auto v = sqlite3_column_int64 (s, column);
            // The smallest 32-bit value is refused along with those out of range, because it
            // stands for NULL in the arrays and the two could not be told apart afterwards.
            if (v <= SampleColumns::null32 || v > std::numeric_limits<std::int32_t>::max())
                return false;
            out = (std::int32_t) v;
            return true;
        }
        default: return false; // a real or a text orders and compares unlike an integer
    }
}

// NULL first, then by value.
int compareInts (std::int64_t a, std::int64_t b, std::int64_t null) noexcept
{
    // 32-bit values arrive widened, so the caller passes the marker that belongs to them: null32
    // for the columns, null64 for random keys.
    if (a == b)
        return 0;
    if (a == null)
        return -1;
    if (b == null)
        return 1;
    return a < b ? -1 : 1;
}

// As SQLite's BINARY collation: bytes, then length; NULL first.
int compareTexts (std::string_view a, bool aNull, std::string_view b, bool bNull) noexcept
{
    if (aNull || bNull)
        return aNull == bNull ? 0 : (aNull ? -1 : 1);
    // Where the shared bytes are equal the shorter text comes first: "Kick" before "Kick 2", as
    // their first four bytes match and 4 < 6.
    const int c = std::memcmp (a.data(), b.data(), std::min (a.size(), b.size()));
    if (c != 0)
        return c;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
} // namespace

// Returns the text's index in `texts`, adding it at the end if it is new. Entries are not moved or
// removed, so an index stored in a row stays good, and equal texts get equal indexes.
int SampleColumns::intern (std::vector<std::string>& texts, std::unordered_map<std::string, int>& index, int& last, const char* text,
                           int bytes)
{
    const std::string_view value (text != nullptr ? text : "", (size_t) std::max (bytes, 0));
    // A text equal to the previous one is answered without building a std::string or hashing it.
    if (last >= 0 && texts[(size_t) last] == value)
        return last;
    // The next free index is offered, but a text already known keeps its own. With "Drums" and
    // "Bass" held, "Pads" gets 2 and "Drums" still gives 0.
    const auto [it, added] = index.try_emplace (std::string (value), (int) texts.size());
    if (added)
        texts.emplace_back (value);
    return last = it->second;
}

// Stores each row the statement gives, relying on the column sequence of kColumns: id in 0, the
// integer fields in 1 to 7 in the sequence of Field, then random key, tags, file name and folder.
// Rows stored before a false stay in, so the caller has to discard the copy.
bool SampleColumns::readRows (sqlite3_stmt* s, std::vector<int>* read, const ShouldContinue& shouldContinue)
{
    size_t steps = 0;
    int rc;
    while ((rc = sqlite3_step (s)) == SQLITE_ROW)
    {
        // Asks after every 4096th row, so that the callback costs little beside the reading.
        if ((++steps & 4095) == 0 && shouldContinue && ! shouldContinue())
            return false;
        const auto id = sqlite3_column_int64 (s, 0);
        // Half the table's length can stand in for the row count, so an id that already has a
        // place still passes while patch() has lowered presentCount.
        if (tooSparse (id, std::max (limit / 2, (size_t) presentCount)))
            return false;
        Row r;
        r.present = true;
        for (int f = category; f <= rating; ++f)
            if (! readInt (s, 1 + f, r[(Field) f]))
                return false;

        switch (sqlite3_column_type (s, 8))
        {
            case SQLITE_NULL: break;
            case SQLITE_INTEGER:
                r.randomKey = sqlite3_column_int64 (s, 8);
                if (r.randomKey == null64)
                    return false;
                break;
            default: return false;
        }

        // SQLite sorts numbers, texts and blobs as separate classes, so a number or blob taken as
        // text here would land elsewhere than ORDER BY puts it.
        for (int column : { 9, 10, 11 })
        {
            const int type = sqlite3_column_type (s, column);
            if (type != SQLITE_NULL && type != SQLITE_TEXT)
                return false;
        }
        const auto textOf = [s] (int column) { return reinterpret_cast<const char*> (sqlite3_column_text (s, column)); };
        if (sqlite3_column_type (s, 9) == SQLITE_TEXT)
            r[tags] = intern (tagTexts, tagIndex, lastTags, textOf (9), sqlite3_column_bytes (s, 9));
        if (sqlite3_column_type (s, 10) == SQLITE_TEXT)
        {
            const auto* text = textOf (10);
            const auto bytes = (size_t) sqlite3_column_bytes (s, 10);
            const std::string_view value (text != nullptr ? text : "", bytes);
            // The length test comes first and also screens out a NULL name: its length is the
            // nullText marker, larger than any byte count SQLite returns, so name() is not asked
            // for bytes that do not exist.
            if ((size_t) id < limit && nameLength[(size_t) id] == bytes && name (rowAt ((size_t) id)) == value)
            {
                r.nameAt = nameAt[(size_t) id]; // a row read again keeps its name's bytes
            }
            else
            {
                // Name offsets are 32 bits wide, and the total is kept below nullText so that
                // neither an offset nor a length can reach the marker.
                if (names.size() + bytes >= nullText)
                    return false;
                // A changed name is appended and its old bytes stay in `names`, so the string
                // grows with renames until the values are loaded anew.
                r.nameAt = (std::uint32_t) names.size();
                names.append (value.data(), value.size());
            }
            r.nameLength = (std::uint32_t) bytes;
        }
        if (sqlite3_column_type (s, 11) == SQLITE_TEXT)
            r[folder] = intern (folderNames, folderIndex, lastFolder, textOf (11), sqlite3_column_bytes (s, 11));

        // Grows by half at least, to keep resizes rare: with limit 1000, id 1000 gives max (1001,
        // 1500) = 1500, while id 5000 gives 5001. It must happen before setRow(), which writes at
        // the id without a check.
        if ((size_t) id >= limit)
            grow (std::max ((size_t) id + 1, limit + limit / 2));
        setRow ((size_t) id, r);
        // Lets patch() know which of the ids it asked for still exist.
        if (read != nullptr)
            read->push_back ((int) id);
    }
    // An error or an interruption also ends the loop, and must not pass for the end of the rows.
    return rc == SQLITE_DONE;
}

bool SampleColumns::loadValues (sqlite3* handle, const ShouldContinue& shouldContinue)
{
    *this = SampleColumns();
    // Reading by id keeps `names` in id sequence and lets the arrays grow steadily.
    SqliteStatement query (handle, juce::String (kColumns) + " ORDER BY ID;");
    if (! query.isValid() || ! readRows (query.get(), nullptr, shouldContinue))
    {
        *this = SampleColumns();
        return false;
    }

    // Ids to the last row read, no further.
    size_t last = 0;
    // Finds the highest id present from the last non-zero word. If that is id 70, it is bit 6 of
    // word 1, with 57 zeros above it: 64 + 64 - 57 = 71, one past the id.
    for (size_t w = present.size(); w > 0; --w)
        if (present[w - 1] != 0)
        {
            last = (w - 1) * 64 + 64 - (size_t) __builtin_clzll (present[w - 1]);
            break;
        }
    // Cuts off the spare places left by growing by half; the shrink_to_fit() calls then ask for
    // their memory back.
    grow (last);
    for (auto& f : fields)
        f.shrink_to_fit();
    nameAt.shrink_to_fit();
    nameLength.shrink_to_fit();
    randomKey.shrink_to_fit();
    present.shrink_to_fit();
    names.shrink_to_fit();
    // Marks the eight empty lists as set, so hasEveryOrder() holds and patch() can add the first
    // rows.
    if (presentCount == 0)
        ordersIn = (1u << orderCount) - 1; // nothing to order
    return ! shouldContinue || shouldContinue();
}

bool SampleColumns::walkIndex (sqlite3* handle, Order order, bool withKey, const ShouldContinue& shouldContinue,
                               const std::function<bool (sqlite3_stmt*)>& row)
{
    // ORDER BY says the order, the same as before(): NULL first, integers by value, texts by
    // their bytes, ties by id. The index only spares SQLite the sort.
    const char* index = nullptr;
    const char* keys = nullptr;
    const char* firstKey = nullptr;
    switch (order)
    {
        case byName: index = "idx_sort_name"; keys = "FILENAME"; break;
        case byDuration: index = "idx_dur"; keys = "DUR_MS"; break;
        case byKey: index = "idx_sort_listed_key"; keys = EffectiveValues::key; break;
        case byTempo: index = "idx_sort_listed_tempo"; keys = EffectiveValues::tempo; break;
        case byFavourite: index = "idx_sort_fav"; keys = "IS_FAV"; break;
        case byRandomKey: index = "idx_random_key"; keys = "RANDOM_KEY"; break;
        case byFolder: index = "idx_pack_sort"; keys = "PARENT_DIR, FILENAME"; firstKey = "PARENT_DIR"; break;
        // Folders descending with names ascending is not walked here; descendingFolders() derives
        // it from byFolder.
        case byFolderDescending:
        case orderCount: return false;
    }
    // Column 1 carries one key, so byFolder hands on PARENT_DIR without FILENAME, though both take
    // part in the sorting.
    const std::string first = firstKey != nullptr ? firstKey : keys;
    const auto sql = std::string ("SELECT ID") + (withKey ? ", " + first : std::string()) + " FROM SAMPLES INDEXED BY " + index
                     + " ORDER BY " + keys + ", ID;";
    sqlite3_stmt* statement = nullptr;
    // INDEXED BY makes SQLite refuse the statement when it cannot use that index, where it would
    // otherwise fall back to a full sort.
    if (sqlite3_prepare_v2 (handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    {
        sqlite3_finalize (statement);
        return false; // no such index
    }
    int rc;
    size_t rows = 0;
    bool going = true;
    while ((rc = sqlite3_step (statement)) == SQLITE_ROW)
    {
        if ((++rows & 16383) == 0 && shouldContinue && ! shouldContinue())
            going = false;
        if (! going || ! row (statement))
        {
            going = false;
            break;
        }
    }
    sqlite3_finalize (statement);
    // A walk that was stopped, or that ended in an error, does not count as complete.
    return going && rc == SQLITE_DONE;
}

std::optional<std::vector<int>> SampleColumns::readOrder (sqlite3* handle, Order order, const ShouldContinue& shouldContinue) const
{
    // The values were all read as integers or texts in this snapshot, so the index's order
    // is before()'s; a library without it sorts here instead.
    // Every row held, each once: a bit of `unseen` is cleared as its id comes.
    auto unseen = present;
    std::vector<int> ids;
    ids.reserve ((size_t) presentCount);
    const bool whole = walkIndex (handle, order, false, shouldContinue, [&] (sqlite3_stmt* statement)
    {
        const auto id = sqlite3_column_int64 (statement, 0);
        // An id that is outside the table, not held, or already seen ends the walk, since the
        // index then disagrees with the values loaded.
        if (id < 0 || (size_t) id >= limit || (unseen[(size_t) id >> 6] >> (id & 63) & 1u) == 0)
            return false;
        unseen[(size_t) id >> 6] &= ~(std::uint64_t (1) << (id & 63));
        ids.push_back ((int) id);
        return true;
    });
    // A walk may finish with rows left out. Repeats and unknown ids were refused above, so an
    // equal count means exactly the rows held.
    if (! whole || ids.size() != (size_t) presentCount)
        return std::nullopt;
    return ids;
}

std::vector<int> SampleColumns::sortedOrder (Order order) const
{
    std::vector<int> ids;
    ids.reserve ((size_t) presentCount);
    // Takes the set bits of each word from the lowest up; word & (word - 1) clears the one just
    // used. Bits 1 and 3 of word 1 give ids 65 and 67.
    for (size_t w = 0; w < present.size(); ++w)
        for (auto word = present[w]; word != 0; word &= word - 1)
            ids.push_back ((int) (w * 64 + (size_t) __builtin_ctzll (word)));
    // Ties are broken by id, so no two rows compare equal and the unstable std::sort has one
    // possible result.
    std::sort (ids.begin(), ids.end(), [this, order] (int a, int b) { return before (order, a, b); });
    return ids;
}

std::vector<int> SampleColumns::descendingFolders (const std::vector<int>& byFolderIds) const
{
    // Within a folder the names still ascend; only the folders' own order turns.
    std::vector<int> ids;
    ids.reserve (byFolderIds.size());
    const auto& folderOf = fields[folder];
    // Cuts off one folder's run at a time from the end and copies it forwards. Ids 4, 9 in folder
    // A and 2 in B become 2, 4, 9. Rows without a folder lead byFolder, so they come last here, as
    // before() has it.
    for (size_t end = byFolderIds.size(); end > 0;)
    {
        size_t begin = end - 1;
        while (begin > 0 && folderOf[(size_t) byFolderIds[begin - 1]] == folderOf[(size_t) byFolderIds[end - 1]])
            --begin;
        ids.insert (ids.end(), byFolderIds.begin() + (std::ptrdiff_t) begin, byFolderIds.begin() + (std::ptrdiff_t) end);
        end = begin;
    }
    return ids;
}

// Works in three stages: remember the old rows and mark them absent, read them again from the
// database, then repair every order from the old and new values. The old rows are needed because
// the arrays hold the new values by the time the lists are searched.
bool SampleColumns::patch (sqlite3* handle, const std::vector<std::int64_t>& ids)
{
    if (! hasEveryOrder())
        return false;
    // The rows as they were, for finding them in the orders.
    std::unordered_map<int, Row> was;
    std::vector<char> changed;
    for (const auto id : ids)
    {
        if (tooSparse (id, std::max (limit / 2, (size_t) presentCount)))
            return false;
        if ((size_t) id >= changed.size())
            changed.resize ((size_t) id + 1, 0);
        changed[(size_t) id] = 1;
        // Copied before the present bit is cleared, as `present` later tells whether the id stands
        // in the lists. This needs each id to come once.
        was[(int) id] = rowAt ((size_t) id);
        if (has ((int) id))
        {
            // Every row counts as gone until the query returns it; setRow() then sets the bit and
            // raises the count again. A deleted row simply stays cleared.
            present[(size_t) id >> 6] &= ~(std::uint64_t (1) << (id & 63));
            --presentCount;
        }
    }

    std::vector<int> read;
    // SQLite limits the placeholders in a statement, so the ids go in batches: 1200 of them make
    // 500, 500 and 200.
    for (size_t start = 0; start < ids.size(); start += 500)
    {
        const auto count = std::min ((size_t) 500, ids.size() - start);
        juce::String sql = juce::String (kColumns) + " WHERE ID IN (?";
        for (size_t i = 1; i < count; ++i)
            sql << ",?";
        sql << ");";
        SqliteStatement query (handle, sql);
        for (size_t i = 0; i < count; ++i)
            sqlite3_bind_int64 (query.get(), (int) i + 1, ids[start + i]);
        if (! query.isValid() || ! readRows (query.get(), &read, {}))
            return false;
    }

    // `changed` reaches only to the highest id patched, while the lists can hold higher ones,
    // hence the size test.
    const auto wasChanged = [&changed] (int id) { return (size_t) id < changed.size() && changed[(size_t) id] != 0; };
    for (int o = 0; o < orderCount; ++o)
    {
        const auto order = (Order) o;
        auto& list = orders[(size_t) o];
        if (ids.size() <= 64)
        {
            // Few rows: each moved from its old place to its new one, if its keys changed.
            // Rows not yet moved are found by their old values, so the list stays sorted
            // by what each of its rows is taken to be.
            std::unordered_map<int, const Row*> pending;
            for (const auto& [id, row] : was)
                pending[id] = &row;
            // A row still pending is seen with its old values, the others with those in the
            // arrays. Without this the new values of unmoved rows would make the list look
            // unsorted and mislead the binary search.
            const auto valueOf = [&] (int id) -> Row
            {
                const auto it = pending.find (id);
                return it != pending.end() ? *it->second : keyOf (order, id);
            };
            for (const auto& [id, old] : was)
            {
                const auto now = rowAt ((size_t) id);
                // A row that keeps its keys stays where it is; it can leave `pending` because old
                // and new values compare alike in this order.
                if (old.present && now.present && ! movesIn (order, old, now))
                {
                    pending.erase (id);
                    continue;
                }
                if (old.present)
                {
                    const auto at = std::lower_bound (list.begin(), list.end(), id, [&] (int e, int)
                                                      { return before (order, valueOf (e), e, old, id); });
                    // Ids make places unique, so the search lands on the row itself. Anything else
                    // means the list and the values have drifted apart.
                    if (at == list.end() || *at != id)
                        return false;
                    list.erase (at);
                }
                // Comes after the removal and before the insertion: from here on, searches that
                // meet this id in the list must see its new values.
                pending.erase (id);
                if (now.present)
                {
                    const auto at = std::lower_bound (list.begin(), list.end(), id, [&] (int e, int)
                                                      { return before (order, valueOf (e), e, now, id); });
                    list.insert (at, id);
                }
            }
            continue;
        }
        // With more rows it is cheaper to pass over the list once: drop the changed ids, sort
        // those read again, and merge the two sorted parts. Deleted rows are not in `read`, so
        // they do not return.
        list.erase (std::remove_if (list.begin(), list.end(), wasChanged), list.end());
        const auto cmp = [this, order] (int a, int b) { return before (order, a, b); };
        auto added = read;
        std::sort (added.begin(), added.end(), cmp);
        // Kept as an offset, because the insertion may reallocate the list and invalidate
        // iterators.
        const auto middle = (std::ptrdiff_t) list.size();
        list.insert (list.end(), added.begin(), added.end());
        std::inplace_merge (list.begin(), list.begin() + middle, list.end(), cmp);
    }
    return true;
}

bool SampleColumns::movesIn (Order order, const Row& was, const Row& is) const noexcept
{
    // Two NULL names are settled by their lengths, as name() would otherwise span nullText bytes.
    const auto sameName = [&] { return was.nameLength == is.nameLength && (was.nameLength == nullText || name (was) == name (is)); };
    switch (order)
    {
        case byName: return ! sameName();
        case byDuration: return was[duration] != is[duration];
        case byKey: return was[key] != is[key];
        case byTempo: return was[bpm] != is[bpm];
        case byFavourite: return was[isFav] != is[isFav];
        case byRandomKey: return was.randomKey != is.randomKey;
        case byFolder:
        // Folder indexes can be compared instead of texts, since intern() gives equal texts one
        // index.
        case byFolderDescending: return was[folder] != is[folder] || ! sameName();
        case orderCount: break;
    }
    return true;
}

bool SampleColumns::before (Order order, const Row& x, int a, const Row& y, int b) const noexcept
{
    int c = 0;
    // The views of NULL names have a meaningless length; compareTexts() looks at the NULL flags
    // before it touches any bytes.
    const auto compareNames = [&] { return compareTexts (name (x), x.nameLength == nullText, name (y), y.nameLength == nullText); };
    const auto byFolderName = [&]
    {
        // Indexes follow the sequence in which folders were first met, not the alphabet, so the
        // ordering has to compare the texts.
        const bool xNull = x[folder] < 0, yNull = y[folder] < 0;
        return compareTexts (xNull ? std::string_view() : folderNames[(size_t) x[folder]], xNull,
                             yNull ? std::string_view() : folderNames[(size_t) y[folder]], yNull);
    };
    switch (order)
    {
        case byName: c = compareNames(); break;
        case byDuration: c = compareInts (x[duration], y[duration], null32); break;
        case byKey: c = compareInts (x[key], y[key], null32); break;
        case byTempo: c = compareInts (x[bpm], y[bpm], null32); break;
        case byFavourite: c = compareInts (x[isFav], y[isFav], null32); break;
        case byRandomKey: c = compareInts (x.randomKey, y.randomKey, null64); break;
        case byFolder:
        case byFolderDescending:
            c = byFolderName();
            // Turned before the names are compared, so that names and ids still ascend within a
            // folder.
            if (order == byFolderDescending)
                c = -c;
            if (c == 0)
                c = compareNames();
            break;
        case orderCount: break;
    }
    return c != 0 ? c < 0 : a < b;
}

void SampleColumns::sortIds (Order order, std::vector<int>& ids) const
{
    std::sort (ids.begin(), ids.end(), [this, order] (int a, int b) { return before (order, a, b); });
}

SampleColumns::Row SampleColumns::rowAt (size_t id) const noexcept
{
    Row r;
    // An id beyond the table gives an empty row with present false, which is how patch() sees a
    // newly added sample.
    if (id >= limit)
        return r;
    for (size_t f = 0; f < fieldCount; ++f)
        r.values[f] = fields[f][id];
    r.nameAt = nameAt[id];
    r.nameLength = nameLength[id];
    r.randomKey = randomKey[id];
    r.present = has ((int) id);
    return r;
}

// Copies just what the order compares, as sorting calls this twice per comparison. It indexes the
// arrays unchecked, so the id must be below `limit`.
SampleColumns::Row SampleColumns::keyOf (Order order, int id) const noexcept
{
    const auto at = (size_t) id;
    Row r;
    const auto withName = [&] { r.nameAt = nameAt[at]; r.nameLength = nameLength[at]; };
    switch (order)
    {
        case byName: withName(); break;
        case byDuration: r[duration] = fields[duration][at]; break;
        case byKey: r[key] = fields[key][at]; break;
        case byTempo: r[bpm] = fields[bpm][at]; break;
        case byFavourite: r[isFav] = fields[isFav][at]; break;
        case byRandomKey: r.randomKey = randomKey[at]; break;
        case byFolder:
        case byFolderDescending: r[folder] = fields[folder][at]; withName(); break;
        case orderCount: break;
    }
    r.present = true;
    return r;
}

// Sets the length of all columns to exactly `ids`, longer or shorter. New places get the defaults
// of an empty Row, which read as NULL, and their present bits are 0.
void SampleColumns::grow (size_t ids)
{
    const Row empty;
    for (size_t f = 0; f < fieldCount; ++f)
        fields[f].resize (ids, empty.values[f]);
    nameAt.resize (ids, 0);
    nameLength.resize (ids, nullText);
    randomKey.resize (ids, null64);
    present.resize ((ids + 63) / 64, 0);
    // Clears bits past the end when shortening within a word, so that passes over the bits meet no
    // id beyond the columns. For 70 ids, 70 % 64 = 6 and the mask 63 keeps ids 64 to 69.
    if (ids < limit && ids % 64 != 0)
        present.back() &= (std::uint64_t (1) << (ids % 64)) - 1;
    // Set last, because the test above compares with the old length.
    limit = ids;
}

void SampleColumns::setRow (size_t id, const Row& r)
{
    for (size_t f = 0; f < fieldCount; ++f)
        fields[f][id] = r.values[f];
    nameAt[id] = r.nameAt;
    nameLength[id] = r.nameLength;
    randomKey[id] = r.randomKey;
    // A row stored over itself must not be counted twice.
    if (! has ((int) id))
    {
        present[id >> 6] |= std::uint64_t (1) << (id & 63);
        ++presentCount;
    }
}

size_t SampleColumns::memoryUsed() const noexcept
{
    size_t bytes = present.capacity() * sizeof (std::uint64_t) + (nameAt.capacity() + nameLength.capacity()) * sizeof (std::uint32_t)
                   + randomKey.capacity() * sizeof (std::int64_t) + names.capacity();
    for (const auto& f : fields)
        bytes += f.capacity() * sizeof (std::int32_t);
    for (const auto& order : orders)
        bytes += order.capacity() * sizeof (int);
    // Each interned text is held twice, in its list and as a key of its index, hence the doubling.
    for (const auto* texts : { &folderNames, &tagTexts })
        for (const auto& t : *texts)
            bytes += 2 * (t.capacity() + sizeof (std::string)) + 16;
    return bytes;
}
