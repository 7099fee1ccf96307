// The main window's side of the sidebar: building it, placing it, filling its lists, and
// turning its callbacks into browser scopes, the stack rack, collection, stack and
// folder work.
#include "MainComponent.h"

#include "AlertBox.h"
#include "Waveform/PeakFileSweep.h"

#include "Controllers/FileNameRules.h"
#include "Controllers/FolderRename.h"
#include "Controllers/LibraryFolderController.h"
#include "Controllers/LongEditProgress.h"
#include "Platform/SafeFileOps.h"
#include "Platform/PoolJobs.h"

#include <algorithm>

namespace
{
SidebarPanel::State soundsSelection() { return {}; }

SidebarPanel::State stackSelection (int stackId)
{
    SidebarPanel::State state;
    state.type = 2;
    state.stackId = stackId;
    return state;
}

void tellFailure (const juce::String& title, const juce::String& message)
{
    AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
}
} // namespace

void MainComponent::createSidebar()
{
    JUCE_ASSERT_MESSAGE_THREAD

    sidebar = std::make_unique<SidebarPanel>();
    sidebar->workGuard = backgroundGuard;
    auto& panel = *sidebar;
    addAndMakeVisible (panel);

    panel.setSectionOpen (SidebarPanel::Section::stacks, storedSettings.sidebarStacksOpen);
    panel.setSectionOpen (SidebarPanel::Section::collections, storedSettings.sidebarCollectionsOpen);
    panel.setSectionOpen (SidebarPanel::Section::folders, storedSettings.sidebarFoldersOpen);
    refreshSidebarFolders();
    panel.setCollections (database.crates.list());
    refreshSidebarStacks();

    juce::Component::SafePointer<MainComponent> safe (this);
    // Runs the body with the window while it exists.
    auto with = [safe] (auto body)
    {
        return [safe, body] (auto&&... args)
        {
            if (auto* self = safe.getComponent())
                body (*self, args...);
        };
    };

    panel.onSelectionChanged = with ([] (MainComponent& self, SidebarPanel::State state) { self.applySidebarSelection (state); });
    panel.onSectionToggled = with ([] (MainComponent& self) { self.saveSettings(); });

    panel.onImportFolders = with ([] (MainComponent& self)
    {
        if (self.folderController != nullptr)
            self.folderController->launchAddFolderChooser();
    });
    panel.onShowFoldersMenu = with ([] (MainComponent& self)
    {
        if (self.folderController != nullptr)
            self.folderController->showFoldersMenu (nullptr);
    });
    panel.onRemoveFolder = with ([] (MainComponent& self, juce::String path)
    {
        if (self.folderController == nullptr)
            return;
        // Its rows are on their way to another path.
        if (self.isFolderBeingRenamed() && path == self.folderRenamePath)
            return tellFailure ("Remove Folder", self.stillBeingRenamed());
        juce::Component::SafePointer<MainComponent> safeSelf (&self);
        self.folderController->confirmRemoveFolder (path, [safeSelf]
        {
            if (auto* s = safeSelf.getComponent())
                s->reclaimPeaksOfRemovedSamples();
        });
    });
    panel.onRenameFolder = with ([] (MainComponent& self, juce::String path, juce::String name) { self.renameFolder (path, name); });
    panel.onFoldersReordered = with ([] (MainComponent& self, const juce::StringArray& paths)
    {
        self.queueLibraryEdit ([paths] (DatabaseManager& db) { db.folders.reorder (paths); return 0; },
                               [] (MainComponent& window, int) { window.refreshSidebarFolders(); });
    });

    panel.onNewCollection = with ([] (MainComponent& self) { self.showNewCollectionDialog(); });
    panel.onDeleteCollection = with ([] (MainComponent& self, int crateId) { self.confirmDeleteCollection (crateId); });
    panel.onRenameCollection = with ([] (MainComponent& self, int crateId, juce::String name)
    {
        self.queueLibraryEdit ([crateId, name] (DatabaseManager& db) { db.crates.rename (crateId, name); return 0; },
                               [crateId, name] (MainComponent& window, int) { window.refreshSidebarCrates (crateId, name); });
    });
    panel.onCollectionsReordered = with ([] (MainComponent& self, const std::vector<int>& crateIds)
    {
        self.queueLibraryEdit ([crateIds] (DatabaseManager& db) { db.crates.reorder (crateIds); return 0; },
                               [] (MainComponent& window, int) { window.refreshSidebarCrates (-1, {}); });
    });

    panel.onNewStack = with ([] (MainComponent& self)
    {
        // Listed, chosen and shown at once; written on the queue of edits, behind whatever
        // holds the writer.
        if (self.stackController == nullptr)
            return;
        juce::Component::SafePointer<MainComponent> window (&self);
        self.stackController->makeStack ([window] (int id)
        {
            auto* w = window.getComponent();
            if (w == nullptr || w->sidebar == nullptr)
                return;
            w->sidebar->setSelection (stackSelection (id));
            w->applySidebarSelection (stackSelection (id));
        });
    });
    panel.onDeleteStack = with ([] (MainComponent& self, int stackId)
    {
        // The stack stops and leaves the sidebar at once; its rows go on the queue of edits,
        // after any rename or reorder of it still queued.
        if (self.stackController != nullptr)
            self.stackController->deleteStack (stackId);
        self.returnToSounds();
    });
    panel.onRenameStack = with ([] (MainComponent& self, int stackId, juce::String name)
    {
        // The name as stored is read with the write, on the queue's worker.
        auto stored = std::make_shared<std::optional<juce::String>>();
        self.queueLibraryEdit ([stackId, name, stored] (DatabaseManager& db)
                               {
                                   db.stacks.rename (stackId, name);
                                   for (const auto& [id, storedName] : db.stacks.list())
                                       if (id == stackId)
                                           *stored = storedName;
                                   return 0;
                               },
                               [stackId, stored] (MainComponent& window, int)
                               {
                                   if (window.stackController != nullptr && stored->has_value())
                                       window.stackController->keptStackRenamed (stackId, **stored);
                                   window.refreshSidebarStacks();
                                   // The rack's header shows the name stored when that stack is on show
                                   // (a rename from the header queued after this one keeps its own).
                                   if (window.stackController != nullptr && stored->has_value())
                                       window.stackController->stackRenamed (stackId, **stored);
                               });
    });
    panel.onStacksReordered = with ([] (MainComponent& self, const std::vector<int>& stackIds)
    {
        // Shown in the new order at once, written on the queue of edits.
        if (self.stackController != nullptr)
            return self.stackController->reorderStacks (stackIds);
        self.queueLibraryEdit ([stackIds] (DatabaseManager& db) { db.stacks.reorder (stackIds); return 0; },
                               [] (MainComponent& window, int) { window.refreshSidebarStacks(); });
    });
}

