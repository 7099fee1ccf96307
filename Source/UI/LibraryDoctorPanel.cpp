/*
 * Runs a library scan, lists what it found and offers actions on the selected finding. startScan
 * builds a fetcher for the chosen scope and gives it to the scanner with a progress and a finish
 * callback; the finish callback ends in showScanResult, which takes over the delivered list. The
 * findings list does not show that vector directly but through filtered, a list of indexes into
 * it, so rebuildFilteredList has to follow a change of findings before the rows are drawn again.
 * Button states are derived afresh from the selection and the running work by updateActionButtons.
 * The scanner can outlast the panel, which is why the callbacks hold a safe pointer and the
 * destructor has several ways to part with it.
 */
#include "LibraryDoctorPanel.h"

#include "Platform/DetachedThread.h"
#include "Platform/ThreadStopping.h"
#include "ThemeManager.h"
#include "Platform/PlatformFonts.h"

namespace
{
juce::Font plainFont (float height) { return PlatformFonts::makeFont ("Arial", height); }

// A whole library's findings (a million, each with its own id lists and text) take the
// message thread tens of milliseconds to free: a long list is freed on a thread of its own.
void freeAside (std::vector<LibraryDoctorFinding>& list)
{
    // Short lists are cheaper to free here than to start a thread for. Either way the caller's
    // vector is empty afterwards and can be filled again.
    if (list.size() < 1000)
    {
        list.clear();
        return;
    }
    // Behind a shared pointer, a copy of the closure copies a pointer and not the findings.
    auto held = std::make_shared<std::vector<LibraryDoctorFinding>> (std::move (list));
    list.clear();
    launchDetachedThread ([held = std::move (held)]() mutable { held.reset(); });
}
} // namespace

LibraryDoctorPanel::LibraryDoctorPanel()
{
    titleLabel.setText ("Library Doctor", juce::dontSendNotification);
    titleLabel.setFont (plainFont (17.0f));
    statusLabel.setText ("Idle", juce::dontSendNotification);
    statusLabel.setFont (plainFont (12.0f));

    // The shared radio group makes the two scopes exclude each other: switching one on switches
    // the other off.
    for (auto* toggle : { &currentScopeToggle, &fullLibraryToggle })
        toggle->setRadioGroupId (scopeRadioGroup);
    fullLibraryToggle.setToggleState (true, juce::dontSendNotification);

    // Components keep a plain reference to their look-and-feel and do not own it, so the
    // destructor has to take it off these same buttons. A button added here belongs in that list
    // too.
    for (auto* b : { &startButton, &cancelButton, &closeButton, &revealButton, &auditionButton, &loadButton, &ignoreButton,
                     &relinkButton, &removeMissingButton, &trashButton })
        b->setLookAndFeel (&pillLookAndFeel);

    for (auto* list : { &kindList, &findingsList })
    {
        list->setRowHeight (30);
        list->setOutlineThickness (1);
    }
    // The action buttons work on one finding, the one selectedFinding returns.
    findingsList.setMultipleSelectionEnabled (false);
    applyThemeColours();

    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &statusLabel, &currentScopeToggle, &fullLibraryToggle,
                                                             &startButton, &cancelButton, &closeButton, &progressBar, &kindList,
                                                             &findingsList, &revealButton, &auditionButton, &loadButton,
                                                             &ignoreButton, &relinkButton, &removeMissingButton, &trashButton })
        addAndMakeVisible (c);

    currentScopeToggle.onClick = [this]
    {
        scopeKind = 0;
        setScopeTogglesEnabled();
    };
    fullLibraryToggle.onClick = [this]
    {
        scopeKind = 1;
        setScopeTogglesEnabled();
    };
    startButton.onClick = [this] { startScan(); };
    cancelButton.onClick = [this] { cancelScan(); };
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    revealButton.onClick = [this] { doReveal(); };
    auditionButton.onClick = [this] { doAudition(); };
    loadButton.onClick = [this] { doLoadInBrowser(); };
    ignoreButton.onClick = [this] { doIgnore(); };
    relinkButton.onClick = [this] { doRelink(); };
    removeMissingButton.onClick = [this] { doRemoveMissing(); };
    trashButton.onClick = [this] { doMoveToTrash(); };

    // There is nothing to cancel yet; startScan and showScanResult switch this button and the
    // start button in opposite directions.
    cancelButton.setEnabled (false);
    updateActionButtons();
}

