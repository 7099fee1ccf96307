/*
 * Collects format, rate, depth and folder for a batch export, runs it in a BatchExportJob and
 * reports the result. The dialog moves forward through three phases, settings, running and
 * summary, and layoutForPhase applies the current one to the controls and the height. The folder
 * candidates are looked at separately, and the answer lands in destination and
 * destinationIsFolder. startExport builds the job, whose callbacks lead to handleProgress and
 * handleFinished and are dropped once the dialog is gone. launch puts the dialog in a modal window
 * that refuses to close while the job runs.
 */
#include "BatchExportDialog.h"

#include "Platform/EndOnItsOwn.h"
#include "Platform/ThreadStopping.h"
#include "ExportDefaults.h"

#include "ThemeManager.h"
#include "UiSymbols.h"
#include "Database/DatabaseManager.h"
#include "Platform/DesktopLauncher.h"
#include "Platform/DetachedThread.h"


namespace
{
constexpr int dialogWidth = 560;

// An id is the setting's value plus one, because a ComboBox uses id 0 for "nothing selected". So
// 44101 stands for 44100 Hz, 25 for 24 bits, and 1 for value 0, which keeps the source's own.
// settingsFromIds takes the one off again.
struct ComboItem
{
    const char* text;
    int id;
};

const ComboItem formatItems[] = { { "Same as Source", 1 }, { "WAV", 2 }, { "AIFF", 3 }, { "FLAC", 4 }, { "Ogg Vorbis", 5 } };
const ComboItem rateItems[] = { { "Same as Source", 1 }, { "44.1 kHz", 44101 }, { "48 kHz", 48001 },
                                { "88.2 kHz", 88201 }, { "96 kHz", 96001 } };
// 32-bit float needs an id of its own beside 33, so it travels as 34 and reaches the job as depth
// 33.
const ComboItem depthItems[] = { { "Same as Source", 1 }, { "16-bit", 17 }, { "24-bit", 25 }, { "32-bit", 33 },
                                 { "32-bit float", 34 } };

// launch copies this state to the dialog's window; an ordinary modal window could open hidden
// behind one that is kept on top.
bool anyWindowAlwaysOnTop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->isAlwaysOnTop())
            return true;
    return false;
}

// Its close button is ignored while the export runs; Escape is never mapped to it.
class Window : public juce::DialogWindow
{
public:
    // Put on the desktop only once it has its title bar, content and size: each of those
    // changes on a window already there makes a new one, and on a busy machine the window
    // manager's late answer for a passing one could leave the dialog at 128 x 128.
    Window() : juce::DialogWindow ("Batch Export", ThemeManager::current().bg, false, false, 1.0f) {}

    // Ending the modal state also deletes the window and the dialog in it, since launch asked for
    // deletion on dismissal. The veto is asked at each press because the phase changes while the
    // window is open.
    void closeButtonPressed() override
    {
        if (closeVeto && closeVeto())
            return;
        exitModalState (0);
        setVisible (false);
    }

    // Returns true to keep the window open; when left empty, closing is allowed.
    std::function<bool()> closeVeto;
};
} // namespace

//==============================================================================
BatchExportDialog::ComboLNF::ComboLNF()
{
    // The colours are copied here once, so a dialog already open keeps the palette it started
    // with.
    const auto& p = ThemeManager::current();
    setColour (juce::ComboBox::backgroundColourId, p.snow);
    setColour (juce::ComboBox::buttonColourId, p.snow);
    setColour (juce::ComboBox::textColourId, p.nearBlack);
    setColour (juce::ComboBox::arrowColourId, p.nearBlack);
    setColour (juce::ComboBox::outlineColourId, p.border);
    setColour (juce::ComboBox::focusedOutlineColourId, p.border);
    setColour (juce::PopupMenu::backgroundColourId, p.snow);
    setColour (juce::PopupMenu::textColourId, p.nearBlack);
    setColour (juce::PopupMenu::headerTextColourId, p.nearBlack);
    setColour (juce::PopupMenu::highlightedTextColourId, p.nearBlack);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, ThemeManager::contrastFill (p.bg));
}

juce::Font BatchExportDialog::ComboLNF::getComboBoxFont (juce::ComboBox&) { return juce::Font (12.0f); }
juce::Font BatchExportDialog::ComboLNF::getPopupMenuFont() { return juce::Font (12.0f); }

