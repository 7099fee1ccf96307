#pragma once

#include "Database/DatabaseManager.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace velto::test
{
// Every reader of the library held by a thread of the test, as another list's long read
// holds them: from construction for `limit`. join() waits for the hold to end.
class HeldReaders
{
public:
    HeldReaders (DatabaseManager& database, std::chrono::milliseconds limit)
        : thread ([this, &database, limit]
                  {
                      std::vector<std::unique_ptr<juce::ScopedLock>> held;
                      for (auto& slot : database.connection.readers)
                          held.push_back (std::make_unique<juce::ScopedLock> (slot.lock));
                      holding = true;
                      std::this_thread::sleep_for (limit);
                  })
    {
        while (! holding.load())
            std::this_thread::yield();
    }
    ~HeldReaders() { join(); }

    void join()
    {
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> holding { false };
    std::thread thread;
};
} // namespace velto::test
