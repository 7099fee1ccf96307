// The library's total a new process reads from the file an earlier one kept (no walk over
// an index entry of every row), and counts again whenever the library is not in the state
// the file names.
#include "Database/DatabaseManager.h"
#include "Database/LibraryTotalFile.h"
#include "Database/SamplePathIndexFile.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velto::test;

namespace
{
// No library holds this many rows here: a total of it came from the file.
constexpr int toldTotal = 1234;

std::string stateOf (const juce::File& library)
{
    RawDatabase raw (library);
    return LibraryTotalFile::stateOf (raw.handle);
}
} // namespace

TEST (DatabaseLibraryTotalFile, TheKeptTotalAnswersOnlyTheStateItWasCountedAt)
{
    struct Case
    {
        const char* name;
        // Changes the library or the file after the told total was kept for the state it was in.
        std::function<void (DatabaseManager&, const juce::File& library, const juce::File& kept)> change;
        int total;
    };
    const std::vector<Case> cases {
        { "nothing changed", [] (DatabaseManager&, const juce::File&, const juce::File&) {}, toldTotal },
        { "a row added", [] (DatabaseManager& m, const juce::File&, const juce::File&) { ASSERT_EQ (m.insertSampleBatch ({ "/s/d.wav" }), 1); }, 4 },
        { "a row removed by another program",
          [] (DatabaseManager&, const juce::File& library, const juce::File&) { ASSERT_TRUE (RawDatabase (library).exec ("DELETE FROM SAMPLES WHERE FILENAME = 'a.wav';")); }, 2 },
        { "a row added by another program",
          [] (DatabaseManager&, const juce::File& library, const juce::File&)
          { ASSERT_TRUE (RawDatabase (library).exec ("INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR) VALUES ('e.wav', '/s/e.wav', '/s');")); }, 4 },
        { "the file damaged",
          [] (DatabaseManager&, const juce::File&, const juce::File& kept)
          {
              juce::MemoryBlock bytes;
              ASSERT_TRUE (kept.loadFileAsData (bytes));
              bytes[bytes.getSize() / 2] ^= 0x20;
              ASSERT_TRUE (kept.replaceWithData (bytes.getData(), bytes.getSize()));
          }, 3 },
        { "the file cut short",
          [] (DatabaseManager&, const juce::File&, const juce::File& kept)
          {
              juce::MemoryBlock bytes;
              ASSERT_TRUE (kept.loadFileAsData (bytes));
              ASSERT_TRUE (kept.replaceWithData (bytes.getData(), bytes.getSize() - 1));
          }, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto library = freshDatabaseFile();
        const auto kept = LibraryTotalFile::beside (SamplePathIndexFile::forLibrary (library));
        kept.deleteFile();
        DatabaseManager manager (library);
        ASSERT_EQ (manager.insertSampleBatch ({ "/s/a.wav", "/s/b.wav", "/s/c.wav" }), 3);
        EXPECT_EQ (manager.getTotalCount(), 3);
        ASSERT_TRUE (kept.existsAsFile()) << "the count was not kept";

        ASSERT_TRUE (LibraryTotalFile::write (kept, stateOf (library), toldTotal));
        c.change (manager, library, kept);
        EXPECT_EQ (manager.getTotalCount(), c.total);
        // The list of every row is counted from the same file.
        EXPECT_EQ (manager.queries.countMatching (BrowserFilter {}, {}), c.total);
        kept.deleteFile();
    }
}

// Another library at the same place (emptied and filled again) is counted, whatever its
// full-text index reads: the loop lists' stamp names the library.
TEST (DatabaseLibraryTotalFile, AnotherLibraryAtTheSamePlaceIsCounted)
{
    const auto library = freshDatabaseFile();
    const auto kept = LibraryTotalFile::beside (SamplePathIndexFile::forLibrary (library));
    kept.deleteFile();
    std::string first;
    {
        DatabaseManager manager (library);
        ASSERT_EQ (manager.insertSampleBatch ({ "/s/a.wav", "/s/b.wav" }), 2);
        first = stateOf (library);
    }
    ASSERT_FALSE (first.empty());
    for (const auto* suffix : { "", "-wal", "-shm" })
        juce::File (library.getFullPathName() + suffix).deleteFile();
    DatabaseManager manager (library);
    ASSERT_EQ (manager.insertSampleBatch ({ "/s/x.wav", "/s/y.wav" }), 2);
    EXPECT_NE (stateOf (library), first);
    ASSERT_TRUE (LibraryTotalFile::write (kept, first, toldTotal));
    EXPECT_EQ (manager.getTotalCount(), 2);
    kept.deleteFile();
}