//==============================================================================
BatchExportDialog::StartValues BatchExportDialog::startValuesFor (int exportBitDepth, double exportSampleRate,
                                                                  int exportChannels,
                                                                  const juce::String& defaultExportFolder,
                                                                  double deviceSampleRate)
{
    // Only an absolute path may be turned into a juce::File. Whether the folder exists is not
    // checked here, as that could wait on a slow drive; an empty or relative setting leaves the
    // list empty.
    StartValues v;
    if (juce::File::isAbsolutePath (defaultExportFolder))
        v.folders.add (juce::File (defaultExportFolder));

    v.bitDepth = ExportDefaults::bitDepth (exportBitDepth);
    v.sampleRate = ExportDefaults::sampleRate (exportSampleRate, deviceSampleRate);
    v.numChannels = exportChannels;
    return v;
}

// Returns the first candidate that is an existing folder, with true. When none is, it returns the
// last one tried with false, so there is still a path to show but it is not marked as a folder. It
// reads the disk and may block.
std::pair<juce::File, bool> BatchExportDialog::firstFolderOf (const juce::Array<juce::File>& folders, bool thenDesktopOrHome)
{
    auto tried = folders;
    // Where the desktop is comes from a file in the home folder: read here too.
    if (thenDesktopOrHome)
        tried.addArray ({ juce::File::getSpecialLocation (juce::File::userDesktopDirectory),
                          juce::File::getSpecialLocation (juce::File::userHomeDirectory) });
    // A default juce::File has an empty path and is passed over.
    for (const auto& folder : tried)
        if (folder.getFullPathName().isNotEmpty() && folder.isDirectory())
            return { folder, true };
    return { tried.isEmpty() ? juce::File() : tried.getLast(), false };
}

//==============================================================================
BatchExportDialog::BatchExportDialog (DatabaseManager& db, juce::AudioFormatManager& formatManager, BatchExportJob::SharedIds ids,
                                      juce::Array<juce::File> destinations, int depth, double rate, int channels,
                                      std::shared_ptr<BackgroundWorkGuard> guard, bool thenDesktopOrHome)
    : workGuard (std::move (guard)),
      database (db),
      formats (formatManager),
      sampleIds (ids != nullptr ? std::move (ids) : std::make_shared<const std::vector<int>>()),
      bitDepth (depth),
      sampleRate (rate),
      numChannels (channels),
      destination (destinations.isEmpty() ? juce::File() : destinations.getFirst()),
      totalCount ((int) sampleIds->size())
{
    revealFolder = [] (const juce::File& f)
    {
        // It looks at the folder first; the drive may have gone to sleep since the export.
        launchDetachedThread ([f] { DesktopLauncher::revealInFileManager (f); });
    };
    const auto& p = ThemeManager::current();

    // A null id list was replaced by an empty one above, so the pointer can be followed here and
    // wherever else it is used.
    const int n = (int) sampleIds->size();
    titleLabel.setText ("Export " + juce::String (n) + " selected sample" + (n == 1 ? "" : "s"), juce::dontSendNotification);
    titleLabel.setFont (juce::Font (15.0f, juce::Font::bold));
    // The window's background is the palette's bg, so the text takes the palette's ink
    // (the shared default text colour can be light).
    titleLabel.setColour (juce::Label::textColourId, p.nearBlack);
    addAndMakeVisible (titleLabel);

    // Shows the first candidate before anything is known about it; the look started at the end of
    // this constructor may replace it.
    showDestination();
    destinationLabel.setFont (juce::Font (13.0f));
    destinationLabel.setColour (juce::Label::backgroundColourId, p.snow);
    destinationLabel.setColour (juce::Label::outlineColourId, p.border);
    destinationLabel.setColour (juce::Label::textColourId, p.nearBlack);
    destinationLabel.setBorderSize ({ 4, 8, 4, 8 });
    // Long paths are squeezed to as little as half width before they are cut short.
    destinationLabel.setMinimumHorizontalScale (0.5f);
    addAndMakeVisible (destinationLabel);

    chooseButton.onClick = [this] { chooseDestination(); };
    addAndMakeVisible (chooseButton);

    summaryLabel.setColour (juce::Label::textColourId, p.stone);
    addAndMakeVisible (summaryLabel);

    openWhenDoneToggle.setToggleState (true, juce::dontSendNotification);
    openWhenDoneToggle.setColour (juce::ToggleButton::textColourId, p.nearBlack);
    openWhenDoneToggle.setColour (juce::ToggleButton::tickColourId, p.nearBlack);
    openWhenDoneToggle.setColour (juce::ToggleButton::tickDisabledColourId, p.stone);
    addAndMakeVisible (openWhenDoneToggle);

    progressBar.setPercentageDisplay (true);
    // addChildComponent adds it hidden; layoutForPhase shows it when its phase comes. The status
    // line and the results work the same way.
    addChildComponent (progressBar);

    statusLabel.setColour (juce::Label::textColourId, p.stone);
    statusLabel.setMinimumHorizontalScale (0.5f);
    addChildComponent (statusLabel);

    resultsEditor.setMultiLine (true, true);
    resultsEditor.setReadOnly (true);
    resultsEditor.setScrollbarsShown (true);
    resultsEditor.setColour (juce::TextEditor::backgroundColourId, p.snow);
    resultsEditor.setColour (juce::TextEditor::outlineColourId, p.border);
    addChildComponent (resultsEditor);

    startButton.setColour (juce::TextButton::buttonColourId, p.nearBlack);
    startButton.setColour (juce::TextButton::buttonOnColourId, p.pureBlack);
    startButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    startButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    startButton.onClick = [this] { startExport(); };
    addAndMakeVisible (startButton);

    cancelButton.setColour (juce::TextButton::buttonColourId, p.snow);
    cancelButton.setColour (juce::TextButton::textColourOffId, p.nearBlack);
    cancelButton.onClick = [this] { cancelPressed(); };
    addAndMakeVisible (cancelButton);

    // The combos must be filled and selected before refreshSummary reads their ids.
    buildSettingsCombos();
    setSize (dialogWidth, 360);
    // The initial selections were made without notification, so onChange has not run and the
    // summary needs this call.
    refreshSummary();
    layoutForPhase();
    // Comes last because it moves the list away, and because its answer updates the label and
    // buttons set up above.
    lookAtDestinations (std::move (destinations), thenDesktopOrHome);
}

