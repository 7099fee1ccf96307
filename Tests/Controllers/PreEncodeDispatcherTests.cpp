// The background requests after an analysis batch, against a recording helper target.
#include "Controllers/PreEncodeDispatcher.h"
#include "Controllers/VariationRequest.h"
#include "Analysis/ProcessedAudio.h"
#include "Support/VariationFixtures.h"

#include <gtest/gtest.h>

namespace
{
using namespace velto::test;

// Stands in for the helper and keeps what it is sent, in call order. The callbacks made by
// `target` capture `this`, so the object must stay in place and outlive every target taken from
// it.
struct RecordingHelper
{
    // Both flags are captured by value, so a target's answers stay fixed; another combination
    // needs another target. Every request callback returns true, meaning accepted, so refusals are
    // not exercised here.
    PreEncodeDispatcher::Target target (bool ready, bool idle)
    {
        PreEncodeDispatcher::Target t;
        t.isHelperReady = [ready] { return ready; };
        t.isControllerIdle = [idle] { return idle; };
        t.preEncode = [this] (const juce::var& p) { preEncoded.push_back (p); return true; };
        t.preGenerate = [this] (const juce::var& p) { preGenerated.push_back (p); return true; };
        // Path and tempo are joined into one string, such as "<path> @101", so a single comparison
        // checks both.
        t.warmSource = [this] (const juce::String& path, int bpm) { warmed.add (path + " @" + juce::String (bpm)); return true; };
        return t;
    }

    // Keeps only file names, which makes the expected lists independent of where the library
    // folder lies. The order is kept too, so comparing the result also checks the order of the
    // requests.
    static juce::StringArray sourcesOf (const std::vector<juce::var>& payloads)
    {
        juce::StringArray names;
        for (auto& p : payloads)
            names.add (juce::File (p["source_path"].toString()).getFileName());
        return names;
    }

