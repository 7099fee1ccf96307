// The library doctor's scan over a temporary library of generated files: each finding kind
// at its boundaries, exact and near duplicates with the keep rule, files reached by two
// paths, progress, cancellation and the owner going away.
#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseManager.h"
#include "Doctor/LibraryDoctorScanner.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace velto::test;

namespace
{
// Writes small audio files and matching database rows into a temporary folder, runs the doctor's
// scanner over the row ids and compares the findings with an expected list. `Library` makes the
// files and rows and keeps their ids, with `Fields` supplying the analysis values for a row.
// `Scan` starts the scanner, whose callbacks fill its members while the test pumps for completion.
// Its `completed` flag stays set after a scan, so it has to be cleared before the same `Scan` runs
// again. Tests set the fields by position, as in { 4001, 0, -1, -1 } for duration, bpm, key and
// category.
struct Fields
{
    // The defaults raise no row finding. A bpm of 0 passes although it lies below 30, while the
    // tests use -1 for a key or category that was not found.
    int durMs = 1000, bpm = 0, key = 5;
    int8_t category = 1;
    // Rows left with this zero vector are not expected to match each other: the plain, 30 bpm and
    // 250 bpm rows share it and must come out without findings.
    std::array<float, 13> mfcc {};
};

// Files and rows are made separately, so a test can have a row whose path is missing, a directory
// or not audio.
struct Library
{
    // Declared before `database`, because members are initialised in this order and the database
    // path is built from the folder.
    juce::File folder = makeTempFolder ("doctor");
    DatabaseManager database { folder.getChildFile ("library.db") };

    int add (const juce::File& file, Fields f = {})
    {
        return add (file.getFullPathName(), f);
    }

    // Inserts the path, reads back the id the row was given, then saves the analysis under that
    // id. The file itself is not touched here, so the path need not exist yet.
    int add (const juce::String& path, Fields f)
    {
        database.insertSampleBatch ({ path });
        const auto id = database.getSampleIdByFilepath (path);
        EXPECT_TRUE (id.has_value()) << path;
        ProcessedAudio r;
        r.id = *id;
        r.durMs = f.durMs;
        r.bpmInt = f.bpm;
        r.keyInt = f.key;
        r.category = f.category;
        r.mfcc = f.mfcc;
        EXPECT_TRUE (database.saveAnalysisBatch ({ r }));
        // Kept in the order of the calls, and handed whole to the scan by most tests.
        ids.push_back (*id);
        return *id;
    }

    // A quiet, unclipped tone: raises nothing by itself.
    // Each call makes other contents unless a frequency is given.
    juce::File tone (const juce::String& name, double frequency = 0.0)
    {
        // The first call without a frequency gives 213 Hz, the second 226 Hz. The tones have equal
        // length, so their contents have to differ or they would be reported as exact duplicates.
        if (frequency <= 0.0)
            frequency = 200.0 + 13.0 * ++tones;
        auto file = folder.getChildFile (name);
        // Names such as "x/long.wav" need their subfolder before the file can be written.
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (writeMono (file, sine (frequency, 0.25, 22050.0, 0.3f), { 22050.0 }));
        return file;
    }

    std::vector<int> ids;
    int tones = 0;
};

// One scanner with the results it delivered. Members are destroyed in reverse, so `owner` goes
// before `scanner`, the same order that NothingReachesAnOwnerThatIsGone checks.
struct Scan
{
    LibraryDoctorScanner scanner;
    juce::Component owner;
    std::vector<LibraryDoctorScanProgress> progress;
    std::vector<LibraryDoctorFinding> findings;
    bool completed = false, cancelled = false;
    juce::String failure;

