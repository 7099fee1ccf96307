// The library doctor's panel in a window of its own over a temporary library: scope, scan,
// the kind and findings lists, which actions each finding allows, and the repairs with their
// confirmations, pressed as a user would. Repairs hide a finding only when they succeeded.
#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseManager.h"
#include "Support/AudioFixtures.h"
#include "Support/DoctorFixture.h"
#include "Support/WindowDriver.h"
#include "UI/LibraryDoctorPanel.h"

#include <utility>

#include <gtest/gtest.h>

using namespace velto::test;
using Outcome = LibraryDoctorPanel::RepairOutcome;

namespace
{
struct Doctor
{
    Doctor()
    {
        for (const auto& p : writeDoctorLibrary (folder, database))
            ids.push_back (*database.getSampleIdByFilepath (p));

        panel.database = &database;
        panel.host = &hostComponent;
        panel.allIds = [this] (const std::function<bool()>& keepGoing) { return database.queries.queryIds ({}, keepGoing); };
        panel.onMoveToTrash = [this] (TrashRecheck plan, std::function<void (Outcome)> done)
        {
            std::vector<int> i;
            std::vector<juce::File> f;
            for (const auto& c : plan.candidates)
            {
                i.push_back (c.sampleId);
                f.push_back (c.file);
            }
            trashed.push_back ({ i, f });
            done (trashOutcome);
        };
        panel.onRemoveMissing = [this] (std::vector<int> i, std::vector<juce::String> seen, std::function<void (Outcome)> done)
        {
            removed.push_back (i);
            seenPaths.push_back (seen);
            pending = [this, done] { done (removeOutcome); };
            if (! holdRepairs)
                std::exchange (pending, nullptr)();
        };
        panel.onRelink = [this] (int id, juce::String seen, juce::File f, std::function<void (Outcome)> done)
        {
            relinked.push_back ({ id, f });
            seenPaths.push_back ({ seen });
            pending = [this, done] { done (relinkOutcome); };
            if (! holdRepairs)
                std::exchange (pending, nullptr)();
        };
        panel.chooseReplacement = [this] (int, std::function<void (juce::File)> done) { done (replacement); };
        panel.setSize (1000, 640);
        window.setContentNonOwned (&panel, true);
        window.centreWithSize (panel.getWidth(), panel.getHeight());
        window.addToDesktop();
        window.setVisible (true);
        WindowDriver::bringToFront (window);
    }

    bool scan()
    {
        ui.click (*ui.findButton (panel, "Start scan"));
        return ui.waitUntil ([this] { return panel.getStatusText().startsWith ("Complete."); }, 10000);
    }

    // Selects the first finding of a kind through the kind list.
    void selectKind (int kind)
    {
        auto& kinds = panel.getKindList();
        ui.click (*kinds.getViewport()->getViewedComponent(), kinds.getRowPosition (kind + 1, false).getCentre());
        auto& list = panel.getFindingsList();
        ui.click (*list.getViewport()->getViewedComponent(), list.getRowPosition (0, false).getCentre());
    }

    juce::Button& button (const juce::String& text) { return *WindowDriver::findButton (panel, text); }

    WindowDriver ui { { 880, 900, false, false } };
    juce::File folder = makeTempFolder ("doctor-panel");
    DatabaseManager database { folder.getChildFile ("library.db") };
    std::vector<int> ids;
    juce::Component hostComponent;
    LibraryDoctorPanel panel;
    juce::DocumentWindow window { "Library Doctor", juce::Colours::white, juce::DocumentWindow::closeButton, false };

    std::vector<std::pair<std::vector<int>, std::vector<juce::File>>> trashed;
    std::vector<std::vector<int>> removed;
    std::vector<std::pair<int, juce::File>> relinked;
    std::vector<std::vector<juce::String>> seenPaths;
    // Held: the repair reports only when the test lets it.
    bool holdRepairs = false;
    std::function<void()> pending;
    Outcome trashOutcome { 1, 0, {} }, removeOutcome { 1, 0, {} }, relinkOutcome { 1, 0, {} };
    juce::File replacement;
};
} // namespace

TEST (UILibraryDoctorPanel, RowTexts)
{
    LibraryDoctorFinding one;
    one.sampleIds = { 5 };
    one.keepSampleId = 5;
    one.detail = "Key not detected";
    LibraryDoctorFinding group;
    group.sampleIds = { 17, 18, 19 };
    group.keepSampleId = 17;
    group.detail = "d";
    LibraryDoctorFinding noKeep = group;
    noKeep.keepSampleId = -1;
    const auto dash = juce::String::fromUTF8 ("  \xe2\x80\x94  ");
    EXPECT_EQ (LibraryDoctorPanel::rowText (one), "id 5" + dash + "Key not detected");
    EXPECT_EQ (LibraryDoctorPanel::rowText (group), "3 samples (keep 17)" + dash + "d");
    EXPECT_EQ (LibraryDoctorPanel::rowText (noKeep), "3 samples" + dash + "d");
}

