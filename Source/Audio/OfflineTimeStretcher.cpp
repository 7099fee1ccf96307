/*
 * Stretches and transposes audio through Rubber Band, collecting the result per channel until it
 * is read. The order is configure, any number of process calls, then finish; read takes what is
 * ready. Input passes through feed in chunks, drain collects output after each chunk and cuts the
 * start delay, and append stores it and enforces the final length. finish pushes the tail out with
 * silence, so the output lasts the input length divided by the tempo, rounded up.
 */
#include "Audio/OfflineTimeStretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <cmath>

namespace
{
// This is both the largest block promised to the stretcher and the size of the scratch and silence
// buffers, so no single process or retrieve may exceed it.
constexpr int chunkFrames = 4096;
}

OfflineTimeStretcher::OfflineTimeStretcher() = default;
OfflineTimeStretcher::~OfflineTimeStretcher() = default;

bool OfflineTimeStretcher::configure (double sampleRate, int channels, double tempoRatio, double transposeRatio,
                                      TimeStretcher::Engine engine)
{
    using RB = RubberBand::RubberBandStretcher;
    // Dropped before the checks, so after a refused configuration process ignores its input.
    stretcher.reset();
    // Written as a negated range so that a NaN rate is refused too. The limit of 8 channels
    // matches the fixed pointer arrays in feed and drain.
    if (! (sampleRate >= 8000.0 && sampleRate <= 192000.0) || channels < 1 || channels > 8
        || ! std::isfinite (tempoRatio) || ! std::isfinite (transposeRatio)
        || tempoRatio < TimeStretcher::minTempo || tempoRatio > TimeStretcher::maxTempo
        || transposeRatio < TimeStretcher::minTranspose || transposeRatio > TimeStretcher::maxTranspose)
        return false;

    // The real-time mode streams in one pass with fixed ratios; its pad and delay are
    // handled here, which is what makes the output exact in length and alignment.
    RB::Options options = RB::OptionProcessRealTime | RB::OptionPitchHighQuality;
    if (engine == TimeStretcher::Engine::faster)
        options |= RB::OptionEngineFaster;
    else
        options |= RB::OptionEngineFiner | (engine == TimeStretcher::Engine::finerShort ? RB::OptionWindowShort : 0);

    numChannels = channels;
    tempo = tempoRatio;
    // Rubber Band expects output duration over input duration, the inverse of tempo: tempo 2
    // becomes a time ratio of 0.5.
    stretcher = std::make_unique<RB> ((size_t) std::lround (sampleRate), (size_t) channels, options,
                                      1.0 / tempoRatio, transposeRatio);
    stretcher->setMaxProcessSize (chunkFrames);

    inputFrames = outputFrames = 0;
    finished = false;
    // A negative limit leaves the length open until finish knows how much input there was.
    limit = -1;
    ready.assign ((size_t) channels, {});
    readPos = 0;
    scratch.setSize (channels, chunkFrames);
    silence.setSize (channels, chunkFrames);
    silence.clear();

    // The delay is counted in output frames and the pad in input frames. The pad goes through feed
    // rather than process, so it is not counted in inputFrames and does not lengthen the result. A
    // pad of 6000 is fed as 4096 and 1904.
    toTrim = (juce::int64) stretcher->getStartDelay();
    const auto pad = (int) stretcher->getPreferredStartPad();
    for (int done = 0; done < pad; done += chunkFrames)
        feed (silence.getArrayOfReadPointers(), juce::jmin (chunkFrames, pad - done));
    return true;
}

void OfflineTimeStretcher::feed (const float* const* input, int numFrames)
{
    const float* pointers[8] = {};
    for (int offset = 0; offset < numFrames;)
    {
        const int count = juce::jmin (chunkFrames, numFrames - offset);
        for (int c = 0; c < numChannels; ++c)
            pointers[c] = input[c] + offset;
        // The final flag stays false even for the last input; finish flushes with silence instead.
        stretcher->process (pointers, (size_t) count, false);
        offset += count;
        drain();
    }
}