    // Starts the scan without waiting, for tests that act while it runs. Progress reports are
    // appended and never cleared, so a second scan adds to those of the first, whereas the
    // findings are replaced.
    void start (LibraryDoctorScanScope scope, DatabaseManager* db)
    {
        scanner.start (std::move (scope), db, &owner, [this] (LibraryDoctorScanProgress p) { progress.push_back (p); },
                       [this] (std::vector<LibraryDoctorFinding> f, bool c, juce::String failureText)
                       {
                           failure = failureText;
                           findings = std::move (f);
                           cancelled = c;
                           // Set last, so whoever waits on it finds the other results already
                           // stored.
                           completed = true;
                       });
    }

    // Returns false if no completion arrives within 20 seconds. It does not clear `completed`: on
    // a reused `Scan` the wait would otherwise end at once and show the earlier results.
    bool run (std::vector<int> ids, DatabaseManager* db)
    {
        LibraryDoctorScanScope scope;
        scope.ids.assign (ids.begin(), ids.end());
        start (std::move (scope), db);
        return pumpUntil ([this] { return completed; }, 20000);
    }

    // The pointers lead into `findings`, so they are valid only until the next completion replaces
    // that vector.
    std::vector<const LibraryDoctorFinding*> ofKind (int kind) const
    {
        std::vector<const LibraryDoctorFinding*> out;
        for (auto& f : findings)
            if (f.kind == kind)
                out.push_back (&f);
        return out;
    }

    // Gives one entry for each finding that names the sample, in the order the findings were made.
    // Comparing with a list therefore checks the order and the absence of further kinds too.
    std::vector<int> kindsFor (int sampleId) const
    {
        std::vector<int> out;
        for (auto& f : findings)
            if (std::find (f.sampleIds.begin(), f.sampleIds.end(), sampleId) != f.sampleIds.end())
                out.push_back (f.kind);
        return out;
    }
};

// Makes the vector first, first + 1 and so on, times the scale. vector13 (1) is 1 to 13 and
// vector13 (1, 2) is 2 to 26: the same direction, so their cosine is 1. vector13 (-5) runs from -5
// to 7 and has a cosine of about 0.68 with the first.
std::array<float, 13> vector13 (float first, float scale = 1.0f)
{
    std::array<float, 13> v {};
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = scale * (first + (float) i);
    return v;
}

// A sparse file of zeros: large to read, nothing on disk.
juce::File sparseFile (const juce::File& file, juce::int64 bytes)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_GE (fd, 0);
    // Extending an empty file this way sets its length without writing data, and the gap reads
    // back as zeros.
    EXPECT_EQ (::ftruncate (fd, bytes), 0);
    ::close (fd);
    return file;
}
} // namespace

TEST (DoctorFindings, DetailTextsAndNames)
{
    using namespace LibraryDoctorDetail;
    // Sizes are cut to whole KiB: 1023 bytes give 0, and 5000 / 1024 gives 4. Levels stop at -120
    // dB, so 1.0e-7, which would be -140 dB, reads the same as digital zero. Decibels and seconds
    // are rounded to one decimal, as -41.96 to -42.0 and 4501 ms to 4.5s. Kind numbers past 8 have
    // no name of their own.
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { exactDuplicate (1023), "Identical SHA-256, 0 KiB" },
        { exactDuplicate (5000), "Identical SHA-256, 4 KiB" },
        { nearDuplicate (0.98f, { "Kick 01", "Kick 01 copy" }),
          juce::String::fromUTF8 ("MFCC cosine \xe2\x89\xa5 0.98. Stems: Kick 01, Kick 01 copy") },
        { missingFile ("/a/b.wav"), "Path not found: /a/b.wav" },
        { corruptUnreadable(), "AudioFormatReader could not open file" },
        { silent (levelDb (0.0), levelDb (1.0e-7)), "RMS -120.0 dBFS (peak -120.0 dBFS)" },
        { silent (-63.04, -41.96), "RMS -63.0 dBFS (peak -42.0 dBFS)" },
        { clipped (12, levelDb (1.0)), "12 clipped samples (peak 0.0 dBFS)" },
        { suspiciousBpm (300), "BPM 300 outside [30, 250]" },
        { suspiciousKey(), "Key not detected" },
        { suspiciousCategory (12000), "Uncategorized loop, 12.0s" },
        { suspiciousCategory (4501), "Uncategorized loop, 4.5s" },
        { kindDisplayName (0), "Exact Duplicate" },
        { kindDisplayName (3), "Corrupt / Unreadable" },
        { kindDisplayName (8), "Suspicious Category" },
        { kindDisplayName (9), "Unknown" },
        { kindDisplayName (255), "Unknown" },
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ (actual, expected);
}

