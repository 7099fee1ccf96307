/*
 * Decides from the file's header alone whether a selection spans the whole file, allowing a small
 * slack at both ends.
 */
#include "Controllers/DragSelectionCheck.h"

#include "Audio/AudioFileOpener.h"

bool DragSelectionCheck::coversWholeFile (juce::AudioFormatManager& formats, const juce::File& file, double startSec,
                                          double endSec)
{
    if (testHookBeforeRead)
        testHookBeforeRead (file);
    const auto reader = AudioFileOpener::createReader (formats, file);
    // Written as a negation so that a NaN rate is refused too.
    if (reader == nullptr || ! (reader->sampleRate > 0.0))
        return false;
    const double length = (double) reader->lengthInSamples / reader->sampleRate;
    return startSec <= toleranceSec && endSec >= length - toleranceSec;
}
