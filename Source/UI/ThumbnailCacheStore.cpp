/*
 * Moves the waveform thumbnail cache between memory and its file. Loading has two steps, reading
 * the bytes and parsing them into the cache, so the disk read can run on another thread; load does
 * both in one call.
 */
#include "ThumbnailCacheStore.h"

#include "Platform/AppPaths.h"
#include "Platform/SafeFileOps.h"

juce::File ThumbnailCacheStore::defaultFile()
{
    return AppPaths::dataFolder().getChildFile ("thumbnail_cache.dat");
}

bool ThumbnailCacheStore::load (juce::AudioThumbnailCache& cache, const juce::File& file)
{
    const auto bytes = readFile (file);
    return bytes.has_value() && loadFrom (cache, *bytes);
}

std::optional<juce::MemoryBlock> ThumbnailCacheStore::readFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
        return std::nullopt;
    return bytes;
}

bool ThumbnailCacheStore::loadFrom (juce::AudioThumbnailCache& cache, const juce::MemoryBlock& bytes)
{
    // The stream reads the block in place without copying it, so the block must outlive the
    // stream.
    juce::MemoryInputStream in (bytes, false);
    return cache.readFromStream (in);
}

bool ThumbnailCacheStore::save (juce::AudioThumbnailCache& cache, const juce::File& file)
{
    // The folder may not exist yet, so it is made before anything is written.
    if (! AppPaths::createPrivateFolder (file.getParentDirectory()))
        return false;
    return SafeFileOps::writeThroughTemp (file, [&cache] (juce::OutputStream& out)
                                          {
                                              cache.writeToStream (out);
                                              // writeToStream returns nothing, so there is no
                                              // failure to pass on here.
                                              return true;
                                          },
                                          true, true)
        .wasOk();
}
