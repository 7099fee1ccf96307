// Spotting library files, or the transient slices of the loaded sample, into the workstation.
#include "ProToolsBridgeController.h"
#include "Audio/AudioFileOpener.h"

#include "Audio/AudioRenderer.h"
#include "Platform/AppPaths.h"
#include "Platform/NoReplaceExport.h"

namespace
{
// These texts serve both the checks on the message thread and their repeats in the worker, so a
// refusal reads the same wherever it is caught.
constexpr const char* noSample = "No active sample to send.";
constexpr const char* needsOne = "Spot Slices requires one active waveform sample.";
constexpr const char* notActive = "Spot Slices uses the active waveform sample. Load the sample in the waveform first.";
constexpr const char* noMarkers = "No transient markers available for Spot Slices.";
constexpr const char* renderFailed = "Render failed.";

// What one spot action has staged so far. paths, files and lengths grow together, so an index
// means the same clip in all three; a non-empty error stops the action before anything is sent.
struct Staging
{
    juce::StringArray paths;
    std::vector<juce::File> files;
    juce::Array<juce::int64> lengths;
    juce::String error;
};

juce::int64 lengthInFrames (juce::AudioFormatManager& formats, const juce::File& file)
{
    auto reader = AudioFileOpener::createReader (formats, file);
    return reader != nullptr ? reader->lengthInSamples : 0;
}

// Copies one render result into the staging folder under a fresh unique name.
bool appendRenderedTempFile (juce::AudioFormatManager& formats, const juce::File& folder, const juce::File& source,
                             const AudioRenderer::RenderResult& result, const juce::String& suffix, Staging& staging)
{
    // The comparison relies on the enum order: Failed and whatever has a higher value count as
    // failures.
    if (result.status >= AudioRenderer::RenderResult::Failed)
    {
        staging.error = result.error.isNotEmpty() ? result.error : juce::String (renderFailed);
        return false;
    }
    // For Unchanged the source itself is staged and result.file is ignored.
    const auto from = result.status == AudioRenderer::RenderResult::Unchanged ? source : result.file;
    if (! from.existsAsFile())
    {
        staging.error = renderFailed;
        return false;
    }
    // For kick.wav and the suffix _Slice_2 the name is PT_, a new UUID, then _kick_Slice_2.wav.
    const auto stem = "PT_" + juce::Uuid().toString() + "_" + source.getFileNameWithoutExtension() + suffix;
    // The name is new, so nothing is ever replaced; the copy goes through a staging file.
    const auto staged = NoReplaceExport::copyUnderFreeName (from, folder, stem, ".wav");
    if (staged == juce::File())
    {
        staging.error = "Could not stage temp file for Pro Tools import.";
        return false;
    }
    // The three lists are extended together once the copy has succeeded, which keeps their indices
    // aligned. The length is read from the staged copy, since a render can differ in length from
    // its source.
    staging.paths.add (staged.getFullPathName());
    staging.files.push_back (staged);
    staging.lengths.add (lengthInFrames (formats, staged));
    return true;
}

// Both modes render through here with the same settings and differ only in the range, given in
// seconds. The fade times go along with each call, so a slice gets its own fades instead of
// sharing those of the whole sample.
AudioRenderer::RenderResult render (juce::AudioFormatManager& formats, const juce::File& file,
                                    const ProToolsBridgeController::RenderSettings& s, double start, double end)
{
    return AudioRenderer::renderProcessed (formats, file, start, end, s.semitones, s.gain, s.bitDepth, s.sampleRate, s.channels,
                                           s.mode, s.reverse, false, -0.1f, s.fadeInSec, s.fadeOutSec, nullptr, nullptr);
}
} // namespace

juce::File ProToolsBridgeController::stagingFolder() { return AppPaths::tempFolder().getChildFile ("Velto_Exports"); }

