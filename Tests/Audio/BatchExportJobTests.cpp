// Batch export: per-item results, formats and depths decoded back, never-overwrite naming,
// failures and cancellation.
#include "Audio/AudioFileOpener.h"
#include "Audio/BatchExportJob.h"
#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"
#include "Platform/NoReplaceExport.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using velto::test::FixtureFormat;
using velto::test::FixtureSpec;
using Item = BatchExportJob::ItemResult;

namespace
{
constexpr double rate = 44100.0;

// Gives a test its own temp folder with a source folder, an output folder and a database. A test
// usually writes a fixture with addSample, which enrols its path and yields an id, then hands ids
// and settings to run and checks the returned Summary against the files on disk.
class AudioBatchExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AudioFileOpener::registerFormats (formats);
        // Kept apart from the formats the job uses, so written headers are judged by JUCE's stock
        // readers. A mistake shared by the job and its own readers would otherwise cancel out.
        headerFormats.registerBasicFormats();
        folder = velto::test::makeTempFolder ("export");
        sources = folder.getChildFile ("sources");
        destination = folder.getChildFile ("out");
        ASSERT_TRUE (sources.createDirectory());
        ASSERT_TRUE (destination.createDirectory());
        database = std::make_unique<DatabaseManager> (folder.getChildFile ("velto.db"));
    }

    // Writes a 0.25 s sine and enrols it; returns its id.
    int addSample (const juce::String& name, FixtureSpec spec, double seconds = 0.25, float level = 0.5f)
    {
        const auto file = sources.getChildFile (name);
        // EXPECT rather than ASSERT here and in enrol, because gtest's ASSERT macros return
        // nothing and so cannot be used in a function that returns a value.
        EXPECT_TRUE (velto::test::writeMono (file, velto::test::sine (440.0, seconds, spec.sampleRate, level), spec));
        return enrol (file.getFullPathName());
    }

    // Inserts a path as a database row without looking at what it points to, which lets the tests
    // enrol junk and even a folder. A path that cannot be looked up afterwards comes back as -1.
    int enrol (const juce::String& path)
    {
        EXPECT_EQ (database->insertSampleBatch ({ path }), 1);
        return database->getSampleIdByFilepath (path).value_or (-1);
    }

    // Runs one job from start to finish and turns its callback into a return value. The output
    // folder is whatever destination holds at the time of the call, so a test may reassign that
    // member first.
    BatchExportJob::Summary run (const std::vector<int>& ids, BatchExportSettings settings,
                                 std::vector<int>* progressDone = nullptr)
    {
        // Declared before the job, so it is destroyed after it: onFinished writes through a
        // reference to this variable.
        std::optional<BatchExportJob::Summary> result;
        BatchExportJob job (*database, formats, ids, destination, settings);
        job.onProgress = [progressDone] (int done, int total, const Item&)
        {
            // Packs both numbers into one int so a whole sequence can be compared at once: item 2
            // of 6 becomes 2006. This stays unambiguous while total is below 1000.
            if (progressDone != nullptr)
                progressDone->push_back (done * 1000 + total);
        };
        job.onFinished = [&result] (const BatchExportJob::Summary& s) { result = s; };
        job.startThread();
        EXPECT_TRUE (velto::test::pumpUntil ([&] { return result.has_value(); }, 20000));
        // If the wait ran out, the EXPECT above has already failed the test and the caller gets a
        // default Summary.
        return result.value_or (BatchExportJob::Summary {});
    }

    // The written header as JUCE's own readers report it (no samples are decoded here: the
    // sound is read back as the program reads it).
    std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::File& file)
    {
        return std::unique_ptr<juce::AudioFormatReader> (headerFormats.createReaderFor (file));
    }

    // Names of the .part files still in the destination. An empty list shows that no temporary
    // output was left behind after success, failure or cancellation.
    juce::StringArray leftovers() const
    {
        juce::StringArray names;
        for (const auto& f : destination.findChildFiles (juce::File::findFiles, false, "*.part"))
            names.add (f.getFileName());
        return names;
    }

    juce::AudioFormatManager formats, headerFormats;
    juce::File folder, sources, destination;
    // Held by pointer because the database path is not known until SetUp has made the temp folder.
    std::unique_ptr<DatabaseManager> database;
};

