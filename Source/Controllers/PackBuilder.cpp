#include "PackBuilder.h"

#include "Controllers/FileNameRules.h"
#include "Platform/AppPaths.h"
#include "Platform/FreedesktopTrash.h"
#include "Platform/NoReplaceExport.h"
#include "Platform/SafeFileOps.h"

#include <juce_cryptography/juce_cryptography.h>

#include <map>
#include <optional>
#include <set>

#include <sys/stat.h>

namespace
{
const char* const keyNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
const juce::String manifestHeader ("# Velto Pack: ");

bool isOwnManifest (const juce::File& file);

// The file names an earlier build's manifest lists; empty when there is none of ours.
std::set<juce::String> listedByEarlierBuild (const juce::File& manifestFile)
{
    std::set<juce::String> names;
    if (! isOwnManifest (manifestFile))
        return names;
    juce::StringArray lines;
    lines.addLines (manifestFile.loadFileAsString());
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto name = lines[i].upToFirstOccurrenceOf ("\t", false, false);
        // Only plain names in the pack folder itself.
        if (name.isNotEmpty() && ! name.containsChar ('/') && name != "." && name != ".." && name != "manifest.txt")
            names.insert (name);
    }
    return names;
}

bool startsAsManifest (const juce::File& file)
{
    juce::FileInputStream in (file);
    juce::MemoryBlock head;
    if (! in.openedOk())
        return false;
    in.readIntoMemoryBlock (head, (size_t) manifestHeader.getNumBytesAsUTF8());
    return head.toString() == manifestHeader;
}
bool isOwnManifest (const juce::File& file)
{
    return file.existsAsFile() && ! file.isSymbolicLink() && startsAsManifest (file);
}

// Modification time to the nanosecond (JUCE's is whole seconds here); 0 when unreadable.
juce::int64 modifiedNs (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
}

// Without a record: a file of the earlier build written to since that build's manifest (the
// build's last step) was changed by someone else.
bool changedSinceBuild (const juce::File& file, juce::int64 builtAtNs, const juce::File& source = {})
{
    if (modifiedNs (file) <= builtAtNs)
        return false;
    return source == juce::File() || file.getSize() != source.getSize() || ! file.hasIdenticalContentTo (source);
}

// Copies the source over a file of the earlier build, through a temporary sibling.
bool replaceListed (const juce::File& source, const juce::File& target)
{
    juce::FileInputStream in (source);
    if (! in.openedOk())
        return false;
    return SafeFileOps::writeThroughTemp (target,
                                          [&in] (juce::OutputStream& out) { return out.writeFromInputStream (in, -1) == in.getTotalLength(); },
                                          true)
        .wasOk();
}

// What a build wrote, file by file (the manifest too), kept outside the pack: the files'
// own times cannot tell an edit of one from an edit of another.
struct Written
{
    juce::int64 size = -1, modifiedNs = 0;
    juce::String hash;
};

struct BuildRecord
{
    juce::String manifestName;
    std::map<juce::String, Written> files;
};

juce::File recordFileFor (const juce::File& pack)
{
    const auto path = pack.getFullPathName();
    return AppPaths::dataFolder().getChildFile ("Pack Builds")
        .getChildFile (juce::SHA256 (path.toRawUTF8(), path.getNumBytesAsUTF8()).toHexString().substring (0, 32) + ".txt");
}

Written describe (const juce::File& file)
{
    return { file.getSize(), modifiedNs (file), juce::SHA256 (file).toHexString() };
}

// Not as this program wrote it: another size, or another time and other bytes.
bool changedSinceWritten (const juce::File& file, const Written& was)
{
    if (file.getSize() != was.size)
        return true;
    return modifiedNs (file) != was.modifiedNs && juce::SHA256 (file).toHexString() != was.hash;
}

