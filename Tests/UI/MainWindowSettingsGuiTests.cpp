// The window's stored settings and remaining browser hooks, driven as a user would over a
// folder imported through the sidebar: paging, the analyse menu's index rebuild and About
// box, the remove-all reset, column widths and scroll sensitivity across a reopen, and the
// cancelled-enrolment caption.
#include "Controllers/LibraryFolderController.h"
#include "Controllers/SampleBrowserController.h"
#include "Database/DatabaseTestSupport.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/HeldReaders.h"
#include "Support/HeldStep.h"
#include "Support/HeldWriter.h"
#include "Support/MessageThreadStatements.h"
#include "Support/WindowDriver.h"
#include "UI/AppSettings.h"
#include "UI/MainComponent.h"
#include "UI/SidebarPanel.h"
#include "Support/WriteWhenFree.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
juce::File makeKit (const juce::String& name, int files)
{
    const auto folder = makeTempFolder ("settings").getChildFile (name);
    for (int i = 0; i < files; ++i)
        EXPECT_TRUE (writeMono (folder.getChildFile ("snare" + juce::String (i).paddedLeft ('0', 2) + ".wav"),
                                sine (220.0 + 10.0 * i, 0.05, 22050.0), { 22050.0 }));
    return folder;
}

std::optional<juce::Point<int>> sidebarRow (SidebarPanel& sidebar, const juce::String& label)
{
    for (const auto& item : sidebar.getContent().getItems())
        if (item.label == label)
            return item.bounds.getCentre();
    return std::nullopt;
}

int rows (WindowDriver& ui) { return ui.main().getBrowserController()->rowCount.load(); }

void importKit (WindowDriver& ui, const juce::File& folder, int count)
{
    auto& sidebar = *ui.main().getSidebar();
    ui.main().getFolderController()->chooseFolders = [folder] { return juce::Array<juce::File> { folder }; };
    ui.click (sidebar.getContent(), sidebarRow (sidebar, "+ Import Folders"));
    ASSERT_TRUE (ui.waitUntil ([&] { return rows (ui) == count && ! ui.main().getFolderController()->enrolling.load(); }, 30000));
}

juce::String analyzeCaption (WindowDriver& ui) { return ui.main().getFileBrowser()->analyzeButton.getButtonText(); }

std::vector<WindowDriver::MenuItem> openAnalyzeMenu (WindowDriver& ui)
{
    return ui.openMenu ([&] { ui.click (ui.main().getFileBrowser()->analyzeButton); });
}
} // namespace

TEST (UIMainWindowSettingsGui, PagedModeTurnsPagesWithTheButtonsAndTheLabelFollows)
{
    WindowDriver ui { { 1200, 900 } };
    importKit (ui, makeKit ("Snares", 25), 25);
    auto& panel = *ui.main().getFileBrowser();
    auto& browser = *ui.main().getBrowserController();

    ui.click (panel.browseModeButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.pagedMode == 1 && panel.pageSizeBox.isShowing(); }));
    ASSERT_FALSE (ui.openMenu ([&] { ui.click (panel.pageSizeBox); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("10"));
    ASSERT_TRUE (ui.waitUntil ([&] { return rows (ui) == 10 && panel.pageLabel.getText() == "1 / 3"; }))
        << panel.pageLabel.getText();
    EXPECT_FALSE (panel.prevPageButton.isEnabled());

    ui.click (panel.nextPageButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return panel.pageLabel.getText() == "2 / 3"; })) << panel.pageLabel.getText();
    ui.click (panel.nextPageButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return panel.pageLabel.getText() == "3 / 3" && rows (ui) == 5; }));
    EXPECT_FALSE (panel.nextPageButton.isEnabled());
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.cache.hasRow (0); }));
    EXPECT_TRUE (browser.cache.getRow (0)->fileName.startsWith ("snare2"));
    ui.snapshot ("page-3");

    ui.click (panel.prevPageButton);
    EXPECT_TRUE (ui.waitUntil ([&] { return panel.pageLabel.getText() == "2 / 3" && rows (ui) == 10; }));
}

