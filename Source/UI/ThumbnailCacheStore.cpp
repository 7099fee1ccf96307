#include "ThumbnailCacheStore.h"

#include "Platform/AppPaths.h"
#include "Platform/SafeFileOps.h"

juce::File ThumbnailCacheStore::defaultFile()
{
    return AppPaths::dataFolder().getChildFile ("thumbnail_cache.dat");
}

bool ThumbnailCacheStore::load (juce::AudioThumbnailCache& cache, const juce::File& file)
{
    if (! file.existsAsFile())
        return false;
    juce::FileInputStream in (file);
    return in.openedOk() && cache.readFromStream (in);
}

bool ThumbnailCacheStore::save (juce::AudioThumbnailCache& cache, const juce::File& file)
{
    if (! AppPaths::createPrivateFolder (file.getParentDirectory()))
        return false;
    return SafeFileOps::writeThroughTemp (file, [&cache] (juce::OutputStream& out)
                                          {
                                              cache.writeToStream (out);
                                              return true;
                                          },
                                          true, true)
        .wasOk();
}