float peakOf (const juce::AudioBuffer<float>& b) { return b.getNumSamples() > 0 ? b.getMagnitude (0, b.getNumSamples()) : 0.0f; }
} // namespace

TEST_F (AudioBatchExportTest, EveryFormatAndDepthIsWrittenWithAMatchingHeader)
{
    // bitDepth is what the job is asked for and expectedBits what the header must report. The two
    // differ where "as source" (0) or a depth the writer lacks is resolved. An expectedBits of -1
    // skips the depth check.
    struct Case
    {
        const char* source;
        FixtureSpec spec;
        int format, bitDepth;
        const char* expectedName;
        int expectedBits;
        bool expectFloat;
    };
    // As the expected names show, format 0 keeps the source's type, 1 is WAV, 2 AIFF, 3 FLAC and 4
    // Ogg. Depth 33 asks for 32-bit float.
    const Case cases[] = {
        { "a16.wav", { rate, 1, 16, FixtureFormat::wav }, 3, 0, "a16.flac", 24, false },  // FLAC "as source" is 24-bit
        { "b24.wav", { rate, 1, 24, FixtureFormat::wav }, 2, 32, "b24.aiff", 24, false }, // no 32-bit AIFF writer
        { "c16.wav", { rate, 1, 16, FixtureFormat::wav }, 1, 33, "c16.wav", 32, true },   // 32-bit float
        { "d16.aiff", { rate, 1, 16, FixtureFormat::aiff }, 0, 24, "d16.aiff", 24, false },
        { "e16.flac", { rate, 1, 16, FixtureFormat::flac }, 3, 16, "e16.flac", 16, false },
        { "f16.flac", { rate, 1, 16, FixtureFormat::flac }, 0, 32, "f16.flac", 24, false }, // no 32-bit FLAC writer
        { "g32.wav", { rate, 1, 32, FixtureFormat::wav }, 2, 0, "g32.aiff", 24, false },
        { "h.ogg", { rate, 1, 16, FixtureFormat::ogg }, 1, 16, "h.wav", 16, false },
        { "i24.aiff", { rate, 1, 24, FixtureFormat::aiff }, 4, 0, "i24.ogg", -1, true }, // the Vorbis reader gives floats
        { "j24.flac", { rate, 1, 24, FixtureFormat::flac }, 1, 0, "j24.wav", 24, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.source);
        const int id = addSample (c.source, c.spec);
        // The settings are format, bit depth, sample rate and channel count, in that order. Zero
        // in the last two keeps the source's values, which the rate and channel checks below
        // confirm.
        const auto summary = run ({ id }, { c.format, c.bitDepth, 0.0, 0 });
        ASSERT_EQ (summary.items.size(), 1u);
        const auto& item = summary.items[0];
        EXPECT_EQ (item.status, Item::Exported) << item.message;
        EXPECT_EQ (item.fileName, c.source);
        EXPECT_EQ (summary.exported, 1);
        const juce::File out (item.outputPath);
        EXPECT_EQ (out.getFileName(), c.expectedName);
        EXPECT_EQ (out.getParentDirectory(), destination);

        auto reader = readerFor (out);
        ASSERT_NE (reader, nullptr);
        if (c.expectedBits > 0)
            EXPECT_EQ ((int) reader->bitsPerSample, c.expectedBits);
        EXPECT_EQ (reader->usesFloatingPointData, c.expectFloat);
        EXPECT_EQ (reader->sampleRate, rate);
        EXPECT_EQ (reader->numChannels, 1u);
        // Closes the file before it is opened again and deleted; on Windows an open handle could
        // make the deletion fail.
        reader.reset();

        // The sound survives: 0.25 s of a 0.5 sine (lossy Ogg and 16-bit steps stay within 0.05).
        double decodedRate = 0.0;
        const auto decoded = velto::test::readAudioFile (out, &decodedRate);
        // 0.25 s at 44100 Hz is 11025 frames. The lossless formats must match that exactly, while
        // Ogg may differ by up to 2048 frames.
        EXPECT_NEAR (decoded.getNumSamples(), (int) (0.25 * rate), c.format == 4 ? 2048 : 0);
        EXPECT_NEAR (peakOf (decoded), 0.5f, 0.05f);
        EXPECT_TRUE (out.deleteFile());
    }
    EXPECT_TRUE (leftovers().isEmpty());
}

