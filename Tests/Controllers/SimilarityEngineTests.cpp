// The fingerprint index: cosine search against a brute-force full sort, the rows it never
// returns, and which stored blobs count as fingerprints.
#include "Controllers/SimilarityEngine.h"
#include "Database/DatabaseManager.h"
#include "Support/FingerprintFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace velto::test;

// The expected list uses the engine's own distance() but sorts every candidate, so a mismatch
// points at how the search selects and orders rows rather than at the distance formula.
TEST (ControllersSimilarityEngine, CosineSearchMatchesAFullSort)
{
    // The fixed seed gives the same rows on each run with a given standard library, so a failure
    // can be repeated.
    std::mt19937 random (7);
    std::normal_distribution<float> normal;
    SimilarityEngine engine;
    std::vector<std::vector<float>> rows;
    for (int id = 0; id < 3000; ++id)
    {
        std::vector<float> v (13);
        for (auto& x : v)
            x = normal (random);
        // Zeroes ids 0, 97, 194 and so on up to 2910, which is 31 rows. With the query's own row
        // also left out, 2968 candidates remain.
        if (id % 97 == 0)
            std::fill (v.begin(), v.end(), 0.0f); // never a match
        rows.push_back (v);
        engine.add (id, v.data());
    }
    // A copy of a stored row: its own distance would be about 0 and would take first place, which
    // is why id 42 is passed as the one to exclude.
    const auto query = rows[42];

    // Brute force: every distance, fully sorted.
    std::vector<std::pair<float, int>> all;
    const float iq = SimilarityEngine::inverseNorm (query.data());
    for (int id = 0; id < (int) rows.size(); ++id)
        if (id != 42 && id % 97 != 0)
            all.emplace_back (SimilarityEngine::distance (rows[(size_t) id].data(), SimilarityEngine::inverseNorm (rows[(size_t) id].data()),
                                                          query.data(), iq),
                              id);
    // Pairs sort by distance, then by id. The loop below compares distances and not ids, so rows
    // at equal distance may come back in either order.
    std::sort (all.begin(), all.end());

    const auto nearest = engine.findNearest (query.data(), 42, 50);
    ASSERT_EQ (nearest.size(), 50u);
    for (size_t i = 0; i < nearest.size(); ++i)
    {
        EXPECT_FLOAT_EQ (nearest[i].distance, all[i].first) << i;
        EXPECT_NE (nearest[i].id, 42);
        EXPECT_NE (nearest[i].id % 97, 0);
    }
    EXPECT_EQ (engine.findSimilar (query.data(), 42, 50).front(), all.front().second);

    // The same direction is distance 0, the opposite 2.
    auto opposite = query;
    // Negating every value leaves the length unchanged, so iq serves for both vectors. The cosine
    // becomes -1, and 1 - (-1) gives 2.
    for (auto& x : opposite)
        x = -x;
    EXPECT_NEAR (SimilarityEngine::distance (query.data(), iq, query.data(), iq), 0.0f, 1.0e-6f);
    EXPECT_NEAR (SimilarityEngine::distance (opposite.data(), iq, query.data(), iq), 2.0f, 1.0e-6f);
}

TEST (ControllersSimilarityEngine, FewCandidatesZeroQueriesAndAnEmptyIndex)
{
    SimilarityEngine engine;
    const std::vector<float> zero (13, 0.0f);
    EXPECT_TRUE (engine.findSimilar (fingerprint (0).data(), -1, 50).empty());

    engine.add (1, fingerprint (0, 0.5f).data());
    engine.add (2, fingerprint (0, 0.1f).data());
    // A zero vector has no direction, so no cosine can be computed for it.
    engine.add (3, zero.data());
    engine.add (4, fingerprint (5).data());
    // Fewer candidates than asked for: all of them, nearest first; the zero row never.
    EXPECT_EQ (engine.findSimilar (fingerprint (0).data(), -1, 50), std::vector<int> ({ 2, 1, 4 }));
    // Excluding id 2 removes the nearest row and the others move up. The -1 used elsewhere matches
    // no stored id, so it excludes nothing.
    EXPECT_EQ (engine.findSimilar (fingerprint (0).data(), 2, 50), std::vector<int> ({ 1, 4 }));
    EXPECT_EQ (engine.findSimilar (fingerprint (0).data(), -1, 1), std::vector<int> ({ 2 }));
    // A query without a direction finds nothing, even though three usable rows are stored.
    EXPECT_TRUE (engine.findSimilar (zero.data(), -1, 50).empty());
    EXPECT_TRUE (engine.findSimilar (fingerprint (0).data(), -1, 0).empty());
}

// Writes blobs straight into the database, then checks that getSampleMfcc() and build() agree on
// which of them are usable.
TEST (ControllersSimilarityEngine, StoredBlobsThatCountAsFingerprints)
{
    const auto folder = makeTempFolder ("similarity-blobs");
    const auto dbFile = folder.getChildFile ("velto.db");
    DatabaseManager database (dbFile);
    juce::StringArray paths;
    for (int i = 0; i < 6; ++i)
        paths.add (folder.getChildFile ("s" + juce::String (i) + ".wav").getFullPathName());
    database.insertSampleBatch ({ paths.begin(), paths.end() });
    std::vector<int> ids;
    for (const auto& p : paths)
        ids.push_back (*database.getSampleIdByFilepath (p));

    // With four-byte floats, 13 values take 52 bytes. This blob has 14 values, or 56 bytes, and
    // the shorter one has 12, or 48 bytes.
    auto longer = fingerprint (3);
    longer.push_back (99.0f);
    auto shorter = fingerprint (4);
    shorter.pop_back();
    struct Case
    {
        const char* what;
        std::vector<float> blob;
        bool counts;
    };
    // Position matters: case i is stored for ids[i], the value check below picks its index by i,
    // and ids[1] is later expected to be the longer blob. A new case also needs another path
    // above.
    const std::vector<Case> cases {
        { "13 values", fingerprint (1), true },
        { "longer: the first 13 are used", longer, true },
        { "shorter than 52 bytes", shorter, false },
        { "NULL", {}, false },
        { "all zeros", std::vector<float> (13, 0.0f), false },
        { "one value set", fingerprint (7, 0.0f), true },
    };
    {
        // The inner scope ends the raw connection before the index is built.
        RawDatabase raw (dbFile);
        for (size_t i = 0; i < cases.size(); ++i)
            ASSERT_TRUE (storeFingerprint (raw, ids[i], cases[i].blob)) << cases[i].what;
    }

    const auto engine = SimilarityEngine::build (database);
    size_t expected = 0;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto info = database.getSampleMfcc (ids[i]);
        EXPECT_EQ (info.valid, cases[i].counts) << cases[i].what;
        if (cases[i].counts)
        {
            ++expected;
            // Looks at the value each fingerprint was made with: index 1 for case 0, 3 for case 1
            // and 7 for case 5.
            EXPECT_FLOAT_EQ (info.mfcc[(size_t) (i == 1 ? 3 : (i == 0 ? 1 : 7))], 1.0f) << cases[i].what;
        }
    }
    EXPECT_EQ (engine->size(), expected);
    // The longer blob's extra value is ignored: it is found as exactly its first 13.
    const auto nearest = engine->findNearest (fingerprint (3).data(), -1, 1);
    ASSERT_EQ (nearest.size(), 1u);
    EXPECT_EQ (nearest[0].id, ids[1]);
    // If the extra 99 entered the norm, the distance would be far from 0.
    EXPECT_NEAR (nearest[0].distance, 0.0f, 1.0e-6f);
}