// Puts a row on each side of every limit: 29 and 30 bpm, 250 and 251 bpm, 4000 and 4001 ms without
// a category.
TEST (DoctorScanner, RowRulesAtTheirBoundaries)
{
    Library lib;
    const auto plain = lib.add (lib.tone ("plain.wav"));
    const auto bpm29 = lib.add (lib.tone ("b29.wav"), { 1000, 29 });
    const auto bpm30 = lib.add (lib.tone ("b30.wav"), { 1000, 30 });
    const auto bpm250 = lib.add (lib.tone ("b250.wav"), { 1000, 250 });
    const auto bpm251 = lib.add (lib.tone ("b251.wav"), { 1000, 251 });
    const auto noKey = lib.add (lib.tone ("nokey.wav"), { 1000, 0, -1 });
    // Exactly 4000 ms is still accepted without a category; the finding starts at 4001 ms.
    const auto cat4000 = lib.add (lib.tone ("c4000.wav"), { 4000, 0, 5, -1 });
    const auto cat4001 = lib.add (lib.tone ("c4001.wav"), { 4001, 0, -1, -1 });
    // The bpm of 300 and the key of -1 would each raise a finding if the file were there, which
    // shows that the missing file ends the checks for its row.
    const auto missing = lib.add (lib.folder.getChildFile ("gone.wav"), { 1000, 300, -1, -1 });
    // A directory exists at its path but is no file, so it has to count as missing despite its
    // .wav name.
    auto dir = lib.folder.getChildFile ("adir.wav");
    dir.createDirectory();
    const auto directory = lib.add (dir);

    Scan scan;
    ASSERT_TRUE (scan.run (lib.ids, &lib.database));
    EXPECT_FALSE (scan.cancelled);

    using F = LibraryDoctorFinding;
    const std::vector<std::pair<int, std::vector<int>>> expected {
        { plain, {} },
        { bpm29, { F::SuspiciousBpm } },
        { bpm30, {} },
        { bpm250, {} },
        { bpm251, { F::SuspiciousBpm } },
        { noKey, { F::SuspiciousKey } },
        { cat4000, {} },
        { cat4001, { F::SuspiciousKey, F::SuspiciousCategory } },
        { missing, { F::MissingFile } }, // nothing else is checked on a missing file
        { directory, { F::MissingFile } },
    };
    for (const auto& [id, kinds] : expected)
        EXPECT_EQ (scan.kindsFor (id), kinds) << id;

    // Index 0 is the "gone.wav" finding because that row was added before the directory.
    EXPECT_EQ (scan.ofKind (F::MissingFile)[0]->detail, "Path not found: " + lib.folder.getChildFile ("gone.wav").getFullPathName());
    EXPECT_EQ (scan.ofKind (F::SuspiciousCategory)[0]->detail, "Uncategorized loop, 4.0s");

    // Identifiers run 1, 2, 3... in the order the findings were made; a second scan restarts.
    for (size_t i = 0; i < scan.findings.size(); ++i)
        EXPECT_EQ (scan.findings[i].id, (int) i + 1);
    const auto firstCount = scan.findings.size();
    // Without this reset the second run would return at once and compare the first scan's findings
    // with themselves.
    scan.completed = false;
    ASSERT_TRUE (scan.run (lib.ids, &lib.database));
    ASSERT_EQ (scan.findings.size(), firstCount);
    EXPECT_EQ (scan.findings.front().id, 1);
}

