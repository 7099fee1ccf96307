/*
 * Runs the folder side of the library: choosing folders to enrol, the folders menu, switching and
 * removing folders, wiping everything, and winding down at quit. User actions start on the message
 * thread; database writes go as jobs through enqueueDbWork to one worker, and results come back
 * through postToWindow to lambdas that hold only a weak reference. The `enrolling` flag admits one
 * enrolment at a time: whoever turns it from false to true must go on to runEnrollment, and
 * finishEnrollment lowers it again. The library generation, taken when a question or a look at the
 * disk starts, tells whether a late answer still concerns the same library.
 */
#include "LibraryFolderController.h"

#include "Controllers/WalkAnalysisLink.h"
#include "Database/DatabaseManager.h"
#include "Platform/DetachedThread.h"
#include "Platform/ThreadStopping.h"
#include "Platform/WorkerPriority.h"
#include "UI/AlertBox.h"

LibraryFolderController::LibraryFolderController (DatabaseManager& database)
    : db (&database)
{
}

LibraryFolderController::~LibraryFolderController()
{
    // No limit here: both threads use members of this object, so they must have ended before the
    // members are destroyed.
    stopForQuit (-1);
    // Messages already posted but not yet delivered find a null weak reference from here on and do
    // nothing.
    masterReference.clear();
}

bool LibraryFolderController::stopForQuit (int limitMs)
{
    // The walk sees the cancel at its next check; analysis is cancelled with it. Indexes a
    // large import dropped are built by the next open, not while the window waits here.
    quitting = true;
    leaveIndexesToNextOpen = true;
    if (getAnalysisCoordinator)
    {
        const auto link = getAnalysisCoordinator();
        if (link.isSet())
        {
            // Cancel goes up before pause comes down, so that a run held by the pause finds the
            // cancel already raised when it goes on.
            link.cancel->store (true);
            link.pause->store (false);
        }
    }
    // A walk let go of below must not read the analysis flags once the analysis is gone.
    if (walkLink != nullptr)
        walkLink->cutOff();

    const auto start = juce::Time::getMillisecondCounter();
    // Both waits share one limit. With limitMs 2000 and 1500 ms spent on the walk, the worker gets
    // 500. Once the time is used up the result is 1 and not a negative number, because -1 would
    // mean waiting without end. The unsigned subtraction stays right when the millisecond counter
    // wraps round.
    const auto remaining = [start, limitMs]
    {
        if (limitMs < 0)
            return -1;
        const auto spent = (int) (juce::Time::getMillisecondCounter() - start);
        return juce::jmax (1, limitMs - spent);
    };

    // `enrolling` stays true when the walk had to be let go, since that walk is still under way.
    const bool walkEnded = ThreadStopping::joinOrAbandon (scanThread, *scanEnded, remaining());
    if (walkEnded)
        enrolling = false;

    {
        // The flag is set under the mutex so that the worker cannot test its wait condition just
        // before the change and then sleep through the notification.
        const std::lock_guard<std::mutex> lock (dbMutex);
        dbStopping = true;
    }
    dbCondition.notify_all();

    // The worker runs every job queued before the stop, then ends.
    const bool jobsEnded = ThreadStopping::joinOrAbandon (dbWorker, dbEnded, remaining());
    return walkEnded && jobsEnded;
}

void LibraryFolderController::joinScanThread()
{
    // Joining a std::thread that was never started or is already joined throws, hence the test.
    if (scanThread.joinable())
        scanThread.join();
}

//==============================================================================
void LibraryFolderController::autoRescanFolders()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto link = getAnalysisCoordinator ? getAnalysisCoordinator() : AnalysisCoordinatorLink {};
    // A first look that claims nothing, so that the return for an empty folder list further down
    // has no flag to put back.
    if (enrolling.load() || link.isAnalysing())
        return;

    const auto active = keptFolders != nullptr ? keptFolders->activePaths() : db->folders.activePaths();
    if (active.isEmpty())
        return;

    // The real claim. Another enrolment may have taken the flag since the look above; the exchange
    // lets just one caller through.
    if (enrolling.exchange (true))
        return;

    runEnrollment (active);
}

void LibraryFolderController::postToWindow (std::function<void()> message)
{
    if (! quitting.load())
        juce::MessageManager::callAsync (std::move (message));
}

