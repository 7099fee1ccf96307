#pragma once

#include "Audio/AudibleRangeScanner.h"
#include "SelectionTargets.h"
#include "SharedPaths.h"
#include "Database/SampleRecord.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

class ActiveSampleController;
class FileBrowserPanel;
class SampleBrowserController;
class SampleOperationsController;

// The sample menu of the waveform editor and the galaxy map. Opened from the waveform it
// adds the edits of the loaded sample (strip silence and its undo, add and clear markers)
// and targets that sample alone; otherwise it targets the clicked sample, or the table's
// whole selection when the sample is part of it. The items it shares with the table's menu
// are carried out by the SampleOperationsController, with the same rules.
//
// Owned by the main window, which fills the hooks. Message thread only. The menu keeps a
// snapshot (record and targets) that the chosen item acts on, whatever the table does
// while the menu is open.
class SampleMenuController
{
public:
    enum ItemId
    {
        stripSilenceItem = 80,
        undoStripSilenceItem = 81,
        addMarkerItem = 82,
        clearMarkersItem = 83,
        spotRawSelectedItem = 30,
        spotRawNewItem = 31,
        spotSlicesSelectedItem = 32,
        spotSlicesNewItem = 33
    };

    struct Snapshot
    {
        SampleRecord record;
        SelectionTargets targets; // never empty
        bool fromWaveform = false;
    };

    // The selection before the last strip, for its one-step undo.
    struct StripSilenceUndo
    {
        int sampleId = -1;
        double selectionStart = 0.0, selectionEnd = 0.0;
        bool valid = false;
    };

    SampleMenuController (SampleOperationsController& operations, SampleBrowserController& browserController,
                          FileBrowserPanel& browserPanel, juce::AudioFormatManager& formatManager);

    //==== Host hooks (an empty hook disables its item or skips its step)
    std::function<ActiveSampleController*()> getActiveSample;
    // The waveform panel holds markers.
    std::function<bool()> hasMarkers;
    // A marker at the playhead of the loaded sample.
    std::function<void()> onAddMarker;
    std::function<void()> onClearMarkers;
    // The loaded sample's selection was changed here: the waveform repaints.
    std::function<void()> onSelectionChanged;
    // Spot to the workstation: the target paths, slices or not, destination 2 (the selected
    // track) or 1 (a new track). Without it the spot items do nothing.
    std::function<void (SharedPaths paths, bool slices, int destination)> onSpot;

    // Resolves the record (from the row cache when none is given; an uncached row gives no
    // menu), selects its row alone when it was not selected, and picks the targets.
    std::optional<Snapshot> prepare (int row, const SampleRecord* record, bool fromWaveform);
    juce::PopupMenu buildMenu (const Snapshot&) const;
    // Opens the menu at the mouse; the choice is handled when it closes.
    void show (int row, const SampleRecord* record, bool fromWaveform);
    void handleResult (int itemId, const Snapshot&);

    //==== Waveform edits of the loaded sample
    // Scans the file in the background and sets the selection to its audible span if the
    // same load of the sample is still the loaded one then; true when a scan started.
    bool stripSilence (const SampleRecord& record);
    // Scans started and not yet handed back.
    int getStripsRunning() const noexcept { return stripsRunning; }
    // Puts the selection from before the last strip back, once.
    bool undoStripSilence();
    const StripSilenceUndo& getStripSilenceUndo() const noexcept { return stripSilenceUndo; }
    // The old library's ids mean other samples after a wipe: neither the undo nor a scan
    // still running applies to them.
    void forgetStripSilenceUndo() noexcept
    {
        stripSilenceUndo = {};
        ++stripSequence;
    }

private:
    ActiveSampleController* activeSample() const;
    void applyStrip (int sequence, int load, int sampleId, const std::optional<AudibleRangeScanner::Range>& range);

    SampleOperationsController& operations;
    SampleBrowserController& browserController;
    FileBrowserPanel& browserPanel;
    juce::AudioFormatManager& formatManager;
    StripSilenceUndo stripSilenceUndo;
    int stripSequence = 0;
    int stripsRunning = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SampleMenuController)
    JUCE_DECLARE_NON_COPYABLE (SampleMenuController)
};
