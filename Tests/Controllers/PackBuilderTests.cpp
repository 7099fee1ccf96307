// The pack builder: manifest lines and bytes, pack names, same-named samples, missing and
// failed copies, and building the same pack twice.
#include "Controllers/PackBuilder.h"
#include "Platform/FreedesktopTrash.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using velto::test::makeTempFolder;

namespace
{
SampleRecord sampleAt (const juce::File& file, int bpm = 0, int key = -1, int durationMs = 0)
{
    SampleRecord r;
    r.fileName = file.getFileName();
    r.filePath = file.getFullPathName();
    r.bpm = bpm;
    r.key = key;
    r.durationMs = durationMs;
    return r;
}

juce::File writeFile (const juce::File& file, const juce::String& content)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (content);
    return file;
}

juce::String bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.toString();
}
} // namespace

TEST (ControllersPackBuilder, ManifestFields)
{
    const juce::File f ("/x/Kick 01.wav");
    EXPECT_EQ (PackBuilder::manifestLine (sampleAt (f), "Kick 01.wav"), "Kick 01.wav\tBPM:0\tKey:-\tDur:-");
    EXPECT_EQ (PackBuilder::manifestLine (sampleAt (f, 124, 1, 65432), "Kick 01.wav"), "Kick 01.wav\tBPM:124\tKey:C#\tDur:1:05");

    const std::pair<int, const char*> durations[] = { { 0, "-" }, { -5, "-" }, { 999, "0:00" }, { 65432, "1:05" },
                                                      { 3723000, "62:03" } };
    for (const auto& [ms, text] : durations)
        EXPECT_EQ (PackBuilder::formatDuration (ms), text) << ms;

    // A manual key wins; a manual tempo does not.
    auto manual = sampleAt (f, 90, 0, 1000);
    manual.manualKey = 11;
    manual.manualBpm = 140;
    EXPECT_EQ (PackBuilder::manifestLine (manual, "k.wav"), "k.wav\tBPM:90\tKey:B\tDur:0:01");
}

TEST (ControllersPackBuilder, PackNameIsOnePathComponent)
{
    for (const char* bad : { "", ".", "..", "../x", "/abs", "a/b", "x/..", "a\tb", "a\nb", "a\x1b", "a\x7f" })
        EXPECT_FALSE (PackBuilder::isValidPackName (bad)) << bad;
    for (const char* good : { "Drums", "My Pack 2", ".hidden", "a..b", "Ünïcode" })
        EXPECT_TRUE (PackBuilder::isValidPackName (juce::String::fromUTF8 (good))) << good;

    const auto out = makeTempFolder ("pack-names");
    const auto sample = writeFile (out.getChildFile ("src/a.wav"), "a");
    for (const char* bad : { "../x", "/abs", "." })
    {
        const auto result = PackBuilder::build ({ sampleAt (sample) }, out.getChildFile ("dest"), bad);
        EXPECT_FALSE (result.ok()) << bad;
        EXPECT_EQ (result.exported, 0);
    }
    EXPECT_FALSE (out.getChildFile ("x").exists());
    EXPECT_FALSE (juce::File ("/abs").exists());
}

