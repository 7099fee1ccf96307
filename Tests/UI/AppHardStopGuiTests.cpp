// The built application on a library holding a FIFO where an audio file was enrolled:
// start-up takes up the unanalysed rows by itself, the FIFO is refused without blocking,
// and closing the window ends the process promptly.
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Platform/AppPaths.h"
#include "Support/AppProcess.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#ifndef VELTO_APP_PATH
 #define VELTO_APP_PATH ""
#endif

TEST (UIAppHardStopGui, AFifoInTheLibraryNeitherBlocksAnalysisNorTheClose)
{
    if (const auto missing = velto::test::missingWindowManagerTools(); missing.isNotEmpty())
        GTEST_SKIP() << missing;
    const juce::File app (VELTO_APP_PATH);
    ASSERT_TRUE (app.existsAsFile()) << app.getFullPathName();

    // A library of two enrolled rows, neither analysed: a tone and a FIFO put in place of
    // a file after enrolment (nothing ever writes to it).
    const auto folder = velto::test::makeTempFolder ("fifo library");
    const auto tone = folder.getChildFile ("tone.wav");
    const auto fifo = folder.getChildFile ("hang.wav");
    ASSERT_TRUE (velto::test::writeMono (tone, velto::test::sine (440.0, 0.5, 44100.0)));
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto databaseFile = AppPaths::databaseFile();
    {
        DatabaseManager db (databaseFile);
        ASSERT_TRUE (db.isOpen());
        db.insertSampleBatch ({ tone.getFullPathName(), fifo.getFullPathName() });
    }

    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray { app.getFullPathName() }, 0));

    juce::String windowId;
    const bool shown = velto::test::pumpUntil ([&] { return (windowId = velto::test::findVeltoWindow()).isNotEmpty(); }, 30000);
    if (! shown)
        process.kill();
    ASSERT_TRUE (shown) << "no window titled Velto appeared";

    // Nobody asked for analysis: the tone gets analysed and the FIFO is remembered as failed.
    auto count = [&] (const std::string& sql)
    {
        velto::test::RawDatabase raw (databaseFile);
        const auto v = raw.value (sql);
        return v.empty() ? 0 : std::stoi (v);
    };
    const bool analysed = velto::test::pumpUntil ([&]
    {
        return count ("SELECT COUNT(*) FROM SAMPLES WHERE DUR_MS > 0") == 1 && count ("SELECT COUNT(*) FROM ANALYSIS_FAILURES") == 1;
    }, 30000);
    EXPECT_TRUE (analysed) << "start-up did not take up the unanalysed rows";

    const bool exited = velto::test::closeWindowAndWait (process, windowId, 5);
    if (! exited)
        process.kill();
    ASSERT_TRUE (exited) << "the app did not exit within 5 s of the close request";
    EXPECT_EQ (process.getExitCode(), 0u);

    // Everything in the library's data folder is the user's alone, the caches the run
    // made (peak files, the thumbnail cache written at quit) included.
    const auto dataFolder = databaseFile.getParentDirectory();
    EXPECT_TRUE (dataFolder.getChildFile ("cache").isDirectory());
    EXPECT_TRUE (dataFolder.getChildFile ("thumbnail_cache.dat").existsAsFile());
    auto entries = dataFolder.findChildFiles (juce::File::findFilesAndDirectories, true);
    entries.add (dataFolder);
    for (const auto& entry : entries)
    {
        struct stat info {};
        ASSERT_EQ (::lstat (entry.getFullPathName().toRawUTF8(), &info), 0) << entry.getFullPathName();
        EXPECT_EQ (info.st_mode & 0777, S_ISDIR (info.st_mode) ? 0700u : 0600u) << entry.getFullPathName();
    }
}
