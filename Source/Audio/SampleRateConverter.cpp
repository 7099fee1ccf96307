/*
 * Streams one channel of float samples through a soxr handle. A successful configure must come
 * first, since process and flush give 0 frames without a handle. Then come process calls with
 * successive input, flush until it returns 0, and reset before a new stream at the same rates.
 */
#include "Audio/SampleRateConverter.h"

#include <soxr.h>

#include <cmath>

SampleRateConverter::SampleRateConverter() = default;

SampleRateConverter::~SampleRateConverter()
{
    if (handle != nullptr)
        soxr_delete (static_cast<soxr_t> (handle));
}

bool SampleRateConverter::configure (double inputRate, double outputRate)
{
    if (handle != nullptr)
        soxr_delete (static_cast<soxr_t> (handle));
    // Cleared before the checks, so a failed call leaves no dangling pointer for the destructor to
    // delete again.
    handle = nullptr;
    // Written as a negated comparison so that NaN is refused too; isfinite then stops infinity.
    if (! (inputRate > 0.0) || ! (outputRate > 0.0) || ! std::isfinite (inputRate) || ! std::isfinite (outputRate))
        return false;

    // With a single channel, interleaved layout is just a plain float array.
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    const auto runtime = soxr_runtime_spec (1);
    soxr_error_t error = nullptr;
    auto created = soxr_create (inputRate, outputRate, 1, &error, &io, &quality, &runtime);
    if (error != nullptr || created == nullptr)
    {
        if (created != nullptr)
            soxr_delete (created);
        return false;
    }
    handle = created;
    ratio = outputRate / inputRate;
    return true;
}

int SampleRateConverter::getMaxOutputFor (int numInput) const noexcept
{
    // From 44100 to 48000, 4096 frames give ceil(4458.23) + 64 = 4523.
    return (int) std::ceil (juce::jmax (0, numInput) * ratio) + 64;
}

int SampleRateConverter::process (const float* input, int numInput, float* output, int maxOutput)
{
    if (handle == nullptr || input == nullptr || output == nullptr || numInput <= 0 || maxOutput <= 0)
        return 0;
    auto converter = static_cast<soxr_t> (handle);
    int produced = 0, consumed = 0;
    // soxr may take only part of the input while its output side is busy; go round until
    // the input is used up or there is no room left.
    for (int round = 0; round < 64 && consumed < numInput && produced < maxOutput; ++round)
    {
        size_t used = 0, done = 0;
        if (soxr_process (converter, input + consumed, (size_t) (numInput - consumed), &used,
                          output + produced, (size_t) (maxOutput - produced), &done) != nullptr)
            break;
        consumed += (int) used;
        produced += (int) done;
        // Nothing moved either way, so another round would only repeat the same call.
        if (used == 0 && done == 0)
            break;
    }
    return produced;
}

int SampleRateConverter::flush (float* output, int maxOutput)
{
    if (handle == nullptr || output == nullptr || maxOutput <= 0)
        return 0;
    size_t done = 0;
    // Null input tells soxr that the stream has ended.
    if (soxr_process (static_cast<soxr_t> (handle), nullptr, 0, nullptr, output, (size_t) maxOutput, &done) != nullptr)
        return 0;
    return (int) done;
}

void SampleRateConverter::reset()
{
    if (handle != nullptr)
        soxr_clear (static_cast<soxr_t> (handle));
}