// With default settings and no edits there is nothing to render, so the bytes must be identical
// and not merely sound alike. The stereo 24-bit source would show up a needless re-encode that
// changed the header or the samples.
TEST_F (AudioBatchExportTest, UneditedSourceAsSourceIsCopiedByteForByte)
{
    const int id = addSample ("Kick 01.WAV", { rate, 2, 24, FixtureFormat::wav });
    const auto summary = run ({ id }, {});
    ASSERT_EQ (summary.items.size(), 1u);
    const juce::File out (summary.items[0].outputPath);
    // The stem is kept as it is, but the extension comes out in lower case even for a plain copy.
    EXPECT_EQ (out.getFileName(), "Kick 01.wav");
    juce::MemoryBlock a, b;
    ASSERT_TRUE (sources.getChildFile ("Kick 01.WAV").loadFileAsData (a));
    ASSERT_TRUE (out.loadFileAsData (b));
    EXPECT_TRUE (a == b);
}

TEST_F (AudioBatchExportTest, MixedSetGivesOneResultPerIdAndAMatchingSummary)
{
    const int good = addSample ("good.wav", {});
    const int gone = addSample ("gone.wav", {});
    // Deleted after enrolling, so the row remains while its file is gone.
    ASSERT_TRUE (sources.getChildFile ("gone.wav").deleteFile());
    const auto junk = sources.getChildFile ("junk.wav");
    ASSERT_TRUE (velto::test::writeNonAudio (junk));
    const int unreadable = enrol (junk.getFullPathName());
    // This path exists on disk but is a folder, and the table below expects it to count as
    // missing, just like a deleted file.
    const int folderId = enrol (sources.getFullPathName());
    const int loud = addSample ("loud.wav", { rate, 1, 24, FixtureFormat::wav }, 0.5, 0.1f);
    // Saved edits are read by sample id when the job runs, so they must be stored before run is
    // called.
    SampleEditStateRepository::EditState edit;
    edit.hasEdits = true;
    edit.gainDb = 20.0; // ten times, limited to four
    edit.selectionStart = 0.1;
    edit.selectionEnd = 0.3;
    database->editStates.saveEditState (loud, edit);
    // An id that no row was inserted for, unlike the deleted file above, whose row is still there.
    const int noRow = 987654;

    std::vector<int> progress;
    const auto summary = run ({ good, gone, unreadable, noRow, folderId, loud }, { 1, 24, 0.0, 0 }, &progress);

    ASSERT_EQ (summary.items.size(), 6u);
    // A null message means the exact text is not fixed by this test and just has to be non-empty.
    struct Expect { int id; const char* name; int status; const char* message; };
    const Expect expected[] = {
        { good, "good.wav", Item::Exported, "" },
        { gone, "gone.wav", Item::Missing, "File not found on disk" },
        { unreadable, "junk.wav", Item::Failed, nullptr },
        { noRow, "", Item::Missing, "No path on record" },
        { folderId, "sources", Item::Missing, "File not found on disk" },
        { loud, "loud.wav", Item::Exported, "" },
    };
    // Results must come in the order of the ids passed to run, whatever happened to the items
    // before them.
    for (size_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (i);
        const auto& item = summary.items[i];
        EXPECT_EQ (item.sampleId, expected[i].id);
        EXPECT_EQ (item.fileName, expected[i].name);
        EXPECT_EQ (item.status, expected[i].status);
        if (expected[i].message != nullptr)
            EXPECT_EQ (item.message, expected[i].message);
        else
            EXPECT_TRUE (item.message.isNotEmpty()); // the renderer's reason
        // Checked in both directions: an exported item must name its output, and an item that was
        // not exported must leave the path empty.
        EXPECT_EQ (item.outputPath.isNotEmpty(), item.status == Item::Exported);
    }
    EXPECT_EQ (summary.exported, 2);
    EXPECT_EQ (summary.missing, 3);
    EXPECT_EQ (summary.failed, 1);
    EXPECT_EQ (summary.cancelled, 0);
    // Missing and failed items advance the progress too, so the count runs from 1 to 6 without
    // gaps.
    EXPECT_EQ (progress, (std::vector<int> { 1006, 2006, 3006, 4006, 5006, 6006 }));

    // The edit applies: 0.2 s selection, gain limited to 4 (0.1 * 4 = 0.4).
    const auto decoded = velto::test::readAudioFile (juce::File (summary.items[5].outputPath));
    // The selection from 0.1 to 0.3 s is 8820 frames at 44100 Hz. Two frames of slack allow for
    // rounding at its ends.
    EXPECT_NEAR (decoded.getNumSamples(), (int) (0.2 * rate), 2);
    EXPECT_NEAR (peakOf (decoded), 0.4f, 0.01f);
    EXPECT_TRUE (leftovers().isEmpty());
}

