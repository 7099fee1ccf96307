// Variation requests: refusals, the job built from the library row and the editor state,
// the automatic prompt, the stable source key and the staging folder.
#include "Controllers/VariationRequest.h"
#include "Support/VariationFixtures.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using namespace velto::test;

// Builds the library row shared by the prompt and job tests. The id 7 and the path are fixed
// because the editor state must name both to count as the same sample. Tempo 0, key -1 and
// category 0 or -1 stand for unknown. Manual tempo and key keep their defaults, so a test that
// needs them sets them afterwards.
SampleRecord record (int category, bool loop, int bpm, int key, const juce::String& tags, const juce::String& autoTags,
                     float pitchConfidence = 0.0f)
{
    SampleRecord r;
    r.id = 7;
    r.fileName = "Kick 01.wav";
    r.filePath = "/lib/Kick 01.wav";
    r.category = (int8_t) category;
    r.isLoop = loop;
    r.bpm = bpm;
    r.key = key;
    r.tags = tags;
    r.autoTags = autoTags;
    r.pitchConfidence = pitchConfidence;
    r.durationMs = 4000;
    return r;
}
} // namespace

TEST (ControllersVariationRequest, RefusalsCarryTheirCodes)
{
    VariationLibrary library;
    const int present = library.addSample ("present.wav");
    const int offline = library.addSample ("offline.wav");
    // The row stays in the library while its file goes, which separates an offline source from an
    // unknown id.
    library.audioFolder.getChildFile ("offline.wav").deleteFile();
    const int folderRow = library.addSample ("folder.wav");
    library.audioFolder.getChildFile ("folder.wav").deleteFile();
    // A directory now sits at the sample's path, so a plain existence test would accept it; the
    // check has to demand a regular file.
    library.audioFolder.getChildFile ("folder.wav").createDirectory();
    const auto aFile = library.folder.getChildFile ("not-a-folder.txt");
    aFile.replaceWithText ("x");

    using Outcome = VariationRequest::Check::Outcome;
    struct Case
    {
        int sampleId;
        juce::File exportFolder;
        Outcome outcome;
        juce::String code;
    };
    // Every refused case breaks a single condition, so the table does not settle which code wins
    // when both the folder and the source are bad. An unset folder, a regular file and a missing
    // path all count as having no export folder.
    const Case cases[] = {
        { present, {}, Outcome::needsExportFolder, "no_export_folder" },
        { present, aFile, Outcome::needsExportFolder, "no_export_folder" },
        { present, library.folder.getChildFile ("gone"), Outcome::needsExportFolder, "no_export_folder" },
        { 99999, library.exportFolder, Outcome::failed, "source_missing" },
        { offline, library.exportFolder, Outcome::failed, "source_offline" },
        { folderRow, library.exportFolder, Outcome::failed, "source_offline" },
        { present, library.exportFolder, Outcome::accepted, "" },
    };
    for (const auto& c : cases)
    {
        const auto check = VariationRequest::check (c.sampleId, c.exportFolder, library.database);
        EXPECT_EQ (check.outcome, c.outcome) << c.code;
        EXPECT_EQ (check.code, c.code);
    }
    const auto offlineCheck = VariationRequest::check (offline, library.exportFolder, library.database);
    EXPECT_EQ (offlineCheck.message, "Source file is offline:\n" + library.audioFolder.getChildFile ("offline.wav").getFullPathName());
    EXPECT_EQ (VariationRequest::check (99999, library.exportFolder, library.database).message,
               "Could not resolve the selected sample row in the library.");
}

TEST (ControllersVariationRequest, AmountCountAndTranspositionClamps)
{
    struct AmountCase { int amount; float pitchConfidence; int expected; };
    // Amounts are held to 1..10, and a middling pitch confidence such as 0.5 then takes one off,
    // never going below 1. The clamp comes first: 11 becomes 10 and then 9, whereas subtracting
    // first would give 10. Confidence 0 means no reduction, as do 0.7 and above.
    const AmountCase amounts[] = { { 0, 0.0f, 1 }, { -3, 0.0f, 1 }, { 11, 0.0f, 10 }, { 5, 0.0f, 5 }, { 1, 0.5f, 1 },
                                   { 2, 0.5f, 1 }, { 5, 0.5f, 4 }, { 5, 0.7f, 5 }, { 5, 0.9f, 5 }, { 11, 0.5f, 9 } };
    for (auto& c : amounts)
        EXPECT_EQ (VariationRequest::clampAmount (c.amount, c.pitchConfidence), c.expected) << c.amount << " " << c.pitchConfidence;

    EXPECT_EQ (VariationRequest::clampCount (0), 1);
    EXPECT_EQ (VariationRequest::clampCount (9), 8);
    EXPECT_EQ (VariationRequest::clampCount (4), 4);

    struct KeyCase { int target, source, expected; };
    // The result is target minus source, wrapped by an octave to the shorter way round: 0 - 9 = -9
    // becomes 3, and 7 - 0 = 7 becomes -5. A tritone is equally far both ways and keeps its sign,
    // so 6 and -6 both occur. An unknown key (-1) on either side gives no transposition.
    const KeyCase keys[] = { { 0, 9, 3 }, { 0, 6, -6 }, { 6, 0, 6 }, { 7, 0, -5 }, { 4, 4, 0 }, { 3, -1, 0 }, { -1, 3, 0 } };
    for (auto& c : keys)
        EXPECT_EQ (VariationRequest::transposeSemitones (c.target, c.source), c.expected) << c.target << " " << c.source;
}