TEST (ControllersPackBuilder, CopiesListsAndSkipsMissingSamples)
{
    const auto root = makeTempFolder ("pack-build");
    const auto a = writeFile (root.getChildFile ("one/Snare.wav"), "snare-one");
    const auto b = writeFile (root.getChildFile ("two/Snare.wav"), "snare-two");
    const auto gone = root.getChildFile ("three/Gone.wav");
    const auto out = root.getChildFile ("out");
    out.createDirectory();

    const auto result = PackBuilder::build ({ sampleAt (a, 100, 2, 2000), sampleAt (gone), sampleAt (b) }, out,
                                            juce::String::fromUTF8 ("Pack \xc3\xa9"));
    ASSERT_TRUE (result.ok()) << result.errors.joinIntoString ("; ");
    EXPECT_EQ (result.exported, 2);
    EXPECT_EQ (result.missing, 1);
    const auto pack = out.getChildFile (juce::String::fromUTF8 ("Pack \xc3\xa9"));
    EXPECT_EQ (result.packFolder, pack);

    // Same-named samples both land, the later one under the next free name.
    EXPECT_EQ (pack.getChildFile ("Snare.wav").loadFileAsString(), "snare-one");
    EXPECT_EQ (pack.getChildFile ("Snare(2).wav").loadFileAsString(), "snare-two");
    EXPECT_EQ (bytesOf (pack.getChildFile ("manifest.txt")),
               juce::String::fromUTF8 ("# Velto Pack: Pack \xc3\xa9\r\n\r\nSnare.wav\tBPM:100\tKey:D\tDur:0:02\r\n"
                                       "Snare(2).wav\tBPM:0\tKey:-\tDur:-\r\n"));
    // No byte-order mark.
    juce::MemoryBlock raw;
    pack.getChildFile ("manifest.txt").loadFileAsData (raw);
    ASSERT_GT (raw.getSize(), 3u);
    EXPECT_EQ ((unsigned char) raw[0], '#');
    EXPECT_EQ (PackBuilder::outcomeMessage (result), "Exported 2 samples to:\n" + pack.getFullPathName());

    // Again into the same folder: the earlier build's files are replaced or, when this build
    // has no such file, moved to the Trash; a file of someone else's stays, and a sample
    // named like it gets the next free name. The folder then holds what the manifest lists.
    writeFile (pack.getChildFile ("Notes.wav"), "user's own");
    const auto notes = writeFile (root.getChildFile ("four/Notes.wav"), "notes-sample");
    const auto edited = writeFile (root.getChildFile ("one/Snare.wav"), "snare-one-edited");
    const auto again = PackBuilder::build ({ sampleAt (edited), sampleAt (notes) }, out, juce::String::fromUTF8 ("Pack \xc3\xa9"));
    ASSERT_TRUE (again.ok()) << again.errors.joinIntoString ("; ");
    EXPECT_EQ (again.retired, 1);
    EXPECT_EQ (pack.getChildFile ("Snare.wav").loadFileAsString(), "snare-one-edited");
    EXPECT_FALSE (pack.getChildFile ("Snare(2).wav").exists());
    EXPECT_FALSE (pack.getChildFile ("Snare(3).wav").exists());
    EXPECT_TRUE (FreedesktopTrash::homeTrash().getChildFile ("files/Snare(2).wav").existsAsFile());
    EXPECT_EQ (pack.getChildFile ("Notes.wav").loadFileAsString(), "user's own");
    EXPECT_EQ (pack.getChildFile ("Notes(2).wav").loadFileAsString(), "notes-sample");
    EXPECT_TRUE (bytesOf (pack.getChildFile ("manifest.txt"))
                     .endsWith ("\r\n\r\nSnare.wav\tBPM:0\tKey:-\tDur:-\r\nNotes(2).wav\tBPM:0\tKey:-\tDur:-\r\n"));
    juce::StringArray inFolder;
    for (const auto& entry : juce::RangedDirectoryIterator (pack, false, "*", juce::File::findFiles))
        inFolder.add (entry.getFile().getFileName());
    inFolder.sort (false);
    EXPECT_EQ (inFolder.joinIntoString (","), "Notes(2).wav,Notes.wav,Snare.wav,manifest.txt");
}