void LibraryDoctorPanel::applyThemeColours()
{
    const auto& pal = ThemeManager::current();
    titleLabel.setColour (juce::Label::textColourId, pal.text);
    statusLabel.setColour (juce::Label::textColourId, pal.stone);
    for (auto* toggle : { &currentScopeToggle, &fullLibraryToggle })
    {
        toggle->setColour (juce::ToggleButton::textColourId, pal.nearBlack);
        toggle->setColour (juce::ToggleButton::tickColourId, pal.pureBlack);
        toggle->setColour (juce::ToggleButton::tickDisabledColourId, pal.silver);
    }

    // The on and off states get the same colours, so a button's toggle state does not alter its
    // look.
    auto pill = [] (juce::TextButton& b, juce::Colour background, juce::Colour text)
    {
        b.setColour (juce::TextButton::buttonColourId, background);
        b.setColour (juce::TextButton::buttonOnColourId, background);
        b.setColour (juce::TextButton::textColourOffId, text);
        b.setColour (juce::TextButton::textColourOnId, text);
    };
    pill (startButton, pal.pureBlack, pal.bg);
    for (auto* b : { &cancelButton, &closeButton, &revealButton, &auditionButton, &loadButton, &ignoreButton,
                     &relinkButton, &removeMissingButton, &trashButton })
        pill (*b, pal.snow, pal.nearBlack);

    progressBar.setColour (juce::ProgressBar::backgroundColourId, pal.snow);
    progressBar.setColour (juce::ProgressBar::foregroundColourId, pal.nearBlack);
    for (auto* list : { &kindList, &findingsList })
    {
        list->setColour (juce::ListBox::backgroundColourId, pal.bg);
        list->setColour (juce::ListBox::outlineColourId, pal.border);
    }
    repaint();
    // The rows look up the theme's colours while painting, so they need a repaint to show a new
    // palette.
    kindList.repaint();
    findingsList.repaint();
}

LibraryDoctorPanel::~LibraryDoctorPanel()
{
    freeAside (findings);
    // Cancelling comes first, so the scan can wind down while the buttons are being detached.
    if (scanner != nullptr)
        scanner->cancel();
    // Must happen while pillLookAndFeel still exists, and before the early returns below, so that
    // each way out has done it.
    for (auto* b : { &startButton, &cancelButton, &closeButton, &revealButton, &auditionButton, &loadButton, &ignoreButton,
                     &relinkButton, &removeMissingButton, &trashButton })
        b->setLookAndFeel (nullptr);
    if (scanner == nullptr)
        return;
    // From here there are three outcomes: the owner's hook takes the scanner, the thread overruns
    // the limit and is let go, or it has stopped and just its memory is left to free.
    scanner->signalThreadShouldExit();
    // A scan in a slow file check (a network drive) ends after the close, not during it.
    if (leaveScanToEnd && leaveScanToEnd (scanner))
        return;
    // On its own the scanner's thread ends here, before the providers it calls are gone; one
    // stuck in a read is let go after a bounded wait (its providers and database are then
    // kept alive by the owner, see ThreadStopping).
    if (scanner->isThreadRunning() && ! scanner->waitForThreadToExit (scannerStopLimitMs))
    {
        ThreadStopping::stopOrAbandon (scanner, 0);
        return;
    }
    // What it read of a whole library (a million rows and paths) is freed on a thread of its
    // own: a close should not wait for that.
    std::shared_ptr<LibraryDoctorScanner> stopped (std::move (scanner));
    launchDetachedThread ([stopped = std::move (stopped)]() mutable { stopped.reset(); });
}

void LibraryDoctorPanel::setScopeTogglesEnabled()
{
    // startScan does not use this method but disables the toggles itself, since it does so before
    // the scanner has been started.
    const bool idle = ! isScanRunning();
    currentScopeToggle.setEnabled (idle);
    fullLibraryToggle.setEnabled (idle);
}

