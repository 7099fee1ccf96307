#include "MfccFingerprint.h"
#include "SharedFft.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int kFftOrder = 10;
constexpr int kFrameSize = 1 << kFftOrder;
constexpr int kNumBins = kFrameSize / 2 + 1;
constexpr int kNumBands = 26;
constexpr double kLowHz = 20.0;
constexpr double kHighHz = 11025.0;
// Frames more than 60 dB under the loudest one, or digitally silent, are left out: a
// one-shot's fading tail says nothing about it, and a relative gate keeps the same frames
// of a louder or quieter copy.
constexpr double kGateBelowLoudest = 1.0e-3;
constexpr double kSilentRms = 1.0e-5;
// Bands more than 80 dB under the frame's loudest count as that: the floor follows the
// sound, so the fingerprint does not depend on its level.
constexpr float kBandFloor = 1.0e-8f;
constexpr int kReadBlock = 16 * MfccFingerprint::hopSize;

double hzToMel (double hz)
{
    return 2595.0 * std::log10 (1.0 + hz / 700.0);
}

double melToHz (double mel)
{
    return 700.0 * (std::pow (10.0, mel / 2595.0) - 1.0);
}

float sanitised (float v) noexcept
{
    // NaN fails the comparison too.
    return std::abs (v) <= std::numeric_limits<float>::max() ? v : 0.0f;
}
} // namespace

MfccFingerprint::MfccFingerprint (double rate)
    : sampleRate (rate > 0.0 ? rate : 44100.0),
      window (SharedFft::hannWindow (kFrameSize)),
      frame ((size_t) kFrameSize * 2, 0.0f),
      energies ((size_t) kNumBands, 0.0f)
{
    // Triangular bands, evenly spaced in mel; a band narrower than a bin (very high rates)
    // takes the bin nearest its centre.
    const double lowMel = hzToMel (kLowHz), highMel = hzToMel (kHighHz);
    const double binHz = sampleRate / kFrameSize;
    bands.resize ((size_t) kNumBands);
    for (int b = 0; b < kNumBands; ++b)
    {
        const double left = melToHz (lowMel + (highMel - lowMel) * b / (kNumBands + 1));
        const double centre = melToHz (lowMel + (highMel - lowMel) * (b + 1) / (kNumBands + 1));
        const double right = melToHz (lowMel + (highMel - lowMel) * (b + 2) / (kNumBands + 1));

        auto& band = bands[(size_t) b];
        const int first = std::max (0, (int) std::ceil (left / binHz));
        const int last = std::min (kNumBins - 1, (int) std::floor (right / binHz));
        band.firstBin = first;
        for (int k = first; k <= last; ++k)
        {
            const double hz = k * binHz;
            const double w = hz <= centre ? (hz - left) / (centre - left) : (right - hz) / (right - centre);
            band.weights.push_back ((float) std::max (0.0, w));
        }
        const bool empty = std::none_of (band.weights.begin(), band.weights.end(), [] (float w) { return w > 0.0f; });
        if (empty)
        {
            band.firstBin = std::min (kNumBins - 1, (int) std::lround (centre / binHz));
            band.weights.assign (1, 1.0f);
        }
    }
}

void MfccFingerprint::addHop (const float* hop)
{
    // A frame on every other hop: each hop lies in exactly one frame, and the fingerprint
    // costs half the transforms of a frame per hop.
    if (hopsAdded++ % 2 == 0)
    {
        std::copy (previous.begin(), previous.end(), frame.begin());
        std::copy (hop, hop + hopSize, frame.begin() + hopSize);
        processFrame();
    }
    std::copy (hop, hop + hopSize, previous.begin());
}