// Takes the weak reference from its caller instead of making one from `this`, because it is meant
// for the enrolment thread. `enrolling` is lowered in the posted message, so until that message
// has run on the message thread no other enrolment can start.
void LibraryFolderController::finishEnrollment (juce::WeakReference<LibraryFolderController> weak, bool cancelled)
{
    postToWindow ([weak, cancelled]
                                     {
                                         auto* self = weak.get();
                                         if (self == nullptr)
                                             return;

                                         // Lowered before any hook runs, so that a hook which
                                         // looks at the flag, or starts the next enrolment, finds
                                         // it free.
                                         self->enrolling = false;
                                         if (cancelled)
                                         {
                                             if (self->onEnrollmentCancelled)
                                                 self->onEnrollmentCancelled();
                                             if (self->onBusyChanged)
                                                 self->onBusyChanged (false);
                                             return;
                                         }

                                         // The order matters to the owner: busy ends first, the
                                         // folder change is announced next, and analysis is asked
                                         // for last, when the new rows have been made known. A
                                         // cancelled run does neither of the last two.
                                         if (self->onBusyChanged)
                                             self->onBusyChanged (false);
                                         if (self->onFoldersChanged)
                                             self->onFoldersChanged();
                                         if (self->onTriggerAnalysis)
                                             self->onTriggerAnalysis (false);
                                     });
}

//==============================================================================
void LibraryFolderController::launchAddFolderChooser()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (chooseFolders)
    {
        enrolChosenFolders (chooseFolders());
        return;
    }

    // Kept in a member because launchAsync returns at once and the chooser has to live until the
    // user has answered.
    folderChooser = std::make_unique<juce::FileChooser> ("Select Folders",
                                                         juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                                                         juce::String(), true, false);

    juce::WeakReference<LibraryFolderController> weak (this);
    folderChooser->launchAsync (juce::FileBrowserComponent::canSelectDirectories
                                    | juce::FileBrowserComponent::canSelectMultipleItems,
                                [weak] (const juce::FileChooser& chooser)
                                {
                                    if (auto* self = weak.get())
                                        self->enrolChosenFolders (chooser.getResults());
                                });
}

void LibraryFolderController::enrolChosenFolders (const juce::Array<juce::File>& chosen)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (chosen.isEmpty() || enrolling.load())
        return;

    // The token marks the look at the disk as work in flight. Without a guard the look simply runs
    // uncounted; with one that refuses entry, the choice is dropped.
    BackgroundWorkGuard::Token token;
    if (workGuard != nullptr)
    {
        token = BackgroundWorkGuard::tryEnter (workGuard);
        if (! token)
            return;
    }

    // A chosen folder on a network share or a sleeping drive would hold the window here.
    juce::WeakReference<LibraryFolderController> weak (this);
    // Shared so that the thread's lambda can own the token and release it as its last step, after
    // the answer has been posted.
    auto held = std::make_shared<BackgroundWorkGuard::Token> (std::move (token));
    const int library = db->getLibraryGeneration();
    launchDetachedThread ([weak, chosen, held, library]
    {
        juce::StringArray paths;
        for (const auto& file : chosen)
            if (file.exists())
                paths.add (file.getFullPathName());

        // getInstanceWithoutCreating keeps a look that ends very late from bringing a message
        // manager to life on this thread.
        if (! paths.isEmpty() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            juce::MessageManager::callAsync ([weak, paths, library]
            {
                // Chosen for a library that "Remove ALL" has wiped meanwhile: not added to the next.
                auto* self = weak.get();
                // The exchange has to stay last. The other tests stop the evaluation before it, so
                // a refused answer never leaves `enrolling` claimed with no run to lower it. If
                // another enrolment began during the look, this choice is dropped.
                if (self == nullptr || self->quitting.load() || self->db->getLibraryGeneration() != library
                    || self->enrolling.exchange (true))
                    return;
                self->runEnrollment (paths);
            });
        held->release();
    });
}

//==============================================================================
LibraryFolderController::MenuChoice LibraryFolderController::decodeMenuResult (int itemId, int folderCount) noexcept
{
    using Action = MenuChoice::Action;

    if (itemId == addFolderItemId)
        return { Action::addFolder, -1 };
    if (itemId == removeAllItemId)
        return { Action::removeAll, -1 };
    // Covers 0, which JUCE returns when the menu is dismissed without a choice, and the unused ids
    // between the fixed items and the folder items.
    if (itemId < firstFolderItemId)
        return {};

    // Two ids belong to each folder. Id 1004 has offset 4, so index 2 and even: toggle the third
    // folder. Id 1005 has offset 5, again index 2 but odd: remove that folder.
    const auto offset = itemId - firstFolderItemId;
    const auto index = offset / 2;
    // The same cap as in buildFoldersMenu. With two folders, id 1004 would mean index 2 and is
    // turned down, so callers may index their list with any folderIndex that is not -1.
    if (index >= juce::jmin (folderCount, maxMenuFolders))
        return {};

    return { (offset % 2) == 0 ? Action::toggleFolder : Action::removeFolder, index };
}

