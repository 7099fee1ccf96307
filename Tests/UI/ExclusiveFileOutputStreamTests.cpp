// The exclusive stream creates its file or nothing: taken names and planted links fail.
#include "Platform/ExclusiveFileOutputStream.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

// Covers a fresh name, a name already taken and a name that is a symbolic link.
TEST (UIExclusiveFileOutputStream, CreatesNewFilesOnlyAndSeeksForHeaders)
{
    const auto folder = velto::test::makeTempFolder ("exclusive");
    const auto file = folder.getChildFile ("new.bin");
    {
        // The scope closes the stream before the file is read back.
        ExclusiveFileOutputStream out (file, 0600, 4);
        ASSERT_TRUE (out.openedOk());
        EXPECT_TRUE (out.writeString ("hello world"));
        // Seeking back overwrites in place: one byte changes and the length stays at 11 characters
        // plus the zero.
        EXPECT_TRUE (out.setPosition (0));
        EXPECT_TRUE (out.write ("J", 1));
        EXPECT_EQ (out.getPosition(), 1);
    }
    EXPECT_EQ (file.loadFileAsString(), "Jello world");
    EXPECT_EQ (file.getSize(), 12); // the string's terminating zero included

    ExclusiveFileOutputStream again (file);
    EXPECT_FALSE (again.openedOk());
    EXPECT_EQ (again.getOpenError(), EEXIST);
    // A stream that failed to open refuses writes too.
    EXPECT_FALSE (again.write ("x", 1));

    const auto target = folder.getChildFile ("target.txt");
    ASSERT_TRUE (target.replaceWithText ("keep"));
    const auto link = folder.getChildFile ("link.bin");
    // A plain open for writing would follow the link and change the target, so its text is checked
    // afterwards.
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    ExclusiveFileOutputStream throughLink (link);
    EXPECT_FALSE (throughLink.openedOk());
    EXPECT_EQ (target.loadFileAsString(), "keep");
}
