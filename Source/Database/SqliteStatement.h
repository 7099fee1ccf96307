#pragma once

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <vector>

// One prepared statement, finalized on every path. Text and blobs are bound as copies.
// Used on the thread that holds the lock of the handle it was prepared on, for the
// statement's whole life. A failed prepare or step is remembered in failed(), so a
// caller can tell "query failed" from "no rows".
class SqliteStatement
{
public:
    SqliteStatement (sqlite3* handle, const char* sql);
    SqliteStatement (sqlite3* handle, const juce::String& sql);
    ~SqliteStatement();

    bool isValid() const noexcept { return statement != nullptr; }
    sqlite3_stmt* get() const noexcept { return statement; }

    // Binding; parameter indices start at 1.
    void bindInt (int index, juce::int64 value);
    void bindDouble (int index, double value);
    void bindText (int index, const juce::String& value);
    void bindBlob (int index, const void* data, int numBytes);
    void bindNull (int index);
    // Binds every value as text, from index 1 on; returns the next free index.
    int bindTexts (const std::vector<juce::String>& values);

    // Steps once; true when a row is ready. False on the end of rows or an error
    // (an error also sets failed()).
    bool next();
    // Steps once expecting the end; true when the statement completed (SQLITE_DONE).
    bool execute();
    // Ready for another run with new bindings; the bindings are kept until rebound.
    void reset();

    // True when the prepare failed or a step reported an error.
    bool failed() const noexcept { return statement == nullptr || stepFailed; }

    // Column access for the current row; positions start at 0.
    bool isNull (int column) const;
    juce::int64 columnInt64 (int column) const;
    int columnInt (int column) const;
    double columnDouble (int column) const;
    juce::String columnText (int column) const;
    const void* columnBlob (int column) const;
    int columnBytes (int column) const;

private:
    sqlite3_stmt* statement = nullptr;
    bool stepFailed = false;

    JUCE_DECLARE_NON_COPYABLE (SqliteStatement)
};