// Cuts the file at the markers plus its two ends and returns start and end times in seconds.
// Markers 0.5, 0.5005, 1.0 and 1.98 in a 2 second file give 0 to 0.5, 0.5 to 1.0 and 1.0 to 1.98:
// 0.5005 is dropped as a near duplicate, and the last 0.02 seconds are too short.
std::vector<std::pair<double, double>> ProToolsBridgeController::buildTransientSliceRanges (std::vector<double> markers,
                                                                                         double duration)
{
    std::vector<std::pair<double, double>> ranges;
    // The negated test also rejects a NaN duration. Without markers the result is empty, not one
    // range over the whole file.
    if (markers.empty() || ! (duration > 0.0))
        return ranges;

    std::vector<double> cuts { 0.0 };
    for (const auto m : markers)
    {
        // A marker outside the file is moved to the nearer end and then dropped by the next test,
        // as the ends are added separately. A NaN marker fails that test too.
        const double v = m < 0.0 ? 0.0 : std::min (m, duration);
        if (v > 0.001 && v < duration - 0.001)
            cuts.push_back (v);
    }
    cuts.push_back (duration);
    std::sort (cuts.begin(), cuts.end());

    std::vector<double> kept;
    // Compares with the last cut kept, not the last one seen, so a dense run is thinned and not
    // wiped out: 0.5, 0.5008 and 0.5016 keep the first and the third.
    for (const auto c : cuts)
        if (kept.empty() || std::abs (c - kept.back()) > 0.001)
            kept.push_back (c);

    // Pieces under 0.05 seconds are left out, not joined to a neighbour, so the ranges may have
    // gaps between them.
    for (size_t i = 1; i < kept.size(); ++i)
        if (kept[i] - kept[i - 1] >= 0.05)
            ranges.emplace_back (kept[i - 1], kept[i]);
    return ranges;
}

// Without a getSelectedPaths callback an empty list is passed on, which ends in the alert of
// showSpotMenuFor.
void ProToolsBridgeController::showSpotDestinationMenu (juce::Component& anchor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! callbacks.getSelectedPaths)
    {
        showSpotMenuFor (PathLists::share ({}), anchor);
        return;
    }
    // A selection of thousands of rows has its paths read off the message thread first.
    std::weak_ptr<ProToolsBridgeController> weak = weak_from_this();
    // The paths can arrive after the controller or the button is gone, so both are held weakly and
    // checked before the menu opens.
    juce::Component::SafePointer<juce::Component> safeAnchor (&anchor);
    callbacks.getSelectedPaths ([weak, safeAnchor] (SharedPaths paths)
    {
        auto self = lockLive (weak);
        if (self != nullptr && safeAnchor != nullptr)
            self->showSpotMenuFor (std::move (paths), *safeAnchor);
    });
}

void ProToolsBridgeController::showSpotMenuFor (SharedPaths paths, juce::Component& anchor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (paths == nullptr || paths->isEmpty())
    {
        showSimpleAlert (juce::MessageBoxIconType::WarningIcon, "Spot to Pro Tools", noSample);
        return;
    }

    juce::PopupMenu raw, slices, menu;
    for (auto* m : { &raw, &slices, &menu })
        m->setLookAndFeel (&menuLookAndFeel.getObject());
    // The ids encode both choices: up to 102 is raw and above it slices; odd is the selected track
    // and even a new one, so 104 means slices to a new track. The callback decodes them by this
    // pattern, and a new item has to fit it. Dismissing the menu gives 0, which the range test
    // there drops.
    raw.addItem (101, "To Selected Track");
    raw.addItem (102, "To New Track");
    slices.addItem (103, "To Selected Track");
    slices.addItem (104, "To New Track");
    menu.addSubMenu ("Spot Raw (Single Clip)", raw);
    menu.addSubMenu ("Spot Slices (Transients)", slices);

    std::weak_ptr<ProToolsBridgeController> weak = weak_from_this();
    // keepLook is not read in the callback; the copy keeps the shared look alive for as long as
    // the menu can draw with it.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor),
                        [weak, paths = std::move (paths), keepLook = menuLookAndFeel] (int result)
                        {
                            auto self = lockLive (weak);
                            if (self == nullptr || result < 101 || result > 104)
                                return;
                            self->runSpotAction (paths, result <= 102 ? Raw : Slices,
                                                 result % 2 == 1 ? SelectedTrack : NewTrack);
                        });
}

