/*
 * Checks a variation request and turns it into a job value. check tests the export folder, the
 * library row and the source file in that order, and on success hands back the row and the file
 * that buildJob takes as input. buildJob merges the row, the request's options and the editor
 * state, and gets the prompt, amount, count and key shift from the small helpers below.
 * createStagingFolder comes after buildJob, since it names the folder from the job's sampleId and
 * createdAt. State that outlives a call is two atomic counters, one for job keys and one for
 * folder numbers.
 */
#include "VariationRequest.h"

#include "Platform/StagingFolderCleaner.h"
#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"

#include <juce_cryptography/juce_cryptography.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>

const char* const VariationRequest::chromaticNoteNames[12] = { "C", "C#", "D", "D#", "E", "F",
                                                               "F#", "G", "G#", "A", "A#", "B" };

namespace
{
const char* const categoryNames[18] = { "Kick", "Snare", "Hat", "Cymbal", "Tom", "Perc", "Bass", "Synth", "Vocal",
                                        "FX", "Guitar", "Pad", "Keys", "Lead", "Pluck", "String", "Brass", "Wind" };

// Drops blank tokens but keeps the others untrimmed, so a token can still carry a tab when the
// separators do not include one; buildAutoPrompt trims for that reason.
juce::StringArray words (const juce::String& text, const char* separators)
{
    auto tokens = juce::StringArray::fromTokens (text, separators, "");
    juce::StringArray kept;
    for (auto& token : tokens)
        if (token.trim().isNotEmpty())
            kept.add (token);
    return kept;
}

// A relative or empty path gives an empty File, which check then reports as offline.
juce::File fileFromPath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}
} // namespace

VariationRequest::Check VariationRequest::checkExportFolder (const juce::File& exportFolder)
{
    Check result;
    if (isUsableExportFolder (exportFolder))
    {
        result.outcome = Check::Outcome::accepted;
        return result;
    }
    result.outcome = Check::Outcome::needsExportFolder;
    result.code = "no_export_folder";
    result.message = "Set a Default Export Folder in Settings.";
    return result;
}

VariationRequest::Check VariationRequest::check (int sampleId, const juce::File& exportFolder, DatabaseManager& database)
{
    if (auto folder = checkExportFolder (exportFolder); folder.outcome != Check::Outcome::accepted)
        return folder;

    // The outcome starts as failed, so the early returns below set just a code and a message.
    Check result;
    auto record = database.getSampleFullRecord (sampleId);
    if (! record.has_value())
    {
        result.code = "source_missing";
        result.message = "Could not resolve the selected sample row in the library.";
        return result;
    }

    const auto file = fileFromPath (record->filePath);
    if (! file.existsAsFile())
    {
        result.code = "source_offline";
        result.message = "Source file is offline:\n" + record->filePath;
        return result;
    }

    result.outcome = Check::Outcome::accepted;
    result.record = std::move (*record);
    result.sourceFile = file;
    return result;
}

bool VariationRequest::isUsableExportFolder (const juce::File& folder)
{
    return folder.getFullPathName().isNotEmpty() && folder.isDirectory();
}

