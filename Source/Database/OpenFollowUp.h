#pragma once

#include <functional>

class DatabaseManager;

// What an open of a library that holds rows leaves until its first rows are on screen,
// because its cost grows with the library: building SAMPLES' indexes that are missing (an
// import cut short by a quit or a crash, a version that adds one) and giving a shuffle key
// to every row without one and making the full-text table (a library from before them). At
// a million rows each is seconds of the writer. The window runs this once its first page is
// up, on a thread of its own. Until then every query gives the same rows, only slower
// without an index; a search reads the names and paths themselves (which folds the case of
// ASCII letters only, where the full-text table folds every letter's case and accents); and
// a shuffle keeps rows without a key together, in the order they were added.
namespace OpenFollowUp
{
enum class Step
{
    shuffleKeys,
    indexes,
    fullText
};

// Told on the running thread before a step with work to do starts (ended false) and once it
// has ended (ended true; completed says whether all of it is done).
using StepNote = std::function<void (Step step, bool ended, bool completed)>;

// Does each step there is work for, in that order: the keys first (an update of every row is
// cheaper before the indexes on the key are there), then the indexes every list reads. A step
// that fails leaves the next to run. shouldContinue is asked before each step and often
// during one: a stop rolls the step back, and the next run does it. Any thread; each step
// takes the writer for its one transaction (each index its own). True when nothing is left.
bool run (DatabaseManager& db, const std::function<bool()>& shouldContinue, const StepNote& note = {});

// The full-text table an open of a library with rows and none leaves to the run: the table,
// its triggers and its fill from every row, in one transaction shouldContinue can stop
// (nothing is kept then); sets the manager's ftsAvailable. True when the library has it.
bool createFullTextTable (DatabaseManager& db, const std::function<bool()>& shouldContinue = {});
bool hasFullTextTable (DatabaseManager& db);

// Tests only: called on the running thread as a step with work to do starts, before its work,
// with the run's shouldContinue.
inline std::function<void (Step, const std::function<bool()>&)> testHookBeforeStep;
} // namespace OpenFollowUp
