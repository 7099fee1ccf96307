#pragma once

#include "Platform/BackgroundWorkGuard.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class DatabaseManager;

// The per-sample edit texts (clip gain, markers) on their way to the library: the newest
// text per sample and kind waits here until a pool job writes it, so a burst of commits
// writes once, a sample loaded meanwhile reads what was committed, and the shutdown can
// write what no job got to. Jobs run under the owner's BackgroundWorkGuard and leave
// their texts here once it shuts down.
// Owned by the main window; queue, pendingText and flush on the message thread, the write
// job on the given pool. The shared state outlives the owner while jobs hold it.
class SampleTextWriteQueue
{
public:
    enum class Kind
    {
        clipGain,
        markers
    };

    SampleTextWriteQueue (DatabaseManager& database, juce::ThreadPool& pool, std::shared_ptr<BackgroundWorkGuard> guard);

    void queue (Kind kind, int sampleId, const juce::String& text);
    // The text committed for the sample and not yet written, if any.
    std::optional<juce::String> pendingText (Kind kind, int sampleId) const;
    // The newest text this queue has for the sample: waiting, else written by it in this
    // library. Rows the browser read before that write and keeps after it hold an older one.
    std::optional<juce::String> newestText (Kind kind, int sampleId) const;
    // Writes every waiting text on the calling thread; returns how many.
    int flush();
    // Forgets every waiting text (the library they belong to is going).
    void discardAll();

private:
    struct Shared
    {
        mutable std::mutex mutex;
        // One writer at a time, so an older text never lands after a newer one.
        std::mutex writeMutex;
        // (kind, sample id) -> newest text, with the library it belongs to: once that one
        // is wiped the id names another sample and the text is dropped, not written.
        std::map<std::pair<int, int>, std::pair<juce::String, int>> texts;
        // The same for the texts written, the last of each.
        std::map<std::pair<int, int>, std::pair<juce::String, int>> written;
    };

    static int writeAll (Shared& shared, DatabaseManager& database);

    DatabaseManager& database;
    juce::ThreadPool& pool;
    std::shared_ptr<BackgroundWorkGuard> guard;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};
