#include "BpmDetector.h"
#include "SharedFft.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kBarCounts[] = { 1, 2, 3, 4, 6, 8, 16 };
// The percussive part of the spectrum: a bin counts in proportion to how much more it stands out
// across its neighbouring bins (a hit is broadband) than across the neighbouring hops (a held bass
// or chord note is steady). Its flux shows the drums under a synth layer, whose own notes and
// beating fill the whole flux. Both medians span nine values.
constexpr int kHarmonicHalfSpan = 4;  // hops either side
constexpr int kPercussiveHalfWidth = 4; // bins either side
constexpr int kRing = 2 * kHarmonicHalfSpan + 1;
constexpr int kScratch = 2 * kPercussiveHalfWidth + 1 > kRing ? 2 * kPercussiveHalfWidth + 1 : kRing;
// Onsets closer than this to one the transient detector found are the same hit.
constexpr double kSameOnsetSeconds = 0.05;
// A period needs repeats to show: with fewer onsets a smooth decay scores as perfectly
// periodic and the grid fit is trivially 1, so a single hit would read as a loop.
constexpr size_t kMinOnsetsForTempo = 4;
// Lags beyond this share of the novelty have too little overlap to count.
constexpr double kMaxLagShare = 0.75;

// Kick and snare bodies sit below this; hats and cymbals hardly reach it. The onsets' accents
// come from this band, so that hats on every eighth do not make the eighth read as the beat.
constexpr double kLowBandHz = 250.0;
// Onsets on the beat count fully, on its eighth, sixteenth or triplet positions less: the
// beat level that puts the strong onsets on beats wins over its half.
constexpr double kEighthWeight = 0.6;
constexpr double kSubBeatWeight = 0.35;
constexpr double kGridToleranceSeconds = 0.025;
// Syncopation, fills and swing take onsets off any grid: the sub-beat fit weighs only half the score.
constexpr float kSubBeatFitBase = 0.5f;
// Breaks near-ties between a tempo and its half or double: log-normal at 120, 1.5 octaves wide.
constexpr double kPriorCentreBpm = 120.0;
constexpr double kPriorOctaves = 1.5;
// Of two whole tempi round one bar count's exact tempo, the nearer is chosen.
constexpr double kOffTempoPenalty = 0.4;
// Loops are cut to 1, 2, 4, 8 or 16 bars far more often than to 3 or 6. Eighths of a bass line,
// strum or chord layer also fall on the sixteenth grid of the tempo at 3:2, which only a length
// of 3 or 6 bars offers as a candidate.
constexpr float kUnevenBarsWeight = 0.75f;
// Snares and claps are noise bursts that fill this band; kicks barely reach it.
constexpr double kSnareLowHz = 1000.0;
constexpr double kSnareHighHz = 5000.0;
// Hats and cymbals: their rate tells eighths from sixteenths and thirty-seconds.
constexpr double kHatLowHz = 6000.0;
constexpr float kSnareMidToHigh = 2.0f;
// Keeps the backbeat near 0 where the snare band holds a tenth of the loop's peak flux or less.
constexpr double kBackbeatFloor = 0.1;

// The notes of a loop without drums, read from the audio averaged down to about 4 kHz: spectra of
// 64 ms show the partials of a bass note apart, and one beat holds two of them even at 200 BPM.
constexpr double kNotesRateHz = 4000.0;
constexpr double kNotesLowPassHz = 1600.0;
constexpr double kNotesLowestHz = 40.0;
constexpr double kNotesWindowSeconds = 0.064;
// Keeps the attack and the timing spread of a played note out of the spectra either side.
constexpr double kNotesGapSeconds = 0.015;
// A note starts where the energy after a moment is this many times the energy before it.
constexpr double kNoteStartRise = 1.5;
// Hats, cymbals and snares fill the top band; loops whose top band holds less than this share of
// the whole flux have no drums, and their notes tell the beat.
constexpr float kNoDrumsHighShare = 0.2f;
// Off-beats whose notes change less than this share of what the beats' notes change repeat them.
constexpr double kRepeatShare = 0.5;
// Beats whose notes change less than this carry no harmony to go by.
constexpr double kMinNoteChange = 0.1;
constexpr float kRepeatFloor = 0.3f;

