#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class DatabaseManager;

// Folder cover images for the browser table, drag images and the stack rack. For a folder
// it finds a cover file in the folder or one of its five nearest ancestors, scales it to
// 80x80, keeps it in memory (128 MiB, least recently used out first), writes a PNG
// thumbnail and records the outcome in COVER_ART_CACHE, so later runs neither search nor
// decode the full cover again.
// Owned by the main window. get, setVisibleDirectories, prewarmAllLibraryDirectories,
// cancelAll and destruction: message thread. primeDirectories: any thread (enrolment's).
// Loads and the prewarm run on the given pool; results and the listener come back on the
// message thread and are dropped once the cache is gone.
class CoverArtCache
{
public:
    using Listener = std::function<void (const juce::String& folderPath)>;

    CoverArtCache (DatabaseManager& database, juce::ThreadPool& pool, Listener listener);
    ~CoverArtCache();

    // The folder's cover at once: a null image while it loads (the listener tells when it
    // arrives), a 1x1 image for a folder without a cover, else the 80x80 cover.
    juce::Image get (const juce::String& dirPath);
    // The folders now on screen: only they reach the listener; their loads are queued.
    void setVisibleDirectories (const std::vector<juce::String>& dirPaths);
    // Resolves the folders on the calling thread (enrolment calls it for new folders).
    void primeDirectories (const std::vector<juce::String>& dirPaths);
    // Resolves every library folder in the background, 256 at a time.
    void prewarmAllLibraryDirectories();
    // Stops every load and the prewarm and empties the memory; rows and thumbnails stay.
    void cancelAll();
    void storeImage (const juce::String& dirPath, const juce::Image& image, bool notify);

    // The first cover candidate present in the folder or its ancestors (six folders at
    // most); a null File when none or when cancelled.
    static juce::File findCoverFile (const juce::String& dirPath, const std::shared_ptr<std::atomic<bool>>& cancel);
    // Where a folder's thumbnail lives.
    static juce::File thumbPathForDirectory (const juce::String& dirPath);
    // Decodes a cover file, refusing what would cost too much: files over 20 MB and
    // images whose header gives a side over 8192 pixels. Null when refused or undecodable.
    static juce::Image decodeCover (const juce::File& file);
    static juce::Image coverMarker();

    static constexpr juce::int64 maxCoverFileBytes = 20 * 1024 * 1024;
    static constexpr int maxCoverSide = 8192;
    static constexpr juce::uint64 memoryBudgetBytes = 134217728;
    static constexpr int thumbSize = 80;

    // For tests and benchmarks.
    // Called on a load's thread right before it records what it found for the folder.
    static inline std::function<void (const juce::String& dirPath)> testHookBeforeRowWrite;
    int getLoadsQueued() const noexcept { return loadsQueued.load(); }
    int getPrewarmsStarted() const noexcept { return prewarmsStarted.load(); }
    juce::uint64 getCachedBytes() const;
    bool isCached (const juce::String& dirPath) const;

    struct State;

private:
    struct LoadJob;
    struct PrewarmJob;
    struct CancelledJobSelector;
    void queueLoad (const juce::String& dirPath, std::shared_ptr<std::atomic<bool>> flag);
    void removeCancelledJobs();

    DatabaseManager& database;
    juce::ThreadPool& pool;
    std::shared_ptr<State> state;
    std::atomic<int> loadsQueued { 0 };
    std::atomic<int> prewarmsStarted { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CoverArtCache)
};
