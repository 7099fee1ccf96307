/*
 * Walks the file forwards in blocks, fixing the first audible frame once and moving the last one
 * on with each later block that has sound. The file overload only opens a reader and passes it to
 * the reader overload, which does the work. A stop request or a failed read discards what was
 * found so far, so a partial range is never returned.
 */
#include "AudibleRangeScanner.h"

#include <cmath>

std::optional<AudibleRangeScanner::Range> AudibleRangeScanner::scan (juce::AudioFormatManager& formats,
                                                                     const juce::File& file,
                                                                     const std::function<bool()>& shouldStop)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return std::nullopt;
    return scan (*reader, shouldStop);
}

std::optional<AudibleRangeScanner::Range> AudibleRangeScanner::scan (juce::AudioFormatReader& reader,
                                                                     const std::function<bool()>& shouldStop)
{
    const auto length = reader.lengthInSamples;
    const int channels = (int) reader.numChannels;
    if (length <= 0 || channels <= 0)
        return std::nullopt;

    Range range;
    // Without a positive rate the fallback stays, which keeps the division in startSeconds and
    // endSeconds valid.
    if (reader.sampleRate > 0.0)
        range.sampleRate = reader.sampleRate;

    juce::AudioBuffer<float> buffer (channels, blockFrames);
    for (juce::int64 start = 0; start < length; start += blockFrames)
    {
        if (shouldStop && shouldStop())
            return std::nullopt;
        // The minimum is taken in 64 bits before narrowing, as the remainder of a long file may
        // not fit an int. For 10000 frames the counts are 4096, 4096 and 1808.
        const int count = (int) juce::jmin ((juce::int64) blockFrames, length - start);
        // Every channel of the file, not just the first two.
        if (! reader.read (buffer.getArrayOfWritePointers(), channels, start, count))
            return std::nullopt;

        // Only the block's first and last audible frames matter; a NaN compares false and
        // so counts as silent.
        const auto audible = [&] (int frame)
        {
            for (int ch = 0; ch < channels; ++ch)
                if (std::abs (buffer.getSample (ch, frame)) >= threshold)
                    return true;
            return false;
        };

        if (range.firstFrame < 0)
            for (int i = 0; i < count; ++i)
                if (audible (i))
                {
                    range.firstFrame = start + i;
                    break;
                }
        // Also runs in the block that has just set firstFrame, so sound confined to one block
        // still gets its end. A silent block leaves lastFrame as it was.
        if (range.firstFrame >= 0)
            for (int i = count - 1; i >= 0; --i)
                if (audible (i))
                {
                    range.lastFrame = start + i;
                    break;
                }
    }

    // A single audible frame leaves both ends equal, a range of zero length, and is rejected like
    // silence.
    if (range.firstFrame < 0 || range.lastFrame <= range.firstFrame)
        return std::nullopt;
    return range;
}
