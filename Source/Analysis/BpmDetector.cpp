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

// Played loops put notes on eighths and sixteenths, not only on the beat: onsets are fitted
// to the sixteenth grid of a candidate beat. The tolerance covers the onset times' resolution
// (one 512-sample hop) and a player's few milliseconds, but stays well inside a sixteenth.
constexpr int kGridDivisions = 4;
constexpr double kGridToleranceSeconds = 0.025;
// Syncopation, fills and swing take onsets off any grid: the fit weighs only half the score,
// so a strongly periodic loop is not vetoed by them.
constexpr float kGridWeight = 0.5f;
// A file lasting exactly a whole number of bars at a whole tempo is evidence of that tempo.
constexpr float kWholeBarEvidence = 1.3f;

// Sustained notes (a bass line, chords) change the spectrum without an energy jump, so the
// transient detector may miss them; the spectral-flux peaks stand in for its onsets then.
std::vector<double> noveltyPeakTimes (const std::vector<float>& novelty, double hopSeconds)
{
    std::vector<double> times;
    const float m = novelty.empty() ? 0.0f : *std::max_element (novelty.begin(), novelty.end());
    if (! (m > 0.0f))
        return times;
    constexpr int localSpan = 16;
    for (size_t i = 1; i + 1 < novelty.size(); ++i)
    {
        const float v = novelty[i];
        if (v < novelty[i - 1] || v <= novelty[i + 1] || v < 0.3f * m)
            continue;
        const size_t from = i >= localSpan ? i - localSpan : 0;
        float local = 0.0f;
        for (size_t k = from; k <= i; ++k)
            local += novelty[k];
        local /= (float) (i + 1 - from);
        const double t = (double) i * hopSeconds;
        if (v > 1.5f * local && (times.empty() || t - times.back() > 0.05))
            times.push_back (t);
    }
    return times;
}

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
    if (! (duration > 0.25) || novelty.size() < 8 || ! (sampleRate > 0.0))
        return {};
    if (onsetTimes.size() < kMinOnsetsForTempo)
    {
        auto peaks = noveltyPeakTimes (novelty, hopSize / sampleRate);
        if (peaks.size() < kMinOnsetsForTempo)
            return {};
        onsetTimes = std::move (peaks);
    }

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
    for (int barCount : kBarCounts)
    {
        const double raw = barCount * 240.0 / duration;
        const double lo = std::floor (raw), hi = std::ceil (raw);
        if (hi < 60.0 || lo > 200.0)
            continue;

        for (int b = (int) lo; b <= (int) hi; ++b)
        {
            if (b < 60 || b > 200 || std::abs (barCount * 240.0 / b - duration) / duration > 0.03)
                continue;

            const float acScore = periodic ? clamp01 (windowedAutocorrelation (b) / acMax) : 0.0f;

            float grid = 0.5f;
            if (! onsetTimes.empty())
            {
                const double step = 60.0 / b / kGridDivisions;
                const double tolerance = std::min (kGridToleranceSeconds, 0.25 * step);
                const double t0 = onsetTimes.front();
                int fitting = 0;
                for (auto t : onsetTimes)
                {
                    const double rel = t - t0;
                    if (std::abs (rel - step * std::round (rel / step)) <= tolerance)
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
            const float fit = kGridWeight + (1.0f - kGridWeight) * grid;
            // The whole tempo nearest to this bar count's exact one: the file is cut to it.
            const float wholeBars = std::abs (b - raw) <= 0.5 ? kWholeBarEvidence : 1.0f;
            candidates.push_back ({ barCount, b, (acScore * pref) * (fit * f) * wholeBars });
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