// Files of the earlier build written to since it was built are the user's: neither replaced
// nor moved to the Trash. One touched but holding the same bytes is the pack's still.
TEST (ControllersPackBuilder, FilesChangedSinceTheEarlierBuildAreKept)
{
    const auto root = makeTempFolder ("pack-changed");
    const auto kick = writeFile (root.getChildFile ("in/Kick.wav"), "kick");
    const auto snare = writeFile (root.getChildFile ("in/Snare.wav"), "snare");
    const auto hat = writeFile (root.getChildFile ("in/Hat.wav"), "hat");
    const auto out = root.getChildFile ("out");
    out.createDirectory();
    ASSERT_TRUE (PackBuilder::build ({ sampleAt (kick), sampleAt (snare), sampleAt (hat) }, out, "P").ok());
    const auto pack = out.getChildFile ("P");

    juce::Thread::sleep (20);
    writeFile (pack.getChildFile ("Kick.wav"), "kick, faded by the user");  // replaced by this build: kept
    writeFile (pack.getChildFile ("Snare.wav"), "snare, trimmed by the user"); // not in this build: kept
    writeFile (pack.getChildFile ("Hat.wav"), "hat");                         // rewritten, same bytes: the pack's
    const auto again = PackBuilder::build ({ sampleAt (kick), sampleAt (hat) }, out, "P");
    ASSERT_TRUE (again.ok()) << again.errors.joinIntoString ("; ");
    EXPECT_EQ (again.keptChanged.joinIntoString (","), "Kick.wav,Snare.wav");
    EXPECT_EQ (again.retired, 0);
    EXPECT_EQ (pack.getChildFile ("Kick.wav").loadFileAsString(), "kick, faded by the user");
    EXPECT_EQ (pack.getChildFile ("Kick(2).wav").loadFileAsString(), "kick");
    EXPECT_EQ (pack.getChildFile ("Snare.wav").loadFileAsString(), "snare, trimmed by the user");
    EXPECT_FALSE (pack.getChildFile ("Hat(2).wav").exists());
    EXPECT_TRUE (bytesOf (pack.getChildFile ("manifest.txt")).endsWith ("\r\n\r\nKick(2).wav\tBPM:0\tKey:-\tDur:-\r\nHat.wav\tBPM:0\tKey:-\tDur:-\r\n"));
    EXPECT_TRUE (PackBuilder::outcomeMessage (again).endsWith (
        "\n\n2 file(s) of the earlier build changed since it was built, kept as they are: Kick.wav, Snare.wav"));

    // Built once more: the kept files are no longer the pack's, and stay.
    const auto third = PackBuilder::build ({ sampleAt (kick) }, out, "P");
    ASSERT_TRUE (third.ok());
    EXPECT_TRUE (third.keptChanged.isEmpty());
    EXPECT_EQ (third.retired, 1); // Hat.wav
    EXPECT_EQ (pack.getChildFile ("Kick.wav").loadFileAsString(), "kick, faded by the user");
    EXPECT_EQ (pack.getChildFile ("Snare.wav").loadFileAsString(), "snare, trimmed by the user");
}

