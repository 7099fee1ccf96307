// The variation importer on temporary folders: format conversion, names and collisions,
// confinement to the staging folder, enrolment and lineage.
#include "Controllers/VariationImporter.h"
#include "Controllers/VariationRequest.h"
#include "Support/VariationFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

namespace
{
using namespace velto::test;

// Builds a sine wave rather than a straight ramp: it starts at 0, swings between plus and minus
// scale and repeats about every 126 frames (2 pi / 0.05). The values are the same on each run, so
// a test can compare the audio before and after a move.
std::vector<float> ramp (int frames, float scale = 0.5f)
{
    std::vector<float> v ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        v[(size_t) i] = scale * std::sin ((float) i * 0.05f);
    return v;
}

// Writes a test file whose channels differ only in level: 0.2 for channel 0, 0.3 for channel 1, up
// to 0.5 for channel 3. A swapped, dropped or averaged channel therefore shows up in the samples.
// A failed write is reported but does not stop the test, because the check is an EXPECT.
juce::File writeStaged (const juce::File& file, int channels, double rate, int bits, int frames,
                        FixtureFormat format = FixtureFormat::wav)
{
    std::vector<std::vector<float>> data;
    for (int c = 0; c < channels; ++c)
        data.push_back (ramp (frames, 0.2f + 0.1f * (float) c));
    FixtureSpec spec;
    spec.sampleRate = rate;
    spec.channels = channels;
    spec.bitsPerSample = bits;
    spec.format = format;
    EXPECT_TRUE (writeAudioFile (file, data, spec));
    return file;
}

// A job ready to import: its staging folder and the export folder sit side by side in one
// temporary folder, next to the library's database. Nothing is staged at first; tests call stage()
// for each output the job should report.
struct StagedJob
{
    StagedJob()
    {
        job.sampleId = 18;
        // In hex, 4096 is 0x1000 and the sample id 18 is 0x12; together they give the 00001012
        // that the tests below expect in the exported names. Changing either value means changing
        // those names.
        job.createdAt = 4096;
        job.sourcePath = "/lib/Kick 01.aif";
        job.sourceName = "Kick 01.aif";
        job.stagingDir = folder.getChildFile ("var-test");
        job.stagingDir.createDirectory();
        exportFolder.createDirectory();
    }

    // Writes a stereo 16-bit file and reports it in the job, so the order of calls is the order of
    // outputFiles. A file that should lie in staging without being reported must be written
    // another way.
    juce::File stage (const juce::String& name)
    {
        auto file = writeStaged (job.stagingDir.getChildFile (name), 2, 44100.0, 16, 2000);
        job.outputFiles.add (file.getFullPathName());
        return file;
    }

    // Counts files whose name starts with a dot. The search flag asks for files without leaving
    // hidden ones out, so a temporary file left behind by a conversion is counted.
    int hiddenFilesInExport() const
    {
        int n = 0;
        for (auto& f : exportFolder.findChildFiles (juce::File::findFiles, false, "*"))
            n += f.getFileName().startsWith (".") ? 1 : 0;
        return n;
    }

    // Members are built in the order declared: the export folder and the database path are derived
    // from this folder, and the importer is built on the database. This one has to stay first and
    // the importer after the database.
    juce::File folder = makeTempFolder ("import");
    juce::File exportFolder = folder.getChildFile ("Export");
    VariationJob job;
    DatabaseManager database { folder.getChildFile ("library.db") };
    VariationImporter importer { database };
};
} // namespace

