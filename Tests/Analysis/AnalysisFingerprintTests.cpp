// Audio fingerprints: what the analysis stores for generated sounds, how they rank, that
// the back-fill reads exactly what the analysis would have stored, and that the back-fill
// fills only the samples analysed without one.
#include "Analysis/AnalysisEngine.h"
#include "Analysis/FingerprintBackfillJob.h"
#include "Analysis/MfccFingerprint.h"
#include "Audio/AudioFileOpener.h"
#include "Controllers/SimilarityEngine.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Platform/WorkerPriority.h"
#include "Support/AudioFixtures.h"
#include "Support/FingerprintFixtures.h"

#include <gtest/gtest.h>

#include <map>

using namespace velto::test;

namespace
{
constexpr double rate = 44100.0;

// The level is a parameter so that the same drum can be made louder and softer: 0.8 against 0.2 is
// a factor of 4, about 12 dB.
std::vector<float> kick (double hz, float level) { return decaying (sine (hz, 0.6, rate, level), 8.0, rate); }
std::vector<float> tom (double hz) { return decaying (sine (hz, 0.5, rate, 0.6f), 10.0, rate); }
std::vector<float> hiss() { return decaying (noise (0.4, rate, 0.7f, 3), 12.0, rate); }

// As `out` is a local returned right after the call, this too needs the callback to have run
// before analyzeFileAsync returns.
ProcessedAudio analyse (AnalysisEngine& engine, const juce::File& file, int id)
{
    std::atomic<bool> cancel { false };
    ProcessedAudio out;
    engine.analyzeFileAsync (file, id, cancel, [&out] (const ProcessedAudio& p) { out = p; });
    return out;
}

// Thirteen exact zeros stand for "no fingerprint", the state the database stores as NULL.
bool isZero (const std::array<float, 13>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float x) { return x == 0.0f; });
}

// A library of files written by the test, analysed as the background analysis does.
struct AnalysedLibrary
{
    AnalysedLibrary() { AudioFileOpener::registerFormats (engine.getFormatManager()); }

    // Writes the file, enrols it and looks its id up by full path. The optional is dereferenced
    // unchecked, so a failed insert ends in undefined behaviour rather than a test failure.
    int add (const juce::String& name, const std::vector<std::vector<float>>& channels, FixtureSpec spec = {})
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (writeAudioFile (file, channels, spec)) << name;
        database.insertSampleBatch ({ file.getFullPathName() });
        const int id = *database.getSampleIdByFilepath (file.getFullPathName());
        files[id] = file;
        return id;
    }

    // Returns the full result even when the stored copy had its fingerprint cleared, so a test can
    // later compare what the back-fill wrote with what the analysis had computed.
    ProcessedAudio analyseAndStore (int id, bool withoutFingerprint = false)
    {
        auto result = analyse (engine, files[id], id);
        auto stored = result;
        if (withoutFingerprint)
            stored.mfcc = {};
        EXPECT_TRUE (database.saveAnalysisBatch ({ stored }));
        return result;
    }

    // Reads the column through a raw connection, past DatabaseManager, so a missing blob can be
    // told from one that is present but not accepted as valid.
    std::string blobOf (int id)
    {
        RawDatabase raw (database.getDatabaseFile());
        return raw.value ("SELECT CASE WHEN MFCC_BLOB IS NULL THEN 'NULL' ELSE hex(MFCC_BLOB) END FROM SAMPLES WHERE ID=" + std::to_string (id) + ";");
    }

    // Must stay above `database`, whose initialiser uses it: members are initialised in the order
    // of their declaration.
    juce::File folder = makeTempFolder ("fingerprints");
    DatabaseManager database { folder.getChildFile ("library.db") };
    AnalysisEngine engine;
    std::map<int, juce::File> files;
};
} // namespace

