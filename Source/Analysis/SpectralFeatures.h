#pragma once

#include <optional>
#include <utility>

// The three per-file brightness and noisiness measures kept with every sample (stored as
// FEATURES_BLOB: these three floats in this order, native byte order, 12 bytes), and the
// per-hop measure the analysis averages into the first two of them. A plain value type.
struct SpectralFeatures
{
    float centroid = 0.0f;        // brightness estimate in Hz (mean zero-crossing frequency)
    float noisiness = 0.0f;       // 0..1
    float pitchConfidence = 0.0f; // mean pitch confidence 0..1
};

// Number of samples hopFeatures reads from its hop.
constexpr int kHopFeatureSize = 512;

// Brightness and noisiness of one 512-sample mono hop at the given sample rate: a pair
// (zero-crossing frequency in Hz, noisiness 0..1), or nothing when the hop is silent
// (RMS below 0.0005) or the pointer is null. Pure; any thread.
std::optional<std::pair<float, float>> hopFeatures (const float* hop, double sampleRate) noexcept;