void BatchExportDialog::lookAtDestinations (juce::Array<juce::File> destinations, bool thenDesktopOrHome)
{
    // With no candidates and no fallback the answer could only be an empty path.
    if (destinations.isEmpty() && ! thenDesktopOrHome)
        return;
    juce::Component::SafePointer<BatchExportDialog> safe (this);
    // The first function reads the disk and captures plain copies only, so it does not depend on
    // the dialog living on. The second one touches the dialog and goes through the SafePointer.
    destinationLook.run<std::pair<juce::File, bool>> (workGuard,
                                                      [destinations, thenDesktopOrHome]
                                                      { return firstFolderOf (destinations, thenDesktopOrHome); },
                                                      [safe] (std::pair<juce::File, bool> found)
                                                      {
                                                          auto* self = safe.getComponent();
                                                          // An answer that comes after the start is ignored:
                                                          // the job already has its folder, and the label and
                                                          // the later reveal must go on naming that same one.
                                                          if (self == nullptr || self->phase != settingsPhase)
                                                              return;
                                                          self->destination = found.first;
                                                          self->destinationIsFolder = found.second;
                                                          self->showDestination();
                                                          self->layoutForPhase();
                                                      });
}

void BatchExportDialog::showDestination()
{
    destinationLabel.setText (destination.getFullPathName().isEmpty() ? juce::String ("(No folder chosen)")
                                                                      : destination.getFullPathName(),
                              juce::dontSendNotification);
}

BatchExportDialog::~BatchExportDialog()
{
    // comboLookAndFeel is a member of this dialog, so the combos let go of it before the members
    // are destroyed.
    for (auto* combo : { &formatCombo, &sampleRateCombo, &bitDepthCombo })
        combo->setLookAndFeel (nullptr);
    if (job != nullptr)
    {
        // Both stop signals are set before the job is handed over or waited for, so a job that
        // outlives the dialog has already been told to end.
        job->cancelRequested = true;
        job->signalThreadShouldExit();
        // One still at work (stuck in a read of a slow drive, say) ends on a thread of its
        // own under the guard, so the close returns at once. Without a guard, or once the
        // guard shuts down, it is waited for here; never killed: one stuck is let go.
        const bool left = ! job->isThreadRunning() || (workGuard != nullptr && EndOnItsOwn::leave (job, workGuard));
        // left is true when the thread had already ended or the guard took the job over; only
        // otherwise is there a wait, bounded by jobStopLimitMs.
        if (! left)
            ThreadStopping::stopOrAbandon (job, jobStopLimitMs);
        job.reset();
    }
    chooser.reset();
}