TEST (ControllersVariationRequest, PromptCategoryAndTagTables)
{
    // The words come in a fixed order: category, loop or one-shot, tempo, key, tags. Unknown parts
    // leave no gap, and tags are lowercased.
    EXPECT_EQ (VariationRequest::buildAutoPrompt (record (1, false, 0, -1, "Punchy, dark", "")), "kick one-shot punchy dark");
    // Commas, semicolons and spaces all separate tags. The tag "Variation" is dropped, and "wide"
    // appears once although both tag fields hold it.
    EXPECT_EQ (VariationRequest::buildAutoPrompt (record (7, true, 120, 9, "Variation;wide", "wide dark")), "bass loop 120 bpm A wide dark");
    // Tags are compared with each other but not with the key, so "C#" and the tag "c#" both stay.
    EXPECT_EQ (VariationRequest::buildAutoPrompt (record (0, false, 0, 1, "c#", "")), "one-shot C# c#");
    EXPECT_EQ (VariationRequest::buildAutoPrompt (record (-1, false, 0, -1, "", "")), "one-shot");
    // Tempo and key set by hand win over the detected ones.
    auto manual = record (7, true, 174, 9, "", "");
    manual.manualBpm = 87;
    manual.manualKey = 2;
    EXPECT_EQ (VariationRequest::buildAutoPrompt (manual), "bass loop 87 bpm D");
    // A manual tempo of 0 means not set, so the detected 174 returns while the manual key still
    // holds.
    manual.manualBpm = 0;
    EXPECT_EQ (VariationRequest::buildAutoPrompt (manual), "bass loop 174 bpm D");

    EXPECT_EQ (VariationRequest::categoryName (0), "");
    EXPECT_EQ (VariationRequest::categoryName (-1), "");
    EXPECT_EQ (VariationRequest::categoryName (10), "fx");
    EXPECT_EQ (VariationRequest::categoryName (18), "wind");
    // An index past the end of the table gives "unknown", unlike 0 and negatives, which give an
    // empty name that the prompt can leave out.
    EXPECT_EQ (VariationRequest::categoryName (19), "unknown");

    // The row's own tags come first, then those automatic tags that are not there yet.
    EXPECT_EQ (VariationRequest::tagList (record (1, false, 0, -1, "Punchy, dark", "dark;bright")),
               juce::StringArray ({ "punchy", "dark", "bright" }));
    // The two numbers are combined by exclusive or and written as eight hex digits: 18 is 0x12 and
    // 4096 is 0x1000, giving 00001012. Only the low 32 bits count, so 0x100000001 is cut to 1, and
    // 1 with 1 gives zero.
    EXPECT_EQ (VariationRequest::jobTag (18, 4096), "00001012");
    EXPECT_EQ (VariationRequest::jobTag (1, 0x1'0000'0001LL), "00000000");
}

