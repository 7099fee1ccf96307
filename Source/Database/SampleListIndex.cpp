#include "SampleListIndex.h"

#include "Platform/DetachedThread.h"

#include <juce_events/juce_events.h>

#include <algorithm>

SampleListIndex::SampleListIndex (std::vector<int> idsInListOrder) : ids (std::move (idsInListOrder))
{
    int maxId = -1;
    for (const int id : ids)
        maxId = std::max (maxId, id);

    // Ids are never reused, so a library with many deletions has sparse ids: a table of
    // more than a few entries per listed id would waste memory.
    if (maxId >= 0 && (size_t) maxId <= ids.size() * 4 + 1024)
    {
        positionById.assign ((size_t) maxId + 1, -1);
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] >= 0 && positionById[(size_t) ids[i]] < 0)
                positionById[(size_t) ids[i]] = (int) i;
        return;
    }

    positionMap.reserve (ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        positionMap.emplace (ids[i], (int) i);
}

SampleListIndex::~SampleListIndex()
{
    if (auto* hook = testHookFreed.load())
        hook();
}

std::shared_ptr<const SampleListIndex> SampleListIndex::makeShared (std::vector<int> idsInListOrder)
{
    return std::shared_ptr<const SampleListIndex> (new SampleListIndex (std::move (idsInListOrder)), [] (const SampleListIndex* list)
    {
        // Where no thread can be started it is freed here after all.
        if (juce::MessageManager::existsAndIsCurrentThread() && launchDetachedThread ([list] { delete list; }))
            return;
        delete list;
    });
}

int SampleListIndex::positionOf (int id) const
{
    if (! positionById.empty() || positionMap.empty())
        return id >= 0 && (size_t) id < positionById.size() ? positionById[(size_t) id] : -1;
    const auto it = positionMap.find (id);
    return it != positionMap.end() ? it->second : -1;
}

std::vector<int> SampleListIndex::slice (int offset, int count) const
{
    const auto first = (size_t) std::max (offset, 0);
    if (first >= ids.size() || count <= 0)
        return {};
    const auto last = std::min (ids.size(), first + (size_t) count);
    return { ids.begin() + (std::ptrdiff_t) first, ids.begin() + (std::ptrdiff_t) last };
}