juce::PopupMenu LibraryFolderController::buildFoldersMenu (const std::vector<FD>& folders, juce::LookAndFeel* lookAndFeel)
{
    juce::PopupMenu menu;
    if (lookAndFeel != nullptr)
        menu.setLookAndFeel (lookAndFeel);

    menu.addItem (addFolderItemId, "+ Add New Folder...");
    menu.addSeparator();

    juce::PopupMenu removeMenu;
    if (lookAndFeel != nullptr)
        removeMenu.setLookAndFeel (lookAndFeel);

    // The cap keeps the highest id, the removal of the last row, within the range of int.
    const auto count = juce::jmin ((int) folders.size(), maxMenuFolders);
    for (int i = 0; i < count; ++i)
    {
        // Just the last part of the path is shown. Two folders with the same name look alike in
        // the menu, but their ids still tell them apart by position.
        const auto name = juce::File (folders[(size_t) i].path).getFileName();
        menu.addItem (toggleItemId (i), name, true, folders[(size_t) i].active);
        removeMenu.addItem (removeItemId (i), name, true, false);
    }

    // With no folders there is nothing to remove, so the menu then offers only the add item.
    if (count > 0)
    {
        menu.addSeparator();
        menu.addSubMenu ("Remove Folder...", removeMenu, true);
        menu.addSeparator();
        menu.addItem (removeAllItemId, "Remove ALL Folders & Data...");
    }
    return menu;
}

void LibraryFolderController::showFoldersMenu (juce::Component* target)
{
    JUCE_ASSERT_MESSAGE_THREAD

    std::vector<FD> snapshot;
    for (const auto& info : keptFolders != nullptr ? keptFolders->list() : db->folders.list())
        snapshot.push_back ({ info.path, info.active });

    auto* lookAndFeel = getMenuLookAndFeel ? getMenuLookAndFeel() : nullptr;
    auto menu = buildFoldersMenu (snapshot, lookAndFeel);

    auto options = juce::PopupMenu::Options();
    if (target != nullptr)
        options = options.withTargetComponent (target);

    juce::WeakReference<LibraryFolderController> weak (this);
    // The answer comes later, when the folder list may have changed. The ids are positions in this
    // snapshot, so it travels with the callback; it is moved only after the menu has been built
    // from it.
    menu.showMenuAsync (options, [weak, snapshot = std::move (snapshot)] (int result)
                        {
                            if (auto* self = weak.get())
                                self->handleMenuResult (result, snapshot);
                        });
}

void LibraryFolderController::handleMenuResult (int itemId, const std::vector<FD>& snapshot)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto choice = decodeMenuResult (itemId, (int) snapshot.size());
    switch (choice.action)
    {
        case MenuChoice::Action::addFolder:
            launchAddFolderChooser();
            break;

        case MenuChoice::Action::toggleFolder:
        {
            const auto& folder = snapshot[(size_t) choice.folderIndex];
            // Asks for the opposite of the state shown in the menu, not of the present one, so the
            // result is what the user saw and clicked even if the folder was switched meanwhile.
            setFolderActive (folder.path, ! folder.active);
            break;
        }

        case MenuChoice::Action::removeFolder:
            confirmRemoveFolder (snapshot[(size_t) choice.folderIndex].path);
            break;

        case MenuChoice::Action::removeAll:
        {
            auto* window = new juce::AlertWindow ("Remove All Folders", "Remove ALL folders and clear the library?",
                                                  juce::MessageBoxIconType::WarningIcon);
            window->addButton ("Remove All", 1, juce::KeyPress (juce::KeyPress::returnKey));
            window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

            juce::WeakReference<LibraryFolderController> weak (this);
            AlertBox::show (*window, juce::ModalCallbackFunction::create ([weak] (int result)
                                                                          {
                                                                              auto* self = weak.get();
                                                                              // Only the "Remove All" button gives 1; Cancel and
                                                                              // Escape give 0.
                                                                              if (self == nullptr || result != 1)
                                                                                  return;
                                                                              if (self->onStopAudio)
                                                                                  self->onStopAudio();
                                                                              // The owner may run the removal much later, so it
                                                                              // gets a lambda that looks the controller up again.
                                                                              // Without this hook the removal runs right here, and
                                                                              // the message thread itself waits for the queued
                                                                              // folder jobs.
                                                                              if (self->onRemoveAllConfirmed)
                                                                                  self->onRemoveAllConfirmed ([weak]
                                                                                  {
                                                                                      if (auto* c = weak.get())
                                                                                          c->removeAllFolders();
                                                                                  });
                                                                              else
                                                                                  self->removeAllFolders();
                                                                          }),
                               true);
            break;
        }

        case MenuChoice::Action::none:
            break;
    }
}

