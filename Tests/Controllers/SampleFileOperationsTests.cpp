// Renaming, relinking and exporting a sample's file with its row kept in step, on
// temporary folders: refused names, taken names, a database that refuses the update,
// exports over the source and relinks to a file the library already has.
#include "Controllers/SampleFileOperations.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include "Controllers/MissingFileRepair.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace velto::test;
using Ops = SampleFileOperations;

namespace
{
// A library with the given files written into "<folder>/Pack" and enrolled.
struct Library
{
    explicit Library (const juce::StringArray& names)
    {
        pack.createDirectory();
        database.folders.create ({ pack.getFullPathName() });
        for (const auto& name : names)
        {
            const auto file = pack.getChildFile (name);
            file.replaceWithText ("audio of " + name);
            database.insertSampleBatch ({ file.getFullPathName() });
            ids.push_back (*database.getSampleIdByFilepath (file.getFullPathName()));
        }
    }

    juce::String pathOf (int i) { return database.getFilePath (ids[(size_t) i]); }

    juce::File folder = makeTempFolder ("file-ops");
    juce::File pack = folder.getChildFile ("Pack");
    DatabaseManager database { folder.getChildFile ("velto.db") };
    std::vector<int> ids;
};
} // namespace

TEST (ControllersSampleFileOperations, TypedNamesBecomeOnePathComponentOrAreRefused)
{
    struct Case
    {
        juce::String name;
        bool accepted;
    };
    const std::vector<Case> cases {
        { "../x", false }, { "/abs", false }, { "a/b", false }, { ".", false }, { "..", false }, { "", false },
        { "tab\there", false }, { juce::String ("bell") + juce::String::charToString (0x7f), false },
        { "Kick 02", true }, { "..kick", true }, { "ünïcödé ★", true }, { " spaced ", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Ops::checkNewName (c.name).wasOk(), c.accepted) << c.name;

    // The same table through a real rename: refused names move nothing.
    Library lib ({ "snare.wav", "taken.wav" });
    const auto snare = lib.pack.getChildFile ("snare.wav");
    for (const auto& c : cases)
    {
        if (c.accepted || c.name.isEmpty())
            continue;
        const auto result = Ops::renameSample (lib.database, lib.ids[0], snare, c.name);
        EXPECT_EQ (result.outcome, Ops::RenameOutcome::invalidName) << c.name;
        EXPECT_TRUE (snare.existsAsFile()) << c.name;
        EXPECT_EQ (lib.pathOf (0), snare.getFullPathName()) << c.name;
    }
    EXPECT_EQ (lib.pack.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    EXPECT_FALSE (lib.folder.getChildFile ("x.wav").exists());

    // An empty name or the same stem: nothing to do.
    EXPECT_EQ (Ops::renameSample (lib.database, lib.ids[0], snare, "").outcome, Ops::RenameOutcome::unchanged);
    EXPECT_EQ (Ops::renameSample (lib.database, lib.ids[0], snare, "snare").outcome, Ops::RenameOutcome::unchanged);

    // An existing sibling: both files and the row stay as they were.
    const auto taken = Ops::renameSample (lib.database, lib.ids[0], snare, "taken");
    EXPECT_EQ (taken.outcome, Ops::RenameOutcome::nameTaken);
    EXPECT_EQ (snare.loadFileAsString(), "audio of snare.wav");
    EXPECT_EQ (lib.pack.getChildFile ("taken.wav").loadFileAsString(), "audio of taken.wav");
    EXPECT_EQ (lib.pathOf (0), snare.getFullPathName());

    // A good name: the file and its row move together, extension kept.
    const auto renamed = Ops::renameSample (lib.database, lib.ids[0], snare, "Snare Tight");
    EXPECT_EQ (renamed.outcome, Ops::RenameOutcome::renamed);
    const auto target = lib.pack.getChildFile ("Snare Tight.wav");
    EXPECT_EQ (renamed.target, target);
    EXPECT_EQ (target.loadFileAsString(), "audio of snare.wav");
    EXPECT_FALSE (snare.exists());
    const auto row = lib.database.getSampleFullRecord (lib.ids[0]);
    EXPECT_EQ (row->filePath, target.getFullPathName());
    EXPECT_EQ (row->fileName, "Snare Tight.wav");
    EXPECT_EQ (row->parentDir, lib.pack.getFullPathName());
}

TEST (ControllersSampleFileOperations, ARowThatCannotFollowMovesTheFileBack)
{
    Library lib ({ "kick.wav" });
    const auto kick = lib.pack.getChildFile ("kick.wav");
    {
        RawDatabase raw (lib.database.getDatabaseFile());
        ASSERT_TRUE (raw.exec ("CREATE TRIGGER refuse_moves BEFORE UPDATE OF FILEPATH ON SAMPLES "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }

    const auto result = Ops::renameSample (lib.database, lib.ids[0], kick, "kick hard");
    EXPECT_EQ (result.outcome, Ops::RenameOutcome::databaseFailed);
    EXPECT_TRUE (result.error.contains ("keeps its name")) << result.error;
    EXPECT_EQ (kick.loadFileAsString(), "audio of kick.wav");
    EXPECT_FALSE (lib.pack.getChildFile ("kick hard.wav").exists());
    EXPECT_EQ (lib.pathOf (0), kick.getFullPathName());

    // A relink the database refuses changes nothing either.
    const auto other = lib.folder.getChildFile ("other.wav");
    other.replaceWithText ("x");
    EXPECT_EQ (Ops::relinkSample (lib.database, lib.ids[0], other).outcome, Ops::RelinkOutcome::databaseFailed);
    EXPECT_EQ (lib.pathOf (0), kick.getFullPathName());
}

TEST (ControllersSampleFileOperations, BatchRenameStemsAndSummaries)
{
    EXPECT_EQ (Ops::batchRenameStem ("Kick_01", "_0", "-", "A ", ""), "A Kick-1");
    EXPECT_EQ (Ops::batchRenameStem ("Kick_01", "", "-", "", ""), "Kick_01");
    EXPECT_EQ (Ops::batchRenameStem ("Kick_01", "kick", "Snare", "", ""), "Kick_01"); // case-sensitive
    EXPECT_EQ (Ops::batchRenameStem ("Kick_01", "kick", "Snare", "", " v2"), "Kick_01 v2");
    EXPECT_EQ (Ops::batchRenameStem ("aaa", "a", "b", "", ""), "bbb");

    EXPECT_EQ (Ops::batchRenameSummary (0, 3), "Renamed 0 files. Skipped 3.");
    EXPECT_EQ (Ops::batchRenameSummary (1, 0), "Renamed 1 file.");
    EXPECT_EQ (Ops::batchRenameSummary (3, 1), "Renamed 3 files. Skipped 1.");
}

TEST (ControllersSampleFileOperations, RelinkMovesNamePathFolderAndMissingFlagTogether)
{
    Library lib ({ "gone.wav", "here.wav" });
    lib.database.setMissing (lib.ids[0], true);
    const uint8_t blob[] = { 1, 2, 3 };
    lib.database.peakPyramids.saveBlob (lib.ids[0], blob, sizeof (blob));

    const auto moved = lib.pack.getChildFile ("Moved");
    moved.createDirectory();
    const auto other = moved.getChildFile ("other.aif");
    other.replaceWithText ("the same sound");

    EXPECT_EQ (Ops::relinkSample (lib.database, lib.ids[0], moved).outcome, Ops::RelinkOutcome::notAFile);
    EXPECT_EQ (Ops::relinkSample (lib.database, lib.ids[0], moved.getChildFile ("none.aif")).outcome,
               Ops::RelinkOutcome::notAFile);
    // A file the library already has for another sample is refused.
    EXPECT_EQ (Ops::relinkSample (lib.database, lib.ids[0], lib.pack.getChildFile ("here.wav")).outcome,
               Ops::RelinkOutcome::ownedByAnother);
    EXPECT_TRUE (lib.database.getSampleFullRecord (lib.ids[0])->isMissing);

    const auto result = Ops::relinkSample (lib.database, lib.ids[0], other);
    EXPECT_EQ (result.outcome, Ops::RelinkOutcome::relinked);
    EXPECT_FALSE (result.outsideLibrary);
    EXPECT_TRUE (Ops::describe (result, other).isEmpty());
    const auto row = lib.database.getSampleFullRecord (lib.ids[0]);
    EXPECT_EQ (row->fileName, "other.aif");
    EXPECT_EQ (row->filePath, other.getFullPathName());
    EXPECT_EQ (row->parentDir, moved.getFullPathName());
    EXPECT_FALSE (row->isMissing);
    EXPECT_TRUE (lib.database.peakPyramids.getBlob (lib.ids[0]).empty());

    // Relinking to the file it already has is fine; a file under no library folder becomes
    // a loose file of the library, so the next clean-up keeps the row.
    EXPECT_EQ (Ops::relinkSample (lib.database, lib.ids[0], other).outcome, Ops::RelinkOutcome::relinked);
    const auto outside = lib.folder.getChildFile ("elsewhere.wav");
    outside.replaceWithText ("y");
    const auto away = Ops::relinkSample (lib.database, lib.ids[1], outside);
    EXPECT_EQ (away.outcome, Ops::RelinkOutcome::relinked);
    EXPECT_TRUE (away.outsideLibrary);
    EXPECT_TRUE (Ops::describe (away, outside).isEmpty());
    EXPECT_TRUE (lib.database.folders.list().size() >= 2);
    MissingFileRepair::run (lib.database);
    EXPECT_EQ (lib.database.getFilePath (lib.ids[1]), outside.getFullPathName());
}

TEST (ControllersSampleFileOperations, ExportWritesWholeFilesAndNeverOverTheSource)
{
    const auto folder = makeTempFolder ("export");
    const auto sample = folder.getChildFile ("kick.aif");
    ASSERT_TRUE (writeMono (sample, sine (100.0, 0.2, 22050.0), { 22050.0, 1, 16, FixtureFormat::aiff }));
    const auto rendered = folder.getChildFile ("vw_render.wav");
    ASSERT_TRUE (writeMono (rendered, sine (200.0, 0.2, 22050.0)));
    const auto out = folder.getChildFile ("out");
    out.createDirectory();

    // Unchanged: the sample's own bytes under the chosen name, extension and all.
    const auto copy = out.getChildFile ("copy.aif");
    ASSERT_TRUE (Ops::writeExport (sample, false, sample, copy, {}).wasOk());
    auto a = bytesOf (sample);
    EXPECT_EQ (bytesOf (copy), a);

    // Rendered: a WAV, so a chosen ".mp3" name becomes ".wav".
    const auto mp3 = out.getChildFile ("song.mp3");
    ASSERT_TRUE (Ops::writeExport (rendered, true, sample, mp3, {}).wasOk());
    EXPECT_FALSE (mp3.exists());
    EXPECT_TRUE (out.getChildFile ("song.wav").existsAsFile());
    EXPECT_EQ (readAudioFile (out.getChildFile ("song.wav")).getNumSamples(), readAudioFile (rendered).getNumSamples());

    // The chosen file is replaced (the chooser asked); a different existing name is not.
    ASSERT_TRUE (copy.replaceWithText ("old"));
    ASSERT_TRUE (Ops::writeExport (sample, false, sample, copy, Ops::SeenFile::read (copy)).wasOk());
    EXPECT_EQ (bytesOf (copy), a);
    const auto second = Ops::writeExport (rendered, true, sample, mp3, Ops::SeenFile::read (mp3));
    EXPECT_TRUE (second.failed());
    EXPECT_TRUE (second.getErrorMessage().contains ("already exists"));

    // Never over the source: by its path, through a link, or as a rendered ".wav" of it.
    EXPECT_TRUE (Ops::writeExport (rendered, false, sample, sample, Ops::SeenFile::read (sample)).failed());
    const auto link = out.getChildFile ("link.aif");
    ASSERT_EQ (::link (sample.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    EXPECT_TRUE (Ops::writeExport (rendered, false, sample, link, Ops::SeenFile::read (link)).failed());
    const auto wavSource = folder.getChildFile ("loop.wav");
    ASSERT_TRUE (writeMono (wavSource, sine (300.0, 0.2, 22050.0)));
    EXPECT_TRUE (Ops::writeExport (rendered, true, wavSource, folder.getChildFile ("loop.mp3"), {}).failed());
    EXPECT_EQ (bytesOf (sample), a);
}
