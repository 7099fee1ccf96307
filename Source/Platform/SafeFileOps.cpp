#include "SafeFileOps.h"

#include "ExclusiveFileOutputStream.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace SafeFileOps
{
MoveResult moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto* src = from.getFullPathName().toRawUTF8();
    const auto* dst = to.getFullPathName().toRawUTF8();

    if (::renameat2 (AT_FDCWD, src, AT_FDCWD, dst, RENAME_NOREPLACE) == 0)
        return MoveResult::moved;
    if (errno == EEXIST)
        return MoveResult::destinationExists;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return MoveResult::failed;

    // File systems without the no-replace rename: a hard link is just as exclusive.
    if (::link (src, dst) == 0)
    {
        ::unlink (src);
        return MoveResult::moved;
    }
    return errno == EEXIST ? MoveResult::destinationExists : MoveResult::failed;
}

MoveResult copyToNewFile (const juce::File& source, const juce::File& destination)
{
    juce::FileInputStream in (source);
    if (! in.openedOk())
        return MoveResult::failed;

    bool ok = false;
    {
        ExclusiveFileOutputStream out (destination, 0644, 65536);
        if (! out.openedOk())
            return out.getOpenError() == EEXIST ? MoveResult::destinationExists : MoveResult::failed;

        const auto expected = in.getTotalLength();
        ok = out.writeFromInputStream (in, -1) == expected;
        out.flush();
        ok = ok && ! out.hasFailed();
    }

    if (! ok)
    {
        destination.deleteFile();
        return MoveResult::failed;
    }
    return MoveResult::moved;
}

juce::File freeChildName (const juce::File& folder, const juce::String& stem, const juce::String& extension, int attempt)
{
    if (attempt <= 1)
        return folder.getChildFile (stem + extension);
    return folder.getChildFile (stem + " (" + juce::String (attempt) + ")" + extension);
}
} // namespace SafeFileOps
