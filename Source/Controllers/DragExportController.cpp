/*
 * Turns a drag of table rows or of the waveform into a list of files and hands it to the host's
 * performDrag callback. Rows that need no processing go straight to startDraggingFiles; everything
 * else passes through renderFilesForDragAsync, whose detached worker renders or copies and then
 * posts a closure back to the message thread, which starts the drag. Worker and controller share
 * just two atomic flags, so the controller can be destroyed during a render, and a generation
 * number lets late callbacks recognise that they are outdated. While the drag runs,
 * shouldDropFilesWhenDraggedExternally answers from the list stored at its start.
 */
#include "Controllers/DragExportController.h"
#include "Audio/AudioFileOpener.h"
#include "Controllers/DragSelectionCheck.h"
#include "Platform/DetachedThread.h"

#include "Audio/AudioRenderer.h"
#include "Platform/AppPaths.h"
#include "Platform/NoReplaceExport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <sys/time.h>

namespace
{
constexpr int dragImageSize = 40;
constexpr int indicatorDelayMs = 160;
constexpr juce::int64 dropSuppressionMs = 2000;
constexpr double wholeFileTolerance = DragSelectionCheck::toleranceSec;
const juce::String descriptionPrefix ("FILES::");

// Milliseconds since the epoch. The seconds are widened to 64 bits before the multiplication, so
// the product cannot overflow a 32-bit type, and the microseconds are truncated: 5 s and 250999 us
// give 5250.
juce::int64 wallClockMs()
{
    struct timeval now {};
    ::gettimeofday (&now, nullptr);
    return (juce::int64) now.tv_sec * 1000 + (juce::int64) now.tv_usec / 1000;
}

bool isExistingFolder (const juce::File& folder)
{
    // With no export folder callback the folder is an empty File, whose path is empty; that counts
    // as no folder, and the copy is skipped.
    return folder.getFullPathName().isNotEmpty() && folder.isDirectory();
}

// A copy in the export folder under the file's own name, or the next free bracketed one;
// an empty File when it fails.
juce::File copyIntoExportFolder (const juce::File& file, const juce::File& folder, const std::atomic<bool>* stop = nullptr)
{
    // The dot is stripped and put back below, so "take.wav" passes "take" and ".wav", while a file
    // without an extension passes an empty string rather than a lone dot.
    const auto extension = file.getFileExtension().trimCharactersAtStart (".");
    return NoReplaceExport::copyUnderFreeName (file, folder, file.getFileNameWithoutExtension(),
                                               extension.isEmpty() ? juce::String() : "." + extension, stop);
}
} // namespace

DragExportController::DragExportController() = default;

DragExportController::~DragExportController()
{
    // A worker tests this between files, and the posted closures test it before they touch the
    // controller.
    shared->alive = false;
    shared->cancel = true; // a running render stops early; its worker removes what it made
    deleteRenderedFiles (filesToDelete);
}

void DragExportController::deleteRenderedFiles (const juce::Array<juce::File>& files)
{
    // Only temporary files are ever removed, so a stray entry cannot cost a user's file.
    const auto temporary = AppPaths::tempFolder();
    for (const auto& file : files)
        if (file.existsAsFile() && file.isAChildOf (temporary))
            file.deleteFile();
}

void DragExportController::deleteRenderedFilesInTheBackground (juce::Array<juce::File> files,
                                                                const juce::Array<juce::File>& stillHeld,
                                                                std::shared_ptr<BackgroundWorkGuard> guard)
{
    // The list was taken by value, so removing entries here leaves the caller's array as it was.
    for (const auto& held : stillHeld)
        files.removeAllInstancesOf (held);
    if (files.isEmpty())
        return;
    // A quit under way leaves them to the render cache's own clean-up at the next start.
    launchDetachedThread ([files = std::move (files), guard = std::move (guard)]
    {
        // The token lives to the end of the lambda, so the guard is held until the last file is
        // deleted. Without a guard the deletion goes ahead regardless of what tryEnter returned.
        const auto token = BackgroundWorkGuard::tryEnter (guard);
        if (guard != nullptr && ! token)
            return;
        deleteRenderedFiles (files);
    });
}

