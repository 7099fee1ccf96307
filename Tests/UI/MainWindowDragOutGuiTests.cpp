// Dragging selected table rows out of the window by the mouse: the drag starts from the
// hidden proxy under the pointer with the rows' files and the folder's cover as its image;
// with edits that change the sound the window shows the preparing pill until the rendered
// copies are ready and then drags those; the release ends the drag without loading a row.
// The drag is recorded where the window hands it to the framework (the drag controller's
// performDrag, still passed on), since under Xvfb no other application takes the drop.
#include "Controllers/ActiveSampleController.h"
#include "Controllers/CoverArtCache.h"
#include "Controllers/DragExportController.h"
#include "Controllers/DragSelectionCheck.h"
#include "Support/MessageThreadFileLooks.h"
#include "TransportWindowSupport.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/ThemeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace velto::test;

namespace
{
struct RecordedDrag
{
    juce::String description;
    juce::Image image;
    bool allowExternal = false;
    std::optional<juce::Point<int>> offset;
    juce::Point<int> pointer; // on screen, when the drag was handed over
};

// Wraps the window's own drag start, so the framework's drag still starts.
std::shared_ptr<std::vector<RecordedDrag>> recordDrags (DragExportController& drag)
{
    auto drags = std::make_shared<std::vector<RecordedDrag>>();
    auto original = drag.performDrag;
    drag.performDrag = [drags, original] (const juce::var& description, juce::Component* source,
                                          const juce::ScaledImage& image, bool allowExternal,
                                          std::optional<juce::Point<int>> offset)
    {
        const auto pointer = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
        drags->push_back ({ description.toString(), image.getImage().createCopy(), allowExternal, offset, pointer });
        original (description, source, image, allowExternal, offset);
        WindowDriver::keepDrivenPress();
    };
    return drags;
}

void writeCover (const juce::File& folder, juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, 64, 64, false);
    image.clear (image.getBounds(), colour);
    juce::FileOutputStream out (folder.getChildFile ("cover.png"));
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat().writeImageToStream (image, out);
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 40)
{
    return std::abs (a.getRed() - b.getRed()) < tolerance && std::abs (a.getGreen() - b.getGreen()) < tolerance
           && std::abs (a.getBlue() - b.getBlue()) < tolerance;
}

juce::Point<int> nameCell (SampleTableListBox& table, int row)
{
    auto& header = table.getHeader();
    const auto cell = header.getColumnPosition (header.getIndexOfColumnId (5, true));
    return { cell.getCentreX(), table.getRowPosition (row, true).getCentreY() };
}

juce::StringArray filesOf (MainComponent& main, const juce::String& description)
{
    juce::DragAndDropTarget::SourceDetails details (description, nullptr, {});
    juce::StringArray files;
    bool canMove = true;
    main.shouldDropFilesWhenDraggedExternally (details, files, canMove);
    return files;
}

struct DragOutWindow
{
    explicit DragOutWindow (bool withCover = true, const juce::File& exportFolder = {})
        : lib ({ { "a_kick.wav", 0.5 }, { "b_snare.wav", 0.5 }, { "c_hat.wav", 0.5 } })
    {
        if (withCover)
            writeCover (lib.folder, juce::Colours::red);
        {
            // Already migrated: the one-time category migration may query the list again
            // a few seconds in, which would empty the selection these drags are made of.
            juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
            props.setValue ("categoryMigration1", true);
            if (exportFolder != juce::File())
                props.setValue ("defaultExportFolder", exportFolder.getFullPathName());
            EXPECT_TRUE (props.save());
        }
        ui = std::make_unique<WindowDriver>();
        table = ui->main().getSampleTableListBox();
        drag = ui->main().getDragExport();
        // The tempo slider's first notification queries the list once more a second after
        // the start; rows are selected after that.
        auto* browser = ui->main().getBrowserController();
        EXPECT_TRUE (ui->waitUntil ([browser] { return browser->searchDebounceTicks < 0; }));
        rowA = TransportLibrary::rowOf (ui->main(), lib.ids["a_kick.wav"]);
        rowB = TransportLibrary::rowOf (ui->main(), lib.ids["b_snare.wav"]);
    }

    juce::String path (const juce::String& name) const { return lib.folder.getChildFile (name).getFullPathName(); }

