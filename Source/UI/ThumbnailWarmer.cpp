#include "UI/ThumbnailWarmer.h"

#include "Platform/RegularFileInputStream.h"
#include "Platform/PoolJobs.h"

ThumbnailWarmer::ThumbnailWarmer (juce::AudioFormatManager& f, juce::AudioThumbnailCache& c, juce::ThreadPool& p,
                                  std::shared_ptr<BackgroundWorkGuard> g)
    : formats (f), cache (c), pool (p), guard (std::move (g))
{
    shared->owner = this;
}

ThumbnailWarmer::~ThumbnailWarmer()
{
    shared->owner = nullptr;
    ++shared->generation;
}

void ThumbnailWarmer::clear()
{
    ++shared->generation;
    thumbnails.clear();
}

void ThumbnailWarmer::warm (std::vector<juce::String> paths)
{
    clear();
    if (paths.empty())
        return;

    const int generation = shared->generation.load();
    PoolJobs::add (pool, [state = shared, guard = guard, formats = &formats, hook = beforeOpenTestHook, generation,
                          paths = std::move (paths)]
                         {
                             auto token = BackgroundWorkGuard::tryEnter (guard);
                             if (! token)
                                 return;

                             auto opened = std::make_shared<std::vector<Opened>>();
                             for (const auto& path : paths)
                             {
                                 if (guard->isShuttingDown() || state->generation.load() != generation)
                                     return;
                                 if (hook)
                                     hook (path);
                                 RegularFileInputSource source { juce::File (path) };
                                 std::unique_ptr<juce::InputStream> stream (source.createInputStream());
                                 if (stream == nullptr)
                                     continue;
                                 if (auto* reader = formats->createReaderFor (std::move (stream)))
                                     opened->push_back ({ source.hashCode(), std::unique_ptr<juce::AudioFormatReader> (reader) });
                             }

                             juce::MessageManager::callAsync ([state, guard, generation, opened]
                                                              {
                                                                  if (guard->isShuttingDown() || state->owner == nullptr
                                                                      || state->generation.load() != generation)
                                                                      return;
                                                                  state->owner->adopt (*opened);
                                                              });
                         });
}

void ThumbnailWarmer::adopt (std::vector<Opened>& opened)
{
    for (auto& item : opened)
    {
        // Given an open reader, the thumbnail reads nothing here: a cached one is taken as it
        // is, anything else is read by the cache's own thread.
        auto thumbnail = std::make_unique<juce::AudioThumbnail> (512, formats, cache);
        thumbnail->setReader (item.reader.release(), item.hash);
        thumbnails.push_back (std::move (thumbnail));
    }
    opened.clear();
}
