#pragma once

#include "Database/DatabaseManager.h"

#include <juce_events/juce_events.h>
#include <sqlite3.h>

#include <atomic>
#include <string>

namespace velto::test
{
// Counts the statements starting with `prefix` (or, asked for, holding it anywhere) that the
// message thread runs on the library's connections (its readers and its writer), from
// construction until destruction: what shows that a click reads or writes the library on the
// message thread, whatever the library's size. The connections must stay open meanwhile.
class MessageThreadStatements
{
public:
    enum class Match
    {
        prefix,
        anywhere
    };

    MessageThreadStatements (DatabaseManager& database, std::string statementPrefix, Match how = Match::prefix)
        : connection (database.connection), prefix (std::move (statementPrefix)), match (how)
    {
        forEachHandle ([this] (sqlite3* handle) { sqlite3_trace_v2 (handle, SQLITE_TRACE_STMT, &MessageThreadStatements::traced, this); });
    }
    ~MessageThreadStatements()
    {
        forEachHandle ([] (sqlite3* handle) { sqlite3_trace_v2 (handle, 0, nullptr, nullptr); });
    }

    int count() const noexcept { return seen.load(); }

private:
    template <typename Fn>
    void forEachHandle (Fn&& fn)
    {
        for (auto& slot : connection.readers)
            if (auto* handle = slot.handle.load())
                fn (handle);
        if (auto* handle = connection.writer.load())
            fn (handle);
    }

    static int traced (unsigned, void* context, void* statement, void*)
    {
        auto& self = *static_cast<MessageThreadStatements*> (context);
        const char* sql = sqlite3_sql (static_cast<sqlite3_stmt*> (statement));
        if (sql == nullptr || ! juce::MessageManager::existsAndIsCurrentThread())
            return 0;
        const std::string text (sql);
        if (self.match == Match::prefix ? text.rfind (self.prefix, 0) == 0 : text.find (self.prefix) != std::string::npos)
            ++self.seen;
        return 0;
    }

    SqliteConnection& connection;
    const std::string prefix;
    const Match match;
    std::atomic<int> seen { 0 };
};
} // namespace velto::test
