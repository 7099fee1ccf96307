#include "SpectralFeatures.h"

#include "VectorOps.h"

#include <algorithm>
#include <cmath>

std::optional<std::pair<float, float>> hopFeatures (const float* hop, double sampleRate) noexcept
{
    if (hop == nullptr)
        return std::nullopt;

    const float sumSq = VectorOps::sumOfSquares (hop, kHopFeatureSize);
    const float sumAbs = VectorOps::sumOfMagnitudes (hop, kHopFeatureSize);
    float sumAbsDiff = 0.0f;
    int crossings = 0;

    for (int i = 1; i < kHopFeatureSize; ++i)
    {
        const float previous = hop[i - 1];
        const float current = hop[i];
        sumAbsDiff += std::abs (current - previous);

        // Zero counts as positive.
        if ((previous < 0.0f && current >= 0.0f) || (current < 0.0f && previous >= 0.0f))
            ++crossings;
    }

    if (std::sqrt (sumSq / (float) kHopFeatureSize) < 0.0005f)
        return std::nullopt;

    // A sine of frequency f crosses zero 2f times a second and the hop spans 511 sample
    // intervals, so this is the frequency of the sine with the same crossing count.
    float frequency = (float) sampleRate * (1.0f / 1022.0f) * (float) crossings;
    frequency = std::max (0.0f, std::min (frequency, (float) (sampleRate * 0.5)));

    const float noisiness = sumAbs > 0.000001f
                                ? std::clamp (sumAbsDiff / (2.0f * sumAbs), 0.0f, 1.0f)
                                : 0.0f;
    return std::make_pair (frequency, noisiness);
}
