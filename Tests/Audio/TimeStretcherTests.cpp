/*
 * Checks the real-time TimeStretcher and the OfflineTimeStretcher, mostly by level, frequency and
 * frame counts on short tones. In real time the caller asks inputFramesFor how much input a block
 * needs, then hands exactly that to process along with the output size, so the fraction carried
 * between calls decides the long-run tempo. Offline, input goes to process in blocks of the
 * caller's choosing, read is drained in between, and finish comes before the last drain and
 * returns the total output length.
 */
#include "Audio/ChainTestSupport.h"
#include "Audio/OfflineTimeStretcher.h"
#include "Audio/TimeStretcher.h"
#include "Support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;

// Runs a mono signal through an offline stretcher into one output vector.
std::vector<float> stretchOffline (const std::vector<float>& input, double tempo, double transpose,
                                   juce::int64* reportedLength = nullptr)
{
    OfflineTimeStretcher stretcher;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which this non-void
    // function cannot do.
    EXPECT_TRUE (stretcher.configure (rate, 1, tempo, transpose));
    std::vector<float> output;
    std::vector<float> block (4096);
    auto collect = [&]
    {
        float* out[] = { block.data() };
        // More than one block's worth may be waiting, so read is called until it returns nothing.
        for (int got; (got = stretcher.read (out, (int) block.size())) > 0;)
            output.insert (output.end(), block.begin(), block.begin() + got);
    };
    for (size_t pos = 0; pos < input.size(); pos += 1000) // uneven blocks on purpose
    {
        const float* in[] = { input.data() + pos };
        stretcher.process (in, (int) std::min<size_t> (1000, input.size() - pos));
        collect();
    }
    const auto length = stretcher.finish();
    collect();
    if (reportedLength != nullptr)
        *reportedLength = length;
    return output;
}

// First and last 64-frame windows whose level passes half the tone's.
std::pair<int, int> soundingSpan (const std::vector<float>& x, double toneRms)
{
    int first = -1, last = -1;
    for (int i = 0; i + 64 <= (int) x.size(); i += 64)
        if (velto::test::rms (x.data() + i, 64) > 0.5 * toneRms)
        {
            if (first < 0)
                first = i;
            last = i + 64;
        }
    // Without a loud window both stay -1, a span of 0, which fails the caller's length check.
    return { first, last };
}
} // namespace

TEST (AudioTimeStretcher, ConfigureRejectsWhatRubberBandCannotRun)
{
    TimeStretcher stretcher;
    EXPECT_FALSE (stretcher.configure (0.0, 2, 4096));
    EXPECT_FALSE (stretcher.configure (48000.0, 0, 4096));
    EXPECT_FALSE (stretcher.configure (48000.0, 9, 4096));
    EXPECT_FALSE (stretcher.configure (48000.0, 2, 0));
    // Rejected settings leave the object unconfigured but still usable: the valid call after them
    // succeeds.
    EXPECT_FALSE (stretcher.isConfigured());
    EXPECT_TRUE (stretcher.configure (44100.0, 2, 4096));
    EXPECT_GT (stretcher.getLatencyFrames(), 0);

    OfflineTimeStretcher offline;
    EXPECT_FALSE (offline.configure (48000.0, 1, 0.0, 1.0));
    EXPECT_FALSE (offline.configure (48000.0, 1, 1.0, 100.0));
}

TEST (AudioTimeStretcher, InputCountsCarryTheFractionSoConsumptionMatchesTheTempo)
{
    TimeStretcher stretcher;
    ASSERT_TRUE (stretcher.configure (rate, 2, 32768));
    stretcher.setTempoRatio (1.3);
    long total = 0;
    for (int b = 0; b < 1000; ++b)
    {
        const int frames = stretcher.inputFramesFor (512);
        // 1.3 x 512 is 665.6, so a run such as 665, 666, 665, 666, 666 gives 3328, which is 5 x
        // 665.6; the error does not grow with the number of blocks.
        ASSERT_TRUE (frames == 665 || frames == 666) << frames;
        total += frames;
    }
    EXPECT_NEAR ((double) total, 1.3 * 512 * 1000, 1.0);

    stretcher.setTempoRatio (1.5);
    // Clears what the 1.3 run may have carried over, so the first count is a plain 1.5 x 512.
    stretcher.reset();
    EXPECT_EQ (stretcher.inputFramesFor (512), 768);
}

TEST (AudioTimeStretcher, RealTimeOutputStaysFedBlockAfterBlock)
{
    // A steady tone stretched at an awkward tempo: once sounding, no block may fall silent.
    const auto tone = velto::test::sine (440.0, 4.0, rate);
    for (double tempo : { 0.7, 1.3 })
    {
        TimeStretcher stretcher;
        ASSERT_TRUE (stretcher.configure (rate, 1, 32768));
        stretcher.setTempoRatio (tempo);
        stretcher.setTransposeFactor (1.1);
        stretcher.reset();
        std::vector<float> out (512);
        size_t pos = 0;
        int silentAfterStart = 0;
        bool started = false;
        // 250 blocks use about 166400 input frames at tempo 1.3, inside the tone's 192000.
        for (int b = 0; b < 250; ++b)
        {
            const int n = stretcher.inputFramesFor (512);
            const float* in[] = { tone.data() + pos };
            float* o[] = { out.data() };
            stretcher.process (in, n, o, 512);
            pos += (size_t) n;
            // Looks at the block's last 64 frames, since an output that runs short is missing its
            // end.
            const bool silent = velto::test::rms (out.data() + 448, 64) < 0.01;
            // Silence before the first sound is the start-up delay and is not counted.
            started = started || ! silent;
            silentAfterStart += (started && silent) ? 1 : 0;
        }
        EXPECT_TRUE (started);
        EXPECT_EQ (silentAfterStart, 0) << "tempo " << tempo;
    }
}

TEST (AudioTimeStretcher, OfflineOutputHasExactLengthAndTwiceTheDurationAtHalfTempo)
{
    // 0.125 s silence, 0.25 s tone, 0.125 s silence.
    std::vector<float> input ((size_t) (0.5 * rate), 0.0f);
    const auto tone = velto::test::sine (440.0, 0.25, rate);
    std::copy (tone.begin(), tone.end(), input.begin() + (int) (0.125 * rate));

    juce::int64 length = 0;
    const auto output = stretchOffline (input, 0.5, 1.0, &length);
    EXPECT_EQ (length, 2 * (juce::int64) input.size());
    ASSERT_EQ ((juce::int64) output.size(), length);

    // Trimmed of its delay, the tone starts where it should and lasts twice as long.
    const auto [first, last] = soundingSpan (output, 0.5 / std::sqrt (2.0));
    EXPECT_NEAR (first, 2 * 0.125 * rate, 512);
    EXPECT_NEAR (last - first, 2 * 0.25 * rate, 512);

    // 24000 frames at tempo 1.5 must give exactly 16000.
    EXPECT_EQ ((juce::int64) stretchOffline (input, 1.5, 1.0).size(), (juce::int64) std::ceil (0.5 * rate / 1.5));
}

TEST (AudioTimeStretcher, OfflinePitchShiftKeepsLengthAndDoublesTheFrequency)
{
    const auto tone = velto::test::sine (440.0, 0.5, rate);
    const auto output = stretchOffline (tone, 1.0, 2.0);
    ASSERT_EQ (output.size(), tone.size());
    // Measures frames 6000 to 18000 of 24000, clear of the edges at both ends.
    const double f = velto::test::estimateFrequency (output.data() + 6000, 12000, rate);
    EXPECT_NEAR (f, 880.0, 1.0);
}