    std::vector<juce::var> preEncoded, preGenerated;
    juce::StringArray warmed;
};

// Only the id is filled in. Paths, tempo, category and key in the requests therefore have to come
// from the database row with that id.
std::vector<ProcessedAudio> batchOf (const std::vector<int>& ids)
{
    std::vector<ProcessedAudio> batch (ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        batch[i].id = ids[i];
    return batch;
}

// The payload must hold a `DynamicObject`, as the pointer is used unchecked. Properties come back
// in insertion order, so comparisons with this list fail on a reordered field as well as on an
// added or dropped one.
juce::StringArray keysOf (const juce::var& payload)
{
    juce::StringArray keys;
    for (auto& p : payload.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    return keys;
}
} // namespace

TEST (ControllersPreEncodeDispatcher, OnlyTheFirstFourUsableResultsOfAReadyIdleHelperAreQueued)
{
    VariationLibrary library;
    std::vector<int> ids;
    // Ten usable samples make the limit of four visible. The tempo follows the index, so "Hit
    // 1.wav" has 101, which the warm check below relies on.
    for (int i = 0; i < 10; ++i)
        ids.push_back (library.addSample ("Hit " + juce::String (i) + ".wav", "BPM_INT=" + juce::String (100 + i)));
    const auto tokens = library.folder.getChildFile ("tokens");

    struct Case
    {
        bool ready, idle;
        int background, warm;
    };
    // A helper that is not ready gets nothing at all. A busy controller stops only the pre-encode
    // and pre-generate requests: with ready true and idle false, four sources are still warmed.
    for (const auto& c : { Case { true, true, 4, 4 }, Case { false, true, 0, 0 }, Case { true, false, 0, 4 },
                           Case { false, false, 0, 0 } })
    {
        SCOPED_TRACE (juce::String ("ready ") + (c.ready ? "yes" : "no") + ", idle " + (c.idle ? "yes" : "no"));
        // A new recorder for each case starts the counts at zero.
        RecordingHelper helper;
        const auto target = helper.target (c.ready, c.idle);
        PreEncodeDispatcher::dispatchBackground (batchOf (ids), library.database, target, tokens);
        PreEncodeDispatcher::warm (batchOf (ids), library.database, target);
        EXPECT_EQ ((int) helper.preEncoded.size(), c.background);
        EXPECT_EQ ((int) helper.preGenerated.size(), c.background);
        EXPECT_EQ (helper.warmed.size(), c.warm);
        if (c.background > 0)
        {
            const juce::StringArray firstFour { "Hit 0.wav", "Hit 1.wav", "Hit 2.wav", "Hit 3.wav" };
            EXPECT_EQ (RecordingHelper::sourcesOf (helper.preEncoded), firstFour);
            EXPECT_EQ (RecordingHelper::sourcesOf (helper.preGenerated), firstFour);
            // The path was only named above, not created by this test. The folder outlives the
            // first case, so the later ones could not check that it is absent.
            EXPECT_TRUE (tokens.isDirectory());
        }
        if (c.warm > 0)
            EXPECT_EQ (helper.warmed[1], library.audioFolder.getChildFile ("Hit 1.wav").getFullPathName() + " @101");
    }

    // A controller that is not there does not hold anything back.
    RecordingHelper helper;
    auto target = helper.target (true, true);
    // This empties the `std::function`. Calling it would throw `std::bad_function_call`, so the
    // dispatcher has to test it before asking.
    target.isControllerIdle = nullptr;
    PreEncodeDispatcher::dispatchBackground (batchOf ({ ids[0] }), library.database, target, tokens);
    EXPECT_EQ (helper.preEncoded.size(), 1u);
}

TEST (ControllersPreEncodeDispatcher, GeneratedVariationsAndRowsThatAreGoneGetNoRequestOfAnyKind)
{
    VariationLibrary library;
    // This row exists and differs from the kept one only in its file name, so the name alone must
    // rule it out.
    const int generated = library.addSample ("Kick 01 - var 3-1712345678.wav");
    const int kept = library.addSample ("Kick 01.wav");
    RecordingHelper helper;
    const auto target = helper.target (true, true);
    // The missing row still counts as one of the first four.
    const auto batch = batchOf ({ generated, 9999, -1, kept, library.addSample ("Fifth.wav") });
    PreEncodeDispatcher::dispatchBackground (batch, library.database, target, library.folder.getChildFile ("tokens"));
    PreEncodeDispatcher::warm (batch, library.database, target);
    // The generated sample, 9999, -1 and the kept one fill the four places. If any of the first
    // three did not count, "Fifth.wav" would move up and appear here.
    EXPECT_EQ (RecordingHelper::sourcesOf (helper.preEncoded), juce::StringArray ({ "Kick 01.wav" }));
    EXPECT_EQ (RecordingHelper::sourcesOf (helper.preGenerated), juce::StringArray ({ "Kick 01.wav" }));
    ASSERT_EQ (helper.warmed.size(), 1);
    // Only the start is compared because no tempo was set for this sample, and the entry ends with
    // one.
    EXPECT_TRUE (helper.warmed[0].startsWith (library.audioFolder.getChildFile ("Kick 01.wav").getFullPathName()));
}

TEST (ControllersPreEncodeDispatcher, PayloadsCarryTheRowsCategoryAndKeyAndFixedValues)
{
    VariationLibrary library;
    const auto tokens = library.folder.getChildFile ("tokens");

    struct Case
    {
        // Handed to `addSample` as written, and also used as the trace text that names a failing
        // case.
        const char* columns;
        const char* category;
        const char* key;
        const char* soundType;
    };
    // Keys count semitones up from C: 0 is C, 2 is D, 9 is A and 11 is B, while -1 and 12 fall
    // outside and give an empty string. Categories 0 and -1 give an empty string too, but 19 gives
    // "unknown".
    const Case cases[] = {
        { "CATEGORY=0, KEY_INT=-1, IS_LOOP=0", "", "", "oneshot" },
        { "CATEGORY=2, KEY_INT=9, IS_LOOP=1", "snare", "A", "loop" },
        { "CATEGORY=18, KEY_INT=0, IS_LOOP=0", "wind", "C", "oneshot" },
        { "CATEGORY=19, KEY_INT=11, IS_LOOP=0", "unknown", "B", "oneshot" },
        { "CATEGORY=-1, KEY_INT=12, IS_LOOP=0", "", "", "oneshot" },
        // The key the user set wins over the detected one.
        { "CATEGORY=2, KEY_INT=9, MANUAL_KEY_INT=2, IS_LOOP=1", "snare", "D", "loop" },
        { "CATEGORY=2, KEY_INT=-1, MANUAL_KEY_INT=11, IS_LOOP=0", "snare", "B", "oneshot" },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.columns);
        const int id = library.addSample ("Row " + juce::String (++n) + ".wav", c.columns);
        const auto record = *library.database.getSampleFullRecord (id);
        // The expected key is computed from the source file alone, so category and musical key
        // have no part in it. Both payloads must carry this same key.
        const auto key = VariationRequest::computeStableSourceKey (juce::File (record.filePath));

        const auto encode = PreEncodeDispatcher::preEncodePayload (record, tokens);
        EXPECT_EQ (keysOf (encode), juce::StringArray ({ "source_path", "tokens_cache_dir", "cache_key", "device", "category",
                                                         "musical_key" }));
        EXPECT_EQ (encode["source_path"].toString(), record.filePath);
        EXPECT_EQ (encode["tokens_cache_dir"].toString(), tokens.getFullPathName());
        EXPECT_EQ (encode["cache_key"].toString(), key);
        // No device is passed to the builder here, so this checks its default.
        EXPECT_EQ (encode["device"].toString(), "auto");
        EXPECT_EQ (encode["category"].toString(), c.category);
        EXPECT_EQ (encode["musical_key"].toString(), c.key);

        const auto generate = PreEncodeDispatcher::preGeneratePayload (record, tokens);
        EXPECT_EQ (keysOf (generate), juce::StringArray ({ "source_path", "tokens_cache_dir", "cache_key", "category",
                                                           "musical_key", "device", "count", "amount", "seed",
                                                           "sound_type", "output_dir" }));
        EXPECT_EQ (generate["cache_key"].toString(), key);
        EXPECT_EQ (generate["category"].toString(), c.category);
        EXPECT_EQ (generate["musical_key"].toString(), c.key);
        EXPECT_EQ (generate["device"].toString(), "auto");
        // The types are checked separately because the casts below would also accept a double or a
        // numeric string.
        EXPECT_TRUE (generate["count"].isInt() && generate["amount"].isInt() && generate["seed"].isInt());
        EXPECT_EQ ((int) generate["count"], 4);
        EXPECT_EQ ((int) generate["amount"], 5);
        EXPECT_EQ ((int) generate["seed"], 12345);
        EXPECT_EQ (generate["sound_type"].toString(), c.soundType);
        // The output folder is the tokens folder itself, the same path as `tokens_cache_dir`.
        EXPECT_EQ (generate["output_dir"].toString(), tokens.getFullPathName());
    }
}

TEST (ControllersPreEncodeDispatcher, BackgroundRequestsCarryTheChosenDevice)
{
    VariationLibrary library;
    const int id = library.addSample ("Pad.wav", "BPM_INT=90");
    RecordingHelper helper;
    auto target = helper.target (true, true);
    // Must be set before the dispatch, which reads the device from the target.
    target.device = "cpu";
    PreEncodeDispatcher::dispatchBackground (batchOf ({ id }), library.database, target, library.folder.getChildFile ("tokens"));
    // These two stop the test on a wrong count, since indexing an empty vector below would be
    // undefined.
    ASSERT_EQ (helper.preEncoded.size(), 1u);
    ASSERT_EQ (helper.preGenerated.size(), 1u);
    EXPECT_EQ (helper.preEncoded[0]["device"].toString(), "cpu");
    EXPECT_EQ (helper.preGenerated[0]["device"].toString(), "cpu");
}