TEST (UILibraryDoctorPanelGui, ScanListsFindingsAndEnablesTheirActions)
{
    Doctor d;
    EXPECT_EQ (d.panel.getStatusText(), "Idle");
    ASSERT_TRUE (d.scan());
    // A missing file and one duplicate pair.
    EXPECT_EQ (d.panel.kindRowText (0), "All  (2)");
    EXPECT_EQ (d.panel.kindRowText (1), "Exact Duplicate  (1)");
    EXPECT_EQ (d.panel.kindRowText (3), "Missing File  (1)");
    EXPECT_EQ (d.panel.kindRowText (6), "Clipped  (0)");
    for (const auto* text : { "Reveal in File Manager", "Audition", "Load in Browser", "Ignore", "Relink...", "Remove Missing", "Move to Trash" })
        EXPECT_FALSE (d.button (text).isEnabled()) << text;

    struct Row
    {
        int kind;
        std::vector<bool> enabled; // reveal, audition, load, ignore, relink, remove, trash
    };
    const std::vector<Row> table { { LibraryDoctorFinding::ExactDuplicate, { true, true, true, true, false, false, true } },
                                   { LibraryDoctorFinding::MissingFile, { true, false, false, true, true, true, false } } };
    const char* names[] = { "Reveal in File Manager", "Audition", "Load in Browser", "Ignore", "Relink...", "Remove Missing", "Move to Trash" };
    for (const auto& row : table)
    {
        d.selectKind (row.kind);
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ (d.button (names[i]).isEnabled(), (bool) row.enabled[i]) << row.kind << " " << names[i];
    }

    // Ignore hides it from the counts but not from the last-scan total.
    d.ui.click (d.button ("Ignore"));
    EXPECT_EQ (d.panel.kindRowText (0), "All  (1)");
    EXPECT_FALSE (d.button ("Ignore").isEnabled()); // nothing left of that kind
    d.panel.prepareForShow();
    EXPECT_EQ (d.panel.getStatusText(), "Last scan: 2 findings");
}

TEST (UILibraryDoctorPanelGui, MoveToTrashConfirmsAndChecksTheFilesFirst)
{
    Doctor d;
    ASSERT_TRUE (d.scan());
    d.selectKind (LibraryDoctorFinding::ExactDuplicate);
    d.ui.click (d.button ("Move to Trash"));
    auto* alert = d.ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Move to Trash?");
    EXPECT_TRUE (WindowDriver::alertMessage (*alert).contains (juce::String::fromUTF8 ("  \xe2\x80\xa2 dup b.wav")));
    EXPECT_TRUE (WindowDriver::alertMessage (*alert).contains ("The keep recommendation (sample " + juce::String (d.ids[0]) + ") is preserved."));

    // A failed move keeps the finding and says so.
    d.trashOutcome = { 0, 0, "the trash cannot be written" };
    ASSERT_TRUE (d.ui.pressAlertButton ("Move to Trash"));
    ASSERT_EQ (d.trashed.size(), 1u);
    EXPECT_EQ (d.trashed[0].first, std::vector<int> ({ d.ids[1] }));
    EXPECT_EQ (d.trashed[0].second[0], d.folder.getChildFile ("dup b.wav"));
    EXPECT_TRUE (d.panel.getStatusText().contains ("the trash cannot be written"));
    EXPECT_EQ (d.panel.kindRowText (1), "Exact Duplicate  (1)");

    // A file changed since the scan, or another name of the kept file, is left alone.
    d.folder.getChildFile ("dup b.wav").appendText ("x");
    d.ui.click (d.button ("Move to Trash"));
    EXPECT_EQ (d.panel.getStatusText(), "Nothing to trash: the files changed since the scan");
    d.folder.getChildFile ("dup b.wav").deleteFile();
    ASSERT_EQ (::link (d.folder.getChildFile ("dup a.wav").getFullPathName().toRawUTF8(),
                       d.folder.getChildFile ("dup b.wav").getFullPathName().toRawUTF8()),
               0);
    d.ui.click (d.button ("Move to Trash"));
    EXPECT_EQ (d.panel.getStatusText(), "Nothing to trash: the files changed since the scan");
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);

    // The kept file gone: nothing is moved.
    d.folder.getChildFile ("dup b.wav").deleteFile();
    d.folder.getChildFile ("dup a.wav").copyFileTo (d.folder.getChildFile ("dup b.wav"));
    d.folder.getChildFile ("dup a.wav").deleteFile();
    d.ui.click (d.button ("Move to Trash"));
    EXPECT_TRUE (d.panel.getStatusText().contains ("is gone"));
    EXPECT_EQ (d.trashed.size(), 1u);

    // Confirmed and done: the finding is hidden. The files were written anew, so the
    // earlier scan no longer describes them: a new scan does.
    d.folder.getChildFile ("dup b.wav").copyFileTo (d.folder.getChildFile ("dup a.wav"));
    d.trashOutcome = { 1, 0, {} };
    ASSERT_TRUE (d.scan());
    d.selectKind (LibraryDoctorFinding::ExactDuplicate);
    d.ui.click (d.button ("Move to Trash"));
    ASSERT_TRUE (d.ui.pressAlertButton ("Move to Trash"));
    EXPECT_EQ (d.panel.kindRowText (1), "Exact Duplicate  (0)");
}

