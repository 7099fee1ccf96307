#pragma once

#include <juce_core/juce_core.h>

// One channel of high-quality sample-rate conversion over libsoxr (very high quality),
// for offline rendering: make one per channel. Each `process` call takes any number of
// input frames and returns however many output frames are ready (a variable count);
// `flush` ends the input and plays out the converter's tail. Output is free of the
// converter's own delay, so the whole stream comes to round(input x ratio) frames.
//
// Ownership and threads: owned by one render on one worker thread.
class SampleRateConverter
{
public:
    SampleRateConverter();
    ~SampleRateConverter();

    SampleRateConverter (const SampleRateConverter&) = delete;
    SampleRateConverter& operator= (const SampleRateConverter&) = delete;

    // Returns false (and stays unconfigured) when a rate is not positive or soxr refuses.
    bool configure (double inputRate, double outputRate);
    bool isConfigured() const noexcept { return handle != nullptr; }
    double getRatio() const noexcept { return ratio; }

    // Output room that always suffices for `numInput` more input frames.
    int getMaxOutputFor (int numInput) const noexcept;

    // Converts `numInput` frames; writes at most `maxOutput` frames and returns how many.
    // All input is taken when `maxOutput` is at least getMaxOutputFor(numInput).
    int process (const float* input, int numInput, float* output, int maxOutput);

    // Ends the input: writes up to `maxOutput` frames of the remaining tail and returns how
    // many; call again until it returns 0.
    int flush (float* output, int maxOutput);

    // Forgets all input, keeps the configuration.
    void reset();

private:
    void* handle = nullptr; // soxr_t
    double ratio = 1.0;
};
