/*
 * Pulls audio through a TimeStretchAudioSource fed from memory and checks what comes out and how
 * far it has read. StretchChain puts a mono signal on both channels of a MemoryAudioSource with
 * the stretch source on top; a test sets mode and ratios, pumps blocks, then looks at samples,
 * frequency, level or getNextReadPosition. That position counts source frames, so it shows
 * consumption: tempo scales it, transposition does not. The signals are long enough that the
 * source does not run dry.
 */
#include "Audio/ChainTestSupport.h"
#include "Audio/TimeStretchAudioSource.h"
#include "Support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;

// Both channels get the same samples, so either output channel can be compared with the mono
// signal.
juce::AudioBuffer<float> stereo (const std::vector<float>& mono)
{
    juce::AudioBuffer<float> buffer (2, (int) mono.size());
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, mono.data(), (int) mono.size());
    return buffer;
}

struct StretchChain
{
    explicit StretchChain (const std::vector<float>& mono, int blockSize = 512)
        : data (stereo (mono)), memory (data, false), stretch (&memory)
    {
        stretch.sampleRate = rate;
        stretch.prepareToPlay (blockSize, rate);
    }

    void set (int mode, double tempo, double transpose)
    {
        stretch.mode = mode;
        stretch.tempoRatio = tempo;
        stretch.transposeRatio = transpose;
    }

    // Declaration order is construction order: memory is built on data without copying it, and
    // stretch is given a pointer to memory, so data must come first and stay in place while the
    // chain lives.
    juce::AudioBuffer<float> data;
    juce::MemoryAudioSource memory;
    TimeStretchAudioSource stretch;
};

struct BypassCase
{
    int mode;
    double tempo, transpose;
};
} // namespace

TEST (AudioTimeStretchSource, NearIdentityRatiosAndModeZeroAreABitExactBypass)
{
    const auto signal = velto::test::noise (0.2, rate);
    // Mode 0 ignores ratios as far off as 1.5 and 2.0. In modes 1 and 2 a ratio off by 0.0005 or
    // 0.0009 still counts as identity, so the samples must match exactly and not just closely.
    const BypassCase cases[] = { { 1, 1.0, 1.0 }, { 2, 1.0, 1.0 }, { 0, 1.5, 2.0 }, { 1, 1.0005, 1.0 }, { 2, 1.0, 1.0009 } };
    for (const auto& c : cases)
    {
        StretchChain chain (signal);
        chain.set (c.mode, c.tempo, c.transpose);
        const auto out = velto::test::pump (chain.stretch, 512, 4096);
        EXPECT_EQ (chain.stretch.getNextReadPosition(), 4096);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ (out.getSample (ch, i), signal[(size_t) i]) << "mode " << c.mode << " tempo " << c.tempo;
    }
}

TEST (AudioTimeStretchSource, ReadsTempoTimesTheBlockFromItsSource)
{
    const auto signal = velto::test::sine (440.0, 4.0, rate);
    {
        StretchChain chain (signal);
        chain.set (1, 1.5, 1.0);
        velto::test::pump (chain.stretch, 512, 512);
        EXPECT_EQ (chain.stretch.getNextReadPosition(), 768);
    }
    {
        StretchChain chain (signal);
        chain.set (2, 1.0, 1.5);
        velto::test::pump (chain.stretch, 512, 5120);
        EXPECT_EQ (chain.stretch.getNextReadPosition(), 5120);
    }
    {
        // 1.3 x 512 = 665.6: whole blocks must not round the fraction away.
        StretchChain chain (signal);
        chain.set (1, 1.3, 1.0);
        velto::test::pump (chain.stretch, 512, 100 * 512);
        // Exact use is 66560 frames. Dropping the fraction in each block would read 66500 and
        // rounding it up 66600, both far outside the tolerance of 1.
        EXPECT_NEAR ((double) chain.stretch.getNextReadPosition(), 1.3 * 100 * 512, 1.0);
    }
}

TEST (AudioTimeStretchSource, OversizedBlocksAndWideBuffersPassThrough)
{
    const auto signal = velto::test::noise (1.0, rate);
    {
        StretchChain chain (signal); // prepared for 512: largest block 32768
        chain.set (1, 1.5, 1.0);
        const auto out = velto::test::pump (chain.stretch, 40000, 40000);
        // At tempo 1.5 a stretched block would have read 60000 frames; 40000 shows it was passed
        // through.
        EXPECT_EQ (chain.stretch.getNextReadPosition(), 40000);
        EXPECT_EQ (out.getSample (1, 39999), signal[39999]);
    }
    {
        StretchChain chain (signal);
        chain.set (2, 1.0, 2.0);
        juce::AudioBuffer<float> wide (9, 512);
        chain.stretch.getNextAudioBlock (juce::AudioSourceChannelInfo (&wide, 0, 512));
        // A pitch shift also reads 512 frames for 512, so the position alone would not tell; the
        // unshifted sample does.
        EXPECT_EQ (wide.getSample (0, 100), signal[100]);
        EXPECT_EQ (chain.stretch.getNextReadPosition(), 512);
    }
}

