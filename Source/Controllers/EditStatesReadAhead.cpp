#include "Controllers/EditStatesReadAhead.h"

#include "Database/DatabaseManager.h"
#include "Platform/PoolJobs.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace
{
struct Store
{
    std::mutex lock; // all of the below
    struct Entry
    {
        SampleEditStateRepository::EditState state;
        int library = -1;
        juce::uint64 order = 0;
    };
    std::map<int, Entry> entries;
    juce::uint64 lastOrder = 0;
    // Writes of a sample's edits under way, and when each sample's last one began: a read
    // that a write began after, or ran beside, is older than the write and is not kept.
    // No lock is held across a read or a write, so a save waiting for a busy writer holds
    // back no read ahead (and no worker of the pool).
    std::map<int, int> writing;
    std::map<int, juce::uint64> writeBegan;
    juce::uint64 writesBegun = 0;
    int readsUnderWay = 0;

    // When each write began matters only to reads begun before it: with none under way, only
    // the writes still under way are remembered (a write ending compares its start).
    void forgetFinishedWritesLocked()
    {
        if (readsUnderWay > 0)
            return;
        for (auto it = writeBegan.begin(); it != writeBegan.end();)
            it = writing.count (it->first) > 0 ? std::next (it) : writeBegan.erase (it);
    }

    void keepLocked (int id, const SampleEditStateRepository::EditState& state, int library)
    {
        entries.erase (id);
        while (entries.size() >= EditStatesReadAhead::maxKept)
            entries.erase (std::min_element (entries.begin(), entries.end(), [] (const auto& a, const auto& b)
                                             { return a.second.order < b.second.order; }));
        entries[id] = { state, library, ++lastOrder };
    }

    bool writtenSince (int id, juce::uint64 readBegan) const
    {
        if (writing.count (id) > 0)
            return true;
        const auto it = writeBegan.find (id);
        return it != writeBegan.end() && it->second > readBegan;
    }
};

std::shared_ptr<Store> storeFor (DatabaseManager& database)
{
    // By file: a test's library opened at the address of an earlier one is another store.
    static std::mutex storesLock;
    static std::map<juce::String, std::shared_ptr<Store>> stores;
    std::lock_guard<std::mutex> l (storesLock);
    auto& store = stores[database.getDatabaseFile().getFullPathName()];
    if (store == nullptr)
        store = std::make_shared<Store>();
    return store;
}
} // namespace

void EditStatesReadAhead::read (juce::ThreadPool& pool, std::shared_ptr<BackgroundWorkGuard> guard, DatabaseManager& database,
                                std::vector<int> sampleIds)
{
    auto store = storeFor (database);
    {
        std::lock_guard<std::mutex> l (store->lock);
        sampleIds.erase (std::remove_if (sampleIds.begin(), sampleIds.end(), [&] (int id) { return id < 0 || store->entries.count (id) > 0; }),
                         sampleIds.end());
    }
    if (sampleIds.empty())
        return;
    PoolJobs::add (pool, [store, guard, db = &database, ids = std::move (sampleIds), library = database.getLibraryGeneration()]
                         {
                             auto token = BackgroundWorkGuard::tryEnter (guard);
                             if (! token)
                                 return;
                             struct UnderWay
                             {
                                 explicit UnderWay (Store& st) : s (st)
                                 {
                                     std::lock_guard<std::mutex> l (s.lock);
                                     ++s.readsUnderWay;
                                 }
                                 ~UnderWay()
                                 {
                                     std::lock_guard<std::mutex> l (s.lock);
                                     --s.readsUnderWay;
                                     s.forgetFinishedWritesLocked();
                                 }
                                 Store& s;
                             } const underWay (*store);
                             if (testHookBeforeRead)
                                 testHookBeforeRead();
                             for (const int id : ids)
                             {
                                 if (guard->isShuttingDown() || db->getLibraryGeneration() != library)
                                     return;
                                 juce::uint64 began = 0;
                                 {
                                     std::lock_guard<std::mutex> l (store->lock);
                                     if (store->writing.count (id) > 0)
                                         continue;
                                     began = store->writesBegun;
                                 }
                                 const auto state = db->editStates.getEditState (id);
                                 std::lock_guard<std::mutex> l (store->lock);
                                 if (! store->writtenSince (id, began))
                                     store->keepLocked (id, state, library);
                             }
                         });
}

std::optional<SampleEditStateRepository::EditState> EditStatesReadAhead::take (DatabaseManager& database, int sampleId)
{
    auto store = storeFor (database);
    std::lock_guard<std::mutex> l (store->lock);
    const auto it = store->entries.find (sampleId);
    if (it == store->entries.end())
        return std::nullopt;
    const auto entry = it->second;
    store->entries.erase (it);
    if (entry.library != database.getLibraryGeneration())
        return std::nullopt;
    return entry.state;
}

void EditStatesReadAhead::forget (DatabaseManager& database)
{
    auto store = storeFor (database);
    std::lock_guard<std::mutex> l (store->lock);
    store->entries.clear();
}

EditStatesReadAhead::Writing::Writing (DatabaseManager& database, int id) : store (storeFor (database)), sampleId (id)
{
    auto& s = *static_cast<Store*> (store.get());
    std::lock_guard<std::mutex> l (s.lock);
    ++s.writing[sampleId];
    began = ++s.writesBegun;
    s.writeBegan[sampleId] = began;
}

void EditStatesReadAhead::Writing::written (const SampleEditStateRepository::EditState& state, int libraryGeneration)
{
    kept.emplace (state, libraryGeneration);
}

EditStatesReadAhead::Writing::~Writing()
{
    auto& s = *static_cast<Store*> (store.get());
    std::lock_guard<std::mutex> l (s.lock);
    // A later write of the sample, begun before this one ended, has the newer edits.
    if (kept.has_value() && s.writeBegan[sampleId] == began)
        s.keepLocked (sampleId, kept->first, kept->second);
    else
        s.entries.erase (sampleId);
    if (--s.writing[sampleId] <= 0)
        s.writing.erase (sampleId);
    s.forgetFinishedWritesLocked();
}

size_t EditStatesReadAhead::writesRemembered (DatabaseManager& database)
{
    auto store = storeFor (database);
    std::lock_guard<std::mutex> l (store->lock);
    return store->writeBegan.size();
}
