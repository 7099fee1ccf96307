/*
 * Copies a file into a folder in two steps: the bytes go to a staging file in that same folder,
 * and the finished file is then moved to a free name. copyUnderFreeName drives the whole sequence,
 * while createStagingFile and placeUnderFreeName can also serve callers that write the data
 * themselves. Name searches reserve nothing; the final move decides who gets a name, and losing it
 * leads to a new search.
 */
#include "Platform/NoReplaceExport.h"
#include "RegularFileInputStream.h"

#include "Platform/SafeFileOps.h"

#include <cerrno>
#include <random>
#include <unistd.h>

namespace
{
constexpr int maxPlacementAttempts = 100;
constexpr int maxStagingAttempts = 8;
} // namespace

// The result is a snapshot: another program may take the name before the caller uses it, which is
// why placeUnderFreeName asks again on each attempt.
juce::File NoReplaceExport::nextFreeChild (const juce::File& folder, const juce::String& stem, const juce::String& extension)
{
    auto candidate = folder.getChildFile (stem + extension);
    if (! SafeFileOps::pathExists (candidate))
        return candidate;

    // Same counting as juce::File::getNonexistentChildFile with bracketed numbers, but a
    // dangling link also counts as taken.
    auto prefix = stem;
    int number = 1;
    // With "take(4)" taken, number becomes 4 and prefix "take", so the first candidate is
    // "take(5)"; a plain "take" goes on to "take(2)". A stem that is only "(4)" has its bracket at
    // index 0 and is kept whole, giving "(4)(2)".
    if (prefix.trim().endsWithChar (')'))
    {
        const auto open = prefix.lastIndexOfChar ('(');
        const auto close = prefix.lastIndexOfChar (')');
        if (open > 0 && close > open && prefix.substring (open + 1, close).containsOnly ("0123456789"))
        {
            number = prefix.substring (open + 1, close).getIntValue();
            prefix = prefix.substring (0, open);
        }
    }
    do
    {
        candidate = folder.getChildFile (prefix + "(" + juce::String (++number) + ")" + extension);
    } while (SafeFileOps::pathExists (candidate));
    return candidate;
}

std::unique_ptr<ExclusiveFileOutputStream> NoReplaceExport::createStagingFile (const juce::File& folder, size_t bufferSize)
{
    if (! folder.isDirectory())
        return {};
    // One generator per thread, so concurrent exports need no lock.
    thread_local std::mt19937_64 generator { std::random_device {}() };
    for (int attempt = 0; attempt < maxStagingAttempts; ++attempt)
    {
        const auto name = folder.getChildFile (".velto-export-" + juce::String::toHexString ((juce::int64) generator()) + ".part");
        auto stream = std::make_unique<ExclusiveFileOutputStream> (name, 0644, bufferSize);
        if (stream->openedOk())
            return stream;
        // A name clash is worth another random name; other errors would only repeat.
        if (stream->getOpenError() != EEXIST)
            return {};
    }
    return {};
}

juce::File NoReplaceExport::placeUnderFreeName (const juce::File& staged, const juce::File& folder,
                                                const juce::String& stem, const juce::String& extension)
{
    for (int attempt = 0; attempt < maxPlacementAttempts; ++attempt)
    {
        const auto target = nextFreeChild (folder, stem, extension);
        if (SafeFileOps::moveNoReplace (staged, target).wasOk())
            return target;
        // Only a name taken meanwhile is worth another try.
        if (! SafeFileOps::pathExists (target) || ! SafeFileOps::pathExists (staged))
            return {};
    }
    return {};
}

juce::File NoReplaceExport::copyUnderFreeName (const juce::File& source, const juce::File& folder,
                                               const juce::String& stem, const juce::String& extension,
                                               const std::atomic<bool>* stop)
{
    // Only a regular file is read: a pipe at the path would block the copy.
    auto in = RegularFileInputStream::open (source);
    if (in == nullptr)
        return {};
    auto out = createStagingFile (folder, 32768);
    if (out == nullptr)
        return {};

    // Kept because the stream is destroyed before the file is moved or deleted.
    const auto staged = out->getFile();
    // Fixed at the start: a source that shrinks meanwhile ends the loop early and fails the length
    // check, and an empty one skips the loop and is placed as an empty file.
    const auto length = in->getTotalLength();
    // In slices, so a copy of a long file can be given up between them (a quit).
    constexpr juce::int64 slice = 1 << 20;
    juce::int64 written = 0;
    while (written < length && ! (stop != nullptr && stop->load()))
    {
        // A source of 2,621,440 bytes goes in two slices of 1,048,576 and one of 524,288.
        const auto n = out->writeFromInputStream (*in, juce::jmin (slice, length - written));
        if (n <= 0)
            break;
        written += n;
    }
    // Flushed before hasFailed is asked, so an error in writing the last buffered bytes is
    // noticed. The stream is then closed before the move, and a stop set after the last slice
    // still discards the copy.
    out->flush();
    const bool ok = written == length && ! out->hasFailed() && ! (stop != nullptr && stop->load());
    out.reset();

    juce::File placed;
    if (ok)
        placed = placeUnderFreeName (staged, folder, stem, extension);
    // Covers both an incomplete copy and a failed placement.
    if (placed == juce::File())
        ::unlink (staged.getFullPathName().toRawUTF8());
    return placed;
}
