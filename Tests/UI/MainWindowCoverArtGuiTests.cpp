// Folder covers in the window: two covered folders enrolled, the table's cover cells show
// each folder's cover once it has loaded, and scrolling with the wheel brings the next
// folder's cover in without a click. A cover arriving for rows out of view redraws none.
#include "Controllers/CoverArtCache.h"
#include "Controllers/LibraryFolderController.h"
#include "Support/AudioFixtures.h"
#include "Support/TableFocus.h"
#include "Support/WindowDriver.h"
#include "Support/WindowPaintRecorder.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
void writeFolder (const juce::File& folder, const juce::String& prefix, juce::Colour cover, int samples)
{
    folder.createDirectory();
    for (int i = 0; i < samples; ++i)
        ASSERT_TRUE (writeMono (folder.getChildFile (prefix + juce::String (i).paddedLeft ('0', 3) + ".wav"),
                                sine (300.0 + i, 0.1, 22050.0), { 22050.0 }));
    juce::Image image (juce::Image::RGB, 64, 64, false);
    image.clear (image.getBounds(), cover);
    juce::FileOutputStream out (folder.getChildFile ("cover.png"));
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat().writeImageToStream (image, out);
}

bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) < 40 && std::abs (a.getGreen() - b.getGreen()) < 40
           && std::abs (a.getBlue() - b.getBlue()) < 40;
}
} // namespace

TEST (UIMainWindowCoverArtGui, CoverCellsShowEachFoldersCoverAndFollowTheScroll)
{
    const auto root = makeTempFolder ("covered");
    writeFolder (root.getChildFile ("Pack A"), "a_", juce::Colours::red, 40);
    writeFolder (root.getChildFile ("Pack B"), "b_", juce::Colours::blue, 40);

    WindowDriver ui;
    auto& main = ui.main();
    main.getFolderController()->enrolChosenFolders ({ root });
    auto* browser = main.getBrowserController();
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.getFolderController()->enrolling.load() && browser->rowCount.load() == 80; }, 30000));
    main.getSearchBox().setText ("", true);
    auto& table = *main.getSampleTableListBox();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser->cache.hasRow (0); }));

    // The folder order puts Pack A first; its first row shows the red cover once loaded.
    auto coverAt = [&] (int row)
    {
        const auto cell = table.getCellPosition (1, row, true);
        return WindowDriver::pixelAt (table, cell.getCentre());
    };
    ASSERT_TRUE (browser->cache.getRow (0)->parentDir.endsWith ("Pack A"));
    ASSERT_TRUE (ui.waitUntil ([&] { return near (coverAt (0), juce::Colours::red); }))
        << coverAt (0).toDisplayString (true).toStdString();
    ui.snapshot ("pack-a");

    // Wheel down until Pack B's rows are on screen; their cover arrives by itself.
    int bRow = -1;
    for (int i = 0; i < 60 && bRow < 0; ++i)
    {
        ui.wheel (table, table.getLocalBounds().getCentre(), 0.0f, -0.5f);
        ui.waitUntil ([] { return false; }, 40);
        for (int row = table.getRowContainingPosition (10, table.getHeight() / 2); row >= 0 && row < 80; ++row)
            if (auto r = browser->cache.getRow (row); r.has_value() && r->parentDir.endsWith ("Pack B")
                                                       && table.getRowPosition (row, true).getBottom() < table.getHeight())
            {
                bRow = row;
                break;
            }
    }
    ASSERT_GE (bRow, 0) << "the wheel never brought Pack B into view";
    ASSERT_TRUE (ui.waitUntil ([&] { return near (coverAt (bRow), juce::Colours::blue); }))
        << coverAt (bRow).toDisplayString (true).toStdString();
    ui.snapshot ("pack-b");
}

// Covers are asked for a little past the rows in view. One that arrives for rows below them
// leaves the rows in view as they are; the rows draw it once the keys bring them in.
TEST (UIMainWindowCoverArtGui, ACoverArrivingForRowsBelowTheViewRedrawsNoRowInView)
{
    const auto root = makeTempFolder ("covered-below");
    writeFolder (root.getChildFile ("Pack A"), "a_", juce::Colours::red, 40);
    // Pack B has no cover file: its cover is handed to the cache as a load would.
    const auto packB = root.getChildFile ("Pack B");
    packB.createDirectory();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (writeMono (packB.getChildFile ("b_" + juce::String (i) + ".wav"), sine (500.0 + i, 0.1, 22050.0), { 22050.0 }));

    WindowDriver ui;
    auto& main = ui.main();
    main.getFolderController()->enrolChosenFolders ({ root });
    auto& browser = *main.getBrowserController();
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.getFolderController()->enrolling.load() && browser.rowCount.load() == 50; }, 30000));
    auto& table = *main.getSampleTableListBox();
    auto& covers = *main.getCoverArtCache();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.cache.hasRow (49); }));
    constexpr int firstB = 40;
    const auto folderB = browser.cache.getRow (firstB)->parentDir;
    ASSERT_TRUE (folderB.endsWith ("Pack B"));
    ASSERT_TRUE (browser.cache.getRow (firstB - 1)->parentDir.endsWith ("Pack A"));
    ASSERT_TRUE (focusTable (ui));

    // Down until the last row in view is Pack A's last: Pack B's first is just below it.
    auto& viewport = *table.getViewport();
    const auto lastInView = [&] { return (viewport.getViewPositionY() + viewport.getViewHeight() - 1) / table.getRowHeight(); };
    for (int i = 0; i < firstB && table.getSelectedRow() < firstB - 1; ++i)
        ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return table.getSelectedRow() == firstB - 1; }));
    ASSERT_EQ (lastInView(), firstB - 1);
    pumpFor (300);

    WindowPaintRecorder recorder (ui.window(), main);
    pumpFor (300);
    recorder.clear();
    juce::Image blue (juce::Image::RGB, 64, 64, false);
    blue.clear (blue.getBounds(), juce::Colours::blue);
    covers.storeImage (folderB, blue, true);
    pumpFor (300);
    auto rows = viewport.getBounds().withWidth (viewport.getMaximumVisibleWidth()).withHeight (viewport.getMaximumVisibleHeight());
    EXPECT_FALSE (recorder.paintedOver (table, rows))
        << "a cover for rows out of view redrew the rows in view: " << recorder.paintedIn (table).getBounds().toString();
    // Pack A's cover arriving again redraws its rows, every one in view.
    recorder.clear();
    juce::Image red (juce::Image::RGB, 64, 64, false);
    red.clear (red.getBounds(), juce::Colours::red);
    covers.storeImage (browser.cache.getRow (0)->parentDir, red, true);
    pumpFor (300);
    EXPECT_TRUE (recorder.paintedIn (table).containsRectangle (table.getRowBand (firstB - 1)));

    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return table.getSelectedRow() == firstB && lastInView() == firstB; }));
    const auto coverOfB = [&] { return WindowDriver::pixelAt (table, table.getCellPosition (1, firstB, true).getCentre()); };
    EXPECT_TRUE (ui.waitUntil ([&] { return near (coverOfB(), juce::Colours::blue); }))
        << coverOfB().toDisplayString (true).toStdString();
}
