/*
 * Turns a job's staged audio into library samples in three stages that the caller runs in order.
 * moveStagedFiles() checks, letters and places the files through place(), which either moves a
 * file unchanged or converts it by way of a temporary WAV. importSamples() takes the resulting
 * paths and yields sample ids. Those ids and the letters then go to recordLineage(), or to
 * attachLineage() when createSetEarly() already made the set; finalizeLineage() writes only the
 * source's tags, loop flag and category. Paths, letters and ids are matched by index, so their
 * order must be kept between stages.
 */
#include "VariationImporter.h"
#include "Audio/AudioFileOpener.h"

#include "VariationRequest.h"
#include "Database/DatabaseManager.h"
#include "Platform/NoReplaceExport.h"
#include "Platform/SafeFileOps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace
{
// A relative or empty path gives an empty File instead of being resolved against the working
// directory; isStagedOutput() then refuses it.
juce::File fileFromPath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

// Mixing to mono averages all channels, so 0.8 and 0.4 give 0.6 and the sum cannot exceed the
// loudest input. Mono to stereo copies the channel to both sides. In other cases the channels both
// layouts have are copied by index, and extra target channels stay silent thanks to the clear().
juce::AudioBuffer<float> convertChannels (const juce::AudioBuffer<float>& in, int targetChannels)
{
    const int n = in.getNumChannels(), m = targetChannels, length = in.getNumSamples();
    juce::AudioBuffer<float> out (m, length);
    out.clear();
    if (n >= 2 && m == 1)
    {
        for (int c = 0; c < n; ++c)
            out.addFrom (0, 0, in, c, 0, length, 1.0f / (float) n);
    }
    else if (n == 1 && m == 2)
    {
        out.copyFrom (0, 0, in, 0, 0, length);
        out.copyFrom (1, 0, in, 0, 0, length);
    }
    else
    {
        for (int c = 0; c < juce::jmin (n, m); ++c)
            out.copyFrom (c, 0, in, c, 0, length);
    }
    return out;
}

juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& in, double sourceRate, double targetRate)
{
    // The ratio is input samples consumed per output sample. From 96000 to 48000 it is 2, and 1001
    // input samples give ceil (500.5) = 501 output samples, so the tail is not cut.
    const double ratio = sourceRate / targetRate;
    const int inputLength = in.getNumSamples();
    const int outputLength = (int) std::ceil ((double) inputLength / ratio);
    // The interpolator reads a few samples past the last position it produces.
    constexpr int padding = 8;
    // Only the first inputLength entries are overwritten for each channel; the zeros after them
    // remain, so each channel runs out into silence.
    std::vector<float> padded ((size_t) inputLength + padding, 0.0f);

    juce::AudioBuffer<float> out (in.getNumChannels(), outputLength);
    for (int c = 0; c < in.getNumChannels(); ++c)
    {
        std::copy (in.getReadPointer (c), in.getReadPointer (c) + inputLength, padded.begin());
        // The interpolator remembers past samples, so each channel gets its own; a shared one
        // would carry the end of one channel into the start of the next.
        juce::LagrangeInterpolator interpolator;
        interpolator.reset();
        interpolator.process (ratio, padded.data(), out.getWritePointer (c), outputLength);
    }
    return out;
}

// Triangular dither of one least significant bit of the target depth.
void dither (juce::AudioBuffer<float>& buffer, int bitDepth)
{
    juce::Random random;
    // For 16 bits the step is 1/32768 of full scale. The difference of two values in 0..1 lies
    // between -1 and 1 and is most often near 0, which gives the triangular shape and keeps the
    // noise within one step either way.
    const float step = 1.0f / (float) std::pow (2.0, bitDepth - 1);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float r1 = random.nextFloat();
            const float r2 = random.nextFloat();
            samples[i] += (r1 - r2) * step;
        }
    }
}

