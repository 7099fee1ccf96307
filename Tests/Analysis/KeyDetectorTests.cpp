/*
 * Streams synthesised signals through the key detector and checks the pitch class, confidence and
 * window count it reports, then calls estimatePitchConfidence directly on single 2048-sample
 * buffers. Each detector run builds a new KeyDetector, so no spectrum or frame count carries over
 * between cases.
 */
#include "Analysis/KeyDetector.h"
#include "Support/AudioFixtures.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
constexpr double kRate = 44100.0;

// Feeds at most the first 5 s in blocks of 512 samples and drops an incomplete last block.
KeyDetector::Result keyOf (const std::vector<float>& signal, double rate = kRate)
{
    KeyDetector detector (rate);
    const size_t limit = std::min (signal.size(), (size_t) (5.0 * rate));
    for (size_t start = 0; start + 512 <= limit; start += 512)
        detector.addSamples (signal.data() + start, 512);
    return detector.estimateKey();
}
} // namespace

TEST (AnalysisKeyDetector, KnownSignalsGiveTheirTonic)
{
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        // Semitones above C, so A is 9 and C is 0.
        int expected;
    };
    const Case cases[] = {
        { "A440 sine", sine (440.0, 3.0, kRate), 9 },
        { "C major triad", chord ({ 261.63, 329.63, 392.00 }, 3.0, kRate), 0 },
        { "A440 sine at 48 kHz", sine (440.0, 3.0, 48000.0), 9 },
    };
    for (const auto& c : cases)
    {
        // The rate comes from the case's name, so a signal rendered at 48 kHz must say so there;
        // read at 44.1 kHz, its 440 Hz would pass for about 404 Hz, some one and a half semitones
        // flat.
        const double rate = juce::String (c.name).contains ("48 kHz") ? 48000.0 : kRate;
        const auto result = keyOf (c.signal, rate);
        EXPECT_EQ (result.pitchClass, c.expected) << c.name;
        EXPECT_GT (result.confidence, 0.0f) << c.name;
        EXPECT_LE (result.confidence, 1.0f) << c.name;
    }
}

TEST (AnalysisKeyDetector, SilenceAndShortInputGiveNoKey)
{
    // Of the 4000-sample tone only 7 blocks, 3584 samples, arrive: less than one 4096-sample
    // window.
    for (const auto& signal : { silence (3.0, kRate), sine (440.0, 4000.0 / kRate, kRate) })
    {
        const auto result = keyOf (signal);
        EXPECT_EQ (result.pitchClass, -1);
        EXPECT_EQ (result.confidence, 0.0f);
    }
}

TEST (AnalysisKeyDetector, WindowsAdvanceByHalfTheirLength)
{
    KeyDetector detector (kRate);
    const auto tone = sine (440.0, 1.0, kRate);
    // 10240 samples: windows at 0, 2048, 4096, 6144.
    for (int start = 0; start < 10240; start += 512)
        detector.addSamples (tone.data() + start, 512);
    // A fifth window would start at 8192 and need 12288 samples.
    EXPECT_EQ (detector.getFrameCount(), 4);
}

TEST (AnalysisPitchConfidence, ToneIsConfidentNoiseIsNot)
{
    const auto tone = sine (220.0, 0.1, kRate);
    const auto tonal = estimatePitchConfidence (tone.data(), 2048, kRate);
    ASSERT_TRUE (tonal.has_value());
    EXPECT_GT (*tonal, 0.95f);

    const auto hiss = noise (0.1, kRate, 0.5f, 3);
    const auto noisy = estimatePitchConfidence (hiss.data(), 2048, kRate);
    // Noise must still yield a value, a low one; an empty result is kept for input that cannot be
    // measured.
    ASSERT_TRUE (noisy.has_value());
    EXPECT_LT (*noisy, 0.5f);
}

TEST (AnalysisPitchConfidence, SilenceAndBadRatesYieldNothing)
{
    const auto quiet = silence (0.1, kRate);
    EXPECT_FALSE (estimatePitchConfidence (quiet.data(), 2048, kRate).has_value());

    const auto tone = sine (220.0, 0.1, kRate);
    EXPECT_FALSE (estimatePitchConfidence (tone.data(), 2048, 0.0).has_value());
    EXPECT_FALSE (estimatePitchConfidence (tone.data(), 2048, -1.0).has_value());
    // Above about 2 MHz the lower lag bound passes the 1023 cap: no lag range at all.
    EXPECT_FALSE (estimatePitchConfidence (tone.data(), 2048, 3.0e6).has_value());
    // High rates still work below that, with the lag cap.
    EXPECT_TRUE (estimatePitchConfidence (tone.data(), 2048, 96000.0).has_value());
}
