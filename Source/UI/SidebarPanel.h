#pragma once

#include "Platform/BackgroundWorkGuard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The navigation column left of the browser: sections "Library", "Stacks",
// "Collections" and "Folders", each a header and its rows. A click on a row either
// selects a view, reported as a State, or runs an action reported through a callback;
// right-click menus rename and delete; stacks, collections and folders can be dragged
// into a new order. The panel keeps no data of its own beyond what the host hands it
// through the setters, and never changes anything itself: every edit is a callback.
// Owned by the main component for the whole run. Message thread only.
class SidebarPanel : public juce::Component,
                     private juce::Timer
{
public:
    // The selection handed to the host.
    struct State
    {
        int type = 0;      // 0 Sounds, 1 Variation, 2 stack, 3 folder, 4 Likes, 5 Daily Picks, 6 collection
        int id = -1;       // the collection's id for type 6
        juce::String text; // the folder path for type 3
        int stackId = -1;  // the stack's id for type 2

        bool operator== (const State& o) const
        {
            return type == o.type && id == o.id && text == o.text && stackId == o.stackId;
        }
        bool operator!= (const State& o) const { return ! operator== (o); }
    };

    // One laid-out row, in content coordinates.
    struct Item
    {
        enum class Kind
        {
            Header,
            Sounds,
            Variation,
            NewStack,
            Stack,
            ImportFolders,
            Folder,
            NewCollection,
            AllCollections,
            Likes,
            DailyPicks,
            Collection
        };

        Kind kind = Kind::Header;
        juce::String label;
        int id = -1;
        int stackId = -1;
        juce::String path;
        juce::Rectangle<int> bounds;
    };

    enum class Section
    {
        stacks,
        collections,
        folders
    };

    // (id, name) of a stack or a collection.
    using Entry = std::pair<int, juce::String>;

    class Content;

    SidebarPanel();
    ~SidebarPanel() override;

    //==== Callbacks; an empty one is skipped.
    std::function<void (State)> onSelectionChanged;
    std::function<void()> onNewCollection;
    std::function<void()> onImportFolders;
    std::function<void()> onShowFoldersMenu;
    std::function<void (int crateId)> onDeleteCollection;
    std::function<void (int crateId, juce::String name)> onRenameCollection;
    std::function<void (juce::String path)> onRemoveFolder;
    std::function<void (juce::String path, juce::String name)> onRenameFolder;
    std::function<void (const std::vector<int>& crateIds)> onCollectionsReordered;
    std::function<void (const juce::StringArray& paths)> onFoldersReordered;
    std::function<void()> onNewStack;
    std::function<void (int stackId)> onDeleteStack;
    std::function<void (int stackId, juce::String name)> onRenameStack;
    std::function<void (const std::vector<int>& stackIds)> onStacksReordered;
    std::function<void()> onSectionToggled;
    // The host's guard: a folder's "Show in File Manager" look counts as its work, so a quit
    // waits for it or cuts it off before it starts. None: the look runs unguarded.
    std::shared_ptr<BackgroundWorkGuard> workGuard;

    //==== What the host calls
    void setFolders (const juce::StringArray& paths);
    void setCollections (std::vector<Entry> list);
    void setStacks (std::vector<Entry> list);
    // Stores the selection and repaints; no callback.
    void setSelection (State newState);
    // Rebuilds the rows and lays the panel out again.
    void setSectionOpen (Section section, bool open);

    bool isStacksOpen() const noexcept { return stacksOpen; }
    bool isCollectionsOpen() const noexcept { return collectionsOpen; }
    bool isFoldersOpen() const noexcept { return foldersOpen; }
    const State& getSelection() const noexcept { return state; }
    const juce::StringArray& getFolders() const noexcept { return folders; }
    const std::vector<Entry>& getCollections() const noexcept { return collections; }
    const std::vector<Entry>& getStacks() const noexcept { return stacks; }

    Content& getContent() noexcept { return *content; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    bool isScrollThumbHidden() const noexcept { return thumbHidden; }

    void resized() override;

    //==== The arithmetic, public for tests
    struct Lists
    {
        const std::vector<Entry>& stacks;
        const std::vector<Entry>& collections;
        const juce::StringArray& folders;
        bool stacksOpen, collectionsOpen, foldersOpen;
    };
    // The rows of a panel `width` wide; `height` receives the content height.
    static std::vector<Item> layoutItems (const Lists& lists, int width, int& height);
    // Where the dragged entry goes once taken out of a list now `remaining` long.
    static int reorderTarget (int from, int dropIndex, int remaining) noexcept;
    // A typed name the rename dialog passes on: anything but the empty text.
    static bool acceptsRename (const juce::String& name) noexcept { return name.isNotEmpty(); }
    // The selection and hover fills over a background.
    static juce::Colour selectionFill (juce::Colour background);
    static juce::Colour hoverFill (juce::Colour background);

    // Action rows and the drop line.
    static constexpr juce::uint32 kColAccent = 0xFF3B82F6;
    static constexpr int headerHeight = 28, rowHeight = 30, sectionGap = 8, dragThreshold = 5;
    static constexpr int scrollBarThickness = 10, idleTicksToHide = 24;

private:
    friend class Content;

    void timerCallback() override;
    void rebuildAndRepaint();

    juce::Viewport viewport;
    std::unique_ptr<Content> content;
    std::vector<Entry> collections;
    std::vector<Entry> stacks;
    juce::StringArray folders;
    State state;
    bool collectionsOpen = true, stacksOpen = true, foldersOpen = true;
    int idleTicks = 0;
    int lastScrollY = 0;
    bool thumbHidden = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SidebarPanel)
};

// The scrolled list of rows: lays them out, paints them and turns the mouse into
// selections, actions, menus and drags.
class SidebarPanel::Content : public juce::Component
{
public:
    explicit Content (SidebarPanel& owner);

    void rebuildItems();
    const std::vector<Item>& getItems() const noexcept { return items; }
    // The row whose vertical span holds y, or -1.
    int indexAt (int y) const noexcept;
    // Selects the row, or runs its action.
    void triggerSelection (int index);
    bool isSelected (const Item& item) const;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    int hoverIndex = -1;
    int dragIndex = -1;
    int dragStartY = 0;
    bool dragging = false;
    int dropIndex = -1;

private:
    // Position of the row among the rows of its kind.
    int positionInKind (int index) const noexcept;
    void dropDragged();
    void toggleHeader (const Item& header);
    void showRowMenu (const Item& item, juce::Point<int> screenPos);
    void showRenameDialog (const juce::String& title, const juce::String& initial,
                           std::function<void (SidebarPanel&, juce::String)> confirmed);
    void paintRow (juce::Graphics&, const Item&, int index, const juce::Font& rowFont, const juce::Font& headerFont);

    SidebarPanel& owner;
    std::vector<Item> items;

    JUCE_DECLARE_NON_COPYABLE (Content)
};
