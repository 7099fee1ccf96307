#pragma once

#include "Platform/BackgroundWorkGuard.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Keeps the waveform thumbnails of the rows in view building into the thumbnail cache.
// A thumbnail opens its file when given one; a slow disk, or a decoder busy opening for
// the analysis, would hold the window there once per row. So the files are opened on a
// pool thread and the thumbnails made on the message thread from readers already open;
// the newest set of rows wins.
class ThumbnailWarmer
{
public:
    ThumbnailWarmer (juce::AudioFormatManager& formats, juce::AudioThumbnailCache& cache, juce::ThreadPool& pool,
                     std::shared_ptr<BackgroundWorkGuard> guard);
    ~ThumbnailWarmer();

    // Message thread. Drops the thumbnails of the last set and starts on these.
    void warm (std::vector<juce::String> paths);
    void clear();

    int getNumThumbnails() const noexcept { return (int) thumbnails.size(); }

    // Called on the thread that opens each file, before it does.
    std::function<void (const juce::String& path)> beforeOpenTestHook;

private:
    struct Shared
    {
        std::atomic<int> generation { 0 };
        ThumbnailWarmer* owner = nullptr; // read and reset on the message thread only
    };
    struct Opened
    {
        juce::int64 hash = 0;
        std::unique_ptr<juce::AudioFormatReader> reader;
    };

    void adopt (std::vector<Opened>& opened);

    juce::AudioFormatManager& formats;
    juce::AudioThumbnailCache& cache;
    juce::ThreadPool& pool;
    std::shared_ptr<BackgroundWorkGuard> guard;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::vector<std::unique_ptr<juce::AudioThumbnail>> thumbnails;

    JUCE_DECLARE_NON_COPYABLE (ThumbnailWarmer)
};
