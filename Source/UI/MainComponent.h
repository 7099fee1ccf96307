#pragma once

#include "AppSettings.h"
#include "BarGridComponent.h"
#include "FileBrowserPanel.h"
#include "GeneratorSetupDialogs.h"
#include "GuardedJob.h"
#include "HeartbeatPlanner.h"
#include "IBrowserHost.h"
#include "LoadedFileLook.h"
#include "OffThreadLook.h"
#include "MainWindowLayout.h"
#include "PillButtonLookAndFeel.h"
#include "PopupMenuLookAndFeel.h"
#include "QuietTooltipWindow.h"
#include "SampleTableListBox.h"
#include "SampleTableModel.h"
#include "SampleEditWriter.h"
#include "SampleTextWriteQueue.h"
#include "SamplesRulerComponent.h"
#include "SearchLookAndFeel.h"
#include "SettingsPanel.h"
#include "SidebarPanel.h"
#include "SidebarToggleButton.h"
#include "SmallButtonLookAndFeel.h"
#include "SplitterBar.h"
#include "StackRackPanel.h"
#include "TableHeaderLookAndFeel.h"
#include "TagLookAndFeel.h"
#include "ThemeManager.h"
#include "TimebaseRulerComponent.h"
#include "TransportPanel.h"
#include "ValueBoxLookAndFeel.h"
#include "VariationProgressOverlay.h"
#include "WaveformPanel.h"
#include "WaveformZoomAnimator.h"
#include "Analysis/AnalysisManager.h"
#include "Audio/AudioEngine.h"
#include "Audio/LockFreeSourcePlayer.h"
#include "Audio/RmsBackfillJob.h"
#include "Analysis/FingerprintBackfillJob.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/GeneratorHelperLocator.h"
#include "Controllers/AuditionCoordinator.h"
#include "Controllers/BrowserScrollCoordinator.h"
#include "Controllers/BrowserWarmCoordinator.h"
#include "Controllers/PackBuilder.h"
#include "Controllers/SimilarityEngine.h"
#include "Controllers/CreateVariationController.h"
#include "Controllers/LongEditProgress.h"
#include "Controllers/GeneratorHelperBridge.h"
#include "Controllers/MidiTransportSyncController.h"
#include "Controllers/SampleBrowserController.h"
#include "Controllers/StackController.h"
#include "Database/DatabaseManager.h"
#include "Database/KeptFolderList.h"
#include "Platform/BackgroundWorkGuard.h"
#include "UI/ThumbnailWarmer.h"
#include "Platform/ThreadStopping.h"
#include "Platform/UsableCores.h"
#include "Waveform/WaveformPeakManager.h"
#include "UndoHistory.h"
#include "Controllers/MissingFileRepair.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <set>

class CoverArtCache;
class ProToolsBridgeController;
class LibraryDoctorPanel;
class DragExportController;
class LibraryFolderController;
class KeyboardShortcutController;
class TabManagerPanel;
class SampleActionService;
class SampleMenuController;
struct HighlightFollow;
class SampleOperationsController;
class ThemeEditorPanel;