TEST_F (AudioBatchExportTest, ExistingFilesAreNeverReplaced)
{
    const int id = addSample ("tone.wav", {});
    const auto taken = destination.getChildFile ("tone.wav");
    // Plain text under a .wav name is enough, since what matters is that the name is taken.
    // Reading the text back later proves the file was not touched.
    ASSERT_TRUE (taken.replaceWithText ("keep me"));

    // The same id twice in one run makes the second item step around the first one's fresh output
    // as well as the older file: tone.wav is taken, then tone(2).wav, so it lands on tone(3).wav.
    const auto first = run ({ id, id }, {});
    ASSERT_EQ (first.exported, 2);
    EXPECT_EQ (juce::File (first.items[0].outputPath).getFileName(), "tone(2).wav");
    EXPECT_EQ (juce::File (first.items[1].outputPath).getFileName(), "tone(3).wav");
    EXPECT_EQ (taken.loadFileAsString(), "keep me");

    // Encoded output follows the same rule.
    const auto flac = run ({ id }, { 3, 0, 0.0, 0 });
    ASSERT_EQ (flac.exported, 1);
    // A taken tone.wav does not block tone.flac, because the name is compared with its extension.
    // The number appears on the second FLAC run, once tone.flac itself exists.
    EXPECT_EQ (juce::File (flac.items[0].outputPath).getFileName(), "tone.flac");
    const auto again = run ({ id }, { 3, 0, 0.0, 0 });
    EXPECT_EQ (juce::File (again.items[0].outputPath).getFileName(), "tone(2).flac");
}

