/*
 * Runs the desktop launcher, the trash and the file helpers on real files in temporary folders,
 * checking what is left on disk as well as the returned result. The launcher test puts a folder
 * with a fake xdg-open at the front of PATH, and the trash tests point XDG_DATA_HOME into their
 * own folder, so neither touches the user's desktop. Both overrides are scoped objects that must
 * exist before the call under test. Steps inside a test build on one another: later checks reuse
 * the files that earlier ones moved, trashed or wrote.
 */
#include "Platform/DesktopLauncher.h"
#include "Platform/FreedesktopTrash.h"
#include "Platform/SafeFileOps.h"
#include "Support/DesktopFakes.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <unistd.h>
#include <sys/stat.h>
#include <thread>

using namespace velto::test;

TEST (UIPlatformDesktop, HostileFileNameReachesXdgOpenAsOneArgumentAndIsNeverRun)
{
    auto work = velto::test::makeTempFolder ("xdg");
    auto record = work.getChildFile ("args.txt");
    installFakeXdgOpen (work.getChildFile ("bin"), record);
    ScopedPathPrefix path (work.getChildFile ("bin"));

    auto samples = work.getChildFile ("samples");
    samples.createDirectory();
    // The name holds a space, a command substitution and an unpaired double quote. Pasted into a
    // shell command line it would run touch or break the parsing; as a single argument it is plain
    // text.
    auto hostile = samples.getChildFile ("a$(touch PWNED)\"b.wav");
    // The content is a script that leaves EXECUTED behind, and the mode set below makes it
    // runnable, so starting the file itself instead of handing it to xdg-open would show.
    ASSERT_TRUE (hostile.replaceWithText ("#!/bin/sh\ntouch \"" + work.getChildFile ("EXECUTED").getFullPathName() + "\"\n", false, false, "\n"));
    ASSERT_EQ (::chmod (hostile.getFullPathName().toRawUTF8(), 0755), 0);

    auto opened = DesktopLauncher::openWithDefaultApp (hostile);
    ASSERT_TRUE (opened.wasOk()) << opened.getErrorMessage();
    // The record is written by another process, so it has to be waited for before it is read.
    ASSERT_TRUE (waitForFile (record));
    juce::StringArray lines;
    record.readLines (lines);
    lines.removeEmptyStrings (false);
    // The fake records the argument count and then the arguments. A name split at its space would
    // give a count of 2 and a third line.
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "1");
    EXPECT_EQ (lines[1], hostile.getFullPathName());

    // The first launch's record has to go, or the next wait would end at once on old output.
    record.deleteFile();
    ASSERT_TRUE (DesktopLauncher::revealInFileManager (hostile).wasOk());
    ASSERT_TRUE (waitForFile (record));
    lines.clear();
    record.readLines (lines);
    lines.removeEmptyStrings (false);
    ASSERT_EQ (lines.size(), 2);
    // Revealing hands over the folder that holds the file, not the file.
    EXPECT_EQ (lines[1], samples.getFullPathName());

    // An absence cannot be waited for, so a short pause gives a wrongly started command time to
    // leave its mark. A relative touch lands in the working directory of whatever ran it, hence
    // the two places checked for PWNED.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (work.getChildFile ("EXECUTED").exists());
    EXPECT_FALSE (samples.getChildFile ("PWNED").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("PWNED").exists());

    EXPECT_TRUE (DesktopLauncher::openWithDefaultApp (samples.getChildFile ("missing.wav")).failed());
    EXPECT_TRUE (DesktopLauncher::spawnDetached ({ "velto-no-such-program-xyz" }).failed());
}