// The content of the single window and the composition root: owns every long-lived
// object (database, thread pools, settings, theme, and each subsystem as it joins),
// wires them, and tears them down in a fixed order. Every neighbour is optional:
// a step that needs an object not present does nothing.
// Owned by VeltoApplication::MainWindow. Message thread only, except the three audio
// callbacks (audio device thread) and background work, which reaches this object only
// through runInBackground (shared guard + safe pointer, never a raw pointer).
// Member functions are split by concern: MainComponentStartup.cpp (construction),
// MainComponentShutdown.cpp (destruction), MainComponentSettings.cpp (settings),
// MainComponentAudition.cpp (audio device, engine, active sample, audition, back-fill),
// MainComponentHeartbeat.cpp (the 33 ms timer), MainComponentLayout.cpp (layout, paint,
// overlays), MainComponentSelection.cpp (row hand-off, start-up browse) and
// MainComponentBrowserWiring.cpp (table, search box and browser controller callbacks),
// MainComponentSidebar.cpp (the sidebar and its callbacks), MainComponentStacks.cpp (the
// stack rack and its controller),
// MainComponentTheme.cpp (theme, shared looks, window chrome and the theme editor),
// MainComponentTabs.cpp (the search tabs' callbacks, the Save menu, basket and collection tabs),
// MainComponentExport.cpp (drag out), MainComponentShortcuts.cpp (the keyboard shortcuts' actions),
// MainComponentGalaxy.cpp (the galaxy map's callbacks).
class MainComponent : public juce::AudioAppComponent,
                      public juce::FileDragAndDropTarget,
                      public juce::Timer,
                      public juce::DragAndDropContainer,
                      public IBrowserHost
{
public:
    MainComponent();
    ~MainComponent() override;

    // MainComponentLayout.cpp
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void mouseDown (const juce::MouseEvent&) override;
    const MainWindowLayout::Result& getLayout() const noexcept { return layout; }
    // The empty-library or no-results overlay is drawn over the table.
    bool isEmptyTableOverlayShown() const;

    // juce::AudioSource: forwarded to the audio engine once there is one.
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill) override;
    void releaseResources() override;
    // Hides AudioAppComponent's: the device calls our own player (no lock on the audio
    // thread), which this takes off the device before closing it.
    void shutdownAudio();
    LockFreeSourcePlayer& getAudioOutput() noexcept { return audioOutput; }

    // IBrowserHost
    bool isStartupLoadPendingForToken (int token) const override;
    juce::ListBox* getSampleTable() override;

    // The heartbeat.
    void timerCallback() override;

    // Dropped files and folders (MainComponentDrops.cpp): one audio file is matched against
    // the library, anything else is enrolled.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Drags started here hand their file list to other applications (MainComponentExport.cpp).
    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                               juce::StringArray& files, bool& canMoveFiles) override;
    void dragOperationStarted (const juce::DragAndDropTarget::SourceDetails& details) override;
    void dragOperationEnded (const juce::DragAndDropTarget::SourceDetails& details) override;
    DragExportController* getDragExport() noexcept { return dragExport.get(); }
    // A square drag image of `size` px from the folder's cover (the cover-art cache, then the
    // image cache), or a generated "WAV" cover when neither holds one. Cover files in the
    // folder and up to five above it are then looked for on a worker, for the next drag.
    juce::Image makeDragCoverImage (const juce::String& folderPath, int size, const juce::String& label);
    // The hidden component every drag starts from.
    juce::Component& getDragProxy() noexcept { return dragProxy; }

    // Writes every main-window setting in its fixed order and saves the file when changed.
    void saveSettings();

    // Runs work on one of this window's pools under the background-work guard; the
    // hand-back it returns runs on the message thread while the window is alive.
    void runInBackground (juce::ThreadPool& pool, GuardedJob::Work<MainComponent> work);

    const std::shared_ptr<BackgroundWorkGuard>& getBackgroundGuard() const noexcept { return backgroundGuard; }
    juce::ThreadPool& getCoverArtPool() noexcept { return coverArtPool; }
    CoverArtCache* getCoverArtCache() noexcept { return coverArt.get(); }
    juce::ThreadPool& getBrowserPool() noexcept { return browserPool; }
    juce::ThreadPool& getPeakPool() noexcept { return peakPool; }
    ThumbnailWarmer& getThumbnailWarmer() noexcept { return thumbnailWarmer; }
    ThemeManager& getThemeManager() noexcept { return themeManager; }
    juce::AudioThumbnailCache& getThumbnailCache() noexcept { return thumbnailCache; }
    DatabaseManager& getDatabase() noexcept { return database; }
    SampleBrowserController* getBrowserController() noexcept { return browserController.get(); }

    // MainComponentAnalysis.cpp
    // Replaces the analysis manager (the old one stops first) and installs its batch hook.
    void createAnalysisManager();
    AnalysisManager* getAnalysisManager() noexcept { return analysisManager.get(); }
    // The sample menu's re-analysis: queues the sample's file on the analysis pool.
    void reanalyzeSample (int sampleId);
    // The one-time category migration; false when it did not start (already done,
    // shutting down). Scheduled 5 s after start.
    bool startCategoryMigration();
    // Status as of the last heartbeat.
    const AnalysisStatus& getAnalysisStatus() const noexcept { return analysisStatus; }

    // MainComponentFolders.cpp
    LibraryFolderController* getFolderController() noexcept { return folderController.get(); }
    // The reset after "Remove ALL Folders & Data...": empties every view and wipes the library.
    void resetAfterRemoveAll();
    // Before that reset: stops what works on the old library and waits, on a thread of its
    // own behind a busy window, until it has wound down; then runs `removeAll` on the
    // message thread, whose waits are then short.
    void windDownForRemoveAll (std::function<void()> removeAll);
    // True until the reset has the new library open and every view emptied.
    bool isWindingDownForRemoveAll() const noexcept { return removeAllBusy != nullptr; }
    // Test hook: runs the reset's second half (given), once the new library is open.
    std::function<void (const std::function<void()>&)> removeAllSecondHalfTestHook;

    // Sidebar (MainComponentSidebar.cpp)
    SidebarPanel* getSidebar() noexcept { return sidebar.get(); }
    // Shows the active library folders in the sidebar.
    void refreshSidebarFolders();
    // Sidebar "Delete" on a collection: asks, naming how many samples it lists, then deletes.
    void confirmDeleteCollection (int crateId);
    void askDeleteCollection (int crateId, const juce::String& name, int members);
    // Takes the collection off the sidebar at once and deletes it on the write queue.
    void deleteCollection (int crateId);
    // After a bulk removal (a folder): the peak files of samples no longer in the library
    // are deleted on the repair pool.
    void reclaimPeaksOfRemovedSamples();
    void refreshSidebarStacks();
    // A sidebar choice: a stack in the rack over the browser, or a browser scope.
    void applySidebarSelection (SidebarPanel::State state);
    // Renames the folder on disk and moves its library rows with it, on the queue of edits
    // (a big folder's rows take seconds); the window shows it busy meanwhile and refuses
    // another rename or the folder's removal. A refusal or failure is told to the user.
    void renameFolder (const juce::String& path, const juce::String& name);
    bool isFolderBeingRenamed() const;
    // What a rename found on disk, off the message thread.
    struct FolderRenameLook
    {
        int library = -1; // the library generation the rename was asked in
        bool folderIsThere = false, nameIsTaken = false;
    };
    // A long edit started on the queue of edits: shown in the count line (and the progress
    // bar when it counts rows) until its job is gone.
    std::shared_ptr<LongEditProgress> beginLongEdit (const juce::String& verb, int total);
    const std::vector<std::shared_ptr<LongEditProgress>>& getLongEdits() const noexcept { return longEdits; }
    // The table menu's "Add to Collection...": a collection, or a new one named in a dialog.
    void showAddToCollectionMenu (int sampleId);

    // Stacks (MainComponentStacks.cpp)
    StackRackPanel* getStackRack() noexcept { return stackRack.get(); }
    StackController* getStackController() noexcept { return stackController.get(); }
    // The rack is a visible child covering the browser area.
    bool isStackRackShown() const noexcept;

    // MainComponentAudition.cpp
    AudioEngine& getAudioEngine() noexcept { return audioEngine; }
    ActiveSampleController* getActiveSample() noexcept { return activeSample.get(); }
    AuditionCoordinator* getAuditionCoordinator() noexcept { return auditionCoordinator.get(); }
    // Mirrors play and stop to the MIDI output; every heartbeat and after play or stop.
    void handleTransportSyncTick();
    MidiTransportSyncController* getMidiSync() noexcept { return midiSync.get(); }

    // Waveform peaks (MainComponentAudition.cpp)
    WaveformPeakManager* getPeakManager() noexcept { return peakManager.get(); }
    // Before the file is changed or removed on disk: when it is the active sample's file
    // (exact path), stops playback, unloads it and forgets its peaks.
    void stopPlaybackIf (const juce::File& file);

    // Waveform editor (MainComponentWaveform.cpp)
    WaveformPanel* getWaveformPanel() noexcept { return waveformPanel.get(); }
    double getViewZoom() const noexcept { return viewZoom; }
    double getViewOffset() const noexcept { return viewOffset; }
    // The wheel over the waveform: zooms around the anchor (a fraction of the width).
    void zoomWaveformAround (double anchorFraction, double wheelDeltaY);
    // The view's left edge as a fraction of the file, from the minimap or a scroll.
    void setWaveformViewOffset (double offsetFraction);

    //==== Waveform view gestures and followers (MainComponentWaveformView.cpp)
    // Over the waveform area: Ctrl or a mouse wheel zooms (eased), a trackpad swipe pans,
    // a pinch zooms; elsewhere the event goes on to the parent.
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseMagnify (const juce::MouseEvent&, float scaleFactor) override;
    // The rulers and the bar grid take the current view at once.
    void syncOverlaysToViewport();
    // The engine's ratio: transport tempo over the sample's while tempo sync is on.
    void applyTransportSyncRatio();
    // The loaded sample's tempo changed while it stayed loaded: the sync ratio, the strip and
    // the grid follow it.
    void activeTempoChanged();
    WaveformZoomAnimator& getZoomAnimator() noexcept { return zoomAnimator; }
    // Heartbeat ticks completed so far, for waiting on the window's own rhythm.
    int getHeartbeatCount() const noexcept { return heartbeatCount; }

    //==== Start-up at scale (MainComponentStartup.cpp)
    // True once the RMS back-fill has been started; it waits for the first page.
    bool isRmsBackfillStarted() const noexcept { return rmsBackfillStarted; }
    const RmsBackfillJob* getRmsBackfill() const noexcept { return rmsBackfill.get(); }
    // True once rows of the list have been painted.
    bool haveRowsBeenPainted() const noexcept { return firstRowsPainted; }
    // True once the whole-library scans (cover-art prewarm, missing-file check) were started.
    bool haveBackgroundScansStarted() const noexcept { return backgroundScansStarted; }

    // MainComponentSelection.cpp
    // Hands a table row to the audition road; an uncached row is ignored.
    void loadSelectedFile (int row, bool play);
    // The first browse of the run: full tempo range, sorted by folder.
    void runStartupBrowse();
    int getStartupBrowseCount() const noexcept { return startupBrowseCount; }
    // After rows arrived, a list indexed or a waiting load served: when another list (an
    // order, a search, a filter) replaced the one whose rows were selected, the highlight
    // moves to the loaded sample's row (or the sample a waiting load names), or goes. A
    // selection of several rows moves to those samples' rows (the ones listed).
    void keepHighlightOnLoadedSample();

    // MainComponentBrowserWiring.cpp
    SampleTableListBox* getSampleTableListBox() noexcept { return fileBrowser != nullptr ? fileBrowser->sampleTable.get() : nullptr; }
    SampleTableModel* getTableModel() noexcept { return tableModel.get(); }
    FileBrowserPanel* getFileBrowser() noexcept { return fileBrowser.get(); }
    juce::TextEditor& getSearchBox() noexcept { return fileBrowser->searchBox; }
    juce::String getSearchText() const { return fileBrowser != nullptr ? fileBrowser->searchBox.getText() : juce::String(); }
    juce::String getCountLabelText() const { return countLabel.getText(); }
    // The analyse status text the heartbeat last produced.
    juce::String getAnalyzeText() const { return analyzeText; }
    // "12 / 5,000" when a part is shown, else "(5,000)".
    static juce::String formatCountLabel (int shown, int total);

    // Sample operations (MainComponentSampleOps.cpp)
    SampleOperationsController* getSampleOperations() noexcept { return sampleOps.get(); }
    // Sample menu of the waveform and the galaxy map (MainComponentSampleMenu.cpp): row in
    // the current list or -1, the sample (null: the row's cached record), and whether it
    // comes from the waveform (adds its edits, targets the sample alone).
    void showContextMenu (int row, const SampleRecord* record, bool fromWaveform);
    SampleMenuController* getSampleMenu() noexcept { return sampleMenu.get(); }
    // Similar sounds (MainComponentSampleOps.cpp): the current index (any thread), a new
    // one from the stored fingerprints (workers only), and a result shown in the browser.
    std::shared_ptr<const SimilarityEngine> getSimilarityEngine() const;
    void rebuildSimilarityIndex();
    void showSimilarResults (const std::vector<SampleRecord>& records, const juce::String& name);
    // "3 / (1,234)": results over the library total.
    static juce::String formatSimilarCountLabel (int shown, int libraryTotal);

    // Audio fingerprints (MainComponentFingerprints.cpp): the one-time back-fill of samples
    // analysed without one (started with the level back-fill), and marking the similarity
    // index stale once new fingerprints are stored, so a search rebuilds it after using it.
    void startFingerprintBackfill();
    void stopFingerprintBackfill();
    void forgetSimilarityIndex();
    const FingerprintBackfillJob* getFingerprintBackfill() const noexcept { return fingerprintBackfill.get(); }
    // "Show Variations": a tab of the variations made from the sample, titled
    // "<file stem> · variations", once the sample's path is read off the message thread.
    void showVariationsOf (int sampleId);
    static juce::String variationsTabTitle (const juce::String& stem);
    // File drops (MainComponentDrops.cpp): the reference file's analysis, the engine's
    // unless replaced (tests give it a fingerprint, which the analysis never computes).
    std::function<ProcessedAudio (const juce::File&)> analyseReferenceFile;
    // The repairs of missing and duplicate files.
    SampleActionService* getSampleActions() noexcept { return sampleActions.get(); }

    // MainComponentDoctor.cpp
    // Opens the library doctor's window, or brings the open one to the front.
    void showLibraryDoctor();
    LibraryDoctorPanel* getLibraryDoctorPanel() noexcept { return libraryDoctorPanel; }
    juce::DocumentWindow* getLibraryDoctorWindow() noexcept { return libraryDoctorWindow.get(); }

    // max(physical cores / 2, 2).
    static int coverArtPoolThreadCount (int physicalCores) noexcept;

    //==== Theme, shared looks and window chrome (MainComponentTheme.cpp)
    // Palette colours into JUCE's default look and the popup colours of the small-button,
    // pill and tag looks.
    void configureGlobalLookAndFeel();
    // Re-colours everything that keeps colours of its own (colour ids of controls and
    // looks, the cached palette), then repaints. Each panel has one step in it.
    void applyTheme();
    // Activates "Light" or a user theme, re-colours, refreshes an open editor, saves. A user
    // theme's file is read off the message thread and the theme lands when it answers; one
    // whose file has gone is told to the user and nothing changes.
    void selectTheme (const juce::String& name);
    // The user themes the settings menu offers: listed off the message thread when the
    // window opens and after the window itself saves or deletes a theme.
    const juce::StringArray& getKnownThemeNames() const noexcept { return knownThemeNames; }
    void relistThemes();
    // Opens the single "Edit Theme" window, or brings the open one to the front.
    void openThemeEditor();
    ThemeEditorPanel* getThemeEditor() noexcept { return themeEditor; }
    // The palette the window's own painters and the table use, as of the last applyTheme.
    const ThemeManager::Palette& getPalette() const noexcept { return palette; }
    PopupMenuLookAndFeel& getPopupMenuLookAndFeel() noexcept { return popupMenuLookAndFeel; }
    int getWaveformHeight() const noexcept { return waveformHeight; }
    int getSidebarWidth() const noexcept { return sidebarWidth; }
    bool isSidebarVisible() const noexcept { return layoutState.sidebarVisible; }
    juce::String getHintText() const { return hintLabel.getText(); }
    // The tooltip the hint line shows for the component under the mouse: the first
    // non-empty one from it up through its parents, up to and including `top`.
    static juce::String hintTextFor (juce::Component* under, const juce::Component* top);

    //==== Transport and rulers (MainComponentRulers.cpp, MainComponentTransport.cpp)
    SettingsPanel* getSettingsPanel() noexcept { return settingsPanel.get(); }
    TransportPanel* getTransportPanel() noexcept { return transportPanel.get(); }
    juce::String getFileNameText() const { return fileNameLabel.getText(); }
    int getMainTimeScale() const noexcept { return mainTimeScale; }
    // Takes the transport bar and the settings strip out of the window; the heartbeat then
    // skips their steps. For measuring what they cost.
    void removeTransportControls();
    TimebaseRulerComponent* getTimeRuler() noexcept { return timeRuler.get(); }
    BarGridComponent* getBarGrid() noexcept { return barGrid.get(); }
    SamplesRulerComponent* getSamplesRuler() noexcept { return samplesRuler.get(); }
    // Keeps the bar grid and the time code supplied with the view, the tempo and the rate.
    void pushBarGridState();

    //==== Galaxy map (MainComponentGalaxy.cpp)
    GalaxyPanel* getGalaxyPanel() noexcept { return fileBrowser != nullptr ? fileBrowser->galaxyPanel.get() : nullptr; }
    bool isGalaxyMode() const noexcept;

    //==== Variations (MainComponentVariations.cpp)
    GeneratorHelperBridge* getGeneratorBridge() noexcept { return generatorBridge.get(); }
    CreateVariationController* getVariationController() noexcept { return variationController.get(); }
    const juce::String& getDefaultExportFolder() const noexcept { return defaultExportFolder; }
    // True when a generator helper is configured; otherwise tells the user so and is false.
    bool ensureGeneratorHelperAvailable();
    bool isGeneratorHelperConfigured() const noexcept { return generatorHelperConfigured; }
    // A variation job is running or waiting.
    bool isVariationBusy() const;
    // The helper folder this program finds, or an empty File.
    juce::File resolveGeneratorHelperDir() const;
    // Where the helper's error output of its latest run is written.
    static juce::File helperErrorLogFile();
    // "Create Variation Unavailable": what is missing, where it was looked for, where to set it.
    juce::String helperUnavailableMessage();
    // Applies the generator settings to the bridge (which must be stopped) and recomputes
    // whether a helper is configured. Looks at the disk where it runs: the constructor's
    // call, before the window shows; later ones go through reloadGeneratorSetupSettings.
    void loadGeneratorSetupSettings();
    // The sample menus' "Create Variation...": the helper check, then the create-variation
    // dialog filled from the sample's row and the settings; its Create stores the chosen
    // class with the sample and requests the variation. Returns at once.
    void showCreateVariationDialog (int sampleId);
    // The source row's "more of this set": the same dialog with the set's amount, count and
    // model, once the set and its source are read off the message thread; when either cannot
    // be read, the sample's own "Create Variation..." instead. True: the click is taken.
    bool showSetVariationDialog (int setId, int sourceId);
    // "Variation Settings", and the "Variation — Technical Setup" its "Technical..." opens.
    // Both return at once; their buttons save the settings, apply them to the helper and
    // can test it.
    // The technical window opens once the helper's files were looked at off the message thread.
    void showGeneratorSetupDialog();
    void showVariationTechnicalSetupDialog();
    // Hidden over the whole window until a job shows it.
    VariationProgressOverlay* getVariationOverlay() noexcept { return variationOverlay.get(); }
    // The analysis batch hook's background requests to a ready helper: the batch's first
    // samples are read on a worker, then (in the same library) pre-encoded and pregenerated
    // while no variation runs, and warmed whatever runs.
    void prepareGeneratorSources (const std::vector<ProcessedAudio>& batch);
    // Tests: called on that worker once it has read the samples, before it hands them back.
    std::function<void (const BackgroundWorkGuard&)> generatorSourcesTestHook;
    // The running job's progress (0..1), or -1 while none runs.
    double getVariationProgress() const noexcept { return variationProgress; }
    // The window's progress bar: its value and whether it shows.
    double getProgressValue() const noexcept { return progressValue; }
    bool isProgressShown() const noexcept { return progressShown; }
    // Jobs waiting behind the running one.
    int getVariationQueuedCount() const noexcept { return variationQueuedCount; }

    // Undo, redo and missing-file repair (MainComponentRepair.cpp)
    using UndoAction = ::UndoAction;
    // Records a favourite toggle, with its new state, before it is written.
    void onFavouriteToggled (int sampleId, bool isFavourite);
    // Reverse or repeat the newest entry; the write runs on one serial worker, in press order.
    // The shortcut controller's "undo" and "redo" commands call them.
    void undo();
    void redo();
    const UndoHistory& getUndoHistory() const noexcept { return undoHistory; }
    // Brings every sample's missing flag in step with the disk on a worker, drops rows
    // under no folder and refreshes the browser; `rescan` re-enrols the active folders after.
    void repairMissingFiles (bool rescan);
    // The repair's hand-back when rows changed.
    void scanForMissingFiles (bool restored);
    // Every 60th heartbeat tick: starts a repair when a folder's volume came or went.
    void pollTrackedFolderMounts();
    // Injected by tests, which cannot rely on X11 focus or wall time.
    std::function<bool()> isForegroundProcess = [] { return juce::Process::isForegroundProcess(); };
    std::function<juce::int64()> currentTimeMs = [] { return juce::Time::currentTimeMillis(); };
    // Repairs finished so far, and the folder states of the latest mount poll (tests wait on them).
    int repairsCompleted = 0;
    bool startupCleanupDone = false;
    // Tests: takes the start-up sweep when it falls due, to run it (on the message thread)
    // when they choose.
    static inline std::function<void (std::function<void()> sweep)> testHookStartupCleanupDue;
    // Nothing queued or running on the repair worker (tests wait on it).
    bool isRepairWorkerIdle() const noexcept { return repairPool.getNumJobs() == 0; }
    const MissingFileRepair::MountStates& getFolderMountStates() const noexcept { return folderMountStates; }
    juce::int64 getLastMissingCheckMs() const noexcept { return lastMissingCheckMs; }
    bool isMountPollInFlight() const noexcept { return mountPollInFlight.load(); }
    // The serial queue of star, undo and redo writes (tests hold it to reorder nothing).
    juce::ThreadPool& getUndoWritePool() noexcept { return undoPool; }
    // Asks, then merges generated descriptive tags into every analysed sample's tags.
    void autoTagSamples();
    // Tests: called on the worker before each sample of the auto-tag batch and at each
    // row of a missing-file pass, so a test can hold the job inside its loop.
    std::function<void (const BackgroundWorkGuard&)> autoTagTestHook, repairTestHook;
    // Tests: the auto-tag batch's page size, and a call on its worker after each page it
    // reads (with the page's row count), so a test can hold the read between pages.
    int autoTagPageRows = 2000;
    std::function<void (const BackgroundWorkGuard&, int rows)> autoTagPageTestHook;
    // Tests: called on the slice export's worker before it writes.
    std::function<void (const BackgroundWorkGuard&)> sliceExportTestHook;
    // Tests: called on the lookups of a sample that hiding the galaxy map and the waveform's
    // menu start, once they have read it and before they hand it back.
    std::function<void()> sampleLookupTestHook;
    // Tests: called on the worker that looks for a folder's drag cover on disk.
    std::function<void()> dragCoverSearchTestHook;
    // Walks the samples whose proposed tags await review, one dialog each.
    void showAutoTagInbox();
    void processAutoTagInboxRow (std::vector<SampleRecord> samples, int index);

    //==== Selection bar, basket and pack builder (MainComponentSelection.cpp, MainComponentBasket.cpp)
    // Places the selection label and its three buttons over the bottom of the browser area.
    void layoutSelectionBar();
    juce::Label& getSelectionLabel() noexcept { return selectionLabel; }
    // Asks for a pack name and an output folder, then copies the basket's files into a pack
    // folder with "manifest.txt". Returns at once; the settings menu opens it.
    void showPackBuilderDialog();
    // Answers the pack builder's folder chooser in place of the desktop's dialog when set
    // (tests): called with the function that takes the chosen folder.
    std::function<void (std::function<void (const juce::File&)> onChosen)> choosePackFolder;
    // The same for the variations' export folder chooser.
    std::function<void (std::function<void (const juce::File&)> onChosen)> chooseVariationFolder;
    // Runs on the pack build's own thread before each sample, with how many are done (tests
    // hold a build half-way with it).
    std::function<void (int done)> onPackBuildStep;
    // Runs where the pack build has read the basket (tests check which thread that is).
    std::function<void()> onPackBasketRead;

    //==== Search tabs (MainComponentTabs.cpp)
    TabManagerPanel* getTabManager() noexcept;
    // Activates the first basket tab, or appends one titled "Basket".
    void openBasketTab();
    // Activates the collection's tab, or appends one and shows the collection.
    void openCrateTab (int crateId, const juce::String& name);
    // Reloads the sidebar's collections; with an id, selects that collection and opens its tab.
    void refreshSidebarCrates (int crateId, const juce::String& name);
    // Raised by the variation workflow when a job ends: the next variation filter change
    // is already queried, so it raises no refilter request.
    bool skipNextVariationRefilter = false;
    // A re-query is waiting for the next heartbeat.
    bool isRefilterPending() const noexcept { return refilterRequested.load(); }

    //==== Keyboard shortcuts (MainComponentShortcuts.cpp)
    KeyboardShortcutController* getShortcuts() noexcept { return shortcuts.get(); }
    // Opens the modal "Shortcuts Settings" window (the settings menu's "Keyboard Shortcuts...").
    void openShortcutsDialog();
    // Sets the waveform view to `zoom`, the edit cursor keeping its place on screen.
    void zoomAroundEditCursor (double zoom);

    // The quit's first step: dismisses popup menus and closes every modal window and
    // call-out now (their callbacks and deletions run before it returns). True when one was open.
    static bool closeOpenModalsForQuit();

    // The window closes within a few seconds whatever a worker is stuck on.
    static constexpr int backgroundWaitLimitMs = 3000;
    // How long a folder chooser waits for the look at the folder it would open in.
    static constexpr int exportFolderLookLimitMs = 1500;
    // Tests shorten the wait to show that a stuck worker does not hold the window open.
    void setBackgroundWaitLimitForTesting (int ms) noexcept { backgroundWaitLimit = ms; }
    static constexpr int poolDrainTimeoutMs = 2000;
    static constexpr int peakCacheEntries = 200;
    static constexpr juce::int64 peakCacheBytes = 125829120;

    //==== DAW bridge (MainComponentBridge.cpp)
    ProToolsBridgeController* getBridge() noexcept { return bridge.get(); }
    // Sync Ruler to PT Timeline / Sync Ruler Now: the time ruler follows the workstation.
    void syncRulerToPt();
    // Relabels the DAW row for the selected workstation and keeps it hidden.
    void updateDawButtonState();
    void showDawComingSoon();
    bool isRulerSyncEnabled() const noexcept { return rulerSyncEnabled; }
    // The DAW row: selector, spot, clip export and open session; hidden in this build.
    juce::TextButton dawSelectorButton { "PT" }, ptSpotButton, ptImportButton { "I" }, openSessionButton { "Open Session" };
    // Index into the DAW table; only the menu (entry 0) or a test changes it.
    int selectedDaw = 0;

    //==== Settings menu (MainComponentSettingsMenu.cpp)
    // The gear button's menu; the result handler acts on one item id.
    void showSettings();
    void handleSettingsResult (int id);
    void showScrollSensitivityCallout();
    void showAudioOutputCallout();
    void chooseDefaultExportFolder();
    void openExportFolderChooser (const juce::File& start);
    juce::Rectangle<int> settingsMenuTarget() const;