bool DragExportController::needsRender (const DragRenderSettings& s)
{
    // Tiny deviations count as unchanged: a gain of 1.005 is only 0.005 away from 1 and needs no
    // render, 1.02 does. The time range and the mode are not looked at, so exportAndDragSelection
    // adds its own test for the range.
    return std::abs (s.semitones) >= 0.01 || std::abs (s.gain - 1.0f) >= 0.01f || s.bitDepth > 0 || s.sampleRate > 0.0
           || s.numChannels > 0 || s.reverse || s.fadeInSec > 0.001 || s.fadeOutSec > 0.001;
}

juce::String DragExportController::describeFiles (const juce::StringArray& paths)
{
    return descriptionPrefix + paths.joinIntoString ("|");
}

juce::Image DragExportController::prepareDragImage (juce::Image image, juce::String label) const
{
    if ((image.isNull() || image.getWidth() == 0) && makeFallbackImage)
        image = makeFallbackImage (dragImageSize, label);
    if (image.isNull())
        return {};
    // Exceeding the limit on one side is enough, and both sides are then set to 40 whatever the
    // proportions; smaller images keep their size.
    if (image.getWidth() > dragImageSize || image.getHeight() > dragImageSize)
        image = image.rescaled (dragImageSize, dragImageSize, juce::Graphics::lowResamplingQuality);
    return image;
}

void DragExportController::startDraggingFiles (juce::StringArray paths, DragSourceKind kind, juce::Image image)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (paths.isEmpty())
        return;

    const auto label = paths.size() >= 2 ? juce::String (paths.size()) + " files"
                                         : juce::File (paths[0]).getFileNameWithoutExtension();
    dragImage = prepareDragImage (image, label);

    // The deadline is an absolute time, 2000 ms from now, and must be set before performDrag so
    // that it already holds when the drag begins.
    if (kind == Waveform && suppressDropsUntil)
        suppressDropsUntil (wallClockMs() + dropSuppressionMs);

    auto* source = getDragSourceComponent ? getDragSourceComponent (kind) : nullptr;
    // Half the size, negated, centres the image on the pointer: a 40 x 40 image gets (-20, -20).
    const juce::Point<int> offset = dragImage.isValid() ? juce::Point<int> (-dragImage.getWidth() / 2, -dragImage.getHeight() / 2)
                                                        : juce::Point<int>();

    // List and description are stored together and before performDrag, because a query during the
    // drag compares its text with dragDescription to decide whether dragFiles belongs to it.
    dragFiles = paths;
    dragDescription = describeFiles (paths);
    if (performDrag)
        performDrag (juce::var (dragDescription), source, juce::ScaledImage (dragImage, 1.0), true, offset);
}

DragExportController::DragRenderSettings DragExportController::collectSettings (const std::optional<ActiveSampleState>& active) const
{
    // Each unset callback yields the neutral value that needsRender ignores. The start and end
    // stay 0, meaning the whole file, unless the caller fills them in.
    DragRenderSettings s;
    s.semitones = getPitchSemitones ? getPitchSemitones() : 0.0;
    s.gain = getDspGain ? getDspGain() : 1.0f;
    s.bitDepth = getRenderBitDepth ? getRenderBitDepth() : 0;
    s.sampleRate = getRenderSampleRate ? getRenderSampleRate() : 0.0;
    s.numChannels = getRenderChannels ? getRenderChannels() : 0;
    s.mode = getPlaybackMode ? getPlaybackMode() : 0;
    if (active.has_value())
    {
        s.reverse = active->reverse;
        s.fadeInSec = active->fadeIn;
        s.fadeOutSec = active->fadeOut;
    }
    return s;
}

juce::var DragExportController::buildDragDescriptionForRows (std::vector<std::pair<juce::String, juce::String>> rows)
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::vector<juce::File> files;
    juce::StringArray paths;
    juce::String folder, label;
    for (const auto& [path, parent] : rows)
    {
        // A relative path names no file; it cannot be dragged.
        if (! juce::File::isAbsolutePath (path))
            continue;
        const juce::File file (path);
        files.push_back (file);
        paths.add (file.getFullPathName());
        // The cover image is made for the first non-empty parent folder, even when the rows come
        // from several folders.
        if (folder.isEmpty() && parent.isNotEmpty())
            folder = parent;
        if (label.isEmpty())
            label = file.getFileNameWithoutExtension();
    }
    // While a row drag is active a further request does nothing, so its list and image are not
    // replaced.
    if (paths.isEmpty() || dragActive)
        return {};

    if (paths.size() >= 2)
        label = juce::String (paths.size()) + " files";
    auto image = makeCoverImage ? makeCoverImage (folder, dragImageSize, label) : juce::Image();

    // The transport settings and the active sample's reverse and fades apply to every dragged row,
    // not just to the active one. Its selection is not passed on, so rows are rendered whole.
    auto settings = collectSettings (getActiveSample ? getActiveSample() : std::nullopt);
    // Set before either path starts, because renderFilesForDragAsync may clear it again when the
    // guard refuses the work.
    dragActive = true;
    if (needsRender (settings))
        renderFilesForDragAsync (std::move (files), settings, Table, image);
    else
        startDraggingFiles (paths, Table, image);
    return {};
}

