#include "MainComponent.h"

#include "HighlightFollow.h"
#include "KeyboardShortcutController.h"

#include "Audio/AudioFileOpener.h"
#include "Controllers/CoverArtCache.h"
#include "Database/ListReadsInFlight.h"
#include "Database/OpenFollowUp.h"
#include "Database/RetiredIndexes.h"
#include "Platform/DetachedThread.h"
#include "Platform/XEventQueueRelay.h"
#include "Platform/XKeyPressAhead.h"
#include "Platform/XPointerQueryCache.h"

#include "ThumbnailCacheStore.h"
#include "Audio/AudioRenderer.h"
#include "Controllers/DragExportController.h"
#include "Controllers/EditStatesReadAhead.h"
#include "Controllers/LibraryFolderController.h"
#include "Controllers/SampleActionService.h"
#include "Controllers/SampleMenuController.h"
#include "Controllers/SampleOperationsController.h"
#include "Platform/AppPaths.h"
#include "Platform/PlatformFonts.h"
#include "Platform/StagingFolderCleaner.h"
#include "Platform/UserActivity.h"
#include "Platform/WorkerPriority.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
constexpr float bodyScale = 0.9f;
// Background scans start at the latest this long after construction, rows or not.
constexpr juce::uint32 backgroundStartLimitMs = 3000;
// The longest the warm-up waits for a list read before each of its later steps.
constexpr std::chrono::milliseconds listReadWait { 250 };

// The first search of a run needs every sample path in memory, which at a million samples
// takes seconds to read (or a few milliseconds from the copy an earlier run kept): it is read
// in the background once the first page is up, without looking for any word (that would only
// compete for the cores with the user's own first search); then the rows flagged loops (a
// search among the loops or one-shots needs both, and reads the flags itself beside the
// paths: this then waits for that read), then the columns lists are counted and sorted on,
// then any loop list size or value count the library does not know yet.
void readSearchPathsInBackground (DatabaseManager& db, const std::shared_ptr<BackgroundWorkGuard>& guard)
{
    // Raised before the thread exists, so the destructor waits for it.
    auto token = std::make_shared<BackgroundWorkGuard::Token> (BackgroundWorkGuard::tryEnter (guard));
    if (! *token)
        return;

    // At the window's level, not the library's: it holds the reader connection while it reads,
    // which the window's own reads (as low) wait for.
    launchDetachedThread ([token, guard, &db]
    {
        WorkerPriority::lowerCurrentThread (WorkerPriority::Level::window, "paths read");
        const auto keepGoing = [guard] { return ! guard->isShuttingDown(); };
        static const bool timed = std::getenv ("VELTO_STARTUP_TIMING") != nullptr;
        const auto note = [] (const char* what)
        {
            if (! timed)
                return;
            std::printf ("velto: %s at %lld ms\n", what, (long long) juce::Time::currentTimeMillis());
            std::fflush (stdout);
        };
        db.queries.readPaths (keepGoing);
        note ("search paths in");
        // A search asked meanwhile (it waited for the paths) has the cores first.
        ListReadsInFlight::waitForNone (&db.queries, listReadWait, keepGoing);
        db.queries.readLoopFlags (keepGoing);
        db.queries.saveLoopFlags (keepGoing);
        // Then the columns lists filter and sort on, so that any depth of any list is at hand.
        ListReadsInFlight::waitForNone (&db.queries, listReadWait, keepGoing);
        if (db.queries.warmColumns (keepGoing, [&note] { note ("columns serve counts"); }))
            note ("columns serve every order");
        // A library from before the loop lists' kept sizes or the values' counts has them
        // counted, once.
        db.queries.countLoopListSizes (keepGoing);
        db.queries.countValueCounts (keepGoing);
    });
}

