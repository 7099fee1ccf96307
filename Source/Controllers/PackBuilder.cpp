#include "PackBuilder.h"

#include "Platform/NoReplaceExport.h"
#include "Platform/SafeFileOps.h"

namespace
{
const char* const keyNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
const juce::String manifestHeader ("# Velto Pack: ");

bool startsAsManifest (const juce::File& file)
{
    juce::FileInputStream in (file);
    juce::MemoryBlock head;
    if (! in.openedOk())
        return false;
    in.readIntoMemoryBlock (head, (size_t) manifestHeader.getNumBytesAsUTF8());
    return head.toString() == manifestHeader;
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
                                        const juce::String& packName)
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

    juce::String manifest = manifestHeader + packName + "\n\n";
    for (const auto& sample : samples)
    {
        const juce::File source (juce::File::isAbsolutePath (sample.filePath) ? sample.filePath : juce::String());
        if (sample.filePath.isEmpty() || ! source.existsAsFile())
        {
            ++result.missing;
            continue;
        }
        const auto written = NoReplaceExport::copyUnderFreeName (source, pack, source.getFileNameWithoutExtension(),
                                                                 source.getFileExtension());
        if (written == juce::File())
        {
            result.errors.add ("Could not copy " + source.getFileName());
            continue;
        }
        manifest << manifestLine (sample, written.getFileName()) << "\n";
        ++result.exported;
    }

    // CRLF line ends, UTF-8 without a byte-order mark.
    const auto text = manifest.replace ("\n", "\r\n");
    const auto manifestFile = pack.getChildFile ("manifest.txt");
    // Only a manifest of an earlier build of this pack is replaced; anyone else's file stays.
    if (SafeFileOps::pathExists (manifestFile)
        && ! (manifestFile.existsAsFile() && ! manifestFile.isSymbolicLink()
              && startsAsManifest (manifestFile)))
        result.errors.add ("manifest.txt exists and is not a pack manifest; it was left as it is");
    else if (const auto written = SafeFileOps::writeTextThroughTemp (manifestFile, text, true); written.failed())
        result.errors.add ("Could not write manifest.txt: " + written.getErrorMessage());
    return result;
}

juce::String PackBuilder::outcomeMessage (const Result& result)
{
    const auto path = result.packFolder.getFullPathName();
    if (result.ok())
        return "Exported " + juce::String (result.exported) + " samples to:\n" + path;
    return "Exported " + juce::String (result.exported) + " of " + juce::String (result.total) + " samples to:\n" + path
           + "\n\n" + result.errors.joinIntoString ("\n");
}
