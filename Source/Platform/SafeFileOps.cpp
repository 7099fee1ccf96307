/*
 * A write fills a temporary file beside the target, syncs it, sets its mode, then renames it over
 * the target or, when replacing is not allowed, hands it to linkIntoPlace. A move tries a rename
 * that refuses an existing target, and on failure picks a fallback by errno: linkIntoPlace or a
 * checked rename where that flag is not supported, a copy through the same temporary-file path
 * where source and target are on different filesystems. The temporary has to be a sibling, since
 * rename and link work only within one filesystem.
 */
#include "SafeFileOps.h"
#include "RegularFileInputStream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::String errnoText (int error) { return juce::String (std::strerror (error)); }

// Takes the error as a value, because calls made between the failure and the message may overwrite
// errno.
juce::Result failure (const juce::String& what, const juce::File& file, int error)
{
    return juce::Result::fail (what + " \"" + file.getFullPathName() + "\": " + errnoText (error));
}

// Mode for a new user file: what the process's umask allows of rw-rw-rw-.
mode_t newFileMode()
{
    // umask() tells the mask only by setting a new one, which other threads creating files would
    // feel; this reads it without changing it.
    juce::StringArray lines;
    juce::File ("/proc/self/status").readLines (lines);
    for (auto& line : lines)
        if (line.startsWith ("Umask:"))
        {
            // The value is octal, e.g. "0022".
            const auto digits = line.fromFirstOccurrenceOf (":", false, false).trim();
            // Each octal digit shifts in three bits: "0022" gives 022, and 0666 & ~022 is 0644.
            mode_t mask = 0;
            for (auto c : digits)
                if (c >= '0' && c <= '7')
                    mask = (mode_t) ((mask << 3) | (mode_t) (c - '0'));
            return (mode_t) (0666 & ~mask);
        }
    // No Umask line could be read: this is the mode that a umask of 022 would give.
    return 0644;
}

bool syncFile (const juce::File& file)
{
    // The stream that wrote the file is closed by now. fsync acts on the file rather than on one
    // descriptor, so a fresh read-only one still flushes what was written earlier.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync (fd) == 0;
    ::close (fd);
    return ok;
}

// A new, empty, uniquely named file next to the target; invalid on failure.
juce::File makeTempSibling (const juce::File& target, int& error)
{
    auto pattern = target.getParentDirectory().getChildFile ("." + target.getFileName() + ".tmp-XXXXXX").getFullPathName();
    // mkstemp writes the name it chose over the six X's, so it needs a buffer it may change.
    std::string buffer (pattern.toRawUTF8());
    const int fd = ::mkstemp (buffer.data());
    if (fd < 0)
    {
        error = errno;
        return {};
    }
    ::close (fd);
    return juce::File (juce::String::fromUTF8 (buffer.c_str()));
}
} // namespace

