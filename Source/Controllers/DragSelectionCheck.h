#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

// Whether a waveform selection dragged out is the whole file: the drag then carries the file
// itself, else a rendered copy of the selection. It reads the file's header, so the drag's
// worker asks it, never the message thread. Stateless; any thread.
namespace DragSelectionCheck
{
// Start and end closer than this are no selection; a selection this close to both ends of
// the file is the whole file.
constexpr double toleranceSec = 0.01;

// False when the header cannot be read, so that the render reports the file.
bool coversWholeFile (juce::AudioFormatManager& formats, const juce::File& file, double startSec, double endSec);

// Tests: called on the reading thread right before the header is read.
inline std::function<void (const juce::File&)> testHookBeforeRead;
} // namespace DragSelectionCheck
