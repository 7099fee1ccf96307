// The main window's side of the search tabs: the tab manager's callbacks put a tab's
// mode into effect on the browser controller (most of them by raising the refilter
// request the heartbeat serves), the Save button's menu, the basket button, collection
// tabs, and the scroll a switched-to tab gets back once its rows are in.
// Message thread only; the menu result holds a safe pointer.
#include "MainComponent.h"

#include "TabManagerPanel.h"

#include "Controllers/AuditionCoordinator.h"

#include <algorithm>

namespace
{
enum SaveMenuItem
{
    newTabItem = 1,
    historyItem = 2
};
} // namespace

// A right press on the Save button opens its menu; the click that the release then
// makes must not also save the search.
struct MainComponent::SaveButtonMenuListener : juce::MouseListener
{
    explicit SaveButtonMenuListener (MainComponent& o) : owner (o) {}

    void mouseDown (const juce::MouseEvent& e) override
    {
        if (! e.mods.isPopupMenu())
            return;
        owner.saveMenuPressPending = true;
        owner.showSaveSearchMenu();
    }

    // Runs after the button's own release, and so after its click.
    void mouseUp (const juce::MouseEvent&) override { owner.saveMenuPressPending = false; }

    MainComponent& owner;
};

TabManagerPanel* MainComponent::getTabManager() noexcept
{
    return fileBrowser != nullptr ? fileBrowser->tabManager.get() : nullptr;
}

void MainComponent::createTabWiring()
{
    auto* tm = getTabManager();
    if (tm == nullptr)
        return;

    tm->onResetFilters = [this]
    {
        if (fileBrowser != nullptr)
            fileBrowser->resetFilters();
    };
    tm->onViewReset = [this]
    {
        if (browserController != nullptr)
            browserController->visibleFirstBlock = browserController->visibleLastBlock = -1;
    };
    tm->onTabsChanged = [this]
    {
        resized();
        if (fileBrowser != nullptr)
        {
            fileBrowser->resized();
            fileBrowser->repaint();
        }
    };
    // onCancelPendingTab belongs to the variation workflow, which confirms first.
    tm->onVariationFilter = [this] (int setId, int sourceId, bool variationsOnly)
    {
        auto* c = browserController.get();
        if (c == nullptr)
            return;
        c->variationSetId = setId;
        c->variationSourceId = sourceId;
        c->variationsOnly = variationsOnly;
        c->variationSetSourceId = -1;
        if (setId >= 0)
            markVariationSetSource (setId);
        else if (sourceId >= 0)
            c->variationSetSourceId = sourceId;
        if (std::exchange (skipNextVariationRefilter, false))
            return;
        refilterRequested = true;
    };
    tm->onBasketOrCollection = [this] (bool basketOnly, int crateId)
    {
        auto* c = browserController.get();
        if (c == nullptr)
            return;
        if (basketOnly)
        {
            c->basketOnly = true;
            c->crateId = -1;
        }
        else if (crateId >= 0)
        {
            c->crateId = crateId;
            c->basketOnly = false;
        }
        else
        {
            c->basketOnly = false;
            c->crateId = -1;
            c->folderScope = {};
        }
        if (fileBrowser != nullptr)
            fileBrowser->basketButton.setToggleState (basketOnly, juce::dontSendNotification);
        refilterRequested = true;
    };
    tm->onHistoryMode = [this] (bool on)
    {
        if (browserController == nullptr)
            return;
        browserController->recent500 = on;
        refilterRequested = true;
    };
    tm->onClearHistory = [this]
    {
        // Rows played before the clear and still waiting for their writer go with it.
        if (auditionCoordinator != nullptr)
            auditionCoordinator->forgetHistoryBeforeNow();
        // A long history is a long delete: on the queue of edits; the list follows once it is stored.
        queueLibraryEdit ([] (DatabaseManager& db)
                          {
                              db.auditionHistory.clear();
                              return 0;
                          },
                          [] (MainComponent& self, int)
                          {
                              if (self.browserController == nullptr || ! self.browserController->recent500)
                                  return;
                              if (auto* table = self.getSampleTable())
                                  table->deselectAllRows();
                              self.refilterRequested = true;
                          });
    };
    tm->onExplicitIds = [this] (const std::vector<int>& ids)
    {
        auto* c = browserController.get();
        if (c == nullptr)
            return;
        c->explicitIds = ids;
        c->explicitIdMode = ! ids.empty();
        refilterRequested = true;
    };

    auto& panel = *fileBrowser;
    panel.onSaveSearchClicked = [this]
    {
        if (saveMenuPressPending)
            return;
        if (auto* manager = getTabManager())
            manager->addTab();
    };
    panel.saveSearchButton.setTooltip (juce::String::fromUTF8 ("New tab from current search \xe2\x80\x94 right-click for menu"));
    saveButtonMenuListener = std::make_unique<SaveButtonMenuListener> (*this);
    panel.saveSearchButton.addMouseListener (saveButtonMenuListener.get(), false);

    panel.basketButton.setWantsKeyboardFocus (false);
    panel.basketButton.setTooltip (juce::String::fromUTF8 ("Basket \xe2\x80\x94 open the basket tab"));
    countBasketInBackground();
    panel.basketButton.onClick = [this] { openBasketTab(); };
}

void MainComponent::removeTabWiring()
{
    if (fileBrowser != nullptr && saveButtonMenuListener != nullptr)
        fileBrowser->saveSearchButton.removeMouseListener (saveButtonMenuListener.get());
    saveButtonMenuListener.reset();
}