// How much the notes change at a moment: 1 minus the cosine between the magnitude spectra just
// after and just before it, -1 where no note starts there (the energy does not rise) or the
// audio ends. Owned by one finalize call.
class NoteChanges
{
public:
    NoteChanges (const std::vector<float>& decimatedAudio, double decimatedRate)
        : audio (decimatedAudio), rate (decimatedRate)
    {
        while ((2 << order) <= std::sqrt (2.0) * kNotesWindowSeconds * rate)
            ++order;
        size = 1 << order;
        firstBin = std::max (1, (int) std::lround (kNotesLowestHz * size / rate));
        lastBin = std::max (firstBin, std::min (size / 2, (int) std::lround (kNotesLowPassHz * size / rate)));
        work.resize ((size_t) size * 2);
    }

    double at (double seconds)
    {
        const long centre = std::lround (seconds * rate), gap = std::lround (kNotesGapSeconds * rate);
        double energyAfter = 0.0, energyBefore = 0.0;
        if (! spectrum (centre + gap, after, energyAfter) || ! spectrum (centre - gap - size, before, energyBefore)
            || energyAfter < kNoteStartRise * energyBefore)
            return -1.0;
        double both = 0.0, a = 0.0, b = 0.0;
        for (size_t k = 0; k < after.size(); ++k)
        {
            both += after[k] * before[k];
            a += after[k] * after[k];
            b += before[k] * before[k];
        }
        return a > 1e-12 && b > 1e-12 ? 1.0 - both / std::sqrt (a * b) : -1.0;
    }

private:
    bool spectrum (long start, std::vector<double>& out, double& energy)
    {
        if (start < 0 || start + size > (long) audio.size())
            return false;
        const auto& window = SharedFft::hannWindow (size);
        std::fill (work.begin(), work.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            work[(size_t) i] = window[(size_t) i] * audio[(size_t) (start + i)];
        SharedFft::get (order).performFrequencyOnlyForwardTransform (work.data(), true);
        out.assign ((size_t) (lastBin - firstBin + 1), 0.0);
        energy = 0.0;
        for (int k = firstBin; k <= lastBin; ++k)
        {
            out[(size_t) (k - firstBin)] = work[(size_t) k];
            energy += (double) work[(size_t) k] * work[(size_t) k];
        }
        return true;
    }

    const std::vector<float>& audio;
    double rate;
    int order = 1, size = 2, firstBin = 1, lastBin = 1;
    std::vector<float> work;
    std::vector<double> after, before;
};

// The mean change of the notes on a tempo's even beats (its half tempo's beats) and on its odd
// ones, counted from the file's start, where a loop's first bar starts. False where fewer than
// half of either start a note: the notes then tell nothing.
bool noteChangesOnBeats (NoteChanges& notes, double period, double end, double& even, double& odd)
{
    double sum[2] = { 0.0, 0.0 };
    int started[2] = { 0, 0 }, beats[2] = { 0, 0 };
    for (int k = 0; k * period < end - 0.02; ++k)
    {
        const double change = notes.at (k * period);
        ++beats[k % 2];
        if (change >= 0.0)
        {
            sum[k % 2] += change;
            ++started[k % 2];
        }
    }
    for (int i = 0; i < 2; ++i)
        if (started[i] < 2 || 2 * started[i] < beats[i])
            return false;
    even = sum[0] / started[0];
    odd = sum[1] / started[1];
    return true;
}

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

// The first hop's flux is measured against silence, so it is the whole spectrum of a file that
// starts on a hit; it is held to the largest later flux so that it does not dwarf every later onset.
void normalise (std::vector<float>& values)
{
    if (values.size() > 1)
        values[0] = std::min (values[0], *std::max_element (values.begin() + 1, values.end()));
    const float m = std::max (0.0f, *std::max_element (values.begin(), values.end()));
    if (m > 0.000001f)
        for (auto& v : values)
            v /= m;
}

// A beat period is rarely a whole number of hops, so a train of one-hop peaks repeats at
// two neighbouring lags in turn; a triangular smoothing over five hops lets either lag see
// most of the repeat.
std::vector<float> smoothed (const std::vector<float>& v)
{
    static constexpr float weights[] = { 1.0f / 9.0f, 2.0f / 9.0f, 3.0f / 9.0f, 2.0f / 9.0f, 1.0f / 9.0f };
    std::vector<float> out (v.size(), 0.0f);
    for (int i = 0; i < (int) v.size(); ++i)
        for (int d = -2; d <= 2; ++d)
            if (const int j = i + d; j >= 0 && j < (int) v.size())
                out[(size_t) i] += weights[d + 2] * v[(size_t) j];
    return out;
}

// ac[L] = (sum over i of v[i] * v[i + L]) / (n - L) for every lag L = 0..n-1, through one
// transform of the zero-padded list rather than a sum per lag. Circular: v runs on into its
// start, ac[L] = (sum over i of v[i] * v[(i + L) mod n]) / n.
std::vector<float> autocorrelations (const std::vector<float>& v, bool circular)
{
    const int n = (int) v.size();
    int order = 1;
    while ((1 << order) < 2 * n)
        ++order;
    const int size = 1 << order;
    const auto& transform = SharedFft::get (order);
    std::vector<float> work ((size_t) size * 2, 0.0f);
    std::copy (v.begin(), v.end(), work.begin());
    transform.performRealOnlyForwardTransform (work.data());
    for (int k = 0; k < size; ++k)
    {
        const float re = work[(size_t) (2 * k)], im = work[(size_t) (2 * k + 1)];
        work[(size_t) (2 * k)] = re * re + im * im;
        work[(size_t) (2 * k + 1)] = 0.0f;
    }
    transform.performRealOnlyInverseTransform (work.data());
    std::vector<float> ac ((size_t) n, 0.0f);
    for (int lag = 0; lag < n; ++lag)
        ac[(size_t) lag] = circular ? (work[(size_t) lag] + (lag > 0 ? work[(size_t) (n - lag)] : 0.0f)) / (float) n
                                    : work[(size_t) lag] / (float) (n - lag);
    return ac;
}

struct Candidate
{
    int bars = 0;
    int bpm = 0;
    float score = 0.0f; // how well it fits, the octave check included
    float rank = 0.0f;  // the score weighed by the evidence between octaves, for the choice only
    // The confidence it would give: the score without the octave check, whose doubt the
    // choice settles. A loop whose half tempo also repeats is no less surely a loop.
    float confidence = 0.0f;
};
} // namespace

