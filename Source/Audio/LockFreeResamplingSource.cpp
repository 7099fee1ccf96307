/*
 * Converts sample rate by pulling input into a ring buffer and stepping through it with a
 * fractional read position. Each block first carries out a requested flush, then takes the ratio
 * once, rebuilds the low-pass if it changed, and renders in pieces that fit the buffer. The filter
 * runs on the input when the ratio is above 1 and on the output when it is below. Ring position,
 * fraction and filter history carry over between pieces and blocks, so their joins are seamless.
 * Preparation must come first, because it alone sizes the buffer.
 */
#include "Audio/LockFreeResamplingSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// The interpolation reads this many samples past the block, and keeps this many spare.
constexpr int lookAhead = 3, spare = 8;
} // namespace

LockFreeResamplingSource::LockFreeResamplingSource (juce::AudioSource* inputSource, int channels)
    : input (inputSource),
      numChannels (juce::jmax (1, channels)),
      filterStates ((size_t) numChannels),
      srcBuffers ((size_t) numChannels, nullptr),
      destBuffers ((size_t) numChannels, nullptr)
{
    jassert (input != nullptr);
}

LockFreeResamplingSource::~LockFreeResamplingSource() = default;

void LockFreeResamplingSource::setResamplingRatio (double samplesInPerOutputSample) noexcept
{
    jassert (samplesInPerOutputSample > 0.0);
    ratio.store (juce::jmax (0.0, samplesInPerOutputSample));
}

void LockFreeResamplingSource::flushBuffers() noexcept
{
    flushRequested.store (true);
}

void LockFreeResamplingSource::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    const double r = ratio.load();
    const int scaledBlockSize = juce::roundToInt (samplesPerBlockExpected * r);
    input->prepareToPlay (scaledBlockSize, sampleRate * r);

    // The 32 extra frames cover the look-ahead and the spare with some margin: 512 frames at ratio
    // 1 give a buffer of 544, which leaves room for 533 input samples per piece.
    buffer.setSize (numChannels, scaledBlockSize + 32);
    createLowPass (r);
    // A request made before this point is dropped, since the direct flush that follows does its
    // work; no block may be rendering now, so touching the audio thread's state is allowed.
    flushRequested.store (false);
    flushNow();
}

void LockFreeResamplingSource::releaseResources()
{
    input->releaseResources();
    buffer.setSize (numChannels, 0);
}

void LockFreeResamplingSource::flushNow() noexcept
{
    buffer.clear();
    bufferPos = 0;
    sampsInBuffer = 0;
    subSampleOffset = 0.0;
    std::fill (filterStates.begin(), filterStates.end(), FilterState {});
}

int LockFreeResamplingSource::largestPieceFor (double localRatio) const noexcept
{
    const int room = buffer.getNumSamples() - lookAhead - spare;
    // An emptied buffer, as after releaseResources, gives a room of -11, and the -1 returned makes
    // the caller output silence.
    if (room < 0)
        return -1;
    // At ratio 0 the read position stands still and only the look-ahead is needed, so a piece of
    // any length fits.
    if (localRatio <= 0.0)
        return std::numeric_limits<int>::max();
    // The cap keeps the conversion to int in range when a tiny ratio makes the quotient huge.
    auto piece = (int) juce::jmin ((double) (1 << 20), std::floor ((double) room / localRatio));
    // Tests the same rounded product that render computes, so sampsNeeded cannot exceed room +
    // lookAhead whatever the floating-point division did.
    while (piece > 0 && juce::roundToInt (piece * localRatio) > room)
        --piece;
    return piece;
}

void LockFreeResamplingSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // The exchange takes the request and clears it in one step, so one raised during this block
    // stays set for the next.
    if (flushRequested.exchange (false))
        flushNow();

    const double localRatio = ratio.load();
    // Building the filter needs a tangent, so it is done only when the ratio differs from the last
    // block's.
    if (lastRatio != localRatio)
    {
        createLowPass (localRatio);
        lastRatio = localRatio;
    }

    // With room for 533 samples at ratio 1, a block of 1200 frames is rendered as pieces of 533,
    // 533 and 134.
    const int largest = largestPieceFor (localRatio);
    int done = 0;
    do
    {
        const int remaining = info.numSamples - done;
        const int piece = juce::jmin (remaining, largest);
        if (piece < 0 || (piece == 0 && remaining > 0))
        {
            // Not prepared for this ratio at all: silence rather than a buffer grown here.
            for (int channel = info.buffer->getNumChannels(); --channel >= 0;)
                info.buffer->clear (channel, info.startSample + done, remaining);
            return;
        }
        render (juce::AudioSourceChannelInfo (info.buffer, info.startSample + done, piece), localRatio);
        done += piece;
    } while (done < info.numSamples);
}