//==============================================================================
void MainComponent::confirmDeleteCollection (int crateId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Counting a large collection's members takes a while: it is read on the collection
    // writes' queue (after any add still queued), and the question asked when it is in.
    auto* db = &database;
    const int library = database.getLibraryGeneration();
    runInBackground (undoPool, [db, crateId, library] (const BackgroundWorkGuard& guard) -> GuardedJob::HandBack<MainComponent>
    {
        if (guard.isShuttingDown() || db->getLibraryGeneration() != library)
            return {};
        juce::String name;
        bool exists = false;
        for (const auto& [id, crateName] : db->crates.list())
            if (id == crateId)
            {
                name = crateName;
                exists = true;
            }
        if (! exists)
            return {};
        const int members = db->crates.memberCount (crateId);
        return [crateId, name, members, library] (MainComponent& self)
        {
            if (self.database.getLibraryGeneration() == library)
                self.askDeleteCollection (crateId, name, members);
        };
    });
}

void MainComponent::askDeleteCollection (int crateId, const juce::String& name, int members)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto message = "The collection \"" + name + "\" and its list of " + juce::String (members)
                         + (members == 1 ? " sample" : " samples")
                         + " go. The samples stay in the library. This cannot be undone.";

    auto* window = new juce::AlertWindow ("Delete Collection?", message, juce::MessageBoxIconType::WarningIcon);
    window->addButton ("Delete", 1);
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    juce::Component::SafePointer<MainComponent> safe (this);
    AlertBox::show (*window, juce::ModalCallbackFunction::create ([safe, crateId] (int result)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || result != 1)
            return;
        self->deleteCollection (crateId);
    }), true);
}

