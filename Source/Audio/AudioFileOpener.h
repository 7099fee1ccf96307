#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Opens an audio file for reading with the formats registered on a manager. The format
// the extension names is tried first; when it fails the file's content decides, so an
// AIFF saved as ".wav" (or any other misnamed file) still opens.
//
// Stateless; any thread, as long as the manager's formats are not changed meanwhile.
namespace AudioFileOpener
{
std::unique_ptr<juce::AudioFormatReader> createReader (juce::AudioFormatManager& formats, const juce::File& file);
}