TEST (UIPlatformTrash, TrashedFileGetsAValidInfoEntryAndUniqueNames)
{
    auto work = velto::test::makeTempFolder ("trash");
    ScopedEnv dataHome ("XDG_DATA_HOME", work.getChildFile ("data").getFullPathName());
    auto folder = work.getChildFile ("my samples");
    folder.createDirectory();

    // The same path is trashed twice to force a clash: round 0 takes "kick 100%.wav", round 1
    // finds it taken and becomes "kick 100%.2.wav", with the number before the extension.
    for (int round = 0; round < 2; ++round)
    {
        auto item = folder.getChildFile ("kick 100%.wav");
        ASSERT_TRUE (item.replaceWithText ("round " + juce::String (round)));
        ASSERT_TRUE (FreedesktopTrash::moveToTrash (item).wasOk());
        EXPECT_FALSE (item.exists());
    }

    auto trash = FreedesktopTrash::homeTrash();
    EXPECT_EQ (trash, work.getChildFile ("data/Trash"));
    auto first = trash.getChildFile ("files/kick 100%.wav");
    auto second = trash.getChildFile ("files/kick 100%.2.wav");
    EXPECT_EQ (first.loadFileAsString(), "round 0");
    EXPECT_EQ (second.loadFileAsString(), "round 1");

    juce::StringArray info;
    // The entry is named after the file's name in the trash, ".2" included, while its Path line
    // keeps the original name, which is what a restore needs.
    trash.getChildFile ("info/kick 100%.2.wav.trashinfo").readLines (info);
    ASSERT_GE (info.size(), 3);
    EXPECT_EQ (info[0], "[Trash Info]");
    EXPECT_EQ (info[1], "Path=" + FreedesktopTrash::encodePath (folder.getChildFile ("kick 100%.wav").getFullPathName()));
    // A literal check beside the one through encodePath, which would agree with itself even if it
    // encoded wrongly: a space becomes %20, the percent sign %25, and slashes stay.
    EXPECT_TRUE (info[1].contains ("my%20samples/kick%20100%25.wav"));
    EXPECT_TRUE (std::regex_match (info[2].toStdString(), std::regex ("DeletionDate=\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}")))
        << info[2];

    // Folders go whole, with their own entry.
    auto sub = folder.getChildFile ("loops");
    // Creating the file also creates its missing parent folder "loops".
    sub.getChildFile ("a.wav").create();
    ASSERT_TRUE (FreedesktopTrash::moveToTrash (sub).wasOk());
    EXPECT_TRUE (trash.getChildFile ("files/loops/a.wav").existsAsFile());
    EXPECT_TRUE (trash.getChildFile ("info/loops.trashinfo").existsAsFile());
}

TEST (UIPlatformTrash, ReportsFailureAndKeepsTheFileWhenItCannotTrash)
{
    auto work = velto::test::makeTempFolder ("trashfail");
    ScopedEnv dataHome ("XDG_DATA_HOME", work.getChildFile ("data").getFullPathName());

    EXPECT_TRUE (FreedesktopTrash::moveToTrash (work.getChildFile ("missing.wav")).failed());

    // "info" taken by a plain file: the trash cannot be prepared (works even as root).
    auto trash = FreedesktopTrash::homeTrash();
    // With "files" already in place, "info" is the one obstacle left.
    trash.getChildFile ("files").createDirectory();
    ASSERT_TRUE (trash.getChildFile ("info").replaceWithText ("not a folder"));
    auto item = work.getChildFile ("snare.wav");
    ASSERT_TRUE (item.replaceWithText ("keep me"));
    auto result = FreedesktopTrash::moveToTrash (item);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
    EXPECT_EQ (item.loadFileAsString(), "keep me");
}

TEST (UIPlatformFileOps, MoveNoReplaceRefusesAnExistingTargetAndMovesOtherwise)
{
    auto work = velto::test::makeTempFolder ("move");
    auto source = work.getChildFile ("source.wav");
    auto target = work.getChildFile ("target.wav");
    // Different contents show afterwards which of the two files survived.
    source.replaceWithText ("new");
    target.replaceWithText ("user data");

    auto refused = SafeFileOps::moveNoReplace (source, target);
    EXPECT_TRUE (refused.failed());
    EXPECT_TRUE (refused.getErrorMessage().contains ("already exists"));
    EXPECT_EQ (target.loadFileAsString(), "user data");
    EXPECT_EQ (source.loadFileAsString(), "new");

    auto renamed = work.getChildFile ("renamed.wav");
    EXPECT_TRUE (SafeFileOps::moveNoReplace (source, renamed).wasOk());
    EXPECT_FALSE (source.exists());
    EXPECT_EQ (renamed.loadFileAsString(), "new");

    // The source was moved away above, so this fails for a missing source; the next call has a
    // source but no folder to move into.
    EXPECT_TRUE (SafeFileOps::moveNoReplace (source, work.getChildFile ("x.wav")).failed());
    EXPECT_TRUE (SafeFileOps::moveNoReplace (renamed, work.getChildFile ("no/such/folder.wav")).failed());

    // A dangling link still counts as an existing target.
    auto link = work.getChildFile ("link.wav");
    // A check that follows links would find nothing here, and a plain rename would then replace
    // the link.
    ASSERT_EQ (::symlink ("/nonexistent-target", link.getFullPathName().toRawUTF8()), 0);
    EXPECT_TRUE (SafeFileOps::moveNoReplace (renamed, link).failed());
    EXPECT_TRUE (renamed.existsAsFile());
}