void MainComponent::deleteCollection (int crateId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The collection leaves the sidebar at once and the browser returns to "Sounds"; its rows
    // go on the queue of collection writes, after any add to it still queued, so none lands
    // after the delete.
    if (sidebar != nullptr)
    {
        auto remaining = sidebar->getCollections();
        remaining.erase (std::remove_if (remaining.begin(), remaining.end(), [crateId] (const auto& c) { return c.first == crateId; }),
                         remaining.end());
        sidebar->setCollections (remaining);
    }
    collectionsBeingDeleted.push_back (crateId);
    returnToSounds();

    auto* db = &database;
    const int library = database.getLibraryGeneration();
    queueEdit ([db, crateId, library] (const BackgroundWorkGuard&) -> GuardedJob::HandBack<MainComponent>
    {
        db->writeIfLibrary (library, [&] { db->crates.remove (crateId); });
        return [crateId] (MainComponent& self)
        {
            // The lists read from now on come after the delete.
            auto& leaving = self.collectionsBeingDeleted;
            if (const auto at = std::find (leaving.begin(), leaving.end(), crateId); at != leaving.end())
                leaving.erase (at);
            self.refreshSidebarCrates (-1, {});
            // Chosen again while it was going: it is gone now.
            if (self.browserController != nullptr && self.browserController->crateId == crateId)
                self.returnToSounds();
        };
    });
}

void MainComponent::reclaimPeaksOfRemovedSamples()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (peakManager == nullptr || backgroundGuard->isShuttingDown())
        return;
    runInBackground (repairPool, [db = &database, folder = peakManager->getCacheFolder()] (const BackgroundWorkGuard& guard)
                                     -> GuardedJob::HandBack<MainComponent>
    {
        PeakFileSweep::removeOrphans (*db, folder, [&guard] { return guard.isShuttingDown(); });
        return {};
    });
}

void MainComponent::refreshSidebarFolders()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (sidebar == nullptr)
        return;
    // Shown at once as last read. A write made inside a longer transaction, or another
    // program, may have changed the folders since: they are read again on a worker, and a
    // folder found switched off or on there changes the list too.
    sidebar->setFolders (keptFolders->activePaths());
    const int library = database.getLibraryGeneration();
    runInBackground (browserPool, [db = &database, kept = keptFolders, library, inactive = keptFolders->inactivePaths()]
                                      (const BackgroundWorkGuard& guard) -> GuardedJob::HandBack<MainComponent>
    {
        if (guard.isShuttingDown() || db->getLibraryGeneration() != library || ! kept->refresh (db->folders))
            return {};
        return [library, inactive] (MainComponent& self)
        {
            if (self.sidebar == nullptr || self.database.getLibraryGeneration() != library)
                return;
            const auto active = self.keptFolders->activePaths();
            if (active != self.sidebar->getFolders())
                self.sidebar->setFolders (active);
            auto* browser = self.browserController.get();
            if (browser != nullptr && self.keptFolders->inactivePaths() != inactive)
            {
                browser->totalCountDirty = true;
                browser->applyFilter (self.getSearchText());
            }
        };
    });
}

void MainComponent::refreshSidebarStacks()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (sidebar == nullptr)
        return;
    // Shown at once from the list kept in memory; the library's list, which another program
    // may have changed, is read again on a worker (and only there: a new library's list
    // shows once read).
    std::uint64_t read = 0;
    if (stackController != nullptr)
    {
        sidebar->setStacks (stackController->listStacks());
        read = stackController->askStacksRead();
    }
    const int library = database.getLibraryGeneration();
    runInBackground (browserPool, [db = &database, library, read] (const BackgroundWorkGuard& guard)
                                      -> GuardedJob::HandBack<MainComponent>
    {
        if (guard.isShuttingDown() || db->getLibraryGeneration() != library)
            return {};
        // The highest id given, for the next new stack's: read with the list.
        const int highest = db->stacks.highestId();
        return [library, read, highest, placed = db->stacks.listPlaced()] (MainComponent& self) mutable
        {
            if (self.sidebar == nullptr || self.database.getLibraryGeneration() != library)
                return;
            if (self.stackController == nullptr)
            {
                std::vector<std::pair<int, juce::String>> stacks;
                for (auto& s : placed)
                    stacks.emplace_back (s.id, std::move (s.name));
                self.sidebar->setStacks (stacks);
                return;
            }
            if (self.stackController->keepStacks (library, read, std::move (placed), highest))
                self.sidebar->setStacks (self.stackController->listStacks());
        };
    });
}

