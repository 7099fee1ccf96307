/*
 * Estimates a sample's tonic and, separately, how periodic a block is. The KeyDetector constructor
 * maps FFT bins to pitch classes; addSamples queues samples and calls analyseWindow for each full
 * window, which adds magnitudes to the chroma sums. estimateKey then compares those sums with the
 * rotated profiles and changes nothing. The estimatePitchConfidence functions share no state with
 * the detector and search for the lag at which a block best repeats itself.
 */
#include "KeyDetector.h"
#include "SharedFft.h"
#include "YinDifference.h"

#include <algorithm>
#include <cmath>

// Indexed by semitones above the tonic: entry 7, the fifth, is 5.19 in major.
const double KeyDetector::kKsMajor_[12] = { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
const double KeyDetector::kKsMinor_[12] = { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

// The FFT order must fit windowSize: 2^12 = 4096. The buffer is twice as long because the
// real-only transform writes interleaved complex values into it.
KeyDetector::KeyDetector (double rate)
    : sampleRate (rate),
      fft (SharedFft::get (12)),
      window (SharedFft::hannWindow (windowSize)),
      fftBuffer ((size_t) windowSize * 2, 0.0f)
{
    sampleBuffer.reserve (8192);

    // Bins between 27.5 Hz and 4.2 kHz and their pitch classes, the same for every window.
    const double binWidth = sampleRate / windowSize;
    binPitchClass.assign ((size_t) windowSize / 2 + 1, 0);
    for (int j = 1; j <= windowSize / 2; ++j)
    {
        const double f = j * binWidth;
        if (f < 27.5 || f > 4200.0)
            continue;
        // 440 Hz gives 69, and 69 % 12 = 9, which is A.
        int pitchClass = (int) (std::lround (12.0 * std::log2 (f / 440.0) + 69.0) % 12);
        if (pitchClass < 0)
            pitchClass += 12;
        binPitchClass[(size_t) j] = (uint8_t) pitchClass;
        // If no bin lies in the range, firstBin stays above lastBin and analyseWindow adds
        // nothing.
        firstBin = std::min (firstBin, j);
        lastBin = std::max (lastBin, j);
    }
}

void KeyDetector::addSamples (const float* samples, int numSamples)
{
    for (int n = 0; n < numSamples; ++n)
    {
        sampleBuffer.push_back (samples[n]);
        if ((int) sampleBuffer.size() - readPosition >= windowSize)
        {
            analyseWindow();
            ++frameCount;
            // Tested before the step, so every second window compacts. At 6144 samples
            // readPosition goes from 2048 to 4096, 4096 values are erased, and the 2048 left form
            // the first half of the next window.
            const bool compact = readPosition >= windowStep;
            readPosition += windowStep;
            // Dropping consumed samples keeps the buffer at most 6144 long.
            if (compact)
            {
                sampleBuffer.erase (sampleBuffer.begin(), sampleBuffer.begin() + readPosition);
                readPosition = 0;
            }
        }
    }
}

void KeyDetector::analyseWindow()
{
    // The transform reads only the first windowSize values.
    const float* src = sampleBuffer.data() + readPosition;
    for (int i = 0; i < windowSize; ++i)
        fftBuffer[(size_t) i] = window[(size_t) i] * src[i];

    fft.performRealOnlyForwardTransform (fftBuffer.data(), true);

    for (int j = firstBin; j <= lastBin; ++j)
    {
        const float re = fftBuffer[(size_t) (2 * j)];
        const float im = fftBuffer[(size_t) (2 * j + 1)];
        chroma[binPitchClass[(size_t) j]] += std::sqrt ((double) (re * re + im * im));
    }
}

KeyDetector::Result KeyDetector::estimateKey() const
{
    double total = 0.0;
    for (double c : chroma)
        total += c;
    // Written as a negation so that a NaN total also gives no key. Input shorter than one window
    // leaves frameCount at 0.
    if (! (total >= 0.000001) || frameCount == 0)
        return {};

    double d[12], mean = 0.0;
    for (int i = 0; i < 12; ++i)
    {
        d[i] = chroma[i] / total;
        mean += d[i];
    }
    mean /= 12.0;
    double variance = 0.0;
    for (auto& v : d)
    {
        v -= mean;
        variance += v * v;
    }
    const double sd = std::sqrt (variance / 12.0);
    // A flat chroma has no spread to correlate, and sd is a divisor below.
    if (sd < 1e-9)
        return {};

    double best = -2.0;
    int key = -1;
    // For each tonic the major profile is tried before the minor one: on equal scores the
    // earlier test wins.
    for (int k = 0; k < 12; ++k)
    {
        for (const double* profile : { kKsMajor_, kKsMinor_ })
        {
            double p[12], pm = 0.0;
            for (int i = 0; i < 12; ++i)
            {
                // Rotates the profile so its tonic falls on k. For k = 9 and i = 4, -5 wraps to 7:
                // E is weighted as the fifth of A.
                p[i] = profile[((i - k) % 12 + 12) % 12];
                pm += p[i];
            }
            pm /= 12.0;
            double pVar = 0.0, cross = 0.0;
            for (int i = 0; i < 12; ++i)
            {
                const double e = p[i] - pm;
                pVar += e * e;
                cross += d[i] * e;
            }
            const double psd = std::sqrt (pVar / 12.0);
            if (psd < 1e-9)
                continue;
            const double r = cross / (psd * sd * 12.0);
            if (r > best)
            {
                best = r;
                key = k;
            }
        }
    }

    // A negative best correlation is reported as 0, with the key still set.
    return { key, (float) std::max (best, 0.0) };
}

std::optional<float> estimatePitchConfidence (const float* x, int n, double sr)
{
    // At least 2 for the calculator's size; the overload called next rejects a shorter block.
    YinDifference difference (std::max (n, 2));
    return estimatePitchConfidence (x, n, sr, difference);
}

std::optional<float> estimatePitchConfidence (const float* x, int n, double sr, YinDifference& difference)
{
    if (! (sr > 0.0) || x == nullptr || n < 2 || n > difference.getMaxBlockSize())
        return std::nullopt;

    int minLag = (int) std::floor (0.0005 * sr);
    if (minLag < 3)
        minLag = 2;
    // At 44100 Hz with 2048 samples the lags run from 22 to 882, roughly 2000 down to 50 Hz.
    const int maxLag = (int) std::min (std::ceil (0.02 * sr), (double) std::min (1023, n - 1));
    if (minLag >= maxLag)
        return std::nullopt;

    float energy = 0.0f;
    for (int i = 0; i < n; ++i)
        energy += x[i] * x[i];
    if (energy < 0.000001f)
        return std::nullopt;

    std::vector<float> d ((size_t) maxLag + 1);
    difference.compute (x, n, maxLag, d.data());

    std::vector<float> cmnd ((size_t) maxLag + 2, 1.0f);
    double runningSum = 0.0;
    for (int t = 1; t <= maxLag; ++t)
    {
        runningSum += d[(size_t) t];
        // Divides the difference by the mean of those at lags 1..t. Differences 4, 4, 1 give 1 * 3
        // / 9 = 0.33 at lag 3. A sum near zero gives 1, so it can't pass as a match.
        cmnd[(size_t) t] = runningSum > 1e-12 ? (float) (d[(size_t) t] * t / runningSum) : 1.0f;
    }
    int tau = -1;
    for (int t = minLag; t <= maxLag; ++t)
    {
        // Takes the first dip under the limit, not the deepest, since multiples of the period dip
        // as well.
        if (cmnd[(size_t) t] < 0.1f)
        {
            tau = t;
            break;
        }
    }

    if (tau >= 0)
    {
        // Follows the dip to its bottom: 0.09, 0.05, 0.02, 0.04 stops at 0.02.
        while (tau < maxLag)
        {
            if (! (cmnd[(size_t) (tau + 1)] < cmnd[(size_t) tau]))
                break;
            ++tau;
        }
    }
    else
    {
        // Without a clear dip the lowest value counts; on a tie the shorter lag stays.
        tau = minLag;
        for (int t = minLag + 1; t <= maxLag; ++t)
            if (cmnd[(size_t) t] < cmnd[(size_t) tau])
                tau = t;
    }

    // A parabola through three neighbours refines the lag, which is used only for the frequency
    // check below. The confidence comes from the whole-number lag.
    double refined = tau;
    if (tau > minLag && tau < maxLag)
    {
        const double a = cmnd[(size_t) (tau - 1)], b = cmnd[(size_t) tau], c = cmnd[(size_t) (tau + 1)];
        const double den = a - 2.0 * b + c;
        if (std::abs (den) > 1e-12)
            refined = tau + 0.5 * (a - c) / den;
    }

    // A value of 0.05 gives 0.95; values above 1 give 0.
    const float confidence = juce::jlimit (0.0f, 1.0f, 1.0f - cmnd[(size_t) tau]);
    if (refined > 0.0 && (float) (sr / refined) > 0.0f && ! std::isnan (confidence))
        return confidence;
    return std::nullopt;
}
