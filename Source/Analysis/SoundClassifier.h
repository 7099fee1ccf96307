#pragma once

#include "SpectralFeatures.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// Sound category code as stored in the CATEGORY column: 1..18, or -1 for none.
// The classifier never produces 0 or values above 18.
using SoundCategory = std::int8_t;

namespace SoundCategories
{
constexpr SoundCategory none = -1;
constexpr SoundCategory kick = 1;
constexpr SoundCategory snare = 2;
constexpr SoundCategory hat = 3;
constexpr SoundCategory cymbal = 4;
constexpr SoundCategory tom = 5;
constexpr SoundCategory perc = 6;
constexpr SoundCategory bass = 7;
constexpr SoundCategory synth = 8;
constexpr SoundCategory vocal = 9;
constexpr SoundCategory fx = 10;
constexpr SoundCategory guitar = 11;
constexpr SoundCategory pad = 12;
constexpr SoundCategory keys = 13;
constexpr SoundCategory lead = 14;
constexpr SoundCategory pluck = 15;
constexpr SoundCategory string = 16;
constexpr SoundCategory brass = 17;
constexpr SoundCategory wind = 18;
constexpr int count = 18;
} // namespace SoundCategories

// The loop, category and tag rules of the library: words in a sample's name and folder
// path first, measured values (SpectralFeatures, duration, tempo, peak envelope) only when
// no word decides. Static and pure (reads only its arguments and constant tables), so any
// thread may call it at any time: the analysis pool, the row decoder, the category
// migration and the auto-tag worker all do.
// `name` is the file name without extension and `path` the part of the path whose folder
// names count (wordPath in FileNameHints.h: from the library folder down); both are
// lower-cased here, so callers may pass any case.
class SoundClassifier
{
public:
    // True for a loop, false for a one-shot. `peakEnvelope` is the file's level over its
    // length (normally 100 values). The features are not consulted.
    static bool classifyIsLoop (const SpectralFeatures& features, int durationMs, int bpm,
                                const juce::String& name, const juce::String& path,
                                const std::vector<float>& peakEnvelope);

    // Category code 1..18 or -1. The tempo is not consulted.
    static SoundCategory classify (const SpectralFeatures& features, int durationMs, int bpm, bool isLoop,
                                   const juce::String& name, const juce::String& path);

    // Proposed lower-case tags in rule order without duplicates, joined with "|";
    // empty when no rule fires.
    static juce::String generateAutoTags (const SpectralFeatures& features, int durationMs, bool isLoop,
                                          const juce::String& name, const juce::String& path,
                                          SoundCategory category);

    // Display name of a category ("Kick" ... "Wind"); empty for -1 or any other code.
    static juce::String categoryDisplayName (int category);
};
