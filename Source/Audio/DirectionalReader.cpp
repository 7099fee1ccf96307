/*
 * Serves audio file samples in either direction through the interface of the reader it wraps. The
 * constructor copies the wrapped reader's format fields, so callers see the same length, rate and
 * channels. Forward reads pass straight through; a backward read fetches the mirrored stretch in
 * file order, puts silence in front of it where it would start before the file, then flips the
 * whole block in place.
 */
#include "Audio/DirectionalReader.h"

#include <algorithm>

namespace
{
// Null entries are channels the caller does not want, so they are skipped here as in the reversal
// below.
void clearSamples (int* const* channels, int numChannels, int offset, int count)
{
    for (int c = 0; c < numChannels; ++c)
        if (channels[c] != nullptr)
            std::fill_n (channels[c] + offset, count, 0);
}
} // namespace

DirectionalReader::DirectionalReader (juce::AudioFormatReader* readerToWrap)
    : juce::AudioFormatReader (nullptr, readerToWrap != nullptr ? readerToWrap->getFormatName() : juce::String()),
      reader (readerToWrap)
{
    if (reader != nullptr)
    {
        sampleRate = reader->sampleRate;
        bitsPerSample = reader->bitsPerSample;
        lengthInSamples = reader->lengthInSamples;
        numChannels = reader->numChannels;
        usesFloatingPointData = reader->usesFloatingPointData;
    }
}

bool DirectionalReader::readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count)
{
    if (count <= 0)
        return true;
    if (reader == nullptr)
    {
        clearSamples (dest, numDest, offset, count);
        return false;
    }
    if (! reverse.load (std::memory_order_relaxed))
        return reader->readSamples (dest, numDest, offset, start, count);

    const auto length = lengthInSamples;
    if (length < 1)
    {
        clearSamples (dest, numDest, offset, count);
        return true;
    }

    // Reversed position n is file sample L - 1 - n: this block covers file samples
    // first ... L - start - 1, and what lies before the file's start is silence.
    const juce::int64 first = length - start - count;
    // With length 10, start 8 and count 4, first is -2, so missing and valid are both 2. File
    // samples 0 and 1 land behind two zeros, and the flip gives sample 1, sample 0, silence,
    // silence. From start 10 on, missing equals count and the file is not read.
    const int missing = first < 0 ? (int) std::min<juce::int64> (count, -first) : 0;
    const int valid = count - missing;

    if (valid > 0)
    {
        if (! reader->readSamples (dest, numDest, offset + missing, std::max<juce::int64> (first, 0), valid))
            return false;
    }
    if (missing > 0)
        clearSamples (dest, numDest, offset, missing);

    for (int c = 0; c < numDest; ++c)
        if (dest[c] != nullptr)
            std::reverse (dest[c] + offset, dest[c] + offset + count);
    return true;
}
