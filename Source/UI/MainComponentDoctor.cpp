// The library doctor's window and the callbacks through which its panel reaches the library.
#include "MainComponent.h"

#include "LibraryDoctorPanel.h"
#include "Controllers/SampleActionService.h"
#include "Controllers/SampleFileOperations.h"
#include "Platform/DesktopLauncher.h"
#include "Platform/EndOnItsOwn.h"

namespace
{
class DoctorWindow : public juce::DocumentWindow
{
public:
    // Put on the desktop once it has its title bar, content and size (see showLibraryDoctor).
    DoctorWindow() : juce::DocumentWindow ("Library Doctor", ThemeManager::current().bg, juce::DocumentWindow::closeButton, false) {}
    void closeButtonPressed() override
    {
        if (onCloseRequested)
            onCloseRequested();
    }
    std::function<void()> onCloseRequested;
};
} // namespace

void MainComponent::showLibraryDoctor()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (libraryDoctorWindow != nullptr)
    {
        libraryDoctorWindow->toFront (false);
        return;
    }

    auto panel = std::make_unique<LibraryDoctorPanel>();
    panel->database = &database;
    panel->host = this;

    // The scope providers run on the scanner thread: they use only the database's own locks.
    auto* db = &database;
    panel->idsForFilter = [db] (BrowserFilter filter, const std::function<bool()>& keepGoing)
    { return db->queries.queryIds (filter, keepGoing); };
    panel->allIds = [db] (const std::function<bool()>& keepGoing) { return db->queries.queryIds (BrowserFilter(), keepGoing); };
    panel->currentFilter = [this] { return browserController != nullptr ? browserController->currentFilter : BrowserFilter(); };
    panel->hasSearchText = [this] { return fileBrowser != nullptr && fileBrowser->searchBox.getText().isNotEmpty(); };

    juce::Component::SafePointer<MainComponent> safe (this);
    auto close = [safe]
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->libraryDoctorWindow == nullptr)
            return;
        self->closeLibraryDoctor();
    };
    panel->onClose = close;
    // Off the message thread: with every reader busy a read waits for the writer. Once
    // "Remove ALL" has wiped this library, the ids a scan found name other samples or none.
    panel->readAside = [safe, db] (std::function<std::function<void()>()> read)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        const int library = db->getLibraryGeneration();
        self->runInBackground (self->browserPool, [db, library, read = std::move (read)] (const BackgroundWorkGuard& guard)
                                                      -> GuardedJob::HandBack<MainComponent>
        {
            if (guard.isShuttingDown() || db->getLibraryGeneration() != library)
                return {};
            return [library, answer = read()] (MainComponent& window)
            {
                if (answer && window.database.getLibraryGeneration() == library)
                    answer();
            };
        });
    };
    panel->onReveal = [readAside = panel->readAside, db] (int sampleId)
    {
        readAside ([db, sampleId]() -> std::function<void()>
        {
            // Shown from here: it looks at the file first, which a drive that does not answer
            // would hold. A file gone is not shown.
            const auto path = db->getFilePath (sampleId);
            if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
                DesktopLauncher::revealInFileManager (juce::File (path));
            return {};
        });
    };
    auto audition = makeAuditionByIdAside();
    panel->onAudition = [audition] (int sampleId) { audition (sampleId, true); };
    panel->onLoadInBrowser = [audition] (int sampleId) { audition (sampleId, false); };
    connectDoctorRepairs (*panel);
    // A scan still in a file check when the window closes ends on a thread of its own. Its
    // token keeps the library open for it: the quit waits for it (bounded) like for any job.
    panel->leaveScanToEnd = [guard = backgroundGuard] (std::unique_ptr<LibraryDoctorScanner>& scanner)
    { return EndOnItsOwn::leave (scanner, guard); };

    auto window = std::make_unique<DoctorWindow>();
    window->setUsingNativeTitleBar (true);
    window->setResizable (true, false);
    const int w = std::min (getWidth(), 1180) - 80;
    const int h = std::min (getHeight(), 820) - 80;
    panel->setSize (std::max (w, 0), std::max (h, 0));
    auto* panelPointer = panel.get();
    window->setContentOwned (panel.release(), true);
    // On top exactly when the main window is: JUCE 7 has no query for other on-top windows.
    auto* top = getTopLevelComponent();
    window->setAlwaysOnTop (top != nullptr && top->isAlwaysOnTop());
    window->centreAroundComponent (this, window->getWidth(), window->getHeight());
    window->onCloseRequested = close;
    // Only now on the desktop: each change above on a window already there makes a new one,
    // and on a busy machine the window manager's late answer for a passing one could leave
    // it at that size, with its buttons out of reach.
    window->addToDesktop();
    window->setVisible (true);
    window->toFront (false);

    libraryDoctorPanel = panelPointer;
    libraryDoctorWindow = std::move (window);
    panelPointer->prepareForShow();
}