TEST_F (AudioBatchExportTest, FreeNamesCountOnFromBracketedNumbersAndSkipDanglingLinks)
{
    // existing lists the files put in a new folder before a free name is asked for. A stem ending
    // in a bracketed number counts on from it, so take(3) gives take(4). "(v2)" is not a plain
    // number, so it stays and gains its own "(2)".
    struct Case { const char* stem; std::vector<const char*> existing; const char* expected; };
    const Case cases[] = {
        { "a", {}, "a.wav" },
        { "a", { "a.wav" }, "a(2).wav" },
        { "a", { "a.wav", "a(2).wav" }, "a(3).wav" },
        { "take(3)", { "take(3).wav" }, "take(4).wav" },
        { "x (v2)", { "x (v2).wav" }, "x (v2)(2).wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stem);
        const auto dir = velto::test::makeTempFolder ("names");
        for (auto* name : c.existing)
            ASSERT_TRUE (dir.getChildFile (name).replaceWithText ("x"));
        EXPECT_EQ (NoReplaceExport::nextFreeChild (dir, c.stem, ".wav").getFileName(), c.expected);
    }

    const auto dir = velto::test::makeTempFolder ("links");
    // Makes b.wav a link to a target that was never created. A check that follows links would find
    // nothing there and call b.wav free, yet the name is in use, so b(2).wav is expected.
    ASSERT_TRUE (dir.getChildFile ("nowhere").createSymbolicLink (dir.getChildFile ("b.wav"), true));
    EXPECT_EQ (NoReplaceExport::nextFreeChild (dir, "b", ".wav").getFileName(), "b(2).wav");
}

TEST_F (AudioBatchExportTest, UnwritableDestinationIsReportedPerItem)
{
    const int id = addSample ("tone.wav", {});
    // Points run at a folder that is never created. Both the plain copy and the encoded path must
    // then fail as item results.
    destination = folder.getChildFile ("missing-folder");
    const auto copy = run ({ id }, {});
    const auto flac = run ({ id }, { 3, 0, 0.0, 0 });
    EXPECT_EQ (copy.items[0].status, Item::Failed);
    // The copy path reports with the same wording as the encoder, and the message names the
    // intended output file rather than the source.
    EXPECT_EQ (copy.items[0].message, "Encode failed (could not write tone.wav)");
    EXPECT_EQ (flac.items[0].message, "Encode failed (could not write tone.flac)");
    EXPECT_EQ (flac.failed, 1);
    // The job must not create the destination folder itself.
    EXPECT_FALSE (destination.exists());
}

TEST_F (AudioBatchExportTest, ExtensionAndDepthChoices)
{
    // These paths are used for their extensions; no test file is written at them. The last
    // argument of outputExtension tells whether the data will be encoded (true) or copied as it is
    // (false).
    const juce::File mp3 ("/s/a.mp3"), wav ("/s/b.WAV"), bare ("/s/c"), aif ("/s/d.aif");
    EXPECT_EQ (BatchExportJob::outputExtension (0, mp3, true), ".wav"); // encoded data is WAV
    EXPECT_EQ (BatchExportJob::outputExtension (0, mp3, false), ".mp3"); // a plain copy keeps its name
    EXPECT_EQ (BatchExportJob::outputExtension (0, wav, true), ".wav");
    EXPECT_EQ (BatchExportJob::outputExtension (0, bare, false), ".wav");
    // With format 0 the source's own spelling .aif is kept, whereas an explicit AIFF request gives
    // .aiff.
    EXPECT_EQ (BatchExportJob::outputExtension (0, aif, true), ".aif");
    EXPECT_EQ (BatchExportJob::outputExtension (2, mp3, true), ".aiff");
    EXPECT_EQ (BatchExportJob::outputExtension (4, wav, true), ".ogg");

    // requested is the depth setting and input the depth of the audio to be encoded; expected is
    // the depth the writer is given.
    struct Case { int format; const juce::File* source; int requested, input, expected; };
    // With 0 requested, WAV rounds the input up to a depth it writes: 8 becomes 16 and 20 becomes
    // 24. AIFF and FLAC turn a request for 32 into 24, and FLAC answers 0 with 24 even for 16-bit
    // input. Ogg gives 16 although 24 was asked for.
    const Case cases[] = {
        { 1, &wav, 0, 8, 16 }, { 1, &wav, 0, 20, 24 }, { 1, &wav, 0, 32, 32 }, { 1, &wav, 33, 16, 32 },
        { 2, &wav, 32, 16, 24 }, { 0, &aif, 33, 16, 24 }, { 3, &wav, 0, 16, 24 }, { 3, &wav, 16, 24, 16 },
        { 3, &wav, 32, 24, 24 }, { 4, &wav, 24, 24, 16 }, { 0, &mp3, 0, 24, 24 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (BatchExportJob::encodedBitDepth (c.format, *c.source, c.requested, c.input), c.expected)
            << c.format << " " << c.requested << " " << c.input;
}

TEST_F (AudioBatchExportTest, CancelMidwayMarksTheRestAndLeavesNoPartialFile)
{
    // The cancel comes once the third sample has begun rendering (it is long and resampled),
    // so it lands inside that item rather than between two.
    std::vector<int> ids { addSample ("s1.wav", {}), addSample ("s2.wav", {}),
                           addSample ("s3.wav", { rate, 2, 24, FixtureFormat::wav }, 90.0),
                           addSample ("s4.wav", {}), addSample ("s5.wav", {}) };
    std::optional<BatchExportJob::Summary> result;
    // FLAC at 24 bits and 48000 Hz. The 44100 Hz third sample therefore has to be resampled, which
    // adds to the time in which the cancel can take effect.
    BatchExportJob job (*database, formats, ids, destination, { 3, 24, 48000.0, 0 });
    job.onFinished = [&result] (const BatchExportJob::Summary& s) { result = s; };
    const int third = ids[2];
    // The hook is a static member shared by all jobs, and this one holds a reference to the local
    // job. Setting the flag from inside it ties the cancel to a known item instead of to timing.
    BatchExportJob::testHookRenderStarting = [&job, third] (int sampleId)
    {
        if (sampleId == third)
            job.cancelRequested = true;
    };
    job.startThread();
    const bool finished = velto::test::pumpUntil ([&] { return result.has_value(); }, 20000);
    // Cleared before the ASSERT below, which returns from the test on failure and would leave
    // later jobs calling a hook with a dangling reference.
    BatchExportJob::testHookRenderStarting = nullptr;
    ASSERT_TRUE (finished);

    const auto& items = result->items;
    ASSERT_EQ (items.size(), 5u);
    EXPECT_EQ (items[0].status, Item::Exported);
    EXPECT_EQ (items[1].status, Item::Exported);
    EXPECT_EQ (items[2].status, Item::Cancelled);
    // The flag is raised as rendering starts, but the job may notice it in either stage, so both
    // messages are accepted.
    EXPECT_TRUE (items[2].message == "Cancelled during render" || items[2].message == "Cancelled during encode")
        << items[2].message;
    EXPECT_EQ (items[2].fileName, "s3.wav");
    // Items the job never began still get a result with their id, but no file name.
    for (size_t i = 3; i < 5; ++i)
    {
        EXPECT_EQ (items[i].status, Item::Cancelled);
        EXPECT_EQ (items[i].message, "Cancelled before render");
        EXPECT_TRUE (items[i].fileName.isEmpty());
        EXPECT_EQ (items[i].sampleId, ids[i]);
    }
    EXPECT_EQ (result->exported, 2);
    // The interrupted item and the two that never started are all counted: 1 + 2 = 3.
    EXPECT_EQ (result->cancelled, 3);
    EXPECT_FALSE (destination.getChildFile ("s3.flac").exists());
    EXPECT_TRUE (leftovers().isEmpty());
}

// Leaves onProgress unset, which run never does, to show that the job works through its items and
// still delivers the summary without it.
TEST_F (AudioBatchExportTest, SummaryIsPostedWithoutProgressCallback)
{
    const int id = addSample ("tone.wav", {});
    std::optional<BatchExportJob::Summary> result;
    {
        // The inner block destroys the job before the result is checked, so the summary must stand
        // on its own as a copy.
        BatchExportJob job (*database, formats, { id, id }, destination, {});
        job.onFinished = [&result] (const BatchExportJob::Summary& s) { result = s; };
        job.startThread();
        ASSERT_TRUE (velto::test::pumpUntil ([&] { return result.has_value(); }, 20000));
    }
    EXPECT_EQ (result->exported, 2);
}

TEST_F (AudioBatchExportTest, ChannelCountsAWriterCannotTakeAreReportedNotWritten)
{
    // JUCE's readers here: the program's own reader opens at most 8 channels, so it cannot
    // read back a 9-channel intermediate (no FLAC is decoded in this test).
    formats.clearFormats();
    formats.registerBasicFormats();
    const int id = addSample ("tone.wav", {});
    // Vorbis and FLAC stop at 8 channels; WAV takes 9.
    const auto flac = run ({ id }, { 3, 0, 0.0, 9 });
    ASSERT_EQ (flac.items.size(), 1u);
    // The writer's refusal of 9 channels must surface as a failed item with the usual write
    // message, not as an empty or shortened file.
    EXPECT_EQ (flac.items[0].status, Item::Failed);
    EXPECT_EQ (flac.items[0].message, "Encode failed (could not write tone.flac)");
    const auto wav = run ({ id }, { 1, 16, 0.0, 9 });
    // The extra text shows the job's own reason on failure, and checks for an empty list first so
    // that printing it cannot index past the end.
    ASSERT_EQ (wav.exported, 1) << (wav.items.empty() ? juce::String() : wav.items[0].message);
    auto reader = readerFor (juce::File (wav.items[0].outputPath));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 9u);
    EXPECT_FALSE (destination.getChildFile ("tone.flac").exists());
    EXPECT_TRUE (leftovers().isEmpty());
}