TEST (UIMainWindowSettingsGui, AnalyzeMenuRebuildsTheSearchIndexAndShowsAboutBox)
{
    WindowDriver ui { { 1200, 900 } };
    importKit (ui, makeKit ("Snares", 6), 6);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! ui.main().getAnalysisManager()->getCoordinator().running.load(); }, 30000));

    juce::StringArray texts;
    for (const auto& item : openAnalyzeMenu (ui))
        texts.add (item.text);
    EXPECT_EQ (texts, juce::StringArray ({ "Missing Data", "All Files", "Rebuild Search Index", "About Velto..." }))
        << texts.joinIntoString ("|");
    ASSERT_TRUE (ui.chooseMenuItem ("Rebuild Search Index"));

    ui.typeInto (ui.main().getSearchBox(), "snare03");
    EXPECT_TRUE (ui.waitUntil ([&] { return rows (ui) == 1; }, 10000)) << rows (ui);

    ASSERT_FALSE (openAnalyzeMenu (ui).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("About Velto..."));
    auto* about = ui.waitForAlert();
    ASSERT_NE (about, nullptr);
    EXPECT_TRUE (about->getDescription().contains ("A fast, local audio sample browser"));
    EXPECT_TRUE (about->getDescription().contains (JUCE_APPLICATION_VERSION_STRING));
    EXPECT_TRUE (ui.pressAlertButton ("OK"));
}

// Whether there is anything to analyse is asked off the message thread, at an import and
// from the Analyze menu: with every reader and the writer busy (a long list read, an
// import building its indexes) the question waits for them, and the window must not. While
// it waits the caption shows no run; with nothing to do it never does, and the last run's
// counts stay; a row whose analysis was lost is analysed again.
TEST (UIMainWindowSettingsGui, AnalyzeMissingDataLooksForWorkOffTheMessageThread)
{
    WindowDriver ui { { 1200, 900 } };
    auto& db = ui.main().getDatabase();
    MessageThreadStatements workReads (db, "ANALYSIS_FAILURES", MessageThreadStatements::Match::anywhere);
    importKit (ui, makeKit ("Snares", 3), 3);
    auto& c = ui.main().getAnalysisManager()->getCoordinator();
    ASSERT_TRUE (ui.waitUntil ([&] { return ! c.running.load() && c.getNumPoolJobs() == 0; }, 30000));
    const auto lostAnalyses = [] { return RawDatabase (AppPaths::databaseFile()).value ("SELECT COUNT(*) FROM SAMPLES WHERE DUR_MS=0;"); };
    ASSERT_EQ (lostAnalyses(), "0");
    EXPECT_EQ (workReads.count(), 0) << "the import's analysis looked for work on the message thread";

    for (const bool lost : { false, true })
    {
        SCOPED_TRACE (lost ? "a lost analysis" : "nothing to do");
        if (lost)
            ASSERT_TRUE (writeWhenFree (AppPaths::databaseFile(), "UPDATE SAMPLES SET DUR_MS=0 WHERE ID=(SELECT MIN(ID) FROM SAMPLES);"));
        const int lastTotal = c.total.load();
        // The caption as the heartbeat shows the last run's end.
        ASSERT_TRUE (ui.waitUntil ([&] { return ! ui.main().getAnalysisStatus().running && analyzeCaption (ui) == "Up to date"; }))
            << analyzeCaption (ui);
        const auto caption = analyzeCaption (ui);
        ASSERT_FALSE (openAnalyzeMenu (ui).empty());
        bool shownAsRun = false;
        juce::String seen;
        {
            HeldReaders readers (db, std::chrono::milliseconds (700));
            HeldWriter writer (db, std::chrono::milliseconds (700));
            ASSERT_TRUE (ui.chooseMenuItem ("Missing Data"));
            ui.waitUntil ([&]
            {
                if (ui.main().getAnalysisStatus().running || analyzeCaption (ui) != caption)
                {
                    shownAsRun = true;
                    seen = analyzeCaption (ui) + (ui.main().getAnalysisStatus().running ? " (running)" : "");
                }
                return false;
            }, 400);
        }
        EXPECT_FALSE (shownAsRun) << "was \"" << caption << "\", showed \"" << seen << "\"";
        EXPECT_TRUE (ui.waitUntil ([&] { return lostAnalyses() == "0" && ! c.running.load() && c.getNumPoolJobs() == 0; }, 20000))
            << lostAnalyses();
        EXPECT_EQ (c.total.load(), lost ? 1 : lastTotal);
        EXPECT_EQ (workReads.count(), 0) << "\"Missing Data\" looked for work on the message thread";
    }
}

