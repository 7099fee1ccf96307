#pragma once

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

// One list of samples as ids in list order, with the position of every id: built once per
// list (SampleQueryService::queryIds), after which any row's position and any stretch of
// the list, however deep, is a lookup rather than a walk through the rows before it.
// Immutable once built; shared between threads by shared_ptr<const SampleListIndex>.
class SampleListIndex
{
public:
    explicit SampleListIndex (std::vector<int> idsInListOrder);
    ~SampleListIndex();

    // A list to share between threads. Whoever holds it last, the message thread never frees
    // it: a million ids with their positions take long enough to free to stall the window, so
    // a reference let go last there hands the list to a thread of its own.
    static std::shared_ptr<const SampleListIndex> makeShared (std::vector<int> idsInListOrder);

    // Tests: called as a list is freed, on the thread that frees it.
    static inline std::atomic<void (*)()> testHookFreed { nullptr };

    int size() const noexcept { return (int) ids.size(); }
    const std::vector<int>& getIds() const noexcept { return ids; }

    // 0-based position of the id in the list, -1 when it is not in it.
    int positionOf (int id) const;
    // Up to `count` ids from position `offset` on.
    std::vector<int> slice (int offset, int count) const;

private:
    std::vector<int> ids;
    // Position by id: a table indexed by id while ids are dense, a map when they are not.
    std::vector<int> positionById;
    std::unordered_map<int, int> positionMap;
};