//==============================================================================
void LibraryFolderController::setFolderActive (const juce::String& path, bool active)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::WeakReference<LibraryFolderController> weak (this);
    auto* database = db;
    // The job carries its own copies of the database pointer and the kept list, so the worker does
    // not read members that belong to the message thread. `this` is needed for postToWindow alone.
    enqueueDbWork ([this, weak, database, path, active, kept = keptFolders]
                   {
                       database->folders.setActive (path, active);
                       // The kept list is read again before the message is posted, so that
                       // onFoldersChanged already finds the new state in it.
                       if (kept != nullptr)
                           kept->refresh (database->folders);
                       postToWindow ([weak]
                                                        {
                                                            if (auto* self = weak.get())
                                                                if (self->onFoldersChanged)
                                                                    self->onFoldersChanged();
                                                        });
                   });
}

void LibraryFolderController::removeFolder (const juce::String& path, std::function<void()> whenRemoved)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::WeakReference<LibraryFolderController> weak (this);
    auto* database = db;
    // Once the quit has begun the queue takes no more jobs. The folder then stays, and whenRemoved
    // is not called.
    enqueueDbWork ([this, weak, database, path, whenRemoved = std::move (whenRemoved), kept = keptFolders]
                   {
                       database->removeFolder (path);
                       // Loose files dropped outside every folder go with it.
                       database->cleanOrphanedFiles();
                       if (kept != nullptr)
                           kept->refresh (database->folders);
                       postToWindow ([weak, whenRemoved]
                                                        {
                                                            auto* self = weak.get();
                                                            if (self == nullptr)
                                                                return;
                                                            if (self->onFoldersChanged)
                                                                self->onFoldersChanged();
                                                            if (whenRemoved)
                                                                whenRemoved();
                                                        });
                   });
}

// Groups that are zero are left out. For "/music/Drums" with 12 samples, 3 tagged and 2 in
// collections, the text begins: "Drums" and its 12 samples leave the library, with what they carry
// (3 with tags, 2 in collections). One sample may count in several groups, so the numbers need not
// add up to the total.
juce::String LibraryFolderController::describeRemoval (const juce::String& path, const DatabaseManager::FolderContents& c)
{
    const auto count = [] (int n, const juce::String& noun)
    { return juce::String (n) + " " + noun + (n == 1 ? "" : "s"); };
    juce::String text = "\"" + juce::File (path).getFileName() + "\" and its " + count (c.samples, "sample")
                        + " leave the library";
    juce::StringArray carried;
    if (c.tagged > 0)
        carried.add (juce::String (c.tagged) + " with tags");
    if (c.rated > 0)
        carried.add (juce::String (c.rated) + " rated");
    if (c.noted > 0)
        carried.add (juce::String (c.noted) + " with notes");
    if (c.inCollections > 0)
        carried.add (juce::String (c.inCollections) + " in collections");
    if (! carried.isEmpty())
        text << ", with what they carry (" << carried.joinIntoString (", ") << ")";
    return text + ". This cannot be undone. The files on disk are not touched.";
}

void LibraryFolderController::confirmRemoveFolder (const juce::String& path, std::function<void()> whenRemoved)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::WeakReference<LibraryFolderController> weak (this);
    auto* database = db;
    // The question and its answer are about this library: after "Remove ALL" the same path
    // may name a folder enrolled again, which nobody was asked about.
    const int library = database->getLibraryGeneration();
    enqueueDbWork ([this, weak, database, path, library, whenRemoved = std::move (whenRemoved)]
                   {
                       // Jobs run in order, so the counts already reflect each folder change
                       // queued before this question.
                       const auto contents = database->folderContents (path);
                       postToWindow ([weak, database, path, library, contents, whenRemoved]
                       {
                           // Tested here, before asking, and again with the answer, because the
                           // library can be wiped both during the count and while the window is
                           // open. In either case whenRemoved is not called.
                           if (weak.get() == nullptr || database->getLibraryGeneration() != library)
                               return;
                           auto* window = new juce::AlertWindow ("Remove Folder?", describeRemoval (path, contents),
                                                                 juce::MessageBoxIconType::WarningIcon);
                           window->addButton ("Remove", 1);
                           window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
                           AlertBox::show (*window, juce::ModalCallbackFunction::create ([weak, database, path, library, whenRemoved] (int result)
                           {
                               // Folder jobs queued before a wipe run before it: one queued now
                               // acts on the library that was asked about.
                               if (auto* self = weak.get(); self != nullptr && result == 1 && database->getLibraryGeneration() == library)
                                   self->removeFolder (path, whenRemoved);
                           }), true);
                       });
                   });
}

