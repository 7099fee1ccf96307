#include "AudioFileOpener.h"

namespace AudioFileOpener
{
std::unique_ptr<juce::AudioFormatReader> createReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    if (auto* reader = formats.createReaderFor (file))
        return std::unique_ptr<juce::AudioFormatReader> (reader);

    // Every format that identifies its files by a header gets the stream in turn. The MP3
    // decoder is left out: it finds frames in any noise, so it would accept every file.
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (format == nullptr || format->getFormatName().containsIgnoreCase ("mp3") || format->canHandleFile (file))
            continue;

        std::unique_ptr<juce::InputStream> stream (file.createInputStream());
        if (stream == nullptr)
            return {};
        if (auto* reader = format->createReaderFor (stream.get(), false))
        {
            stream.release(); // the reader owns it now
            return std::unique_ptr<juce::AudioFormatReader> (reader);
        }
    }
    return {};
}
} // namespace AudioFileOpener