TEST (AudioTimeStretchSource, TwelveSemitonesUpDoublesTheFrequency)
{
    StretchChain chain (velto::test::sine (440.0, 2.0, rate));
    chain.set (2, 1.0, 2.0);
    const auto out = velto::test::pump (chain.stretch, 512, (int) (1.5 * rate));
    // Skip the stretcher's delay and settling; 0.5 s of steady tone is left.
    const int from = (int) (1.0 * rate);
    const double f = velto::test::estimateFrequency (out.getReadPointer (0) + from, (int) (0.5 * rate), rate);
    EXPECT_NEAR (f, 880.0, 1.0); // 1 Hz: the shifter's phase wander over 0.5 s
}

TEST (AudioTimeStretchSource, HalfTempoPlaysASoundForTwiceItsDuration)
{
    // 0.25 s of silence, 0.5 s of tone, then silence.
    std::vector<float> signal ((size_t) (2.0 * rate), 0.0f);
    const auto tone = velto::test::sine (440.0, 0.5, rate);
    std::copy (tone.begin(), tone.end(), signal.begin() + (int) (0.25 * rate));

    StretchChain chain (signal);
    chain.set (1, 0.5, 1.0);
    // 96000 output frames at tempo 0.5 use 48000 source frames, so the tone at 12000 to 36000 is
    // played whole and should last about 48000 frames.
    const auto out = velto::test::pump (chain.stretch, 512, (int) (2.0 * rate));

    // Sounding span of the output, in 64-frame steps, at half the tone's level.
    const float* x = out.getReadPointer (0);
    int first = -1, last = -1;
    for (int i = 0; i + 64 <= out.getNumSamples(); i += 64)
        if (velto::test::rms (x + i, 64) > 0.5 * 0.5 / std::sqrt (2.0))
        {
            if (first < 0)
                first = i;
            last = i + 64;
        }
    ASSERT_GE (first, 0);
    // The length of the span is compared, not where it begins, so the stretcher's delay does not
    // matter.
    EXPECT_NEAR (last - first, 2 * (int) (0.5 * rate), 512);
}

TEST (AudioTimeStretchSource, SeekingResetsTheStretcherOntoTheNewMaterial)
{
    // 440 Hz for one second, then 660 Hz.
    auto signal = velto::test::sine (440.0, 1.0, rate);
    const auto second = velto::test::sine (660.0, 2.0, rate);
    signal.insert (signal.end(), second.begin(), second.end());

    StretchChain chain (signal);
    chain.set (1, 1.25, 1.0);
    // 8192 frames out at 1.25 take 10240 in, so the stretcher has heard 440 Hz alone before the
    // seek to frame 57600, well inside the 660 Hz part.
    velto::test::pump (chain.stretch, 512, 8192);
    chain.stretch.setNextReadPosition ((juce::int64) (1.2 * rate));
    const auto out = velto::test::pump (chain.stretch, 512, (int) (0.6 * rate));
    const int from = (int) (0.2 * rate);
    const double f = velto::test::estimateFrequency (out.getReadPointer (0) + from, (int) (0.4 * rate), rate);
    EXPECT_NEAR (f, 660.0, 1.0);
}

TEST (AudioTimeStretchSource, ALoopJumpThatKeepsTheStateRunsOnWithoutAGap)
{
    // A plain seek starts the stretcher clean, so it is silent while it refills; a jump
    // with the keep-state flag plays straight on, and the flag serves one seek only.
    const auto signal = velto::test::sine (440.0, 2.0, rate);
    for (const bool keep : { false, true })
    {
        StretchChain chain (signal);
        // The transposition of 1.5 keeps the stretcher at work; a bypass has no state to lose and
        // would sound in both cases.
        chain.set (1, 1.0, 1.5);
        velto::test::pump (chain.stretch, 512, 8192);
        chain.stretch.keepStateOnNextSeek = keep;
        chain.stretch.setNextReadPosition (1024);
        EXPECT_FALSE (chain.stretch.keepStateOnNextSeek.load());
        EXPECT_EQ (chain.stretch.getNextReadPosition(), 1024);
        const auto out = velto::test::pump (chain.stretch, 512, 512);
        const double level = velto::test::rms (out.getReadPointer (0), 512);
        if (keep)
            EXPECT_GT (level, 0.2) << "no gap at the jump";
        else
            EXPECT_LT (level, 0.01) << "a reset stretcher holds its output back";
    }
}