// Writes a WAV into a hidden, exclusively created file in the folder; the file, or an
// empty File when anything failed (nothing is left behind then).
juce::File writeTemporaryWav (const juce::File& folder, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    auto stream = NoReplaceExport::createStagingFile (folder, 16384);
    if (stream == nullptr)
        return {};
    const auto temp = stream->getFile();

    juce::WavAudioFormat wav;
    // The writer takes over the stream only if it is created. On failure the stream is still owned
    // here, and is closed before its file is deleted.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(),
                                                                           bits, {}, 0));
    if (writer == nullptr)
    {
        stream.reset();
        temp.deleteFile();
        return {};
    }
    stream.release(); // the writer owns it now

    const bool written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    // Destroying the writer completes the header and closes the file, so this must come before the
    // file is read back.
    writer.reset();

    // A full disk shows as a short file: read the header back before trusting it.
    bool complete = false;
    if (written)
        if (auto in = temp.createInputStream())
            if (std::unique_ptr<juce::AudioFormatReader> reader { wav.createReaderFor (in.release(), true) })
                complete = reader->lengthInSamples == audio.getNumSamples();
    if (! complete)
    {
        temp.deleteFile();
        return {};
    }
    return temp;
}

// Moves the file without replacing anything to the first free candidate name; the name
// used, or an empty File when every name is taken or the move failed.
juce::File moveToFreeName (const juce::File& source, const std::function<juce::File (int)>& nameFor, int lastNumber)
{
    // Number 0 is a candidate too, so lastNumber 99 allows 100 names and lastNumber 0 exactly one.
    for (int n = 0; n <= lastNumber; ++n)
    {
        const auto candidate = nameFor (n);
        // This check only skips names already seen to be taken. A name taken between it and the
        // move makes the move fail, and the loop then goes on to the next number.
        if (SafeFileOps::pathExists (candidate))
            continue;
        if (SafeFileOps::moveNoReplace (source, candidate).wasOk())
            return candidate;
        if (! SafeFileOps::pathExists (candidate))
            return {}; // not a race for the name: the move itself failed
    }
    return {};
}

// Common path of both public placing methods, which differ only in the names they offer. An
// unusable input, a failed read, a failed write or a lack of free names returns an empty File with
// the staged file still in place, so the caller can try again or keep it elsewhere.
juce::File place (const juce::File& staged, const juce::File& folder, const std::function<juce::File (int)>& nameFor,
                  int lastNumber, double sampleRate, int bitDepth, int numChannels)
{
    if (! staged.existsAsFile() || ! folder.isDirectory())
        return {};

    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);
    auto reader = AudioFileOpener::createReader (formats, staged);
    if (reader == nullptr)
        return {}; // not audio: left in staging rather than enrolled under a ".wav" name

    const double fileRate = reader->sampleRate;
    const double rate = sampleRate > 0.0 ? sampleRate : fileRate;
    const int bits = bitDepth >= 1 ? bitDepth : (int) reader->bitsPerSample;
    const int channels = numChannels >= 1 ? numChannels : (int) reader->numChannels;
    // Only a WAV can keep its bytes under a ".wav" name.
    const bool isWav = reader->getFormatName() == juce::WavAudioFormat().getFormatName();

    // With 0, 0, 0 passed for rate, bits and channels, all three equal the file's own values, so a
    // WAV is moved without touching its samples. Rates are doubles, hence the small tolerance.
    const bool sameFormat = std::abs (rate - fileRate) < 0.001 && bits == (int) reader->bitsPerSample
                            && channels == (int) reader->numChannels;
    // A WAV without samples has nothing to convert and is moved as it is, even when another format
    // was asked for.
    if (isWav && (sameFormat || reader->lengthInSamples < 1))
    {
        // Releases the staged file before it is moved.
        reader.reset();
        return moveToFreeName (staged, nameFor, lastNumber);
    }

    // Buffer lengths are int, so a longer file is refused before the cast below could overflow.
    if (reader->lengthInSamples > INT_MAX)
        return {};
    const int length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, length);
    if (! reader->read (&audio, 0, length, 0, true, true))
        return {};
    reader.reset();

    // writeTemporaryWav() takes its channel count from the buffer, so the buffer must have the
    // target layout by then.
    if (audio.getNumChannels() != channels)
        audio = convertChannels (audio, channels);
    if (std::abs (rate - fileRate) >= 0.001)
        audio = resample (audio, fileRate, rate);
    // Dither belongs to the final rounding to the target depth, so it comes after mixing and
    // resampling, which would alter the noise.
    if (bits <= 31)
        dither (audio, bits);

    // The temporary file is made in the destination folder, so the last step is a rename there
    // even if staging lies on another volume.
    const auto temp = writeTemporaryWav (folder, audio, rate, bits);
    if (temp == juce::File())
        return {};
    const auto placed = moveToFreeName (temp, nameFor, lastNumber);
    if (placed == juce::File())
    {
        temp.deleteFile();
        return {};
    }
    // The staged original goes only once the converted copy has its final name.
    staged.deleteFile();
    return placed;
}