void MainComponent::returnToSounds()
{
    applySidebarSelection (soundsSelection());
    if (sidebar != nullptr)
        sidebar->setSelection (soundsSelection());
}

//==============================================================================
void MainComponent::applySidebarSelection (SidebarPanel::State state)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (browserController == nullptr)
        return;

    if (state.type == 2)
    {
        if (stackController != nullptr)
            stackController->showStack (state.stackId);
        if (stackRack != nullptr)
        {
            stackRack->setVisible (true);
            layoutStackRack();
            repaint();
        }
        return;
    }

    leaveStackAndClearScopes();
    auto& browser = *browserController;
    switch (state.type)
    {
        case 0: break;
        case 1: browser.variationsOnly = true; break;
        case 3: browser.folderScope = state.text; break;
        case 4: browser.favouritesOnly = true; break;
        case 5: browser.recent50 = true; break;
        case 6: browser.crateId = state.id; break;
        default: return;
    }
    browser.applyFilter ({});
}

void MainComponent::leaveStackAndClearScopes()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (isStackRackShown())
    {
        if (stackController != nullptr)
            stackController->clearAndStop();
        stackRack->setVisible (false);
        repaint();
    }
    if (browserController == nullptr)
        return;

    auto& browser = *browserController;
    browser.basketOnly = false;
    browser.crateId = -1;
    browser.folderScope = {};
    if (fileBrowser != nullptr)
        fileBrowser->basketButton.setToggleState (false, juce::dontSendNotification);
    browser.favouritesOnly = false;
    browser.recent50 = false;
    browser.variationsOnly = false;
    browser.variationSetId = -1;
    browser.variationSourceId = -1;
    browser.variationSetSourceId = -1;
}

//==============================================================================
void MainComponent::showNewCollectionDialog()
{
    askCollectionName ("Name:", [] (MainComponent& self, const juce::String& name)
    {
        // Used as typed: only the empty text is refused.
        if (name.isNotEmpty())
            self.queueLibraryEdit ([name] (DatabaseManager& db) { return db.crates.create (name, 0); },
                                   [name] (MainComponent& window, int created) { window.refreshSidebarCrates (created, name); });
    });
}

void MainComponent::askCollectionName (const juce::String& message, std::function<void (MainComponent&, const juce::String&)> onCreate)
{
    auto* window = new juce::AlertWindow ("New Collection", message, juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("name", {});
    window->addButton ("Create", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<MainComponent> safe (this);
    AlertBox::show (*window, juce::ModalCallbackFunction::create ([safe, window, onCreate] (int result)
                    {
                        if (auto* self = safe.getComponent(); self != nullptr && result == 1)
                            onCreate (*self, window->getTextEditorContents ("name"));
                    }));
}

//==============================================================================
void MainComponent::showAddToCollectionMenu (int sampleId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    constexpr int newCollectionItem = 1, firstCollectionItem = 1000;

    juce::PopupMenu menu;
    menu.setLookAndFeel (&popupMenuLookAndFeel);
    // The collections the sidebar lists: each write of one reads them again.
    const auto collections = sidebar != nullptr ? sidebar->getCollections() : std::vector<std::pair<int, juce::String>> {};
    for (const auto& [crateId, name] : collections)
        menu.addItem (firstCollectionItem + crateId, name);
    if (! collections.empty())
        menu.addSeparator();
    menu.addItem (newCollectionItem, "New Collection...");

    juce::Component::SafePointer<MainComponent> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options(), [safe, sampleId] (int result)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || result == 0)
            return;
        if (result == newCollectionItem)
            self->showNewCollectionForSampleDialog (sampleId);
        else
            self->addToCollectionInBackground (sampleId, result - firstCollectionItem, {});
    });
}

