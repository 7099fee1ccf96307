#include "SampleColumns.h"

#include "SqliteStatement.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <system_error>

namespace
{
const char* const kColumns = "SELECT ID, CATEGORY, BPM_INT, KEY_INT, DUR_MS, IS_LOOP, IS_FAV, RATING, RANDOM_KEY, TAGS, FILENAME, PARENT_DIR FROM SAMPLES";

// Ids this far past the rows read would make the table by id mostly holes.
bool tooSparse (std::int64_t id, size_t rowsRead)
{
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
    const int c = std::memcmp (a.data(), b.data(), std::min (a.size(), b.size()));
    if (c != 0)
        return c;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
} // namespace

int SampleColumns::intern (std::vector<std::string>& texts, std::unordered_map<std::string, int>& index, const char* text, int bytes)
{
    std::string value (text != nullptr ? text : "", (size_t) std::max (bytes, 0));
    const auto [it, added] = index.try_emplace (value, (int) texts.size());
    if (added)
        texts.push_back (std::move (value));
    return it->second;
}

bool SampleColumns::readRows (sqlite3_stmt* s, std::vector<int>* read, const ShouldContinue& shouldContinue)
{
    size_t steps = 0;
    int rc;
    while ((rc = sqlite3_step (s)) == SQLITE_ROW)
    {
        if ((++steps & 4095) == 0 && shouldContinue && ! shouldContinue())
            return false;
        const auto id = sqlite3_column_int64 (s, 0);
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

        for (int column : { 9, 10, 11 })
        {
            const int type = sqlite3_column_type (s, column);
            if (type != SQLITE_NULL && type != SQLITE_TEXT)
                return false;
        }
        const auto textOf = [s] (int column) { return reinterpret_cast<const char*> (sqlite3_column_text (s, column)); };
        if (sqlite3_column_type (s, 9) == SQLITE_TEXT)
            r[tags] = intern (tagTexts, tagIndex, textOf (9), sqlite3_column_bytes (s, 9));
        if (sqlite3_column_type (s, 10) == SQLITE_TEXT)
        {
            const auto* text = textOf (10);
            const auto bytes = (size_t) sqlite3_column_bytes (s, 10);
            const std::string_view value (text != nullptr ? text : "", bytes);
            if ((size_t) id < limit && nameLength[(size_t) id] == bytes && name (rowAt ((size_t) id)) == value)
            {
                r.nameAt = nameAt[(size_t) id]; // a row read again keeps its name's bytes
            }
            else
            {
                if (names.size() + bytes >= nullText)
                    return false;
                r.nameAt = (std::uint32_t) names.size();
                names.append (value.data(), value.size());
            }
            r.nameLength = (std::uint32_t) bytes;
        }
        if (sqlite3_column_type (s, 11) == SQLITE_TEXT)
            r[folder] = intern (folderNames, folderIndex, textOf (11), sqlite3_column_bytes (s, 11));

        if ((size_t) id >= limit)
            grow (std::max ((size_t) id + 1, limit + limit / 2));
        setRow ((size_t) id, r);
        if (read != nullptr)
            read->push_back ((int) id);
    }
    return rc == SQLITE_DONE;
}

bool SampleColumns::load (sqlite3* handle, const ShouldContinue& shouldContinue)
{
    *this = SampleColumns();
    SqliteStatement query (handle, juce::String (kColumns) + " ORDER BY ID;");
    if (! query.isValid() || ! readRows (query.get(), nullptr, shouldContinue))
    {
        *this = SampleColumns();
        return false;
    }

    // Ids to the last row read, no further.
    size_t last = 0;
    for (size_t id = 0; id < limit; ++id)
        if (has ((int) id))
            last = id + 1;
    grow (last);
    for (auto& f : fields)
        f.shrink_to_fit();
    nameAt.shrink_to_fit();
    nameLength.shrink_to_fit();
    randomKey.shrink_to_fit();
    present.shrink_to_fit();
    names.shrink_to_fit();
    std::vector<int> ids;
    ids.reserve ((size_t) presentCount);
    for (size_t id = 0; id < limit; ++id)
        if (has ((int) id))
            ids.push_back ((int) id);

    // Each order sorted on its own thread where one can be had.
    const auto sortOrder = [this, &ids] (int order)
    {
        auto sorted = ids;
        std::sort (sorted.begin(), sorted.end(), [this, order] (int a, int b) { return before ((Order) order, a, b); });
        return sorted;
    };
    std::vector<std::future<std::vector<int>>> sorting;
    for (int order = 0; order < orderCount; ++order)
    {
        try
        {
            sorting.push_back (std::async (std::launch::async, sortOrder, order));
        }
        catch (const std::system_error&)
        {
            sorting.push_back (std::async (std::launch::deferred, sortOrder, order));
        }
    }
    for (int order = 0; order < orderCount; ++order)
        orders[(size_t) order] = sorting[(size_t) order].get();

    if (shouldContinue && ! shouldContinue())
    {
        *this = SampleColumns();
        return false;
    }
    return true;
}

bool SampleColumns::patch (sqlite3* handle, const std::vector<std::int64_t>& ids)
{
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
        was[(int) id] = rowAt ((size_t) id);
        if (has ((int) id))
        {
            present[(size_t) id >> 6] &= ~(std::uint64_t (1) << (id & 63));
            --presentCount;
        }
    }

