/*
 * Checks and changes a library's schema by comparing names and SQL text with sqlite_master. The
 * text triggerOf produces is what setTriggerAsideIfExactly compares, and running it again brings a
 * dropped trigger back. StopCheck stands apart: it uses the connection's progress handler to
 * interrupt long statements.
 */
#include "SchemaObjects.h"

#include "SqliteConnection.h"
#include "SqliteStatement.h"

bool SchemaObjects::putInUnlessInPlace (sqlite3* writer, const Wanted& wanted, const std::function<bool()>& putIn)
{
    // The text must match exactly: a difference in spacing alone counts as not in place and leads
    // to putIn.
    const auto inPlace = [&]
    {
        for (const auto& [name, sql] : wanted)
        {
            SqliteStatement find (writer, "SELECT sql FROM sqlite_master WHERE name = ?;");
            find.bindText (1, name);
            if (! find.next() || find.columnText (0) != sql)
                return false;
        }
        return true;
    };
    // Read first, so that an open of a library that has them writes nothing.
    if (inPlace())
        return true;

    // Another process may put them in at the same time: the check is made again under the write lock.
    if (! SqliteConnection::exec (writer, "BEGIN IMMEDIATE;"))
        return false;
    if (inPlace())
        return SqliteConnection::exec (writer, "COMMIT;");
    // A failed COMMIT falls through to the ROLLBACK just as a failed putIn does, so the objects go
    // in together or not at all.
    if (putIn() && SqliteConnection::exec (writer, "COMMIT;"))
        return true;
    SqliteConnection::exec (writer, "ROLLBACK;");
    return false;
}

bool SchemaObjects::setTriggerAside (sqlite3* writer, const char* name, bool& setAside)
{
    SqliteStatement find (writer, "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = ?;");
    find.bindText (1, name);
    setAside = find.next();
    // A missing trigger is a success with setAside false; this keeps a failed read from passing
    // for one.
    if (find.failed())
        return false;
    return ! setAside || SqliteConnection::exec (writer, (juce::String ("DROP TRIGGER ") + name + ";").toRawUTF8());
}

SchemaObjects::Trigger SchemaObjects::triggerOf (const juce::String& name, const juce::String& createSql)
{
    // For example, "CREATE TRIGGER IF NOT EXISTS t ... END;" becomes "CREATE TRIGGER t ... END".
    return { name, createSql.trim().replace ("CREATE TRIGGER IF NOT EXISTS ", "CREATE TRIGGER ").upToLastOccurrenceOf ("END", true, false) };
}

bool SchemaObjects::setTriggerAsideIfExactly (sqlite3* writer, const Trigger& trigger, bool& setAside)
{
    SqliteStatement find (writer, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?;");
    find.bindText (1, trigger.name);
    // A trigger of this name with other text stays and will still run; the result is true all the
    // same, so callers must look at setAside.
    setAside = find.next() && find.columnText (0) == trigger.sql;
    if (find.failed())
        return false;
    return ! setAside || SqliteConnection::exec (writer, ("DROP TRIGGER " + trigger.name + ";").toRawUTF8());
}

SchemaObjects::StopCheck::StopCheck (sqlite3* h, const std::function<bool()>& s) : handle (h), shouldContinue (s)
{
    // Asked about every 20000 virtual machine instructions; a nonzero answer interrupts the
    // statement. The function is held by reference and must outlive this object.
    if (shouldContinue)
        sqlite3_progress_handler (handle, 20000, [] (void* self) { return static_cast<StopCheck*> (self)->shouldContinue() ? 0 : 1; }, this);
}

SchemaObjects::StopCheck::~StopCheck()
{
    // A connection has one progress handler, so this clears whichever is set: two checks on one
    // handle must not overlap.
    if (shouldContinue)
        sqlite3_progress_handler (handle, 0, nullptr, nullptr);
}
