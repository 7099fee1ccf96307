/*
 * Checks that a reader wrapped around another one gives the same audio forwards, or backwards once
 * its `reverse` flag is set. In-memory ramps, whose samples equal their own index, make the
 * expected order readable, and a noise file on disk repeats the check through a real format
 * reader. The flag is set after construction and before the read it should affect.
 */
#include "Audio/AudioFileOpener.h"
#include "Audio/ChainTestSupport.h"
#include "Audio/DirectionalReader.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using velto::test::VectorReader;

namespace
{
// Returns the first channel only. It does not set the direction: the caller must have set
// `reverse`.
std::vector<float> readReversed (DirectionalReader& reader, juce::int64 start, int count)
{
    juce::AudioBuffer<float> buffer (1, count);
    buffer.clear();
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE (reader.read (&buffer, 0, count, start, true, false));
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + count };
}

struct ReverseCase
{
    int length;
    // Counted on the reversed timeline: position p holds file sample length - 1 - p. With length
    // 10 and start 8 that gives samples 1 and 0, then silence.
    juce::int64 start;
    std::vector<float> expected;
};
} // namespace

TEST (AudioDirectionalReader, ReversedBlocksHoldTheFileBackwardsThenSilence)
{
    const ReverseCase cases[] = {
        { 10, 8, { 1, 0, 0, 0 } },            // runs past the beginning of the file
        { 10, 0, { 9, 8, 7, 6 } },            // the last samples, backwards
        { 10, 6, { 3, 2, 1, 0 } },            // ends exactly on file sample 0
        { 10, 0, { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 } },
        { 10, 12, { 0, 0, 0 } },              // wholly before the file's start
        { 0, 0, { 0, 0, 0, 0, 0 } },          // empty file
    };
    for (const auto& c : cases)
    {
        DirectionalReader reader (new VectorReader ({ velto::test::ramp (c.length) }, 44100.0));
        reader.reverse = true;
        EXPECT_EQ (readReversed (reader, c.start, (int) c.expected.size()), c.expected)
            << "length " << c.length << " start " << c.start;
    }
}

TEST (AudioDirectionalReader, ForwardReadingPassesThroughAndCopiesTheFormat)
{
    DirectionalReader reader (new VectorReader ({ velto::test::ramp (100), velto::test::ramp (100) }, 48000.0));
    EXPECT_EQ (reader.lengthInSamples, 100);
    EXPECT_EQ (reader.numChannels, 2u);
    EXPECT_EQ (reader.sampleRate, 48000.0);
    EXPECT_TRUE (reader.usesFloatingPointData);
    EXPECT_EQ (reader.getFormatName(), "Memory");

    juce::AudioBuffer<float> buffer (2, 5);
    ASSERT_TRUE (reader.read (&buffer, 0, 5, 40, true, true));
    // Checks the second channel, which is filled only if the read covers more than the left one.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (buffer.getSample (1, i), 40.0f + i);
}

TEST (AudioDirectionalReader, ReversedFileIsTheExactReverseOfTheForwardFile)
{
    const auto file = velto::test::makeTempFolder().getChildFile ("noise.wav");
    ASSERT_TRUE (velto::test::writeMono (file, velto::test::noise (0.25, 44100.0)));

    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> forward (formats.createReaderFor (file));
    DirectionalReader reversed (formats.createReaderFor (file));
    ASSERT_NE (forward, nullptr);
    reversed.reverse = true;

    const int length = (int) forward->lengthInSamples;
    juce::AudioBuffer<float> a (1, length), b (1, length);
    // The reference is read in a single call, so block boundaries can affect only the reversed
    // side.
    ASSERT_TRUE (forward->read (&a, 0, length, 0, true, false));
    // Odd block sizes cross every alignment the reader might care about.
    for (int pos = 0; pos < length; pos += 997)
        ASSERT_TRUE (reversed.read (&b, pos, juce::jmin (997, length - pos), pos, true, false));

    for (int i = 0; i < length; ++i)
        ASSERT_EQ (b.getSample (0, i), a.getSample (0, length - 1 - i)) << "at " << i;
}

TEST (AudioDirectionalReader, FailureOfTheWrappedReaderIsReported)
{
    auto* inner = new VectorReader ({ velto::test::ramp (10) }, 44100.0);
    inner->shouldFail = true;
    DirectionalReader reader (inner);
    juce::AudioBuffer<float> buffer (1, 4);
    EXPECT_FALSE (reader.read (&buffer, 0, 4, 0, true, false));
    reader.reverse = true;
    // Reversed positions 0 to 3 are file samples 9 to 6, all inside the file, so the failure
    // cannot be passed off as silence beyond its ends.
    EXPECT_FALSE (reader.read (&buffer, 0, 4, 0, true, false));
}
