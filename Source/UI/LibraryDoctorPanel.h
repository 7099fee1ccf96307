#pragma once

#include "PillButtonLookAndFeel.h"
#include "Database/BrowserFilter.h"
#include "Doctor/LibraryDoctorScanner.h"
#include "Doctor/TrashRecheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class DatabaseManager;

// The content of the "Library Doctor" window: the scope of a scan, Start and Cancel, the
// progress, the finding kinds with their counts, the findings of the chosen kind, and seven
// actions on the selected finding. It reaches the rest of the program only through the
// callbacks its host fills; repairs report what they did, and a finding is hidden only when
// its repair succeeded.
// Message thread only, except the scope providers, which the scanner calls on its thread.
class LibraryDoctorPanel : public juce::Component
{
public:
    // What a repair did; failed() with a message the status line shows.
    struct RepairOutcome
    {
        int done = 0;     // rows removed, files moved, samples relinked
        int skipped = 0;  // left alone on purpose
        juce::String error;
        juce::String skippedWhy = "the file is there again";
        bool failed() const { return error.isNotEmpty(); }
    };

    LibraryDoctorPanel();
    ~LibraryDoctorPanel() override;

    DatabaseManager* database = nullptr;
    juce::Component::SafePointer<juce::Component> host;

    // Scope providers: called on the scanner thread; keepGoing turns false once the scan is
    // cancelled.
    std::function<std::vector<int> (BrowserFilter, const std::function<bool()>& keepGoing)> idsForFilter;
    std::function<BrowserFilter()> currentFilter;
    std::function<std::vector<int> (const std::function<bool()>& keepGoing)> allIds;
    std::function<bool()> hasSearchText;
    std::function<void()> onClose;
    std::function<void (int sampleId)> onReveal;
    std::function<void (int sampleId)> onAudition;
    std::function<void (int sampleId)> onLoadInBrowser;
    // The repairs of a missing file wait for the library's writer: the host reports when
    // they are done. seenPath(s): where the scan saw each file (empty when it did not say);
    // the host acts only on rows that still name it while nothing is there.
    std::function<void (int sampleId, juce::String seenPath, juce::File replacement, std::function<void (RepairOutcome)> done)> onRelink;
    std::function<void (std::vector<int> sampleIds, std::vector<juce::String> seenPaths, std::function<void (RepairOutcome)> done)>
        onRemoveMissing;
    // Moving files can take a while: the host reports when it is done. The plan carries what
    // the scan saw of each file, for the check made right before each one goes.
    std::function<void (TrashRecheck plan, std::function<void (RepairOutcome)> done)> onMoveToTrash;
    // Runs a read of the library and the disk off the message thread, then the answer it
    // returns on the message thread, both only while the window shows the same library.
    // Unset (the panel on its own), both run at once.
    std::function<void (std::function<std::function<void()>()> read)> readAside;
    // Where Relink... asks for the replacement; the default opens the file chooser. Tests
    // answer it. done gets an empty File when cancelled.
    std::function<void (int sampleId, std::function<void (juce::File)> done)> chooseReplacement;
    // Takes the scanner of a closing panel, or of a finished scan whose thread has not ended
    // yet when the next one starts (moving it out), to end and be freed off the message
    // thread, and keeps alive what it reads until then; false when it cannot (the window is
    // quitting). Unset (the panel on its own), closing waits for the scan.
    std::function<bool (std::unique_ptr<LibraryDoctorScanner>&)> leaveScanToEnd;

    void prepareForShow();
    void updateActionButtons();
    void rebuildFilteredList();
    void startScan();
    // Asks a running scan to end; its result comes back as a cancelled one.
    void cancelScan();
    // The end of a scan: the findings replace the lists and the controls come back.
    void showScanResult (std::vector<LibraryDoctorFinding>, bool cancelled, const juce::String& failure = {});

