#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The multi-resolution peak summary of one audio file, from which every waveform of the
// editor is drawn: per channel (lane) a stack of levels, level 0 the finest, each level
// above it covering twice as many frames per peak, the top level a single peak.
//
// Two persistent encodings, both little-endian:
//  - the peak file (".vhpk", magic "VHPK", version 2) holds every level of every channel;
//  - the database blob (same header, version 3) holds only level 0; the levels above are
//    rebuilt by halving when it is read.
// Readers check every count against the bytes that remain before sizing anything, so a
// corrupt or truncated input is rejected (empty pointer), never trusted.
//
// A pyramid is immutable once built and travels as std::shared_ptr<const ...>; any thread
// may read it without locking. The builders and codecs are pure and run on pool threads.
class WaveformPeakPyramid
{
public:
    struct Peak
    {
        float min = 0.0f;
        float max = 0.0f;
        float rms = 0.0f;
    };

    struct Level
    {
        juce::int64 samplesPerPeak = 1;
        std::vector<Peak> peaks;
    };

    juce::int64 totalSamples = 0;
    double sampleRate = 0.0;
    std::vector<std::vector<Level>> channels;

    // Returned for out-of-range requests so callers never need a null check.
    static const Level kEmptyLevel;

    static constexpr std::uint8_t fileVersion = 2;
    static constexpr std::uint8_t blobVersion = 3;
    static constexpr std::uint32_t maxChannels = 32;
    static constexpr std::uint32_t maxLevels = 64;
    static constexpr std::uint32_t maxPeaksPerLevel = 50000000;
    static constexpr int headerBytes = 25;

    // totalSamples > 0, sampleRate > 0, at least one channel and channel 0 has a level.
    bool isValid() const noexcept;

    // Builds every level from per-channel base peaks (taken over). Empty base lists are
    // left out. A default pyramid comes back for unusable arguments.
    static WaveformPeakPyramid buildFromChannelBasePeaks (std::vector<std::vector<Peak>> basePeaks,
                                                          juce::int64 totalSamples, juce::int64 samplesPerPeak,
                                                          double sampleRate);

    // One peak summarising frames [startSample, endSample) of a channel, read from the
    // coarsest level whose peaks are not wider than the range; {0, 0, 0} when nothing
    // can be answered.
    Peak getPeakForSampleRange (juce::int64 startSample, juce::int64 endSample, size_t channel) const;

    const Level& getLevelForChannel (size_t channel, size_t level) const noexcept;

    // Charged size in a memory cache: max (256, 40 + 12 x all peaks of all levels).
    juce::int64 chargedBytes() const noexcept;

    // The peak file, written to a temporary sibling and renamed into place; true only when
    // the complete file is there. A failed write leaves no temporary file behind.
    bool saveToFile (const std::string& path) const;
    static std::shared_ptr<WaveformPeakPyramid> loadFromFile (const std::string& path);

    // The peak file's layout on any stream; the reader never asks for more than the
    // stream says it still holds.
    bool writeFileFormat (juce::OutputStream& out) const;
    static std::shared_ptr<WaveformPeakPyramid> readFileFormat (juce::InputStream& in);

    // The database blob (base levels only).
    std::vector<std::uint8_t> saveToBlob() const;
    static std::shared_ptr<WaveformPeakPyramid> loadFromBlob (const std::uint8_t* data, size_t numBytes);
};

// Decodes the reader's first two channels into a pyramid whose base level holds
// `samplesPerPeak` frames per peak. `shouldCancel` (may be empty) is asked before every
// eighth block of 32768 frames; a true answer gives an empty result.
std::shared_ptr<const WaveformPeakPyramid> buildWaveformPeakPyramidFromReader (juce::AudioFormatReader& reader,
                                                                             juce::int64 samplesPerPeak,
                                                                             std::function<bool()> shouldCancel);