void deleteStagingFolder (const juce::File& folder)
{
    // A job that never got a staging folder has an empty path here, and nothing is deleted.
    if (folder.getFullPathName().isNotEmpty() && folder.isDirectory())
        folder.deleteRecursively();
}

// Used by both createSetEarly() and recordLineage(), so a set holds the same fields whichever way
// it is made. The values come from the job, not from the library row, and so describe the source
// as it was when the request was accepted.
VariationRepository::VariationSetRecord makeSetRecord (const VariationJob& job, const juce::String& helperVersion)
{
    VariationRepository::VariationSetRecord record;
    record.sourceSampleId = job.sampleId;
    record.sourceName = job.sourceName;
    record.sourcePath = job.sourcePath;
    record.amount = job.params.amount;
    record.count = job.params.count;
    record.prompt = job.params.prompt;
    record.promptIsAuto = job.params.promptIsAuto;
    record.seed = job.seed;
    record.modelPreset = job.params.modelPreset;
    record.helperVersion = helperVersion;
    record.sourceRegionStart = job.render.startSec;
    record.sourceRegionEnd = job.render.endSec;
    record.renderedHash = job.renderedHash;
    record.resolvedParamsJson = {};
    record.outputFormat = "wav";
    record.normalizationState = {};
    record.createdAt = job.createdAt; // whole seconds for variation sets
    return record;
}
} // namespace

//==============================================================================
bool VariationImporter::applyExportFormatAndMove (const juce::File& staged, const juce::File& target,
                                                  double sampleRate, int bitDepth, int numChannels)
{
    // The name function ignores its number and the last number is 0, so a taken target is a
    // failure and no other name is tried.
    return place (staged, target.getParentDirectory(), [target] (int) { return target; }, 0,
                  sampleRate, bitDepth, numChannels)
           != juce::File();
}

juce::File VariationImporter::placeInFolder (const juce::File& staged, const juce::File& folder, const juce::String& stem,
                                             double sampleRate, int bitDepth, int numChannels)
{
    auto nameFor = [folder, stem] (int n)
    {
        return folder.getChildFile (n == 0 ? stem + ".wav" : stem + "-" + juce::String (n) + ".wav");
    };
    return place (staged, folder, nameFor, maxNameNumber, sampleRate, bitDepth, numChannels);
}

juce::String VariationImporter::variationStem (const VariationJob& job, juce::juce_wchar letter)
{
    // A source path that is not absolute leaves the base empty, and the name then starts with " -
    // var ".
    const auto base = fileFromPath (job.sourcePath).getFileNameWithoutExtension().replaceCharacter ('/', '_');
    return base + " - var " + VariationRequest::jobTag (job.sampleId, job.createdAt) + " - " + juce::String::charToString (letter);
}

juce::juce_wchar VariationImporter::slotLetter (int slot, const juce::File& stagedFile)
{
    const auto name = stagedFile.getFileNameWithoutExtension();
    // The length check makes index 4 valid. "var_b_01" gives 'B', while "var_3" has no letter
    // there and falls through to the slot number.
    if (name.length() >= 5 && name.startsWithIgnoreCase ("var_"))
    {
        const auto c = juce::CharacterFunctions::toUpperCase (name[4]);
        if (c >= 'A' && c <= 'Z')
            return c;
    }
    // In C++ the remainder of a negative number is negative, so 26 is added before the second
    // remainder: slot -1 gives 25, 'Z', and slot 27 gives 1, 'B'.
    return (juce::juce_wchar) ('A' + ((slot % 26) + 26) % 26);
}