TEST (AnalysisFingerprint, AnalysingGeneratedAudioStoresAFingerprintThatRanksLikeSounds)
{
    AnalysedLibrary lib;
    // 24 bit, so the softer copy's noise floor stays far below the sound.
    const int ref = lib.add ("kick_a.wav", { kick (55.0, 0.8f) }, { rate, 1, 24 });
    const int quieter = lib.add ("kick_b.wav", { kick (55.0, 0.2f) }, { rate, 1, 24 });
    const int higher = lib.add ("tom.wav", { tom (180.0) });
    const int noisy = lib.add ("hiss.wav", { hiss() });
    const int blip = lib.add ("blip.wav", { sine (1000.0, 600.0 / rate, rate) }); // one hop and a bit
    const int quiet = lib.add ("silence.wav", { silence (0.5, rate) });
    for (const int id : { ref, quieter, higher, noisy, blip, quiet })
        lib.analyseAndStore (id);

    for (const int id : { ref, quieter, higher, noisy, blip })
    {
        const auto info = lib.database.getSampleMfcc (id);
        EXPECT_TRUE (info.valid) << info.fileName;
        // 13 floats of 4 bytes make 52 bytes, and hex() writes two characters for each.
        EXPECT_EQ (lib.blobOf (id).size(), 2u * 52u) << info.fileName;
    }
    // Silence has no fingerprint and is stored as none.
    EXPECT_FALSE (lib.database.getSampleMfcc (quiet).valid);
    EXPECT_EQ (lib.blobOf (quiet), "NULL");

    // Level does not count: the quieter copy is the nearest, then the other drum, the noise last.
    const auto engine = SimilarityEngine::build (lib.database);
    // Six files were added; the silent one has no fingerprint and is left out.
    EXPECT_EQ (engine->size(), 5u);
    const auto fingerprint = lib.database.getSampleMfcc (ref).mfcc;
    const auto ranked = engine->findSimilar (fingerprint.data(), ref, 10);
    // Ten were asked for, but the reference itself is excluded, which leaves four.
    ASSERT_EQ (ranked.size(), 4u);
    EXPECT_EQ (ranked.front(), quieter);
    EXPECT_EQ (ranked[1], higher);
    EXPECT_EQ (ranked.back(), noisy);
    const auto same = lib.database.getSampleMfcc (quieter).mfcc;
    // The tolerance scales with the first coefficient, at 1 % of its size. The added 1e-3 keeps it
    // above zero should that coefficient be tiny.
    for (size_t k = 0; k < 13; ++k)
        EXPECT_NEAR (same[k], fingerprint[k], 0.01f * std::abs (fingerprint[0]) + 1e-3f) << k;
}

TEST (AnalysisFingerprint, TheReaderPathGivesWhatTheAnalysisStores)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<float>> channels;
        FixtureSpec spec;
    };
    const Case cases[] = {
        { "mono one-shot", { kick (60.0, 0.7f) }, {} },
        { "stereo, channels differ, 48 kHz", { tom (150.0), hiss() }, { 48000.0, 2 } },
        { "longer than the analysed part", { noise (17.0, 22050.0, 0.3f) }, { 22050.0 } },
        { "four channels, 24 bit", { tom (90.0), tom (95.0), hiss(), hiss() }, { rate, 4, 24 } },
        { "just over one block", { sine (500.0, 600.0 / rate, rate) }, {} },
        { "silence", { silence (0.3, rate) }, {} },
    };

    AnalysedLibrary lib;
    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);
    int n = 0;
    for (const auto& c : cases)
    {
        auto spec = c.spec;
        // Taken from the data, so the header always agrees with the number of channel vectors,
        // also in rows that leave the count out of their spec.
        spec.channels = (int) c.channels.size();
        const int id = lib.add ("case_" + juce::String (n++) + ".wav", c.channels, spec);
        const auto analysed = analyse (lib.engine, lib.files[id], id);
        ASSERT_FALSE (analysed.failed) << c.name;

        auto reader = AudioFileOpener::createReader (formats, lib.files[id]);
        ASSERT_NE (reader, nullptr) << c.name;
        // Uses the engine's own time limit so that both paths see the same frames. The 17 s case
        // would differ if one of them read to the end.
        const auto read = MfccFingerprint::ofReader (*reader, AnalysisEngine::analysedSeconds);
        ASSERT_TRUE (read.has_value()) << c.name;
        // Exact equality: a fingerprint filled in later must be indistinguishable from one stored
        // by the analysis.
        EXPECT_EQ (*read, analysed.mfcc) << c.name;
        // Silence gives a value made of zeros, not an empty optional. Empty is what the cancelled
        // read below returns.
        EXPECT_EQ (isZero (analysed.mfcc), juce::String (c.name) == "silence") << c.name;
    }

    // Asked to stop: nothing, not a partial fingerprint.
    auto reader = AudioFileOpener::createReader (formats, lib.files.begin()->second);
    EXPECT_FALSE (MfccFingerprint::ofReader (*reader, 15.0, [] { return true; }).has_value());
}

