#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

// The 13-value audio fingerprint kept with every sample (MFCC_BLOB) and compared by cosine
// distance ("Find Similar Sounds", reference drops, the doctor's near-duplicates): the mean
// log mel spectrum (26 bands, 20 Hz to 11025 Hz) of the sound's frames down to 60 dB under
// its loudest, as cepstral coefficients 1..13. Coefficient 0, the overall level, is left
// out and the gate and the band floor follow the sound, so a louder or quieter copy has
// the same fingerprint (as far as its noise floor stays out of it); the fixed band range keeps a 22.05 kHz and a 48 kHz copy
// comparable. Silence gives all zeros, which the library stores as none.
//
// Frames are 1024 samples, Hann-windowed, on every other 512-sample hop of the mono mix
// (the analysis' own hops): silence then hop 0, hops 1 and 2, 3 and 4, ..., the last odd
// hop with silence. Each sample counts once, a one-shot's attack at the top of the window.
//
// One per file; feed it on one thread. The tables it reads are shared and immutable.
class MfccFingerprint
{
public:
    static constexpr int numCoefficients = 13;
    static constexpr int hopSize = 512;
    using Vector = std::array<float, numCoefficients>;

    explicit MfccFingerprint (double sampleRate);

    // One hop of `hopSize` mono samples.
    void addHop (const float* hop);

    // Ends the sound with its last `count` samples (fewer than a hop, zero-padded) and
    // returns the fingerprint; all zero when no frame was audible. Call once.
    Vector finish (const float* tail, int count);

    // The fingerprint of the first `maxSeconds` of a file, mixed to mono as the analysis
    // mixes it (mean of the first two channels), so it equals the one the analysis stores
    // for the same file. Nothing when the reader comes up short or `shouldStop` says so.
    static std::optional<Vector> ofReader (juce::AudioFormatReader& reader, double maxSeconds,
                                           const std::function<bool()>& shouldStop = {});

private:
    void processFrame();

    double sampleRate;
    const std::vector<float>& window;
    std::vector<float> frame;         // FFT work space: 2 x frame size
    std::array<float, hopSize> previous {};
    struct Band
    {
        int firstBin = 0;
        std::vector<float> weights;
    };
    std::vector<Band> bands;
    std::vector<float> energies;
    // Per audible frame: its RMS and its log band energies (numBands each), averaged once
    // the loudest frame is known.
    std::vector<double> frameLevels;
    std::vector<float> frameLogEnergies;
    int hopsAdded = 0;
};