    TransportLibrary lib;
    std::unique_ptr<WindowDriver> ui;
    SampleTableListBox* table = nullptr;
    DragExportController* drag = nullptr;
    int rowA = -1, rowB = -1;
};
// Clicks the kick's row and waits for its waveform and sound (with the file's length read,
// when asked).
bool kickLoaded (DragOutWindow& w, bool withItsLength = false)
{
    auto& ui = *w.ui;
    auto& main = ui.main();
    TransportLibrary::clickRow (ui, w.rowA);
    auto* panel = main.getWaveformPanel();
    return panel != nullptr && ui.waitUntil ([&]
    {
        return main.getActiveSample()->currentSampleId == w.lib.ids["a_kick.wav"] && panel->getPyramid() != nullptr
               && main.getAudioEngine().lengthSec.load() > 0.0
               && (! withItsLength || (panel->fileAvailable && panel->getDurationSeconds() > 0.4));
    });
}
} // namespace

TEST (UIMainWindowDragOutGui, DraggingSelectedRowsOutStartsAFileDragWithTheFolderCover)
{
    DragOutWindow w;
    auto& ui = *w.ui;
    auto& main = ui.main();
    ASSERT_NE (w.table, nullptr);
    ASSERT_NE (w.drag, nullptr);
    ASSERT_EQ (w.rowB, w.rowA + 1);

    // Click the first row (it loads), Shift-click the second.
    TransportLibrary::clickRow (ui, w.rowA);
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == w.lib.ids["a_kick.wav"]; }));
    ui.click (*w.table, nameCell (*w.table, w.rowB), juce::ModifierKeys::shiftModifier);
    ASSERT_TRUE (ui.waitUntil ([&] { return w.table->getNumSelectedRows() == 2; }));
    ui.waitUntil ([] { return false; }, 200); // the selection's own load, if any, has run
    const int loadedId = main.getActiveSample()->currentSampleId;

    auto drags = recordDrags (*w.drag);
    const auto from = nameCell (*w.table, w.rowA);
    const auto to = from.translated (30, w.table->getRowHeight() * 2);
    ui.press (*w.table, from);
    ui.moveHeld (*w.table, from, to);

    // One drag, of both rows' files, allowed to leave the window, with the red cover.
    ASSERT_EQ (drags->size(), 1u);
    juce::StringArray expected;
    expected.add (w.path ("a_kick.wav"));
    expected.add (w.path ("b_snare.wav"));
    EXPECT_EQ ((*drags)[0].description, "FILES::" + expected.joinIntoString ("|"));
    EXPECT_TRUE ((*drags)[0].allowExternal);
    const auto& image = (*drags)[0].image;
    ASSERT_EQ (image.getWidth(), 40);
    ASSERT_EQ (image.getHeight(), 40);
    EXPECT_TRUE (near (image.getPixelAt (20, 20), juce::Colours::red)) << image.getPixelAt (20, 20).toDisplayString (true);
    EXPECT_EQ ((*drags)[0].offset, std::optional<juce::Point<int>> (juce::Point<int> (-20, -20)));

    // The framework's drag runs from the hidden proxy, whose 2 x 2 px square ends at the pointer.
    EXPECT_TRUE (main.isDragAndDropActive());
    EXPECT_EQ (main.getCurrentDragDescription().toString(), (*drags)[0].description);
    auto& proxy = main.getDragProxy();
    EXPECT_EQ (proxy.getParentComponent(), &main);
    EXPECT_FALSE (proxy.isVisible());
    const auto pointer = main.getLocalPoint (nullptr, (*drags)[0].pointer);
    EXPECT_EQ (proxy.getBounds(), juce::Rectangle<int> (pointer.x - 1, pointer.y - 1, 2, 2));
    EXPECT_EQ (filesOf (main, main.getCurrentDragDescription().toString()), expected);

    // Moving on starts nothing more; the release ends the drag, loads no row, and the
    // proxy is put away.
    ui.moveHeld (*w.table, to, to.translated (0, w.table->getRowHeight()));
    EXPECT_EQ (drags->size(), 1u);
    ui.release (*w.table, to.translated (0, w.table->getRowHeight()));
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.isDragAndDropActive(); }));
    EXPECT_FALSE (w.drag->dragActive);
    EXPECT_TRUE (proxy.getBounds().isEmpty());
    ui.waitUntil ([] { return false; }, 200); // several heartbeat ticks
    EXPECT_EQ (main.getActiveSample()->currentSampleId, loadedId);
    EXPECT_EQ (w.table->getNumSelectedRows(), 2);

    // A second drag of the same rows starts again.
    ui.press (*w.table, from);
    ui.moveHeld (*w.table, from, to);
    EXPECT_EQ (drags->size(), 2u);
    EXPECT_TRUE (main.isDragAndDropActive());
    ui.release (*w.table, to);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.isDragAndDropActive(); }));
}

