// The browser panel on a real window over a small library, saved as a picture.
#include "Controllers/SampleBrowserController.h"
#include "Database/DatabaseManager.h"
#include "Platform/BackgroundWorkGuard.h"
#include "Support/TestPool.h"
#include "Support/TestSupport.h"
#include "UI/BrowserPanelStyle.h"
#include "UI/FileBrowserPanel.h"
#include "UI/IBrowserHost.h"
#include "UI/SampleTableModel.h"
#include "UI/PillButtonLookAndFeel.h"
#include "UI/SearchLookAndFeel.h"
#include "UI/TagLookAndFeel.h"
#include "UI/ThemeManager.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
// The smallest host the controller can run with. It reports no pending startup load, and hands out
// the table only while panel is set, so the controller, which outlives the panel, gets null before
// and after.
struct RenderHost : IBrowserHost
{
    bool isStartupLoadPendingForToken (int) const override { return false; }
    juce::ListBox* getSampleTable() override { return panel != nullptr ? panel->sampleTable.get() : nullptr; }
    FileBrowserPanel* panel = nullptr;
};

// The colours and looks the main window gives the panel's controls.
void styleLikeMainWindow (FileBrowserPanel& p, TagLookAndFeel& tags, SmallButtonLookAndFeel& small,
                          SearchLookAndFeel& search, PillButtonLookAndFeel& pill, TableHeaderLookAndFeel& header)
{
    // The looks are lent, not given: the caller keeps them alive while the panel uses them and
    // calls unstyle at the end.
    BrowserPanelStyle::attach (p, { tags, small, search, pill, header });
    BrowserPanelStyle::applyColours (p, ThemeManager::current());
}

// Takes the lent looks off the controls again. A null look makes a component use its parent's, or
// the default one. A control newly styled by attach needs its line here as well.
void unstyle (FileBrowserPanel& p)
{
    for (auto* chip : p.categoryChips)
        chip->setLookAndFeel (nullptr);
    for (auto* chip : p.tagChips)
        chip->setLookAndFeel (nullptr);
    for (auto* b : { &p.loopChip, &p.oneShotChip, &p.shortChip, &p.mediumChip, &p.longChip, &p.analyzeButton,
                     &p.saveSearchButton })
        b->setLookAndFeel (nullptr);
    for (auto* box : { &p.keyBox, &p.scaleBox, &p.pageSizeBox })
        box->setLookAndFeel (nullptr);
    // These controls have different types, so the list's element type has to be spelled out as the
    // common base.
    for (auto* c : std::initializer_list<juce::Component*> { &p.searchBox, &p.clearSearchButton, &p.prevPageButton,
                                                             &p.nextPageButton })
        c->setLookAndFeel (nullptr);
}
} // namespace

