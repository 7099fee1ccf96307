#include "Audio/TimeStretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <cmath>

namespace
{
constexpr int maxChannels = 8;

double clampRatio (double value, double low, double high) noexcept
{
    if (! std::isfinite (value) || value <= 0.0)
        return 1.0;
    return juce::jlimit (low, high, value);
}

RubberBand::RubberBandStretcher::Options optionsFor (TimeStretcher::Engine engine)
{
    using RB = RubberBand::RubberBandStretcher;
    // The pitch resampler runs only when transposing (high speed): the chain stretches
    // tempo at transpose 1 or transposes at tempo 1, and a resampler idling at ratio 1
    // would double the cost of every tempo-only block.
    RB::Options options = RB::OptionProcessRealTime | RB::OptionPitchHighSpeed;
    switch (engine)
    {
        case TimeStretcher::Engine::faster:     options |= RB::OptionEngineFaster; break;
        case TimeStretcher::Engine::finer:      options |= RB::OptionEngineFiner; break;
        case TimeStretcher::Engine::finerShort: options |= RB::OptionEngineFiner | RB::OptionWindowShort; break;
    }
    return options;
}
} // namespace

TimeStretcher::TimeStretcher() = default;
TimeStretcher::~TimeStretcher() = default;

bool TimeStretcher::isIdentity (double tempoRatio, double transposeRatio) noexcept
{
    return std::abs (tempoRatio - 1.0) < 0.001 && std::abs (transposeRatio - 1.0) < 0.001;
}

bool TimeStretcher::configure (double sampleRate, int channels, int maxBlockFrames, Engine engineToUse)
{
    stretcher.reset();
    if (! (sampleRate >= 8000.0 && sampleRate <= 192000.0) || channels < 1 || channels > maxChannels
        || maxBlockFrames < 1)
        return false;

    engine = engineToUse;
    numChannels = channels;
    maxBlock = maxBlockFrames;
    stretcher = std::make_unique<RubberBand::RubberBandStretcher> ((size_t) std::lround (sampleRate),
                                                                   (size_t) channels, optionsFor (engine));
    stretcher->setMaxProcessSize ((size_t) maxBlock);

    silence.setSize (channels, maxBlock);
    silence.clear();
    discard.setSize (channels, maxBlock);

    // Rubber Band sizes its pitch resampler's filters lazily, on the first output at a
    // new ratio, and keeps two filter states that it alternates between. Running silence
    // through at the extreme ratios, twice each so both states see them, sizes them for
    // every ratio in between, and later changes on the audio thread find their memory.
    const double warmTransposes[] = { minTranspose, maxTranspose, minTranspose, maxTranspose, 1.0 };
    const double warmTempos[] = { 0.5, 2.0 };
    auto warmAt = [this] (double tempoRatio, double transposeRatio)
    {
        stretcher->setTimeRatio (1.0 / tempoRatio);
        stretcher->setPitchScale (transposeRatio);
        const int chunk = juce::jmin (maxBlock, 1024);
        for (int i = 0, producedBlocks = 0; i < 16 && producedBlocks < 2; ++i)
        {
            stretcher->process (silence.getArrayOfReadPointers(), (size_t) chunk, false);
            while (stretcher->available() > 0)
            {
                stretcher->retrieve (discard.getArrayOfWritePointers(),
                                     (size_t) juce::jmin (stretcher->available(), maxBlock));
                ++producedBlocks;
            }
        }
    };
    for (auto t : warmTransposes)
        warmAt (1.0, t);
    for (auto t : warmTempos)
        warmAt (t, 1.0);

    tempo = transpose = 1.0;
    appliedTempo = appliedTranspose = 1.0;
    stretcher->setTimeRatio (1.0);
    stretcher->setPitchScale (1.0);
    reset();
    return true;
}

void TimeStretcher::setTempoRatio (double inputPerOutput) noexcept
{
    tempo = clampRatio (inputPerOutput, minTempo, maxTempo);
    applyRatios();
}

void TimeStretcher::setTransposeFactor (double factor) noexcept
{
    transpose = clampRatio (factor, minTranspose, maxTranspose);
    applyRatios();
}

void TimeStretcher::applyRatios() noexcept
{
    if (stretcher == nullptr)
        return;
    if (tempo != appliedTempo)
    {
        stretcher->setTimeRatio (1.0 / tempo);
        appliedTempo = tempo;
    }
    if (transpose != appliedTranspose)
    {
        stretcher->setPitchScale (transpose);
        appliedTranspose = transpose;
    }
}

void TimeStretcher::reset() noexcept
{
    inputCarry = 0.0;
    primed = false;
    if (stretcher == nullptr)
        return;
    stretcher->reset();
    // Without this pad the first real frames would be lost in the stretcher's window.
    feed (nullptr, (int) stretcher->getPreferredStartPad());
}

int TimeStretcher::inputFramesFor (int numOutput) noexcept
{
    if (numOutput <= 0)
        return 0;
    const double exact = tempo * numOutput + inputCarry;
    const int frames = juce::jmax (1, (int) std::ceil (exact - 1.0e-9));
    inputCarry = exact - frames;
    return frames;
}

int TimeStretcher::getLatencyFrames() const noexcept
{
    return stretcher == nullptr ? 0 : (int) stretcher->getStartDelay() + reserveFrames;
}

void TimeStretcher::feed (const float* const* input, int numInput) noexcept
{
    const float* pointers[maxChannels] = {};
    for (int offset = 0; offset < numInput;)
    {
        const int count = juce::jmin (maxBlock, numInput - offset);
        for (int c = 0; c < numChannels; ++c)
            pointers[c] = input != nullptr ? input[c] + offset : silence.getReadPointer (c);
        stretcher->process (pointers, (size_t) count, false);
        offset += count;
    }
}

void TimeStretcher::process (const float* const* input, int numInput, float* const* output, int numOutput) noexcept
{
    if (numOutput <= 0)
        return;
    if (stretcher == nullptr)
    {
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::clear (output[c], numOutput);
        return;
    }

    numOutput = juce::jmin (numOutput, maxBlock);
    feed (input, juce::jmax (0, numInput));

    int available = juce::jmax (0, stretcher->available());

    // A ratio change can leave more output queued than the reserve needs; past a few
    // hops' worth, dropping the surplus keeps the delay bounded and the stretcher's
    // output ring from growing.
    const int ceiling = numOutput + reserveFrames + 4096;
    while (available > ceiling)
    {
        const int drop = juce::jmin (available - (numOutput + reserveFrames), maxBlock);
        stretcher->retrieve (discard.getArrayOfWritePointers(), (size_t) drop);
        available -= drop;
    }

    if (! primed && available >= numOutput + reserveFrames)
        primed = true;

    int written = 0;
    if (primed)
    {
        written = (int) stretcher->retrieve (output, (size_t) juce::jmin (available, numOutput));
        if (written < numOutput)
            primed = false;
    }
    for (int c = 0; c < numChannels; ++c)
        if (written < numOutput)
            juce::FloatVectorOperations::clear (output[c] + written, numOutput - written);
}

void TimeStretcher::flush (float* const* output, int numOutput) noexcept
{
    process (nullptr, inputFramesFor (numOutput), output, numOutput);
}