void OfflineTimeStretcher::drain()
{
    for (int available = stretcher->available(); available > 0; available = stretcher->available())
    {
        const auto got = (int) stretcher->retrieve (scratch.getArrayOfWritePointers(),
                                                    (size_t) juce::jmin (available, chunkFrames));
        if (got <= 0)
            break;
        // With 1500 frames to trim and pieces of 1024, the first piece is dropped whole; the
        // second loses 476 and its remaining 548 are kept.
        const int skip = (int) juce::jmin ((juce::int64) got, toTrim);
        toTrim -= skip;
        if (got > skip)
        {
            const float* pointers[8] = {};
            for (int c = 0; c < numChannels; ++c)
                pointers[c] = scratch.getReadPointer (c) + skip;
            append (pointers, got - skip);
        }
    }
}

void OfflineTimeStretcher::append (const float* const* frames, int numFrames)
{
    // Once finish has set the limit, the stretched silence behind the real tail is cut off here.
    if (limit >= 0)
        numFrames = (int) juce::jmin ((juce::int64) numFrames, limit - outputFrames);
    if (numFrames <= 0)
        return;
    for (int c = 0; c < numChannels; ++c)
        ready[(size_t) c].insert (ready[(size_t) c].end(), frames[c], frames[c] + numFrames);
    outputFrames += numFrames;
}

void OfflineTimeStretcher::process (const float* const* input, int numFrames)
{
    if (stretcher == nullptr || finished || input == nullptr || numFrames <= 0)
        return;
    inputFrames += numFrames;
    feed (input, numFrames);
}

juce::int64 OfflineTimeStretcher::finish()
{
    if (stretcher == nullptr || finished)
        return outputFrames;
    finished = true;
    // 1000 frames at tempo 1.5 give 667. The small subtraction stops a rounding error just above a
    // whole number from adding a frame, and even empty input yields one frame.
    limit = juce::jmax ((juce::int64) 1, (juce::int64) std::ceil ((double) inputFrames / tempo - 1.0e-9));

    // Silence pushes the tail of the real input out of the stretcher's window; the cap
    // is generous (the delay plus a few windows) and only guards against a stuck stretcher.
    const auto wanted = limit - outputFrames;
    const auto maxSilence = (juce::int64) ((double) (wanted + toTrim) * tempo) + 16 * chunkFrames;
    for (juce::int64 fed = 0; outputFrames < limit && fed < maxSilence; fed += chunkFrames)
        feed (silence.getArrayOfReadPointers(), chunkFrames);

    if (outputFrames < limit)
    {
        // If the stretcher still came up short, zeros fill the rest, so the returned length is met
        // in every case.
        while (outputFrames < limit)
            append (silence.getArrayOfReadPointers(), (int) juce::jmin ((juce::int64) chunkFrames, limit - outputFrames));
    }
    // Only the stretcher goes; the collected frames stay available to read, and another finish
    // returns the same length.
    stretcher.reset();
    return outputFrames;
}

int OfflineTimeStretcher::read (float* const* output, int maxFrames)
{
    const int count = juce::jmin (maxFrames, getNumReady());
    if (count <= 0)
        return 0;
    for (int c = 0; c < numChannels; ++c)
        std::copy_n (ready[(size_t) c].data() + readPos, count, output[c]);
    readPos += (size_t) count;
    // Erasing moves all the remaining samples, so it waits until more than 65536 frames are read
    // and they make up over half of the store: 70000 of 130000 qualifies, 70000 of 150000 does
    // not. Channel 0 can speak for all because append grows them equally.
    if (readPos > (1u << 16) && readPos * 2 > ready[0].size())
    {
        for (auto& channel : ready)
            channel.erase (channel.begin(), channel.begin() + (std::ptrdiff_t) readPos);
        readPos = 0;
    }
    return count;
}
