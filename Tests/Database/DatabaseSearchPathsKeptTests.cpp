// The search paths a process keeps on disk give the next process its first search without a
// read of every path, and never paths the library no longer has: whoever changed the library
// between the two, and however, the search finds exactly the rows SQL finds. A kept file that
// is damaged, cut short or not one of this library's is passed over without a word.
#include "Database/DatabaseManager.h"
#include "Database/ListReadsInFlight.h"
#include "Database/SamplePathIndexFile.h"
#include "DatabaseTestSupport.h"
#include "Platform/AppPaths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

using namespace velto::test;

namespace
{
BrowserFilter searchFor (const juce::String& text)
{
    BrowserFilter f;
    f.useFts = true;
    f.searchText = text;
    return f;
}

// What LIKE finds: the substring match the search's paths stand in for.
std::vector<int> rowsHolding (const juce::File& file, const std::string& word)
{
    RawDatabase raw (file);
    std::vector<int> ids;
    for (const auto& id : raw.column ("SELECT ID FROM SAMPLES WHERE FILEPATH LIKE '%" + word + "%' ORDER BY ID;"))
        ids.push_back (std::stoi (id));
    return ids;
}

std::vector<int> sorted (std::vector<int> ids)
{
    std::sort (ids.begin(), ids.end());
    return ids;
}

// A new process's searches for each word against SQL's rows; how many times it read every
// path from the library.
int expectFreshSearches (const juce::File& file, const std::string& step)
{
    DatabaseManager fresh (file);
    std::atomic<int> reads { 0 };
    fresh.queries.onPathsLoading = [&reads] { ++reads; };
    // Words in a folder, in a name and across the two.
    for (const char* word : { "snare", "kick", "hat_1", "sub1/", "renamed", "gamma", "alpha", "kit/sub2/hat", "1/kick", "/sub", "b0/snare" })
    {
        const auto expected = rowsHolding (file, word);
        EXPECT_EQ (sorted (fresh.queries.queryIds (searchFor (word), {})), expected) << step << ": " << word;
        EXPECT_EQ (fresh.queries.countMatching (searchFor (word)), (int) expected.size()) << step << ": " << word;
    }
    fresh.queries.onPathsLoading = nullptr;
    return reads.load();
}

// A process that reads the paths (its first search) and keeps them, as the window does.
void keepPaths (const juce::File& file)
{
    DatabaseManager m (file);
    m.queries.queryIds (searchFor ("snare"), {});
    ASSERT_TRUE (m.queries.savePaths ({}));
}

std::vector<juce::String> kitPaths (const juce::String& root, int count)
{
    const char* const names[] = { "Snare_", "kick_", "hat_", "SNARE kick ", "pad_" };
    std::vector<juce::String> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back (root + "/Sub" + juce::String (i % 3) + "/" + names[i % 5] + juce::String (i) + ".wav");
    return paths;
}

std::string fileText (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

// Writes over the file's own bytes (same file, as a restore by copying over it does).
void writeBytes (const juce::File& file, const std::string& bytes)
{
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), (std::streamsize) bytes.size());
}
} // namespace

TEST (DatabaseSearchPathsKept, AFreshProcessFindsTheRowsOfTheLibraryAsItIsAfterEveryKindOfChange)
{
    const auto file = freshDatabaseFile();
    {
        DatabaseManager m (file);
        ASSERT_EQ (m.insertSampleBatch (kitPaths ("/lib/Kit", 60)), 60);
    }
    // In the program's own cache folder, never beside the library.
    const auto kept = SamplePathIndexFile::forLibrary (file);
    EXPECT_TRUE (kept.isAChildOf (AppPaths::dataFolder()));
    EXPECT_FALSE (kept.isAChildOf (file.getParentDirectory()));

    const auto backup = file.getSiblingFile ("backup.db");
    const auto idOf = [&file] (const juce::String& path)
    {
        DatabaseManager m (file);
        return m.getSampleIdByFilepath (path).value_or (-1);
    };

    struct Step
    {
        const char* name;
        std::function<void()> change;
        bool readsEveryPath;
    };
    const Step steps[] = {
        { "nothing", [] {}, false },
        { "a rename by this program", [&]
          {
              DatabaseManager m (file);
              const int id = m.getSampleIdByFilepath ("/lib/Kit/Sub1/Snare_10.wav").value_or (-1);
              ASSERT_TRUE (m.updateSamplePath (id, "renamed_10.wav", "/lib/Kit/Sub1/renamed_10.wav"));
          }, true },
        { "an enrolment", [&]
          {
              DatabaseManager m (file);
              ASSERT_EQ (m.insertSampleBatch ({ "/lib/New/snare_new.wav", "/lib/New/gamma.wav" }), 2);
          }, true },
        { "a large enrolment", [&]
          {
              DatabaseManager m (file);
              ASSERT_EQ (m.insertSampleBatch (kitPaths ("/lib/Big", (int) DatabaseManager::bulkInsertPaths)), (int) DatabaseManager::bulkInsertPaths);
          }, true },
        { "a removal", [&]
          {
              DatabaseManager m (file);
              m.removeSample (m.getSampleIdByFilepath ("/lib/Kit/Sub1/kick_1.wav").value_or (-1));
          }, true },
        { "a write by another program", [&]
          {
              RawDatabase other (file);
              ASSERT_TRUE (other.exec ("UPDATE SAMPLES SET FILENAME = 'renamed_2.wav', FILEPATH = '/lib/Kit/Sub2/renamed_2.wav' "
                                       "WHERE FILEPATH = '/lib/Kit/Sub2/hat_2.wav';"));
          }, true },
        // The library put back from a copy taken before the last kept state, then changed
        // on its own as the other copy was: the same full-text steps, other paths.
        { "a copy of the library changed apart", [&]
          {
              ASSERT_TRUE (file.copyFileTo (backup));
              const int id = idOf ("/lib/Kit/Sub1/pad_4.wav");
              {
                  DatabaseManager m (file);
                  ASSERT_TRUE (m.updateSamplePath (id, "alpha_4.wav", "/lib/Kit/Sub1/alpha_4.wav"));
              }
              keepPaths (file);
              writeBytes (file, fileText (backup));
              DatabaseManager m (file);
              ASSERT_TRUE (m.updateSamplePath (id, "gamma_4.wav", "/lib/Kit/Sub1/gamma_4.wav"));
          }, true },
        { "nothing again", [] {}, false },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        keepPaths (file);
        step.change();
        EXPECT_EQ (expectFreshSearches (file, step.name), step.readsEveryPath ? 1 : 0);
    }
}