BpmDetector::BpmDetector (double rate) : BpmDetector (rate, hopSize)
{
    // The hop halved until it lasts about as long as a hop at 44.1 kHz.
    int frame = hopSize;
    while (frame > 64 && frame * 44100.0 > std::sqrt (2.0) * hopSize * rate)
        frame /= 2;
    if (frame < hopSize)
        shorterFrames.reset (new BpmDetector (rate, frame));
}

BpmDetector::BpmDetector (double rate, int frame)
    : sampleRate (rate),
      frameSize (frame),
      numBins (frame / 2 + 1),
      fft (SharedFft::get (juce::roundToInt (std::log2 ((double) frame)))),
      window (SharedFft::hannWindow (frame)),
      fftBuffer ((size_t) frame * 2, 0.0f),
      previousMagnitudes ((size_t) numBins, 0.0f),
      ringMagnitudes ((size_t) (kRing * numBins), 0.0f),
      ringAcross ((size_t) (kRing * numBins), 0.0f),
      previousPercussive ((size_t) numBins, 0.0f),
      scratch ((size_t) kScratch, 0.0f),
      transients (std::max (rate, 1.0), 0.08f, 0)
{
    const int kNumBins = numBins;
    lowBins = std::clamp ((int) std::lround (kLowBandHz * frameSize / std::max (rate, 1.0)), 1, kNumBins - 1);
    midFirstBin = std::clamp ((int) std::lround (kSnareLowHz * frameSize / std::max (rate, 1.0)), lowBins + 1, kNumBins - 1);
    midLastBin = std::clamp ((int) std::lround (kSnareHighHz * frameSize / std::max (rate, 1.0)), midFirstBin, kNumBins - 1);
    highFirstBin = std::clamp ((int) std::lround (kHatLowHz * frameSize / std::max (rate, 1.0)), midLastBin + 1, kNumBins - 1);
    decimation = std::max (1, (int) std::lround (rate / kNotesRateHz));
    lowPassCoefficient = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * kNotesLowPassHz / std::max (rate, 1.0)));
    midNovelty.reserve (2048);
    highNovelty.reserve (2048);
    novelty.reserve (2048);
    lowNovelty.reserve (2048);
    for (auto* v : { &percussiveNovelty, &percussiveLow, &percussiveMid, &percussiveHigh })
        v->reserve (2048);
    onsetTimes.reserve (256);
}

