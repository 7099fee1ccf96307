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
    keepDigest = {};
    if (keepFile == juce::File())
        return ! sameContent;
    if (keepSize >= 0 && ! isAsSeen (keepFile, keepSize, keepModTimeMs))
        return false;
    if (! keepFile.existsAsFile())
        return false;
    if (sameContent)
        keepDigest = contentDigest (keepFile);
    return ! sameContent || keepDigest.isNotEmpty();
}

bool TrashRecheck::mayTrash (const Candidate& candidate) const
{
    if (candidate.seenSize >= 0 && ! isAsSeen (candidate.file, candidate.seenSize, candidate.seenModTimeMs))
        return false;
    if (sameContent && contentDigest (candidate.file) != keepDigest)
        return false;
    return true;
}
