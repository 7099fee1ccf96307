#pragma once

// Mean per-hop measures of one sample, stored as FEATURES_BLOB (these three floats in
// this order, native little-endian, 12 bytes). Plain value, any thread.
struct SpectralFeatures
{
    float centroid = 0.0f;          // mean zero-crossing frequency in Hz (brightness)
    float noisiness = 0.0f;         // 0..1
    float pitchConfidence = 0.0f;   // mean pitch confidence 0..1
};