std::optional<BuildRecord> readRecord (const juce::File& pack)
{
    juce::StringArray lines;
    lines.addLines (recordFileFor (pack).loadFileAsString());
    if (lines.size() < 2 || lines[0] != pack.getFullPathName() || ! lines[1].startsWith ("manifest\t"))
        return std::nullopt;
    BuildRecord record;
    record.manifestName = lines[1].fromFirstOccurrenceOf ("\t", false, false);
    for (int i = 2; i < lines.size(); ++i)
    {
        juce::StringArray fields;
        fields.addTokens (lines[i], "\t", {});
        if (fields.size() == 4 && fields[0].isNotEmpty())
            record.files[fields[0]] = { fields[1].getLargeIntValue(), fields[2].getLargeIntValue(), fields[3] };
    }
    return record;
}

bool writeRecord (const juce::File& pack, const BuildRecord& record)
{
    juce::String text;
    text << pack.getFullPathName() << "\nmanifest\t" << record.manifestName << "\n";
    for (const auto& [name, file] : record.files)
        text << name << "\t" << file.size << "\t" << file.modifiedNs << "\t" << file.hash << "\n";
    const auto target = recordFileFor (pack);
    return AppPaths::createPrivateFolder (target.getParentDirectory())
           && SafeFileOps::writeTextThroughTemp (target, text, true).wasOk();
}
} // namespace

juce::Result PackBuilder::checkPackName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.containsChar ('/') || name.trim() != name)
        return juce::Result::fail ("A pack name cannot be \".\" or \"..\" or contain \"/\".");
    // The name heads the manifest and names the folder.
    if (FileNameRules::hasControlCharacter (name))
        return juce::Result::fail ("A pack name cannot contain control characters such as a tab or a line break.");
    return juce::Result::ok();
}

juce::String PackBuilder::formatDuration (int durationMs)
{
    if (durationMs <= 0)
        return "-";
    return juce::String (durationMs / 60000) + ":" + juce::String ((durationMs / 1000) % 60).paddedLeft ('0', 2);
}

juce::String PackBuilder::keyName (const SampleRecord& sample)
{
    // A manual key wins; a manual tempo does not (the manifest keeps the analysed tempo).
    const int key = sample.manualKey >= 0 ? sample.manualKey : sample.key;
    return key >= 0 && key <= 11 ? juce::String (keyNames[key]) : juce::String ("-");
}

juce::String PackBuilder::manifestLine (const SampleRecord& sample, const juce::String& writtenName)
{
    return writtenName + "\tBPM:" + juce::String (juce::jmax (0, (int) sample.bpm)) + "\tKey:" + keyName (sample)
           + "\tDur:" + formatDuration (sample.durationMs);
}