// An edit that keeps the file's size and puts its old time back (a copy with "cp -p") is
// still the user's; a rebuild after a crash mid-build (no manifest left) knows its own files.
TEST (ControllersPackBuilder, AnEditThatKeepsTheOldTimeIsKept)
{
    const auto root = makeTempFolder ("pack-oldtime");
    const auto kick = writeFile (root.getChildFile ("in/Kick.wav"), "kick");
    const auto hat = writeFile (root.getChildFile ("in/Hat.wav"), "hat");
    const auto out = root.getChildFile ("out");
    out.createDirectory();
    ASSERT_TRUE (PackBuilder::build ({ sampleAt (kick), sampleAt (hat) }, out, "P").ok());
    const auto pack = out.getChildFile ("P");

    const auto packKick = pack.getChildFile ("Kick.wav");
    writeFile (packKick, "KICK");
    ASSERT_TRUE (packKick.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
    ASSERT_TRUE (pack.getChildFile ("manifest.txt").deleteFile());
    const auto again = PackBuilder::build ({ sampleAt (kick), sampleAt (hat) }, out, "P");
    ASSERT_TRUE (again.ok()) << again.errors.joinIntoString ("; ");
    EXPECT_EQ (again.keptChanged.joinIntoString (","), "Kick.wav");
    EXPECT_EQ (packKick.loadFileAsString(), "KICK");
    EXPECT_EQ (pack.getChildFile ("Kick(2).wav").loadFileAsString(), "kick");
    EXPECT_FALSE (pack.getChildFile ("Hat(2).wav").exists());
    EXPECT_EQ (pack.getNumberOfChildFiles (juce::File::findFiles), 4);
}

TEST (ControllersPackBuilder, StopsWhenAskedAndListsWhatWasCopied)
{
    const auto root = makeTempFolder ("pack-stop");
    std::vector<SampleRecord> samples;
    for (int i = 0; i < 5; ++i)
        samples.push_back (sampleAt (writeFile (root.getChildFile ("src/s" + juce::String (i) + ".wav"), "x")));
    std::vector<int> seen;
    const auto result = PackBuilder::build (samples, root, "P", [&] (int done, int total)
                                            {
                                                seen.push_back (done);
                                                EXPECT_EQ (total, 5);
                                                return done < 2;
                                            });
    EXPECT_TRUE (result.cancelled);
    EXPECT_FALSE (result.ok());
    EXPECT_EQ (result.exported, 2);
    EXPECT_EQ (seen, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ (root.getChildFile ("P").getNumberOfChildFiles (juce::File::findFiles), 3);
    EXPECT_TRUE (PackBuilder::outcomeMessage (result).startsWith ("Cancelled: exported 2 of 5 samples to:"));
}

TEST (ControllersPackBuilder, FailuresAreReported)
{
    const auto root = makeTempFolder ("pack-fail");
    const auto a = writeFile (root.getChildFile ("src/a.wav"), "a");
    const auto unreadable = writeFile (root.getChildFile ("src/locked.wav"), "b");
    ASSERT_EQ (::chmod (unreadable.getFullPathName().toRawUTF8(), 0), 0);
    const auto out = root.getChildFile ("out");
    out.createDirectory();

    // A copy that fails is counted out and named; root reads anything, so skip that check then.
    const auto result = PackBuilder::build ({ sampleAt (a), sampleAt (unreadable) }, out, "P");
    if (::geteuid() != 0)
    {
        EXPECT_FALSE (result.ok());
        EXPECT_EQ (result.exported, 1);
        EXPECT_EQ (PackBuilder::outcomeMessage (result),
                   "Exported 1 of 2 samples to:\n" + out.getChildFile ("P").getFullPathName() + "\n\nCould not copy locked.wav");
        EXPECT_FALSE (bytesOf (out.getChildFile ("P/manifest.txt")).contains ("locked"));
    }
    ::chmod (unreadable.getFullPathName().toRawUTF8(), 0644);

    // A file where the pack folder would go.
    writeFile (out.getChildFile ("Taken"), "user file");
    const auto taken = PackBuilder::build ({ sampleAt (a) }, out, "Taken");
    EXPECT_FALSE (taken.ok());
    EXPECT_EQ (taken.exported, 0);
    EXPECT_EQ (out.getChildFile ("Taken").loadFileAsString(), "user file");

    // A link named like the pack that leads out of the chosen folder.
    const auto elsewhere = root.getChildFile ("elsewhere");
    elsewhere.createDirectory();
    ASSERT_TRUE (elsewhere.createSymbolicLink (out.getChildFile ("Linked"), false));
    EXPECT_FALSE (PackBuilder::build ({ sampleAt (a) }, out, "Linked").ok());
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // Someone else's manifest.txt stays as it is.
    writeFile (out.getChildFile ("Mine/manifest.txt"), "my notes");
    const auto mine = PackBuilder::build ({ sampleAt (a) }, out, "Mine");
    EXPECT_FALSE (mine.ok());
    EXPECT_EQ (mine.exported, 1);
    EXPECT_EQ (out.getChildFile ("Mine/manifest.txt").loadFileAsString(), "my notes");
}