TEST (ControllersVariationImporter, MatchingFilesMoveUnchangedAndOthersAreConverted)
{
    const auto folder = makeTempFolder ("convert");
    {
        // Rate, bit depth and channel count all equal the ones requested below, so the file has to
        // arrive byte for byte, header included, and the staged one has to be gone.
        const auto staged = writeStaged (folder.getChildFile ("same.wav"), 2, 44100.0, 24, 3000);
        juce::MemoryBlock before;
        staged.loadFileAsData (before);
        const auto target = folder.getChildFile ("same-out.wav");
        ASSERT_TRUE (VariationImporter::applyExportFormatAndMove (staged, target, 44100.0, 24, 2));
        juce::MemoryBlock after;
        target.loadFileAsData (after);
        EXPECT_EQ (before, after);
        EXPECT_FALSE (staged.exists());
    }
    {
        const auto staged = writeStaged (folder.getChildFile ("fast.wav"), 1, 48000.0, 16, 1000);
        const auto target = folder.getChildFile ("slow.wav");
        ASSERT_TRUE (VariationImporter::applyExportFormatAndMove (staged, target, 44100.0, 16, 1));
        double rate = 0;
        const auto audio = readAudioFile (target, &rate);
        EXPECT_EQ (rate, 44100.0);
        // The exact length is 918.75 frames, and the last partial frame is kept, not cut off.
        EXPECT_EQ (audio.getNumSamples(), 919); // ceil (1000 / (48000 / 44100))
    }

    // The pairs cover a fold to mono, mono spread over two channels, surplus channels, and more
    // channels than the source has.
    struct ChannelCase { int from, to; };
    for (auto c : { ChannelCase { 2, 1 }, ChannelCase { 1, 2 }, ChannelCase { 4, 2 }, ChannelCase { 2, 4 } })
    {
        const auto staged = writeStaged (folder.getChildFile ("ch.wav"), c.from, 44100.0, 32, 500);
        const auto original = readAudioFile (staged);
        // Each case needs a target name of its own, since a target that already exists is refused.
        const auto target = folder.getChildFile ("ch-" + juce::String (c.from) + "-" + juce::String (c.to) + ".wav");
        ASSERT_TRUE (VariationImporter::applyExportFormatAndMove (staged, target, 0.0, 32, c.to));
        const auto out = readAudioFile (target);
        ASSERT_EQ (out.getNumChannels(), c.to);
        // Steps through 14 frames, from 0 to 481. Frame 0 is zero in every channel of the sine, so
        // the later frames are the ones that tell the channels apart.
        for (int i = 0; i < 500; i += 37)
            for (int ch = 0; ch < c.to; ++ch)
            {
                // Stays 0 for a channel without a source: going from 2 to 4, channels 2 and 3 must
                // be silent. Going from 4 to 2 keeps the first two as they are, with no mixing,
                // while 2 to 1 takes the mean, so peaks of 0.2 and 0.3 become 0.25.
                float expected = 0.0f;
                if (c.to == 1)
                    expected = 0.5f * (original.getSample (0, i) + original.getSample (1, i));
                else if (c.from == 1)
                    expected = original.getSample (0, i);
                else if (ch < c.from)
                    expected = original.getSample (ch, i);
                // 32-bit targets get no dither: exact apart from float rounding.
                EXPECT_NEAR (out.getSample (ch, i), expected, 1.0e-6f) << c.from << "->" << c.to << " ch " << ch;
            }
    }

    {
        // A 16-bit target is dithered by at most one least significant bit.
        const auto staged = writeStaged (folder.getChildFile ("deep.wav"), 1, 44100.0, 32, 2000);
        const auto original = readAudioFile (staged);
        const auto target = folder.getChildFile ("shallow.wav");
        ASSERT_TRUE (VariationImporter::applyExportFormatAndMove (staged, target, 0.0, 16, 0));
        const auto out = readAudioFile (target);
        float worst = 0.0f;
        for (int i = 0; i < 2000; ++i)
            worst = juce::jmax (worst, std::abs (out.getSample (0, i) - original.getSample (0, i)));
        // Some difference must exist, or the samples never went down to 16 bits.
        EXPECT_GT (worst, 0.0f);
        // Below one LSB of dither plus below one LSB from JUCE's writer, which keeps the
        // top 16 bits of its 32-bit integers (truncation, not rounding).
        EXPECT_LT (worst, 2.0f / 32768.0f);
    }
    {
        // Another format under a ".wav" name is re-encoded, never renamed as it is.
        const auto staged = writeStaged (folder.getChildFile ("take.flac"), 2, 44100.0, 16, 800, FixtureFormat::flac);
        const auto target = folder.getChildFile ("from-flac.wav");
        // With rate, bits and channels all 0, the length must not change: 800 frames in, 800 out.
        ASSERT_TRUE (VariationImporter::applyExportFormatAndMove (staged, target, 0.0, 0, 0));
        EXPECT_EQ (readAudioFile (target).getNumSamples(), 800);
    }
    {
        // What is not audio is refused and stays where it was.
        const auto staged = folder.getChildFile ("noise.wav");
        writeNonAudio (staged);
        const auto target = folder.getChildFile ("refused.wav");
        EXPECT_FALSE (VariationImporter::applyExportFormatAndMove (staged, target, 44100.0, 16, 2));
        EXPECT_TRUE (staged.existsAsFile());
        EXPECT_FALSE (target.exists());
    }
    {
        // An existing target is never replaced.
        const auto staged = writeStaged (folder.getChildFile ("again.wav"), 2, 44100.0, 16, 100);
        const auto target = folder.getChildFile ("taken.wav");
        target.replaceWithText ("mine");
        // The request matches the staged file's own format, so no conversion is involved and the
        // existing target alone causes the refusal. Both files must come through it untouched.
        EXPECT_FALSE (VariationImporter::applyExportFormatAndMove (staged, target, 44100.0, 16, 2));
        EXPECT_EQ (target.loadFileAsString(), "mine");
        EXPECT_TRUE (staged.existsAsFile());
    }
}

