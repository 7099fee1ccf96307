#pragma once

#include "Audio/BatchExportJob.h"
#include "OffThreadLook.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class DatabaseManager;

// The "Batch Export" window's content: the user picks format, rate, depth and folder,
// the export runs as a BatchExportJob on its own thread with a progress line, and ends
// with a per-item report. Phases: settings (0), running (1), summary (2).
// The folders it is given are looked at off the message thread (a drive may not answer):
// the first that is a folder becomes the destination, and "Start Export" waits for it.
// launch() shows it in a modal window that owns and deletes it when dismissed; the job's
// reports reach it through a safe pointer and are dropped once it is gone.
// Message thread only.
class BatchExportDialog : public juce::Component
{
public:
    enum Phase
    {
        settingsPhase = 0,
        runningPhase = 1,
        summaryPhase = 2
    };

    // Where an export of ticked samples starts from, given the stored export settings.
    struct StartValues
    {
        juce::Array<juce::File> folders; // to try first, not looked at yet
        int bitDepth = 0;
        double sampleRate = 0.0;
        int numChannels = 0;
    };
    // The default folder when one is set; a negative depth gives 24, a negative rate the
    // device's rate. Looks at nothing.
    static StartValues startValuesFor (int exportBitDepth, double exportSampleRate, int exportChannels,
                                       const juce::String& defaultExportFolder, double deviceSampleRate);

    // The first of the folders that is one, then (with thenDesktopOrHome) the desktop folder,
    // with true; else the last folder tried (the home folder when asked for), with false.
    // Looks at the disk: not for the message thread.
    static std::pair<juce::File, bool> firstFolderOf (const juce::Array<juce::File>& folders, bool thenDesktopOrHome);

    // The ids are shared, never copied here (a whole list's selection is a million); the job
    // shares them too. destinations, thenDesktopOrHome: as firstFolderOf takes them (nothing
    // at all: no folder chosen). guard: the guard of the window lending the database and
    // formats (see BatchExportJob); the look at the destinations runs under it too.
    BatchExportDialog (DatabaseManager& database, juce::AudioFormatManager& formats, BatchExportJob::SharedIds sampleIds,
                       juce::Array<juce::File> destinations, int bitDepth, double sampleRate, int numChannels,
                       std::shared_ptr<BackgroundWorkGuard> guard = {}, bool thenDesktopOrHome = false);
    ~BatchExportDialog() override;

    // Builds the dialog in a modal "Batch Export" window and returns at once; it lands on the
    // first of the destinations that is a folder, else the desktop, else the home folder.
    // editStateFor: the edits each sample is exported with (see BatchExportJob).
    static void launch (DatabaseManager& database, juce::AudioFormatManager& formats, BatchExportJob::SharedIds sampleIds,
                        juce::Array<juce::File> destinations, int bitDepth, double sampleRate, int numChannels,
                        std::shared_ptr<BackgroundWorkGuard> workGuard = {},
                        std::function<SampleEditStateRepository::EditState (int)> editStateFor = {});

    // Handed to the job it starts.
    std::shared_ptr<BackgroundWorkGuard> workGuard;
    std::function<SampleEditStateRepository::EditState (int)> editStateFor;
    // How long closing the dialog waits for a running job before letting it go, when it
    // has no guard to hand the job to.
    static constexpr int jobStopLimitMs = 3000;

    // The one-line settings summary: format, depth, rate and channels.
    static juce::String formatSummaryString (int formatId, int bitDepthId, int sampleRateId, int numChannels);
    // The final report's text for a job's summary.
    static juce::String formatReport (const BatchExportJob::Summary& summary);
    // The progress line for one report.
    static juce::String formatProgress (int done, int total, const BatchExportJob::ItemResult& item);
    // The job settings the combos stand for (ids as in the combos; 0 = nothing selected).
    static BatchExportSettings settingsFromIds (int formatId, int bitDepthId, int sampleRateId, int numChannels);

    void chooseDestination();
    // The folder chooser's answer: an existing folder becomes the destination (the chooser
    // has just read it: looked at here).
    void destinationChosen (const juce::File& result);
    void startExport();
    void cancelPressed();
    void layoutForPhase();

    int getPhase() const noexcept { return phase; }
    const juce::File& getDestination() const noexcept { return destination; }
    // The destination was found to be a folder (and export can start).
    bool hasUsableDestination() const noexcept { return destinationIsFolder; }
    const BatchExportJob::Summary& getLastSummary() const noexcept { return lastSummary; }
    BatchExportJob* getJob() noexcept { return job.get(); }
    const BatchExportJob::SharedIds& getSampleIds() const noexcept { return sampleIds; }

    void resized() override;

    // Shows the folder in the file manager when the export is done (off the message thread);
    // replaceable for tests.
    std::function<void (const juce::File&)> revealFolder;

    // Combo looks: 12-point fonts and the palette's colours.
    struct ComboLNF : juce::LookAndFeel_V4
    {
        ComboLNF();
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        juce::Font getPopupMenuFont() override;
    };

private:
    void buildSettingsCombos();
    void refreshSummary();
    void handleProgress (int done, int total, const BatchExportJob::ItemResult& item);
    void handleFinished (const BatchExportJob::Summary& summary);
    void lookAtDestinations (juce::Array<juce::File> destinations, bool thenDesktopOrHome);
    void showDestination();

    DatabaseManager& database;
    juce::AudioFormatManager& formats;
    BatchExportJob::SharedIds sampleIds;
    int bitDepth;
    double sampleRate;
    int numChannels;
    juce::File destination;
    bool destinationIsFolder = false;
    OffThreadLook destinationLook;
    int phase = settingsPhase;
    double progress = 0.0;
    int doneCount = 0;
    int totalCount = 0;
    BatchExportJob::Summary lastSummary;
    ComboLNF comboLookAndFeel;

public:
    juce::Label titleLabel;
    juce::Label formatLabel, sampleRateLabel, bitDepthLabel;
    juce::ComboBox formatCombo, sampleRateCombo, bitDepthCombo;
    juce::Label destinationLabel;
    juce::TextButton chooseButton { "Choose..." };
    juce::Label summaryLabel;
    juce::ToggleButton openWhenDoneToggle { "Open folder when done" };
    juce::ProgressBar progressBar { progress };
    juce::Label statusLabel;
    juce::TextEditor resultsEditor;
    juce::TextButton startButton { "Start Export" };
    juce::TextButton cancelButton { "Cancel" };

private:
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<BatchExportJob> job;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BatchExportDialog)
};
