/*
 * Compares files with what was noted about them earlier, by file facts and, for identical copies,
 * by SHA-256. checkKeep comes first: it stores the kept file's digest and facts, which mayTrash
 * and isKeepAsChecked then compare against. Neither of those two changes the plan, so they can be
 * repeated for each candidate.
 */
#include "TrashRecheck.h"

#include "LibraryDoctorFinding.h"
#include "Platform/RegularFileInputStream.h"

#include <juce_cryptography/juce_cryptography.h>

bool TrashRecheck::isAsSeen (const juce::File& file, juce::int64 seenSize, juce::int64 seenModTimeMs)
{
    const auto facts = LibraryDoctorFileFacts::read (file.getFullPathName());
    return facts.exists && facts.isRegular && facts.size == seenSize && facts.modTimeMs == seenModTimeMs;
}

juce::String TrashRecheck::contentDigest (const juce::File& file)
{
    // Only regular files are opened: a pipe put at the path would block the read.
    auto in = RegularFileInputStream::open (file);
    if (in == nullptr)
        return {};
    juce::BufferedInputStream buffered (*in, 1 << 16);
    return juce::SHA256 (buffered).toHexString();
}

bool TrashRecheck::checkKeep()
{
    // Cleared first, so that after a failed check checkedSize stays -1 and isKeepAsChecked refuses
    // a named kept file.
    keepDigest = {};
    checkedSize = -1;
    // Without a kept file there is no digest to compare with, so a plan for identical copies is
    // refused.
    if (keepFile == juce::File())
        return ! sameContent;
    // Taken before the hash, so that a change while it reads shows at the next look.
    const auto facts = LibraryDoctorFileFacts::read (keepFile.getFullPathName());
    if (! facts.exists || facts.isDirectory)
        return false;
    // A negative keepSize means the scan noted nothing, and the file is then taken as it is now.
    if (keepSize >= 0 && ! (facts.isRegular && facts.size == keepSize && facts.modTimeMs == keepModTimeMs))
        return false;
    checkedSize = facts.size;
    checkedModTimeMs = facts.modTimeMs;
    checkedDevice = facts.device;
    checkedInode = facts.inode;
    if (sameContent)
        keepDigest = contentDigest (keepFile);
    return ! sameContent || keepDigest.isNotEmpty();
}

bool TrashRecheck::isKeepAsChecked() const
{
    if (keepFile == juce::File())
        return true;
    if (checkedSize < 0)
        return false;
    // Device and inode also catch another file put under the same name with equal size and time.
    const auto facts = LibraryDoctorFileFacts::read (keepFile.getFullPathName());
    return facts.exists && ! facts.isDirectory && facts.size == checkedSize && facts.modTimeMs == checkedModTimeMs
           && facts.device == checkedDevice && facts.inode == checkedInode;
}

bool TrashRecheck::mayTrash (const Candidate& candidate) const
{
    if (candidate.seenSize >= 0 && ! isAsSeen (candidate.file, candidate.seenSize, candidate.seenModTimeMs))
        return false;
    // An unreadable candidate gives an empty digest, which cannot equal the non-empty one
    // checkKeep demands. The cheap facts are tested first, so a changed file is not hashed.
    if (sameContent && contentDigest (candidate.file) != keepDigest)
        return false;
    return true;
}