// Covers the letter given to each output, then a whole move in which reports come out of order and
// some names are already taken.
TEST (ControllersVariationImporter, LettersOrderAndCollisions)
{
    struct LetterCase { int slot; const char* name; juce::juce_wchar letter; };
    // A letter after "var_", in either case, wins over the slot: slot 5 with var_c gives C.
    // Otherwise the slot counts, wrapped to 26 letters: 27 gives 1, so B, while -1 and -27 both
    // give 25, so Z. A digit or nothing after "var_" falls back to the slot, as var_7 in slot 2
    // gives C.
    const LetterCase letters[] = { { 0, "x.wav", 'A' }, { 27, "x.wav", 'B' }, { -1, "x.wav", 'Z' }, { -27, "x.wav", 'Z' },
                                   { 5, "var_c.wav", 'C' }, { 1, "VAR_b_take2.wav", 'B' }, { 2, "var_7.wav", 'C' },
                                   { 3, "var_.wav", 'D' }, { 0, "var_z.flac", 'Z' } };
    for (auto& c : letters)
        EXPECT_EQ (VariationImporter::slotLetter (c.slot, juce::File ("/s/" + juce::String (c.name))), c.letter) << c.name;

    StagedJob staged;
    // Reported as b, a, take, yet expected back as A, B, C: the result does not follow the order
    // of the reports. The file without a letter in its name comes third and gets C from that
    // place.
    staged.stage ("var_b.wav");
    staged.stage ("var_a.wav");
    staged.stage ("take.wav");
    const auto stem = juce::String ("Kick 01 - var 00001012 - ");
    // With both the plain name and "-1" taken, the first free name for A is "-2". B and C have no
    // clash and stay without a number.
    staged.exportFolder.getChildFile (stem + "A.wav").replaceWithText ("old");
    staged.exportFolder.getChildFile (stem + "A-1.wav").replaceWithText ("old");

    juce::StringArray moved, movedLetters;
        const auto result = staged.importer.moveStagedFiles (staged.job, staged.exportFolder, moved, movedLetters, 0.0, 0, 0);
    ASSERT_TRUE (result.ok) << result.code;
    EXPECT_EQ (movedLetters, juce::StringArray ({ "A", "B", "C" }));
    ASSERT_EQ (moved.size(), 3);
    EXPECT_EQ (juce::File (moved[0]).getFileName(), stem + "A-2.wav");
    EXPECT_EQ (juce::File (moved[1]).getFileName(), stem + "B.wav");
    EXPECT_EQ (juce::File (moved[2]).getFileName(), stem + "C.wav");
    EXPECT_EQ (staged.exportFolder.getChildFile (stem + "A.wav").loadFileAsString(), "old");
    // Once every reported file has moved, the staging folder is removed too.
    EXPECT_FALSE (staged.job.stagingDir.exists());

    // Taken at completion after others: the letter comes from the place in the whole list.
    staged.job.stagingDir.createDirectory();
    // The earlier move took the staging folder away and the list still names files that have left
    // it, so both are set up again before staging one more.
    staged.job.outputFiles.clear();
    staged.stage ("take.wav");
    moved.clear();
    movedLetters.clear();
    // The last argument gives this file's place as 3, and A plus 3 is D, although it is the only
    // file reported in this call.
    ASSERT_TRUE (staged.importer.moveStagedFiles (staged.job, staged.exportFolder, moved, movedLetters, 0.0, 0, 0, { 3 }).ok);
    EXPECT_EQ (movedLetters, juce::StringArray ("D"));
}