TEST (UIMainWindowSettingsGui, RemoveAllEmptiesTheCountAndTheSearchBox)
{
    WindowDriver ui { { 1200, 900 } };
    importKit (ui, makeKit ("Snares", 4), 4);
    ui.typeInto (ui.main().getSearchBox(), "snare");
    ASSERT_TRUE (ui.waitUntil ([&] { return rows (ui) == 4; }));

    auto& sidebar = *ui.main().getSidebar();
    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (sidebar.getContent(), sidebarRow (sidebar, "+ Import Folders")); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Remove ALL Folders & Data..."));
    ASSERT_TRUE (ui.pressAlertButton ("Remove All"));
    ASSERT_TRUE (ui.waitUntil ([&] { return rows (ui) == 0 && ui.main().getCountLabelText() == "(0)"; }, 10000))
        << ui.main().getCountLabelText();
    EXPECT_EQ (ui.main().getSearchText(), "");
    EXPECT_EQ (ui.main().getDatabase().getTotalCount(), 0);
}

TEST (UIMainWindowSettingsGui, ColumnWidthsAndScrollSensitivityComeBackAfterAReopen)
{
    WindowDriver ui { { 1200, 900 } };
    importKit (ui, makeKit ("Snares", 60), 60);
    // How far one notch of the wheel over the table scrolls it.
    auto wheelStep = [&ui]
    {
        auto& table = *ui.main().getSampleTableListBox();
        auto& viewport = *table.getViewport();
        // The count lands before the list box takes its rows: until then there is nothing to scroll.
        EXPECT_TRUE (ui.waitUntil ([&] { return table.getModel()->getNumRows() == 60 && viewport.canScrollVertically(); }));
        viewport.setViewPosition (0, 0);
        ui.wheel (table, table.getLocalBounds().getCentre(), 0.0f, -0.1f);
        return viewport.getViewPositionY();
    };
    const int stepAtOne = wheelStep();
    ASSERT_GT (stepAtOne, 0);

    // Drag the right edge of the "Time" column 40 px to the right.
    auto& header = ui.main().getSampleTableListBox()->getHeader();
    const int timeColumn = 5;
    const int before = header.getColumnWidth (timeColumn);
    const auto edge = header.getColumnPosition (header.getIndexOfColumnId (timeColumn, true));
    ui.drag (header, { edge.getRight() - 1, edge.getCentreY() }, { edge.getRight() + 15, edge.getCentreY() });
    const int resized = header.getColumnWidth (timeColumn);
    ASSERT_NE (resized, before);

    // Written by the settings of the window's last save; read back at the next start.
    SampleTableListBox::sScrollSensitivity = 1.0f;
    ui.close();
    {
        AppSettings settings;
        settings.getFile()->setValue ("scrollSensitivity", 2.5);
        settings.getFile()->saveIfNeeded();
    }
    ui.reopen();
    auto& again = ui.main().getSampleTableListBox()->getHeader();
    EXPECT_NEAR (again.getColumnWidth (timeColumn), resized, 2);
    EXPECT_FLOAT_EQ (SampleTableListBox::sScrollSensitivity, 2.5f);
    ASSERT_TRUE (ui.waitUntil ([&] { return rows (ui) == 60; }));
    EXPECT_NEAR (wheelStep(), stepAtOne * 2.5, 2.0) << "the same notch scrolls by the stored sensitivity";
    SampleTableListBox::sScrollSensitivity = 1.0f;
}

TEST (UIMainWindowSettingsGui, CancellingAnEnrolmentShowsCancelledOnTheAnalyzeButton)
{
    WindowDriver ui { { 1200, 900 } };
    auto& folders = *ui.main().getFolderController();
    // The walk is held inside its folder's listing until "Cancel Scan" has been chosen, so
    // the cancel meets a running enrolment however fast the machine is.
    HeldAtHook held { LibraryFolderController::testHookInFolderListing };
    const auto kit = makeKit ("Big", 3);
    folders.chooseFolders = [kit] { return juce::Array<juce::File> { kit }; };
    auto& sidebar = *ui.main().getSidebar();
    ui.click (sidebar.getContent(), sidebarRow (sidebar, "+ Import Folders"));
    ASSERT_TRUE (ui.waitUntil ([&] { return held.step.entered.load(); }));
    ASSERT_TRUE (folders.enrolling.load());

    ASSERT_FALSE (openAnalyzeMenu (ui).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Cancel Scan"));
    held.step.release();
    EXPECT_TRUE (ui.waitUntil ([&] { return analyzeCaption (ui) == "Cancelled"; })) << analyzeCaption (ui);
    // Its rows are written before the caption is posted.
    EXPECT_EQ (ui.main().getDatabase().getTotalCount(), 0) << "the walk went on past the cancel";
    // Held for a while, then back to the idle caption.
    EXPECT_TRUE (ui.waitUntil ([&] { return analyzeCaption (ui) != "Cancelled"; }, 10000));
}
