/*
 * Turns the window's state into the two answers a bridge request needs: the files to spot and the
 * settings to render them with. The edit range, transients and active path go along only when the
 * request names just the loaded file; the strip, export and fade settings apply to any request.
 */
#include "BridgeRequests.h"

#include <unordered_set>

namespace
{
// A relative path is refused before juce::File could resolve it against the working directory.
bool isExistingFile (const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}
} // namespace

juce::StringArray BridgeRequests::selectedPaths (const juce::StringArray& rowPaths, const juce::String& activePath)
{
    // A select-all's rows are a million: each path is looked up once, not in the list so far.
    juce::StringArray paths;
    paths.ensureStorageAllocated (rowPaths.size());
    std::unordered_set<juce::String> seen;
    seen.reserve ((size_t) rowPaths.size());
    for (const auto& p : rowPaths)
        if (p.isNotEmpty() && seen.insert (p).second) // exact, case-sensitive
            paths.add (p);
    // Rows with only empty paths count as no rows, so the loaded file stands in for them too.
    if (paths.isEmpty() && isExistingFile (activePath))
        paths.add (activePath);
    return paths;
}

bool BridgeRequests::isForActiveSample (const juce::StringArray& paths, const juce::String& activePath)
{
    return paths.size() == 1 && activePath.isNotEmpty() && paths[0] == activePath;
}

ProToolsBridgeController::RenderSettings BridgeRequests::renderSettings (const juce::StringArray& paths, const WindowState& w)
{
    const bool active = isForActiveSample (paths, w.activePath);
    ProToolsBridgeController::RenderSettings s;
    if (active)
    {
        // Ordered here, so a selection made backwards still gives a forward range: 3.0 to 1.5
        // becomes 1.5 to 3.0. For other requests both ends stay 0.
        s.startSec = std::min (w.selectionStart, w.selectionEnd);
        s.endSec = std::max (w.selectionStart, w.selectionEnd);
    }
    if (w.hasStrip)
    {
        s.semitones = w.semitones;
        s.gain = w.gain;
        s.mode = w.playbackMode;
    }
    // A negative export value means no choice: the depth becomes 24 and the rate the device's.
    // Zero is passed on as it is.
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