void MainComponent::showNewCollectionForSampleDialog (int sampleId)
{
    askCollectionName ("Enter collection name:", [sampleId] (MainComponent& self, const juce::String& typed)
    {
        if (const auto name = typed.trim(); name.isNotEmpty())
            self.addToCollectionInBackground (sampleId, -1, name);
    });
}

void MainComponent::queueEdit (GuardedJob::Work<MainComponent> work)
{
    JUCE_ASSERT_MESSAGE_THREAD
    GuardedJob::launchEdit (undoPool, backgroundGuard, this, std::move (work));
}

void MainComponent::queueLibraryEdit (std::function<int (DatabaseManager&)> write, std::function<void (MainComponent&, int)> then)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Its ids name other collections, stacks and samples once "Remove ALL" has wiped this library.
    const int library = database.getLibraryGeneration();
    juce::Component::SafePointer<MainComponent> safe (this);
    PoolJobs::add (undoPool, [db = &database, guard = backgroundGuard, safe, library, write = std::move (write), then = std::move (then)]
    {
                int result = -1;
                if (! db->writeIfLibrary (library, [&] { result = write (*db); }) || guard->isShuttingDown() || ! then)
                    return;
                juce::MessageManager::callAsync ([guard, safe, then, result]
                {
                    if (auto* window = safe.getComponent(); window != nullptr && ! guard->isShuttingDown())
                        then (*window, result);
                });
    });
}

// With a name, creates that collection first. A failed write reloads the list all the same
// and tells nobody: the sidebar then shows what the library holds.
void MainComponent::addToCollectionInBackground (int sampleId, int crateId, const juce::String& newName)
{
    auto* db = &database;
    // Its ids name other samples and collections once "Remove ALL" has wiped this library.
    const int library = database.getLibraryGeneration();
    // On the queue of collection writes, so that a delete of the collection asked for after
    // it cannot land first.
    queueEdit ([db, sampleId, crateId, newName, library] (const BackgroundWorkGuard&) -> GuardedJob::HandBack<MainComponent>
    {
        if (newName.isEmpty())
        {
            if (! db->writeIfLibrary (library, [&] { db->crates.addMember (crateId, sampleId); }))
                return {};
            // The selection stays as it is; the collection's list, read while the write
            // waited, is read again.
            return [crateId] (MainComponent& self)
            {
                self.refreshSidebarCrates (-1, {});
                if (self.browserController != nullptr && self.browserController->crateId == crateId)
                    self.refilterRequested = true;
            };
        }

        int created = -1;
        if (! db->writeIfLibrary (library, [&]
        {
            created = db->crates.create (newName, 0);
            if (created >= 0)
                db->crates.addMember (created, sampleId);
        }))
            return {};
        return [created, newName] (MainComponent& self) { self.refreshSidebarCrates (created, newName); };
    });
}

//==============================================================================
void MainComponent::renameFolder (const juce::String& path, const juce::String& name)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto title = juce::String ("Rename Folder");

    // One path component, nothing that climbs or hides a separator.
    if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\"))
        return tellFailure (title, "\"" + name + "\" is not a folder name.");
    if (FileNameRules::hasControlCharacter (name))
        return tellFailure (title, FileNameRules::controlCharacterMessage());
    if (const auto busy = folderRenameRefusal(); busy.isNotEmpty())
        return tellFailure (title, busy);

    // Whether the folder is there and the new name free is asked off the message thread: the
    // folder may be on a drive that does not answer.
    const auto folder = juce::File (path);
    const auto target = folder.getSiblingFile (name);
    FolderRenameLook look;
    // Once "Remove ALL" has wiped the library meanwhile, the folder is no longer one of it.
    look.library = database.getLibraryGeneration();
    juce::Component::SafePointer<MainComponent> safe (this);
    OffThreadLook().run<FolderRenameLook> (backgroundGuard,
                                           [folder, target, look]
                                           {
                                               auto found = look;
                                               found.folderIsThere = folder.isDirectory();
                                               found.nameIsTaken = SafeFileOps::pathExists (target);
                                               return found;
                                           },
                                           [safe, path, name] (FolderRenameLook found)
                                           {
                                               auto* self = safe.getComponent();
                                               if (self != nullptr && self->database.getLibraryGeneration() == found.library)
                                                   self->renameLookedAtFolder (path, name, found);
                                           });
}