void DragExportController::exportAndDragSelection (const juce::MouseEvent&)
{
    exportAndDragSelection();
}

void DragExportController::exportAndDragSelection()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto active = getActiveSample ? getActiveSample() : std::nullopt;
    if (! active.has_value())
        return;
    const auto file = active->currentFile;
    if (file.getFullPathName().isEmpty())
        return;

    auto settings = collectSettings (active);
    // The two ends may arrive in either order: a start of 3.0 and an end of 1.5 become the range
    // 1.5 to 3.0.
    const double lo = juce::jmin (active->selectionStart, active->selectionEnd);
    const double hi = juce::jmax (active->selectionStart, active->selectionEnd);
    // The range is handed over even if it may span the whole file, since the worker compares it
    // with the file's real length.
    settings.startSec = lo;
    settings.endSec = hi;

    // Whether a selection is the whole file takes the file's header, which the window does not
    // wait for (a file on a sleeping drive): the worker reads it before it renders.
    const bool render = needsRender (settings) || hi - lo > wholeFileTolerance;

    const auto stem = file.getFileNameWithoutExtension();
    auto image = makeCoverImage ? makeCoverImage (file.getParentDirectory().getFullPathName(), dragImageSize, stem)
                                : juce::Image();
    dragImage = prepareDragImage (image, stem);

    // Even a drag of the file itself looks at the disk first (is the file still there, is the
    // export folder, which gets a copy, a long file's copy taking seconds): all on the worker.
    renderFilesForDragAsync ({ file }, settings, Waveform, dragImage, ! render);
}