void LibraryFolderController::removeAllFolders()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The library is about to be wiped: building its indexes first would only delay that.
    leaveIndexesToNextOpen = true;
    if (getAnalysisCoordinator)
    {
        const auto link = getAnalysisCoordinator();
        if (link.isSet())
        {
            // Its raised cancel flag also stops a running walk at the next entry.
            if (link.shutdown)
                link.shutdown();
            else
                link.cancel->store (true);
            // Lowered in both cases, after the stop has been asked for: a run held by the pause
            // has to go on before it can notice that it should end.
            link.pause->store (false);
        }
    }

    // A walk stuck in a read of a dead drive is not waited for: it was told to stop, and
    // writes nothing into the new library. The next import's thread waits for it, the quit
    // with its limit. It may outlive the old analysis, whose flags it then no longer reads.
    if (walkLink != nullptr)
        walkLink->cutOff();
    // Just a look, no waiting. Once the event is signalled the join has next to nothing left to
    // wait for; otherwise the thread stays joinable for whoever takes it over. The event resets
    // only by hand, so this look does not use up the signal that stopForQuit may wait for later.
    // Before any run it is not signalled, and nothing is joined.
    if (scanEnded->wait (0))
        joinScanThread();
    enrolling = false;

    // A removal or activation still queued would otherwise run on the fresh library. The
    // window's wind-down has waited for them off the message thread: none is left then.
    waitForDbWork();

    // Comes last, when the stop has been asked for and the folder queue is empty, because this is
    // where the owner replaces the library.
    if (onRemoveAllFolders)
        onRemoveAllFolders();
}

//==============================================================================
void LibraryFolderController::enqueueDbWork (std::function<void()> job)
{
    {
        // One lock covers the stop test, the push and the start of the worker. Callers on several
        // threads therefore start a single worker, and no job can slip in after the stop. A job
        // that comes too late is dropped without notice.
        const std::lock_guard<std::mutex> lock (dbMutex);
        if (dbStopping)
            return;
        dbQueue.push_back (std::move (job));
        // Started by the first job, so a run that changes no folders has no worker. dbEnded is
        // signalled after the loop has returned and lets the quit wait for the end with a limit.
        if (! dbWorker.joinable())
            dbWorker = std::thread ([this] { WorkerPriority::nameCurrentThread ("library write"); dbWorkerLoop(); dbEnded.signal(); });
    }
    dbCondition.notify_one();
}

void LibraryFolderController::waitForDbWork()
{
    std::unique_lock<std::mutex> lock (dbMutex);
    // An empty queue is not enough, since a job leaves the queue before it runs. Never call this
    // from inside a job: dbRunning stays true until that job returns, so it would wait for itself
    // forever.
    dbIdle.wait (lock, [this] { return dbQueue.empty() && ! dbRunning; });
}

bool LibraryFolderController::hasDbWork()
{
    const std::lock_guard<std::mutex> lock (dbMutex);
    // A momentary answer: another thread may queue a job as soon as the lock is released.
    return ! dbQueue.empty() || dbRunning;
}

void LibraryFolderController::dbWorkerLoop()
{
    for (;;)
    {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock (dbMutex);
            dbCondition.wait (lock, [this] { return ! dbQueue.empty() || dbStopping; });
            // Ends only with an empty queue. After a stop with three jobs waiting, all three still
            // run, and the fourth pass leaves the loop.
            if (dbQueue.empty())
                break;
            job = std::move (dbQueue.front());
            dbQueue.pop_front();
            // Set under the same lock that took the job out, so waitForDbWork cannot see an empty
            // queue and an idle worker while a job is in hand.
            dbRunning = true;
        }

        // Run without the lock, so that a long database write does not block callers who queue
        // more work, and a job may itself queue another.
        job();
        // Destroys what the job captured before the worker counts as idle. Whoever waited in
        // waitForDbWork can then rely on the job holding nothing any more.
        job = nullptr;

        {
            const std::lock_guard<std::mutex> lock (dbMutex);
            dbRunning = false;
        }
        dbIdle.notify_all();
    }
}