BpmDetector::~BpmDetector() = default;

void BpmDetector::processFrame (const float* hop)
{
    if (shorterFrames != nullptr)
        for (int i = 0; i < hopSize; i += shorterFrames->frameSize)
            shorterFrames->analyseFrame (hop + i);
    analyseFrame (hop);
}

void BpmDetector::analyseFrame (const float* frame)
{
    // Frames shorter than the caller's hops find their own onsets, on the same frames.
    if (frameSize != hopSize)
    {
        double onset = 0.0;
        if (transients.processHop (frame, frameSize, (juce::int64) framesIn * frameSize, onset))
            onsetTimes.push_back (onset);
    }
    for (int i = 0; i < frameSize; ++i)
    {
        lowPassed += lowPassCoefficient * (frame[i] - lowPassed);
        decimatedSum += lowPassed;
        if (++decimatedCount == decimation)
        {
            decimated.push_back (decimatedSum / (float) decimation);
            decimatedSum = 0.0f;
            decimatedCount = 0;
        }
    }
    const int kNumBins = numBins;
    // The transform reads only the first frameSize values.
    for (int i = 0; i < frameSize; ++i)
        fftBuffer[(size_t) i] = window[(size_t) i] * frame[i];

    fft.performRealOnlyForwardTransform (fftBuffer.data(), true);

    float* mags = ringMagnitudes.data() + (framesIn % kRing) * kNumBins;
    for (int k = 0; k < kNumBins; ++k)
    {
        const float re = fftBuffer[(size_t) (2 * k)];
        const float im = fftBuffer[(size_t) (2 * k + 1)];
        mags[k] = std::sqrt (re * re + im * im);
    }
    float* across = ringAcross.data() + (framesIn % kRing) * kNumBins;
    for (int k = 0; k < kNumBins; ++k)
    {
        const int a = std::max (0, k - kPercussiveHalfWidth), b = std::min (kNumBins - 1, k + kPercussiveHalfWidth);
        const int count = b - a + 1;
        std::copy (mags + a, mags + b + 1, scratch.begin());
        std::nth_element (scratch.begin(), scratch.begin() + count / 2, scratch.begin() + count);
        across[k] = scratch[(size_t) (count / 2)];
    }
    // A hop's novelty waits for the hops after it, which its median across time needs.
    if (++framesIn > kHarmonicHalfSpan)
        emitFrame (framesOut++);
}