void MainComponent::closeLibraryDoctor()
{
    libraryDoctorPanel = nullptr;
    // Deleting the window deletes the panel, which cancels its scan and leaves it to end. Hidden
    // first: deleted while it shows, every row and button it removes asks the X server
    // whether the window is minimised, a round trip each (some 70).
    auto window = std::move (libraryDoctorWindow);
    if (window != nullptr)
        window->setVisible (false);
    window.reset();
}

void MainComponent::connectDoctorRepairs (LibraryDoctorPanel& panel)
{
    using Outcome = LibraryDoctorPanel::RepairOutcome;
    juce::Component::SafePointer<MainComponent> safe (this);

    panel.onRelink = [safe] (int sampleId, juce::String seenPath, juce::File replacement, std::function<void (Outcome)> done)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->sampleActions == nullptr)
        {
            done (Outcome { 0, 0, "The library is not open." });
            return;
        }
        const MissingRowRepairs::Seen row { sampleId, seenPath };
        self->sampleActions->relinkStillMissing (row, replacement, [done, row, replacement] (const MissingRowRepairs::Relink& relink)
        {
            if (relink.relinked())
                done (Outcome { 1, 0, {} });
            else if (relink.check == MissingRowRepairs::RelinkCheck::fileBack)
                done (Outcome { 0, 1, {} });
            else
                done (Outcome { 0, 0, MissingRowRepairs::describe (relink, row, replacement) });
        });
    };

    panel.onRemoveMissing = [safe] (std::vector<int> sampleIds, std::vector<juce::String> seenPaths, std::function<void (Outcome)> done)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->sampleActions == nullptr)
        {
            done (Outcome { 0, 0, "The library is not open." });
            return;
        }
        std::vector<MissingRowRepairs::Seen> rows;
        for (size_t i = 0; i < sampleIds.size(); ++i)
            rows.push_back ({ sampleIds[i], i < seenPaths.size() ? seenPaths[i] : juce::String() });
        self->sampleActions->removeStillMissing (std::move (rows), [done] (const MissingRowRepairs::Removal& removal)
        {
            Outcome outcome { (int) removal.removed.size(), removal.fileBack + removal.rowChanged, {} };
            if (removal.rowChanged > 0)
                outcome.skippedWhy = removal.fileBack > 0 ? "the file is there again or the sample changed since the scan"
                                                          : "the sample changed since the scan";
            if (removal.libraryRemoved)
                outcome.error = "The library was removed meanwhile, so nothing was removed.";
            else if (removal.failed)
                outcome.error = "The library could not be updated.";
            done (outcome);
        });
    };

    panel.onMoveToTrash = [safe] (TrashRecheck plan, std::function<void (Outcome)> done)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->sampleActions == nullptr)
        {
            done (Outcome { 0, 0, "The library is not open." });
            return;
        }
        self->sampleActions->trashAsSeen (std::move (plan), [done] (const SampleActionService::TrashResult& result)
        {
            Outcome outcome { (int) result.trashedIds.size(), result.changed, {}, "changed since the scan" };
            const int moved = (int) result.trashedIds.size();
            if (result.keepChanged && moved == 0)
                outcome.error = "the file to keep changed since the scan, so nothing was moved.";
            else if (result.keepChanged)
                outcome.error = (moved == 1 ? juce::String ("1 file was") : juce::String (moved) + " files were")
                                + " moved to the trash, then the file to keep changed, so nothing else was moved.";
            else if (result.failed > 0)
                outcome.error = juce::String (result.failed) + " file(s) could not be moved to the trash.";
            done (outcome);
        });
    };
}
