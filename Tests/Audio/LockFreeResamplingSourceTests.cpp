#include "Audio/AudioThreadAllocationCounter.h"
#include "Audio/LockFreeResamplingSource.h"
#include "Support/AudioFixtures.h"

#include <gtest/gtest.h>

namespace
{
constexpr double fileRate = 44100.0, deviceRate = 48000.0;

// Two seconds of stereo: a chord on the left, noise on the right (every frequency band).
juce::AudioBuffer<float> signal()
{
    const auto left = velto::test::chord ({ 220.0, 1760.0, 9000.0 }, 2.0, fileRate, 0.4f);
    const auto right = velto::test::noise (2.0, fileRate, 0.4f, 11);
    juce::AudioBuffer<float> data (2, (int) left.size());
    data.copyFrom (0, 0, left.data(), (int) left.size());
    data.copyFrom (1, 0, right.data(), (int) right.size());
    return data;
}

struct RatioCase
{
    const char* name;
    double ratio, laterRatio; // laterRatio from block 10 on (0: none)
    int seekAtBlock;          // a seek of the input and a flush before that block (-1: none)
};

// Renders `blocks` blocks of varying sizes, applying the case's changes, into one recording.
template <typename Resampler>
std::vector<float> render (const juce::AudioBuffer<float>& data, const RatioCase& c, int blocks)
{
    juce::MemoryAudioSource memory (const_cast<juce::AudioBuffer<float>&> (data), false);
    Resampler resampler (&memory, 2);
    // As the engine prepares its chain: buffers sized at four times the ratio, then the working one.
    resampler.setResamplingRatio (4.0);
    resampler.prepareToPlay (512, deviceRate);
    resampler.setResamplingRatio (c.ratio);

    const int sizes[] = { 512, 333, 1, 64, 511, 480 };
    std::vector<float> out;
    juce::AudioBuffer<float> block (2, 512);
    for (int b = 0; b < blocks; ++b)
    {
        if (b == 10 && c.laterRatio > 0.0)
            resampler.setResamplingRatio (c.laterRatio);
        if (b == c.seekAtBlock)
        {
            memory.setNextReadPosition (30000);
            resampler.flushBuffers();
        }
        const int n = sizes[b % 6];
        block.clear();
        resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, n));
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), block.getReadPointer (ch), block.getReadPointer (ch) + n);
    }
    return out;
}

// JUCE's constructor takes an ownership flag besides the channels.
struct JuceResampler : juce::ResamplingAudioSource
{
    JuceResampler (juce::AudioSource* input, int channels) : juce::ResamplingAudioSource (input, false, channels) {}
};
} // namespace

TEST (AudioLockFreeResampling, SoundsExactlyAsJucesResamplerForATableOfRatiosBlocksAndFlushes)
{
    const auto data = signal();
    const RatioCase cases[] = {
        { "44.1 kHz file on a 48 kHz device", fileRate / deviceRate, 0.0, -1 },
        { "48 kHz file on a 44.1 kHz device", deviceRate / fileRate, 0.0, -1 },
        { "unity", 1.0, 0.0, -1 },
        { "within the unfiltered band", 1.00005, 0.0, -1 },
        { "an octave down", 0.5, 0.0, -1 },
        { "three and a half times down", 3.5, 0.0, -1 },
        { "varispeed up, then down", 1.25, 0.8, -1 },
        { "unity, then filtered", 1.0, 2.0, -1 },
        { "a seek with a flush", fileRate / deviceRate, 0.0, 12 },
        { "a seek with a flush after a ratio change", 1.5, 0.7, 14 },
    };
    for (const auto& c : cases)
    {
        const auto expected = render<JuceResampler> (data, c, 40);
        const auto actual = render<LockFreeResamplingSource> (data, c, 40);
        ASSERT_EQ (actual.size(), expected.size()) << c.name;
        int firstDifference = -1;
        for (size_t i = 0; i < expected.size() && firstDifference < 0; ++i)
            if (actual[i] != expected[i]) // the same arithmetic in the same order: bit for bit
                firstDifference = (int) i;
        EXPECT_EQ (firstDifference, -1) << c.name;
    }
}

TEST (AudioLockFreeResampling, ABlockLargerThanPreparedForIsRenderedInPiecesWithoutAllocating)
{
    const auto data = signal();
    // One prepared for 64-frame blocks at ratio 2 (a 160-sample buffer) is handed 512-frame
    // blocks; one prepared for them renders the reference.
    juce::MemoryAudioSource smallInput (const_cast<juce::AudioBuffer<float>&> (data), false);
    juce::MemoryAudioSource largeInput (const_cast<juce::AudioBuffer<float>&> (data), false);
    LockFreeResamplingSource small (&smallInput, 2), large (&largeInput, 2);
    for (auto* r : { &small, &large })
        r->setResamplingRatio (2.0);
    small.prepareToPlay (64, deviceRate);
    large.prepareToPlay (512, deviceRate);

    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    long heapCalls = 0;
    for (int block = 0; block < 20; ++block)
    {
        {
            const velto::test::AllocationWatch watch;
            velto::test::resetWatchedCounts();
            small.getNextAudioBlock (juce::AudioSourceChannelInfo (&a, 0, 512));
            heapCalls += velto::test::watchedAllocations() + velto::test::watchedFrees();
        }
        large.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 512));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "block " << block << ", channel " << ch << ", frame " << i;
    }
    if (velto::test::allocationCounterAvailable())
        EXPECT_EQ (heapCalls, 0);
    EXPECT_GT (a.getMagnitude (0, 512), 0.1f);
}

TEST (AudioLockFreeResampling, ARatioItWasNeverPreparedForGivesSilenceNotAGrownBuffer)
{
    const auto data = signal();
    juce::MemoryAudioSource input (const_cast<juce::AudioBuffer<float>&> (data), false);
    LockFreeResamplingSource resampler (&input, 2);
    resampler.prepareToPlay (1, deviceRate); // a 33-sample buffer
    resampler.setResamplingRatio (40.0);     // not even one frame fits
    juce::AudioBuffer<float> block (2, 256);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.5f, 256);
    resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 256));
    EXPECT_EQ (block.getMagnitude (0, 256), 0.0f);
    EXPECT_EQ (input.getNextReadPosition(), 0);
}
