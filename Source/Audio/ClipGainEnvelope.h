#pragma once

#include <vector>

// A sample's clip-gain curve: breakpoints of file time (seconds) and gain (dB), an offset
// in dB added everywhere and a bypass flag. A plain record: the waveform editor or the main
// window builds one and hands it to AudioEngine::installClipGainEnvelope, which owns it from
// then on and reads it on the audio thread without locks (it is never changed once installed).
// The offline renderer reads one through a const pointer. Evaluation is const, allocation-free
// and safe from any thread.
class ClipGainEnvelope
{
public:
    struct Point
    {
        double t = 0.0;  // seconds of file time
        float db = 0.0f; // gain at t
    };

    std::vector<Point> points; // sorted by ascending time
    float offsetDb = 0.0f;
    bool bypass = false;

    // The curve's dB at a position (no offset): flat before the first and after the last
    // point, linear in dB between neighbours, 0 dB without points.
    float evaluateDb (double timeSec) const noexcept;

    // The linear gain at a position: curve plus offset, 1 when bypassed or when the sum
    // is within 1e-6 dB of 0.
    float gainAt (double timeSec) const noexcept;

    // The linear gain of an optional envelope: 1 for none.
    static float gainAt (const ClipGainEnvelope* envelope, double timeSec) noexcept;

    // Multiplies sample k (0..n-1) of each channel's region by start + k * (end - start) / n.
    static void applyRamp (float* const* channels, int numChannels, int startSample, int numSamples,
                           float startGain, float endGain) noexcept;
};
