// After an analysis batch a ready generator helper is asked to get the fresh samples ready for
// a later variation. The samples are read off the message thread (with every reader taken a
// read waits for the writer), and a quit or a "Remove ALL" while they are read sends nothing.
#include "Analysis/AnalysisCoordinator.h"
#include "Analysis/AnalysisManager.h"
#include "Controllers/CreateVariationController.h"
#include "Controllers/GeneratorHelperBridge.h"
#include "Database/SampleRowCodec.h"
#include "Support/AudioFixtures.h"
#include "Support/LibraryImport.h"
#include "Support/MessageThreadFileLooks.h"
#include "Support/MessageThreadStatements.h"
#include "Support/StandInHelper.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace velto::test;

namespace
{
// A window whose stand-in helper is running and ready, logging what it is sent, and a pack of
// three samples and one generated variation (which is never prepared) to import.
struct ReadyHelperWindow
{
    explicit ReadyHelperWindow (const juce::String& name)
        : folder (makeTempFolder (name)),
          log (folder.getChildFile ("helper.log")),
          environment ({ { "VELTO_STANDIN_LOG", log.getFullPathName() } })
    {
        pack.createDirectory();
        for (int i = 0; i < names.size(); ++i)
            EXPECT_TRUE (writeMono (pack.getChildFile (names[i]), sine (180.0 + 40.0 * i, 0.4, 22050.0), FixtureSpec { 22050.0 }));

        auto* bridge = ui.main().getGeneratorBridge();
        if (bridge == nullptr)
        {
            ADD_FAILURE() << "no generator bridge";
            return;
        }
        configureStandIn (*bridge);
        EXPECT_TRUE (bridge->start().wasOk());
        EXPECT_TRUE (pumpUntil ([bridge] { return bridge->getState() == GeneratorHelperBridge::ready; }, 15000));
    }

    // The files the helper was asked to pre-encode, and to warm, by name, sorted.
    juce::StringArray preEncoded() const
    {
        juce::StringArray files;
        for (auto& line : readLogLines (log))
            if (line.startsWith ("pre_encode_payload "))
                files.add (juce::File (juce::JSON::parse (line.fromFirstOccurrenceOf (" ", false, false))["source_path"].toString())
                               .getFileName());
        files.sort (false);
        return files;
    }
    int warmed() const
    {
        int n = 0;
        for (auto& line : readLogLines (log))
            n += line == "recv warm" ? 1 : 0;
        return n;
    }

    bool analysisEnded()
    {
        auto* manager = ui.main().getAnalysisManager();
        return manager != nullptr && ! manager->getCoordinator().running.load() && ui.main().getDatabase().getTotalCount() == names.size();
    }

    const juce::StringArray names { "Hat 03.wav", "Kick 01 - var 3-1712345678.wav", "Kick 01.wav", "Snare 02.wav" };
    const juce::StringArray usable { "Hat 03.wav", "Kick 01.wav", "Snare 02.wav" };
    const juce::File folder, log;
    const juce::File pack = folder.getChildFile ("Pack");
    ScopedEnvironment environment;
    WindowDriver ui;
};

// Holds the worker once it has read the samples, until released (or the window shuts down).
struct HeldRead
{
    std::function<void (const BackgroundWorkGuard&)> hook()
    {
        return [this] (const BackgroundWorkGuard& guard)
        {
            ++entered;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (! released.load() && ! guard.isShuttingDown() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            ++left;
        };
    }
    std::atomic<int> entered { 0 }, left { 0 };
    std::atomic<bool> released { false };
};
} // namespace

TEST (UIMainWindowGeneratorSourcesGui, AnAnalysedImportIsPreparedForTheHelperWithoutAReadOnTheMessageThread)
{
    VELTO_REQUIRE_PYTHON();
    ReadyHelperWindow w ("generator-sources");
    if (HasFailure())
        return;
    auto& main = w.ui.main();
    MessageThreadStatements fullRecordReads (main.getDatabase(), std::string ("SELECT ") + kFullSampleColumns + " FROM SAMPLES");
    MessageThreadFileLooks tokenFolderLooks (CreateVariationController::tokensCacheFolder().getFullPathName().toStdString());

    importThroughSidebar (w.ui, w.pack);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.preEncoded() == w.usable && w.warmed() == w.usable.size(); }, 30000))
        << w.preEncoded().joinIntoString (", ") << "; warmed " << w.warmed();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.analysisEnded(); }, 30000));
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (w.ui));

    // Each of them once, the generated variation never, and none read on the message thread.
    EXPECT_EQ (w.preEncoded(), w.usable);
    EXPECT_EQ (w.warmed(), w.usable.size());
    EXPECT_EQ (fullRecordReads.count(), 0);
    // Nor a look at the helper's tokens folder there.
    EXPECT_EQ (tokenFolderLooks.count(), 0) << tokenFolderLooks.lastPath();
}

TEST (UIMainWindowGeneratorSourcesGui, AQuitOrRemoveAllWhileTheSamplesAreReadSendsNothingAndLosesNothing)
{
    VELTO_REQUIRE_PYTHON();
    for (const bool quit : { true, false })
    {
        SCOPED_TRACE (quit ? "quit" : "Remove ALL");
        deleteLibraryDatabase();
        ReadyHelperWindow w (quit ? "generator-sources-quit" : "generator-sources-remove-all");
        if (HasFailure())
            return;
        auto& main = w.ui.main();
        HeldRead held;
        main.generatorSourcesTestHook = held.hook();

        importThroughSidebar (w.ui, w.pack);
        ASSERT_TRUE (w.ui.waitUntil ([&] { return held.entered.load() > 0; }, 30000));

        if (quit)
        {
            const int pid = main.getGeneratorBridge()->getChildProcessId();
            const auto began = juce::Time::getMillisecondCounterHiRes();
            w.ui.quit();
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - began, MainComponent::backgroundWaitLimitMs);
            EXPECT_EQ (held.left.load(), held.entered.load());
            EXPECT_TRUE (processGone (pid));
            EXPECT_TRUE (w.preEncoded().isEmpty());
            EXPECT_EQ (w.warmed(), 0);
            // The library is as the import left it.
            w.ui.reopen();
            EXPECT_EQ (w.ui.main().getDatabase().getTotalCount(), w.names.size());
            continue;
        }

        // The old library goes while its samples are held read: they are sent nowhere.
        removeAllThroughSidebar (w.ui);
        ASSERT_TRUE (w.ui.waitUntil (showsClearingTheLibrary, 5000));
        held.released = true;
        ASSERT_TRUE (w.ui.waitUntil ([&] { return main.getDatabase().getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 10000));
        ASSERT_TRUE (backgroundWorkEndedAndHandedBack (w.ui));
        EXPECT_EQ (held.left.load(), held.entered.load());
        EXPECT_TRUE (w.preEncoded().isEmpty()) << w.preEncoded().joinIntoString (", ");
        EXPECT_EQ (w.warmed(), 0);

        // The helper is still there for the next library, whose samples are prepared.
        main.generatorSourcesTestHook = nullptr;
        ASSERT_EQ (main.getGeneratorBridge()->getState(), GeneratorHelperBridge::ready);
        importThroughSidebar (w.ui, w.pack);
        EXPECT_TRUE (w.ui.waitUntil ([&] { return w.preEncoded() == w.usable && w.warmed() == w.usable.size(); }, 30000))
            << w.preEncoded().joinIntoString (", ") << "; warmed " << w.warmed();
    }
}