bool VariationImporter::isStagedOutput (const juce::File& file, const juce::File& stagingDir)
{
    const auto path = file.getFullPathName();
    const auto root = stagingDir.getFullPathName();
    if (path.isEmpty() || root.isEmpty())
        return false;

    struct stat info {};
    // lstat looks at the link itself, so a symbolic link is not a regular file here even when it
    // points to one.
    if (::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    // Both paths are resolved, so ".." parts and linked parent folders cannot make the comparison
    // wrong in either direction. realpath allocates its result, which has to be freed; it returns
    // null if the path cannot be resolved, and the answer is then false.
    char* realFile = ::realpath (path.toRawUTF8(), nullptr);
    char* realRoot = ::realpath (root.toRawUTF8(), nullptr);
    bool inside = false;
    // The added "/" keeps a file in "/tmp/job10" from matching the root "/tmp/job1".
    if (realFile != nullptr && realRoot != nullptr)
        inside = juce::String::fromUTF8 (realFile).startsWith (juce::String::fromUTF8 (realRoot) + "/");
    std::free (realFile);
    std::free (realRoot);
    return inside;
}

juce::String VariationImporter::inheritedTags (const juce::String& sourceTags)
{
    auto tags = sourceTags;
    // The separator is added before the check for the tag: "drums" becomes "drums,variation", an
    // empty string becomes "variation", and "drums,variation" comes back as "drums,variation,".
    // The check ignores case and matches inside longer tags.
    if (tags.isNotEmpty() && ! tags.endsWith (","))
        tags += ",";
    if (! tags.containsIgnoreCase ("variation"))
        tags += "variation";
    return tags;
}

//==============================================================================
VariationImporter::Result VariationImporter::moveStagedFiles (VariationJob& job, const juce::File& exportFolder,
                                                              juce::StringArray& movedPaths, juce::StringArray& letters,
                                                              double sampleRate, int bitDepth, int numChannels,
                                                              const std::vector<int>& positions)
{
    // Generated audio is never deleted here: on these failures the caller decides where
    // the staged files go.
    for (auto& path : job.outputFiles)
        if (! isStagedOutput (fileFromPath (path), job.stagingDir))
            return Result::failure ("staging_missing", "Helper reported completion but staged files are missing.");

    // Every output has been checked by now and none moved, so a failure here still leaves the
    // whole set in staging.
    if (! VariationRequest::isUsableExportFolder (exportFolder))
        return Result::failure ("no_export_folder", "Default Export Folder vanished during generation.");

    struct Item
    {
        juce::File file;
        juce::juce_wchar letter;
    };
    std::vector<Item> items;
    for (int i = 0; i < job.outputFiles.size(); ++i)
    {
        const auto file = fileFromPath (job.outputFiles[i]);
        // If the helper listed three files and the second was left out, positions is {0, 2} and
        // the default letters are A and C, not A and B. An output without an entry uses its own
        // index.
        const int position = i < (int) positions.size() ? positions[(size_t) i] : i;
        items.push_back ({ file, slotLetter (position, file) });
    }
    // Files sharing a letter keep their order. They also share a stem, so the first gets the plain
    // name and the next one "-1".
    std::stable_sort (items.begin(), items.end(), [] (const Item& a, const Item& b) { return a.letter < b.letter; });

    for (auto& item : items)
    {
        const auto placed = placeInFolder (item.file, exportFolder, variationStem (job, item.letter),
                                           sampleRate, bitDepth, numChannels);
        // The files placed before this one stay in the export folder, and movedPaths and letters
        // already list them.
        if (placed == juce::File())
            return Result::failure ("move_failed", "Could not move every generated file into the export folder.");
        movedPaths.add (placed.getFullPathName());
        letters.add (juce::String::charToString (item.letter));
    }

    // Reached only when every file was placed; an earlier return must not delete staging, which
    // still holds generated audio.
    deleteStagingFolder (job.stagingDir);
    return {};
}

VariationImporter::Result VariationImporter::importSamples (const juce::StringArray& paths, std::vector<int>& sampleIds)
{
    if (paths.isEmpty())
        return {};

    // Only the first path's folder is registered, so all paths must lie in the same folder, as
    // those from moveStagedFiles() do.
    database.folders.create (juce::StringArray (paths[0].upToLastOccurrenceOf ("/", false, false)));
    std::vector<juce::String> batch (paths.begin(), paths.end());
    database.insertSampleBatch (batch);

    int found = 0;
    // Ids are looked up by path in the order of paths, which keeps them in step with the letters.
    // On failure sampleIds still holds the ones that were found.
    for (auto& path : paths)
        if (auto id = database.getSampleIdByFilepath (path))
        {
            sampleIds.push_back (*id);
            ++found;
        }

    if (found == paths.size())
        return {};
    return Result::failure ("import_failed",
                            "Generated files saved but the library import did not find them. Try Rescan to pick them up.");
}

// The returned id is what attachLineage() expects later; recordLineage() treats a negative id from
// the same call as a failure.
int VariationImporter::createSetEarly (const VariationJob& job, const juce::String& helperVersion)
{
    return database.variations.createSet (makeSetRecord (job, helperVersion));
}

namespace
{
const char* const lineageFailedMessage = "Imported files but could not record variation lineage. Tag inheritance + "
                                         "Show Variations will be unavailable for this set.";

// Members, then tags, loop flag and category; false at the first member not written.
bool writeMembers (DatabaseManager& database, int setId, const std::vector<int>& sampleIds,
                   const juce::StringArray& letters, const std::optional<SampleRecord>& source)
{
    // Sample i is stored at position i with letter i, so both lists must have the same order and
    // length.
    for (size_t i = 0; i < sampleIds.size(); ++i)
        if (! database.variations.attachMember (setId, sampleIds[i], (int) i, letters[(int) i]))
            return false;
    const auto tags = VariationImporter::inheritedTags (source.has_value() ? source->tags : juce::String());
    for (int id : sampleIds)
        database.setTags (id, tags);
    // If the source is no longer in the library, the members still get the "variation" tag, but
    // their loop flag and category are not touched.
    if (source.has_value())
        for (int id : sampleIds)
        {
            database.setIsLoop (id, source->isLoop);
            database.setCategory (id, source->category);
        }
    return true;
}
} // namespace

VariationImporter::Result VariationImporter::recordLineage (const VariationJob& job, const std::vector<int>& sampleIds,
                                                            const juce::StringArray& letters, const juce::String& helperVersion)
{
    const auto source = database.getSampleFullRecord (job.sampleId);
    const auto record = makeSetRecord (job, helperVersion);

    int setId = -1;
    // The set and its members are written in one transaction, and returning false from the lambda
    // reports failure, so a set without all its members is not committed.
    const bool committed = database.withWriterTransaction ([&]
    {
        setId = database.variations.createSet (record);
        return setId >= 0 && writeMembers (database, setId, sampleIds, letters, source);
    });

    if (! committed)
        return Result::failure ("lineage_failed", lineageFailedMessage);
    // setId may have been assigned even when the transaction failed, so it is passed on only after
    // the committed check.
    Result result;
    result.setId = setId;
    return result;
}

VariationImporter::Result VariationImporter::attachLineage (int setId, const VariationJob& job, const std::vector<int>& sampleIds,
                                                            const juce::StringArray& letters)
{
    const auto source = database.getSampleFullRecord (job.sampleId);
    const bool committed = database.withWriterTransaction ([&]
    {
        // The set is looked up inside the transaction, so one deleted since it was created is
        // reported as a failure instead of being given members.
        return database.variations.getSet (setId).has_value() && writeMembers (database, setId, sampleIds, letters, source);
    });
    if (! committed)
        return Result::failure ("lineage_failed", lineageFailedMessage);
    Result result;
    result.setId = setId;
    return result;
}

void VariationImporter::finalizeLineage (const std::vector<int>& sampleIds, int sourceSampleId)
{
    const auto source = database.getSampleFullRecord (sourceSampleId);
    // The tags are built from the source's, not from each sample's current ones, so running this
    // after attachLineage() does not add "variation" twice.
    const auto tags = inheritedTags (source.has_value() ? source->tags : juce::String());
    database.withWriterTransaction ([&]
    {
        for (int id : sampleIds)
        {
            database.setTags (id, tags);
            if (source.has_value())
            {
                database.setIsLoop (id, source->isLoop);
                database.setCategory (id, source->category);
            }
        }
        // No step here is checked, so the transaction is always asked to commit and the caller
        // gets no result.
        return true;
    });
}