void BatchExportDialog::buildSettingsCombos()
{
    const auto& p = ThemeManager::current();
    // items is taken as a reference to the array, which keeps its length, so the same lambda
    // serves lists of different sizes.
    const auto setUp = [&] (juce::Label& label, const char* text, juce::ComboBox& combo, const auto& items)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (juce::Font (13.0f));
        label.setColour (juce::Label::textColourId, p.nearBlack);
        addAndMakeVisible (label);
        for (const auto& item : items)
            combo.addItem (item.text, item.id);
        // Has to be undone in the destructor for each combo set up here; a new combo must be added
        // to the list there.
        combo.setLookAndFeel (&comboLookAndFeel);
        combo.onChange = [this] { refreshSummary(); };
        addAndMakeVisible (combo);
    };
    setUp (formatLabel, "Format", formatCombo, formatItems);
    setUp (sampleRateLabel, "Sample Rate", sampleRateCombo, rateItems);
    setUp (bitDepthLabel, "Bit Depth", bitDepthCombo, depthItems);

    // Id 2 is WAV.
    formatCombo.setSelectedId (2, juce::dontSendNotification);
    // 48000 selects id 48001. A rate without an item, such as 22050, falls back to "Same as
    // Source" instead of leaving the box blank.
    const bool knownRate = sampleRate == 44100.0 || sampleRate == 48000.0 || sampleRate == 88200.0 || sampleRate == 96000.0;
    sampleRateCombo.setSelectedId (knownRate ? (int) sampleRate + 1 : 1, juce::dontSendNotification);
    // Depths follow the same scheme: 24 selects id 25, and one not named here selects id 1.
    const bool knownDepth = bitDepth == 16 || bitDepth == 24 || bitDepth == 32;
    bitDepthCombo.setSelectedId (knownDepth ? bitDepth + 1 : 1, juce::dontSendNotification);
}

void BatchExportDialog::refreshSummary()
{
    summaryLabel.setText (formatSummaryString (formatCombo.getSelectedId(), bitDepthCombo.getSelectedId(),
                                               sampleRateCombo.getSelectedId(), numChannels),
                          juce::dontSendNotification);
}

//==============================================================================
juce::String BatchExportDialog::formatSummaryString (int formatId, int bitDepthId, int sampleRateId, int channels)
{
    // Works on combo ids, not on values: 2, 25, 48001 and 2 channels give "WAV  -  24-bit  -
    // 48000 Hz  -  stereo".
    juce::StringArray parts;
    switch (formatId)
    {
        case 1: parts.add ("Same as Source"); break;
        case 3: parts.add ("AIFF"); break;
        case 4: parts.add ("FLAC"); break;
        case 5: parts.add ("Ogg Vorbis"); break;
        default: parts.add ("WAV"); break;
    }

    // Float has to be tested first, or the general rule below would show id 34 as "33-bit".
    if (bitDepthId == 34)
        parts.add ("32-bit float");
    else if (bitDepthId > 1)
        parts.add (juce::String (bitDepthId - 1) + "-bit");
    else
        parts.add ("Original bit depth");

    // Id 0 (no selection) and id 1 both end up as 0 and read "Original SR".
    const int rate = sampleRateId > 0 ? sampleRateId - 1 : 0;
    parts.add (rate > 0 ? juce::String (rate) + " Hz" : juce::String ("Original SR"));

    if (channels < 1)
        parts.add ("Original channels");
    else if (channels == 1)
        parts.add ("mono");
    else if (channels == 2)
        parts.add ("stereo");
    else
        parts.add (juce::String (channels) + " ch");

    return parts.joinIntoString ("  -  ");
}