void LibraryDoctorPanel::startScan()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (database == nullptr)
    {
        statusLabel.setText ("No database", juce::dontSendNotification);
        return;
    }
    if (isScanRunning())
        return;

    // The current scope needs both currentFilter and idsForFilter. If either is unset, the scan
    // falls through to allIds, even with scopeKind at 0; with no provider at all it ends at the
    // status text below.
    LibraryDoctorScanScope scope;
    if (scopeKind == 0 && currentFilter && idsForFilter)
    {
        scope.kind = 0;
        // currentFilter is called now and its result stored in the fetcher, so the scan uses the
        // search as it stands at the start. The provider is captured by value as well, so the
        // fetcher does not reach back into the panel.
        scope.fetcher = [filter = currentFilter(), provider = idsForFilter] (const std::function<bool()>& keepGoing)
        {
            // keepGoing is passed on so that a long id query can be given up when the scan is
            // cancelled.
            const auto ids = provider (filter, keepGoing);
            return std::vector<int32_t> (ids.begin(), ids.end());
        };
    }
    else if (allIds)
    {
        scope.fetcher = [provider = allIds] (const std::function<bool()>& keepGoing)
        {
            const auto ids = provider (keepGoing);
            return std::vector<int32_t> (ids.begin(), ids.end());
        };
    }
    if (! scope.fetcher)
    {
        statusLabel.setText ("No scope fetcher", juce::dontSendNotification);
        return;
    }

    // The last scan has handed back its findings, but its thread may not have ended yet (a
    // busy machine, or what it read still being freed): it ends on a thread of its own and a
    // new scanner takes this scan. Without that hand-off the scanner's own start waits a moment.
    if (scanner != nullptr && scanner->isThreadRunning() && leaveScanToEnd)
    {
        scanner->signalThreadShouldExit();
        leaveScanToEnd (scanner);
    }
    // Null on the first scan, or after the hook above has taken the old scanner. Otherwise the
    // existing one is used again.
    if (scanner == nullptr)
        scanner = std::make_unique<LibraryDoctorScanner>();

    // The old indexes in filtered point into the list being emptied, so the rebuild must come
    // before the lists refresh and ask for rows.
    freeAside (findings);
    rebuildFilteredList();
    refreshLists();
    progressValue = 0.0;
    progressBar.repaint();
    statusLabel.setText ("Starting...", juce::dontSendNotification);
    startButton.setEnabled (false);
    cancelButton.setEnabled (true);
    currentScopeToggle.setEnabled (false);
    fullLibraryToggle.setEnabled (false);
    updateActionButtons();

    // Both callbacks can arrive after the panel has been deleted; the pointer is then null and
    // they return without touching it.
    juce::Component::SafePointer<LibraryDoctorPanel> safe (this);
    scanner->start (std::move (scope), database, host,
                    [safe] (LibraryDoctorScanProgress p)
                    {
                        auto* self = safe.getComponent();
                        if (self == nullptr)
                            return;
                        // A total of 0 would divide by zero, so it shows an empty bar. 25 of 200
                        // gives 0.125.
                        self->progressValue = p.total > 0 ? (double) p.done / (double) p.total : 0.0;
                        self->progressBar.repaint();
                        self->statusLabel.setText (p.stage + "  " + juce::String (p.done) + " / " + juce::String (p.total),
                                                   juce::dontSendNotification);
                    },
                    [safe] (std::vector<LibraryDoctorFinding> delivered, bool cancelled, juce::String failure)
                    {
                        auto* self = safe.getComponent();
                        if (self == nullptr)
                            return;
                        self->showScanResult (std::move (delivered), cancelled, failure);
                    });
}

// Common end of a scan, whether it completed, was cancelled or failed: the findings delivered so
// far are shown in each case, and the buttons go back to their idle state.
void LibraryDoctorPanel::showScanResult (std::vector<LibraryDoctorFinding> delivered, bool cancelled, const juce::String& failure)
{
    freeAside (findings);
    findings = std::move (delivered);
    rebuildFilteredList();
    kindList.updateContent();
    findingsList.updateContent();
    kindList.repaint();
    findingsList.repaint();
    progressValue = 1.0;
    progressBar.repaint();
    // A failure text wins over the cancelled flag. The number that follows is the size of the
    // whole list, hidden findings included, so it can be higher than the count in the "All" row.
    const auto outcome = failure.isNotEmpty() ? "Scan failed: " + failure + ". " : juce::String (cancelled ? "Cancelled. " : "Complete. ");
    statusLabel.setText (outcome + juce::String ((int) findings.size()) + " findings", juce::dontSendNotification);
    startButton.setEnabled (true);
    cancelButton.setEnabled (false);
    setScopeTogglesEnabled();
    updateActionButtons();
}

void LibraryDoctorPanel::cancelScan()
{
    if (scanner == nullptr)
        return;
    // This merely asks. The buttons stay as they are until the scanner's finish callback reaches
    // showScanResult.
    scanner->cancel();
    statusLabel.setText ("Cancelling...", juce::dontSendNotification);
}