// A folder's cover the caches do not hold (here one added after the folder was found to have
// none) is looked for on disk: a slow folder must not hold the press-and-drag. The drag starts
// with the placeholder at once, and the next drag from the folder has the cover.
TEST (UIMainWindowDragOutGui, ADragDoesNotWaitForTheCoverSearchAndTheNextOneHasTheCover)
{
    DragOutWindow w (false);
    auto& ui = *w.ui;
    auto& main = ui.main();
    auto* covers = main.getCoverArtCache();
    ASSERT_NE (covers, nullptr);
    const auto folder = w.lib.folder.getFullPathName();
    ASSERT_TRUE (ui.waitUntil ([&] { const auto art = covers->get (folder); return art.isValid() && art.getWidth() < 2; }, 10000));
    writeCover (w.lib.folder, juce::Colours::red);

    // The search of a slow (network) folder.
    std::atomic<int> searches { 0 };
    main.dragCoverSearchTestHook = [&searches]
    {
        ++searches;
        std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    };
    auto drags = recordDrags (*w.drag);
    const auto from = nameCell (*w.table, w.rowA);
    const auto to = from.translated (30, w.table->getRowHeight() * 2);
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    ui.press (*w.table, from);
    ui.moveHeld (*w.table, from, to);
    watchdog.stop();
    ASSERT_EQ (drags->size(), 1u);
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the drag waited " << watchdog.longestMilliseconds() << " ms";
    const auto placeholder = (*drags)[0].image.getPixelAt (20, 3);
    EXPECT_TRUE (near (placeholder, ThemeManager::current().midGray)) << placeholder.toDisplayString (true);
    ui.release (*w.table, to);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.isDragAndDropActive(); }));

    // Once the search has handed back, the next drag from the folder shows its cover.
    ASSERT_TRUE (ui.waitUntil ([&] { return searches.load() == 1 && main.getCoverArtPool().getNumJobs() == 0; }, 10000));
    pumpFor (200);
    ui.press (*w.table, from);
    ui.moveHeld (*w.table, from, to);
    ASSERT_EQ (drags->size(), 2u);
    const auto cover = (*drags)[1].image.getPixelAt (20, 20);
    EXPECT_TRUE (near (cover, juce::Colours::red)) << cover.toDisplayString (true);
    ui.release (*w.table, to);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.isDragAndDropActive(); }));
    main.dragCoverSearchTestHook = nullptr;
}

