// The audible span of generated files: where the first and last frames at or above
// -40 dBFS lie, across block edges and channels, and the cases that give no span.
#include "Audio/AudioFileOpener.h"
#include "Audio/AudibleRangeScanner.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
std::vector<float> concat (std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> all;
    for (const auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());
    return all;
}

// A reader over samples in memory that reports whatever sample rate it is given.
struct MemoryReader : juce::AudioFormatReader
{
    MemoryReader (std::vector<std::vector<float>> data, double rate)
        : juce::AudioFormatReader (nullptr, "memory"), channels (std::move (data))
    {
        sampleRate = rate;
        numChannels = (unsigned int) channels.size();
        lengthInSamples = (juce::int64) channels.front().size();
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int startOffset, juce::int64 startSample, int numSamples) override
    {
        for (int ch = 0; ch < numDest; ++ch)
            if (dest[ch] != nullptr)
                for (int i = 0; i < numSamples; ++i)
                {
                    const auto index = startSample + i;
                    const float v = ch < (int) channels.size() && index < lengthInSamples ? channels[(size_t) ch][(size_t) index] : 0.0f;
                    std::memcpy (dest[ch] + startOffset + i, &v, sizeof (float));
                }
        return true;
    }

    std::vector<std::vector<float>> channels;
};
} // namespace

TEST (AudioAudibleRange, SilenceSoundSilenceGivesTheSoundsFirstAndLastFrames)
{
    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);
    const auto file = makeTempFolder ("audible").getChildFile ("sss.wav");
    const double rate = 48000.0;
    // 32-bit float keeps the sine's zero crossings and edges exact.
    ASSERT_TRUE (writeMono (file, concat ({ silence (1.0, rate), sine (1000.0, 2.0, rate, 0.8f), silence (1.0, rate) }),
                            FixtureSpec { rate, 1, 32 }));

    const auto range = AudibleRangeScanner::scan (formats, file);
    ASSERT_TRUE (range.has_value());
    EXPECT_EQ (range->sampleRate, rate);
    // The sine starts at zero, so the first audible frame is a frame or two after 1 s.
    EXPECT_GE (range->firstFrame, 48000);
    EXPECT_LE (range->firstFrame, 48002);
    EXPECT_NEAR (range->startSeconds(), 1.0, 0.0001);
    // The last audible frame starts just under 3 s.
    EXPECT_LT (range->endSeconds(), 3.0);
    EXPECT_GT (range->endSeconds(), 2.999);
}

TEST (AudioAudibleRange, ChannelsBlocksQuietFilesAndOddRates)
{
    // The right channel sounds first (frame 100), the left later in the same block.
    std::vector<float> left (10000, 0.0f), right (10000, 0.0f);
    left[4000] = 0.5f;
    right[100] = -0.02f;
    right[9000] = 0.01f; // exactly at the threshold counts
    {
        MemoryReader reader ({ left, right }, 44100.0);
        const auto range = AudibleRangeScanner::scan (reader);
        ASSERT_TRUE (range.has_value());
        EXPECT_EQ (range->firstFrame, 100);
        EXPECT_EQ (range->lastFrame, 9000);
    }

    // Six channels: only the last one has sound, across the 4096-frame block edge.
    {
        std::vector<std::vector<float>> six (6, std::vector<float> (9000, 0.0f));
        six[5][4095] = 0.3f;
        six[5][4096] = 0.3f;
        six[5][8999] = 0.3f;
        MemoryReader reader (six, 22050.0);
        const auto range = AudibleRangeScanner::scan (reader);
        ASSERT_TRUE (range.has_value());
        EXPECT_EQ (range->firstFrame, 4095);
        EXPECT_EQ (range->lastFrame, 8999);
    }

    // Everything below 0.01, NaN included: no span.
    {
        std::vector<float> quiet (5000, 0.009f);
        quiet[10] = std::numeric_limits<float>::quiet_NaN();
        MemoryReader reader ({ quiet }, 44100.0);
        EXPECT_FALSE (AudibleRangeScanner::scan (reader).has_value());
    }

    // A single audible frame is no span either.
    {
        std::vector<float> one (5000, 0.0f);
        one[2000] = 0.9f;
        MemoryReader reader ({ one }, 44100.0);
        EXPECT_FALSE (AudibleRangeScanner::scan (reader).has_value());
    }

    // A reader with no sample rate converts at 44100 Hz.
    {
        std::vector<float> two (50000, 0.0f);
        two[441] = 0.5f;
        two[44100] = 0.5f;
        MemoryReader reader ({ two }, 0.0);
        const auto range = AudibleRangeScanner::scan (reader);
        ASSERT_TRUE (range.has_value());
        EXPECT_DOUBLE_EQ (range->startSeconds(), 0.01);
        EXPECT_DOUBLE_EQ (range->endSeconds(), 1.0);
    }

    // Not audio, or missing: no span.
    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);
    const auto folder = makeTempFolder ("audible-bad");
    ASSERT_TRUE (writeNonAudio (folder.getChildFile ("text.wav")));
    EXPECT_FALSE (AudibleRangeScanner::scan (formats, folder.getChildFile ("text.wav")).has_value());
    EXPECT_FALSE (AudibleRangeScanner::scan (formats, folder.getChildFile ("none.wav")).has_value());
}
