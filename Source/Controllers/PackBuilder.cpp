#include "PackBuilder.h"

#include "Platform/FreedesktopTrash.h"
#include "Platform/NoReplaceExport.h"
#include "Platform/SafeFileOps.h"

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

// A file of the earlier build written to since that build's manifest (the build's last
// step) was changed by someone else: it is no longer the pack's to replace or retire. One
// that already holds the bytes about to be written loses nothing by being written again.
// Modification time to the nanosecond (JUCE's is whole seconds here); 0 when unreadable.
juce::int64 modifiedNs (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
}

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
} // namespace

bool PackBuilder::isValidPackName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/')
           && ! name.containsChar (0) && name.trim() == name;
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

    // A file the earlier build of this pack listed is the pack's own: it is replaced, and
    // moved to the Trash when this build no longer has it. Anything else in the folder stays.
    const auto manifestFile = pack.getChildFile ("manifest.txt");
    auto earlier = listedByEarlierBuild (manifestFile);
    const auto builtAt = modifiedNs (manifestFile);
    std::set<juce::String> writtenNow;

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
        juce::File written;
        for (int n = 1; n < 10000 && written == juce::File(); ++n)
        {
            const auto stem = source.getFileNameWithoutExtension() + (n == 1 ? juce::String() : "(" + juce::String (n) + ")");
            const auto candidate = pack.getChildFile (stem + source.getFileExtension());
            const auto name = candidate.getFileName();
            if (writtenNow.count (name) > 0)
                continue;
            if (earlier.count (name) > 0 && candidate.existsAsFile() && ! candidate.isSymbolicLink()
                && changedSinceBuild (candidate, builtAt, source))
            {
                // The user's now: kept as it is, this build's copy takes the next free name.
                earlier.erase (name);
                result.keptChanged.add (name);
                continue;
            }
            if (earlier.count (name) > 0 && candidate.existsAsFile() && ! candidate.isSymbolicLink())
            {
                if (replaceListed (source, candidate))
                    written = candidate;
                break;
            }
            if (! SafeFileOps::pathExists (candidate))
            {
                written = NoReplaceExport::copyUnderFreeName (source, pack, source.getFileNameWithoutExtension(),
                                                              source.getFileExtension());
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

    // The earlier build's files this one did not write.
    if (! result.cancelled)
        for (const auto& name : earlier)
        {
            const auto file = pack.getChildFile (name);
            if (writtenNow.count (name) > 0 || ! file.existsAsFile() || file.isSymbolicLink())
                continue;
            if (changedSinceBuild (file, builtAt))
            {
                result.keptChanged.add (name);
                continue;
            }
            if (FreedesktopTrash::moveToTrash (file).wasOk())
                ++result.retired;
            else
                result.errors.add ("Could not move " + name + " of the earlier build to the Trash");
        }

    // CRLF line ends, UTF-8 without a byte-order mark.
    const auto text = manifest.replace ("\n", "\r\n");
    // Only a manifest of an earlier build of this pack is replaced; anyone else's file stays.
    if (SafeFileOps::pathExists (manifestFile)
        && ! isOwnManifest (manifestFile))
        result.errors.add ("manifest.txt exists and is not a pack manifest; it was left as it is");
    else if (const auto written = SafeFileOps::writeTextThroughTemp (manifestFile, text, true); written.failed())
        result.errors.add ("Could not write manifest.txt: " + written.getErrorMessage());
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
