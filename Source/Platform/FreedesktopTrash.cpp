/*
 * Trashes an item in three stages: choose a trash folder on the item's own device, reserve a name
 * there by creating its info entry, then move the item in under that name. The lstat result taken
 * at the start steers the rest, its device number choosing the folder and its file type the way
 * names are numbered. The entry is written and synced before the item moves, and a failure after
 * the reservation deletes it again. No state is kept between calls, so names are settled by the
 * file system alone.
 */
#include "FreedesktopTrash.h"

#include "SafeFileOps.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Filled by locateTrash only when it succeeds; moveToTrash then reads topDir to decide how the
// original path is recorded.
struct TrashLocation
{
    juce::File folder;    // holds files/ and info/
    juce::File topDir;    // paths in info entries are relative to this; invalid = absolute
};

// Uses lstat, so a symbolic link is examined itself and not its target. A dangling link therefore
// still counts as an item that can be trashed.
bool statPath (const juce::File& f, struct stat& info)
{
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0;
}

// Creates first and checks afterwards, which leaves no gap between a test and the creation. When
// the name already exists it must be a real folder: statPath does not follow links, so a link to a
// folder is refused.
bool makePrivateFolder (const juce::File& folder)
{
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat info {};
    return statPath (folder, info) && S_ISDIR (info.st_mode);
}

bool prepareTrash (const juce::File& trash)
{
    // The order matters, because mkdir makes one level only: the parent must exist before the
    // trash folder, and that before its two subfolders. The first failure stops the chain.
    return (trash.getParentDirectory().isDirectory() || trash.getParentDirectory().createDirectory())
           && makePrivateFolder (trash)
           && makePrivateFolder (trash.getChildFile ("files"))
           && makePrivateFolder (trash.getChildFile ("info"));
}

// The highest folder above the item still on the item's drive.
juce::File findTopDir (const juce::File& item, dev_t device)
{
    auto current = item.getParentDirectory();
    for (;;)
    {
        // Climbs while the parent is on the same device. For /media/usb/a/b.txt on a drive mounted
        // at /media/usb, it starts at /media/usb/a, steps to /media/usb, finds /media on another
        // device and returns /media/usb. The root is its own parent, which ends the loop there.
        auto parent = current.getParentDirectory();
        struct stat info {};
        if (parent == current || ! statPath (parent, info) || info.st_dev != device)
            return current;
        current = parent;
    }
}

juce::Result locateTrash (const juce::File& item, dev_t itemDevice, TrashLocation& location)
{
    const auto home = FreedesktopTrash::homeTrash();
    auto homeBase = home.getParentDirectory();
    // Must come before the stat below: a data folder that does not exist yet has no device to
    // compare, and an item on the home drive would be sent to a top-level trash instead.
    homeBase.createDirectory();
    struct stat homeInfo {};
    if (statPath (homeBase, homeInfo) && homeInfo.st_dev == itemDevice)
    {
        // On the home drive there is no second choice; a home trash that cannot be prepared ends
        // the search with an error.
        if (! prepareTrash (home))
            return juce::Result::fail ("The trash folder \"" + home.getFullPathName() + "\" cannot be used");
        // The empty topDir makes moveToTrash record an absolute path.
        location = { home, {} };
        return juce::Result::ok();
    }

    const auto topDir = findTopDir (item, itemDevice);
    // The user id keeps users apart on a shared drive: id 1000 gets ".Trash/1000" or
    // ".Trash-1000".
    const auto uid = juce::String ((int) ::getuid());

    // An administrator-made ".Trash" is used only when it is a real, sticky folder.
    const auto shared = topDir.getChildFile (".Trash");
    struct stat sharedInfo {};
    // The sticky bit stops users from renaming or deleting each other's folders inside. If the
    // user's own subfolder cannot be prepared, control falls through to ".Trash-$uid" below.
    if (statPath (shared, sharedInfo) && S_ISDIR (sharedInfo.st_mode) && (sharedInfo.st_mode & S_ISVTX) != 0)
    {
        const auto own = shared.getChildFile (uid);
        if (prepareTrash (own))
        {
            location = { own, topDir };
            return juce::Result::ok();
        }
    }

    const auto own = topDir.getChildFile (".Trash-" + uid);
    if (prepareTrash (own))
    {
        location = { own, topDir };
        return juce::Result::ok();
    }
    return juce::Result::fail ("No trash can be used on the drive of \"" + item.getFullPathName() + "\"");
}

// Local time without a zone offset. The text has 19 characters, so it fits the buffer with its
// terminator.
juce::String deletionDate()
{
    const auto now = std::time (nullptr);
    std::tm local {};
    ::localtime_r (&now, &local);
    char buffer[32] {};
    std::strftime (buffer, sizeof (buffer), "%Y-%m-%dT%H:%M:%S", &local);
    return buffer;
}