TEST (UIMainWindowDragOutGui, AnEditedSampleShowsThePreparingPillThenDragsItsRenderedCopy)
{
    DragOutWindow w;
    auto& ui = *w.ui;
    auto& main = ui.main();
    ASSERT_NE (w.table, nullptr);

    TransportLibrary::clickRow (ui, w.rowA);
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == w.lib.ids["a_kick.wav"]; }));
    // Reversed playback changes the sound: the drag renders a copy first.
    main.getActiveSample()->reverse = true;

    // The render waits here until the pill has been seen.
    auto proceed = std::make_shared<juce::WaitableEvent>();
    auto renderStarted = std::make_shared<std::atomic<bool>> (false);
    w.drag->beforeRenderingFile = [proceed, renderStarted] (const juce::File&)
    {
        renderStarted->store (true);
        proceed->wait (10000);
    };
    auto drags = recordDrags (*w.drag);

    const auto pill = juce::Rectangle<int> (main.getWidth() / 2 - 77, juce::jmax (main.getHeight() - 74, 8), 154, 28);
    const auto before = WindowDriver::snapshotOf (main).getClippedImage (pill).createCopy();

    const auto from = nameCell (*w.table, w.rowA);
    const auto to = from.translated (20, w.table->getRowHeight());
    ui.press (*w.table, from);
    ui.moveHeld (*w.table, from, to);
    ASSERT_TRUE (ui.waitUntil ([&] { return renderStarted->load(); }));
    EXPECT_TRUE (drags->empty());

    // The pill shows while the render is held.
    ASSERT_TRUE (ui.waitUntil ([&] { return w.drag->showPreparing; }));
    const auto shown = WindowDriver::snapshotOf (main);
    ui.snapshot ("preparing");
    const auto inside = shown.getPixelAt (pill.getX() + 8, pill.getCentreY());
    EXPECT_TRUE (near (inside, ThemeManager::current().bg, 12)) << inside.toDisplayString (true);
    int dark = 0;
    for (int x = pill.getX() + 20; x < pill.getRight() - 20; ++x)
        if (shown.getPixelAt (x, pill.getCentreY()).getPerceivedBrightness() < 0.4f)
            ++dark;
    EXPECT_GT (dark, 0) << "no text in the pill";
    int changed = 0;
    for (int y = 0; y < pill.getHeight(); ++y)
        for (int x = 0; x < pill.getWidth(); ++x)
            if (before.getPixelAt (x, y) != shown.getPixelAt (pill.getX() + x, pill.getY() + y))
                ++changed;
    EXPECT_GT (changed, 100);

    // Once rendered, the copy is dragged and the pill goes.
    proceed->signal();
    ASSERT_TRUE (ui.waitUntil ([&] { return drags->size() == 1; }, 10000));
    const auto dragged = filesOf (main, (*drags)[0].description);
    ASSERT_EQ (dragged.size(), 1);
    EXPECT_NE (dragged[0], w.path ("a_kick.wav"));
    EXPECT_TRUE (juce::File (dragged[0]).existsAsFile());
    EXPECT_TRUE (main.isDragAndDropActive());
    EXPECT_FALSE (w.drag->showPreparing);

    ui.release (*w.table, to);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.isDragAndDropActive(); }));
    EXPECT_FALSE (w.drag->dragActive);
    EXPECT_EQ (main.getActiveSample()->currentSampleId, w.lib.ids["a_kick.wav"]);

    // Released before the copy is ready: no drag starts, and the next one is not refused.
    proceed->reset();
    renderStarted->store (false);
    ui.press (*w.table, from);
    ui.moveHeld (*w.table, from, to);
    ASSERT_TRUE (ui.waitUntil ([&] { return renderStarted->load(); }));
    ui.release (*w.table, to);
    proceed->signal();
    // The late copy reaches the window, which no longer starts a drag with it.
    ASSERT_TRUE (ui.waitUntil ([&] { return drags->size() == 2; }, 10000));
    EXPECT_FALSE (main.isDragAndDropActive());
    EXPECT_FALSE (w.drag->dragActive);
    EXPECT_FALSE (w.drag->rendering);
    w.drag->beforeRenderingFile = nullptr;
    ui.press (*w.table, from);
    ui.moveHeld (*w.table, from, to);
    ASSERT_TRUE (ui.waitUntil ([&] { return drags->size() == 3; }, 10000));
    EXPECT_TRUE (main.isDragAndDropActive());
    ui.release (*w.table, to);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.isDragAndDropActive(); }));
}

// With a default export folder, a waveform drag of an unedited sample drags a copy made
// there. For a long file that copy takes seconds: the window must not wait for it, and a file
// of the same name already in the folder stays as it is.
TEST (UIMainWindowDragOutGui, AWaveformDragCopiesIntoTheExportFolderWithoutHoldingTheWindowOrReplacingAFile)
{
    const auto exportFolder = makeTempFolder ("drag-export-folder");
    const auto existing = exportFolder.getChildFile ("a_kick.wav");
    ASSERT_TRUE (existing.replaceWithText ("the user's own file"));
    DragOutWindow w (true, exportFolder);
    auto& ui = *w.ui;
    auto& main = ui.main();

    ASSERT_TRUE (kickLoaded (w));
    auto* panel = main.getWaveformPanel();

    std::atomic<int> copies { 0 };
    w.drag->beforeExportCopy = [&copies] (const juce::File&)
    {
        ++copies;
        std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    };
    auto drags = recordDrags (*w.drag);
    const juce::Point<int> from (panel->getWidth() / 2, panel->getHeight() * 3 / 4);
    const auto to = from.translated (40, 0);
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    ui.press (*panel, from);
    ui.moveHeld (*panel, from, to);
    ASSERT_TRUE (ui.waitUntil ([&] { return drags->size() == 1; }, 10000)) << "no drag out of the waveform";
    watchdog.stop();
    EXPECT_EQ (copies.load(), 1);
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the copy";

    const auto dragged = filesOf (main, (*drags)[0].description);
    ASSERT_EQ (dragged.size(), 1);
    const juce::File copy (dragged[0]);
    EXPECT_EQ (copy.getParentDirectory(), exportFolder);
    EXPECT_NE (copy, existing);
    EXPECT_TRUE (copy.hasIdenticalContentTo (juce::File (w.path ("a_kick.wav"))));
    EXPECT_EQ (existing.loadFileAsString(), "the user's own file");
    EXPECT_TRUE (main.isDragAndDropActive());
    ui.release (*panel, to);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.isDragAndDropActive(); }));
    w.drag->beforeExportCopy = nullptr;
}

