#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DatabaseManager;

// Nearest neighbours among the library's 13-value audio fingerprints by cosine distance.
// All fingerprints sit in one contiguous array with their inverse norms computed once,
// so a search is one linear pass.
//
// Built once and never changed after it is shared: a rebuild makes a new engine, so
// any number of threads may search one engine at the same time without a lock.
class SimilarityEngine
{
public:
    static constexpr int dimensions = 13;

    struct Result
    {
        int id = -1;
        float distance = 0.0f;
    };

    // Reads every stored fingerprint of the library into a new engine; none when shouldStop
    // (asked every few thousand rows) ended the read.
    static std::shared_ptr<SimilarityEngine> build (DatabaseManager& database, const std::function<bool()>& shouldStop = {});

    // The library's current index, shared by the window and the workers that search and
    // rebuild it. New fingerprints mark it stale rather than dropping it: searches keep
    // using it while a rebuild runs. Any thread.
    struct Slot
    {
        std::shared_ptr<const SimilarityEngine> current() const { return std::atomic_load (&engine); }
        void clear()
        {
            std::lock_guard<std::mutex> lock (storeMutex);
            std::atomic_store (&engine, std::shared_ptr<const SimilarityEngine>());
            stale = false;
        }
        // True when there is no index, an empty one, or a stale one.
        bool needsBuild() const
        {
            const auto e = current();
            return e == nullptr || e->empty() || stale.load();
        }
        // Builds a new index when needsBuild() (one build at a time; a caller arriving
        // during a build waits for it and then finds nothing to do). Reads the database:
        // never on the message thread. An index read from a library wiped since is dropped.
        // The read ends early, storing nothing, once the library is wiped or shouldStop
        // says so (a quit): at a million rows it takes seconds.
        void bringUpToDate (DatabaseManager& database, const std::function<bool()>& shouldStop = {});

        std::shared_ptr<const SimilarityEngine> engine;
        std::atomic<bool> stale { false };
        std::mutex buildMutex;
        // Held to check the library and store, and to clear: a clear after a wipe is never
        // undone by a build that read the library before it.
        std::mutex storeMutex;
        // Runs between a build's read and its store (tests hold a build there).
        static inline std::function<void()> testHookBeforeStore;
        // Runs each time the read asks whether to stop, with what it asks (tests hold a
        // build inside its read).
        static inline std::function<void (const std::function<bool()>& stopAsked)> testHookWhileReading;
    };

    void add (int id, const float* vector);
    void reserve (size_t count);

    // Up to `count` ids, nearest first (equal distances in no set order), never
    // excludeId and never a row whose vector is all zeros. Empty for a zero query.
    std::vector<int> findSimilar (const float* query, int excludeId, int count) const;
    // The same with the distances.
    std::vector<Result> findNearest (const float* query, int excludeId, int count) const;

    static float inverseNorm (const float* vector) noexcept;
    // 1 - cos, from 0 (same direction) to 2 (opposite).
    static float distance (const float* a, float inverseNormA, const float* b, float inverseNormB) noexcept;

    size_t size() const noexcept { return ids.size(); }
    bool empty() const noexcept { return ids.empty(); }

private:
    std::vector<int> ids;
    std::vector<float> vectors;
    std::vector<float> inverseNorms;
};
