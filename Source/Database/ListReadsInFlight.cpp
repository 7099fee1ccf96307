#include "ListReadsInFlight.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

namespace
{
// One count per service with reads under way: a service without any has no entry, so a
// service made later at the same address starts with none.
struct Reads
{
    std::mutex lock;
    std::condition_variable ended;
    std::map<const void*, int> counts; // under lock
};

Reads& reads()
{
    static Reads all;
    return all;
}
} // namespace

ListReadsInFlight::Scope::Scope (const void* serviceToCount) : service (serviceToCount)
{
    auto& all = reads();
    std::lock_guard<std::mutex> guard (all.lock);
    ++all.counts[service];
}

ListReadsInFlight::Scope::~Scope()
{
    auto& all = reads();
    std::lock_guard<std::mutex> guard (all.lock);
    const auto entry = all.counts.find (service);
    if (entry != all.counts.end() && --entry->second <= 0)
    {
        all.counts.erase (entry);
        all.ended.notify_all();
    }
}

bool ListReadsInFlight::waitForNone (const void* service, std::chrono::milliseconds atMost, const std::function<bool()>& shouldContinue)
{
    const auto deadline = std::chrono::steady_clock::now() + atMost;
    auto& all = reads();
    std::unique_lock<std::mutex> guard (all.lock);
    while (all.counts.count (service) > 0)
    {
        if ((shouldContinue && ! shouldContinue()) || std::chrono::steady_clock::now() >= deadline)
            return false;
        all.ended.wait_until (guard, std::min (deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds (10)));
    }
    return true;
}
