// Requests for analysis that come while the analysis looks for work (on its feeder, behind
// busy readers), in the composed window: the look has already read the library, so what the
// request is for must still be done once it answers.
#include "RepairWindowSupport.h"

#include "Analysis/AnalysisManager.h"
#include "Support/LibraryImport.h"
#include "UI/FileBrowserPanel.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace velto::test;

namespace
{
// The window's look for work, asked as usual, with its first answer held (as a read behind
// busy readers would be) until released.
struct HeldLook
{
    struct State
    {
        std::atomic<int> looks { 0 };
        std::atomic<bool> holding { false }, released { false };
    };

    explicit HeldLook (AnalysisCoordinator& c) : coordinator (c), original (c.workCheck)
    {
        coordinator.workCheck = [s = state, check = original] (bool full)
        {
            const bool any = check (full);
            if (s->looks++ == 0)
            {
                s->holding = true;
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
                while (! s->released.load() && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            return any;
        };
    }

    ~HeldLook()
    {
        state->released = true;
        pumpUntil ([this] { return ! coordinator.running.load(); }, 20000);
        coordinator.workCheck = original;
    }

    AnalysisCoordinator& coordinator;
    const std::function<bool (bool)> original;
    const std::shared_ptr<State> state = std::make_shared<State>();
};

int analysedRows()
{
    RawDatabase raw (AppPaths::databaseFile());
    return std::atoi (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE DUR_MS > 0;").c_str());
}

int rowCount()
{
    RawDatabase raw (AppPaths::databaseFile());
    return std::atoi (raw.value ("SELECT COUNT(*) FROM SAMPLES;").c_str());
}

std::vector<WindowDriver::MenuItem> openAnalyzeMenu (WindowDriver& ui)
{
    return ui.openMenu ([&] { ui.click (ui.main().getFileBrowser()->analyzeButton); });
}

juce::StringArray texts (const std::vector<WindowDriver::MenuItem>& items)
{
    juce::StringArray t;
    for (const auto& item : items)
        t.add (item.text);
    return t;
}

// Two more files in a folder of their own, for an import.
juce::File drumsFolder (const juce::String& name)
{
    const auto drums = makeTempFolder (name).getChildFile ("Drums");
    drums.createDirectory();
    for (const auto* file : { "tom_a.wav", "tom_b.wav" })
        EXPECT_TRUE (writeMono (drums.getChildFile (file), sine (220.0, 0.3, 22050.0), FixtureSpec { 22050.0 }));
    return drums;
}
} // namespace

// "Missing Data" with nothing left: the look reads, finds nothing, and is slow to answer.
// A folder imported meanwhile asks for its rows' analysis; they are analysed.
TEST (UIMainWindowAnalysisLookGui, AFolderImportedWhileTheAnalysisLooksForWorkIsAnalysed)
{
    LibraryWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& m = w.ui.main();
    m.isForegroundProcess = [] { return false; };
    ASSERT_NE (m.getAnalysisManager(), nullptr);
    auto& c = m.getAnalysisManager()->getCoordinator();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! c.running.load() && c.getNumPoolJobs() == 0; }, 15000));
    ASSERT_EQ (analysedRows(), 2);

    HeldLook look (c);
    ASSERT_EQ (texts (openAnalyzeMenu (w.ui)).indexOf ("Missing Data"), 0);
    ASSERT_TRUE (w.ui.chooseMenuItem ("Missing Data"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return look.state->holding.load(); }, 10000));

    importThroughSidebar (w.ui, drumsFolder ("analysis-look-import"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return rowCount() == 4 && ! m.getFolderController()->enrolling.load(); }, 15000));
    // The import's request has been made (its completion ran on this thread).
    pumpFor (100);
    look.state->released = true;

    EXPECT_TRUE (w.ui.waitUntil ([&] { return analysedRows() == 4 && ! c.running.load(); }, 20000))
        << analysedRows() << " of " << rowCount() << " rows analysed after " << look.state->looks.load() << " looks";
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("tom_a.wav", [] (const SampleRecord& r) { return r.durationMs > 0; }); }, 10000))
        << "the list does not show the new row analysed";
}

// While the look holds its answer the caption shows no run, and the Analyze menu offers
// runs, not a scan's controls: "All Files" chosen there analyses every file, the files an
// import brought meanwhile included.
TEST (UIMainWindowAnalysisLookGui, AllFilesChosenWhileTheAnalysisLooksForWorkAnalysesEveryFile)
{
    LibraryWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& m = w.ui.main();
    m.isForegroundProcess = [] { return false; };
    ASSERT_NE (m.getAnalysisManager(), nullptr);
    auto& c = m.getAnalysisManager()->getCoordinator();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! c.running.load() && c.getNumPoolJobs() == 0; }, 15000));

    // Which files the analysis opens from here on (the engine's own analysis, counted).
    struct Seen
    {
        std::mutex mutex;
        std::multiset<juce::String> names;
    };
    auto seen = std::make_shared<Seen>();
    c.analyzeFunction = [seen, engine = c.engine] (const juce::File& file, int id, std::atomic<bool>& cancel,
                                                   const AnalysisEngine::Callback& done)
    {
        {
            const std::lock_guard<std::mutex> lock (seen->mutex);
            seen->names.insert (file.getFileName());
        }
        engine->analyzeFileAsync (file, id, cancel, done);
    };

    {
        HeldLook look (c);
        ASSERT_FALSE (openAnalyzeMenu (w.ui).empty());
        ASSERT_TRUE (w.ui.chooseMenuItem ("Missing Data"));
        ASSERT_TRUE (w.ui.waitUntil ([&] { return look.state->holding.load(); }, 10000));
        importThroughSidebar (w.ui, drumsFolder ("analysis-look-all"));
        ASSERT_TRUE (w.ui.waitUntil ([&] { return rowCount() == 4 && ! m.getFolderController()->enrolling.load(); }, 15000));

        EXPECT_FALSE (m.getAnalysisStatus().running);
        const auto items = texts (openAnalyzeMenu (w.ui));
        EXPECT_EQ (items, juce::StringArray ({ "Missing Data", "All Files", "Rebuild Search Index", "About Velto..." }))
            << items.joinIntoString ("|");
        ASSERT_TRUE (w.ui.chooseMenuItem ("All Files"));
        look.state->released = true;

        EXPECT_TRUE (w.ui.waitUntil ([&] { return analysedRows() == 4 && ! c.running.load() && c.getNumPoolJobs() == 0; }, 20000))
            << analysedRows() << " of " << rowCount() << " rows analysed";
    }
    const std::lock_guard<std::mutex> lock (seen->mutex);
    for (const auto* name : { "kick_a.wav", "snare_b.wav", "tom_a.wav", "tom_b.wav" })
        EXPECT_EQ (seen->names.count (name), 1u) << name << " was not analysed once by the run asked for";
    EXPECT_EQ (c.total.load(), 4);
    c.analyzeFunction = nullptr;
}