BatchExportSettings BatchExportDialog::settingsFromIds (int formatId, int bitDepthId, int sampleRateId, int channels)
{
    // Takes off the one that the ids carry: 3, 17 and 44101 become format 2, 16 bits and 44100.0
    // Hz. With nothing selected the format falls back to 1, the value for WAV, while depth and
    // rate become 0 and keep the source's. The channel count has no combo and passes through
    // unchanged.
    BatchExportSettings s;
    s.format = formatId > 0 ? formatId - 1 : 1;
    s.bitDepth = bitDepthId > 0 ? bitDepthId - 1 : 0;
    s.sampleRate = sampleRateId > 0 ? (double) (sampleRateId - 1) : 0.0;
    s.numChannels = channels;
    return s;
}

juce::String BatchExportDialog::formatProgress (int done, int total, const BatchExportJob::ItemResult& item)
{
    // Third of ten with its file absent reads "3 / 10", a middle dot, then "missing: " and the
    // file name.
    juce::String text = juce::String (done) + " / " + juce::String (total) + "  " + UiSymbols::middleDot() + "  ";
    switch (item.status)
    {
        case BatchExportJob::ItemResult::Exported: text << item.fileName; break;
        case BatchExportJob::ItemResult::Missing: text << "missing: " << item.fileName; break;
        case BatchExportJob::ItemResult::Failed: text << "failed: " << item.fileName; break;
        case BatchExportJob::ItemResult::Cancelled: text << "cancelled"; break;
        default: break;
    }
    return text;
}

juce::String BatchExportDialog::formatReport (const BatchExportJob::Summary& summary)
{
    const auto dot = "  " + UiSymbols::middleDot() + "  ";
    juce::String text = "Exported " + juce::String (summary.exported) + dot + "Failed " + juce::String (summary.failed)
                        + dot + "Missing " + juce::String (summary.missing) + dot + "Cancelled "
                        + juce::String (summary.cancelled) + "\n\n";

    // A single item with another status is enough to switch from the short sentence to the list
    // below.
    const bool allFine = std::all_of (summary.items.begin(), summary.items.end(),
                                      [] (const auto& item) { return item.status == BatchExportJob::ItemResult::Exported; });
    if (allFine)
        return text + "All files exported successfully.\n";

    // Lists only what did not export, one line each: the status in brackets, the file name and,
    // when there is one, the message after a dash.
    for (const auto& item : summary.items)
    {
        if (item.status == BatchExportJob::ItemResult::Exported)
            continue;
        const char* label = "?";
        switch (item.status)
        {
            case BatchExportJob::ItemResult::Missing: label = "MISSING"; break;
            case BatchExportJob::ItemResult::Failed: label = "FAILED"; break;
            case BatchExportJob::ItemResult::Cancelled: label = "CANCELLED"; break;
            default: break;
        }
        text << "[" << label << "] " << item.fileName;
        if (item.message.isNotEmpty())
            text << " " + UiSymbols::emDash() + " " << item.message;
        text << "\n";
    }
    return text;
}

//==============================================================================
void BatchExportDialog::chooseDestination()
{
    // Browsing starts in the current folder if it can be used, otherwise on the desktop.
    const auto start = hasUsableDestination() ? destination
                                              : juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    // Kept in a member because launchAsync returns at once and the chooser must live until the
    // user answers.
    chooser = std::make_unique<juce::FileChooser> ("Choose Export Folder", start, juce::String());
    juce::Component::SafePointer<BatchExportDialog> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [safe] (const juce::FileChooser& fc)
                          {
                              if (auto* self = safe.getComponent())
                                  self->destinationChosen (fc.getResult());
                          });
}

void BatchExportDialog::destinationChosen (const juce::File& result)
{
    // Cancelling the chooser gives an empty path; the present destination then stays.
    if (result.getFullPathName().isEmpty() || ! result.isDirectory())
        return;
    // The user's choice stands over what the first look finds.
    destinationLook.forget();
    destination = result;
    destinationIsFolder = true;
    showDestination();
    layoutForPhase();
}