void LockFreeResamplingSource::render (const juce::AudioSourceChannelInfo& info, double localRatio)
{
    // For 100 output frames at ratio 1.5 this asks for 153 samples; the extra ones ensure that the
    // right-hand neighbour used by the interpolation is already in the ring.
    const int sampsNeeded = juce::roundToInt (info.numSamples * localRatio) + lookAhead;
    const int bufferSize = buffer.getNumSamples();
    bufferPos %= bufferSize;

    int endOfBufferPos = bufferPos + sampsInBuffer;
    const int channelsToProcess = juce::jmin (numChannels, info.buffer->getNumChannels());

    while (sampsNeeded > sampsInBuffer)
    {
        endOfBufferPos %= bufferSize;
        // A read must be contiguous, so it stops at the end of the ring and the loop goes round
        // again from index 0. With size 544, end position 503 and 97 samples missing, the first
        // pass reads 41 and the second 56.
        const int numToDo = juce::jmin (sampsNeeded - sampsInBuffer, bufferSize - endOfBufferPos);

        const juce::AudioSourceChannelInfo readInfo (&buffer, endOfBufferPos, numToDo);
        input->getNextAudioBlock (readInfo);

        // Down-sampling filters before the samples are dropped.
        if (localRatio > 1.0001)
            for (int i = channelsToProcess; --i >= 0;)
                applyFilter (buffer.getWritePointer (i, endOfBufferPos), numToDo, filterStates[(size_t) i]);

        sampsInBuffer += numToDo;
        endOfBufferPos += numToDo;
    }

    for (int channel = 0; channel < channelsToProcess; ++channel)
    {
        // These pointer arrays were sized in the constructor, so filling them allocates nothing on
        // the audio thread.
        destBuffers[(size_t) channel] = info.buffer->getWritePointer (channel, info.startSample);
        srcBuffers[(size_t) channel] = buffer.getReadPointer (channel);
    }

    int nextPos = (bufferPos + 1) % bufferSize;
    for (int m = info.numSamples; --m >= 0;)
    {
        jassert (sampsInBuffer > 0 && nextPos != endOfBufferPos);
        const auto alpha = (float) subSampleOffset;

        for (int channel = 0; channel < channelsToProcess; ++channel)
        {
            const float* src = srcBuffers[(size_t) channel];
            *destBuffers[(size_t) channel]++ = src[bufferPos] + alpha * (src[nextPos] - src[bufferPos]);
        }

        // At ratio 1.5 starting from 0, the outputs fall on input positions 0, 1.5, 3 and so on.
        // Whole steps move bufferPos and release a sample from the ring; the remaining fraction is
        // kept for the next piece.
        subSampleOffset += localRatio;
        while (subSampleOffset >= 1.0)
        {
            if (++bufferPos >= bufferSize)
                bufferPos = 0;
            --sampsInBuffer;
            nextPos = (bufferPos + 1) % bufferSize;
            subSampleOffset -= 1.0;
        }
    }

    if (localRatio < 0.9999)
    {
        // Up-sampling filters after the samples are made.
        for (int i = channelsToProcess; --i >= 0;)
            applyFilter (info.buffer->getWritePointer (i, info.startSample), info.numSamples, filterStates[(size_t) i]);
    }
    else if (localRatio <= 1.0001 && info.numSamples > 0)
    {
        // The filter is idle near unity: keep its history current so switching it on
        // later does not click.
        for (int i = channelsToProcess; --i >= 0;)
        {
            const float* endOfBlock = info.buffer->getReadPointer (i, info.startSample + info.numSamples - 1);
            auto& fs = filterStates[(size_t) i];
            // With no filtering, input and output history are the same: the block's last two
            // samples. A one-sample block supplies only the newest, so the older pair is shifted
            // down from the previous history.
            if (info.numSamples > 1)
            {
                fs.y2 = fs.x2 = *(endOfBlock - 1);
            }
            else
            {
                fs.y2 = fs.y1;
                fs.x2 = fs.x1;
            }
            fs.y1 = fs.x1 = *endOfBlock;
        }
    }

    jassert (sampsInBuffer >= 0);
}

void LockFreeResamplingSource::createLowPass (double frequencyRatio) noexcept
{
    // Puts the cutoff at half the lower of the two rates, as a fraction of the rate the filter
    // runs at: ratios 2 and 0.5 both give 0.25. The floor of 0.001 keeps the tangent away from
    // zero. At 0.25, n is 1 and c1 about 0.293, and the gain at 0 Hz comes out as 1.
    const double proportionalRate = frequencyRatio > 1.0 ? 0.5 / frequencyRatio : 0.5 * frequencyRatio;
    const double n = 1.0 / std::tan (juce::MathConstants<double>::pi * juce::jmax (0.001, proportionalRate));
    const double nSquared = n * n;
    const double c1 = 1.0 / (1.0 + juce::MathConstants<double>::sqrt2 * n + nSquared);

    coefficients[0] = c1;
    coefficients[1] = c1 * 2.0;
    coefficients[2] = c1;
    coefficients[3] = 1.0;
    coefficients[4] = c1 * 2.0 * (1.0 - nSquared);
    coefficients[5] = c1 * (1.0 - juce::MathConstants<double>::sqrt2 * n + nSquared);
}

// Filters in place, keeping the last two inputs and outputs in fs. Calls for one channel must
// therefore follow stream order, including the two halves of a read split at the ring's end.
void LockFreeResamplingSource::applyFilter (float* samples, int num, FilterState& fs) const noexcept
{
    while (--num >= 0)
    {
        const double in = *samples;
        double out = coefficients[0] * in + coefficients[1] * fs.x1 + coefficients[2] * fs.x2
                     - coefficients[4] * fs.y1 - coefficients[5] * fs.y2;
#if JUCE_INTEL
        // Denormals would slow the filter to a crawl on these machines.
        if (! (out < -1.0e-8 || out > 1.0e-8))
            out = 0;
#endif
        fs.x2 = fs.x1;
        fs.x1 = in;
        fs.y2 = fs.y1;
        fs.y1 = out;
        *samples++ = (float) out;
    }
}