TEST (ControllersVariationImporter, EveryNameTakenFailsTheItemAndKeepsTheFile)
{
    StagedJob staged;
    const auto file = staged.stage ("var_a.wav");
    const auto stem = juce::String ("Kick 01 - var 00001012 - A");
    staged.exportFolder.getChildFile (stem + ".wav").replaceWithText ("old");
    // Together with the plain name above, this uses up every numbered name the importer may try,
    // so no free one is left for letter A.
    for (int n = 1; n <= VariationImporter::maxNameNumber; ++n)
        staged.exportFolder.getChildFile (stem + "-" + juce::String (n) + ".wav").replaceWithText ("old");

    juce::StringArray moved, movedLetters;
        // A conversion is needed (mono), so a temporary file is written and must not stay.
    const auto result = staged.importer.moveStagedFiles (staged.job, staged.exportFolder, moved, movedLetters, 0.0, 0, 1);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.code, "move_failed");
    // The generated audio must outlive the failure, because the staged copy is the only one there
    // is.
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (moved.isEmpty());
    EXPECT_EQ (staged.hiddenFilesInExport(), 0);
    EXPECT_EQ (staged.exportFolder.getChildFile (stem + "-99.wav").loadFileAsString(), "old");
}

TEST (ControllersVariationImporter, ReportedPathsMustBeRegularFilesInsideStaging)
{
    StagedJob staged;
    const auto inside = staged.stage ("var_a.wav");
    const auto outside = writeStaged (staged.folder.getChildFile ("elsewhere.wav"), 2, 44100.0, 16, 100);
    // The link's own path lies inside staging but it leads to a file outside, so checking the path
    // text alone would accept it.
    const auto link = staged.job.stagingDir.getChildFile ("link.wav");
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto sub = staged.job.stagingDir.getChildFile ("sub");
    sub.createDirectory();
    const auto nested = writeStaged (sub.getChildFile ("n.wav"), 1, 44100.0, 16, 10);

    EXPECT_TRUE (VariationImporter::isStagedOutput (inside, staged.job.stagingDir));
    // Subfolders of staging count as inside, at least one level down.
    EXPECT_TRUE (VariationImporter::isStagedOutput (nested, staged.job.stagingDir));
    EXPECT_FALSE (VariationImporter::isStagedOutput (outside, staged.job.stagingDir));
    EXPECT_FALSE (VariationImporter::isStagedOutput (link, staged.job.stagingDir));
    // A folder is not an output, even though it exists inside staging.
    EXPECT_FALSE (VariationImporter::isStagedOutput (sub, staged.job.stagingDir));
    EXPECT_FALSE (VariationImporter::isStagedOutput (staged.job.stagingDir.getChildFile ("missing.wav"), staged.job.stagingDir));
    EXPECT_FALSE (VariationImporter::isStagedOutput (juce::File (staged.job.stagingDir.getFullPathName() + "-x/a.wav"),
                                                     staged.job.stagingDir));

        // Each case on a fresh staging folder: the first report that is not a staged output
    // wins over a missing export folder.
    struct Case { juce::String reported; juce::File exportFolder; const char* code; };
    const auto jobDir = staged.folder.getChildFile ("case");
    // The third case has both a missing file and a missing export folder and must report the file;
    // the fourth has a good file, so only there does the folder's code come through.
    const Case cases[] = {
        { outside.getFullPathName(), staged.exportFolder, "staging_missing" },
        { jobDir.getChildFile ("link.wav").getFullPathName(), staged.exportFolder, "staging_missing" },
        { jobDir.getChildFile ("missing.wav").getFullPathName(), staged.folder.getChildFile ("gone"), "staging_missing" },
        { jobDir.getChildFile ("var_a.wav").getFullPathName(), staged.folder.getChildFile ("gone"), "no_export_folder" },
    };
    for (auto& c : cases)
    {
        // Works on a copy, so the original job and its staging folder are still intact for the
        // last check of this test.
        auto job = staged.job;
        job.stagingDir = jobDir;
        jobDir.createDirectory();
        inside.copyFileTo (jobDir.getChildFile ("var_a.wav"));
        ::symlink (outside.getFullPathName().toRawUTF8(), jobDir.getChildFile ("link.wav").getFullPathName().toRawUTF8());
        job.outputFiles = juce::StringArray (c.reported);

        juce::StringArray moved, movedLetters;
        const auto result = staged.importer.moveStagedFiles (job, c.exportFolder, moved, movedLetters, 0.0, 0, 0);
        EXPECT_EQ (result.code, c.code);
        // Generated audio stays where it is for the caller to rescue.
        EXPECT_TRUE (jobDir.getChildFile ("var_a.wav").existsAsFile());
        // The link's target lies outside staging and must survive, whatever happens to the link.
        EXPECT_TRUE (outside.existsAsFile());
        // The next case creates the same link again, and symlink fails when the name already
        // exists.
        jobDir.deleteRecursively();
    }

    // Nothing reported: success, and the staging folder goes.
    auto empty = staged.job;
    empty.outputFiles.clear();
    juce::StringArray moved, movedLetters;
    EXPECT_TRUE (staged.importer.moveStagedFiles (empty, staged.exportFolder, moved, movedLetters, 0, 0, 0).ok);
    // The folder still held var_a.wav, link.wav and sub, so files that were not reported are
    // deleted along with it.
    EXPECT_FALSE (staged.job.stagingDir.exists());
}