// Brackets the silence and clipping limits with one file on each side, and checks what is recorded
// about a file when it is scanned.
TEST (DoctorScanner, LevelsUnreadableFilesAndWhatWasSeen)
{
    Library lib;
    auto write = [&] (const juce::String& name, std::vector<float> samples)
    {
        auto file = lib.folder.getChildFile (name);
        EXPECT_TRUE (writeMono (file, samples, { 22050.0 }));
        return lib.add (file);
    };
    // A constant signal has the same RMS and peak, so the level passed in is the level measured.
    auto constant = [] (float level) { return std::vector<float> (4000, level); };
    // Overwrites single samples at 100, 150, 200 and so on with full scale. The sine peaks at 0.5
    // and adds no clips itself, and nine clips end at sample 500 of 4410.
    auto withClips = [] (int count)
    {
        auto s = sine (300.0, 0.2, 22050.0, 0.5f);
        for (int i = 0; i < count; ++i)
            s[(size_t) (100 + i * 50)] = 1.0f;
        return s;
    };

    const auto zeros = write ("zeros.wav", constant (0.0f));
    // 16-bit steps: 33/32768 reads -59.9 dBFS, 32/32768 reads -60.2 dBFS.
    const auto justLoud = write ("loud.wav", constant (33.0f / 32768.0f));
    const auto justQuiet = write ("quiet.wav", constant (32.0f / 32768.0f));
    // Eight clipped samples are tolerated and the ninth makes the finding.
    const auto eightClips = write ("clip8.wav", withClips (8));
    const auto nineClips = write ("clip9.wav", withClips (9));
    auto text = lib.folder.getChildFile ("notes.wav");
    ASSERT_TRUE (writeNonAudio (text));
    const auto unreadable = lib.add (text);
    // The row is added before the file, which is then created with zero bytes. It exists by the
    // time of the scan, so it must be reported as unreadable and not as missing.
    const auto empty = lib.add (lib.folder.getChildFile ("empty.wav").getFullPathName(), {});
    ASSERT_TRUE (lib.folder.getChildFile ("empty.wav").create());

    Scan scan;
    ASSERT_TRUE (scan.run (lib.ids, &lib.database));

    using F = LibraryDoctorFinding;
    EXPECT_EQ (scan.kindsFor (zeros), std::vector<int> { F::SilentNearSilent });
    EXPECT_EQ (scan.ofKind (F::SilentNearSilent)[0]->detail, "RMS -120.0 dBFS (peak -120.0 dBFS)");
    EXPECT_TRUE (scan.kindsFor (justLoud).empty());
    EXPECT_EQ (scan.kindsFor (justQuiet), std::vector<int> { F::SilentNearSilent });
    EXPECT_TRUE (scan.kindsFor (eightClips).empty());
    EXPECT_EQ (scan.kindsFor (nineClips), std::vector<int> { F::Clipped });
    EXPECT_TRUE (scan.ofKind (F::Clipped)[0]->detail.startsWith ("9 clipped samples (peak "));
    EXPECT_EQ (scan.kindsFor (unreadable), std::vector<int> { F::CorruptUnreadable });
    EXPECT_EQ (scan.kindsFor (empty), std::vector<int> { F::CorruptUnreadable });

    // Each finding keeps the size and time the scan saw, for the repair to check.
    const auto* clip = scan.ofKind (F::Clipped)[0];
    const juce::File clipFile (lib.folder.getChildFile ("clip9.wav"));
    // The finding concerns one sample, hence one recorded size and time.
    ASSERT_EQ (clip->seenSizes.size(), 1u);
    const auto facts = LibraryDoctorFileFacts::read (clipFile.getFullPathName());
    EXPECT_EQ (clip->seenSizes[0], clipFile.getSize());
    EXPECT_EQ (clip->seenModTimes[0], facts.modTimeMs);
    // Compared in whole seconds, so a time without its millisecond part still matches:
    // 1700000000750 and 1700000000000 both give 1700000000.
    EXPECT_EQ (clip->seenModTimes[0] / 1000, clipFile.getLastModificationTime().toMilliseconds() / 1000);
}