TEST (AnalysisFingerprintBackfill, FillsSamplesAnalysedWithoutOneAndKeepsTheRest)
{
    AnalysedLibrary lib;
    const int old = lib.add ("old_kick.wav", { kick (55.0, 0.8f) });
    const int alsoOld = lib.add ("old_tom.wav", { tom (120.0) });
    const int silent = lib.add ("silent.wav", { silence (0.4, rate) });
    const int gone = lib.add ("gone.wav", { hiss() });
    const int kept = lib.add ("kept.wav", { hiss() });
    const int fresh = lib.add ("fresh.wav", { tom (200.0) });

    // As a build that took no fingerprints left them: analysed, no fingerprint.
    const auto oldResult = lib.analyseAndStore (old, true);
    const auto alsoOldResult = lib.analyseAndStore (alsoOld, true);
    lib.analyseAndStore (silent, true);
    lib.analyseAndStore (gone, true);
    // Deleted after its analysis was stored, so the row still asks for a fingerprint but there is
    // no audio left to read.
    lib.files[gone].deleteFile();
    lib.analyseAndStore (kept, true);
    {
        RawDatabase raw (lib.database.getDatabaseFile());
        // Put straight into the database instead of being computed from the sound, so that a job
        // which wrongly redid this sample would change the blob. The inner scope ends the raw
        // connection before the job starts.
        ASSERT_TRUE (storeFingerprint (raw, kept, fingerprint (3)));
    }
    const auto keptBlob = lib.blobOf (kept);
    // "fresh" is enrolled but not analysed yet: the analysis will give it its fingerprint.

    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);
    // The callbacks are set before the thread starts, and the counters are atomic because the job
    // may call from its own thread. The job is declared after the counters and waited for, so it
    // cannot touch them once they are gone. Counts are summed, as they may arrive in several
    // batches.
    const auto runJob = [&]
    {
        std::atomic<int> stored { 0 }, finished { 0 };
        FingerprintBackfillJob job (&lib.database, &formats, nullptr, nullptr);
        job.onStored = [&] (int count) { stored += count; };
        job.onFinished = [&] { ++finished; };
        job.startThread();
        EXPECT_TRUE (pumpUntil ([&] { return finished.load() == 1; }, 20000));
        EXPECT_TRUE (job.waitForThreadToExit (5000));
        return stored.load();
    };

    // Just the two old drums: silence has no fingerprint, one file is gone, one row is already
    // filled and one is not analysed yet.
    EXPECT_EQ (runJob(), 2);
    const auto stored = lib.database.getSampleMfcc (old);
    ASSERT_TRUE (stored.valid);
    EXPECT_EQ (stored.mfcc, oldResult.mfcc);
    EXPECT_EQ (lib.database.getSampleMfcc (alsoOld).mfcc, alsoOldResult.mfcc);
    EXPECT_EQ (lib.blobOf (silent), "NULL");
    EXPECT_EQ (lib.blobOf (gone), "NULL");
    EXPECT_EQ (lib.blobOf (kept), keptBlob);
    EXPECT_EQ (lib.blobOf (fresh), "NULL");

    // Again: nothing left that it can fill.
    EXPECT_EQ (runJob(), 0);
}

TEST (AnalysisFingerprintBackfill, RunsBelowTheMessageThread)
{
    AnalysedLibrary lib;
    const int old = lib.add ("old_kick.wav", { kick (55.0, 0.8f) });
    lib.analyseAndStore (old, true);

    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);
    // -100 lies outside the range of nice values, so it cannot be mistaken for a measured one.
    std::atomic<int> finished { 0 }, nicenessAtTheEnd { -100 };
    FingerprintBackfillJob job (&lib.database, &formats, nullptr, nullptr);
    job.onFinished = [&]
    {
        // Measured inside the callback, because niceness belongs to the thread that asks. It is
        // stored before `finished` goes up, since the waiting test may read it from that moment
        // on.
        nicenessAtTheEnd = WorkerPriority::currentThreadNiceness();
        ++finished;
    };
    job.startThread (juce::Thread::Priority::background);
    ASSERT_TRUE (pumpUntil ([&] { return finished.load() == 1; }, 20000));
    EXPECT_TRUE (job.waitForThreadToExit (5000));
    EXPECT_EQ (nicenessAtTheEnd.load(), WorkerPriority::nicenessOf (WorkerPriority::Level::library));
    EXPECT_TRUE (lib.database.getSampleMfcc (old).valid);
    // The test's own thread must keep its priority; the job may lower just its own.
    EXPECT_EQ (WorkerPriority::currentThreadNiceness(), WorkerPriority::mainThreadNiceness());
}