VariationJob VariationRequest::buildJob (const SampleRecord& record, const juce::File& sourceFile,
                                         const VariationParams& params, const EditorState& editor,
                                         juce::int64 nowMs, juce::int64 seed)
{
    VariationJob job;
    job.sampleId = record.id;
    job.sourceName = record.fileName;
    job.sourcePath = record.filePath;
    job.categoryName = categoryName (record.category);
    // The key set by hand, when there is one: the generator and the transpose go by it.
    if (const int key = record.effectiveKey(); key >= 0 && key <= 11)
    {
        job.musicalKey = chromaticNoteNames[key];
        job.sourceKeyInt = key;
    }
    job.sourceFile = sourceFile;
    job.sourceDurationMs = record.durationMs;
    job.tags = tagList (record);
    job.pitchConfidence = record.pitchConfidence;
    job.onsetCountPerBar = record.onsetCountPerBar;
    job.routingCategory = params.routingCategory.value_or (record.variationRoutingCategory);

    // The whole copy must come first: prompt, amount and count are corrected in the job
    // afterwards, and the caller's params stay as they were.
    job.params = params;
    if (job.params.prompt.trim().isEmpty())
    {
        job.params.prompt = buildAutoPrompt (record);
        job.params.promptIsAuto = true;
    }
    job.params.amount = clampAmount (params.amount, record.pitchConfidence);
    job.params.count = clampCount (params.count);

    // Whole seconds, rounded down: 5999 ms gives 5. Two jobs for one sample in the same second
    // therefore share createdAt and jobTag, and the counter in createStagingFolder tells their
    // folders apart.
    job.createdAt = nowMs / 1000;
    job.seed = seed;

    // Two requests in one millisecond still get different keys.
    static std::atomic<juce::int64> lastKey { 0 };
    // A failed exchange loads the current value into previous, so the next pass computes from it.
    // With lastKey at 5000, a nowMs of 5000 gives 5001, and so does 4000 after the clock was set
    // back: keys keep rising within a run.
    auto previous = lastKey.load();
    juce::int64 key;
    do
        key = juce::jmax (nowMs, previous + 1);
    while (! lastKey.compare_exchange_weak (previous, key));
    job.jobKey = key;

    // Id and path must both match, otherwise the edits of some other loaded sample would be
    // rendered into this job; without a match the render settings keep their defaults.
    if (editor.loadedSampleId == job.sampleId && editor.loadedPath == job.sourcePath)
    {
        job.render.reverse = editor.reverse;
        job.render.gain = editor.gain;
        job.render.startSec = editor.selectionStart;
        job.render.endSec = editor.selectionEnd;
        job.render.fadeInSec = editor.fadeIn;
        job.render.fadeOutSec = editor.fadeOut;
        job.render.semitones = editor.semitones;
        job.render.mode = editor.mode;
    }

    const int shift = transposeSemitones (params.targetKey, job.sourceKeyInt);
    if (shift != 0 && job.render.mode == 1)
    {
        // A time-stretch's semitones move the tempo only: the key moves the pitch on top.
        job.render.transposeSemitones = shift;
    }
    else if (shift != 0)
    {
        // The key shift adds to what the editor already set: 2 semitones in mode 2 and a shift of
        // 3 give 5.
        job.render.semitones += shift;
        if (job.render.mode == 0)
            job.render.mode = 2; // varispeed would change the length too: shift the pitch only
    }
    return job;
}

juce::File VariationRequest::createStagingFolder (VariationJob& job)
{
    const auto root = getStagingRoot();
    // The result is not looked at here: without a root, mkdir below fails with an error other than
    // EEXIST, and the caller gets an empty File.
    root.createDirectory();

    static std::atomic<int> counter { 0 };
    // Each try takes the next counter number, so a name already on disk costs one attempt. The
    // counter starts again at 1 in every run, which is why the name alone is not relied on.
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        const auto name = "var-" + jobTag (job.sampleId, job.createdAt) + "-" + juce::String (job.createdAt)
                          + "-" + juce::String (++counter);
        const auto folder = root.getChildFile (name);
        // mkdir fails on an existing name, so a folder is never shared between jobs.
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0)
        {
            job.stagingDir = folder;
            StagingFolderCleaner::noteMadeByThisRun (folder);
            return folder;
        }
        // Other errors, such as a missing root or no permission, would meet the next name as well,
        // so the loop gives up at once.
        if (errno != EEXIST)
            break;
    }
    // Clears a folder set by an earlier call, so that a failed job does not point at it.
    job.stagingDir = juce::File();
    return {};
}