// Groups files by content, but counts two names of one file as one: removing a "duplicate" name
// must never cost the user the data itself.
TEST (DoctorScanner, ExactDuplicatesKeepRuleAndFilesReachedTwice)
{
    Library lib;
    // Three identical files of equal duration at path depths 3, 2 and 3 below the folder.
    const auto original = lib.tone ("source.wav");
    auto place = [&] (const juce::String& relative)
    {
        auto target = lib.folder.getChildFile (relative);
        target.getParentDirectory().createDirectory();
        EXPECT_TRUE (original.copyFileTo (target));
        return target;
    };
    // The source file gets no row, so the group holds just the three copies.
    const auto deepA = lib.add (place ("a/b/one.wav"));
    const auto shallow = lib.add (place ("a/two.wav"));
    const auto deepB = lib.add (place ("c/d/three.wav"));
    // Same size, other contents.
    const auto other = lib.add (lib.tone ("other.wav", 441.0));

    // A file reached by a second path (symbolic link) and a hard-linked pair: one file each.
    const auto lone = lib.tone ("lone.wav", 523.0);
    const auto link = lib.folder.getChildFile ("lone-link.wav");
    // Both names read the same bytes, so comparing hashes alone would pair them. The scan has to
    // notice that they lead to one file.
    ASSERT_EQ (::symlink (lone.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto loneId = lib.add (lone);
    const auto linkId = lib.add (link);
    const auto hard = lib.tone ("hard.wav", 659.0);
    const auto hard2 = lib.folder.getChildFile ("hard2.wav");
    ASSERT_EQ (::link (hard.getFullPathName().toRawUTF8(), hard2.getFullPathName().toRawUTF8()), 0);
    const auto hardId = lib.add (hard);
    const auto hard2Id = lib.add (hard2);

    Scan scan;
    ASSERT_TRUE (scan.run (lib.ids, &lib.database));
    const auto dups = scan.ofKind (LibraryDoctorFinding::ExactDuplicate);
    ASSERT_EQ (dups.size(), 1u);
    EXPECT_EQ (dups[0]->sampleIds, (std::vector<int32_t> { deepA, shallow, deepB }));
    // The durations are equal, so the shallower path decides. `deepA` has the lower id, which
    // shows that depth comes before id.
    EXPECT_EQ (dups[0]->keepSampleId, shallow);
    EXPECT_EQ (dups[0]->detail, "Identical SHA-256, " + juce::String (original.getSize() / 1024) + " KiB");
    for (const auto id : { other, loneId, linkId, hardId, hard2Id })
        EXPECT_TRUE (scan.kindsFor (id).empty()) << id;

    // A copy of the hard-linked file joins a group with one of the pair only: trashing the
    // other name would delete the kept file.
    const auto hardCopy = lib.folder.getChildFile ("hard-copy.wav");
    // Unlike the link, this is a separate file with equal bytes, so it is a real duplicate of the
    // pair.
    ASSERT_TRUE (hard.copyFileTo (hardCopy));
    const auto copyId = lib.add (hardCopy);
    scan.completed = false;
    ASSERT_TRUE (scan.run (lib.ids, &lib.database));
    bool seen = false;
    for (const auto* f : scan.ofKind (LibraryDoctorFinding::ExactDuplicate))
        if (std::find (f->sampleIds.begin(), f->sampleIds.end(), copyId) != f->sampleIds.end())
        {
            // The pair is represented by the lower id, and `hard2Id` must stay out of the group.
            EXPECT_EQ (f->sampleIds, (std::vector<int32_t> { hardId, copyId }));
            EXPECT_EQ (f->keepSampleId, hardId); // equal in all but the id
            seen = true;
        }
    // The checks above sit inside a condition, so without this the test would pass even if no
    // group held the copy.
    EXPECT_TRUE (seen);
}

TEST (DoctorScanner, KeepRuleTable)
{
    Library lib;
    // The longer file also lies one folder deeper, so duration and depth pull in opposite
    // directions.
    const auto longer = lib.add (lib.tone ("x/long.wav"), { 3000 });
    const auto shorter = lib.add (lib.tone ("short.wav"), { 1000 });
    // Has the longest duration of the five, so a choice by duration alone would pick it.
    const auto missing = lib.add (lib.folder.getChildFile ("gone.wav"), { 9000 });
    const auto sameA = lib.add (lib.tone ("sa.wav"), { 1000 });
    const auto sameB = lib.add (lib.tone ("sb.wav"), { 1000 });

    Scan scan;
    // `chooseKeepCandidate` is given ids and nothing else, so a scan hands the scanner its
    // database first.
    ASSERT_TRUE (scan.run (lib.ids, &lib.database));
    auto& s = scan.scanner;
    // An empty group has no candidate, and -1 says so.
    EXPECT_EQ (s.chooseKeepCandidate ({}), -1);
    EXPECT_EQ (s.chooseKeepCandidate ({ shorter, longer }), longer);  // longer wins over shallower
    EXPECT_EQ (s.chooseKeepCandidate ({ missing, shorter }), shorter); // a missing file never wins
    EXPECT_EQ (s.chooseKeepCandidate ({ missing }), missing);          // unless it is all there is
    // The higher id is passed first, so taking the first of the list would give the wrong answer.
    EXPECT_EQ (s.chooseKeepCandidate ({ sameB, sameA }), sameA);       // then the lower id
    EXPECT_EQ (s.chooseKeepCandidate ({ 99999, shorter }), shorter);   // no row: invalid
}

// Checks that vectors are compared by direction and not by size, and that a file already in an
// exact group stays out of the near ones.
TEST (DoctorScanner, NearDuplicatesByMfccSkipExactCopies)
{
    Library lib;
    const auto a = lib.add (lib.tone ("Kick 01.wav", 400.0), { 1000, 0, 5, 1, vector13 (1.0f) });
    // Twice the vector of `a`, so the cosine is 1 although every value differs. The 1200 ms make
    // this one the file to keep, against the lower id of `a`.
    const auto b = lib.add (lib.tone ("Kick 01 copy.wav", 410.0), { 1200, 0, 5, 1, vector13 (1.0f, 2.0f) });
    const auto c = lib.add (lib.tone ("Snare.wav", 420.0), { 1000, 0, 5, 1, vector13 (-5.0f) });
    // Exact copies are reported as such only.
    const auto copyFrom = lib.tone ("Hat.wav", 430.0);
    ASSERT_TRUE (copyFrom.copyFileTo (lib.folder.getChildFile ("Hat copy.wav")));
    // Carries the same vector as `a`, as does its copy below. The expected near group is still
    // just `a` and `b`, because exact copies are left out.
    const auto d = lib.add (copyFrom, { 1000, 0, 5, 1, vector13 (1.0f) });
    const auto e = lib.add (lib.folder.getChildFile ("Hat copy.wav"), { 1000, 0, 5, 1, vector13 (1.0f) });

    Scan scan;
    ASSERT_TRUE (scan.run (lib.ids, &lib.database));
    const auto near = scan.ofKind (LibraryDoctorFinding::NearDuplicate);
    ASSERT_EQ (near.size(), 1u);
    EXPECT_EQ (near[0]->sampleIds, (std::vector<int32_t> { a, b }));
    EXPECT_EQ (near[0]->keepSampleId, b); // longer
    EXPECT_EQ (near[0]->detail, juce::String::fromUTF8 ("MFCC cosine \xe2\x89\xa5 0.98. Stems: Kick 01, Kick 01 copy"));
    EXPECT_TRUE (scan.kindsFor (c).empty());
    EXPECT_EQ (scan.kindsFor (d), std::vector<int> { LibraryDoctorFinding::ExactDuplicate });
    EXPECT_EQ (scan.kindsFor (e), std::vector<int> { LibraryDoctorFinding::ExactDuplicate });

    // The findings come in stage order: row rules, exact, decode, near.
    EXPECT_EQ (scan.findings.back().kind, LibraryDoctorFinding::NearDuplicate);
}

TEST (DoctorScanner, ProgressOfAnEmptyScopeAndNoDatabase)
{
    Library lib;
    Scan scan;
    LibraryDoctorScanScope scope;
    // The scope can supply its ids through a function instead of a list. This one finds none.
    scope.fetcher = [] (const std::function<bool()>&) { return std::vector<int32_t> {}; };
    scan.start (std::move (scope), &lib.database);
    ASSERT_TRUE (pumpUntil ([&] { return scan.completed; }));
    EXPECT_FALSE (scan.cancelled);
    EXPECT_TRUE (scan.findings.empty());
    const std::vector<juce::String> stages { "Gathering Scope", "Reading library metadata", "Hashing duplicate candidates",
                                             "Validating audio decode", "Near-duplicate search" };
    // Each stage reports once even with nothing to do, and with 0 of 0, so a progress display sees
    // the full sequence.
    ASSERT_EQ (scan.progress.size(), stages.size());
    for (size_t i = 0; i < stages.size(); ++i)
    {
        EXPECT_EQ (scan.progress[i].stage, stages[i]);
        EXPECT_EQ (scan.progress[i].done, 0);
        EXPECT_EQ (scan.progress[i].total, 0);
    }
    EXPECT_FALSE (scan.scanner.isRunning());

    Scan noDb;
    ASSERT_TRUE (noDb.run ({ 1, 2 }, nullptr));
    // Without a database the scan ends as cancelled, with no findings, and still answers the
    // caller.
    EXPECT_TRUE (noDb.cancelled);
    EXPECT_TRUE (noDb.findings.empty());
}

TEST (DoctorScanner, CancelDuringHashingDeliversWhatWasFound)
{
    Library lib;
    // Two equal sparse files of 8 GiB: hashing one takes far longer than the test waits.
    const auto big1 = lib.add (sparseFile (lib.folder.getChildFile ("big1.wav"), 8LL << 30));
    lib.add (sparseFile (lib.folder.getChildFile ("big2.wav"), 8LL << 30));
    // Its finding comes from the row rules, which run before hashing, so it must survive the
    // cancellation.
    const auto noKey = lib.add (lib.tone ("nokey.wav"), { 1000, 0, -1 });

    Scan scan;
    LibraryDoctorScanScope scope;
    scope.ids.assign (lib.ids.begin(), lib.ids.end());
    scan.start (std::move (scope), &lib.database);
    // Waits for the hashing stage to be reported, so that the cancel falls in the middle of
    // reading a large file.
    ASSERT_TRUE (pumpUntil ([&] { return ! scan.progress.empty() && scan.progress.back().stage == "Hashing duplicate candidates"; }));
    // A second start while running is ignored.
    scan.start ({}, &lib.database);
    scan.scanner.cancel();
    // Five seconds is too short to finish the hashes, so completion within it shows that a cancel
    // interrupts a file being read.
    ASSERT_TRUE (pumpUntil ([&] { return scan.completed; }, 5000));
    EXPECT_TRUE (scan.cancelled);
    EXPECT_EQ (scan.kindsFor (noKey), std::vector<int> { LibraryDoctorFinding::SuspiciousKey });
    EXPECT_TRUE (scan.kindsFor (big1).empty());
    // No later stage may be reported once the scan was cancelled.
    EXPECT_EQ (scan.progress.back().stage, "Hashing duplicate candidates");
}

TEST (DoctorScanner, NothingReachesAnOwnerThatIsGone)
{
    Library lib;
    lib.add (sparseFile (lib.folder.getChildFile ("big1.wav"), 8LL << 30));
    lib.add (sparseFile (lib.folder.getChildFile ("big2.wav"), 8LL << 30));

    // Counts both progress and completion calls, so a single late one of either kind fails the
    // test.
    int calls = 0;
    auto owner = std::make_unique<juce::Component>();
    auto scanner = std::make_unique<LibraryDoctorScanner>();
    LibraryDoctorScanScope scope;
    scope.ids.assign (lib.ids.begin(), lib.ids.end());
    scanner->start (std::move (scope), &lib.database, owner.get(), [&] (LibraryDoctorScanProgress) { ++calls; },
                    [&] (std::vector<LibraryDoctorFinding>, bool, juce::String) { ++calls; });
    // Nothing is pumped between the start and this point, so messages already queued for the owner
    // are still waiting when it goes.
    owner.reset();
    // The destructor cancels and returns once the thread has ended.
    scanner.reset();
    // Gives queued messages a chance to run; without it a wrong callback could stay pending and go
    // unnoticed.
    pumpFor (100);
    EXPECT_EQ (calls, 0);
}

TEST (DoctorScanner, CancelAwareStreamStopsReading)
{
    const juce::MemoryBlock bytes (1000, true); // the stream reads it in place: it must outlive the stream
    juce::MemoryInputStream source (bytes, false);
    std::atomic<bool> cancel { false };
    LibraryDoctorScanner::CancelAwareInputStream guarded (source, cancel);
    char buffer[100];
    EXPECT_EQ (guarded.read (buffer, 100), 100);
    EXPECT_FALSE (guarded.isExhausted());
    cancel = true;
    // After the cancel, 900 bytes are still unread, yet a read returns 0 and the stream reports
    // its end, so a reader looping until the end stops. Position and total length keep their true
    // values.
    EXPECT_EQ (guarded.read (buffer, 100), 0);
    EXPECT_TRUE (guarded.isExhausted());
    EXPECT_EQ (guarded.getPosition(), 100);
    EXPECT_EQ (guarded.getTotalLength(), 1000);
}

// A scan started while the last one's thread has handed back its result but not ended yet
// (a busy machine) says so instead of never running; once that thread ends, a scan runs.
TEST (DoctorScanner, AStartWhileTheLastScanIsStillEndingSaysSoAndTheNextOneRuns)
{
    Library lib;
    const auto id = lib.add (lib.tone ("a.wav"));
    Scan scan;
    juce::WaitableEvent reached, release;
    // The hook is static and holds references to the two events, so it has to be removed before
    // they go out of scope.
    LibraryDoctorScanner::testHookAfterComplete = [&reached, &release]
    {
        reached.signal();
        // The limit lets the thread end by itself if the test never signals.
        release.wait (10000);
    };
    ASSERT_TRUE (scan.run ({ id }, &lib.database));
    EXPECT_TRUE (scan.failure.isEmpty());
    // The result can arrive before the thread gets to the hook, so this waits until the thread is
    // really held there.
    ASSERT_TRUE (reached.wait (5000));

    scan.completed = false;
    // The refusal comes through the ordinary completion callback, with a failure text, so a caller
    // waiting for an answer is not left hanging.
    ASSERT_TRUE (scan.run ({ id }, &lib.database)) << "the second start never answered";
    EXPECT_TRUE (scan.failure.contains ("still ending")) << scan.failure;
    // The scanner no longer counts as running although its thread is still held in the hook;
    // `isThreadRunning` below is what tells the two apart.
    EXPECT_FALSE (scan.scanner.isRunning());

    release.signal();
    ASSERT_TRUE (pumpUntil ([&] { return ! scan.scanner.isThreadRunning(); }));
    // Cleared after the thread has ended, so the hook is not changed while that thread may be
    // using it, and the last scan runs through unheld.
    LibraryDoctorScanner::testHookAfterComplete = nullptr;
    scan.completed = false;
    ASSERT_TRUE (scan.run ({ id }, &lib.database));
    EXPECT_TRUE (scan.failure.isEmpty()) << scan.failure;
}
