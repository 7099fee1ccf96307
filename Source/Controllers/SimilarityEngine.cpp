#include "SimilarityEngine.h"

#include "Database/DatabaseManager.h"

#include <algorithm>
#include <cmath>

std::shared_ptr<SimilarityEngine> SimilarityEngine::build (DatabaseManager& database, const std::function<bool()>& shouldStop)
{
    auto engine = std::make_shared<SimilarityEngine>();
    if (! database.loadAllMfcc ([&engine] (int id, const float* values) { engine->add (id, values); }, shouldStop))
        return {};
    return engine;
}

void SimilarityEngine::Slot::bringUpToDate (DatabaseManager& database, const std::function<bool()>& shouldStop)
{
    std::lock_guard<std::mutex> lock (buildMutex);
    if (! needsBuild())
        return;
    // Cleared first: fingerprints stored during the build mark it stale again.
    stale = false;
    // "Remove ALL" may wipe the library while it is read: the new one's ids name other samples.
    const int library = database.getLibraryGeneration();
    const std::function<bool()> stopAsked = [&] { return database.getLibraryGeneration() != library || (shouldStop && shouldStop()); };
    std::shared_ptr<const SimilarityEngine> built = build (database, [&]
    {
        if (testHookWhileReading)
            testHookWhileReading (stopAsked);
        return stopAsked();
    });
    if (built == nullptr)
    {
        // The index it was to replace still lacks what the next build reads.
        std::lock_guard<std::mutex> store (storeMutex);
        if (database.getLibraryGeneration() == library)
            stale = true;
        return;
    }
    if (testHookBeforeStore)
        testHookBeforeStore();
    std::lock_guard<std::mutex> store (storeMutex);
    if (database.getLibraryGeneration() == library)
        std::atomic_store (&engine, std::move (built));
}

void SimilarityEngine::reserve (size_t count)
{
    ids.reserve (count);
    vectors.reserve (count * dimensions);
    inverseNorms.reserve (count);
}

void SimilarityEngine::add (int id, const float* vector)
{
    ids.push_back (id);
    vectors.insert (vectors.end(), vector, vector + dimensions);
    inverseNorms.push_back (inverseNorm (vector));
}

float SimilarityEngine::inverseNorm (const float* v) noexcept
{
    float sum = 0.0f;
    for (int k = 0; k < dimensions; ++k)
        sum += v[k] * v[k];
    // Not above zero (or not a number): a vector that can never match.
    return sum > 0.0f ? 1.0f / std::sqrt (sum) : 0.0f;
}

float SimilarityEngine::distance (const float* a, float ia, const float* b, float ib) noexcept
{
    float dot = 0.0f;
    for (int k = 0; k < dimensions; ++k)
        dot += a[k] * b[k];
    return 1.0f - ia * ib * dot;
}

std::vector<SimilarityEngine::Result> SimilarityEngine::findNearest (const float* query, int excludeId, int count) const
{
    const float iq = inverseNorm (query);
    if (! (iq > 0.0f) || count <= 0)
        return {};

    // The best `count` so far as a max-heap on distance: most rows fail the one
    // comparison with the current worst and cost no more than their dot product.
    const auto farther = [] (const Result& x, const Result& y) { return x.distance < y.distance; };
    std::vector<Result> best;
    best.reserve ((size_t) count);

    const size_t n = ids.size();
    const float* row = vectors.data();
    for (size_t i = 0; i < n; ++i, row += dimensions)
    {
        const float ir = inverseNorms[i];
        if (! (ir > 0.0f) || ids[i] == excludeId)
            continue;
        const float d = distance (row, ir, query, iq);
        if ((int) best.size() < count)
        {
            best.push_back ({ ids[i], d });
            std::push_heap (best.begin(), best.end(), farther);
        }
        else if (d < best.front().distance)
        {
            std::pop_heap (best.begin(), best.end(), farther);
            best.back() = { ids[i], d };
            std::push_heap (best.begin(), best.end(), farther);
        }
    }

    std::sort_heap (best.begin(), best.end(), farther);
    return best;
}

std::vector<int> SimilarityEngine::findSimilar (const float* query, int excludeId, int count) const
{
    const auto nearest = findNearest (query, excludeId, count);
    std::vector<int> result;
    result.reserve (nearest.size());
    for (const auto& r : nearest)
        result.push_back (r.id);
    return result;
}