TEST (UIFileBrowserPanelGui, RendersOverAFixtureLibrary)
{
    juce::Font font (12.0f);
    RenderHost host;
    // A new folder gives an empty database, so the rows inserted below get the ids 1 to 120 that
    // the update loop relies on.
    DatabaseManager database (makeTempFolder ("panelgui").getChildFile ("velto.db"));
    TestPool pool (2);

    const juce::StringArray names { "Kick", "Snare", "Hat", "Clap", "Bass", "Pad", "Lead", "Loop", "Vox", "FX" };
    std::vector<juce::String> paths;
    // Twenty names per pack make six packs: i = 119 becomes "/Library/Pack 6/FX 120.wav". The
    // paths are only text in the database; no audio files are created.
    for (int i = 0; i < 120; ++i)
        paths.push_back ("/Library/Pack " + juce::String (1 + i / 20) + "/" + names[i % names.size()] + " "
                         + juce::String (i + 1).paddedLeft ('0', 3) + ".wav");
    ASSERT_EQ (database.insertSampleBatch (paths), 120);
    // The values are derived from the id, so the library is varied yet identical on each run. Id 3
    // gets 300 + 2811 = 3111 ms, BPM 0 because it divides by 3, key 2, category 4 and no loop
    // flag; id 13 gets key -1.
    for (int id = 1; id <= 120; ++id)
        database.execSql (("UPDATE SAMPLES SET DUR_MS=" + juce::String (300 + (id * 937) % 14000) + ", BPM_INT="
                           + juce::String (id % 3 == 0 ? 0 : 80 + (id * 7) % 90) + ", KEY_INT="
                           + juce::String (id % 13 - 1) + ", CATEGORY=" + juce::String (1 + id % 10)
                           + ", IS_LOOP=" + juce::String (id % 4 == 0 ? 1 : 0) + ", TAGS='drums punchy'" + " WHERE ID=" + juce::String (id) + ";")
                              .toRawUTF8());

    auto guard = BackgroundWorkGuard::create();
    SampleBrowserController controller (host, database, pool, guard);
    // The looks live outside the inner block, so they are destroyed after the panel and the window
    // that use them.
    TagLookAndFeel tags;
    SmallButtonLookAndFeel small;
    SearchLookAndFeel search;
    PillButtonLookAndFeel pill;
    TableHeaderLookAndFeel header;
    juce::LookAndFeel_V4 windowLook;
    {
        FileBrowserPanel panel (&controller, nullptr, database, font);
        // Set as soon as the panel exists, since the host finds the table through this pointer.
        host.panel = &panel;
        styleLikeMainWindow (panel, tags, small, search, pill, header);

        // The real table model behind the panel's hooks, as the main window wires it.
        SampleTableModel model (controller, nullptr, {});
        model.setListBox (panel.sampleTable.get());
        SampleTableModel::addColumns (panel.sampleTable->getHeader(), [] (int) { return 0; }, false);
        SampleTableModel::configureTable (*panel.sampleTable);
        SampleTableModel::applyColours (*panel.sampleTable, ThemeManager::current());
        // The panel itself is the table's model, set further down, and passes row count and
        // painting on through these hooks to the real model. They refer to locals of this block,
        // which is why the table drops its model before the block ends.
        panel.onGetNumRows = [&] { return model.getNumRows(); };
        panel.onPaintRowBackground = [&] (juce::Graphics& g, int row, int w, int h, bool selected)
        { model.paintRowBackground (g, row, w, h, selected); };
        panel.onPaintCell = [&] (juce::Graphics& g, int row, int column, int w, int h, bool selected)
        { model.paintCell (g, row, column, w, h, selected); };
        // updateContent picks up a changed row count; the repaint also covers rows whose data
        // changed while the count stayed the same.
        controller.onRowsChanged = [&] { panel.sampleTable->updateContent(); panel.sampleTable->repaint(); };
        panel.sampleTable->setModel (&panel);

        juce::DocumentWindow window ("Browser", ThemeManager::current().bg, 0, false);
        window.setLookAndFeel (&windowLook);
        window.setUsingNativeTitleBar (true);
        // Non-owned, because the panel is a local variable that the window must not delete.
        window.setContentNonOwned (&panel, false);
        panel.setSize (880, 900);
        window.setSize (880, 900);
        window.setVisible (true);

        // A few filters switched on, so the picture shows on and off states.
        panel.basketButton.basketCount = 7;
        // triggerClick only posts a message, so the filters change during the pumpFor below and
        // not at the call.
        for (auto* chip : panel.tagChips)
            if (chip->getButtonText() == "drums")
                chip->triggerClick();
        panel.mediumChip.triggerClick();
        pumpFor (50);
        controller.applyFilter ({});
        // Waits for both, because a row count alone does not mean that row 0 is in the cache yet.
        EXPECT_TRUE (pumpUntil ([&] { return controller.rowCount.load() > 0 && controller.cache.getRow (0).has_value(); },
                                5000))
            << "rows arrive";
        pumpFor (100);

        // At scale 1 one image pixel is one panel pixel, so the size checks below can expect
        // exactly 880 by 900.
        const auto image = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
        const auto file = artefactFolder().getChildFile ("browser-panel-880x900.png");
        // FileOutputStream appends to an existing file, so a picture from an earlier run has to go
        // first.
        file.deleteFile();
        {
            // The scope closes the stream, so the size read after it covers the whole picture.
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            juce::PNGImageFormat png;
            ASSERT_TRUE (png.writeImageToStream (image, out));
        }
        EXPECT_GT (file.getSize(), 1000);
        EXPECT_EQ (image.getWidth(), 880);
        EXPECT_EQ (image.getHeight(), 900);

        // Narrow and paged, with the "Creating" overlay over the hidden table.
        panel.browseModeButton.triggerClick();
        pumpFor (20);
        EXPECT_EQ (controller.pagedMode, 1);
        // Sent synchronously, so the panel has handled the new page size before the wait for more
        // than one page begins.
        panel.pageSizeBox.setSelectedId (10, juce::sendNotificationSync);
        EXPECT_TRUE (pumpUntil ([&] { return controller.pageCount > 1; }, 5000));
        panel.refreshPageLabel();
        window.setSize (520, 900);
        panel.setSize (520, 900);
        panel.sampleTable->setVisible (false);
        // The overlay's state is set directly, so no variation job has to run; plain fields do not
        // redraw anything, hence the repaint.
        panel.creatingOverlayTick = 25;
        panel.creatingOverlayVisible = true;
        panel.repaint();
        pumpFor (50);
        EXPECT_TRUE (panel.prevPageButton.isVisible());
        // On the first page the button stays visible and is only disabled.
        EXPECT_FALSE (panel.prevPageButton.isEnabled()) << "first page";
        const auto narrow = panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f);
        const auto narrowFile = artefactFolder().getChildFile ("browser-panel-520x900-paged.png");
        narrowFile.deleteFile();
        {
            juce::FileOutputStream out (narrowFile);
            ASSERT_TRUE (out.openedOk());
            juce::PNGImageFormat png;
            ASSERT_TRUE (png.writeImageToStream (narrow, out));
        }
        panel.creatingOverlayVisible = false;

        // Teardown runs while everything is still alive: the window lets go of the panel and its
        // look, the table of its model, and the controls of the lent looks.
        window.clearContentComponent();
        window.setLookAndFeel (nullptr);
        panel.sampleTable->setModel (nullptr);
        unstyle (panel);
        // Background loads are ended before the panel goes, and only then does the host stop
        // handing out its table.
        pool.removeAllJobs (true, 5000);
        host.panel = nullptr;
    }
    pumpFor (20);
}