void LibraryDoctorPanel::prepareForShow()
{
    // With text in the search the current scope is preselected, otherwise the full library.
    const bool search = hasSearchText && hasSearchText();
    scopeKind = search ? 0 : 1;
    // No notification is sent, so the onClick handlers do not run; that is why scopeKind is set by
    // hand above.
    currentScopeToggle.setToggleState (search, juce::dontSendNotification);
    fullLibraryToggle.setToggleState (! search, juce::dontSendNotification);
    // During a scan the progress callback owns the status text, so it is left alone. The findings
    // of the last scan are kept between showings.
    if (! isScanRunning())
        statusLabel.setText (findings.empty() ? juce::String ("Idle")
                                              : "Last scan: " + juce::String ((int) findings.size()) + " findings",
                             juce::dontSendNotification);
    updateActionButtons();
    setScopeTogglesEnabled();
}

void LibraryDoctorPanel::rebuildFilteredList()
{
    // One pass builds both the visible indexes and the counts. Slot 0 counts all findings that are
    // not hidden and slot k + 1 those of kind k; a finding of kind 2 adds to slots 0 and 3 and is
    // listed when kindFilter is 0 or 3. The counts ignore kindFilter, so picking a kind does not
    // change the numbers beside the others.
    filtered.clear();
    filtered.reserve (findings.size());
    kindCounts.fill (0);
    for (size_t i = 0; i < findings.size(); ++i)
    {
        const auto& f = findings[i];
        if (f.hidden)
            continue;
        ++kindCounts[0];
        // Keeps a kind beyond the known ones from writing past the array; it still counts under
        // "All".
        if (f.kind < LibraryDoctorFinding::kindCount)
            ++kindCounts[(size_t) f.kind + 1];
        if (kindFilter == 0 || f.kind + 1 == kindFilter)
            filtered.push_back ((int) i);
    }
}

void LibraryDoctorPanel::refreshLists()
{
    // updateContent re-reads the number of rows; the repaint is for rows whose text changed while
    // their number did not.
    kindList.updateContent();
    findingsList.updateContent();
    kindList.repaint();
    findingsList.repaint();
}

LibraryDoctorFinding* LibraryDoctorPanel::selectedFinding()
{
    // Two steps lead to the finding: with filtered holding 1 and 4, row 1 is findings[4]. No
    // selection gives row -1 and so null. The pointer reaches into the vector, so it must not be
    // kept past a change of findings.
    const int row = findingsList.getSelectedRow (0);
    if (row < 0 || row >= (int) filtered.size() || findings.empty())
        return nullptr;
    return &findings[(size_t) filtered[(size_t) row]];
}

void LibraryDoctorPanel::updateActionButtons()
{
    const auto* f = selectedFinding();
    const bool any = f != nullptr;
    // A missing file cannot be played or loaded, but it can be relinked or removed; moving to the
    // trash is offered for duplicates alone.
    const bool missing = any && f->kind == LibraryDoctorFinding::MissingFile;
    const bool duplicate = any && (f->kind == LibraryDoctorFinding::ExactDuplicate || f->kind == LibraryDoctorFinding::NearDuplicate);
    revealButton.setEnabled (any);
    auditionButton.setEnabled (any && ! missing);
    loadButton.setEnabled (any && ! missing);
    ignoreButton.setEnabled (any);
    // A running repair blocks the three repair actions, while reveal, audition, load and ignore
    // stay available.
    const bool free = ! isRepairRunning();
    relinkButton.setEnabled (missing && free);
    removeMissingButton.setEnabled (missing && free);
    trashButton.setEnabled (duplicate && free);
}

juce::String LibraryDoctorPanel::rowText (const LibraryDoctorFinding& f)
{
    juce::String text;
    // One sample reads "id 42", a group "3 samples (keep 7)". A negative keepSampleId means no
    // sample is marked to keep, and the bracket is left out.
    if (f.sampleIds.size() == 1)
        text = "id " + juce::String (f.sampleIds[0]);
    else
    {
        text = juce::String ((int) f.sampleIds.size()) + " samples";
        if (f.keepSampleId >= 0)
            text << " (keep " << f.keepSampleId << ")";
    }
    // The separator is spelled out as UTF-8 bytes and has to go through fromUTF8, since
    // juce::String expects plain ASCII from a bare literal.
    return text + juce::String::fromUTF8 ("  \xe2\x80\x94  ") + f.detail;
}

juce::String LibraryDoctorPanel::kindRowText (int row) const
{
    // Rows sit one above the kinds because row 0 is "All": row 3 shows kind 2 with the count from
    // slot 3. A row outside the array shows 0 instead of reading past it.
    const int count = row >= 0 && row < (int) kindCounts.size() ? kindCounts[(size_t) row] : 0;
    return (row == 0 ? juce::String ("All") : kindDisplayName (row - 1)) + "  (" + juce::String (count) + ")";
}