void MainComponent::showSaveSearchMenu()
{
    if (fileBrowser == nullptr)
        return;
    juce::PopupMenu menu;
    menu.setLookAndFeel (&popupMenuLookAndFeel);
    menu.addItem (newTabItem, "Create New Tab from Current Search");
    menu.addItem (historyItem, "Open Audition History");

    juce::Component::SafePointer<MainComponent> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&fileBrowser->saveSearchButton), [safe] (int result)
    {
        auto* self = safe.getComponent();
        auto* tm = self != nullptr ? self->getTabManager() : nullptr;
        if (tm == nullptr)
            return;
        if (result == newTabItem)
            tm->addTab();
        else if (result == historyItem)
            tm->openAuditionHistoryTab();
    });
}

void MainComponent::openBasketTab()
{
    auto* tm = getTabManager();
    if (tm == nullptr)
        return;
    for (size_t i = 0; i < tm->tabs.size(); ++i)
        if (tm->tabs[i].kind == TabManagerPanel::basketKind)
        {
            tm->switchTab ((int) i);
            return;
        }
    tm->appendBasketTab ("Basket");
}

void MainComponent::openCrateTab (int crateId, const juce::String& name)
{
    auto* tm = getTabManager();
    auto* c = browserController.get();
    if (tm == nullptr || c == nullptr)
        return;
    for (size_t i = 0; i < tm->tabs.size(); ++i)
        if (tm->tabs[i].kind == TabManagerPanel::collectionKind && tm->tabs[i].crateId == crateId)
        {
            tm->switchTab ((int) i);
            return;
        }

    tm->appendCrateTab (crateId, name);
    c->basketOnly = false;
    c->folderScope = {};
    c->crateId = crateId;
    c->applyFilter ({});
}

void MainComponent::refreshSidebarCrates (int crateId, const juce::String& name)
{
    if (sidebar == nullptr)
        return;
    if (crateId >= 0)
    {
        // Made or renamed: shown at once under its name; the read below puts it in its place.
        auto shown = sidebar->getCollections();
        const auto entry = std::find_if (shown.begin(), shown.end(), [crateId] (const auto& c) { return c.first == crateId; });
        if (entry == shown.end())
            shown.emplace_back (crateId, name.isNotEmpty() ? name : juce::String ("Collection"));
        else if (name.isNotEmpty())
            entry->second = name;
        sidebar->setCollections (std::move (shown));
    }
    // Read on the queue of collection writes: each read comes after the writes asked for
    // before it, and the lists land in the order asked for.
    auto* db = &database;
    const int library = database.getLibraryGeneration();
    runInBackground (undoPool, [db, library] (const BackgroundWorkGuard& guard) -> GuardedJob::HandBack<MainComponent>
    {
        if (guard.isShuttingDown() || db->getLibraryGeneration() != library)
            return {};
        return [library, list = db->crates.list()] (MainComponent& self) mutable
        {
            if (self.sidebar == nullptr || self.database.getLibraryGeneration() != library)
                return;
            // Read before a delete that the sidebar already shows.
            const auto& leaving = self.collectionsBeingDeleted;
            list.erase (std::remove_if (list.begin(), list.end(), [&leaving] (const auto& c)
                                        { return std::find (leaving.begin(), leaving.end(), c.first) != leaving.end(); }),
                        list.end());
            self.sidebar->setCollections (std::move (list));
            self.sidebar->repaint();
        };
    });
    sidebar->repaint();
    if (crateId < 0)
        return;

    sidebar->setSectionOpen (SidebarPanel::Section::collections, true);
    SidebarPanel::State state;
    state.type = 6;
    state.id = crateId;
    sidebar->setSelection (state);
    // The collection alone, as when it is chosen in the sidebar.
    leaveStackAndClearScopes();
    openCrateTab (crateId, name.isNotEmpty() ? name : juce::String ("Collection"));
}

void MainComponent::restoreTabScrollWhenRowsArrive()
{
    auto* tm = getTabManager();
    auto* c = browserController.get();
    if (tm == nullptr || c == nullptr || sampleTable == nullptr || tm->getPendingScroll() < 0)
        return;
    // A switch queries twice: at once, and again on the next tick for the refilter
    // request. Only the rows of the last query stay, so the scroll waits for them.
    if (refilterRequested.load())
        return;
    const int g = c->generation.load();
    if (tabScrollGeneration != g)
    {
        tabScrollGeneration = g;
        // The query's own reset: no rows yet. The same list read again brings its first rows
        // with its count, and is not told again.
        if (c->resultGeneration != g || ! c->cache.getRow (0).has_value())
            return;
    }
    if (c->getLastListKey() != tm->getPendingScrollList())
    {
        // The user moved on to another list before the tab's came in.
        tabScrollGeneration = -1;
        tm->takePendingScroll();
    }
    else if (c->cache.getRow (0).has_value())
    {
        tabScrollGeneration = -1;
        sampleTable->getViewport()->setViewPosition (0, tm->takePendingScroll());
    }
    else if (c->rowCount.load() == 0)
    {
        tabScrollGeneration = -1;
        tm->takePendingScroll(); // nothing to scroll
    }
}

void MainComponent::keepSeedInActiveTab()
{
    auto* tm = getTabManager();
    if (tm != nullptr && browserController != nullptr && juce::isPositiveAndBelow (tm->activeIndex, (int) tm->tabs.size()))
        tm->tabs[(size_t) tm->activeIndex].snapshot.shuffleSeed = browserController->shuffleSeed;
}