void DragExportController::renderFilesForDragAsync (std::vector<juce::File> files, DragRenderSettings settings,
                                                    DragSourceKind kind, juce::Image image, bool copyOnly)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (files.empty() || rendering)
        return;

    BackgroundWorkGuard::Token token;
    if (workGuard != nullptr)
    {
        // Entered before any state changes, so a refusal has only dragActive to undo; left set, it
        // would block later row drags.
        token = BackgroundWorkGuard::tryEnter (workGuard);
        if (! token)
        {
            dragActive = false;
            return;
        }
    }

    // Both closures below capture this number. If render 5 ends after 100 ms and render 6 starts
    // at once, the timer of render 5 finds a different number and does not show the indicator too
    // early for render 6.
    const auto generation = ++renderGeneration;
    rendering = true;
    showPreparing = false;

    // Dereferenced only in the closures that run on the message thread; the worker itself asks
    // state->alive instead.
    juce::WeakReference<DragExportController> weak (this);
    auto state = shared;
    juce::Timer::callAfterDelay (indicatorDelayMs, [weak, state, generation]
    {
        auto* self = weak.get();
        if (self == nullptr || ! state->alive.load() || ! self->rendering || self->renderGeneration != generation)
            return;
        self->showPreparing = true;
        if (self->repaintHost)
            self->repaintHost();
    });

    // Asked for here because the host callback belongs to the message thread; whether the folder
    // exists is left to the worker, as the disk may be slow.
    const auto dir = getDefaultExportFolder ? getDefaultExportFolder() : juce::File();
    auto heldToken = std::make_shared<BackgroundWorkGuard::Token> (std::move (token));

    launchDetachedThread ([weak, state, files = std::move (files), settings, kind, image, generation, dir, heldToken,
                           workGuard = workGuard, copyOnly, beforeFile = beforeRenderingFile, beforeCopy = beforeExportCopy]
    {
        // The worker builds its own format manager, so it shares none with the message thread.
        juce::AudioFormatManager formats;
        AudioFileOpener::registerFormats (formats);

        juce::Array<juce::File> rendered;
        juce::StringArray paths;
        for (const auto& file : files)
        {
            if (! state->alive.load())
                break;
            // A loaded sample's file gone since its load drags nothing.
            if (kind == Waveform && ! file.existsAsFile())
                continue;
            if (beforeFile)
                beforeFile (file);
            // A waveform selection that changes nothing else and covers the whole file is the
            // file itself.
            const bool whole = ! copyOnly && kind == Waveform && ! needsRender (settings)
                               && DragSelectionCheck::coversWholeFile (formats, file, settings.startSec, settings.endSec);
            // Only copied: the file itself goes to the export folder.
            auto out = file;
            bool isCopy = false;
            if (! copyOnly && ! whole)
            {
                const auto result = AudioRenderer::renderProcessed (
                    formats, file, settings.startSec, settings.endSec, settings.semitones, settings.gain, settings.bitDepth,
                    settings.sampleRate, settings.numChannels, settings.mode, settings.reverse, false, -0.1f,
                    settings.fadeInSec, settings.fadeOutSec, nullptr, &state->cancel);
                // Any other status, such as a failed or cancelled render, drops this file alone;
                // the remaining ones are still tried.
                if (result.status != AudioRenderer::RenderResult::Unchanged && result.status != AudioRenderer::RenderResult::Rendered)
                    continue;
                out = result.file;
                // If the renderer hands back the source path, the source must not enter the list
                // of files to delete. The comparison ignores case.
                isCopy = ! out.getFullPathName().equalsIgnoreCase (file.getFullPathName());
                if (isCopy)
                    rendered.add (out);
            }
            if ((isCopy || copyOnly || whole) && isExistingFolder (dir) && out.existsAsFile())
            {
                if (beforeCopy)
                    beforeCopy (out);
                // A quit meanwhile ends it: no drag would carry it.
                const auto copy = copyIntoExportFolder (out, dir, &state->cancel);
                // A failed copy is not fatal: the rendered file or the source is dragged instead.
                // The export copy is never added to the deletion list, so it stays in the folder.
                if (copy != juce::File())
                    out = copy;
            }
            paths.add (out.getFullPathName());
        }

        // The rendered list is captured by copy, which leaves the worker its own list to delete
        // from when the closure cannot be posted.
        auto finish = [weak, state, rendered, paths, kind, image, generation, guard = workGuard]
        {
            auto* self = weak.get();
            if (self == nullptr || ! state->alive.load())
            {
                deleteRenderedFilesInTheBackground (rendered, {}, guard);
                return;
            }
            if (self->renderGeneration != generation)
            {
                self->dragActive = false;
                // A later drag may carry the same cached render: what it holds stays.
                deleteRenderedFilesInTheBackground (rendered, self->filesToDelete, guard);
                return;
            }
            // From here the controller owns the renders. They must outlive the drag, since the
            // receiving application reads them, so they are kept until destruction.
            self->filesToDelete.addArray (rendered);
            // Remembered before the flag is cleared, so the host repaints only if there is an
            // indicator to remove.
            const bool indicatorShown = self->showPreparing;
            self->rendering = false;
            self->showPreparing = false;
            // With no file left no drag starts, so the flag is cleared here to let rows be dragged
            // again.
            if (paths.isEmpty())
                self->dragActive = false;
            else
                self->startDraggingFiles (paths, kind, image);
            if (indicatorShown && self->repaintHost)
                self->repaintHost();
        };

        // Gone already, or nowhere to hand back: nothing will drag these renders.
        if (! state->alive.load() || juce::MessageManager::getInstanceWithoutCreating() == nullptr
            || ! juce::MessageManager::callAsync (std::move (finish)))
            deleteRenderedFiles (rendered);
        // Released last, so the guard covers the rendering, the copying and any deletion on this
        // thread.
        heldToken->release();
    });
}

bool DragExportController::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                                                 juce::StringArray& files, bool& canMoveFiles) const
{
    const auto text = details.description.toString();
    if (! text.startsWith (descriptionPrefix))
        return false;

    // The latest drag's own list: paths that contain "|" arrive whole.
    if (text == dragDescription && ! dragFiles.isEmpty())
    {
        files.addArray (dragFiles);
    }
    else
    {
        // Any other text with the prefix is split at each "|": "FILES::/a/x.wav|/b/y.wav" gives
        // two paths. The empty last argument means quotation marks in a path are ordinary
        // characters.
        const auto rest = text.substring (descriptionPrefix.length());
        if (rest.isNotEmpty())
            files.addTokens (rest, "|", "");
    }
    // The receiver may copy the files but not move them, so the user's originals stay in place.
    canMoveFiles = false;
    return true;
}
