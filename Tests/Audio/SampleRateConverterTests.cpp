/*
 * Tests a streaming sample-rate converter by pushing whole signals through it block by block,
 * draining what it still holds and checking the joined output for length, pitch, level and
 * independence from the block size.
 */
#include "Audio/ChainTestSupport.h"
#include "Audio/SampleRateConverter.h"
#include "Support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
std::vector<float> convert (const std::vector<float>& input, double from, double to, int blockSize)
{
    SampleRateConverter converter;
    EXPECT_TRUE (converter.configure (from, to));
    std::vector<float> output;
    std::vector<float> room ((size_t) converter.getMaxOutputFor (blockSize));
    for (size_t pos = 0; pos < input.size(); pos += (size_t) blockSize)
    {
        // The last block may be short: 44100 samples in blocks of 4096 leave 3140.
        const int n = (int) std::min<size_t> ((size_t) blockSize, input.size() - pos);
        const int got = converter.process (input.data() + pos, n, room.data(), (int) room.size());
        output.insert (output.end(), room.begin(), room.begin() + got);
    }
    // One flush gives at most what fits in room, so it is repeated until it returns 0; without it
    // the end of the signal would be lost.
    for (int got; (got = converter.flush (room.data(), (int) room.size())) > 0;)
        output.insert (output.end(), room.begin(), room.begin() + got);
    return output;
}
} // namespace

TEST (AudioSampleRateConverter, From44100To48000KeepsFrequencyLevelAndLength)
{
    const auto tone = velto::test::sine (1000.0, 1.0, 44100.0, 0.5f);
    const auto out = convert (tone, 44100.0, 48000.0, 4096);
    EXPECT_NEAR ((double) out.size(), 48000.0, 1.0);
    // Leaves out the first 2000 samples and about as many at the end, where the signal's edges
    // would disturb the measurement.
    const double f = velto::test::estimateFrequency (out.data() + 2000, 44000, 48000.0);
    EXPECT_NEAR (f, 1000.0, 0.05);
    EXPECT_NEAR (velto::test::rms (out.data() + 2000, 44000), 0.5 / std::sqrt (2.0), 0.001);
}

TEST (AudioSampleRateConverter, BlockSizeDoesNotChangeTheResult)
{
    const auto noise = velto::test::noise (0.3, 48000.0);
    // 0.3 s is 14400 samples, so this is a single call, against 44 calls with blocks of 333.
    const auto whole = convert (noise, 48000.0, 22050.0, 20000);
    const auto pieces = convert (noise, 48000.0, 22050.0, 333);
    ASSERT_EQ (whole.size(), pieces.size());
    for (size_t i = 0; i < whole.size(); ++i)
        ASSERT_NEAR (whole[i], pieces[i], 1.0e-6f) << "at " << i;
}

TEST (AudioSampleRateConverter, BadRatesAreRefused)
{
    SampleRateConverter converter;
    EXPECT_FALSE (converter.configure (0.0, 48000.0));
    EXPECT_FALSE (converter.configure (44100.0, -1.0));
    // A refused rate leaves the converter unconfigured, and process and flush then return 0
    // samples.
    EXPECT_FALSE (converter.isConfigured());
    float sample = 1.0f, out[8] = {};
    EXPECT_EQ (converter.process (&sample, 1, out, 8), 0);
    EXPECT_EQ (converter.flush (out, 8), 0);
}
