#pragma once

#include "EnergyTransientDetector.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

// Tempo of one sample for the per-file analysis. Built for loops cut to whole 4/4 bars:
// only tempi at which the whole file lasts 1, 2, 3, 4, 6, 8 or 16 bars (within 3 %,
// 60..200 BPM) are tried, each scored by how strongly the spectral-flux novelty (with the
// flux of the spectrum's percussive part added, so that a synth layer over drums moves it
// less) repeats at one, two and four beats, how well the onsets sit on its sixteenth and triplet grid,
// and an octave check; that score without the octave check (whose doubt the choice below
// settles) is the confidence. Among the candidates, the choice also
// weighs where the strong (low-band) onsets fall in the beat, how much flux the beats carry,
// the backbeat (snare-like hits on beats 2 and 4 of the bar, read with the hats' rate), a
// mild tempo prior, so that neither the half nor the double tempo wins, and the bar count
// (3 or 6 bars are rare), so that the tempo at 3:2 does not either. Without drums (next to
// nothing in the hats' band), a tempo whose off-beats start notes that only repeat those of its
// beats is taken for the eighths of its half tempo and gives way to it. Files with
// fewer than four onsets (or, for sustained notes the transient detector misses, four
// spectral-flux peaks) get no tempo: one hit has no period to measure.
//
// One detector per analysis run, owned by that run and used by its thread only:
// processFrame per 512-sample hop, addOnsetTime per detected onset, finalize once. Below
// 32 kHz, where a hop lasts twice as long as at 44.1 kHz or more, a second detector measures
// frames as long in time as a hop at 44.1 kHz, with onsets of its own, and gives the tempo
// where the hops give none.
class BpmDetector
{
public:
    static constexpr int hopSize = 512;

    struct Result
    {
        int bpm = 0;               // whole BPM, 0 = none
        float confidence = 0.0f;   // 0..1
    };

    explicit BpmDetector (double sampleRate);
    ~BpmDetector();

    // Turns one hop of `hopSize` mono samples into one novelty value.
    void processFrame (const float* hop);

    // Onset time in seconds from the start of the file.
    void addOnsetTime (double seconds);

    // `durationSeconds` is the whole file's duration, not only the analysed part.
    // Normalises the novelty in place; call once.
    Result finalize (double durationSeconds);

    const std::vector<float>& getNovelty() const noexcept { return novelty; }

private:
    // `frame` samples per novelty value: the hop, or a power of two below it.
    BpmDetector (double sampleRate, int frame);
    void analyseFrame (const float* frame);
    void emitFrame (int frame);
    Result finalizeFrames (double durationSeconds);

    double sampleRate;
    int frameSize;
    int numBins;
    const juce::dsp::FFT& fft;
    const std::vector<float>& window;
    std::vector<float> fftBuffer;
    std::vector<float> previousMagnitudes;
    // The last few hops' magnitudes and their medians across frequency, a ring.
    std::vector<float> ringMagnitudes, ringAcross;
    std::vector<float> previousPercussive, scratch;
    int framesIn = 0, framesOut = 0;
    int lowBins = 1;
    int midFirstBin = 1, midLastBin = 1, highFirstBin = 1;
    std::vector<float> novelty;
    std::vector<float> lowNovelty;
    std::vector<float> midNovelty;
    std::vector<float> highNovelty;
    // The same four from the percussive part of the spectrum only.
    std::vector<float> percussiveNovelty, percussiveLow, percussiveMid, percussiveHigh;
    std::vector<double> onsetTimes;
    // The audio low-passed and averaged down to about 4 kHz: the notes of a bass line or chords,
    // which a hop's spectrum resolves too coarsely to tell one from the next.
    int decimation = 1;
    float lowPassCoefficient = 1.0f, lowPassed = 0.0f, decimatedSum = 0.0f;
    int decimatedCount = 0;
    std::vector<float> decimated;
    // Finds the onsets of frames shorter than the caller's hops.
    EnergyTransientDetector transients;
    std::unique_ptr<BpmDetector> shorterFrames;

    JUCE_DECLARE_NON_COPYABLE (BpmDetector)
};