void BatchExportDialog::startExport()
{
    // The phase test keeps a second call from replacing a job that is still running.
    if (phase != settingsPhase || ! hasUsableDestination() || sampleIds->empty())
        return;

    // The choices are copied into a value here, so the job does not depend on the combos
    // afterwards.
    const auto settings = settingsFromIds (formatCombo.getSelectedId(), bitDepthCombo.getSelectedId(),
                                           sampleRateCombo.getSelectedId(), numChannels);
    job.reset();
    job = std::make_unique<BatchExportJob> (database, formats, sampleIds, destination, settings);
    // The guard, the edit state source and both callbacks must be in place before startThread,
    // since the job may use them from its own thread as soon as it runs.
    job->workGuard = workGuard;
    job->editStateFor = editStateFor;

    // The callbacks hold a weak pointer because the job can outlive the dialog, as the destructor
    // shows. They change components, so they have to arrive on the message thread.
    juce::Component::SafePointer<BatchExportDialog> safe (this);
    job->onProgress = [safe] (int done, int total, const BatchExportJob::ItemResult& item)
    {
        if (auto* self = safe.getComponent())
            self->handleProgress (done, total, item);
    };
    job->onFinished = [safe] (const BatchExportJob::Summary& summary)
    {
        if (auto* self = safe.getComponent())
            self->handleFinished (summary);
    };

    // The phase and counters are reset before the thread starts, so the first progress report
    // builds on clean values.
    phase = runningPhase;
    progress = 0.0;
    doneCount = 0;
    statusLabel.setText ("Starting" + UiSymbols::ellipsis(), juce::dontSendNotification);
    job->startThread();
    layoutForPhase();
}

void BatchExportDialog::handleProgress (int done, int total, const BatchExportJob::ItemResult& item)
{
    doneCount = done;
    totalCount = total;
    // The bar takes a fraction from 0 to 1: 3 of 12 gives 0.25. A total below 1 would otherwise
    // divide by zero.
    progress = total < 1 ? 0.0 : (double) done / (double) total;
    statusLabel.setText (formatProgress (done, total, item), juce::dontSendNotification);
}

void BatchExportDialog::handleFinished (const BatchExportJob::Summary& summary)
{
    lastSummary = summary;
    phase = summaryPhase;
    resultsEditor.setText (formatReport (summary), false);
    // cancelPressed may have disabled this button during the run; it now serves as Close and has
    // to work again.
    cancelButton.setEnabled (true);
    layoutForPhase();

    // The folder is shown only if at least one file was written; a run that failed or was
    // cancelled before that opens nothing.
    if (openWhenDoneToggle.getToggleState() && summary.exported > 0 && hasUsableDestination() && revealFolder)
        revealFolder (destination);
}

void BatchExportDialog::cancelPressed()
{
    // While running, this only asks the job to stop. The dialog stays until onFinished brings the
    // summary, which then also counts the cancelled items. In the other phases the same button
    // closes the window.
    if (phase == runningPhase)
    {
        if (job != nullptr)
            job->cancelRequested = true;
        // Shows that the request was taken and prevents repeated presses; handleFinished enables
        // it again.
        cancelButton.setEnabled (false);
        statusLabel.setText ("Cancelling" + UiSymbols::ellipsis(), juce::dontSendNotification);
        return;
    }
    // Without a DialogWindow around it, as when the component is used by itself, nothing happens.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
}

//==============================================================================
void BatchExportDialog::layoutForPhase()
{
    const bool editable = phase == settingsPhase;
    // The casts give the braced list one common element type, which the loop needs to deduce it.
    for (juce::Component* c : { (juce::Component*) &formatCombo, (juce::Component*) &sampleRateCombo,
                                (juce::Component*) &bitDepthCombo, (juce::Component*) &chooseButton,
                                (juce::Component*) &openWhenDoneToggle })
        c->setEnabled (editable);

    startButton.setVisible (phase != summaryPhase);
    // Start needs all three: the settings phase, a usable folder and at least one sample. Whatever
    // changes one of them has to call layoutForPhase.
    startButton.setEnabled (editable && hasUsableDestination() && totalCount > 0);
    cancelButton.setButtonText (phase == summaryPhase ? "Close" : "Cancel");
    progressBar.setVisible (phase == runningPhase);
    statusLabel.setVisible (phase == runningPhase);
    resultsEditor.setVisible (phase == summaryPhase);

    // Running needs extra room for the bar and status line, the summary for the report.
    const int height = phase == runningPhase ? 420 : phase == summaryPhase ? 560 : 360;
    if (getWidth() != dialogWidth || getHeight() != height)
        setSize (dialogWidth, height);
    // setSize triggers a layout only when the size really changes, yet the rows depend on the
    // phase too, so the layout is run here in any case.
    resized();
    repaint();
}