// Joins category, loop or one-shot, tempo, key and tags in that order, leaving out what is
// unknown. Category 1, no loop, no tempo, key 9 and the tags "Punchy, kick" give "kick one-shot A
// punchy": the second "kick" is already in the list.
juce::String VariationRequest::buildAutoPrompt (const SampleRecord& record)
{
    juce::StringArray list;
    if (record.category > 0)
        list.add (categoryName (record.category));
    list.add (record.isLoop ? "loop" : "one-shot");
    if (record.effectiveBpm() > 0)
        list.add (juce::String (record.effectiveBpm()) + " bpm");
    if (const int key = record.effectiveKey(); key >= 0 && key <= 11)
        list.add (chromaticNoteNames[key]);

    for (const auto* text : { &record.tags, &record.autoTags })
        for (auto& token : words (*text, ", ;"))
        {
            const auto word = token.trim().toLowerCase();
            if (word.isEmpty() || word == "variation" || list.contains (word))
                continue;
            list.add (word);
        }
    return list.joinIntoString (" ").trim();
}

// The key changes with the path, size or modification time. The contents are not read, which keeps
// it cheap for long files, but an edit that leaves all three alike keeps the old key.
juce::String VariationRequest::computeStableSourceKey (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty() || ! file.exists() || file.isDirectory())
        return {};

    juce::int64 size = 0, modifiedMs = 0;
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) == 0)
    {
        size = (juce::int64) info.st_size;
        // Seconds and nanoseconds become whole milliseconds: 12 s and 345678901 ns give 12345.
        modifiedMs = (juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) info.st_mtim.tv_nsec / 1000000;
    }
    const auto text = path + ":" + juce::String (size) + ":" + juce::String (modifiedMs);
    return juce::SHA256 (text.toUTF8()).toHexString().toLowerCase().substring (0, 24);
}

juce::File VariationRequest::getStagingRoot()
{
    return AppPaths::stagingFolder();
}

juce::String VariationRequest::categoryName (int code)
{
    if (code <= 0)
        return {};
    // Codes start at 1 and the table at 0: 1 gives "kick", 18 "wind", 19 "unknown".
    return code > 18 ? juce::String ("unknown") : juce::String (categoryNames[code - 1]).toLowerCase();
}

juce::StringArray VariationRequest::tagList (const SampleRecord& record)
{
    juce::StringArray list;
    // The space keeps the last tag and the first auto tag from running together. Lower-casing
    // before the split lets the case-sensitive duplicate test catch "Dark" and "dark".
    for (auto& token : words ((record.tags + " " + record.autoTags).toLowerCase(), " ,;\t"))
        list.addIfNotAlreadyThere (token);
    return list;
}

// The range is 1 to 10, but a pitch confidence between 0 and 0.7 takes one step off: 10 becomes 9,
// 5 becomes 4, and 1 stays 1 because it is raised to 2 first. A confidence of 0 or below lowers
// nothing.
int VariationRequest::clampAmount (int amount, float pitchConfidence)
{
    const int a = juce::jmin (amount, 10);
    if (pitchConfidence > 0.0f && pitchConfidence < 0.7f)
        return juce::jmax (a, 2) - 1;
    return juce::jmax (a, 1);
}

int VariationRequest::clampCount (int count)
{
    return juce::jlimit (1, 8, count);
}

int VariationRequest::transposeSemitones (int targetKey, int sourceKey)
{
    if (targetKey < 0 || sourceKey < 0)
        return 0;
    // Keys 0 to 11 differ by at most 11, so one correction by an octave is enough. From 0 to 7 the
    // difference 7 becomes -5, from 11 to 0 the difference -11 becomes 1; 6 and -6 both stay.
    int d = targetKey - sourceKey;
    if (d >= 7)
        d -= 12;
    if (d < -6)
        d += 12;
    return d;
}

juce::String VariationRequest::jobTag (int sampleId, juce::int64 createdAt)
{
    // Different pairs can share a tag: sample 1 at 2 and sample 2 at 1 both give 00000003. It is
    // therefore no unique key by itself.
    const auto tag = (juce::uint32) sampleId ^ (juce::uint32) (createdAt & 0xffffffff);
    return juce::String::toHexString ((int) tag).paddedLeft ('0', 8);
}