private:
    // MainComponentStacks.cpp: a sample asked for by id (a slot, a doctor's finding) is
    // auditioned or loaded with its row read aside; of requests made through one function in
    // a row only the last one loads, and none once something else was loaded meanwhile.
    std::function<void (int sampleId, bool play)> makeAuditionByIdAside();

    // MainComponentSettings.cpp
    void readSettings();
    // The stored export folder is dropped once a look off the message thread finds it gone.
    void forgetExportFolderIfGone();
    AppSettings::Values collectSettings() const;
    AppSettings::Presence settingsPresence() const;
    // A control that changes on every move of a drag: the settings are taken now and
    // written once the moves settle (or at quit, which saves at once).
    void saveSettingsWhenSettled();

    // MainComponentStartup.cpp
    void queueStartupJobs();
    // The background scans a start-up needs (the RMS back-fill) begin once the first page
    // is painted, the start-up list is known to be empty, or a few seconds have passed.
    void startBackgroundWorkAfterFirstPage();
    // The cover-art prewarm and the missing-file check: started once, after the first rows.
    void startBackgroundScans();
    void issueFirstShowRepair();
    // Called by every paint over the children: marks the first rows painted and, with
    // VELTO_STARTUP_TIMING set, prints the wall-clock time of that first paint.
    void noteRowsPainted();

    // MainComponentColumns.cpp
    // From now on columns dropped are read again in the background (readColumnsAgain), and
    // large commits are patched into them there (patchColumnsInBackground); an integer order
    // a list read by SQL missed is read there too (readOrderKeysInBackground).
    void watchColumnDrops();
    void readColumnsAgain();
    void patchColumnsInBackground();
    void readOrderKeysInBackground();
    // One detached job of a kind at a time: asked for while one runs, it runs again (through
    // `relaunch`) once that one ends; when only `alsoAgain` says so then (the job could not
    // do its work yet), it runs again after columnsRetryMs.
    struct ColumnsJob
    {
        bool running = false, again = false;
    };
    ColumnsJob columnsReread, columnsPatch, orderKeysRead;
    static constexpr int columnsRetryMs = 50;
    void runColumnsJob (ColumnsJob MainComponent::*job, void (MainComponent::*relaunch)(),
                        std::function<void (const SampleQueryService::ShouldContinue&)> work, std::function<bool()> alsoAgain);

    // MainComponentShutdown.cpp
    void drainPools();
    // Keeps alive, leaked, what a worker that did not stop in time may still use.
    void abandonLentObjects();

    // MainComponentExport.cpp
    void createDragExport();
    juce::Component* dragSourceFor (int kind);
    void startDragFromProxy (const juce::var& description, const juce::ScaledImage& image, bool allowExternal,
                             const juce::Point<int>* imageOffset);
    // The end of a drag, or a drag that could not start: drops the drag state and keeps
    // the releasing click from loading a row.
    void resetDragState();

    // MainComponentAnalysis.cpp
    void queueAnalysisJobs();
    void stopAnalysis();
    void pollAnalysisStatus();
    void handleAnalysisBatch (std::vector<ProcessedAudio> batch);
    void finishCategoryMigration (int changed);
    juce::String currentSearchText() const;
    // The heartbeat's answer to refilterRequested: one re-query with the search text.
    void applyRequestedRefilter();

    // MainComponentBrowser.cpp
    void createBrowserController();

    // MainComponentBrowserWiring.cpp
    void createBrowserViews();
    void wireBrowserController();
    void wireBrowserPanel();
    // Starts the drag of a selection whose rows are not all cached, once their files are read.
    void dragRowsBeyondTheCache (const juce::SparseSet<int>& rows);
    void handleRowsChanged();
    void handleShuffleClicked();
    void showRandomButtonMenu();
    void showAnalyzeMenu();
    // Analyse menu items: the search index rebuilt on the analysis pool; the About box.
    void rebuildSearchIndex();
    void showAboutBox();

    // MainComponentHeartbeat.cpp
    void tickPlayState();
    void tickForeground();
    void tickBrowserScroll();
    void tickDeferredWork();
    // Loads the row a keyboard step left waiting, if any and if loads are allowed now.
    bool serveDeferredSelectionLoad();
    void tickProgressAndStatus();
    // The oldest long edit's line in the count line; the line's own text back once none is left.
    void tickLongEdits();
    void tickPlayhead();

    // MainComponentFolders.cpp
    void createFolderController();

    // Sample operations (MainComponentSampleOps.cpp)
    void createSampleOperations();
    // Writes the transient slices of the sample's file into the folder.
    void exportSlices (const juce::File& source, const juce::File& folder);
    // Sample menu (MainComponentSampleMenu.cpp)
    void createSampleMenu();
    void wireWaveformSampleMenu();
    void openWaveformSampleMenu (int sampleId);

    // MainComponentTheme.cpp
    void createWindowChrome();
    void attachBrowserLooks();
    void layoutWindowChrome();
    void toggleSidebar();
    void updateHint();
    void closeThemeEditor();
    // The waveform panel and its minimap keep colours (and rendered images) of their own.
    void applyWaveformColours();
    // Takes every shared look off every control still using it, before the looks go.
    void detachSharedLooks();

    // MainComponentDoctor.cpp
    // Relink, remove-missing and trash callbacks of the doctor's panel.
    void connectDoctorRepairs (LibraryDoctorPanel&);
    void closeLibraryDoctor();

    // Sidebar (MainComponentSidebar.cpp)
    void createSidebar();
    void layoutSidebar();
    void showNewCollectionDialog();
    void showNewCollectionForSampleDialog (int sampleId);
    // The "New Collection" name dialog; Create hands the text as typed to onCreate.
    void askCollectionName (const juce::String& message, std::function<void (MainComponent&, const juce::String&)> onCreate);
    void addToCollectionInBackground (int sampleId, int crateId, const juce::String& newName);
    // A small edit of the library (a name, an order, a new collection, a tempo): on the
    // edits' serial queue, so a busy writer never holds the window and edits land in the
    // order made; written at a quit too, dropped once "Remove ALL" has wiped the library.
    // `then` runs on the message thread once it is stored, with what `write` returned.
    void queueLibraryEdit (std::function<int (DatabaseManager&)> write, std::function<void (MainComponent&, int)> then);
    // The same queue for an edit whose work checks its library itself and hands back what
    // it likes; written at a quit too, where only the hand-back is skipped.
    void queueEdit (GuardedJob::Work<MainComponent> work);
    // A folder's rename has landed: the sidebar and the list show the new paths.
    void folderRenamed (const juce::File& folder, const juce::File& target);
    juce::String stillBeingRenamed() const;
    // Why no folder may be renamed now (samples being added or analysed, a rename running), or empty.
    juce::String folderRenameRefusal() const;
    // The rename once its folder was looked at.
    void renameLookedAtFolder (const juce::String& path, const juce::String& name, FolderRenameLook look);
    // The "Sounds" choice, in the browser and in the sidebar.
    void returnToSounds();
    // Stops and hides a shown stack and clears every browser scope, without a query.
    void leaveStackAndClearScopes();

    // Stacks (MainComponentStacks.cpp)
    void createStacks();
    void layoutStackRack();
    // Shutdown step: the stack stops and its mixer leaves the engine.
    void stopStacks();

    // MainComponentCoverArt.cpp
    void createCoverArtCache();
    void repaintRowsOfFolder (const juce::String& folder);
    // The folders of the rows on screen, for the cover loads and the listener.
    void pushVisibleCoverFolders();
    BrowserWarmCoordinator::View currentWarmView() const;

    // MainComponentAudition.cpp
    void createAuditionControllers();
    void openAudioDevice();
    void startRmsBackfill();
    void stopRmsBackfill();
    void createPeakManager();

    // MainComponentWaveform.cpp
    void createWaveformEditor();
    void wireWaveformPanel();
    void layoutWaveformEditor();
    void handleSampleLoaded (const SampleRecord& record, const juce::File& file, bool sameSample);
    void queueLoopPointSave (int sampleId, double startSeconds, double endSeconds);
    void tickWaveform (double position, bool playing, bool hidePlayhead);
    // Shows no sample: no pyramid, no image, the file counted as gone.
    void clearWaveformPanel();
    // Shows the record's library overview over its duration until its peaks arrive.
    void showWaveformPlaceholder (const SampleRecord& record, bool fileAvailable);
    // The markers redrawn from the active sample's list (also when it was emptied).
    void refreshTransientOverlay();
    // The waveform drawn again at the display gain the analysis measured.
    void showAnalysedWaveform();

    //==== Clip gain and markers of the active sample (MainComponentWaveform.cpp)
    void wireClipGainAndMarkers();
    // The loaded sample's stored texts (or the ones still on their way) into the panel and engine.
    juce::String storedClipGainText (const SampleRecord& record) const;
    // The engine's clip gain for a sample about to sound, before the panel shows it.
    void installStoredClipGain (const SampleRecord& record);
    void applyStoredClipGainAndMarkers (const SampleRecord& record);
    // Queues the text for the library and keeps the browser's cached row in step.
    void storeSampleText (SampleTextWriteQueue::Kind kind, int sampleId, const juce::String& text);

    // Members in construction order; destruction runs the other way, so the pools
    // go before the objects they were given and the database last of all.
    std::shared_ptr<BackgroundWorkGuard> backgroundGuard = BackgroundWorkGuard::create();
    int backgroundWaitLimit = backgroundWaitLimitMs;
    // Threads let go of (never killed) before this window; more at its end means some of
    // its own work is still running.
    int abandonedAtStart = ThreadStopping::abandonedCount().load();

    // Opens the library (schema and migrations) first; closes it last.
    // Held through a pointer so that a shutdown whose worker did not stop in time can leave
    // it alive for that worker (see abandonLentObjects); the reference is what code uses.
    std::unique_ptr<DatabaseManager> databaseStore = std::make_unique<DatabaseManager>();
    DatabaseManager& database = *databaseStore;
    // The folders as last read, for this thread (shared with the folder controller's jobs).
    std::shared_ptr<KeptFolderList> keptFolders = std::make_shared<KeptFolderList>();
    // Likewise: a load, a build or a read-ahead stuck in a read at quit keeps the engine.
    std::unique_ptr<AudioEngine> audioEngineStore = std::make_unique<AudioEngine> (deviceManager);
    AudioEngine& audioEngine = *audioEngineStore;
    // The device's callback into this component (AudioAppComponent's own player locks).
    LockFreeSourcePlayer audioOutput;

    // Whether each loaded sample's file is there, looked at on a worker of this window's own:
    // a look stuck in a dead drive holds this window's next looks, never another window's.
    // Declared before what may ask it. Its worker keeps its own state and the guard, nothing
    // of this window, and answers through a safe pointer once the guard lets it.
    LoadedFileLook loadedFileLook;

    std::unique_ptr<ActiveSampleController> activeSample;
    std::unique_ptr<AuditionCoordinator> auditionCoordinator;

    std::unique_ptr<juce::ThreadPool> coverArtPoolStore = std::make_unique<juce::ThreadPool> (coverArtPoolThreadCount (UsableCores::physical()));
    juce::ThreadPool& coverArtPool = *coverArtPoolStore;
    // The busy window shown while "Remove ALL" winds down (owned while shown).
    std::unique_ptr<juce::AlertWindow> removeAllBusy;
    bool removeAllOpening = false; // the wipe runs in the background; its second half is to come
    void showRemoveAllBusy();
    void closeRemoveAllBusy();
    // Hands the wipe to a thread of its own, which calls finishResetAfterRemoveAll when done;
    // false when no thread could take it (then the caller wipes).
    bool wipeLibraryInTheBackground();
    void finishResetAfterRemoveAll();
    double removeAllProgress = -1.0; // a bar that runs to and fro
    std::unique_ptr<RmsBackfillJob> rmsBackfill;
    // Audio fingerprints: stopped wherever the level back-fill is.
    std::unique_ptr<FingerprintBackfillJob> fingerprintBackfill;
    // Back-fills told to stop at "Remove ALL" that were still at work (in a read of a slow
    // drive): not waited for there, they end on the thread that then ends the old analysis,
    // whose running flag they read (finishResetAfterRemoveAll).
    std::vector<std::unique_ptr<juce::Thread>> backfillsEnding;
    void leaveBackfillsToEnd();
    // A back-fill was let go at a quit: the analysis whose flag it reads then stays.
    bool backfillLetGo = false;

    std::unique_ptr<juce::AudioFormatManager> formatManagerStore = std::make_unique<juce::AudioFormatManager>();
    juce::AudioFormatManager& formatManager = *formatManagerStore;
    // Let go of at a quit, with its thread, when a thumbnail read is stuck in a slow disk.
    std::unique_ptr<juce::AudioThumbnailCache> thumbnailCacheStore = std::make_unique<juce::AudioThumbnailCache> (500);
    juce::AudioThumbnailCache& thumbnailCache = *thumbnailCacheStore;
    juce::AudioThumbnail thumbnail { 512, formatManager, thumbnailCache };

    std::unique_ptr<juce::ThreadPool> peakPoolStore = std::make_unique<juce::ThreadPool> (2);
    juce::ThreadPool& peakPool = *peakPoolStore;
    // Waveform peaks: its jobs run on peakPool, which is drained before it goes.
    std::unique_ptr<WaveformPeakManager> peakManager;

    // Folder covers: its jobs run on coverArtPool, which outlives it.
    std::unique_ptr<CoverArtCache> coverArt;

    std::unique_ptr<AnalysisManager> analysisManager;
    AnalysisStatus analysisStatus;

    // Created in the constructor; destroyed early in the shutdown (it stops its threads).
    std::unique_ptr<LibraryFolderController> folderController;

    bool rulerTimeVisible = true, rulerBarVisible = true, rulerSamplesVisible = false;

    int exportBitDepth = 0;
    double exportSampleRate = 0.0;
    int exportChannels = 0;
    juce::String defaultExportFolder;
    // Whether the stored one is still there (at start-up), and where its chooser opens.
    OffThreadLook exportFolderLook, exportChooserLook;
    int transportSyncMode = 0;
    std::unique_ptr<MidiTransportSyncController> midiSync;

    QuietTooltipWindow tooltipWindow { this, 600 };

    std::unique_ptr<DragExportController> dragExport;
    juce::Component dragProxy;
    // Folders whose drag cover is being looked for on a worker.
    std::set<juce::String> dragCoversInFlight;
    void fetchDragCover (const juce::String& folderPath);
    juce::int64 dropsSuppressedUntilMs = 0;

    int waveformHeight = 160;
    std::unique_ptr<BrowserScrollCoordinator> browserScroll;
    // Its jobs reach it through the background guard; the pool is drained before it goes.
    std::unique_ptr<SampleBrowserController> browserController;
    // Declared after the controller it serves, so it is destroyed first.
    std::unique_ptr<juce::ThreadPool> browserPoolStore = std::make_unique<juce::ThreadPool> (2);
    juce::ThreadPool& browserPool = *browserPoolStore;

    std::atomic<bool> refilterRequested { false };
    bool startupLoadHandled = false;
    int startupToken = -1;

    AppSettings properties;
    // The settings as last read or saved: keys whose owners are not built keep these.
    AppSettings::Values storedSettings;

    bool showFileExtension = true, alwaysOnTop = false, autoGainOnLoad = false;
    bool randomOnStartup = true, autoLoadOnStartup = true, transientsVisibleDefault = true;
    std::atomic<double> transportBpm { 120.0 };
    std::atomic<bool> bpmSyncEnabled { false };

    int sidebarWidth = 120;

    juce::Font headerFont, labelFont, browserFont, smallFont;

    int mainTimeScale = 0;
    bool autoSetClipGainOnLoad = true;

    ThemeManager themeManager;
    ThemeManager::Palette palette = ThemeManager::lightPreset();
    juce::StringArray knownThemeNames;
    OffThreadLook themeListLook, themeReadLook;
    void userThemeRead (const juce::String& name, const ThemeManager::FileRead& read);

    //==== Theme, shared looks and window chrome (MainComponentTheme.cpp)
    // Declared before every panel that uses them; the destructor detaches them first.
    SearchLookAndFeel searchLookAndFeel;
    SmallButtonLookAndFeel smallButtonLookAndFeel;
    PillButtonLookAndFeel pillButtonLookAndFeel;
    PopupMenuLookAndFeel popupMenuLookAndFeel;
    TagLookAndFeel tagLookAndFeel;
    ValueBoxLookAndFeel valueBoxLookAndFeel;
    TableHeaderLookAndFeel tableHeaderLookAndFeel;

    SplitterBar waveformSplitter;
    VerticalSplitterBar sidebarSplitter;
    SidebarToggleButton sidebarToggle;
    int splitterStartValue = 0; // waveformHeight or sidebarWidth at the press
    juce::Label hintLabel;

    // Copies the tooltip under the mouse into the hint label every 150 ms.
    struct HintTicker : juce::Timer
    {
        explicit HintTicker (MainComponent& m) : owner (m) {}
        ~HintTicker() override { stopTimer(); }
        void timerCallback() override { owner.updateHint(); }
        MainComponent& owner;
    };
    HintTicker hintTicker { *this };

    // The "Edit Theme" window owns the panel; both empty while the editor is closed.
    std::unique_ptr<juce::DocumentWindow> themeEditorWindow;
    ThemeEditorPanel* themeEditor = nullptr;

    // The browser panel owns the table and the search box; the model paints its rows.
    std::unique_ptr<FileBrowserPanel> fileBrowser;
    SampleTableListBox* sampleTable = nullptr;
    std::unique_ptr<SampleTableModel> tableModel;
    juce::Label countLabel { {}, "(0)" };
    std::unique_ptr<BrowserWarmCoordinator> browserWarm;
    ThumbnailWarmer thumbnailWarmer { formatManager, thumbnailCache, coverArtPool, backgroundGuard };

    // Sidebar: a child placed by the layout; its callbacks reach the folder controller.
    std::unique_ptr<SidebarPanel> sidebar;
    // Collections the sidebar let go of at once whose delete is not written yet: a list read
    // before the delete, landing after, does not bring them back.
    std::vector<int> collectionsBeingDeleted;

    // Stacks: the rack is a hidden child over the browser area; the controller holds it
    // by reference, so it is declared after it and goes first.
    std::unique_ptr<StackRackPanel> stackRack;
    std::unique_ptr<StackController> stackController;

    // Heartbeat state.
    bool lastPlayState = false;
    // The engine's count of sound starts and ends as of the same moment: a sound too short
    // for any tick to see it playing still changes it.
    juce::uint32 lastSoundChanges = 0;
    bool wasForeground = false;
    double progressValue = -1.0;
    double variationProgress = -1.0;
    bool progressShown = false;
    juce::ProgressBar progressBar { progressValue };
    // Long edits on the queue of edits, oldest (the one running) first; the count line's
    // own text while one is shown.
    std::vector<std::shared_ptr<LongEditProgress>> longEdits;
    juce::String countTextBeneath, longEditShown;
    // The folder rename on its way, if any, and its folder.
    std::shared_ptr<LongEditProgress> folderRename;
    juce::String folderRenamePath;
    juce::String analyzeText { "Analyze" };
    int lastTimeTenths = -1;
    HeartbeatPlanner::EndTracker endTracker;

    // Layout and start-up browse.
    MainWindowLayout::State layoutState;
    MainWindowLayout::Result layout;
    bool startupBrowseIssued = false;
    int startupBrowseCount = 0;

    //==== Start-up at scale
    bool rmsBackfillStarted = false;
    bool firstRowsPainted = false;
    juce::uint32 constructedAtMs = juce::Time::getMillisecondCounter();
    double viewZoom = 1.0, viewOffset = 0.0;

    //==== Transport and rulers (MainComponentRulers.cpp, MainComponentTransport.cpp)
    // Builds both with their start-up values and fills the transport's hooks, the time
    // code's timebase hook, the meter's levels and the drag-export strip getters. The
    // strip's own callbacks (onPitchChanged, onOutputGainChanged, ...) are not filled
    // here: they belong to the strip's hooks into engine, panel and settings.
    void createTransportControls();
    // Colours, fonts and looks of the strip and the transport from the current palette;
    // at start, and again on every theme change.
    void applyTransportTheme();
    void layoutTransportRows();
    void rewindToSelectionStart();
    // The waveform panel's mark of the last seek goes with a rewind or a stop.
    void forgetWaveformSeek();
    void repaintWaveformArea();
    // The heartbeat's time text: every tick while stopped, each new tenth while playing.
    void pushTransportTime (double position, double length, bool playing);
    // Playback that stopped at the end goes back to where it started when that is asked.
    double returnToStartAtEnd (double position, double length);
    void saveTransportSettings (AppSettings::Values&) const;
    // After the shared looks, which they detach before they go.
    std::unique_ptr<TransportPanel> transportPanel;
    std::unique_ptr<SettingsPanel> settingsPanel;
    juce::Label fileNameLabel { {}, "No File Loaded" };
    // Created when the window first has a parent; the heartbeat pushes the view into them.
    void createRulers();
    void layoutRulers();
    void pushRulerView (double lengthSec);
    void pushPlayheads (double seconds);
    std::unique_ptr<TimebaseRulerComponent> timeRuler;
    std::unique_ptr<BarGridComponent> barGrid;
    std::unique_ptr<SamplesRulerComponent> samplesRuler;

    //==== Galaxy map (MainComponentGalaxy.cpp)
    // Fills the galaxy panel's callbacks and the browser controller's galaxy hooks.
    void wireGalaxy();
    void handleGalaxyShown();
    void handleGalaxyHidden();
    void handleDotClicked (int id);
    void handleDotPreviewed (int id);
    void handleDotDraggedOut (int id);
    void handleLassoSelected (const std::vector<int>& ids);
    // A lasso made before the list's ids were read, and the list it was made on.
    std::vector<int> pendingLassoIds;
    int pendingLassoGeneration = -1;
    void handleDotMenuRequested (int id);
    // The map's ring follows the loaded sample.
    void syncGalaxyHighlight();

    //==== Variations (MainComponentVariations.cpp)
    void createVariationFeature();
    // Shutdown step: cancels a running job and stops the helper.
    void stopVariationFeature();
    void endVariationJobsForRemoveAll();
    VariationRequest::EditorState currentEditorState() const;
    void chooseExportFolderThenRequest (int sampleId, VariationParams params);
    void launchVariationDialog (int sampleId, const std::optional<SampleRecord>& record, int amount, int count,
                                const juce::String& modelPreset);
    // The generator helper child process, for the whole run; stopped in the shutdown.
    std::unique_ptr<GeneratorHelperBridge> generatorBridge;
    // Uses the bridge, the database, the format manager and the browser pool: goes first.
    std::unique_ptr<CreateVariationController> variationController;
    bool generatorHelperConfigured = false;
    // The technical window's look at the helper's files; the settings' look after Save or Test.
    OffThreadLook technicalSetupLook, generatorSetupLook;
    void openVariationTechnicalSetupDialog (const GeneratorSetupDialogs::HelperPaths& paths);
    // The settings' configuration (none: the bridge keeps its own) and whether a helper is then there.
    void applyGeneratorSetup (const std::optional<GeneratorHelperLocator::Configuration>& config, bool configured);
    // Save and Test of the technical window: the settings applied to the bridge once looked
    // at off the message thread; with a test, its paths looked at there too.
    void reloadGeneratorSetupSettings (std::optional<GeneratorSetupDialogs::TechnicalEntries> test,
                                       const GeneratorSetupDialogs::HelperPaths& paths);
    std::unique_ptr<juce::FileChooser> variationFolderChooser;
    std::unique_ptr<VariationProgressOverlay> variationOverlay;
    // resized: the overlay covers the whole window and stays on top while shown.
    void layoutVariationOverlay();
    void testGeneratorSetup (const GeneratorSetupDialogs::TestOutcome& outcome);
    // The job hooks: pending tab, progress, status, completion, failure, cancel.
    void wireVariationJobHooks();
    void variationJobStarted (const VariationJob& job);
    void variationJobProgress (double pct);
    void variationJobStatus (const juce::String& text);
    void variationQueueCount (int count);
    void variationSlotImported (bool first, int setId);
    void variationJobCompleted (int setId, juce::int64 jobKey, const juce::String& label);
    void variationJobFailed (const juce::String& code, const juce::String& message);
    void variationJobCancelled();
    // "Cancel Generation?" for a pending tab the user closes.
    void confirmCancelPendingTab (int tabIndex);
    // Which job just ended, for a failure or cancel report (which carries no key): the
    // one that ran before the current one when a queued job has started meanwhile, else
    // the current one; 0 when none ended (a refused request while one runs).
    juce::int64 takeEndedVariationJobKey();
    // The pending tab of the job with this key, or -1.
    int findPendingVariationTab (juce::int64 jobKey);
    // The running job's pending tab, or -1.
    int findRunningVariationTab();
    // " (+N queued)", or empty.
    juce::String variationQueueSuffix() const;
    void showVariationSetInBrowser (int setId);
    // The browser's variationSetSourceId for the set it shows, read off the message thread.
    void markVariationSetSource (int setId);
    int variationQueuedCount = 0;
    // Keys of the running job and of the one it followed (until that one's end report).
    juce::int64 runningVariationJobKey = 0, previousVariationJobKey = 0;

    //==== Selection bar, basket and pack builder (MainComponentSelection.cpp, MainComponentBasket.cpp)
    void createSelectionBar();
    void handleSelectionCountChanged (int count);
    void addSelectionToBasket();
    void exportSelection();
    // The batch export dialog for these samples, on the export settings with their fallbacks;
    // the selection bar's "Export" and the table menu's "Export Selected" both come here.
    // Shared, not copied: a whole list's selection is a million ids.
    void openBatchExport (std::shared_ptr<const std::vector<int>> ids);
    void clearSelection();
    // The browser panel's badge shows this many samples in the basket.
    void setBasketBadge (int count);
    // Counts the basket on the queue of edits, after the basket writes queued before it:
    // each later write moves the badge by what it changed, so no click counts the basket.
    void countBasketInBackground();
    void buildPack (const juce::String& packName, const juce::File& outputFolder);
    juce::Label selectionLabel;
    juce::TextButton selectionBasketButton { "+ Basket" };
    juce::TextButton selectionExportButton { "Export" };
    juce::TextButton selectionClearButton { juce::String::fromUTF8 ("\xe2\x9c\x95 Clear") };
    std::unique_ptr<juce::FileChooser> packChooser;
    // The pack build in progress and its progress window, whose Cancel stops it.
    void finishPackBuild (int generation, const PackBuilder::Result& result);
    std::unique_ptr<juce::AlertWindow> packProgressWindow;
    double packProgress = 0.0;
    int packBuildGeneration = 0;

    // Sample operations: the table's context menu and its operations. Borrows the
    // database, engine, browser controller and panel, so it goes before them.
    std::unique_ptr<SampleOperationsController> sampleOps;
    std::unique_ptr<SampleActionService> sampleActions;
    // Sample menu: uses the sample operations, so it goes before them.
    std::unique_ptr<SampleMenuController> sampleMenu;
    // Similar sounds: replaced whole by a rebuild, read and written with atomic_load/store.
    std::shared_ptr<SimilarityEngine::Slot> similarity = std::make_shared<SimilarityEngine::Slot>();
    // File drops (MainComponentDrops.cpp)
    void startReferenceMatch (const juce::String& path);
    void showReferenceMatch (const std::vector<int>& ids, const juce::String& stem, const juce::String& path);

    // The library doctor's window owns its panel; both null while it is closed.
    LibraryDoctorPanel* libraryDoctorPanel = nullptr;
    std::unique_ptr<juce::DocumentWindow> libraryDoctorWindow;

    // Waveform editor: created when the window first has a parent; destroyed early in the
    // shutdown, while the database and the engine it uses live.
    std::unique_ptr<WaveformPanel> waveformPanel;
    // Clip gain and marker texts on their way to the library (undo pool); the shutdown
    // writes what is left before the panel writes its own pending change.
    std::unique_ptr<SampleTextWriteQueue> sampleTextWrites;

    //==== Waveform view (MainComponentWaveformView.cpp)
    WaveformZoomAnimator zoomAnimator;
    // Loop points and edited transients of the active sample, newest per sample wins.
    std::unique_ptr<SampleEditWriter> editWriter;

    //==== Settings strip hooks (MainComponentSettingsStrip.cpp)
    void wireSettingsStrip();
    void refreshWaveformAfterStripChange();
    // Asks once per gesture before edited transients are detected again.
    void changeTransientThreshold (float threshold);
    void applyTransientThreshold (float threshold);
    void showReverseModeMenu();
    void showTransientDefaultMenu();
    // Clip gain from the measured levels, towards the strip's ceiling (and -18 dB RMS).
    void applyAutoClipGain (float peak, float rms);
    // The strip's DSP gain from the measured levels while auto gain is on; else its value.
    void applyLevelDrivenGains();
    bool thresholdQuestionOpen = false;
    float requestedThreshold = 0.0f;

    //==== DAW bridge (MainComponentBridge.cpp)
    void createBridge();
    // Shutdown step: detaches the DAW buttons and lets go of the bridge.
    void releaseBridge();
    void showDawMenu();
    // Workers and hand-backs hold their own references; released on the message thread.
    std::shared_ptr<ProToolsBridgeController> bridge;
    bool rulerSyncEnabled = false;
    // The workstation timeline position last fetched for the time ruler.
    double rulerTimeOrigin = 0.0;

    // Undo, redo and missing-file repair (MainComponentRepair.cpp)
    void launchUndoWrite (UndoAction action, bool isUndo);
    UndoHistory undoHistory;
    void scheduleStartupCleanup();
    static void runStartupCleanup (juce::Component::SafePointer<MainComponent> safe, juce::int64 startedMs);
    juce::int64 lastMissingCheckMs = 0;
    int mountPollTicks = 0;
    int heartbeatCount = 0;
    // Well under JUCE's three seconds without a paint, after which it lets the window's paint
    // buffer go (PendingRepaints::keepPaintBuffer); by the clock, as a loaded machine delays ticks.
    static constexpr juce::uint32 paintBufferKeepMs = 1000;
    juce::uint32 paintBufferKeptAtMs = 0;
    MissingFileRepair::MountStates folderMountStates;
    std::atomic<bool> mountPollInFlight { false };
    bool firstShowRepairIssued = false;
    bool backgroundScansStarted = false;
    std::unique_ptr<juce::ThreadPool> repairPoolStore = std::make_unique<juce::ThreadPool> (1);
    juce::ThreadPool& repairPool = *repairPoolStore;
    // One thread, so star, undo and redo writes land in press order; the waveform's edit
    // writes run here too, never on the browser's readers.
    std::unique_ptr<juce::ThreadPool> undoPoolStore = std::make_unique<juce::ThreadPool> (1);
    juce::ThreadPool& undoPool = *undoPoolStore;
    // After tags changed: the browser re-reads them (MainComponentAutoTag.cpp).
    void refreshAfterTagChange();

    //==== Search tabs (MainComponentTabs.cpp)
    struct SaveButtonMenuListener;
    void createTabWiring();
    void removeTabWiring();
    void showSaveSearchMenu();
    // After rows arrived: a switched-to tab's scroll once its last query has rows.
    void restoreTabScrollWhenRowsArrive();
    std::unique_ptr<juce::MouseListener> saveButtonMenuListener;
    bool saveMenuPressPending = false;
    int tabScrollGeneration = -1;
    // The list the highlight was last checked against (keepHighlightOnLoadedSample).
    std::unique_ptr<HighlightFollow> highlightFollow;
    // Home or End pressed while the next list was being counted: it acts on that list once
    // its rows show (the rows on show then are about to go).
    std::optional<juce::KeyPress> keyForNextList;
    bool holdKeyForNextList (const juce::KeyPress&);
    // Moves pressed while the next list was being counted, in order: taken in that list from
    // the loaded sample's row once the highlight is there. A move is a browse step (the
    // shortcuts', or an arrow on the map) or a key the table moves its selection by (an
    // arrow, a page), which then acts as the table takes it.
    struct HeldMove
    {
        int step = 0; // 0: `key` is the table's
        juce::KeyPress key;
    };
    std::vector<HeldMove> movesForNextList;
    bool holdMoveForNextList (const HeldMove&);
    void takeMovesHeldForNextList();
    // Where a browse step goes from the table's selection, or -1 when the table has no rows.
    int browseStepTarget (int step) const;
    void followHighlightIntoNewList();
    // The browser's rows are about to give way to another list's.
    void noteSelectedSamplesLeaving();
    // The window's own selection: the rows, and among them the row it answers to (-1: none).
    void selectRowsQuietly (const juce::SparseSet<int>& rows, int anchorRow);
    // Rows in ascending order as one selection.
    static juce::SparseSet<int> selectionOf (const std::vector<int>& ascendingRows);
    // A new shuffle seed belongs to the tab on show: switching back keeps its order.
    void keepSeedInActiveTab();

    //==== Keyboard shortcuts (MainComponentShortcuts.cpp)
    void createShortcuts();
    bool browseStep (int step);
    // A browse step's row sounds before the table selects it, when the selection will load it
    // at once; true when it did.
    bool soundRowAhead (int row);
    // Has the audio heads of the next rows in the step's direction read in the background.
    void warmHeadsAhead (int row, int step);
    static constexpr int headsWarmedAheadOfAStep = 4;
    // Gives the keyboard to the sample table unless it has it already.
    void keepKeysOnTable();
    bool anotherWindowHasTheKeys() const;
    // Has the peak files of the rows next to the selected one read into memory.
    void prefetchNeighbourPeaks();
    // The row of the sample loaded last, and its step from the one before (+1 or -1; 0 when
    // that load was no step to a neighbouring row).
    int lastLoadedRow = -1, lastLoadStep = 0;
    // Once the loaded row's image is in: the image of the row one more such step reaches,
    // drawn ahead when its peaks are in memory.
    void renderNextStepAhead();
    bool setFadeAtPlayhead (bool fadeIn);
    bool isSearchBoxFocused() const;
    // The deepest zoom: one pixel spans 0.02 frames (MainComponentWaveform.cpp).
    double waveformZoomLimit() const;
    // After a view change: rulers, bar grid and the waveform with its minimap.
    void refreshWaveformView();
    std::unique_ptr<KeyboardShortcutController> shortcuts;
    // Zoom to the selection and back: the view before it.
    bool zoomToggled = false;
    std::pair<double, double> zoomToggleSaved { 1.0, 0.0 };

    // Settings menu: the user themes of the open menu, for mapping ids back to names.
    juce::StringArray userThemeNames;
    std::unique_ptr<juce::FileChooser> exportFolderChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
