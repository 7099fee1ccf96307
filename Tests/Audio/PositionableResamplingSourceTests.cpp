/*
 * Checks a resampling wrapper that lets its input run at the file's rate while callers count
 * positions and length in device samples. Positions set on the wrapper are converted and passed
 * down to the input, and read back in device samples. The sound tests set the ratio on the inner
 * resampler themselves, pump blocks through the chain and measure the frequency that comes out.
 * The last one puts a pitch-shifting source between memory and resampler.
 */
#include "Audio/ChainTestSupport.h"
#include "Audio/PositionableResamplingSource.h"
#include "Audio/TimeStretchAudioSource.h"
#include "Support/AudioFixtures.h"

#include <gtest/gtest.h>

namespace
{
struct PositionCase
{
    double sourceRate, prepareRate;
    // The source position is outputPosition * sourceRate / prepareRate: 44100 * 48000 / 44100 =
    // 48000 in the first case.
    juce::int64 outputPosition, expectedSourcePosition;
};
} // namespace

TEST (AudioPositionableResampling, PositionsConvertBetweenDeviceAndFileRates)
{
    const PositionCase cases[] = {
        { 48000.0, 44100.0, 44100, 48000 },
        { 44100.0, 48000.0, 48000, 44100 },
        { 44100.0, 44100.0, 12345, 12345 },
        { 96000.0, 0.0, 777, 777 }, // no device rate: positions pass unchanged
    };
    for (const auto& c : cases)
    {
        // Longer than the largest position asked for, 48000, so the end of the data plays no part.
        juce::AudioBuffer<float> data (2, 200000);
        data.clear();
        juce::MemoryAudioSource memory (data, false);
        PositionableResamplingSource resampling (&memory, c.sourceRate);
        resampling.prepareToPlay (512, c.prepareRate);

        resampling.setNextReadPosition (c.outputPosition);
        EXPECT_EQ (memory.getNextReadPosition(), c.expectedSourcePosition) << c.sourceRate << " -> " << c.prepareRate;
        EXPECT_EQ (resampling.getNextReadPosition(), c.outputPosition);
    }
}

TEST (AudioPositionableResampling, LengthIsReportedInDeviceSamples)
{
    // Left unfilled because only the length matters: 44100 file samples at 44100 Hz last one
    // second, which is 48000 device samples.
    juce::AudioBuffer<float> data (2, 44100);
    juce::MemoryAudioSource memory (data, false);
    PositionableResamplingSource resampling (&memory, 44100.0);
    resampling.prepareToPlay (512, 48000.0);
    EXPECT_EQ (resampling.getTotalLength(), 48000);
    EXPECT_FALSE (resampling.isLooping());
}

TEST (AudioPositionableResampling, ResamplingFrom44100To48000KeepsASinesFrequency)
{
    const auto tone = velto::test::sine (1000.0, 1.5, 44100.0);
    juce::AudioBuffer<float> data (2, (int) tone.size());
    for (int c = 0; c < 2; ++c)
        data.copyFrom (c, 0, tone.data(), (int) tone.size());
    juce::MemoryAudioSource memory (data, false);
    PositionableResamplingSource resampling (&memory, 44100.0);
    // The ratio is input samples per output sample, here 0.91875. One second of output uses about
    // 44100 of the tone's 66150 samples, so the input does not run out.
    resampling.resampler.setResamplingRatio (44100.0 / 48000.0);
    resampling.prepareToPlay (512, 48000.0);

    const auto out = velto::test::pump (resampling, 512, 48000);
    // Skips the first 1000 frames, where the resampler starts up, and ends at 47000, inside the
    // 48000 rendered.
    const double f = velto::test::estimateFrequency (out.getReadPointer (1) + 1000, 46000, 48000.0);
    EXPECT_NEAR (f, 1000.0, 0.5); // a wrong rate would be off by 88 Hz
    // The tolerance leaves room for a resampler that takes whole input samples and may be slightly
    // ahead of its output.
    EXPECT_NEAR ((double) resampling.getNextReadPosition(), 48000.0, 8.0);
}

TEST (AudioPositionableResampling, StretchBehindTheResamplerShiftsPitchAtTheDeviceRate)
{
    // As the engine builds it: prepared with the ratio at 4x, so the stretch source sees a
    // prepare rate four times the file's, then played at the working ratio.
    const auto tone = velto::test::sine (440.0, 2.0, 44100.0);
    juce::AudioBuffer<float> data (2, (int) tone.size());
    for (int c = 0; c < 2; ++c)
        data.copyFrom (c, 0, tone.data(), (int) tone.size());
    juce::MemoryAudioSource memory (data, false);
    TimeStretchAudioSource stretch (&memory);
    stretch.sampleRate = 44100.0;
    PositionableResamplingSource resampling (&stretch, 44100.0);
    resampling.resampler.setResamplingRatio (4.0);
    resampling.prepareToPlay (512, 48000.0);
    // Lowered only after preparing: a 512-frame block now needs about 470 input samples, well
    // below the 2048 that a ratio of 4 allows for.
    resampling.resampler.setResamplingRatio (44100.0 / 48000.0);
    stretch.mode = 2;
    stretch.transposeRatio = 2.0;

    const auto out = velto::test::pump (resampling, 512, 72000);
    // Measures from 0.75 to 1.25 seconds, clear of the start-up. The 72000 frames use about 1.5 of
    // the tone's 2 seconds.
    const double f = velto::test::estimateFrequency (out.getReadPointer (0) + 36000, 24000, 48000.0);
    // 440 Hz transposed by 2. Without the rate conversion the result would be near 958 Hz.
    EXPECT_NEAR (f, 880.0, 1.0);
}
