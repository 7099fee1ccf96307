#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <optional>

// Loads and saves the waveform thumbnail cache ("thumbnail_cache.dat" in the data
// folder). Saving goes through a temporary file renamed into place, so the file only
// ever holds one complete cache. Message thread (the cache is not thread-safe), but for
// readFile, which a worker calls so the window does not wait on the disk.
class ThumbnailCacheStore
{
public:
    static juce::File defaultFile();

    // False (cache left empty) when the file is missing or unreadable.
    static bool load (juce::AudioThumbnailCache& cache, const juce::File& file);
    // The file's bytes; none when it is missing or unreadable. Any thread.
    static std::optional<juce::MemoryBlock> readFile (const juce::File& file);
    static bool loadFrom (juce::AudioThumbnailCache& cache, const juce::MemoryBlock& bytes);

    // False when the folder or file cannot be written; nothing is reported.
    static bool save (juce::AudioThumbnailCache& cache, const juce::File& file);
};