// A press, a drag or a wheel turn anywhere on the window counts as the user at work, for the
// passes over the library to hold off (UserActivity). A pointer merely passing over does not.
struct InputNoter final : juce::MouseListener
{
    void mouseDown (const juce::MouseEvent&) override { UserActivity::noteInput(); }
    void mouseDrag (const juce::MouseEvent&) override { UserActivity::noteInput(); }
    void mouseUp (const juce::MouseEvent&) override { UserActivity::noteInput(); }
    void mouseDoubleClick (const juce::MouseEvent&) override { UserActivity::noteInput(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { UserActivity::noteInput(); }
    void mouseMagnify (const juce::MouseEvent&, float) override { UserActivity::noteInput(); }
};

// Shared by every window of the process; it holds nothing.
juce::MouseListener& inputNoter()
{
    static InputNoter noter;
    return noter;
}

const char* verbFor (OpenFollowUp::Step step)
{
    switch (step)
    {
        case OpenFollowUp::Step::shuffleKeys: return "Preparing the shuffle order";
        case OpenFollowUp::Step::indexes:     return "Building the library's indexes";
        case OpenFollowUp::Step::fullText:    return "Building the search index";
    }
    return "";
}

// The list on show was read without what the step has just added: a shuffle read before
// the keys came is in another order, a search that read the names can have missed a name
// whose letters the full-text table folds.
bool listWantsReadingAgain (OpenFollowUp::Step step, MainComponent& main)
{
    auto* browser = main.getBrowserController();
    if (browser == nullptr)
        return false;
    if (step == OpenFollowUp::Step::shuffleKeys)
        return SampleBrowserController::sortModeForColumn (browser->sortColumnId) == 1;
    return step == OpenFollowUp::Step::fullText && main.getSearchText().trim().isNotEmpty();
}

// What the open left for after the first rows (OpenFollowUp), then the indexes an older
// version made and none of this one reads: dropping them frees every page they hold, a
// second or more of the writer at a million samples, once. A quit or a wipe stops them
// (the next start does what is left); the count line names the step while one runs. An
// import pauses them: its walk may drop the indexes for its rows and builds them at its end.
void finishOpeningInBackground (MainComponent& main, DatabaseManager& db, const std::shared_ptr<BackgroundWorkGuard>& guard)
{
    auto token = std::make_shared<BackgroundWorkGuard::Token> (BackgroundWorkGuard::tryEnter (guard));
    if (! *token)
        return;
    const int library = db.getLibraryGeneration();
    juce::Component::SafePointer<MainComponent> safe (&main);
    // Lent under the guard's token: the window's shutdown waits for the token before it goes.
    auto* folders = main.getFolderController();
    launchDetachedThread ([token, guard, &db, library, safe, folders]
    {
        const auto keepGoing = [guard, &db, library] { return ! guard->isShuttingDown() && db.getLibraryGeneration() == library; };
        // The flag first: once it is up, the window may let the folder controller go.
        const auto importing = [guard, folders]
        {
            return ! guard->isShuttingDown() && folders != nullptr
                   && (folders->enrolling.load() || folders->hasBackgroundWork());
        };
        // Touched on the message thread only.
        auto shown = std::make_shared<std::shared_ptr<LongEditProgress>>();
        const auto note = [guard, safe, shown] (OpenFollowUp::Step step, bool ended, bool completed)
        {
            if (guard->isShuttingDown())
                return;
            juce::MessageManager::callAsync ([guard, safe, shown, step, ended, completed]
            {
                auto* self = safe.getComponent();
                if (! ended)
                {
                    if (self != nullptr && ! guard->isShuttingDown())
                        *shown = self->beginLongEdit (verbFor (step), 0);
                    return;
                }
                if (*shown != nullptr)
                    (*shown)->finished = true;
                *shown = nullptr;
                if (completed && self != nullptr && ! guard->isShuttingDown() && listWantsReadingAgain (step, *self))
                    self->getBrowserController()->applyFilter (self->getSearchText());
            });
        };
        while (keepGoing())
        {
            while (importing() && keepGoing())
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            if (OpenFollowUp::run (db, [&] { return keepGoing() && ! importing(); }, note) || ! importing())
                break;
        }
        RetiredIndexes::drop (db.connection, keepGoing);
    });
}

// Every path read from the library is kept in a file for the next start, whose first search
// then has them at once: a write of tens of megabytes at a million samples, in the background.
void keepSearchPathsForTheNextStart (DatabaseManager& db, const std::shared_ptr<BackgroundWorkGuard>& guard)
{
    db.queries.onPathsRead = [&db, guard]
    {
        auto token = std::make_shared<BackgroundWorkGuard::Token> (BackgroundWorkGuard::tryEnter (guard));
        if (! *token)
            return;
        // Not lowered: it takes the writer for the stamp.
        launchDetachedThread ([token, guard, &db] { db.queries.savePaths ([guard] { return ! guard->isShuttingDown(); }); });
    };
}
}

MainComponent::MainComponent()
    : headerFont (PlatformFonts::makeFont ("Arial", 16.0f, juce::Font::bold, 0.88f)),
      labelFont (PlatformFonts::makeFont ("Arial", 14.5f, juce::Font::plain, bodyScale)),
      browserFont (PlatformFonts::makeFont ("Arial", 12.5f, juce::Font::plain, bodyScale)),
      smallFont (PlatformFonts::makeFont ("Arial", 11.0f, juce::Font::plain, bodyScale))
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Before any job is queued. Cover art and the passes over the whole library (the
    // missing-file repair, the start-up clean-up) give way to the window and the audio on a
    // busy machine; the lists, searches and map points the window shows, read in the
    // background, and the peaks of the sample the user waits to see give way to the window
    // but not to those passes.
    WorkerPriority::lowerPoolThreads (peakPool, WorkerPriority::Level::window, "peaks");
    WorkerPriority::lowerPoolThreads (coverArtPool, WorkerPriority::Level::library, "cover art");
    WorkerPriority::lowerPoolThreads (repairPool, WorkerPriority::Level::library, "repair");
    WorkerPriority::lowerPoolThreads (browserPool, WorkerPriority::Level::window, "browser");
    // Edits the window waits on as they are written: not lowered.
    WorkerPriority::namePoolThreads (undoPool, "edits");

    addMouseListener (&inputNoter(), true);

    // Before any text is laid out: mapped families and a per-glyph fallback.
    PlatformFonts::installFallbacks();
    // A key press Xlib reads ahead is taken up at once, not at the next X event.
    XEventQueueRelay::install();
    // The list's browse keys act before JUCE's own handling of the press.
    XKeyPressAhead::install();
    // A list scrolled under a resting pointer asks the server where it is once, not per event.
    XPointerQueryCache::install();
    // Before any read of the library's paths.
    keepSearchPathsForTheNextStart (database, backgroundGuard);
    // An earlier window on the same library file in this process kept edits of its own.
    EditStatesReadAhead::forget (database);

    browserScroll = std::make_unique<BrowserScrollCoordinator>();
    highlightFollow = std::make_unique<HighlightFollow>();
    createBrowserController();

    // The MIDI port opens on first use, not here.
    midiSync = std::make_unique<MidiTransportSyncController>();

    createDragExport();

    // Staging folders of variations a day old or more are left-overs of earlier runs.
    StagingFolderCleaner::deleteStagingFolders (AppPaths::stagingFolder(), juce::RelativeTime::days (1));

    readSettings();

    setOpaque (true);
    juce::ImageCache::setCacheTimeout (300000);
    AudioFileOpener::registerFormats (formatManager);
    createPeakManager();
    createCoverArtCache();
    createAuditionControllers();
    createFolderController();
    createBrowserViews();
    createSelectionBar();
    createSampleOperations();
    createSampleMenu();
    createSidebar();
    createTabWiring();
    createTransportControls();
    createStacks();
    layoutState.sidebarVisible = storedSettings.sidebarVisible;
    createWindowChrome();
    attachBrowserLooks();
    configureGlobalLookAndFeel();
    valueBoxLookAndFeel.applyThemeColours();
    openAudioDevice();
    createAnalysisManager();
    // The RMS back-fill starts after the first page: see startBackgroundWorkAfterFirstPage.
    createVariationFeature();
    createBridge();
    createShortcuts();

    queueStartupJobs();
    scheduleStartupCleanup();
}

void MainComponent::queueStartupJobs()
{
    juce::Component::SafePointer<MainComponent> safe (this);
    // Read on a worker, taken in on the message thread: the cache is not thread-safe.
    OffThreadLook().run<std::optional<juce::MemoryBlock>> (backgroundGuard,
                                                           [] { return ThumbnailCacheStore::readFile (ThumbnailCacheStore::defaultFile()); },
                                                           [safe] (std::optional<juce::MemoryBlock> bytes)
                                                           {
                                                               if (auto* self = safe.getComponent(); self != nullptr && bytes)
                                                                   ThumbnailCacheStore::loadFrom (self->thumbnailCache, *bytes);
                                                           });
    // The settings menu's themes.
    relistThemes();
    queueAnalysisJobs();

    // Renders older than an hour are left-overs; the sweep touches only the render cache.
    launchDetachedThread ([] { AudioRenderer::sweepStaleRenderFiles(); });

    setSize (880, 900);

    browserController->shuffleSeed = juce::Random::getSystemRandom().nextInt (2147483647);
    startTimer (33);

    // Whichever comes first, this or the window's first parent, issues the start-up browse.
    juce::MessageManager::callAsync ([safe]
                                     {
                                         auto* self = safe.getComponent();
                                         if (self == nullptr || self->startupBrowseIssued
                                             || self->backgroundGuard->isShuttingDown())
                                             return;
                                         self->startupBrowseIssued = true;
                                         self->runStartupBrowse();
                                     });

    // The restored theme reaches every control and the cached palette.
    applyTheme();
}

void MainComponent::startBackgroundWorkAfterFirstPage()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if ((rmsBackfillStarted && backgroundScansStarted) || backgroundGuard->isShuttingDown())
        return;

