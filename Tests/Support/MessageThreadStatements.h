#pragma once

#include "Database/DatabaseManager.h"

#include <juce_events/juce_events.h>
#include <sqlite3.h>

#include <atomic>
#include <string>

namespace velto::test
{
// Counts the statements starting with `prefix` that the message thread runs on the
// library's connections (its readers and its writer), from construction until destruction:
// what shows that a click reads or writes the library on the message thread, whatever the
// library's size. The connections must stay open meanwhile.
class MessageThreadStatements
{
public:
    MessageThreadStatements (DatabaseManager& database, std::string statementPrefix)
        : connection (database.connection), prefix (std::move (statementPrefix))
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
        if (sql != nullptr && std::string (sql).rfind (self.prefix, 0) == 0 && juce::MessageManager::existsAndIsCurrentThread())
            ++self.seen;
        return 0;
    }

    SqliteConnection& connection;
    const std::string prefix;
    std::atomic<int> seen { 0 };
};
} // namespace velto::test
