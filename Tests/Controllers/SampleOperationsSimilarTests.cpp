// The similar-sound search the menu starts (index built on first use and while empty,
// ranked records, a result dropped once another browser query started) and the saving
// of edited transients, against a temporary library.
#include "SampleOperationsTestSupport.h"
#include "Controllers/SimilarityEngine.h"
#include "Support/FingerprintFixtures.h"
#include "Support/WindowDriver.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
struct SimilarFixture : SampleOpsFixture
{
    SimilarFixture()
    {
        ops.getSimilarityEngine = [this] { return engine; };
        ops.onBuildSimilarityIndex = [this]
        {
            ++builds;
            engine = SimilarityEngine::build (database);
        };
        ops.onSimilarResults = [this] (const std::vector<SampleRecord>& records, const juce::String& name)
        {
            results.clear();
            for (const auto& r : records)
                results.push_back (r.id);
            referenceName = name;
            ++shown;
        };
    }

    void fingerprints (const std::vector<std::vector<float>>& values)
    {
        RawDatabase raw (folder.getChildFile ("velto.db"));
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_TRUE (storeFingerprint (raw, ids[i], values[i]));
    }

    std::shared_ptr<const SimilarityEngine> engine;
    int builds = 0, shown = 0;
    std::vector<int> results;
    juce::String referenceName;
};
} // namespace

TEST (ControllersSampleOperationsSimilarGui, SearchBuildsTheIndexRanksAndDropsStaleResults)
{
    SimilarFixture f;

    // No fingerprints anywhere: an empty index is built each time, and the user is told.
    f.ops.handleMenuResult (SampleOperationsController::findSimilarItem, f.record (0), { f.ids[0] });
    ASSERT_TRUE (pumpUntil ([] { return WindowDriver::currentAlert() != nullptr; }));
    auto* alert = WindowDriver::currentAlert();
    EXPECT_EQ (alert->getName(), "Find Similar");
    alert->exitModalState (0);
    pumpFor (50);
    EXPECT_EQ (f.builds, 1);
    f.ops.loadSimilarSamples (f.ids[0]);
    ASSERT_TRUE (pumpUntil ([] { return WindowDriver::currentAlert() != nullptr; }));
    WindowDriver::currentAlert()->exitModalState (0);
    pumpFor (50);
    EXPECT_EQ (f.builds, 2);
    EXPECT_EQ (f.shown, 0);

    // Fingerprints stored since: found after the next build, ranked, the sample itself left out.
    f.fingerprints ({ fingerprint (4), fingerprint (4, 0.9f), fingerprint (4, 0.1f), fingerprint (11) });
    f.ops.loadSimilarSamples (f.ids[0]);
    ASSERT_TRUE (pumpUntil ([&] { return f.shown == 1; }));
    EXPECT_EQ (f.builds, 3);
    EXPECT_EQ (f.results, std::vector<int> ({ f.ids[2], f.ids[1], f.ids[3] }));
    EXPECT_EQ (f.referenceName, "kick_01.wav");

    // A full index is kept; a rebuild meanwhile does not disturb a search under way.
    f.ops.loadSimilarSamples (f.ids[1]);
    f.engine = std::make_shared<SimilarityEngine>();
    ASSERT_TRUE (pumpUntil ([&] { return f.shown == 2; }));
    EXPECT_EQ (f.builds, 3);
    EXPECT_EQ (f.results, std::vector<int> ({ f.ids[2], f.ids[0], f.ids[3] }));

    // Another browser query started before the result arrived: it is dropped.
    f.engine = SimilarityEngine::build (f.database);
    f.ops.loadSimilarSamples (f.ids[0]);
    ++f.browser.generation;
    pumpFor (300);
    EXPECT_EQ (f.shown, 2);
}