TEST (ControllersVariationRequest, JobTakesTheEditorStateOnlyOfTheSameSample)
{
    // The confidence of 0.5 is what lowers the requested amount from 5 to 4 in the job.
    auto source = record (1, false, 0, 9, "Punchy", "", 0.5f);
    const juce::File file ("/lib/Kick 01.wav");

    VariationRequest::EditorState editor;
    editor.loadedSampleId = 7;
    editor.loadedPath = "/lib/Kick 01.wav";
    editor.reverse = true;
    editor.gain = 0.5f;
    editor.selectionStart = 0.5;
    editor.selectionEnd = 2.0;
    editor.fadeIn = 0.1;
    editor.fadeOut = 0.2;
    editor.semitones = 1.0;
    editor.mode = 0;

    VariationParams params;
    // A prompt of blanks counts as empty: the automatic prompt replaces it and the flag turns
    // true, whatever the caller passed.
    params.prompt = "   ";
    params.promptIsAuto = false;
    params.amount = 5;
    params.count = 12;
    params.targetKey = 0; // source in A: up three semitones

    auto job = VariationRequest::buildJob (source, file, params, editor, 1'700'000'123'456LL, -42);
    EXPECT_EQ (job.sampleId, 7);
    EXPECT_EQ (job.params.prompt, "kick one-shot A punchy");
    EXPECT_TRUE (job.params.promptIsAuto);
    EXPECT_EQ (job.params.amount, 4);
    EXPECT_EQ (job.params.count, 8);
    // The time is passed in milliseconds and stored in whole seconds, with the remaining 456 ms
    // cut off.
    EXPECT_EQ (job.createdAt, 1'700'000'123LL);
    EXPECT_EQ (job.seed, -42);
    EXPECT_EQ (job.categoryName, "kick");
    EXPECT_EQ (job.musicalKey, "A");
    EXPECT_EQ (job.sourceKeyInt, 9);
    EXPECT_TRUE (job.render.reverse);
    EXPECT_FLOAT_EQ (job.render.gain, 0.5f);
    EXPECT_DOUBLE_EQ (job.render.startSec, 0.5);
    EXPECT_DOUBLE_EQ (job.render.endSec, 2.0);
    EXPECT_DOUBLE_EQ (job.render.fadeOutSec, 0.2);
    // The editor's 1 semitone and the 3 from A up to C add up, because both are pitch changes in
    // this mode.
    EXPECT_DOUBLE_EQ (job.render.semitones, 4.0);
    EXPECT_EQ (job.render.mode, 2); // varispeed becomes pitch-shift

    // A key set by hand is the source's key, for the helper and the transpose.
    auto manualKey = source;
    manualKey.manualKey = 11;
    const auto keyed = VariationRequest::buildJob (manualKey, file, params, editor, 0, 0);
    EXPECT_EQ (keyed.musicalKey, "B");
    EXPECT_EQ (keyed.sourceKeyInt, 11);
    EXPECT_DOUBLE_EQ (keyed.render.semitones, 2.0); // B up to C, with the editor's 1

    // A prompt with words keeps its blanks and the caller's flag.
    params.prompt = "  airy pad  ";
    editor.mode = 1;
    job = VariationRequest::buildJob (source, file, params, editor, 0, 0);
    EXPECT_EQ (job.params.prompt, "  airy pad  ");
    EXPECT_FALSE (job.params.promptIsAuto);
    EXPECT_EQ (job.render.mode, 1); // time-stretch stays
    // Its semitones are a tempo: the key's three go to the pitch on top.
    EXPECT_DOUBLE_EQ (job.render.semitones, 1.0);
    EXPECT_DOUBLE_EQ (job.render.transposeSemitones, 3.0);

    // Another path for the same id, or another sample: the neutral snapshot.
    editor.loadedPath = "/lib/other.wav";
    job = VariationRequest::buildJob (source, file, params, editor, 0, 0);
    // The id still matches here and only the path differs, which is enough to discard every edit.
    // The 3 semitones below come from the key alone, and mode 2 replaces the editor's 1.
    EXPECT_FALSE (job.render.reverse);
    EXPECT_DOUBLE_EQ (job.render.endSec, 0.0);
    EXPECT_DOUBLE_EQ (job.render.semitones, 3.0);
    EXPECT_EQ (job.render.mode, 2);
}

TEST (ControllersVariationRequest, KeysAndStagingFoldersAreUniqueWithinOneSecond)
{
    const auto source = record (1, false, 0, -1, "", "");
    std::set<juce::int64> keys;
    std::set<juce::String> folders;
    for (int i = 0; i < 5; ++i)
    {
        // All five jobs share one creation time and differ only in the seed, so neither the key
        // nor the folder name may rest on the clock alone.
        auto job = VariationRequest::buildJob (source, juce::File ("/lib/Kick 01.wav"), {}, {}, 1'700'000'000'000LL, i);
        keys.insert (job.jobKey);
        const auto folder = VariationRequest::createStagingFolder (job);
        ASSERT_TRUE (folder.isDirectory());
        EXPECT_EQ (folder.getParentDirectory(), VariationRequest::getStagingRoot());
        EXPECT_TRUE (folder.getFileName().startsWith ("var-"));
        folders.insert (folder.getFullPathName());
    }
    // A set drops duplicates, so a size of five proves that no value was repeated.
    EXPECT_EQ (keys.size(), 5u);
    EXPECT_EQ (folders.size(), 5u);
}

TEST (ControllersVariationRequest, StableSourceKeyFollowsTheFile)
{
    const auto folder = makeTempFolder ("source-key");
    const auto file = folder.getChildFile ("a.wav");
    file.replaceWithText ("abc");
    const auto key = VariationRequest::computeStableSourceKey (file);
    EXPECT_EQ (key.length(), 24);
    EXPECT_TRUE (key.containsOnly ("0123456789abcdef"));
    // Asking again for an untouched file must give the same key, otherwise it could not identify
    // the source across calls.
    EXPECT_EQ (VariationRequest::computeStableSourceKey (file), key);

    // Path and content stay the same, so the modification time alone must change the key. A step
    // of five seconds shows even on file systems with coarse timestamps.
    file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
    EXPECT_NE (VariationRequest::computeStableSourceKey (file), key);
    // Anything that is not an existing regular file gives an empty key rather than a hash.
    EXPECT_EQ (VariationRequest::computeStableSourceKey (folder), "");
    EXPECT_EQ (VariationRequest::computeStableSourceKey (folder.getChildFile ("missing.wav")), "");
    EXPECT_EQ (VariationRequest::computeStableSourceKey (juce::File()), "");
}