// Follows two generated files from enrolment to lineage: a forced failure first, then a normal
// record, a source that has been deleted, and a set written before its members.
TEST (ControllersVariationImporter, ImportAndLineageInOneTransaction)
{
    VariationLibrary library;
    // Tags, loop flag and category are set to values that can be recognised later on the members,
    // which inherit them.
    const int source = library.addSample ("Kick 01.wav", "TAGS='kick', IS_LOOP=1, CATEGORY=7");
    auto generated = library.exportFolder.getChildFile ("Kick 01 - var x - A.wav");
    auto generatedB = library.exportFolder.getChildFile ("Kick 01 - var x - B.wav");
    writeMono (generated, sine (220.0, 0.2, 44100.0));
    writeMono (generatedB, sine (330.0, 0.2, 44100.0));

    VariationImporter importer (library.database);
    std::vector<int> ids;
    // An empty list is a success that yields no ids, not an error.
    EXPECT_TRUE (importer.importSamples ({}, ids).ok);
    EXPECT_TRUE (ids.empty());
    ASSERT_TRUE (importer.importSamples ({ generated.getFullPathName(), generatedB.getFullPathName() }, ids).ok);
    ASSERT_EQ (ids.size(), 2u);
    // Two files from the same folder must add a single folder row.
    EXPECT_EQ (library.value ("SELECT COUNT(*) FROM FOLDERS WHERE PATH='" + library.exportFolder.getFullPathName() + "';"), "1");

    VariationJob job;
    job.sampleId = source;
    job.sourceName = "Kick 01.wav";
    job.sourcePath = library.audioFolder.getChildFile ("Kick 01.wav").getFullPathName();
    job.createdAt = 1'700'000'000LL;
    job.params.prompt = "kick one-shot";

    // A member that cannot be written rolls the whole lineage back.
    ASSERT_TRUE (library.exec ("CREATE TRIGGER forced_failure BEFORE INSERT ON VARIATION_MEMBERS "
                               "BEGIN SELECT RAISE(ABORT, 'forced'); END;"));
    auto failed = importer.recordLineage (job, ids, { "A", "B" }, "v1");
    EXPECT_FALSE (failed.ok);
    EXPECT_EQ (failed.code, "lineage_failed");
    EXPECT_EQ (library.value ("SELECT COUNT(*) FROM VARIATION_SETS;"), "0");
    // The samples' tags are part of the same transaction, so the inherited tag must be gone as
    // well, not just the set.
    EXPECT_EQ (library.value ("SELECT COUNT(*) FROM SAMPLES WHERE TAGS LIKE '%variation%';"), "0");
    ASSERT_TRUE (library.exec ("DROP TRIGGER forced_failure;"));

    // One letter for two ids: the second member is still recorded, with an empty letter, which
    // gives the "0:A,1:" expected below.
    const auto result = importer.recordLineage (job, ids, { "A" }, "v1");
    ASSERT_TRUE (result.ok);
    const auto set = juce::String (result.setId);
    EXPECT_EQ (library.value ("SELECT CREATED_AT || ' ' || HELPER_VERSION || ' ' || SOURCE_SAMPLE_ID FROM VARIATION_SETS WHERE ID=" + set + ";"),
               "1700000000 v1 " + std::to_string (source));
    EXPECT_EQ (library.value ("SELECT GROUP_CONCAT(GENERATION_INDEX || ':' || LETTER, ',') FROM VARIATION_MEMBERS WHERE SET_ID=" + set + ";"),
               "0:A,1:");
    for (int id : ids)
        EXPECT_EQ (library.value ("SELECT TAGS || ' ' || IS_LOOP || ' ' || CATEGORY FROM SAMPLES WHERE ID=" + juce::String (id) + ";"),
                   "kick,variation 1 7");

    // A source removed meanwhile: the set still stands, members keep their own loop flag and category.
    library.exec ("UPDATE SAMPLES SET IS_LOOP=0, CATEGORY=2, TAGS='' WHERE ID IN (" + juce::String (ids[0]) + "," + juce::String (ids[1]) + ");");
    library.exec ("DELETE FROM SAMPLES WHERE ID=" + juce::String (source) + ";");
    ASSERT_TRUE (importer.recordLineage (job, ids, { "A", "B" }, "v1").ok);
    EXPECT_EQ (library.value ("SELECT TAGS || ' ' || IS_LOOP || ' ' || CATEGORY FROM SAMPLES WHERE ID=" + juce::String (ids[0]) + ";"),
               "variation 0 2");

    // Writes the set alone, without members, so it has an id that members can be attached to
    // later.
    const int early = importer.createSetEarly (job, "v2");
    EXPECT_GE (early, 0);
    EXPECT_EQ (library.value ("SELECT COUNT(*) FROM VARIATION_MEMBERS WHERE SET_ID=" + juce::String (early) + ";"), "0");

    // Members into the set written before generation; no second set.
    const auto sets = library.value ("SELECT COUNT(*) FROM VARIATION_SETS;");
    const auto attached = importer.attachLineage (early, job, ids, { "A", "B" });
    ASSERT_TRUE (attached.ok);
    EXPECT_EQ (attached.setId, early);
    EXPECT_EQ (library.value ("SELECT COUNT(*) FROM VARIATION_SETS;"), sets);
    EXPECT_EQ (library.value ("SELECT GROUP_CONCAT(LETTER, '') FROM VARIATION_MEMBERS WHERE SET_ID=" + juce::String (early) + ";"), "AB");
    // Attaching to a set id that does not exist fails; no set is made in its place.
    EXPECT_FALSE (importer.attachLineage (987654, job, ids, { "A" }).ok);
    // The early set now has two members, so it must not be removed; the new one on the next line
    // has none and goes.
    EXPECT_FALSE (library.database.variations.removeEmptySet (early));
    EXPECT_TRUE (library.database.variations.removeEmptySet (importer.createSetEarly (job, "v3")));
}

// The tag is added after a comma, and a comma already at the end is not doubled.
TEST (ControllersVariationImporter, InheritedTagTable)
{
    EXPECT_EQ (VariationImporter::inheritedTags ("kick"), "kick,variation");
    EXPECT_EQ (VariationImporter::inheritedTags ("kick,"), "kick,variation");
    EXPECT_EQ (VariationImporter::inheritedTags (""), "variation");
    // The search ignores case and matches inside longer words, so "variations" already counts as
    // the tag. Nothing is added then but a closing comma.
    EXPECT_EQ (VariationImporter::inheritedTags ("kick variations"), "kick variations,");
    EXPECT_EQ (VariationImporter::inheritedTags ("Variation"), "Variation,");
}
