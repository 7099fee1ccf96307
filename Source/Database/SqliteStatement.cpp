/*
 * Wraps a prepared SQLite statement through its whole life: compile, bind, step, read columns,
 * finalize. A failed compile leaves the pointer null, and stepping then reports false. Bind
 * results are not checked, so a refused bind shows only in what the statement later does. A
 * statement that has been stepped needs reset() before new values can be bound.
 */
#include "SqliteStatement.h"

// The length -1 reads the text up to its terminator, and only its first SQL statement is compiled.
SqliteStatement::SqliteStatement (sqlite3* handle, const char* sql)
{
    if (handle != nullptr)
        if (sqlite3_prepare_v2 (handle, sql, -1, &statement, nullptr) != SQLITE_OK)
            statement = nullptr;
}

SqliteStatement::SqliteStatement (sqlite3* handle, const juce::String& sql)
    : SqliteStatement (handle, sql.toRawUTF8())
{
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize (statement);
}

void SqliteStatement::bindInt (int index, juce::int64 value)
{
    sqlite3_bind_int64 (statement, index, (sqlite3_int64) value);
}

void SqliteStatement::bindDouble (int index, double value)
{
    sqlite3_bind_double (statement, index, value);
}

void SqliteStatement::bindText (int index, const juce::String& value)
{
    sqlite3_bind_text (statement, index, value.toRawUTF8(), -1, SQLITE_TRANSIENT);
}

void SqliteStatement::bindBlob (int index, const void* data, int numBytes)
{
    sqlite3_bind_blob (statement, index, data, numBytes, SQLITE_TRANSIENT);
}

void SqliteStatement::bindNull (int index)
{
    sqlite3_bind_null (statement, index);
}

// Three values fill parameters 1 to 3 and return 4; an empty list returns 1.
int SqliteStatement::bindTexts (const std::vector<juce::String>& values)
{
    int index = 1;
    for (const auto& value : values)
        bindText (index++, value);
    return index;
}

bool SqliteStatement::next()
{
    if (statement == nullptr)
        return false;

    const auto rc = sqlite3_step (statement);
    if (rc == SQLITE_ROW)
        return true;
    // The flag outlives reset(), so failed() still reports an error from an earlier run.
    if (rc != SQLITE_DONE)
        stepFailed = true;
    return false;
}

bool SqliteStatement::execute()
{
    if (statement == nullptr)
        return false;

    const auto rc = sqlite3_step (statement);
    if (rc == SQLITE_DONE)
        return true;
    // A returned row gives false without marking a failure, since the statement ran but did not
    // end.
    if (rc != SQLITE_ROW)
        stepFailed = true;
    return false;
}

void SqliteStatement::reset()
{
    if (statement != nullptr)
        sqlite3_reset (statement);
}

bool SqliteStatement::isNull (int column) const
{
    return sqlite3_column_type (statement, column) == SQLITE_NULL;
}

juce::int64 SqliteStatement::columnInt64 (int column) const
{
    return (juce::int64) sqlite3_column_int64 (statement, column);
}

int SqliteStatement::columnInt (int column) const
{
    return sqlite3_column_int (statement, column);
}

double SqliteStatement::columnDouble (int column) const
{
    return sqlite3_column_double (statement, column);
}

juce::String SqliteStatement::columnText (int column) const
{
    // The text is fetched before its size, because that call may convert the value to UTF-8 and
    // the byte count must describe the converted form.
    const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, column));
    if (text == nullptr)
        return {};
    return juce::String::fromUTF8 (text, sqlite3_column_bytes (statement, column));
}

// SQLite owns the memory: it must be copied before the next step, reset or finalize.
const void* SqliteStatement::columnBlob (int column) const
{
    return sqlite3_column_blob (statement, column);
}

int SqliteStatement::columnBytes (int column) const
{
    return sqlite3_column_bytes (statement, column);
}
