#pragma once

#include "Platform/BackgroundWorkGuard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Decides which files leave the application when the user drags table rows, the waveform
// (whole sample or selection) or similarity-map points out: the unedited sources at once
// (a waveform's once the worker has seen its file and the export folder), or, when the
// transport settings or the active sample's edits change the sound, copies rendered in the
// background (the drag starts when they are ready; an indicator is shown when that takes
// more than 160 ms). Builds the drag description ("FILES::" + paths joined
// with "|", a label only: the file list itself is kept and handed over as a list) and the
// drag image, suppresses drops of its own waveform drag onto the window, and deletes its
// rendered copies when it is destroyed.
// Owned by the main window, which fills the host callbacks. Every operation, the delayed
// indicator and the finishing callback run on the message thread; the render worker
// touches no member, only its copies and the shared flags.
class DragExportController
{
public:
    enum DragSourceKind
    {
        Table = 0,
        Waveform = 1,
        Galaxy = 2
    };

    struct DragRenderSettings
    {
        double startSec = 0.0;
        double endSec = 0.0; // start and end at most 0.01 s apart: the whole file
        double semitones = 0.0;
        float gain = 1.0f;
        juce::int32 bitDepth = 0;    // 0 or less: as the source
        double sampleRate = 0.0;     // 0 or less: as the source
        juce::int32 numChannels = 0; // 0 or less: as the source
        juce::int32 mode = 0;        // PlaybackMode
        bool reverse = false;
        double fadeInSec = 0.0;
        double fadeOutSec = 0.0;
    };

    // What the drags need of the active sample (times in seconds).
    struct ActiveSampleState
    {
        juce::File currentFile;
        double selectionStart = 0.0;
        double selectionEnd = 0.0;
        double fadeIn = 0.0;
        double fadeOut = 0.0;
        bool reverse = false;
    };

    // Host callbacks; an empty one is not called (value-returning ones then count as
    // nothing, 0, 1.0 for getDspGain, or an empty file).
    std::function<juce::Component* (DragSourceKind)> getDragSourceComponent;
    std::function<juce::Component*()> getWaveformComponent;
    std::function<void (const juce::var& description, juce::Component* source, const juce::ScaledImage& image,
                        bool allowExternal, std::optional<juce::Point<int>> imageOffset)>
        performDrag;
    std::function<juce::Image (const juce::String& folderPath, int size, const juce::String& label)> makeCoverImage;
    std::function<juce::Image (int size, const juce::String& label)> makeFallbackImage;
    std::function<void()> repaintHost;
    // The folder the settings name for exports, not looked at: the render worker checks it.
    std::function<juce::File()> getDefaultExportFolder;
    std::function<int()> getRenderBitDepth;
    std::function<double()> getRenderSampleRate;
    std::function<int()> getRenderChannels;
    std::function<double()> getPitchSemitones;
    std::function<float()> getDspGain;
    std::function<int()> getPlaybackMode;
    std::function<juce::File()> getActiveFile;
    std::function<void (const juce::File&)> stopPlaybackIf;
    std::function<void (juce::int64 wallClockMs)> suppressDropsUntil;
    std::function<std::optional<int> (const juce::File&)> getSampleIdForFile;
    // The active sample's file and edits; none when there is no active-sample controller.
    std::function<std::optional<ActiveSampleState>()> getActiveSample;

    // Optional: when set, drag renders count as in-flight work of the main window and are
    // not started once it shuts down.
    std::shared_ptr<BackgroundWorkGuard> workGuard;
    // Optional: called on the render worker before each file is rendered (a render taken
    // at launch, so it may block there; tests hold a render with it).
    std::function<void (const juce::File&)> beforeRenderingFile;
    // Optional: called right before a dragged file is copied into the default export folder
    // (tests make that copy as slow as a big file's).
    std::function<void (const juce::File&)> beforeExportCopy;

    DragExportController();
    ~DragExportController();

    juce::Image prepareDragImage (juce::Image image, juce::String label) const;
    void startDraggingFiles (juce::StringArray paths, DragSourceKind kind, juce::Image image);
    // copyOnly: nothing is rendered, each file is copied into the default export folder (when
    // there is one; otherwise the file itself is dragged).
    void renderFilesForDragAsync (std::vector<juce::File> files, DragRenderSettings settings, DragSourceKind kind,
                                  juce::Image image, bool copyOnly = false);
    // Each pair is (full path, parent folder) of one selected row. Always a void var: the
    // controller starts the drag itself.
    juce::var buildDragDescriptionForRows (std::vector<std::pair<juce::String, juce::String>> rows);
    void exportAndDragSelection (const juce::MouseEvent& event);
    void exportAndDragSelection();
    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                               juce::StringArray& files, bool& canMoveFiles) const;

    // True when these settings change the sound (or the format), so a drag must render.
    static bool needsRender (const DragRenderSettings& settings);
    // "FILES::" followed by the paths joined with "|".
    static juce::String describeFiles (const juce::StringArray& paths);

    juce::Image dragImage;                // the latest drag's image
    bool rendering = false;               // a drag render is under way
    bool showPreparing = false;           // the preparing indicator is visible
    bool dragActive = false;              // a row drag is under way; the main window clears it
    juce::int32 renderGeneration = 0;     // number of the latest drag render
    juce::Array<juce::File> filesToDelete; // deleted (inside the temporary folder only) on destruction
    juce::StringArray dragFiles;          // the files of the latest drag, as a list
    juce::String dragDescription;         // its description text

private:
    struct SharedState
    {
        std::atomic<bool> alive { true };
        std::atomic<bool> cancel { false };
    };

    DragRenderSettings collectSettings (const std::optional<ActiveSampleState>& active) const;
    static void deleteRenderedFiles (const juce::Array<juce::File>& files);
    // The same off the message thread, under the guard (when there is one), leaving out what
    // a drag still holds.
    static void deleteRenderedFilesInTheBackground (juce::Array<juce::File> files, const juce::Array<juce::File>& stillHeld,
                                                    std::shared_ptr<BackgroundWorkGuard> guard);

    std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();

    JUCE_DECLARE_WEAK_REFERENCEABLE (DragExportController)
    JUCE_DECLARE_NON_COPYABLE (DragExportController)
};