TEST (UILibraryDoctorPanelGui, RemoveMissingAndRelinkHideOnlyWhatWasRepaired)
{
    Doctor d;
    ASSERT_TRUE (d.scan());
    d.selectKind (LibraryDoctorFinding::MissingFile);

    d.ui.click (d.button ("Remove Missing"));
    auto* alert = d.ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Remove missing entry?");
    EXPECT_EQ (WindowDriver::alertMessage (*alert), "This removes 1 sample row from the database. The audio file itself is not touched.");
    ASSERT_TRUE (d.ui.pressAlertButton ("Cancel"));
    EXPECT_TRUE (d.removed.empty());

    // The file came back meanwhile: the row is left and the finding stays.
    d.removeOutcome = { 0, 1, {} };
    d.ui.click (d.button ("Remove Missing"));
    ASSERT_TRUE (d.ui.pressAlertButton ("Remove"));
    EXPECT_EQ (d.removed, std::vector<std::vector<int>> ({ { d.ids[2] } }));
    // The host is told where the scan saw the file, to check it is still missing there.
    EXPECT_EQ (d.seenPaths.back(), std::vector<juce::String> ({ d.folder.getChildFile ("gone.wav").getFullPathName() }));
    EXPECT_TRUE (d.panel.getStatusText().contains ("left alone"));
    EXPECT_EQ (d.panel.kindRowText (3), "Missing File  (1)");

    // Relink: a folder changes nothing; a refused file keeps the finding; a good one hides it.
    d.replacement = d.folder;
    d.ui.click (d.button ("Relink..."));
    EXPECT_TRUE (d.relinked.empty());
    d.replacement = d.folder.getChildFile ("plain.wav");
    d.relinkOutcome = { 0, 0, "another sample has that file" };
    d.ui.click (d.button ("Relink..."));
    ASSERT_EQ (d.relinked.size(), 1u);
    EXPECT_EQ (d.relinked[0].first, d.ids[2]);
    EXPECT_EQ (d.panel.kindRowText (3), "Missing File  (1)");
    // While the host works on it, the repairs wait and the status says so.
    d.relinkOutcome = { 1, 0, {} };
    d.holdRepairs = true;
    d.ui.click (d.button ("Relink..."));
    EXPECT_TRUE (d.panel.getStatusText().startsWith ("Relinking"));
    for (const auto* text : { "Relink...", "Remove Missing" })
        EXPECT_FALSE (d.button (text).isEnabled()) << text;
    EXPECT_EQ (d.panel.kindRowText (3), "Missing File  (1)");
    ASSERT_TRUE (d.pending != nullptr);
    std::exchange (d.pending, nullptr)();
    EXPECT_EQ (d.seenPaths.back(), std::vector<juce::String> ({ d.folder.getChildFile ("gone.wav").getFullPathName() }));
    EXPECT_EQ (d.panel.kindRowText (3), "Missing File  (0)");
    EXPECT_TRUE (d.panel.getStatusText().startsWith ("Relink: 1 done")) << d.panel.getStatusText();
    EXPECT_EQ (d.panel.kindRowText (1), "Exact Duplicate  (1)"); // other kinds untouched
}

TEST (UILibraryDoctorPanelGui, ScopeFollowsTheSearchBoxAndFallsBackToTheWholeLibrary)
{
    Doctor d;
    bool search = true;
    d.panel.hasSearchText = [&] { return search; };
    d.panel.prepareForShow();
    auto* current = WindowDriver::find<juce::ToggleButton> (d.panel, [] (juce::ToggleButton& t) { return t.getButtonText() == "Current scope"; });
    ASSERT_NE (current, nullptr);
    EXPECT_TRUE (current->getToggleState());
    // No filter providers: the current scope scans everything.
    ASSERT_TRUE (d.scan());
    EXPECT_EQ (d.panel.kindRowText (0), "All  (2)");
    search = false;
    d.panel.prepareForShow();
    EXPECT_FALSE (current->getToggleState());
}