void ProToolsBridgeController::runSpotAction (SharedPaths shared, SpotMode mode, SpotDestination destination)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (shared == nullptr)
        shared = PathLists::share ({});
    const auto& paths = *shared;
    if (testHookSpotRequested)
        testHookSpotRequested (paths);
    const juce::String title = mode == Raw ? "Spot Raw" : "Spot Slices";
    if (paths.isEmpty())
    {
        showSimpleAlert (juce::MessageBoxIconType::WarningIcon, title, noSample);
        return;
    }
    // The settings are fetched once here and travel with the action, so the later steps work from
    // the same values.
    const auto settingsCopy = callbacks.getRenderSettings ? callbacks.getRenderSettings (paths) : RenderSettings();

    if (mode == Raw)
    {
        startSpot (std::move (shared), settingsCopy, mode, destination, title);
        return;
    }
    // The count is tested first, so paths[0] is compared only when there is exactly one path.
    const char* refusal = paths.size() != 1 ? needsOne : paths[0] != settingsCopy.activePath ? notActive : nullptr;
    if (refusal != nullptr)
    {
        showSimpleAlert (juce::MessageBoxIconType::WarningIcon, title, refusal);
        return;
    }
    // The loaded file is looked at on a worker, where a drive that stopped answering holds
    // no window. Gone from disk, it is no longer the loaded sample.
    launchWorker ([shared, settingsCopy, destination, title] (ProToolsBridgeController& c) -> std::function<void()>
    {
        const bool exists = juce::File ((*shared)[0]).existsAsFile();
        return [&c, shared, settingsCopy, destination, title, exists]
        {
            const char* refusal = ! exists ? notActive : settingsCopy.transientTimes.empty() ? noMarkers : nullptr;
            if (refusal != nullptr)
                c.showSimpleAlert (juce::MessageBoxIconType::WarningIcon, title, refusal);
            else
                c.startSpot (shared, settingsCopy, Slices, destination, title);
        };
    });
}