// Whether a waveform selection is the whole file takes the file's header (a whole selection
// drags the file itself, any other a rendered copy): a file on a sleeping drive must not hold
// the press-and-drag. With the read held, the window runs on and no drag starts; once it is
// read, the drag carries what it always did.
TEST (UIMainWindowDragOutGui, AWaveformSelectionDragReadsTheFileLengthOffTheMessageThread)
{
    DragOutWindow w;
    auto& ui = *w.ui;
    auto& main = ui.main();
    ASSERT_TRUE (kickLoaded (w, true));
    auto* panel = main.getWaveformPanel();
    auto& active = *main.getActiveSample();
    auto drags = recordDrags (*w.drag);

    struct Case
    {
        const char* selection;
        int toX;           // where the selecting drag from the end ends
        bool wholeFile;    // the drag carries the file itself
    };
    const int width = panel->getWidth();
    for (const auto& c : { Case { "the whole file", -30, true }, Case { "half of it", width / 2, false } })
    {
        SCOPED_TRACE (c.selection);
        // Leftwards across the waveform's body from its end, away from the onset a press at
        // the start would move; Ctrl held: not snapped to the grid.
        const int y = juce::jmax (20, panel->getHeight() / 4);
        ui.drag (*panel, { width - 2, y }, { c.toX, y }, juce::ModifierKeys::ctrlModifier);
        const double lo = juce::jmin (active.selectionStart, active.selectionEnd);
        const double hi = juce::jmax (active.selectionStart, active.selectionEnd);
        // The file is 0.5 s long; "whole" allows 0.01 s at each end.
        if (c.wholeFile)
            ASSERT_TRUE (lo < 0.005 && hi > 0.495) << lo << ".." << hi;
        else
            ASSERT_TRUE (hi - lo > 0.05 && hi - lo < 0.4) << lo << ".." << hi;

        auto proceed = std::make_shared<juce::WaitableEvent>();
        auto reads = std::make_shared<std::atomic<int>> (0);
        auto onMessageThread = std::make_shared<std::atomic<int>> (0);
        DragSelectionCheck::testHookBeforeRead = [proceed, reads, onMessageThread] (const juce::File&)
        {
            ++*reads;
            if (juce::MessageManager::existsAndIsCurrentThread())
                ++*onMessageThread;
            proceed->wait (3000);
        };
        const auto dragsBefore = drags->size();
        const juce::Point<int> from (width / 2, panel->getHeight() * 3 / 4);
        const auto to = from.translated (40, 0);
        MessageThreadWatchdog watchdog (700.0);
        watchdog.start();
        ui.press (*panel, from);
        ui.moveHeld (*panel, from, to);
        ASSERT_TRUE (ui.waitUntil ([&] { return reads->load() == 1; }, 5000));
        pumpFor (1000);
        watchdog.stop();
        EXPECT_EQ (onMessageThread->load(), 0);
        EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the header";
        EXPECT_EQ (drags->size(), dragsBefore) << "dragged before the length was read";

        proceed->signal();
        ASSERT_TRUE (ui.waitUntil ([&] { return drags->size() == dragsBefore + 1; }, 10000)) << "no drag out of the waveform";
        const auto dragged = filesOf (main, drags->back().description);
        ASSERT_EQ (dragged.size(), 1);
        if (c.wholeFile)
        {
            EXPECT_EQ (dragged[0], w.path ("a_kick.wav"));
        }
        else
        {
            EXPECT_NE (dragged[0], w.path ("a_kick.wav"));
            EXPECT_TRUE (juce::File (dragged[0]).existsAsFile());
        }
        EXPECT_TRUE (main.isDragAndDropActive());
        ui.release (*panel, to);
        ASSERT_TRUE (ui.waitUntil ([&] { return ! main.isDragAndDropActive() && ! w.drag->dragActive; }));
        DragSelectionCheck::testHookBeforeRead = nullptr;
    }
}

