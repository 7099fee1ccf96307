#include "AudioFileOpener.h"

#include "SndfileAudioFormat.h"
#include "Platform/RegularFileInputStream.h"

#include <sys/stat.h>

namespace AudioFileOpener
{
void registerFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new SndfileAudioFormat(), true);
}

std::unique_ptr<juce::AudioFormatReader> createReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    auto stream = RegularFileInputStream::open (file);
    if (stream == nullptr)
        return {};

    // Every format gets the content in turn and keeps it only if it recognises it. JUCE's
    // MP3 decoder, where a manager still has it, is never offered a file: it finds frames
    // in any noise and writes past its buffers on some inputs.
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (format == nullptr || dynamic_cast<juce::MP3AudioFormat*> (format) != nullptr)
            continue;

        stream->setPosition (0);
        if (auto* reader = format->createReaderFor (stream.get(), false))
        {
            stream.release(); // the reader owns it now
            return std::unique_ptr<juce::AudioFormatReader> (reader);
        }
    }
    return {};
}
bool isFileThere (const juce::File& file)
{
    struct stat info {};
    return file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISDIR (info.st_mode);
}
} // namespace AudioFileOpener