bool SafeFileOps::pathExists (const juce::File& file)
{
    struct stat info {};
    // lstat looks at the link itself, where stat would fail on a dangling one.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

// Each failure leaves temp where it was: writeThroughTemp can then delete it, and a move still has
// its source.
juce::Result SafeFileOps::linkIntoPlace (const juce::File& temp, const juce::File& target)
{
    const auto* from = temp.getFullPathName().toRawUTF8();
    const auto* to = target.getFullPathName().toRawUTF8();
    if (::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return juce::Result::ok();

    const int error = errno;
    if (error == EEXIST)
        return juce::Result::fail ("\"" + target.getFullPathName() + "\" already exists");
    // These three codes are taken to mean that the flag is not supported. Any other error, such as
    // EACCES, ends the attempt here instead of going on to the fallbacks.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return failure ("Could not move to", target, error);

    // Filesystems without RENAME_NOREPLACE: link() refuses an existing target atomically.
    if (::link (from, to) == 0)
    {
        ::unlink (from);
        return juce::Result::ok();
    }
    if (errno == EEXIST)
        return juce::Result::fail ("\"" + target.getFullPathName() + "\" already exists");

    // No hard links either (e.g. FAT): check, then rename. The window between the
    // two is the best such a filesystem allows.
    if (pathExists (target))
        return juce::Result::fail ("\"" + target.getFullPathName() + "\" already exists");
    if (::rename (from, to) != 0)
        return failure ("Could not move to", target, errno);
    return juce::Result::ok();
}

juce::Result SafeFileOps::copyAcrossDrives (const juce::File& source, const juce::File& target)
{
    if (! source.existsAsFile())
        return juce::Result::fail ("Folders cannot be moved to another drive: \"" + source.getFullPathName() + "\"");

    // Only a regular file is read: a pipe at the path would block the copy.
    auto in = RegularFileInputStream::open (source);
    if (in == nullptr)
        return juce::Result::fail ("Could not read \"" + source.getFullPathName() + "\"");

    const auto length = in->getTotalLength();
    // The -1 copies until the stream gives no more bytes. The count must equal the length seen at
    // opening, so a source that shrinks or grows while it is read makes the write fail, with the
    // original kept and no target made.
    auto written = writeThroughTemp (target, [&in, length] (juce::OutputStream& out)
                                     { return out.writeFromInputStream (*in, -1) == length; },
                                     false);
    if (written.failed())
        return written;

    // The original goes only once the copy is synced and in place; if this fails, both files
    // remain.
    if (::unlink (source.getFullPathName().toRawUTF8()) != 0)
        return failure ("Copied, but could not remove the original", source, errno);
    return juce::Result::ok();
}

juce::Result SafeFileOps::moveNoReplace (const juce::File& source, const juce::File& target)
{
    if (! pathExists (source))
        return juce::Result::fail ("\"" + source.getFullPathName() + "\" does not exist");
    if (source == target)
        return juce::Result::fail ("\"" + target.getFullPathName() + "\" already exists");
    // Gives an early, plain message. Something may still appear at the target after this check,
    // which is why the rename below carries its own refusal.
    if (pathExists (target))
        return juce::Result::fail ("\"" + target.getFullPathName() + "\" already exists");
    if (! target.getParentDirectory().isDirectory())
        return juce::Result::fail ("The folder \"" + target.getParentDirectory().getFullPathName() + "\" does not exist");

    const auto* from = source.getFullPathName().toRawUTF8();
    const auto* to = target.getFullPathName().toRawUTF8();
    if (::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return juce::Result::ok();

    const int error = errno;
    if (error == EXDEV)
        return copyAcrossDrives (source, target);
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP)
    {
        struct stat info {};
        // link() does not take folders, so only other entries go that way. A folder gets a check
        // and a plain rename, which itself still refuses a target that is a file or a non-empty
        // folder.
        if (::lstat (from, &info) == 0 && ! S_ISDIR (info.st_mode))
            return linkIntoPlace (source, target);
        if (pathExists (target))
            return juce::Result::fail ("\"" + target.getFullPathName() + "\" already exists");
        if (::rename (from, to) == 0)
            return juce::Result::ok();
        return failure ("Could not move to", target, errno);
    }
    if (error == EEXIST)
        return juce::Result::fail ("\"" + target.getFullPathName() + "\" already exists");
    return failure ("Could not move to", target, error);
}

juce::Result SafeFileOps::writeThroughTemp (const juce::File& target,
                                            const std::function<bool (juce::OutputStream&)>& writer,
                                            bool replaceExisting, bool ownerOnly)
{
    if (target.isDirectory())
        return juce::Result::fail ("\"" + target.getFullPathName() + "\" is a folder");
    if (! replaceExisting && pathExists (target))
        return juce::Result::fail ("\"" + target.getFullPathName() + "\" already exists");
    if (! target.getParentDirectory().isDirectory())
        return juce::Result::fail ("The folder \"" + target.getParentDirectory().getFullPathName() + "\" does not exist");

    int error = 0;
    const auto temp = makeTempSibling (target, error);
    if (temp == juce::File())
        return failure ("Could not create a temporary file for", target, error);

    bool ok = false;
    {
        // The block closes the stream before the sync and the rename. JUCE opens an existing file
        // at its end, which is 0 for the empty temporary.
        juce::FileOutputStream out (temp);
        ok = out.openedOk() && writer (out);
        if (ok)
        {
            // Buffered bytes may fail to reach the file only now, so the status is read after the
            // flush.
            out.flush();
            ok = out.getStatus().wasOk();
        }
    }
    ok = ok && syncFile (temp);
    if (! ok)
    {
        temp.deleteFile();
        return juce::Result::fail ("Could not write \"" + target.getFullPathName() + "\"");
    }

    // stat follows a link, so a linked target lends the mode of the file it points to. The mask
    // 07777 drops the file type: 0100640 becomes 0640. The mode is set before the rename, so the
    // file never shows under its final name with a narrower one.
    struct stat existing {};
    const bool hadTarget = ::stat (target.getFullPathName().toRawUTF8(), &existing) == 0;
    // mkstemp made the temporary 0600; it only ever widens to the mode wanted.
    if (! ownerOnly)
        ::chmod (temp.getFullPathName().toRawUTF8(), hadTarget ? (existing.st_mode & 07777) : newFileMode());

    if (replaceExisting)
    {
        if (::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        {
            const int renameError = errno;
            temp.deleteFile();
            return failure ("Could not replace", target, renameError);
        }
        return juce::Result::ok();
    }

    // The target may have appeared while the writer ran; it is then kept, and the temporary is
    // removed.
    auto placed = linkIntoPlace (temp, target);
    if (placed.failed())
        temp.deleteFile();
    return placed;
}

juce::Result SafeFileOps::writeTextThroughTemp (const juce::File& target, const juce::String& text, bool replaceExisting)
{
    // The reference to text holds because the writer runs before this call returns. The byte count
    // leaves out the terminating null, so none ends up in the file.
    return writeThroughTemp (target, [&text] (juce::OutputStream& out)
                             { return out.write (text.toRawUTF8(), text.getNumBytesAsUTF8()); },
                             replaceExisting);
}