TEST (DatabaseSearchPathsKept, ADamagedCutShortOrForeignFileIsPassedOverQuietly)
{
    const auto file = freshDatabaseFile();
    {
        DatabaseManager m (file);
        ASSERT_EQ (m.insertSampleBatch (kitPaths ("/lib/Kit", 40)), 40);
    }
    const auto otherLibrary = freshDatabaseFile ("other.db");
    {
        DatabaseManager m (otherLibrary);
        ASSERT_EQ (m.insertSampleBatch (kitPaths ("/elsewhere/Kit", 40)), 40);
    }
    keepPaths (otherLibrary);
    const auto foreign = fileText (SamplePathIndexFile::forLibrary (otherLibrary));
    keepPaths (file);
    const auto kept = SamplePathIndexFile::forLibrary (file);
    const auto good = fileText (kept);
    ASSERT_GT (good.size(), 1000u);
    // Where the first "snare" of the paths lies (the paths are kept lower-cased).
    const auto inText = good.find ("snare");
    ASSERT_NE (inText, std::string::npos);
    // And where a folder lies (each is kept once).
    const auto inFolders = good.find ("/lib/kit/sub1/");
    ASSERT_NE (inFolders, std::string::npos);

    struct Case
    {
        const char* name;
        std::function<std::string()> bytes;
    };
    const Case cases[] = {
        { "a letter of a name changed", [&] { auto b = good; b[inText] = 'x'; return b; } },
        { "a letter of a folder changed", [&] { auto b = good; b[inFolders + 9] = 'x'; return b; } },
        { "the last byte changed", [&] { auto b = good; b.back() ^= 0x40; return b; } },
        { "cut short", [&] { return good.substr (0, good.size() / 2); } },
        { "cut to its first bytes", [&] { return good.substr (0, 96); } },
        { "empty", [] { return std::string(); } },
        { "another library's", [&] { return foreign; } },
        { "not a paths file at all", [&] { return std::string (good.size(), 'v'); } },
        // A file of the format before this one, whose paths were whole.
        { "of an earlier format", [&] { auto b = good; b[7] = '2'; return b; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeBytes (kept, c.bytes());
        EXPECT_EQ (expectFreshSearches (file, c.name), 1);
    }
    // One byte changed in each part of the file: folders, names, their starts, ids, name
    // ranks, loop rows, each read and checked on its own. Zero bytes are passed over: between parts the
    // file is padded with zeros no reader looks at.
    for (int sixteenth = 1; sixteenth < 16; ++sixteenth)
    {
        auto at = good.size() * (size_t) sixteenth / 16;
        while (at < good.size() && good[at] == '\0')
            ++at;
        ASSERT_LT (at, good.size());
        const auto name = "a byte changed at " + std::to_string (at) + " of " + std::to_string (good.size());
        SCOPED_TRACE (name);
        auto damaged = good;
        damaged[at] ^= 0x01;
        writeBytes (kept, damaged);
        EXPECT_EQ (expectFreshSearches (file, name), 1);
    }

    // Kept again whole, the next process reads none.
    keepPaths (file);
    EXPECT_EQ (expectFreshSearches (file, "kept again"), 0);
}

TEST (DatabaseSearchPathsKept, RemovingTheWholeLibraryTakesItsKeptPaths)
{
    const auto file = freshDatabaseFile();
    {
        DatabaseManager m (file);
        ASSERT_EQ (m.insertSampleBatch (kitPaths ("/lib/Kit", 10)), 10);
    }
    keepPaths (file);
    ASSERT_TRUE (SamplePathIndexFile::forLibrary (file).existsAsFile());
    DatabaseManager m (file);
    m.wipeAllData();
    EXPECT_FALSE (SamplePathIndexFile::forLibrary (file).existsAsFile());
}

// A read of the paths stopped (the window closing) while the kept file is being checked ends
// there: no read of every path from the library begins.
TEST (DatabaseSearchPathsKept, AStoppedReadBeginsNoReadOfEveryPath)
{
    const auto file = freshDatabaseFile();
    {
        DatabaseManager m (file);
        ASSERT_EQ (m.insertSampleBatch (kitPaths ("/lib/Kit", 20)), 20);
    }
    keepPaths (file);
    DatabaseManager fresh (file);
    std::atomic<int> reads { 0 };
    fresh.queries.onPathsLoading = [&reads] { ++reads; };
    EXPECT_FALSE (fresh.queries.readPaths ([] { return false; }));
    EXPECT_EQ (reads.load(), 0);
    // Asked again to go on, the kept file serves.
    EXPECT_TRUE (fresh.queries.readPaths ({}));
    EXPECT_EQ (reads.load(), 0);
    fresh.queries.onPathsLoading = nullptr;
}

TEST (DatabaseSearchPathsKept, LoopFlagsWithNoLoopsOrNoOneShotsAreKeptAndReadBack)
{
    // An empty library (the first start) keeps empty lists: nothing of them is written.
    const std::pair<std::vector<int>, std::vector<int>> cases[] = { { {}, {} }, { {}, { 1, 2 } }, { { 3 }, {} } };
    const auto file = freshDatabaseFile().getSiblingFile ("kept.flags");
    for (const auto& [flagged, others] : cases)
    {
        SCOPED_TRACE (juce::String ((int) flagged.size()) + " flagged, " + juce::String ((int) others.size()) + " others");
        ASSERT_TRUE (SamplePathIndexFile::writeLoopFlags (file, 7, 11, flagged, others));
        const auto read = SamplePathIndexFile::readLoopFlags (file, 7, 11);
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (read->flagged, flagged);
        EXPECT_EQ (read->others, others);
    }
}

// The warm-up's later steps (reads of every row) wait while a page or a count is being read,
// so that on two cores the user's first search has them; a stop ends the wait.
TEST (DatabaseSearchPathsKept, TheWarmUpWaitsForAPageOrACountUnderWay)
{
    const auto file = freshDatabaseFile();
    {
        DatabaseManager m (file);
        ASSERT_EQ (m.insertSampleBatch (kitPaths ("/lib/Kit", 40)), 40);
    }
    using std::chrono::milliseconds;
    struct Case
    {
        const char* name;
        std::function<void (DatabaseManager&, const std::function<bool()>&)> read;
    };
    const Case cases[] = {
        { "a page", [] (DatabaseManager& m, const std::function<bool()>& go) { m.queries.queryPage (searchFor ("snare"), 100, 0, go); } },
        { "a count", [] (DatabaseManager& m, const std::function<bool()>& go) { m.queries.countMatching (searchFor ("snare"), go); } },
        // Held past any words: the whole count is waited for.
        { "a count of a length", [] (DatabaseManager& m, const std::function<bool()>& go)
          {
              auto f = searchFor ({});
              f.durationClass = 2;
              m.queries.countMatching (f, go);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DatabaseManager fresh (file);
        EXPECT_TRUE (ListReadsInFlight::waitForNone (&fresh.queries, milliseconds (0), {}));

        // The read is held at its first question whether to go on.
        std::mutex lock;
        std::condition_variable changed;
        bool entered = false, released = false;
        std::thread reader ([&]
        {
            c.read (fresh, [&]
            {
                std::unique_lock<std::mutex> guard (lock);
                entered = true;
                changed.notify_all();
                changed.wait (guard, [&] { return released; });
                return true;
            });
        });
        {
            std::unique_lock<std::mutex> guard (lock);
            ASSERT_TRUE (changed.wait_for (guard, std::chrono::seconds (10), [&] { return entered; }));
        }
        EXPECT_FALSE (ListReadsInFlight::waitForNone (&fresh.queries, milliseconds (30), {}));
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_FALSE (ListReadsInFlight::waitForNone (&fresh.queries, milliseconds (60000), [] { return false; }));
        EXPECT_LT (std::chrono::steady_clock::now() - asked, std::chrono::seconds (5));
        {
            std::lock_guard<std::mutex> guard (lock);
            released = true;
            changed.notify_all();
        }
        EXPECT_TRUE (ListReadsInFlight::waitForNone (&fresh.queries, milliseconds (10000), {}));
        reader.join();
        EXPECT_TRUE (ListReadsInFlight::waitForNone (&fresh.queries, milliseconds (0), {}));
    }
}
