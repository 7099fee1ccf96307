#include "Controllers/EditStatesReadAhead.h"

#include "Database/DatabaseManager.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace
{
struct Store
{
    std::mutex reading; // held by a read ahead while it reads, and by each write of edits
    std::mutex lock;    // the entries
    struct Entry
    {
        SampleEditStateRepository::EditState state;
        int library = -1;
        juce::uint64 order = 0;
    };
    std::map<int, Entry> entries;
    juce::uint64 lastOrder = 0;

    void keep (int id, const SampleEditStateRepository::EditState& state, int library)
    {
        std::lock_guard<std::mutex> l (lock);
        entries.erase (id);
        while (entries.size() >= EditStatesReadAhead::maxKept)
            entries.erase (std::min_element (entries.begin(), entries.end(), [] (const auto& a, const auto& b)
                                             { return a.second.order < b.second.order; }));
        entries[id] = { state, library, ++lastOrder };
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
    pool.addJob ([store, guard, db = &database, ids = std::move (sampleIds), library = database.getLibraryGeneration()]
                 {
                     auto token = BackgroundWorkGuard::tryEnter (guard);
                     if (! token)
                         return;
                     const std::lock_guard<std::mutex> noWrite (store->reading);
                     if (testHookBeforeRead)
                         testHookBeforeRead();
                     for (const int id : ids)
                     {
                         if (guard->isShuttingDown() || db->getLibraryGeneration() != library)
                             return;
                         const auto state = db->editStates.getEditState (id);
                         store->keep (id, state, library);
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
    static_cast<Store*> (store.get())->reading.lock();
}

void EditStatesReadAhead::Writing::written (const SampleEditStateRepository::EditState& state, int libraryGeneration)
{
    kept.emplace (state, libraryGeneration);
}

EditStatesReadAhead::Writing::~Writing()
{
    auto& s = *static_cast<Store*> (store.get());
    if (kept.has_value())
    {
        s.keep (sampleId, kept->first, kept->second);
    }
    else
    {
        std::lock_guard<std::mutex> l (s.lock);
        s.entries.erase (sampleId);
    }
    s.reading.unlock();
}
