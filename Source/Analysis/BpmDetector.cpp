#include "BpmDetector.h"
#include "SharedFft.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kNumBins = BpmDetector::hopSize / 2 + 1;
constexpr int kBarCounts[] = { 1, 2, 3, 4, 6, 8, 16 };
// A period needs repeats to show: with fewer onsets a smooth decay scores as perfectly
// periodic and the grid fit is trivially 1, so a single hit would read as a loop.
constexpr size_t kMinOnsetsForTempo = 4;

float clamp01 (float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

struct Candidate
{
    int bars = 0;
    int bpm = 0;
    float score = 0.0f;
};
} // namespace

BpmDetector::BpmDetector (double rate)
    : sampleRate (rate),
      fft (SharedFft::get (9)),
      window (SharedFft::hannWindow (hopSize)),
      fftBuffer ((size_t) hopSize * 2, 0.0f),
      previousMagnitudes ((size_t) kNumBins, 0.0f)
{
    novelty.reserve (2048);
    onsetTimes.reserve (256);
}

void BpmDetector::processFrame (const float* hop)
{
    // The transform reads only the first frameSize values.
    for (int i = 0; i < frameSize; ++i)
        fftBuffer[(size_t) i] = window[(size_t) i] * hop[i];

    fft.performRealOnlyForwardTransform (fftBuffer.data(), true);

    float flux = 0.0f;
    for (int k = 0; k < kNumBins; ++k)
    {
        const float re = fftBuffer[(size_t) (2 * k)];
        const float im = fftBuffer[(size_t) (2 * k + 1)];
        const float magnitude = std::sqrt (re * re + im * im);
        flux += std::max (0.0f, magnitude - previousMagnitudes[(size_t) k]);
        previousMagnitudes[(size_t) k] = magnitude;
    }
    novelty.push_back (flux);
}

void BpmDetector::addOnsetTime (double seconds)
{
    onsetTimes.push_back (seconds);
}

float BpmDetector::autocorrelation (int lag) const
{
    const int n = (int) novelty.size();
    if (lag <= 0 || lag >= n)
        return 0.0f;
    double sum = 0.0;
    for (int i = 0; i < n - lag; ++i)
        sum += (double) novelty[(size_t) i] * (double) novelty[(size_t) (i + lag)];
    return (float) (sum / (double) (n - lag));
}

float BpmDetector::windowedAutocorrelation (int bpm) const
{
    if (bpm <= 0)
        return 0.0f;
    int lag = (int) std::round (sampleRate * 60.0 / (512.0 * bpm));
    if (lag < 2)
        lag = 1;
    int w = lag / 20;
    if (w < 2)
        w = 1;
    float best = 0.0f;
    for (int d = -w; d <= w; ++d)
        best = std::max (best, autocorrelation (lag + d));
    return best;
}

BpmDetector::Result BpmDetector::finalize (double duration)
{
    if (! (duration > 0.25) || novelty.size() < 8 || ! (sampleRate > 0.0) || onsetTimes.size() < kMinOnsetsForTempo)
        return {};

    const float m = std::max (0.0f, *std::max_element (novelty.begin(), novelty.end()));
    if (m > 0.000001f)
        for (auto& v : novelty)
            v /= m;

    int minLag = (int) std::round (0.3 * sampleRate / 512.0);
    if (minLag < 3)
        minLag = 2;
    int maxLag = (int) std::round (sampleRate / 512.0);
    if (maxLag < minLag + 1)
        maxLag = minLag + 1;

    // Tempo lags beyond the novelty length read as 0; cap the scan there so absurd rates stay cheap.
    const int scanEnd = std::min (maxLag, (int) novelty.size());
    float acMax = 0.0f;
    for (int lag = minLag; lag <= scanEnd; ++lag)
        acMax = std::max (acMax, autocorrelation (lag));
    const bool periodic = acMax >= 0.000001f;

    double onsetRateSpan = 0.0;
    if (onsetTimes.size() >= 2)
        onsetRateSpan = onsetTimes.back() - onsetTimes.front();

    std::vector<Candidate> candidates;
    for (int bars : kBarCounts)
    {
        const double raw = bars * 240.0 / duration;
        const double lo = std::floor (raw), hi = std::ceil (raw);
        if (hi < 60.0 || lo > 200.0)
            continue;

        for (int b = (int) lo; b <= (int) hi; ++b)
        {
            if (b < 60 || b > 200 || std::abs (bars * 240.0 / b - duration) / duration > 0.03)
                continue;

            const float acScore = periodic ? clamp01 (windowedAutocorrelation (b) / acMax) : 0.0f;

            float grid = 0.5f;
            if (! onsetTimes.empty())
            {
                const double period = 60.0 / b;
                const double t0 = onsetTimes.front();
                int fitting = 0;
                for (auto t : onsetTimes)
                {
                    const double rel = t - t0;
                    if (std::abs (rel - period * std::round (rel / period)) <= 0.05 * period)
                        ++fitting;
                }
                grid = std::min (1.0f, (float) fitting / (float) onsetTimes.size());
            }

            float f = 1.0f;
            if (periodic && ! (b >= 101 && b <= 119))
            {
                const float self = 0.9f * acScore;
                const float half = b >= 120 ? clamp01 (windowedAutocorrelation (b / 2) / acMax) : 0.0f;
                const float dbl = b <= 100 ? clamp01 (windowedAutocorrelation (2 * b) / acMax) : 0.0f;

                double r = 1.0;
                if (onsetTimes.size() >= 2 && onsetRateSpan >= 0.001)
                {
                    const double beats = b * onsetRateSpan / 60.0;
                    if (beats >= 0.5)
                        r = (double) (onsetTimes.size() - 1) / beats;
                }

                if (dbl > self && r >= 0.8 && r <= 1.3)
                    f = 0.7f;
                else if (half > self && r >= 1.7)
                    f = r <= 2.3 ? 0.85f : 1.0f;
            }

            const float pref = (b >= 90 && b <= 160) ? 1.05f : 1.0f;
            candidates.push_back ({ bars, b, (acScore * pref) * (grid * f) });
        }
    }

    if (candidates.empty())
        return {};

    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const Candidate& a, const Candidate& b) { return a.score > b.score; });
    const float c = clamp01 (candidates.front().score);
    if (c >= 0.4f)
        return { candidates.front().bpm, c };
    return {};
}
