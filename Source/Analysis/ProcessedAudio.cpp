/*
 * Converts parts of an analysis record to and from compact byte forms: a hundred peak levels as
 * four-bit values, two to a byte, and three spectral features as little-endian floats. Each
 * encoder has a matching decoder that accepts null or short data and leaves zeros for what is
 * absent. Packing divides by the loudest level, so unpacked peaks tell only how loud each part is
 * relative to that one.
 */
#include "ProcessedAudio.h"

#include <algorithm>
#include <cstring>

std::array<uint8_t, ProcessedAudio::numPeakBytes> ProcessedAudio::packPeakLevels (const std::array<float, numPeakLevels>& levels)
{
    // The floor keeps the division below finite for silence, and keeps levels far under it from
    // being stretched to full scale.
    float m = 0.0001f;
    for (auto v : levels)
        if (v > m)
            m = v;

    std::array<int, numPeakLevels> q {};
    for (int i = 0; i < numPeakLevels; ++i)
    {
        // NaN compares false everywhere, so it lands on 0 through the clamp below.
        const float scaled = (1.0f / m) * (15.0f * levels[(size_t) i]);
        // Fractions are cut off: with a maximum of 0.5, a level of 0.25 scales to 7.5 and is
        // stored as 7.
        q[(size_t) i] = scaled >= 15.0f ? 15 : (scaled > 0.0f ? (int) scaled : 0);
    }

    std::array<uint8_t, numPeakBytes> out {};
    for (int k = 0; k < numPeakBytes; ++k)
        out[(size_t) k] = (uint8_t) ((q[(size_t) (2 * k)] << 4) | q[(size_t) (2 * k + 1)]);
    return out;
}

std::array<uint8_t, ProcessedAudio::numPeakLevels> ProcessedAudio::unpackPeakLevels (const void* data, size_t numBytes)
{
    std::array<uint8_t, numPeakLevels> out {};
    auto* bytes = static_cast<const uint8_t*> (data);
    const size_t n = bytes == nullptr ? 0 : std::min (numBytes, (size_t) numPeakBytes);
    for (size_t k = 0; k < n; ++k)
    {
        out[2 * k] = (uint8_t) (bytes[k] >> 4);
        out[2 * k + 1] = (uint8_t) (bytes[k] & 0x0f);
    }
    return out;
}

juce::MemoryBlock ProcessedAudio::encodeFeatures (const SpectralFeatures& features)
{
    const float values[3] = { features.centroid, features.noisiness, features.pitchConfidence };
    juce::MemoryBlock block (featuresBlobSize);
    auto* dest = static_cast<char*> (block.getData());
    for (int i = 0; i < 3; ++i)
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &values[i], 4);
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (dest + 4 * i, &bits, 4);
    }
    return block;
}

SpectralFeatures ProcessedAudio::decodeFeatures (const void* data, size_t numBytes)
{
    float values[3] = { 0.0f, 0.0f, 0.0f };
    auto* src = static_cast<const char*> (data);
    // Only whole floats are read: a 10-byte blob yields the first two values and the pitch
    // confidence stays 0.
    for (size_t i = 0; src != nullptr && i < 3 && (i + 1) * 4 <= numBytes; ++i)
    {
        uint32_t bits = 0;
        std::memcpy (&bits, src + 4 * i, 4);
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (&values[i], &bits, 4);
    }
    return { values[0], values[1], values[2] };
}
