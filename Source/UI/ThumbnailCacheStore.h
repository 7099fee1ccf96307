#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

// Loads and saves the waveform thumbnail cache ("thumbnail_cache.dat" in the data
// folder). Saving goes through a temporary file renamed into place, so the file only
// ever holds one complete cache. Message thread (the cache is not thread-safe).
class ThumbnailCacheStore
{
public:
    static juce::File defaultFile();

    // False (cache left empty) when the file is missing or unreadable.
    static bool load (juce::AudioThumbnailCache& cache, const juce::File& file);

    // False when the folder or file cannot be written; nothing is reported.
    static bool save (juce::AudioThumbnailCache& cache, const juce::File& file);
};