// Whether the dragged file is still there and whether the export folder is (which then gets a
// copy) are looks at the disk, which a stalled drive would make the press-and-drag wait for:
// the window makes none of them, and the drags carry what they always did.
TEST (UIMainWindowDragOutGui, DragsOutLookAtTheirFilesAndTheExportFolderOnlyOffTheMessageThread)
{
    const auto exportFolder = makeTempFolder ("drag-looks-export");
    DragOutWindow w (true, exportFolder);
    auto& ui = *w.ui;
    auto& main = ui.main();
    ASSERT_TRUE (kickLoaded (w));
    auto* panel = main.getWaveformPanel();
    auto drags = recordDrags (*w.drag);
    // The samples' folder and the export folder, and nothing of the library's own files.
    MessageThreadFileLooks looks (testHome().getChildFile ("work").getFullPathName().toStdString() + "/");

    const auto release = [&] (juce::Component& c, juce::Point<int> at)
    {
        ui.release (c, at);
        return ui.waitUntil ([&] { return ! main.isDragAndDropActive() && ! w.drag->dragActive && ! w.drag->rendering; });
    };

    // Rows of an edited sample: the render's copy goes into the export folder.
    main.getActiveSample()->reverse = true;
    const auto fromRow = nameCell (*w.table, w.rowA);
    const auto toRow = fromRow.translated (20, w.table->getRowHeight());
    ui.press (*w.table, fromRow);
    ui.moveHeld (*w.table, fromRow, toRow);
    ASSERT_TRUE (ui.waitUntil ([&] { return drags->size() == 1; }, 10000)) << "no drag of the edited row";
    auto dragged = filesOf (main, drags->back().description);
    ASSERT_EQ (dragged.size(), 1);
    EXPECT_EQ (juce::File (dragged[0]).getParentDirectory(), exportFolder);
    EXPECT_EQ (looks.count(), 0) << looks.lastPath();
    ASSERT_TRUE (release (*w.table, toRow));
    main.getActiveSample()->reverse = false;

    struct Case
    {
        const char* name;
        std::function<void()> before;
        const char* expected; // "copy", "file" or "" (no drag)
    };
    const Case cases[] = {
        { "export folder there: a copy in it", [] {}, "copy" },
        { "export folder gone: the file itself", [&] { ASSERT_TRUE (exportFolder.deleteRecursively()); }, "file" },
        { "file gone since its load: no drag", [&] { ASSERT_TRUE (juce::File (w.path ("a_kick.wav")).deleteFile()); }, "" },
    };
    const juce::Point<int> from (panel->getWidth() / 2, panel->getHeight() * 3 / 4);
    const auto to = from.translated (40, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.before();
        const auto dragsBefore = drags->size();
        const int looksBefore = looks.count();
        ui.press (*panel, from);
        ui.moveHeld (*panel, from, to);
        if (juce::String (c.expected).isEmpty())
        {
            ASSERT_TRUE (ui.waitUntil ([&] { return ! w.drag->rendering; }, 10000));
            pumpFor (300);
            EXPECT_EQ (drags->size(), dragsBefore);
            EXPECT_FALSE (main.isDragAndDropActive());
        }
        else
        {
            ASSERT_TRUE (ui.waitUntil ([&] { return drags->size() == dragsBefore + 1; }, 10000)) << "no drag out of the waveform";
            dragged = filesOf (main, drags->back().description);
            ASSERT_EQ (dragged.size(), 1);
            if (juce::String (c.expected) == "copy")
                EXPECT_EQ (juce::File (dragged[0]).getParentDirectory(), exportFolder);
            else
                EXPECT_EQ (dragged[0], w.path ("a_kick.wav"));
            EXPECT_TRUE (main.isDragAndDropActive());
        }
        EXPECT_EQ (looks.count() - looksBefore, 0) << looks.lastPath();
        ASSERT_TRUE (release (*panel, to));
    }
}