void BatchExportDialog::resized()
{
    auto area = getLocalBounds().reduced (16);
    auto buttons = area.removeFromBottom (juce::jmin (32, area.getHeight()));
    // Start's place is reserved even when it is hidden in the summary, so the Close button does
    // not jump sideways.
    const auto startArea = buttons.removeFromRight (140);
    startButton.setBounds (startArea);
    buttons.removeFromRight (12);
    cancelButton.setBounds (buttons.removeFromRight (110));

    // The rows take the whole inner area: the buttons sit over what is left at the bottom.
    area = getLocalBounds().reduced (16);
    // Never takes more than is left, so in a very small area the lower rows shrink to nothing
    // instead of running out of it. Calls whose result is unused are the gaps between rows.
    const auto take = [&area] (int h) { return area.removeFromTop (juce::jmin (h, area.getHeight())); };

    titleLabel.setBounds (take (24));
    take (10);
    const auto settingRow = [&] (juce::Label& label, juce::ComboBox& combo)
    {
        // Of the 528 px inside the margins, the label takes 110, the gap 8 and the combo the
        // remaining 410.
        auto row = take (28);
        label.setBounds (row.removeFromLeft (110));
        row.removeFromLeft (8);
        combo.setBounds (row);
    };
    settingRow (formatLabel, formatCombo);
    take (6);
    settingRow (sampleRateLabel, sampleRateCombo);
    take (6);
    settingRow (bitDepthLabel, bitDepthCombo);
    take (10);
    {
        auto row = take (28);
        // The button is cut off first so that the path gets all the remaining width.
        chooseButton.setBounds (row.removeFromRight (96));
        row.removeFromRight (8);
        destinationLabel.setBounds (row);
    }
    take (6);
    summaryLabel.setBounds (take (20));
    take (6);
    openWhenDoneToggle.setBounds (take (22));
    take (8);

    if (phase == runningPhase)
    {
        progressBar.setBounds (take (20));
        take (4);
        statusLabel.setBounds (take (18));
    }
    else if (phase == summaryPhase)
    {
        // Keeps 44 px free for the 32 px buttons and a 12 px gap. At the summary height of 560 the
        // rows above use 230 of 528 px, which leaves 298 and makes the report 254 px high. It asks
        // for at least 60 px but gets no more than there is.
        const int left = area.getHeight();
        resultsEditor.setBounds (take (juce::jmin (left, juce::jmax (left - 44, 60))));
    }
}

//==============================================================================
void BatchExportDialog::launch (DatabaseManager& database, juce::AudioFormatManager& formats, BatchExportJob::SharedIds ids,
                                juce::Array<juce::File> destinations, int bitDepth, double sampleRate, int numChannels,
                                std::shared_ptr<BackgroundWorkGuard> workGuard,
                                std::function<SampleEditStateRepository::EditState (int)> editStateFor)
{
    // The final true adds the desktop and home folders as fallbacks after the given destinations.
    auto dialog = std::make_unique<BatchExportDialog> (database, formats, std::move (ids), std::move (destinations), bitDepth,
                                                       sampleRate, numChannels, std::move (workGuard), true);
    // Must be set before the user can press Start, because startExport copies it into the job.
    dialog->editStateFor = std::move (editStateFor);
    // Taken while the unique_ptr still holds the dialog; the veto uses it after ownership has
    // passed to the window.
    juce::Component::SafePointer<BatchExportDialog> safe (dialog.get());

    auto* window = new Window();
    window->closeVeto = [safe] { return safe != nullptr && safe->getPhase() == runningPhase; };
    window->setUsingNativeTitleBar (true);
    // The window now owns the dialog. The true makes it fit the content and follow its later size
    // changes, which is how layoutForPhase's heights reach the window.
    window->setContentOwned (dialog.release(), true);
    window->setResizable (false, false);
    // Comes after the content is set, because only then does the window have its real size.
    window->centreWithSize (window->getWidth(), window->getHeight());
    window->setAlwaysOnTop (anyWindowAlwaysOnTop());
    window->addToDesktop();
    window->setVisible (true);
    // The last argument deletes the window when its modal state ends, and the dialog with it, so
    // the plain new above needs no matching delete.
    window->enterModalState (true, nullptr, true);
}