    void paint (juce::Graphics&) override;
    void resized() override;
    // Takes the current theme's colours (at construction and after every theme change).
    void applyThemeColours();

    // For tests and the window.
    const std::vector<LibraryDoctorFinding>& getFindings() const noexcept { return findings; }
    juce::String getStatusText() const { return statusLabel.getText(); }
    bool isScanRunning() const { return scanner != nullptr && scanner->isRunning(); }
    bool isRepairRunning() const noexcept { return repairsRunning > 0; }
    // How long closing waits for a running scan no one else takes before letting its thread go.
    static constexpr int scannerStopLimitMs = 3000;
    juce::ListBox& getKindList() noexcept { return kindList; }
    juce::ListBox& getFindingsList() noexcept { return findingsList; }
    // "id 7  —  detail" or "3 samples (keep 17)  —  detail".
    static juce::String rowText (const LibraryDoctorFinding&);
    juce::String kindRowText (int row) const;

    static constexpr int scopeRadioGroup = 7401;

private:
    struct KindListModel : juce::ListBoxModel
    {
        explicit KindListModel (LibraryDoctorPanel& p) : panel (p) {}
        int getNumRows() override { return LibraryDoctorFinding::kindCount + 1; }
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        void selectedRowsChanged (int lastRowSelected) override;
        LibraryDoctorPanel& panel;
    };

    struct FindingsListModel : juce::ListBoxModel
    {
        explicit FindingsListModel (LibraryDoctorPanel& p) : panel (p) {}
        int getNumRows() override { return (int) panel.filtered.size(); }
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        void selectedRowsChanged (int) override { panel.updateActionButtons(); }
        LibraryDoctorPanel& panel;
    };

    LibraryDoctorFinding* selectedFinding();
    void refreshLists();
    void setScopeTogglesEnabled();

    // The seven actions (LibraryDoctorPanelActions.cpp).
    void doReveal();
    void doAudition();
    void doLoadInBrowser();
    void doIgnore();
    void doRelink();
    void doRemoveMissing();
    void doMoveToTrash();
    // The question of a Move to Trash whose files were looked at (or why nothing may go).
    void askMoveToTrash (const TrashRecheck& plan, const juce::String& refusal, int findingId, int keep);
    void showOutcome (const juce::String& what, const RepairOutcome&);
    // A repair handed to the host: its buttons wait until it reports.
    void beginRepair (const juce::String& status);
    void endRepair();
    void hideFindingsWhere (const std::function<bool (const LibraryDoctorFinding&)>& matches);

    KindListModel kindModel { *this };
    FindingsListModel findingsModel { *this };

    juce::Label titleLabel, statusLabel;
    juce::ToggleButton currentScopeToggle { "Current scope" }, fullLibraryToggle { "Full library" };
    juce::TextButton startButton { "Start scan" }, cancelButton { "Cancel" }, closeButton { "Close" };
    double progressValue = 0.0;
    juce::ProgressBar progressBar { progressValue };
    juce::ListBox kindList { "Kinds", &kindModel }, findingsList { "Findings", &findingsModel };
    juce::TextButton revealButton { "Reveal in File Manager" }, auditionButton { "Audition" },
        loadButton { "Load in Browser" }, ignoreButton { "Ignore" }, relinkButton { "Relink..." },
        removeMissingButton { "Remove Missing" }, trashButton { "Move to Trash" };

    std::unique_ptr<LibraryDoctorScanner> scanner;
    std::vector<LibraryDoctorFinding> findings;
    std::vector<int> filtered;
    // Shown findings per kind row ("All" first), counted with the filtered list: a million
    // findings are not walked again for every paint of the kind list.
    std::array<int, LibraryDoctorFinding::kindCount + 1> kindCounts {};
    int kindFilter = 0;
    int scopeKind = 1;
    int repairsRunning = 0;
    std::unique_ptr<juce::FileChooser> relinkChooser;
    PillButtonLookAndFeel pillLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryDoctorPanel)
};