void LibraryDoctorPanel::KindListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    const auto& pal = ThemeManager::current();
    if (selected)
        g.fillAll (pal.snow);
    g.setColour (pal.nearBlack);
    g.setFont (plainFont (12.0f));
    g.drawText (panel.kindRowText (row), 12, 0, width - 12, height, juce::Justification::centredLeft, true);
}

void LibraryDoctorPanel::KindListModel::selectedRowsChanged (int row)
{
    // A cleared selection reports -1; the last filter then stays in force.
    if (row < 0)
        return;
    // The row number is the filter value, in the numbering rebuildFilteredList uses.
    panel.kindFilter = row;
    panel.rebuildFilteredList();
    panel.findingsList.updateContent();
    panel.findingsList.repaint();
    // The same selected row can now stand for another finding, or for none, so the buttons are
    // worked out again.
    panel.updateActionButtons();
}

void LibraryDoctorPanel::FindingsListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // A JUCE list box may ask to paint rows past the end of the content, and here they have no
    // index to look up.
    if (row < 0 || row >= (int) panel.filtered.size())
        return;
    const auto& f = panel.findings[(size_t) panel.filtered[(size_t) row]];
    const auto& pal = ThemeManager::current();
    if (selected)
        g.fillAll (pal.snow);
    g.setColour (pal.stone);
    g.setFont (plainFont (11.0f));
    g.drawText (kindDisplayName (f.kind), 12, 0, 160, height, juce::Justification::centredLeft, true);
    g.setColour (pal.nearBlack);
    g.setFont (plainFont (12.0f));
    // The kind's column ends at 172; taking 184 off the width leaves a 12 pixel margin on the
    // right, equal to the one on the left.
    g.drawText (rowText (f), 172, 0, width - 184, height, juce::Justification::centredLeft, true);
}

void LibraryDoctorPanel::paint (juce::Graphics& g)
{
    const auto& pal = ThemeManager::current();
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (pal.bg);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 12.0f);
    g.setColour (pal.border);
    // The half pixel inset keeps the 1 pixel outline wholly inside the bounds, where it is not
    // clipped.
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f), 12.0f, 1.0f);
    const int ruleWidth = std::max (0, getWidth() - 32);
    g.fillRect (16, 80, ruleWidth, 1);
    // Tied to the numbers in resized: 16 margin, 36 button strip and 4 gap make 56, so in a panel
    // 400 high the rule is at 344, right where the lists end. Change them together.
    g.fillRect (16, std::max (0, getHeight() - 32) - 24, ruleWidth, 1);
}

void LibraryDoctorPanel::resized()
{
    auto area = getLocalBounds().reduced (16);
    area.setSize (std::max (0, area.getWidth()), std::max (0, area.getHeight()));

    auto top = area.removeFromTop (28);
    titleLabel.setBounds (top.removeFromLeft (180));
    // Taken from the right edge inwards, so the order on screen is start, cancel, close.
    closeButton.setBounds (top.removeFromRight (70).reduced (2, 0));
    cancelButton.setBounds (top.removeFromRight (80).reduced (2, 0));
    startButton.setBounds (top.removeFromRight (100).reduced (2, 0));

    auto scope = area.removeFromTop (32);
    currentScopeToggle.setBounds (scope.removeFromLeft (150));
    fullLibraryToggle.setBounds (scope.removeFromLeft (150));
    // The status text gets whatever width the two toggles leave.
    statusLabel.setBounds (scope);

    area.removeFromTop (4);
    progressBar.setBounds (area.removeFromTop (20));
    area.removeFromTop (4);

    auto bottom = area.removeFromBottom (36).reduced (0, 4);
    // Seven buttons have six gaps of 6 pixels between them, hence the 36. A panel 768 wide leaves
    // 736 inside the margins and gives buttons of 100. Adding a button changes both numbers.
    const int buttonWidth = std::max (0, (bottom.getWidth() - 36) / 7);
    for (auto* b : { &revealButton, &auditionButton, &loadButton, &ignoreButton, &relinkButton, &removeMissingButton, &trashButton })
    {
        b->setBounds (bottom.removeFromLeft (buttonWidth));
        bottom.removeFromLeft (6);
    }
    area.removeFromBottom (4);

    kindList.setBounds (area.removeFromLeft (220));
    area.removeFromLeft (16);
    // The findings get all the remaining width, so they are what grows with the panel while the
    // kind list stays at 220.
    findingsList.setBounds (area);
}
