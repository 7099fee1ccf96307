#pragma once

#include "Audio/AudioFileOpener.h"
#include "Database/DatabaseManager.h"
#include "Database/SampleRecord.h"
#include "Platform/BackgroundWorkGuard.h"
#include "Platform/DetachedThread.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

// Reads one sample's full row for a gesture that loads it (a map dot clicked, stepped to or
// dragged through, a stack slot clicked) on a thread of its own, so the message thread never
// waits for a reader, which a large list may keep busy. The row comes back on the message
// thread to `use` only while `stillWanted` agrees there (the gesture's newest, nothing else
// loaded since), the library is the one it was read from and the window is not closing.
// Called on the message thread. The worker holds the guard's token while it reads, and the
// hand-back looks at the guard before anything else: the library outlives both. With
// `onlyIfFileThere`, a row whose file is not there comes back to nobody (the worker looks).
namespace SampleRowReadAside
{
inline void read (DatabaseManager& database, std::shared_ptr<BackgroundWorkGuard> guard, int sampleId,
                  std::function<bool()> stillWanted, std::function<void (const SampleRecord&)> use,
                  bool onlyIfFileThere = false)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int library = database.getLibraryGeneration();
    auto job = [db = &database, guard, sampleId, library, stillWanted = std::move (stillWanted), use = std::move (use),
                onlyIfFileThere]
    {
        auto token = BackgroundWorkGuard::tryEnter (guard);
        if (! token)
            return;
        auto record = db->getSampleFullRecord (sampleId);
        // Posted before the token goes, so the shutdown's wait covers it.
        if (! record.has_value() || guard->isShuttingDown())
            return;
        if (onlyIfFileThere
            && (! juce::File::isAbsolutePath (record->filePath) || ! AudioFileOpener::isFileThere (juce::File (record->filePath))))
            return;
        juce::MessageManager::callAsync ([db, guard, library, record = std::move (*record), stillWanted, use]
        {
            if (guard->isShuttingDown() || db->getLibraryGeneration() != library || (stillWanted && ! stillWanted()))
                return;
            use (record);
        });
    };
    // No thread to be had: read here, late rather than never.
    if (! launchDetachedThread (job))
        job();
}

// Numbers the requests of one source of loads (a stack's slots, the doctor's findings), of
// which only the newest counts. Message thread only.
class NewestRequest
{
public:
    // A new request: the function says whether it is still the newest.
    std::function<bool()> next() const
    {
        const int mine = ++*latest;
        return [latest = latest, mine] { return *latest == mine; };
    }

private:
    std::shared_ptr<int> latest = std::make_shared<int> (0);
};
} // namespace SampleRowReadAside