    bool firstPageShown = firstRowsPainted;
    if (! firstPageShown && browserController != nullptr && startupBrowseIssued && startupToken >= 0)
    {
        const auto& c = *browserController;
        // The start-up list's count came back empty: there is no page to wait for.
        firstPageShown = c.resultGeneration >= startupToken && c.resultGeneration == c.generation.load() && c.rowCount.load() == 0;
    }
    const bool waitedLongEnough = juce::Time::getMillisecondCounter() - constructedAtMs > backgroundStartLimitMs;
    if (! firstPageShown && ! waitedLongEnough)
        return;

    if (! rmsBackfillStarted)
    {
        rmsBackfillStarted = true;
        startRmsBackfill();
        startFingerprintBackfill();
        watchColumnDrops();
        readSearchPathsInBackground (database, backgroundGuard);
        finishOpeningInBackground (*this, database, backgroundGuard);
    }
    startBackgroundScans();
}

void MainComponent::startBackgroundScans()
{
    // Both read the whole library: before the first rows they would only slow them down.
    if (backgroundScansStarted)
        return;
    backgroundScansStarted = true;
    if (coverArt != nullptr)
        coverArt->prewarmAllLibraryDirectories();
    issueFirstShowRepair();
}

void MainComponent::issueFirstShowRepair()
{
    // Waits for a window too: a library shown nowhere has nobody to tell.
    if (firstShowRepairIssued || ! backgroundScansStarted || getPeer() == nullptr || backgroundGuard->isShuttingDown())
        return;
    firstShowRepairIssued = true;
    repairMissingFiles (false);
}

void MainComponent::noteRowsPainted()
{
    if (firstRowsPainted || browserController == nullptr || sampleTable == nullptr || ! sampleTable->isShowing()
        || ! browserController->cache.hasRow (0))
        return;

    firstRowsPainted = true;
    if (std::getenv ("VELTO_STARTUP_TIMING") != nullptr)
    {
        std::printf ("velto: first rows painted at %lld ms\n", (long long) juce::Time::currentTimeMillis());
        std::fflush (stdout);
    }
}