PackBuilder::Result PackBuilder::build (const std::vector<SampleRecord>& samples, const juce::File& outputFolder,
                                        const juce::String& packName, const Progress& progress)
{
    Result result;
    result.total = (int) samples.size();

    if (! isValidPackName (packName) || ! outputFolder.isDirectory())
    {
        result.errors.add ("Not a usable pack name or folder: " + packName);
        return result;
    }

    result.packFolder = outputFolder.getChildFile (packName);
    const auto& pack = result.packFolder;
    // A link named like the pack could lead out of the chosen folder.
    if (pack.isSymbolicLink() || (SafeFileOps::pathExists (pack) && ! pack.isDirectory()))
    {
        result.errors.add ("Could not create folder " + pack.getFullPathName());
        return result;
    }
    if (! pack.isDirectory() && (! pack.createDirectory().wasOk() || ! pack.isDirectory()))
    {
        result.errors.add ("Could not create folder " + pack.getFullPathName());
        return result;
    }

    // A file the earlier build of this pack wrote is the pack's own: it is replaced, and
    // moved to the Trash when this build no longer has it. Anything else in the folder stays.
    // The record of that build says what it wrote; a pack built before records were kept
    // goes by its manifest's list and time.
    const auto manifestFile = pack.getChildFile ("manifest.txt");
    const auto record = readRecord (pack);
    std::set<juce::String> earlier;
    if (record.has_value())
    {
        for (const auto& [name, file] : record->files)
            if (name != record->manifestName)
                earlier.insert (name);
    }
    else
    {
        earlier = listedByEarlierBuild (manifestFile);
    }
    const auto builtAt = modifiedNs (manifestFile);
    // One that already holds the bytes about to be written loses nothing by being written again.
    const auto userChanged = [&] (const juce::File& file, const juce::File& source)
    {
        if (record.has_value())
        {
            const auto was = record->files.find (file.getFileName());
            if (was != record->files.end() && ! changedSinceWritten (file, was->second))
                return false;
            return source == juce::File() || file.getSize() != source.getSize() || ! file.hasIdenticalContentTo (source);
        }
        return changedSinceBuild (file, builtAt, source);
    };
    std::set<juce::String> writtenNow;
    const auto isOurs = [] (const juce::File& file) { return file.existsAsFile() && ! file.isSymbolicLink(); };

    juce::String manifest = manifestHeader + packName + "\n\n";
    int done = 0;
    for (const auto& sample : samples)
    {
        if (progress && ! progress (done, result.total))
        {
            result.cancelled = true;
            break;
        }
        ++done;
        const juce::File source (juce::File::isAbsolutePath (sample.filePath) ? sample.filePath : juce::String());
        if (sample.filePath.isEmpty() || ! source.existsAsFile())
        {
            ++result.missing;
            continue;
        }

        // The first of "name", "name(2)"... that is free or an earlier build's file not yet
        // written by this one.
        // A tab or line break in a source's name would split its line in the manifest and in
        // the record of this build: the copy's name has spaces there.
        const auto baseStem = FileNameRules::withoutControlCharacters (source.getFileNameWithoutExtension());
        const auto extension = FileNameRules::withoutControlCharacters (source.getFileExtension());
        juce::File written;
        for (int n = 1; n < 10000 && written == juce::File(); ++n)
        {
            const auto stem = baseStem + (n == 1 ? juce::String() : "(" + juce::String (n) + ")");
            const auto candidate = pack.getChildFile (stem + extension);
            const auto name = candidate.getFileName();
            if (writtenNow.count (name) > 0)
                continue;
            if (earlier.count (name) > 0 && isOurs (candidate) && userChanged (candidate, source))
            {
                // The user's now: kept as it is, this build's copy takes the next free name.
                earlier.erase (name);
                result.keptChanged.add (name);
                continue;
            }
            if (earlier.count (name) > 0 && isOurs (candidate))
            {
                if (replaceListed (source, candidate))
                    written = candidate;
                break;
            }
            if (! SafeFileOps::pathExists (candidate))
            {
                written = NoReplaceExport::copyUnderFreeName (source, pack, baseStem, extension);
                break;
            }
        }
        if (written == juce::File())
        {
            result.errors.add ("Could not copy " + source.getFileName());
            continue;
        }
        writtenNow.insert (written.getFileName());
        manifest << manifestLine (sample, written.getFileName()) << "\n";
        ++result.exported;
    }

    // The earlier build's files this one did not write; those still the pack's after this.
    std::set<juce::String> stillOurs;
    for (const auto& name : earlier)
    {
        const auto file = pack.getChildFile (name);
        if (writtenNow.count (name) > 0 || ! isOurs (file))
            continue;
        if (userChanged (file, {}))
        {
            if (! result.cancelled)
                result.keptChanged.add (name);
            continue;
        }
        if (result.cancelled)
            stillOurs.insert (name);
        else if (FreedesktopTrash::moveToTrash (file).wasOk())
            ++result.retired;
        else
        {
            result.errors.add ("Could not move " + name + " of the earlier build to the Trash");
            stillOurs.insert (name);
        }
    }

    // CRLF line ends, UTF-8 without a byte-order mark.
    const auto text = manifest.replace ("\n", "\r\n");
    juce::File manifestTarget;
    if (! record.has_value())
    {
        // Only a manifest of an earlier build of this pack is replaced; anyone else's file stays.
        if (SafeFileOps::pathExists (manifestFile) && ! isOwnManifest (manifestFile))
            result.errors.add ("manifest.txt exists and is not a pack manifest; it was left as it is");
        else
            manifestTarget = manifestFile;
    }
    else
    {
        // As a sample's copy: the earlier manifest unless the user changed it, else the next free name.
        const auto earlierManifest = record->files.find (record->manifestName);
        const auto ownManifest = [&] (const juce::File& file)
        {
            return earlierManifest != record->files.end() && file.getFileName() == record->manifestName && isOurs (file);
        };
        for (int n = 1; n < 10000 && manifestTarget == juce::File(); ++n)
        {
            const auto candidate = pack.getChildFile (n == 1 ? juce::String ("manifest.txt") : "manifest(" + juce::String (n) + ").txt");
            if (writtenNow.count (candidate.getFileName()) > 0)
                continue;
            if (ownManifest (candidate) && changedSinceWritten (candidate, earlierManifest->second))
                result.keptChanged.add (candidate.getFileName());
            else if (ownManifest (candidate) || ! SafeFileOps::pathExists (candidate))
                manifestTarget = candidate;
        }
        // The earlier manifest left elsewhere goes with the build it listed.
        const auto earlierFile = pack.getChildFile (record->manifestName);
        if (manifestTarget != juce::File() && manifestTarget != earlierFile && ownManifest (earlierFile)
            && ! changedSinceWritten (earlierFile, earlierManifest->second) && FreedesktopTrash::moveToTrash (earlierFile).wasOk())
            ++result.retired;
    }
    if (manifestTarget != juce::File())
        if (const auto written = SafeFileOps::writeTextThroughTemp (manifestTarget, text, true); written.failed())
        {
            result.errors.add ("Could not write " + manifestTarget.getFileName() + ": " + written.getErrorMessage());
            manifestTarget = juce::File();
        }

    // What this build wrote, for the next one to tell the user's edits from its own files.
    if (manifestTarget != juce::File() || record.has_value())
    {
        BuildRecord now;
        now.manifestName = manifestTarget != juce::File() ? manifestTarget.getFileName() : juce::String();
        if (now.manifestName.isNotEmpty())
            now.files[now.manifestName] = describe (manifestTarget);
        for (const auto& name : writtenNow)
            now.files[name] = describe (pack.getChildFile (name));
        for (const auto& name : stillOurs)
            now.files[name] = record.has_value() && record->files.count (name) > 0 ? record->files.at (name)
                                                                                   : describe (pack.getChildFile (name));
        for (auto it = now.files.begin(); it != now.files.end();)
            it = it->first.containsAnyOf ("\t\r\n") ? now.files.erase (it) : std::next (it);
        // Without it the next build goes by the manifest's time; an outdated record would
        // take this build's files for edits.
        if (! writeRecord (pack, now))
            recordFileFor (pack).deleteFile();
    }
    return result;
}

juce::String PackBuilder::outcomeMessage (const Result& result)
{
    const auto path = result.packFolder.getFullPathName();
    auto retired = result.retired > 0 ? "\n\n" + juce::String (result.retired) + " file(s) of the earlier build moved to the Trash."
                                      : juce::String();
    if (! result.keptChanged.isEmpty())
        retired << "\n\n" << result.keptChanged.size() << " file(s) of the earlier build changed since it was built, kept as they are: "
                << result.keptChanged.joinIntoString (", ");
    if (result.cancelled)
        return "Cancelled: exported " + juce::String (result.exported) + " of " + juce::String (result.total)
               + " samples to:\n" + path + retired;
    if (result.ok())
        return "Exported " + juce::String (result.exported) + " samples to:\n" + path + retired;
    return "Exported " + juce::String (result.exported) + " of " + juce::String (result.total) + " samples to:\n" + path
           + "\n\n" + result.errors.joinIntoString ("\n") + retired;
}
