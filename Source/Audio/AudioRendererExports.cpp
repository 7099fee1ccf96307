// AudioRenderer's operations built on renderProcessed: variation renders, slice export and
// the start-up sweep of old render files.
#include "Audio/AudioRenderer.h"

#include "Platform/AppPaths.h"
#include "Platform/SafeFileOps.h"

#include <juce_cryptography/juce_cryptography.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr double minimumSliceSec = 0.05;
// Bounds the search for a free name, so a folder full of matching names ends in failure rather
// than an endless loop; the last name tried ends in "(1000)".
constexpr int maxNameAttempts = 1000;
constexpr juce::int64 staleAfterMs = 3600000;

// Copies a rendered slice into the folder under its own name or, when that is taken, the
// first free "<stem> (n).wav": existing files are never replaced, and a failed copy leaves
// nothing under the name.
bool copyUnderFreeName (const juce::File& rendered, const juce::File& folder, const juce::String& stem)
{
    // Opened only to learn the byte count that every copy attempt is checked against.
    juce::FileInputStream probe (rendered);
    if (! probe.openedOk())
        return false;
    const auto length = probe.getTotalLength();

    for (int attempt = 1; attempt <= maxNameAttempts; ++attempt)
    {
        // The first attempt uses the plain name and later ones carry their own number, so
        // "Kick_Slice_1.wav" is followed by "Kick_Slice_1 (2).wav" and no "(1)" appears.
        const auto candidate = folder.getChildFile (attempt == 1 ? stem + ".wav" : stem + " (" + juce::String (attempt) + ").wav");
        if (SafeFileOps::pathExists (candidate))
            continue;
        // The callback opens its own input stream, so each attempt copies from the first byte. A
        // copy that ends short of the probed length counts as a failed write.
        const auto written = SafeFileOps::writeThroughTemp (candidate, [&rendered, length] (juce::OutputStream& out)
                                                            {
                                                                juce::FileInputStream in (rendered);
                                                                return in.openedOk() && out.writeFromInputStream (in, -1) == length;
                                                            },
                                                            false);
        if (written.wasOk())
            return true;
        if (! SafeFileOps::pathExists (candidate))
            return false; // a real failure, not a name taken meanwhile
    }
    return false;
}
} // namespace

juce::File AudioRenderer::renderForVariation (juce::AudioFormatManager& formats, const juce::File& source,
                                              const RenderSnapshot& snapshot, int bitDepth, double sampleRate,
                                              int numChannels, bool normalize, float normalizeDb,
                                              juce::String* digestOut, juce::String* errorOut)
{
    // Both outputs are cleared before any work, so a failure cannot leave a digest or message from
    // an earlier call in the caller's strings.
    if (digestOut != nullptr)
        digestOut->clear();
    if (errorOut != nullptr)
        errorOut->clear();

    // No clip gain envelope and no cancel flag are passed, so a caller has no way to stop this
    // render once it has begun.
    const auto result = renderProcessed (formats, source, snapshot.startSec, snapshot.endSec, snapshot.semitones,
                                         snapshot.gain, bitDepth, sampleRate, numChannels, snapshot.mode,
                                         snapshot.reverse, normalize, normalizeDb, snapshot.fadeInSec,
                                         snapshot.fadeOutSec, nullptr, nullptr, snapshot.transposeSemitones);

    if (result.status != RenderResult::Unchanged && result.status != RenderResult::Rendered)
    {
        // The caller must learn that its edits were not rendered rather than receive the
        // unedited source as if they had been.
        if (errorOut != nullptr)
            *errorOut = result.error;
        return {};
    }

    // The digest is read back from the file on disk; for an unchanged request that is the source
    // file itself. An empty file gets no digest.
    if (digestOut != nullptr && result.file.existsAsFile() && result.file.getSize() > 0)
    {
        juce::FileInputStream in (result.file);
        if (in.openedOk())
            *digestOut = juce::SHA256 (in).toHexString();
    }
    return result.file;
}

bool AudioRenderer::exportSlicesToDirectory (juce::AudioFormatManager& formats, const juce::File& source,
                                             const juce::File& destinationFolder, const std::vector<double>& cuts,
                                             int bitDepth, double sampleRate, const std::atomic<bool>* cancel)
{
    if (cuts.empty())
        return false;

    // The length serves as the end of the last slice. The inner block closes this reader before
    // the renders begin.
    double lengthSec = 0.0;
    {
        const auto reader = openSource (formats, source);
        if (reader == nullptr)
            return false;
        lengthSec = (double) reader->lengthInSamples / reader->sampleRate;
    }

    // Zero and below both mean "follow the source", so negative values are folded into 0.
    bitDepth = juce::jmax (0, bitDepth);
    sampleRate = sampleRate < 0.0 ? 0.0 : sampleRate;

    const auto stem = source.getFileNameWithoutExtension();
    bool allWritten = true;

    for (size_t j = 0; j < cuts.size(); ++j)
    {
        if (cancel != nullptr && cancel->load())
            return false;

        const double start = cuts[j];
        // Each slice runs to the next cut and the last to the end of the source; audio before the
        // first cut is not exported. Cuts 0, 1.5 and 1.52 in a 4 s source give 0 to 1.5 and 1.52
        // to 4, written as slices 1 and 3, because a skipped slice keeps its number.
        const double end = j + 1 < cuts.size() ? cuts[j + 1] : lengthSec;
        // Written as a negation so that a NaN time is skipped too, as are cuts that run backwards.
        if (! (end - start >= minimumSliceSec))
            continue;

        const auto result = renderProcessed (formats, source, start, end, 0.0, 1.0f, bitDepth, sampleRate, 0, 0,
                                             false, false, -0.1f, 0.0, 0.0, nullptr, cancel);
        // Slices already copied stay in the folder after a cancel.
        if (result.status == RenderResult::Cancelled)
            return false;
        if (result.status == RenderResult::Failed)
        {
            // One failed slice makes the result false, but the remaining slices are still tried.
            allWritten = false;
            continue;
        }

        if (! copyUnderFreeName (result.file, destinationFolder, stem + "_Slice_" + juce::String ((int) j + 1)))
            allWritten = false;
    }
    return allWritten;
}

void AudioRenderer::sweepStaleRenderFiles()
{
    const auto cutoff = juce::Time::currentTimeMillis() - staleAfterMs;
    const auto folder = AppPaths::renderCacheFolder();

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "vw_*", juce::File::FollowSymlinks::no))
    {
        // lstat: a link is judged (and removed) as itself, never its target.
        struct stat info;
        const bool readable = ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
        if (readable && S_ISDIR (info.st_mode))
            continue;
        // Converts to milliseconds to match the cutoff: 5 s and 250000000 ns give 5250.
        const auto modifiedMs = readable ? (juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000 : 0;
        // An entry that lstat cannot read is removed as well. A failed unlink is ignored, leaving
        // the file for a later sweep.
        if (! readable || modifiedMs < cutoff)
            ::unlink (file.getFullPathName().toRawUTF8());
    }
}