void BpmDetector::emitFrame (int frame)
{
    const int kNumBins = numBins;
    const float* mags = ringMagnitudes.data() + (frame % kRing) * kNumBins;
    const float* across = ringAcross.data() + (frame % kRing) * kNumBins;
    const int first = std::max (0, frame - kHarmonicHalfSpan), last = std::min (framesIn - 1, frame + kHarmonicHalfSpan);
    const int count = last - first + 1;
    float flux = 0.0f, lowFlux = 0.0f, midFlux = 0.0f, highFlux = 0.0f;
    float hit = 0.0f, lowHit = 0.0f, midHit = 0.0f, highHit = 0.0f;
    for (int k = 0; k < kNumBins; ++k)
    {
        for (int j = first; j <= last; ++j)
            scratch[(size_t) (j - first)] = ringMagnitudes[(size_t) ((j % kRing) * kNumBins + k)];
        std::nth_element (scratch.begin(), scratch.begin() + count / 2, scratch.begin() + count);
        const float steady = scratch[(size_t) (count / 2)];
        const float p = across[k];
        const float percussive = mags[k] * p * p / (p * p + steady * steady + 1.0e-12f);
        const float rise = std::max (0.0f, mags[k] - previousMagnitudes[(size_t) k]);
        const float percussiveRise = std::max (0.0f, percussive - previousPercussive[(size_t) k]);
        previousMagnitudes[(size_t) k] = mags[k];
        previousPercussive[(size_t) k] = percussive;
        flux += rise;
        hit += percussiveRise;
        if (k >= 1 && k <= lowBins)
        {
            lowFlux += rise;
            lowHit += percussiveRise;
        }
        else if (k >= midFirstBin && k <= midLastBin)
        {
            midFlux += rise;
            midHit += percussiveRise;
        }
        else if (k >= highFirstBin)
        {
            highFlux += rise;
            highHit += percussiveRise;
        }
    }
    novelty.push_back (flux);
    lowNovelty.push_back (lowFlux);
    midNovelty.push_back (midFlux);
    highNovelty.push_back (highFlux);
    percussiveNovelty.push_back (hit);
    percussiveLow.push_back (lowHit);
    percussiveMid.push_back (midHit);
    percussiveHigh.push_back (highHit);
}

void BpmDetector::addOnsetTime (double seconds)
{
    if (frameSize == hopSize)
        onsetTimes.push_back (seconds);
}

BpmDetector::Result BpmDetector::finalize (double duration)
{
    const auto result = finalizeFrames (duration);
    // Below 32 kHz a hop lasts twice as long as at 44.1 kHz: a loud layer's energy over it
    // hides the hits from the transient detector, and the flux peaks of a short loop's few
    // hops merge. Where the hops show no tempo, frames as long as a hop at 44.1 kHz are asked.
    if (result.bpm == 0 && shorterFrames != nullptr)
        return shorterFrames->finalizeFrames (duration);
    return result;
}

