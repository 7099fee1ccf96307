#pragma once

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include "Support/TestSupport.h"

#include <string>
#include <vector>

namespace velto::test
{
// A plain SQLite handle on a test database, for building fixtures and checking results
// behind the manager's back.
class RawDatabase
{
public:
    explicit RawDatabase (const juce::File& file)
    {
        sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    ~RawDatabase() { sqlite3_close_v2 (handle); }

    bool exec (const std::string& sql)
    {
        char* error = nullptr;
        const auto rc = sqlite3_exec (handle, sql.c_str(), nullptr, nullptr, &error);
        sqlite3_free (error);
        return rc == SQLITE_OK;
    }

    // First column of every row, as text ("NULL" for SQL NULL).
    std::vector<std::string> column (const std::string& sql)
    {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2 (handle, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return { "<prepare failed>" };
        while (sqlite3_step (st) == SQLITE_ROW)
        {
            const auto* text = sqlite3_column_text (st, 0);
            out.push_back (text != nullptr ? reinterpret_cast<const char*> (text) : "NULL");
        }
        sqlite3_finalize (st);
        return out;
    }

    std::string value (const std::string& sql)
    {
        auto rows = column (sql);
        return rows.empty() ? std::string ("<no row>") : rows.front();
    }

    sqlite3* handle = nullptr;
};

inline juce::File freshDatabaseFile (const juce::String& name = "velto.db")
{
    return makeTempFolder ("db").getChildFile (name);
}

// "<path> on" / "<path> off" for each folder of a folder list, in its order.
template <typename Folders>
std::vector<std::string> folderRowsOf (const Folders& folders)
{
    std::vector<std::string> rows;
    for (const auto& folder : folders)
        rows.push_back ((folder.path + (folder.active ? " on" : " off")).toStdString());
    return rows;
}

inline std::vector<std::string> toStd (const juce::StringArray& paths)
{
    std::vector<std::string> out;
    for (const auto& path : paths)
        out.push_back (path.toStdString());
    return out;
}
} // namespace velto::test
