// Files and folders dropped on the composed window through its peer, as the desktop
// delivers them: folders and several files are enrolled (loose files stay when another
// folder goes), a drop during an enrolment or right after a waveform drag changes
// nothing, and one audio file opens the library's nearest matches in a " [Ref]" tab.
#include "SampleOpsWindowSupport.h"
#include "Controllers/DragExportController.h"
#include "Support/FingerprintFixtures.h"
#include "UI/TabManagerPanel.h"
#include "UI/UiSymbols.h"
#include "Support/WriteWhenFree.h"

using namespace velto::test;

namespace
{
juce::File writeWavs (const juce::File& folder, const juce::StringArray& names)
{
    folder.createDirectory();
    for (const auto& name : names)
        writeMono (folder.getChildFile (name), sine (440.0, 0.3, 22050.0), FixtureSpec { 22050.0 });
    return folder;
}

int rowCountIn (const juce::String& sql)
{
    RawDatabase raw (AppPaths::databaseFile());
    return std::atoi (raw.value (sql.toStdString()).c_str());
}
} // namespace

TEST (UIMainWindowDropsGui, FoldersAndLooseFilesEnrolAndLooseFilesOutliveAnotherFolder)
{
    SampleOpsWindow w ({ "pack_a.wav", "pack_b.wav" });
    auto& folders = *w.ui.main().getFolderController();
    const int before = w.browser().rowCount.load();

    // A folder: its files become rows.
    const auto dropped = writeWavs (makeTempFolder ("drop-folder").getChildFile ("Dropped"), { "fold_1.wav", "fold_2.WAV" });
    EXPECT_TRUE (w.ui.dropFiles ({ dropped.getFullPathName() }));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowOf ("fold_1.wav") >= 0 && w.rowOf ("fold_2.WAV") >= 0; }, 30000));

    // Two loose files from a folder of their own, next to a file that is not dropped.
    const auto loose = writeWavs (makeTempFolder ("drop-loose").getChildFile ("Loose"), { "loose_1.wav", "loose_2.wav", "left_out.wav" });
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! folders.enrolling.load(); }, 30000));
    EXPECT_TRUE (w.ui.dropFiles ({ loose.getChildFile ("loose_1.wav").getFullPathName(),
                                   loose.getChildFile ("loose_2.wav").getFullPathName() }));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowOf ("loose_1.wav") >= 0 && w.rowOf ("loose_2.wav") >= 0; }, 30000));
    EXPECT_EQ (w.rowOf ("left_out.wav"), -1);
    EXPECT_EQ (w.browser().rowCount.load(), before + 4);

    // Removing the pack's folder clears the orphans: the loose files are not among them.
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! folders.enrolling.load(); }, 30000));
    folders.removeFolder (w.pack.getFullPathName());
    // The list read again in full: a row missing from a list still loading proves nothing.
    ASSERT_TRUE (w.ui.waitUntil ([&]
                                 {
                                     const int rows = w.browser().rowCount.load();
                                     for (int row = 0; row < rows; ++row)
                                         if (! w.browser().cache.hasRow (row))
                                             return false;
                                     return rows == before + 2 && w.rowOf ("pack_a.wav") < 0;
                                 },
                                 30000));
    EXPECT_GE (w.rowOf ("loose_1.wav"), 0);
    EXPECT_GE (w.rowOf ("loose_2.wav"), 0);
    EXPECT_EQ (rowCountIn ("SELECT COUNT(*) FROM SAMPLES WHERE FILENAME LIKE 'loose_%';"), 2);
}