BpmDetector::Result BpmDetector::finalizeFrames (double duration)
{
    while (framesOut < framesIn)
        emitFrame (framesOut++);
    if (! (duration > 0.25) || novelty.size() < 8 || ! (sampleRate > 0.0))
        return {};
    // Where the transient detector finds the hits, the percussive flux counts on top of the whole
    // flux. Where it finds fewer than four, the notes are the music (held chords, a bass line)
    // and the whole flux alone follows them.
    if (onsetTimes.size() >= kMinOnsetsForTempo)
        for (size_t i = 0; i < novelty.size(); ++i)
        {
            novelty[i] += percussiveNovelty[i];
            lowNovelty[i] += percussiveLow[i];
            midNovelty[i] += percussiveMid[i];
            highNovelty[i] += percussiveHigh[i];
        }
    const std::vector<float> fullRaw = novelty, midRaw = midNovelty, highRaw = highNovelty;
    // Peaks are picked before the opening hop is held down: a later peak must reach a good
    // share of the file's opening flux, so the ripple of one decaying hit never counts.
    if (onsetTimes.size() < kMinOnsetsForTempo)
    {
        auto peaks = noveltyPeakTimes (novelty, frameSize / sampleRate);
        // The strings of one strum, or the partials of one hit, peak within a moment: the peaks
        // must spread over half the analysed audio at least to show a period.
        const double analysed = (double) novelty.size() * frameSize / sampleRate;
        if (peaks.size() < kMinOnsetsForTempo || peaks.back() - peaks.front() < 0.5 * analysed)
            return {};
        onsetTimes = std::move (peaks);
    }
    else
    {
        // The transient detector reads energy, so a loud layer raises its threshold over the drums'
        // softer hits; the novelty's peaks add the hits it missed.
        const auto found = onsetTimes;
        for (double t : noveltyPeakTimes (novelty, frameSize / sampleRate))
            if (std::none_of (found.begin(), found.end(), [t] (double o) { return std::abs (o - t) < kSameOnsetSeconds; }))
                onsetTimes.push_back (t);
        std::sort (onsetTimes.begin(), onsetTimes.end());
    }
    float highShare = 0.0f;
    normalise (novelty);
    normalise (lowNovelty);
    normalise (midNovelty);
    normalise (highNovelty);
    {
        // The mid and high bands keep their share of the whole flux: a band with little in it
        // must not read as strong.
        float fullMax = 0.0f, midMax = 0.0f, highMax = 0.0f;
        for (size_t i = 1; i < novelty.size(); ++i)
        {
            fullMax = std::max (fullMax, fullRaw[i]);
            midMax = std::max (midMax, midRaw[i]);
            highMax = std::max (highMax, highRaw[i]);
        }
        if (fullMax > 0.0f)
        {
            highShare = highMax / fullMax;
            for (auto& v : midNovelty)
                v *= midMax / fullMax;
            for (auto& v : highNovelty)
                v *= highMax / fullMax;
        }
    }
    // A file analysed whole is taken as the loop it may be: its end runs on into its start, so
    // every lag is measured over the whole file and the repeats of a one-bar loop weigh as much
    // as those of a long one.
    const bool wholeFile = duration - (double) novelty.size() * frameSize / sampleRate < 2.0 * frameSize / sampleRate;
    const auto ac = autocorrelations (smoothed (novelty), wholeFile);
    auto autocorrelation = [&ac] (int lag) { return lag <= 0 || lag >= (int) ac.size() ? 0.0f : ac[(size_t) lag]; };

    int minLag = (int) std::round (0.3 * sampleRate / (double) frameSize);
    if (minLag < 3)
        minLag = 2;
    int maxLag = (int) std::round (sampleRate / (double) frameSize);
    if (maxLag < minLag + 1)
        maxLag = minLag + 1;

    // The periodicity of a beat is read at one, two and four beats (below), each against the
    // largest value over the same multiples of the tempo range. A loop of whole bars lasts
    // 1, 2, 4... times four beats, so a tempo and its neighbour fall on the same side of the
    // overlap limit.
    const int n = (int) ac.size();
    float acMaxAt[3] = { 0.0f, 0.0f, 0.0f };
    for (int m = 0; m < 3; ++m)
    {
        const int beats = 1 << m;
        const int end = m == 0 ? std::min (maxLag, n) : std::min (beats * maxLag, (int) (kMaxLagShare * n));
        for (int lag = beats * minLag; lag <= end; ++lag)
            acMaxAt[m] = std::max (acMaxAt[m], autocorrelation (lag));
    }
    const float acMax = acMaxAt[0];
    const bool periodic = acMax >= 0.000001f;

    // A loop repeats at the beat, the half bar and the bar; its half tempo repeats only at the
    // latter two and its double misses the beat's own. The mean over 1, 2 and 4 beats keeps a
    // strong bar repeat from outvoting the beat.
    auto periodicity = [&] (int bpm)
    {
        const double lag = sampleRate * 60.0 / ((double) frameSize * bpm);
        float sum = 0.0f;
        int count = 0;
        for (int m = 0; m < 3; ++m)
        {
            const int beats = 1 << m;
            if (m > 0 && (beats * lag > kMaxLagShare * n || ! (acMaxAt[m] >= 0.000001f)))
                break;
            const int l = std::max (1, (int) std::lround (beats * lag));
            const int w = std::max (1, l / 20);
            float best = 0.0f;
            for (int d = -w; d <= w; ++d)
                best = std::max (best, autocorrelation (l + d));
            sum += clamp01 (best / acMaxAt[m]);
            ++count;
        }
        return sum / (float) count;
    };

    // Each onset's accent: the low band's flux around it, plus a little of the whole band so
    // that onsets with no low content still count.
    std::vector<double> accents (onsetTimes.size(), 1.0);
    double accentTotal = 0.0;
    for (size_t i = 0; i < onsetTimes.size(); ++i)
    {
        const int h = (int) std::lround (onsetTimes[i] * sampleRate / frameSize);
        float low = 0.0f, all = 0.0f;
        for (int j = std::max (0, h - 1); j <= std::min (n - 1, h + 2); ++j)
        {
            low = std::max (low, lowNovelty[(size_t) j]);
            all = std::max (all, novelty[(size_t) j]);
        }
        accents[i] = low + 0.1 * all;
        accentTotal += accents[i];
    }
    if (! (accentTotal > 1e-9))
        std::fill (accents.begin(), accents.end(), 1.0);

    const double analysedSeconds = (double) n * frameSize / sampleRate;
    double onsetRateSpan = 0.0;
    if (onsetTimes.size() >= 2)
        onsetRateSpan = onsetTimes.back() - onsetTimes.front();

    // The backbeat, as a listener hears it: in the candidate's bar (the file starts on a
    // downbeat), snare-like accents (noise in both the mid and the high band) fall on beats 2
    // and 4 rather than on 1 and 3 or between the beats. At twice a rock loop's tempo the snare
    // lands on beat 3 alone and the hats on the beats; at half, the snare falls between the
    // beats. Returns -1..1, 0 where the bar tells nothing.
    const double hopSeconds = frameSize / sampleRate;
    auto peakAt = [&] (const std::vector<float>& v, double t)
    {
        const int h = (int) std::lround (t / hopSeconds);
        float strongest = 0.0f;
        for (int j = std::max (0, h - 1); j <= std::min (n - 1, h + 2); ++j)
            strongest = std::max (strongest, v[(size_t) j]);
        return strongest;
    };
    auto backbeat = [&] (double period)
    {
        double on[4] = { 0.0, 0.0, 0.0, 0.0 }, between = 0.0, hatOn = 0.0, hatEighth = 0.0, hat16 = 0.0, hat32 = 0.0;
        int count[4] = { 0, 0, 0, 0 }, beats = 0;
        // A snare or clap is noise in both bands; a hat has little below 5 kHz, so a hit whose
        // mid band holds less than half its high band counts in proportion.
        auto snare = [&] (double t)
        {
            const float mid = peakAt (midNovelty, t), high = peakAt (highNovelty, t);
            return std::sqrt (mid * high) * std::min (1.0f, kSnareMidToHigh * mid / std::max (high, 0.000001f));
        };
        for (; (beats + 0.5) * period < analysedSeconds - 0.02; ++beats)
        {
            const double t = beats * period;
            on[beats % 4] += snare (t);
            ++count[beats % 4];
            between += snare (t + 0.5 * period);
            hatOn += peakAt (highNovelty, t);
            hatEighth += peakAt (highNovelty, t + 0.5 * period);
            hat16 += peakAt (highNovelty, t + 0.25 * period) + peakAt (highNovelty, t + 0.75 * period);
            hat32 += peakAt (highNovelty, t + 0.125 * period) + peakAt (highNovelty, t + 0.375 * period);
        }
        if (count[3] == 0)
            return 0.0f;
        const double two4 = 0.5 * (on[1] / count[1] + on[3] / count[3]);
        const double one3 = 0.5 * (on[0] / count[0] + on[2] / count[2]);
        const double rest = std::max (one3, between / beats);
        // Full-band terms: a faint mid-band ripple (a chord's, a bass's) moves this little.
        float v = (float) ((two4 - rest) / (two4 + rest + kBackbeatFloor));
        // A snare on beat 3 alone is a half-time feel, played as such when the hats run in eighths.
        if (v < 0.0f && one3 >= between / beats && hatEighth >= 0.5 * hatOn)
            v = 0.0f;
        // Hats in thirty-seconds: the backbeat belongs to the double tempo.
        if (v > 0.0f && hat32 >= 0.6 * hat16 && hat16 >= 0.5 * hatOn)
            v = -v;
        return v;
    };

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

            const float acScore = periodic ? periodicity (b) : 0.0f;

            // Onsets against the beat's sixteenth and triplet grid: the sub-beat fit (any grid
            // position) for the score, the metrical fit (accent by grid level) for the choice.
            const double period = 60.0 / b;
            const double t0 = onsetTimes.front();
            const double tolerance = std::min (kGridToleranceSeconds, period / 16.0);
            double metrical = 0.0, onGrid = 0.0, total = 0.0;
            for (size_t i = 0; i < onsetTimes.size(); ++i)
            {
                const double rel = (onsetTimes[i] - t0) / period;
                const double pos = rel - std::floor (rel);
                auto at = [&] (double p) { return std::abs (pos - p) * period <= tolerance; };
                double level = 0.0;
                if (at (0.0) || at (1.0))
                    level = 1.0;
                else if (at (0.5))
                    level = kEighthWeight;
                else if (at (0.25) || at (0.75) || at (1.0 / 3.0) || at (2.0 / 3.0))
                    level = kSubBeatWeight;
                metrical += accents[i] * level;
                onGrid += level > 0.0 ? accents[i] : 0.0;
                total += accents[i];
            }
            const float subBeatFit = kSubBeatFitBase + (1.0f - kSubBeatFitBase) * (float) (onGrid / total);
            const float metricalFit = (float) (metrical / total);

            // How much flux the beats themselves carry. Twice the tempo puts every other beat
            // between the hits (or where only a soft hat plays), so its beats carry less on average.
            double beatAccent = 0.0;
            int beatCount = 0;
            for (double t = t0; t < analysedSeconds - 0.02; t += period)
            {
                const int h = (int) std::lround (t * sampleRate / frameSize);
                float strongest = 0.0f;
                for (int j = std::max (0, h - 1); j <= std::min (n - 1, h + 2); ++j)
                    strongest = std::max (strongest, novelty[(size_t) j]);
                beatAccent += strongest;
                ++beatCount;
            }
            const float beatCoverage = beatCount > 0 ? (float) (beatAccent / beatCount) : 0.0f;

            const float bb = backbeat (period);

            float f = 1.0f;
            if (periodic && ! (b >= 101 && b <= 119))
            {
                const float self = 0.9f * acScore;
                const float half = b >= 120 ? periodicity (b / 2) : 0.0f;
                const float dbl = b <= 100 ? periodicity (2 * b) : 0.0f;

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
            const float fit = (acScore * pref) * std::sqrt (subBeatFit);
            const float score = fit * f;
            // The choice also weighs the metrical fit (against the half tempo), the beats'
            // flux (against the double), the prior, and how near b lies to this bar count's
            // exact tempo: a file cut to whole bars at a whole tempo lasts exactly that long.
            const double octaves = std::log2 (b / kPriorCentreBpm) / kPriorOctaves;
            const float rank = score * std::sqrt (metricalFit) * std::sqrt (std::max (beatCoverage, 0.000001f))
                               * (float) std::exp (-0.5 * octaves * octaves)
                               * (float) (1.0 - kOffTempoPenalty * std::min (1.0, std::abs (b - raw)))
                               * (float) std::exp (bb) * ((bars & (bars - 1)) == 0 ? 1.0f : kUnevenBarsWeight);
            candidates.push_back ({ bars, b, score, rank, fit });
        }
    }

    if (candidates.empty())
        return {};

    // Without drums the beat is where the notes move: a bass line in eighths changes pitch on the
    // beats and repeats it between them. A tempo whose odd beats start notes that only repeat those
    // of its even beats counts its half tempo's eighths, and gives way to that half: squared, as
    // the metrical fit and the prior favour the double wherever every eighth is played.
    if (highShare < kNoDrumsHighShare)
    {
        NoteChanges notes (decimated, sampleRate / decimation);
        for (auto& candidate : candidates)
        {
            const bool halfIsCandidate = std::any_of (candidates.begin(), candidates.end(), [&candidate] (const Candidate& other)
                                                      { return std::abs (2 * other.bpm - candidate.bpm) <= 1; });
            double even = 0.0, odd = 0.0;
            if (halfIsCandidate
                && noteChangesOnBeats (notes, 60.0 / candidate.bpm, analysedSeconds, even, odd)
                && even >= kMinNoteChange && odd < kRepeatShare * even)
            {
                const float f = std::max (kRepeatFloor, (float) (odd / (kRepeatShare * even)));
                candidate.rank *= f * f;
            }
        }
    }

    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const Candidate& a, const Candidate& b) { return a.rank > b.rank; });
    const float c = clamp01 (candidates.front().confidence);
    if (c >= 0.4f)
        return { candidates.front().bpm, c };
    return {};
}
