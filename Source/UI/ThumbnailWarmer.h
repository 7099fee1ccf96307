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
// the newest set of rows wins. Freeing a thumbnail waits for the cache's thread to finish
// reading it, which a slow disk can hold for seconds: thumbnails let go of are freed on a
// thread of their own, never on the message thread.
class ThumbnailWarmer
{
public:
    ThumbnailWarmer (juce::AudioFormatManager& formats, juce::AudioThumbnailCache& cache, juce::ThreadPool& pool,
                     std::shared_ptr<BackgroundWorkGuard> guard);
    ~ThumbnailWarmer();

    // Message thread. Drops the thumbnails of the last set and starts on these.
    void warm (std::vector<juce::String> paths);
    void clear();
    // Message thread, at quit, before the cache goes: clears and waits up to limitMs for the
    // thumbnails let go of to be freed. False when one is still held in a read: it is let go,
    // and the cache and the formats must then stay allocated for good.
    bool letGoForQuit (int limitMs);

    int getNumThumbnails() const noexcept { return (int) thumbnails.size(); }

    // Called on the thread that opens each file, before it does.
    std::function<void (const juce::String& path)> beforeOpenTestHook;
    // Called there with each reader opened; what it returns is used in its place.
    std::function<juce::AudioFormatReader* (juce::AudioFormatReader*)> openedReaderTestHook;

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

    struct Freeing;
    using Thumbnails = std::vector<std::unique_ptr<juce::AudioThumbnail>>;

    void adopt (std::vector<Opened>& opened);
    void letGoOf (Thumbnails list);
    static void freeQueued (const std::shared_ptr<Freeing>& freeing);

    juce::AudioFormatManager& formats;
    juce::AudioThumbnailCache& cache;
    juce::ThreadPool& pool;
    std::shared_ptr<BackgroundWorkGuard> guard;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    Thumbnails thumbnails;
    std::shared_ptr<Freeing> freeing;

    JUCE_DECLARE_NON_COPYABLE (ThumbnailWarmer)
};