TEST (UIPlatformFileOps, WriteThroughTempReplacesWholeOrRefuses)
{
    auto work = velto::test::makeTempFolder ("write");
    auto target = work.getChildFile ("theme.json");
    // The old text is 400 characters, so writing "short" over it without truncating would leave a
    // visible tail.
    ASSERT_TRUE (target.replaceWithText (juce::String::repeatedString ("old ", 100)));

    EXPECT_TRUE (SafeFileOps::writeTextThroughTemp (target, "short", true).wasOk());
    EXPECT_EQ (target.loadFileAsString(), "short");

    // The last argument says whether an existing target may be replaced.
    EXPECT_TRUE (SafeFileOps::writeTextThroughTemp (target, "other", false).failed());
    EXPECT_EQ (target.loadFileAsString(), "short");

    // The writer reports failure by returning false after it has already put out some bytes; those
    // must not reach the target.
    auto failing = SafeFileOps::writeThroughTemp (target, [] (juce::OutputStream& out) { out << "half"; return false; }, true);
    EXPECT_TRUE (failing.failed());
    EXPECT_EQ (target.loadFileAsString(), "short");

    // New files get the usual mode under the umask; replaced files keep theirs.
    const auto oldMask = ::umask (022);
    auto fresh = work.getChildFile ("fresh.txt");
    EXPECT_TRUE (SafeFileOps::writeTextThroughTemp (fresh, "x", false).wasOk());
    EXPECT_EQ (fresh.loadFileAsString(), "x");
    struct stat info {};
    ASSERT_EQ (::stat (fresh.getFullPathName().toRawUTF8(), &info), 0);
    // A usual creation mode of 0666 with the bits of umask 022 removed gives 0644. The umask
    // belongs to the whole process, so it is put back below.
    EXPECT_EQ (info.st_mode & 0777, 0644u);
    ::chmod (target.getFullPathName().toRawUTF8(), 0600);
    EXPECT_TRUE (SafeFileOps::writeTextThroughTemp (target, "again", true).wasOk());
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    // 0600 differs from the 0644 a new file would get here, so it can only have come from the
    // replaced file.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    ::umask (oldMask);

    // No temporary files are left behind.
    EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 2);
    // The count above is theme.json and fresh.txt and skips hidden entries, so dot-named leftovers
    // are looked for separately.
    EXPECT_EQ (work.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);
}

TEST (UIPlatformFileOps, MoveToAnotherDriveCopiesThenRemovesAndStillRefusesExistingTargets)
{
    struct stat homeInfo {}, shmInfo {};
    const auto work = velto::test::makeTempFolder ("xdev");
    // A rename cannot cross filesystems, so the copying path is reached only when the two device
    // numbers differ.
    if (::stat ("/dev/shm", &shmInfo) != 0 || ::stat (work.getFullPathName().toRawUTF8(), &homeInfo) != 0
        || shmInfo.st_dev == homeInfo.st_dev || ::access ("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "needs a second writable filesystem at /dev/shm";

    // mkdtemp writes the final name into this array, so it must be writable and is read only after
    // the call.
    char pattern[] = "/dev/shm/velto-test-XXXXXX";
    ASSERT_NE (::mkdtemp (pattern), nullptr);
    const juce::File other (pattern);

    auto source = work.getChildFile ("loop.wav");
    ASSERT_TRUE (source.replaceWithText (juce::String::repeatedString ("audio", 5000)));
    auto target = other.getChildFile ("loop.wav");
    EXPECT_TRUE (SafeFileOps::moveNoReplace (source, target).wasOk());
    EXPECT_FALSE (source.exists());
    EXPECT_EQ (target.loadFileAsString(), juce::String::repeatedString ("audio", 5000));

    source.replaceWithText ("second");
    EXPECT_TRUE (SafeFileOps::moveNoReplace (source, target).failed());
    EXPECT_EQ (source.loadFileAsString(), "second");

    auto folder = work.getChildFile ("pack");
    folder.getChildFile ("a.wav").create();
    // Unlike a single file, a folder is refused across drives. It must stay whole, and the count
    // of 1 below (loop.wav) shows that no partial copy was left.
    EXPECT_TRUE (SafeFileOps::moveNoReplace (folder, other.getChildFile ("pack")).failed());
    EXPECT_TRUE (folder.getChildFile ("a.wav").existsAsFile());
    EXPECT_EQ (other.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    other.deleteRecursively();
}