// The first attempt keeps the name; later ones put the number before the extension, so "notes.txt"
// becomes "notes.2.txt". A dot in a folder's name is not taken as an extension: "v1.5" becomes
// "v1.5.2".
juce::String candidateName (const juce::File& item, bool isFolder, int attempt)
{
    if (attempt == 1)
        return item.getFileName();
    if (isFolder || item.getFileExtension().isEmpty())
        return item.getFileName() + "." + juce::String (attempt);
    return item.getFileNameWithoutExtension() + "." + juce::String (attempt) + item.getFileExtension();
}
} // namespace

juce::File FreedesktopTrash::homeTrash()
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    // A relative XDG_DATA_HOME is ignored as if it were unset.
    juce::File dataHome = xdg.isNotEmpty() && juce::File::isAbsolutePath (xdg)
                              ? juce::File (xdg)
                              : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return dataHome.getChildFile ("Trash");
}

// Works on UTF-8 bytes, not characters: a space becomes "%20" and "é" becomes "%C3%A9". A line
// break in a name is escaped too, so it cannot split the "Path=" line.
juce::String FreedesktopTrash::encodePath (const juce::String& path)
{
    static const char* hex = "0123456789ABCDEF";
    juce::String result;
    for (const auto* p = path.toRawUTF8(); *p != 0; ++p)
    {
        // Unsigned, because a negative char would make the shift below index outside the hex
        // table.
        const auto c = (unsigned char) *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
        {
            result << (char) c;
        }
        else
        {
            result << '%' << hex[c >> 4] << hex[c & 15];
        }
    }
    return result;
}

juce::Result FreedesktopTrash::moveToTrash (const juce::File& item)
{
    struct stat itemInfo {};
    if (! statPath (item, itemInfo))
        return juce::Result::fail ("\"" + item.getFullPathName() + "\" does not exist");

    TrashLocation location;
    auto found = locateTrash (item, itemInfo.st_dev, location);
    if (found.failed())
        return found;

    // A path relative to the drive's top folder still holds when the drive is mounted elsewhere:
    // /media/usb/a/b.txt is stored as "a/b.txt".
    const auto originalPath = location.topDir == juce::File()
                                  ? item.getFullPathName()
                                  : item.getRelativePathFrom (location.topDir);
    const auto entry = "[Trash Info]\nPath=" + encodePath (originalPath) + "\nDeletionDate=" + deletionDate() + "\n";
    const bool isFolder = S_ISDIR (itemInfo.st_mode);

    for (int attempt = 1; attempt < 10000; ++attempt)
    {
        const auto name = candidateName (item, isFolder, attempt);
        const auto infoFile = location.folder.getChildFile ("info").getChildFile (name + ".trashinfo");
        const auto trashed = location.folder.getChildFile ("files").getChildFile (name);

        // Creating the info entry exclusively reserves the name.
        const int fd = ::open (infoFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            // Only a taken name is cured by the next number; other errors would repeat, so they
            // end the call.
            if (errno == EEXIST)
                continue;
            return juce::Result::fail ("Could not write to the trash: " + juce::String (std::strerror (errno)));
        }
        // Something can lie in files/ without an info entry. The name just reserved is then given
        // back and the next number tried.
        if (SafeFileOps::pathExists (trashed))
        {
            ::close (fd);
            ::unlink (infoFile.getFullPathName().toRawUTF8());
            continue;
        }

        const auto* bytes = entry.toRawUTF8();
        const auto length = (ssize_t) entry.getNumBytesAsUTF8();
        // A short write counts as a failure. The sync puts the entry's data on disk before the
        // item leaves its place.
        const bool written = ::write (fd, bytes, (size_t) length) == length && ::fsync (fd) == 0;
        ::close (fd);
        if (! written)
        {
            ::unlink (infoFile.getFullPathName().toRawUTF8());
            return juce::Result::fail ("Could not write the trash entry for \"" + item.getFullPathName() + "\"");
        }

        // If the move fails, the entry is removed, so that info/ does not list an item that never
        // arrived.
        auto moved = SafeFileOps::moveNoReplace (item, trashed);
        if (moved.failed())
        {
            ::unlink (infoFile.getFullPathName().toRawUTF8());
            return juce::Result::fail ("Could not move \"" + item.getFullPathName() + "\" to the trash: " + moved.getErrorMessage());
        }
        return juce::Result::ok();
    }
    return juce::Result::fail ("The trash holds too many items named \"" + item.getFileName() + "\"");
}
