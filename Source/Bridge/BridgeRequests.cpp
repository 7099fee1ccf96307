#include "BridgeRequests.h"

namespace
{
bool isExistingFile (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}
} // namespace

juce::StringArray BridgeRequests::selectedPaths (const std::vector<juce::String>& rowPaths, const juce::String& activePath)
{
    juce::StringArray paths;
    for (const auto& p : rowPaths)
        if (p.isNotEmpty())
            paths.addIfNotAlreadyThere (p); // exact, case-sensitive
    if (paths.isEmpty() && isExistingFile (activePath))
        paths.add (activePath);
    return paths;
}

bool BridgeRequests::isForActiveSample (const juce::StringArray& paths, const juce::String& activePath)
{
    return paths.size() == 1 && paths[0] == activePath && isExistingFile (activePath);
}

ProToolsBridgeController::RenderSettings BridgeRequests::renderSettings (const juce::StringArray& paths, const WindowState& w)
{
    const bool active = isForActiveSample (paths, w.activePath);
    ProToolsBridgeController::RenderSettings s;
    if (active)
    {
        s.startSec = std::min (w.selectionStart, w.selectionEnd);
        s.endSec = std::max (w.selectionStart, w.selectionEnd);
    }
    if (w.hasStrip)
    {
        s.semitones = w.semitones;
        s.gain = w.gain;
        s.mode = w.playbackMode;
    }
    s.bitDepth = w.exportBitDepth < 0 ? 24 : w.exportBitDepth;
    s.sampleRate = w.exportSampleRate < 0.0 ? w.deviceSampleRate : w.exportSampleRate;
    s.channels = w.exportChannels;
    // The loaded sample's reverse and fades go with every request, as in its own render.
    s.reverse = w.reverse;
    s.fadeInSec = w.fadeIn;
    s.fadeOutSec = w.fadeOut;
    if (active)
    {
        s.transientsEdited = w.transientsEdited;
        s.activePath = w.activePath;
        s.transientTimes = w.transients;
    }
    return s;
}
