#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

// Transforms and windows shared by every analysis run in the process. An FFT plan costs
// far more to make than to run, and one plan may run on several threads at once, so each
// size is made once, on first use, and kept until the process ends (never destroyed, so
// nothing runs at exit). Any thread.
namespace SharedFft
{
// The FFT of 2^order points (order 1..16).
const juce::dsp::FFT& get (int order);

// w[i] = 0.5 - 0.5 cos (2 pi i / (size - 1)): the symmetric Hann window, both ends 0.
const std::vector<float>& hannWindow (int size);
} // namespace SharedFft
