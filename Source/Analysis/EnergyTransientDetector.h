#pragma once

#include <juce_core/juce_core.h>

#include <array>

// Decides hop by hop whether a hop starts an onset, by comparing the hop's RMS and peak
// with the running mean RMS of up to 48 hops before it. After an onset no other onset
// fires for the mode's hold time, measured from the start of the onset hop.
// Owned by one analysis run or by the active sample's transient scan: created per file,
// fed hops in increasing start order, thrown away afterwards. One thread at a time.
class EnergyTransientDetector
{
public:
    static constexpr int historySize = 48;

    // mode 0..3 selects the threshold set; any other value behaves as 0. A sample rate
    // below 1 is raised to 1.
    EnergyTransientDetector (double sampleRate, float minLevel, int mode) noexcept;

    // Returns true when the hop starts an onset and then writes its time in seconds to
    // onsetSeconds (left untouched otherwise). A null pointer or a count <= 0 returns
    // false and changes nothing.
    bool processHop (const float* samples, int count, juce::int64 startSample, double& onsetSeconds) noexcept;

    struct Thresholds
    {
        float rms;
        float peak;
        double holdSeconds;
    };

    // The thresholds of a mode for a running mean RMS `meanRms` and level floor `minLevel`.
    static Thresholds thresholdsFor (int mode, float meanRms, float minLevel) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getMinLevel() const noexcept { return minLevel; }
    int getMode() const noexcept { return mode; }

private:
    double sampleRate;
    float minLevel;
    int mode;
    juce::int64 holdUntilSample = 0;
    std::array<float, historySize> rmsHistory {};
    int writeIndex = 0;
    int historyCount = 0;
};