    std::vector<int> read;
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
            const auto valueOf = [&] (int id) -> Row
            {
                const auto it = pending.find (id);
                return it != pending.end() ? *it->second : keyOf (order, id);
            };
            for (const auto& [id, old] : was)
            {
                const auto now = rowAt ((size_t) id);
                if (old.present && now.present && ! movesIn (order, old, now))
                {
                    pending.erase (id);
                    continue;
                }
                if (old.present)
                {
                    const auto at = std::lower_bound (list.begin(), list.end(), id, [&] (int e, int)
                                                      { return before (order, valueOf (e), e, old, id); });
                    if (at == list.end() || *at != id)
                        return false;
                    list.erase (at);
                }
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
        list.erase (std::remove_if (list.begin(), list.end(), wasChanged), list.end());
        const auto cmp = [this, order] (int a, int b) { return before (order, a, b); };
        auto added = read;
        std::sort (added.begin(), added.end(), cmp);
        const auto middle = (std::ptrdiff_t) list.size();
        list.insert (list.end(), added.begin(), added.end());
        std::inplace_merge (list.begin(), list.begin() + middle, list.end(), cmp);
    }
    return true;
}

bool SampleColumns::movesIn (Order order, const Row& was, const Row& is) const noexcept
{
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
        case byFolderDescending: return was[folder] != is[folder] || ! sameName();
        case orderCount: break;
    }
    return true;
}

bool SampleColumns::before (Order order, const Row& x, int a, const Row& y, int b) const noexcept
{
    int c = 0;
    const auto compareNames = [&] { return compareTexts (name (x), x.nameLength == nullText, name (y), y.nameLength == nullText); };
    const auto byFolderName = [&]
    {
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
            if (order == byFolderDescending)
                c = -c;
            if (c == 0)
                c = compareNames();
            break;
        case orderCount: break;
    }
    return c != 0 ? c < 0 : a < b;
}

SampleColumns::Row SampleColumns::rowAt (size_t id) const noexcept
{
    Row r;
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

void SampleColumns::grow (size_t ids)
{
    const Row empty;
    for (size_t f = 0; f < fieldCount; ++f)
        fields[f].resize (ids, empty.values[f]);
    nameAt.resize (ids, 0);
    nameLength.resize (ids, nullText);
    randomKey.resize (ids, null64);
    present.resize ((ids + 63) / 64, 0);
    if (ids < limit && ids % 64 != 0)
        present.back() &= (std::uint64_t (1) << (ids % 64)) - 1;
    limit = ids;
}

void SampleColumns::setRow (size_t id, const Row& r)
{
    for (size_t f = 0; f < fieldCount; ++f)
        fields[f][id] = r.values[f];
    nameAt[id] = r.nameAt;
    nameLength[id] = r.nameLength;
    randomKey[id] = r.randomKey;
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
    for (const auto* texts : { &folderNames, &tagTexts })
        for (const auto& t : *texts)
            bytes += 2 * (t.capacity() + sizeof (std::string)) + 16;
    return bytes;
}