void MfccFingerprint::processFrame()
{
    double sumOfSquares = 0.0;
    for (int i = 0; i < kFrameSize; ++i)
        sumOfSquares += (double) frame[(size_t) i] * frame[(size_t) i];
    const double rms = std::sqrt (sumOfSquares / kFrameSize);
    if (rms < kSilentRms)
        return;

    for (int i = 0; i < kFrameSize; ++i)
        frame[(size_t) i] *= window[(size_t) i];
    SharedFft::get (kFftOrder).performRealOnlyForwardTransform (frame.data(), true);

    float loudest = 0.0f;
    for (int b = 0; b < kNumBands; ++b)
    {
        const auto& band = bands[(size_t) b];
        float energy = 0.0f;
        for (size_t j = 0; j < band.weights.size(); ++j)
        {
            const int k = band.firstBin + (int) j;
            const float re = frame[(size_t) (2 * k)], im = frame[(size_t) (2 * k + 1)];
            energy += band.weights[j] * (re * re + im * im);
        }
        energies[(size_t) b] = energy;
        loudest = std::max (loudest, energy);
    }

    const float floor = std::max (loudest * kBandFloor, std::numeric_limits<float>::min());
    frameLevels.push_back (rms);
    for (int b = 0; b < kNumBands; ++b)
        frameLogEnergies.push_back (std::log (std::max (energies[(size_t) b], floor)));
}

MfccFingerprint::Vector MfccFingerprint::finish (const float* tail, int count)
{
    if (tail != nullptr && count > 0)
    {
        std::array<float, hopSize> padded {};
        std::copy (tail, tail + std::min (count, hopSize), padded.begin());
        addHop (padded.data());
    }
    // The last hop opened a frame that has not run yet: it closes on silence.
    if (hopsAdded % 2 == 0 && hopsAdded > 0)
    {
        const std::array<float, hopSize> silence {};
        addHop (silence.data());
    }

    Vector out {};
    if (frameLevels.empty())
        return out;

    const double gate = *std::max_element (frameLevels.begin(), frameLevels.end()) * kGateBelowLoudest;
    std::array<double, kNumBands> mean {};
    int counted = 0;
    for (size_t f = 0; f < frameLevels.size(); ++f)
    {
        if (frameLevels[f] < gate)
            continue;
        for (int b = 0; b < kNumBands; ++b)
            mean[(size_t) b] += frameLogEnergies[f * kNumBands + (size_t) b];
        ++counted;
    }

    // DCT-II (orthonormal) of the mean log band energies, coefficients 1..13.
    const double scale = std::sqrt (2.0 / kNumBands);
    for (int c = 0; c < numCoefficients; ++c)
    {
        double sum = 0.0;
        for (int b = 0; b < kNumBands; ++b)
            sum += mean[(size_t) b] / counted * std::cos (juce::MathConstants<double>::pi * (c + 1) * (b + 0.5) / kNumBands);
        out[(size_t) c] = (float) (sum * scale);
    }
    for (const float v : out)
        if (! std::isfinite (v))
            return {};
    return out;
}

std::optional<MfccFingerprint::Vector> MfccFingerprint::ofReader (juce::AudioFormatReader& reader, double maxSeconds,
                                                                  const std::function<bool()>& shouldStop)
{
    const double rate = reader.sampleRate > 0.0 ? reader.sampleRate : 44100.0;
    const juce::int64 limit = std::min (reader.lengthInSamples, (juce::int64) (maxSeconds * rate));
    const int channels = std::min ((int) reader.numChannels, 2);
    if (channels <= 0 || limit <= 0)
        return Vector {};

    MfccFingerprint fingerprint (rate);
    juce::AudioBuffer<float> buffer (channels, kReadBlock);
    std::array<float, hopSize> hop {};
    int hopFill = 0;

    for (juce::int64 position = 0; position < limit; position += kReadBlock)
    {
        if (shouldStop && shouldStop())
            return std::nullopt;

        const int n = (int) std::min ((juce::int64) kReadBlock, limit - position);
        buffer.clear();
        if (! reader.read (buffer.getArrayOfWritePointers(), channels, position, n))
            return std::nullopt;

        const float* first = buffer.getReadPointer (0);
        const float* second = channels == 2 ? buffer.getReadPointer (1) : nullptr;
        for (int i = 0; i < n; ++i)
        {
            hop[(size_t) hopFill++] = second != nullptr ? (sanitised (first[i]) + sanitised (second[i])) * 0.5f
                                                        : sanitised (first[i]);
            if (hopFill == hopSize)
            {
                fingerprint.addHop (hop.data());
                hopFill = 0;
            }
        }
    }
    return fingerprint.finish (hop.data(), hopFill);
}