TEST (UIMainWindowDropsGui, DropsDuringAnEnrolmentOrRightAfterAWaveformDragChangeNothing)
{
    SampleOpsWindow w ({ "base.wav" });
    auto& folders = *w.ui.main().getFolderController();
    const auto folder = writeWavs (makeTempFolder ("drop-blocked").getChildFile ("Blocked"), { "blocked_1.wav", "blocked_2.wav" });
    const int samplesBefore = rowCountIn ("SELECT COUNT(*) FROM SAMPLES;");

    // An enrolment is running: the drop is ignored.
    folders.enrolling = true;
    w.ui.dropFiles ({ folder.getFullPathName() });
    pumpFor (500);
    folders.enrolling = false;
    EXPECT_EQ (rowCountIn ("SELECT COUNT(*) FROM SAMPLES;"), samplesBefore);

    // The waveform's drag out of the window has just started: its drop coming back is ignored.
    w.ui.main().getDragExport()->suppressDropsUntil (juce::Time::currentTimeMillis() + 2000);
    w.ui.dropFiles ({ folder.getFullPathName() });
    w.ui.dropFiles ({ folder.getChildFile ("blocked_1.wav").getFullPathName() });
    pumpFor (500);
    EXPECT_FALSE (folders.enrolling.load());
    EXPECT_EQ (rowCountIn ("SELECT COUNT(*) FROM SAMPLES;"), samplesBefore);
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);
    EXPECT_TRUE (w.ui.main().getTabManager()->tabs.empty());
}

TEST (UIMainWindowDropsGui, OneAudioFileOpensItsMatchesInAReferenceTab)
{
    SampleOpsWindow w ({ "near.wav", "nearer.wav", "far.wav", "unprinted.wav" });
    auto& main = w.ui.main();
    const auto reference = writeWavs (makeTempFolder ("drop-ref"), { "my_reference_loop_01.WAV" }).getChildFile ("my_reference_loop_01.WAV");

    // Nothing carries a fingerprint yet (a library analysed before they were taken): the
    // drop says so and opens nothing.
    {
        RawDatabase raw (AppPaths::databaseFile());
        ASSERT_TRUE (writeWhenFree (raw, "UPDATE SAMPLES SET MFCC_BLOB=NULL;"));
    }
    EXPECT_TRUE (w.ui.dropFiles ({ reference.getFullPathName() }));
    auto* alert = w.ui.waitForAlert (15000);
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Reference Match");
    EXPECT_TRUE (WindowDriver::alertMessage (*alert).startsWith ("No audio fingerprint yet"));
    ASSERT_TRUE (w.ui.pressAlertButton ("OK"));

    const int nearId = w.recordOf ("near.wav")->id, nearerId = w.recordOf ("nearer.wav")->id,
              farId = w.recordOf ("far.wav")->id;
    {
        RawDatabase raw (AppPaths::databaseFile());
        ASSERT_TRUE (storeFingerprint (raw, nearId, fingerprint (0, 0.4f)));
        ASSERT_TRUE (storeFingerprint (raw, nearerId, fingerprint (0, 0.1f)));
        ASSERT_TRUE (storeFingerprint (raw, farId, fingerprint (6)));
    }
    // The reference gets a fingerprint of the test's choosing, so the order is known.
    main.analyseReferenceFile = [] (const juce::File&)
    {
        ProcessedAudio result;
        const auto v = fingerprint (0);
        std::copy (v.begin(), v.end(), result.mfcc.begin());
        return result;
    };
    auto& tabs = *main.getTabManager();

    // The first tab opened also keeps the library's own view as a tab before it.
    EXPECT_TRUE (w.ui.dropFiles ({ reference.getFullPathName() }));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! tabs.tabs.empty() && tabs.tabs.back().title.endsWith (" [Ref]"); }, 15000));
    const auto& tab = tabs.tabs.back();
    EXPECT_EQ (tab.title, "my_reference_lo" + UiSymbols::ellipsis() + " [Ref]");
    EXPECT_EQ (tab.ids, std::vector<int> ({ nearerId, nearId, farId }));
    EXPECT_EQ (tabs.activeIndex, (int) tabs.tabs.size() - 1);
    // The table lists the matches, nearest first.
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.browser().rowCount.load() == 3 && w.browser().cache.hasRow (2); }, 10000));
    EXPECT_EQ (w.browser().cache.getRow (0)->id, nearerId);
    EXPECT_EQ (w.browser().cache.getRow (1)->id, nearId);
    EXPECT_EQ (w.browser().cache.getRow (2)->id, farId);
    w.ui.snapshot ("reference-tab");
}