// The worker goes through three stages in order: connect, render and stage, spot. A failure in the
// first two returns its own report function and skips the rest, so onSpotFinished is called only
// after spotFiles has been tried.
void ProToolsBridgeController::startSpot (SharedPaths shared, const RenderSettings& settingsCopy, SpotMode mode,
                                          SpotDestination destination, const juce::String& title)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! beginBusy (mode == Raw ? "Spotting Raw" : "Spotting Slices"))
        return;

    launchWorker ([shared, settingsCopy, mode, destination, title] (ProToolsBridgeController& c) -> std::function<void()>
    {
        const auto& paths = *shared;
        // Connection first: without it nothing is rendered or staged.
        {
            // This lock ends before rendering starts and is taken again for spotFiles, so other
            // SDK actions are not blocked during the slow file work.
            std::lock_guard<std::mutex> lock (c.sdkMutex);
            juce::String error;
            if (! c.sdk.connect (error))
            {
                const auto failed = c.makeErrorSnapshot (error);
                return [&c, failed]
                {
                    c.applyResult (failed);
                    c.showSimpleAlert (juce::MessageBoxIconType::WarningIcon, "Spot Failed", failed.lastError);
                };
            }
        }

        juce::AudioFormatManager formats;
        AudioFileOpener::registerFormats (formats);
        const auto folder = stagingFolder();
        folder.createDirectory();
        Staging staging;

        if (mode == Raw)
        {
            for (const auto& path : paths)
            {
                // A path that no longer exists is skipped, so three paths with one missing give
                // two clips. A render or copy failure, by contrast, ends the loop and fails the
                // action.
                const juce::File file (path);
                if (! file.existsAsFile())
                    continue;
                if (! appendRenderedTempFile (formats, folder, file, render (formats, file, settingsCopy, settingsCopy.startSec, settingsCopy.endSec), {}, staging))
                    break;
            }
            // Covers the case where every path was missing: the loop then sets no error, yet there
            // is nothing to spot.
            if (staging.error.isEmpty() && staging.files.empty())
                staging.error = renderFailed;
        }
        else
        {
            const juce::File file (paths[0]);
            if (paths.size() != 1)
                staging.error = needsOne;
            else if (! file.existsAsFile())
                staging.error = noSample;
            else if (paths[0] != settingsCopy.activePath)
                staging.error = notActive;
            else if (settingsCopy.transientTimes.empty())
                staging.error = noMarkers;
            else
            {
                auto reader = AudioFileOpener::createReader (formats, file);
                if (reader == nullptr || ! (reader->sampleRate > 0.0))
                    staging.error = renderFailed;
                else
                {
                    // 88200 frames at 44100 Hz give 2.0 seconds; the rate was checked above, so
                    // this cannot divide by zero. The reader is closed before rendering starts on
                    // the same file.
                    const auto duration = (double) reader->lengthInSamples / reader->sampleRate;
                    reader.reset();
                    const auto ranges = buildTransientSliceRanges (settingsCopy.transientTimes, duration);
                    if (ranges.empty())
                        staging.error = "No usable transient slices found.";
                    // Slice numbers start at 1 and count the ranges that were kept, so a dropped
                    // short piece leaves no hole in the numbering.
                    const juce::String prefix = settingsCopy.transientsEdited ? "_EditedSlice_" : "_Slice_";
                    for (size_t i = 0; i < ranges.size(); ++i)
                        if (! appendRenderedTempFile (formats, folder, file, render (formats, file, settingsCopy, ranges[i].first, ranges[i].second),
                                                      prefix + juce::String ((int) i + 1), staging))
                            break;
                }
            }
            if (staging.error.isEmpty() && staging.files.empty())
                staging.error = renderFailed;
        }

        // One failed file cancels the action; a partly staged set is not sent.
        if (staging.error.isNotEmpty())
        {
            const auto failed = c.makeErrorSnapshot (staging.error);
            return [&c, failed, title]
            {
                c.applyResult (failed);
                c.showSimpleAlert (juce::MessageBoxIconType::WarningIcon, title, failed.lastError);
            };
        }

        bool spotted = false;
        juce::String error;
        ReadinessSnapshot result;
        {
            std::lock_guard<std::mutex> lock (c.sdkMutex);
            spotted = c.sdk.spotFiles (staging.paths, staging.lengths, (int) destination, error);
            result = spotted ? c.probeReadinessLocked() : c.makeErrorSnapshot (error);
        }
        // After a failed spot the staged copies have no further use and are deleted. After a
        // success they stay, because onFilesSpotted receives them.
        if (! spotted)
            for (const auto& f : staging.files)
                f.deleteFile();

        // Counted before the capture below moves the list away; afterwards the vector would no
        // longer give the number.
        const int count = (int) staging.files.size();
        return [&c, spotted, error, result, count, files = std::move (staging.files), mode]() mutable
        {
            // One staged file per spotted row: moved on, not copied here.
            if (spotted && c.callbacks.onFilesSpotted)
                c.callbacks.onFilesSpotted (std::move (files));
            c.applyResult (result);
            BridgeActionResult outcome;
            outcome.success = spotted;
            outcome.title = spotted ? "Spot Complete" : "Spot Failed";
            outcome.count = count;
            const juce::String noun = mode == Raw ? "clip" : "slice";
            outcome.message = spotted ? "Spotted " + juce::String (count) + " " + noun + (count != 1 ? "s" : "") + " to Pro Tools."
                                      : (error.isNotEmpty() ? error : juce::String ("SDK Connection Failed. Ensure Pro Tools Scripting is enabled."));
            if (c.onSpotFinished)
                c.onSpotFinished (outcome);
            c.showSimpleAlert (spotted ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon,
                               outcome.title, outcome.message);
        };
    });
}
