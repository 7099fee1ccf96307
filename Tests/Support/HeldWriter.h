#pragma once

#include "Database/DatabaseManager.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace velto::test
{
// The library's writer held by a thread of the test, as a long write (an import building
// its indexes) holds it: from construction until release() or the limit. The held
// transaction writes nothing.
class HeldWriter
{
public:
    HeldWriter (DatabaseManager& database, std::chrono::milliseconds limit)
        : thread ([this, &database, limit]
                  {
                      database.withWriterTransaction ([this, limit]
                      {
                          holding = true;
                          const auto end = std::chrono::steady_clock::now() + limit;
                          while (! released.load() && std::chrono::steady_clock::now() < end)
                              std::this_thread::sleep_for (std::chrono::milliseconds (1));
                          return false;
                      });
                  })
    {
        while (! holding.load())
            std::this_thread::yield();
    }
    ~HeldWriter() { release(); }

    void release()
    {
        released = true;
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> holding { false }, released { false };
    std::thread thread;
};
} // namespace velto::test
