#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Opens audio files for reading, the one way every reader of library files goes:
//  - only a file that is a regular file when it is opened (never a FIFO or a device, and
//    never by a call that can block);
//  - the format decided by the content, whatever the name says, so an AIFF saved as
//    ".wav" opens and random bytes named ".mp3" do not;
//  - through the formats registered on the manager, which registerFormats sets up:
//    libsndfile behind a juce::AudioFormat adapter (SndfileAudioFormat).
//
// Stateless; any thread, as long as the manager's formats are not changed meanwhile.
namespace AudioFileOpener
{
// Registers the reading formats (the first becomes the default). Call once, before any
// reader is made. The adapter writes nothing: export uses JUCE's writers directly.
void registerFormats (juce::AudioFormatManager& formats);

std::unique_ptr<juce::AudioFormatReader> createReader (juce::AudioFormatManager& formats, const juce::File& file);

// File::existsAsFile in one stat instead of two, for the looks in front of a sound.
bool isFileThere (const juce::File& file);
} // namespace AudioFileOpener
