#include "OpenFollowUp.h"

#include "DatabaseManager.h"
#include "SchemaObjects.h"
#include "SqliteStatement.h"

namespace
{
const char* const unkeyed = "RANDOM_KEY IS NULL OR RANDOM_KEY = 0";

bool keep (const std::function<bool()>& shouldContinue)
{
    return ! shouldContinue || shouldContinue();
}

// Read on a reader (one of several), so a library without the key's index, read whole to
// find none, keeps the window's own reads going.
bool keysDue (DatabaseManager& db)
{
    return db.connection.withReader ([] (sqlite3* handle)
    {
        SqliteStatement any (handle, juce::String ("SELECT 1 FROM SAMPLES WHERE ") + unkeyed + " LIMIT 1;");
        return any.next();
    }, false);
}

// One transaction for every row: a shuffle read half before and half after it would show a
// row twice and miss another.
bool giveKeys (DatabaseManager& db, const std::function<bool()>& shouldContinue)
{
    return db.connection.withWriterTransaction ([&] (sqlite3* handle)
    {
        const SchemaObjects::StopCheck stop (handle, shouldContinue);
        return SqliteConnection::exec (handle, (juce::String ("UPDATE SAMPLES SET RANDOM_KEY = abs(random() % 2147483647) WHERE ")
                                                + unkeyed + ";").toRawUTF8());
    });
}
} // namespace

bool OpenFollowUp::run (DatabaseManager& db, const std::function<bool()>& shouldContinue, const StepNote& note)
{
    // A step that fails (not stopped) leaves the next ones to run: each is of use alone.
    bool nothingLeft = true;
    const auto step = [&] (Step which, bool due, const std::function<bool()>& work)
    {
        if (! keep (shouldContinue) || ! due)
        {
            nothingLeft = nothingLeft && ! due;
            return;
        }
        if (note)
            note (which, false, false);
        if (testHookBeforeStep)
            testHookBeforeStep (which, shouldContinue);
        const bool done = keep (shouldContinue) && work();
        if (note)
            note (which, true, done);
        nothingLeft = nothingLeft && done;
    };

    if (! db.isOpen() || ! keep (shouldContinue))
        return false;
    step (Step::shuffleKeys, keysDue (db), [&] { return giveKeys (db, shouldContinue); });
    if (! keep (shouldContinue))
        return false;
    step (Step::indexes, db.missingSampleIndexCount() > 0, [&] { return db.createSampleIndexes (shouldContinue); });
    if (! keep (shouldContinue))
        return false;
    step (Step::fullText, ! hasFullTextTable (db), [&] { return createFullTextTable (db, shouldContinue); });
    return nothingLeft && keep (shouldContinue);
}
