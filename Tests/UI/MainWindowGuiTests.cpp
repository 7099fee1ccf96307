// The whole main window in a real desktop window on this test run's private home:
// enrol a folder through the folder controller, wait for enrolment and analysis,
// search, select a row and see it loaded, then rebuild the window over the same library.
// Screenshots go to the test artefact folder.
#include "Database/DatabaseTestSupport.h"
#include "Controllers/LibraryFolderController.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

namespace
{
using namespace velto::test;

constexpr int sampleCount = 200;

struct Window : juce::DocumentWindow
{
    explicit Window (MainComponent& content)
        : juce::DocumentWindow ("Velto", juce::Colours::white, juce::DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&content, true);
        setResizable (true, false);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }
};

void snapshot (MainComponent& main, const juce::String& name)
{
    const auto image = main.createComponentSnapshot (main.getLocalBounds());
    auto file = artefactFolder().getChildFile ("MainWindowGui-" + name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat png;
    EXPECT_TRUE (png.writeImageToStream (image, out));
}

// Half grooves, half textures, every name carrying a tempo and a key. The clicks would read
// as percussion, which keeps no key: the added folder's word makes them synths.
juce::File writeLibraryFolder()
{
    const auto folder = makeTempFolder ("window-library").getChildFile ("Synth Pack A");
    folder.createDirectory();
    const char* keys[] = { "amin", "cmaj", "f#m", "ebmin" };
    for (int i = 0; i < sampleCount; ++i)
    {
        const int bpm = 90 + (i % 40);
        const auto kind = i % 2 == 0 ? juce::String ("groove") : juce::String ("texture");
        const auto name = kind + "_" + juce::String (i).paddedLeft ('0', 3) + "_" + juce::String (bpm) + "bpm_"
                          + keys[i % 4] + ".wav";
        FixtureSpec spec;
        spec.sampleRate = 22050.0;
        EXPECT_TRUE (writeMono (folder.getChildFile (name), clickTrain (bpm, 1.0, 22050.0), spec));
    }
    return folder;
}

int countAnalysed (RawDatabase& raw)
{
    return std::atoi (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE BPM_INT > 0 AND KEY_INT >= 0;").c_str());
}
int historyCount (RawDatabase& raw)
{
    return std::atoi (raw.value ("SELECT COUNT(*) FROM AUDITION_HISTORY;").c_str());
}
} // namespace

TEST (UIMainWindowGui, EnrolSearchSelectAndReopen)
{
    const auto folder = writeLibraryFolder();

    auto main = std::make_unique<MainComponent>();
    auto window = std::make_unique<Window> (*main);
    auto* browser = main->getBrowserController();
    ASSERT_NE (browser, nullptr);
    ASSERT_NE (main->getSampleTableListBox(), nullptr);

    // A fresh home: the start-up browse runs once and the empty-library overlay shows.
    ASSERT_TRUE (pumpUntil ([&] { return main->getStartupBrowseCount() == 1; }, 3000));
    pumpFor (150);
    EXPECT_EQ (main->getStartupBrowseCount(), 1);
    EXPECT_TRUE (main->isEmptyTableOverlayShown());
    snapshot (*main, "1-empty");

    // The entry the "+" button's chooser and dropped folders use.
    main->getFolderController()->enrolChosenFolders ({ folder });

    RawDatabase raw (AppPaths::databaseFile());
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return ! main->getFolderController()->enrolling.load()
                                       && browser->rowCount.load() == sampleCount
                                       && countAnalysed (raw) == sampleCount
                                       && ! main->getAnalysisStatus().running;
                            },
                            60000))
        << "rows " << browser->rowCount.load() << " analysed " << countAnalysed (raw);

    // Rows shown by the table carry the analysed tempo and key once refreshed.
    main->getSearchBox().setText ("", true);
    ASSERT_TRUE (pumpUntil ([&] { return browser->cache.hasRow (0) && browser->cache.getRow (0).value_or (SampleRecord()).bpm > 0; }, 5000));
    EXPECT_EQ (main->getTableModel()->getNumRows(), sampleCount);
    EXPECT_EQ (main->getSampleTableListBox()->getNumRows(), sampleCount);
    for (const auto& [row, record] : browser->cache.getRows (0, 10))
    {
        EXPECT_GT (record.bpm, 0) << row;
        EXPECT_GE (record.key, 0) << row;
    }
    EXPECT_FALSE (main->isEmptyTableOverlayShown());
    EXPECT_EQ (main->getCountLabelText(), "(200)");
    snapshot (*main, "2-library");

    // Scrolling to the end brings the second block in through the heartbeat.
    main->getSampleTableListBox()->scrollToEnsureRowIsOnscreen (sampleCount - 1);
    ASSERT_TRUE (pumpUntil ([&] { return browser->cache.hasRow (sampleCount - 1); }, 5000));
    main->getSampleTableListBox()->scrollToEnsureRowIsOnscreen (0);

    // Typing narrows the list after the debounce.
    main->getSearchBox().setText ("texture", true);
    ASSERT_TRUE (pumpUntil ([&] { return browser->rowCount.load() == sampleCount / 2 && browser->cache.hasRow (0); }, 5000));
    EXPECT_EQ (main->getCountLabelText(), "100 / 200");
    EXPECT_TRUE (browser->cache.getRow (0)->fileName.startsWith ("texture"));
    snapshot (*main, "3-search");

    // A click on a row hands it to the engine.
    auto& table = *main->getSampleTableListBox();
    const auto record = browser->cache.getRow (2);
    ASSERT_TRUE (record.has_value());
    const auto rowBounds = table.getRowPosition (2, true);
    const auto centre = table.localPointToGlobal (rowBounds.getCentre().withX (rowBounds.getX() + 300));
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    source.setScreenPosition (centre.toFloat());
    table.selectRow (2, false, true);
    ASSERT_TRUE (pumpUntil ([&] { return main->getAudioEngine().getCurrentFilePath() == record->filePath; }, 5000));
    EXPECT_EQ (main->getActiveSample()->currentSampleId, record->id);
    snapshot (*main, "4-selected");

    // A search that matches nothing shows its own message.
    main->getSearchBox().setText ("nothing-matches-this", true);
    ASSERT_TRUE (pumpUntil ([&] { return browser->rowCount.load() == 0 && main->isEmptyTableOverlayShown(); }, 5000));
    snapshot (*main, "5-no-results");

    window.reset();
    main.reset();
    const auto historyBefore = historyCount (raw);

    // The same library comes back with a new window.
    main = std::make_unique<MainComponent>();
    window = std::make_unique<Window> (*main);
    browser = main->getBrowserController();
    ASSERT_TRUE (pumpUntil ([&] { return browser->rowCount.load() == sampleCount && browser->cache.hasRow (0); }, 5000));
    EXPECT_EQ (main->getStartupBrowseCount(), 1);
    EXPECT_EQ (browser->cache.getRow (0)->bpm > 0, true);

    // The start-up row is loaded into the editor once, not played, and not loaded again
    // by the selection it makes.
    const auto first = browser->cache.getRow (0);
    ASSERT_TRUE (pumpUntil ([&] { return main->getActiveSample()->currentSampleId == first->id; }, 5000));
    ASSERT_TRUE (pumpUntil ([&] { return historyCount (raw) == historyBefore + 1; }, 5000));
    pumpFor (400);
    EXPECT_EQ (historyCount (raw), historyBefore + 1);
    EXPECT_TRUE (main->getSampleTableListBox()->isRowSelected (0));
    EXPECT_FALSE (main->getAudioEngine().playing.load());
    snapshot (*main, "6-reopened");
    window.reset();
    main.reset();
}