juce::String MainComponent::folderRenameRefusal() const
{
    if ((folderController != nullptr && folderController->enrolling.load())
        || (analysisManager != nullptr && analysisManager->getStatus().running))
        return "Folders cannot be renamed while samples are being added or analysed. Try again when that has finished.";
    // One at a time: a second rename of the same folder would find its rows half way.
    if (isFolderBeingRenamed())
        return stillBeingRenamed();
    return {};
}

void MainComponent::renameLookedAtFolder (const juce::String& path, const juce::String& name, FolderRenameLook look)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto title = juce::String ("Rename Folder");
    const auto folder = juce::File (path);
    // What may have started while the folder was looked at.
    if (const auto busy = folderRenameRefusal(); busy.isNotEmpty())
        return tellFailure (title, busy);
    if (! look.folderIsThere)
        return tellFailure (title, "The folder \"" + path + "\" is not available.");

    const auto target = folder.getSiblingFile (name);
    if (target == folder)
        return;
    if (look.nameIsTaken)
        return tellFailure (title, "\"" + name + "\" already exists next to this folder.");

    // Nothing may keep a file of the folder open while it moves.
    if (activeSample != nullptr && activeSample->currentFile.isAChildOf (folder))
        stopPlaybackIf (activeSample->currentFile);

    // The rows of a big folder take seconds to move: on the queue of edits, in order with
    // them, while the window goes on and shows what runs.
    folderRename = beginLongEdit ("Renaming \"" + folder.getFileName() + "\"", 0);
    folderRenamePath = path;
    auto* db = &database;
    const int library = look.library;
    runInBackground (undoPool, [db, library, folder, target, ends = std::make_shared<LongEditProgress::Ends> (folderRename)] (
                                   const BackgroundWorkGuard& guard) -> GuardedJob::HandBack<MainComponent>
    {
        // A quit before it started leaves the folder and its rows as they are.
        if (guard.isShuttingDown())
            return {};
        const auto result = FolderRename::apply (*db, library, folder, target);
        return [result, folder, target, library, title = juce::String ("Rename Folder")] (MainComponent& self)
        {
            if (self.database.getLibraryGeneration() != library || result.outcome == FolderRename::Outcome::libraryChanged)
                return;
            if (result.outcome != FolderRename::Outcome::renamed)
                return tellFailure (title, FolderRename::message (result, folder, target));
            self.folderRenamed (folder, target);
        };
    });
}

bool MainComponent::isFolderBeingRenamed() const
{
    return folderRename != nullptr && ! folderRename->finished.load();
}

juce::String MainComponent::stillBeingRenamed() const
{
    return "\"" + juce::File (folderRenamePath).getFileName() + "\" is still being renamed. Try again when that has finished.";
}

void MainComponent::folderRenamed (const juce::File& folder, const juce::File& target)
{
    JUCE_ASSERT_MESSAGE_THREAD
    refreshSidebarFolders();
    if (sidebar != nullptr && sidebar->getSelection().type == 3 && sidebar->getSelection().text == folder.getFullPathName())
    {
        auto state = sidebar->getSelection();
        state.text = target.getFullPathName();
        sidebar->setSelection (state);
        applySidebarSelection (state);
    }
    else if (browserController != nullptr)
    {
        browserController->applyFilter (currentSearchText());
    }
}

void MainComponent::layoutSidebar()
{
    if (sidebar == nullptr)
        return;
    sidebar->setVisible (layout.sidebarShown);
    if (layout.sidebarShown)
    {
        sidebar->setBounds (layout.sidebar);
        // The browser panel spans the whole width; the sidebar sits over its left inset.
        sidebar->toFront (false);
    }
}
