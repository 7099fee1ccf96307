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
        ops.getSimilarityEngine = [this] { return std::atomic_load (&engine); };
        ops.onBuildSimilarityIndex = [this]
        {
            // Reads the whole library's fingerprints: never on the message thread.
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++buildsOnMessageThread;
            ++builds;
            std::atomic_store (&engine, std::shared_ptr<const SimilarityEngine> (SimilarityEngine::build (database)));
            stale = false;
        };
        ops.isSimilarityIndexStale = [this] { return stale.load(); };
        ops.onSimilarSearchBusy = [this] (bool busy) { busyShown += busy ? 1 : 0; busyNow = busy; };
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
    std::atomic<int> builds { 0 }, buildsOnMessageThread { 0 };
    std::atomic<bool> stale { false };
    int shown = 0, busyShown = 0;
    bool busyNow = false;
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
    EXPECT_EQ (f.builds.load(), 1);
    f.ops.loadSimilarSamples (f.ids[0]);
    ASSERT_TRUE (pumpUntil ([] { return WindowDriver::currentAlert() != nullptr; }));
    WindowDriver::currentAlert()->exitModalState (0);
    pumpFor (50);
    EXPECT_EQ (f.builds.load(), 2);
    EXPECT_EQ (f.shown, 0);

    // Fingerprints stored since: found after the next build, ranked, the sample itself left out.
    f.fingerprints ({ fingerprint (4), fingerprint (4, 0.9f), fingerprint (4, 0.1f), fingerprint (11) });
    f.ops.loadSimilarSamples (f.ids[0]);
    ASSERT_TRUE (pumpUntil ([&] { return f.shown == 1; }));
    EXPECT_EQ (f.builds.load(), 3);
    EXPECT_EQ (f.results, std::vector<int> ({ f.ids[2], f.ids[1], f.ids[3] }));
    EXPECT_EQ (f.referenceName, "kick_01.wav");

    // A full index is kept; a rebuild meanwhile does not disturb a search under way.
    f.ops.loadSimilarSamples (f.ids[1]);
    std::atomic_store (&f.engine, std::shared_ptr<const SimilarityEngine> (std::make_shared<SimilarityEngine>()));
    ASSERT_TRUE (pumpUntil ([&] { return f.shown == 2; }));
    EXPECT_EQ (f.builds.load(), 3);
    EXPECT_EQ (f.results, std::vector<int> ({ f.ids[2], f.ids[0], f.ids[3] }));

    // New fingerprints made the index stale: the search answers from the index it has, and
    // the rebuild follows it.
    f.stale = true;
    f.ops.loadSimilarSamples (f.ids[1]);
    ASSERT_TRUE (pumpUntil ([&] { return f.shown == 3 && f.builds.load() == 4; }));
    EXPECT_EQ (f.results, std::vector<int> ({ f.ids[2], f.ids[0], f.ids[3] }));
    EXPECT_FALSE (f.stale.load());
    EXPECT_EQ (f.buildsOnMessageThread.load(), 0);
    // Each search showed the busy state and cleared it.
    EXPECT_EQ (f.busyShown, 5);
    EXPECT_FALSE (f.busyNow);

    // Another browser query started before the result arrived: it is dropped.
    std::atomic_store (&f.engine, std::shared_ptr<const SimilarityEngine> (SimilarityEngine::build (f.database)));
    f.ops.loadSimilarSamples (f.ids[0]);
    ++f.browser.generation;
    pumpFor (300);
    EXPECT_EQ (f.shown, 3);
}

