#pragma once

#include "Platform/ExclusiveFileOutputStream.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

// Writing exported files into a user's folder without ever replacing what is there:
// the data goes to a hidden staging file created exclusively in the destination folder,
// and only a complete file is moved, without replacement, to the first free name
// "stem.ext", "stem(2).ext", "stem(3).ext"... (a stem already ending in a bracketed
// number counts on from it). Stateless; callable from any thread.
class NoReplaceExport
{
public:
    // The first name in the folder that nothing (file, folder or link) occupies.
    static juce::File nextFreeChild (const juce::File& folder, const juce::String& stem, const juce::String& extension);

    // A new, hidden, uniquely named file in the folder, open for writing; null when none
    // could be created.
    static std::unique_ptr<ExclusiveFileOutputStream> createStagingFile (const juce::File& folder, size_t bufferSize);

    // Moves a finished staging file to the first free name; retries when a name is taken
    // meanwhile. The placed file, or an empty File on failure (the staging file is then
    // left for the caller to delete).
    static juce::File placeUnderFreeName (const juce::File& staged, const juce::File& folder,
                                          const juce::String& stem, const juce::String& extension);

    // Copies the source byte for byte into the folder under the first free name. The
    // copy, or an empty File on failure or once `stop` is set (nothing is left behind then).
    static juce::File copyUnderFreeName (const juce::File& source, const juce::File& folder,
                                         const juce::String& stem, const juce::String& extension,
                                         const std::atomic<bool>* stop = nullptr);
};
