#pragma once

#include "BasketIconButton.h"
#include "BrowseModeIconButton.h"
#include "GalaxyPanel.h"
#include "RangeSliderLookAndFeel.h"
#include "SampleTableListBox.h"
#include "ShuffleIconButton.h"
#include "SmallButtonLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <set>

class ActiveSampleController;
class DatabaseManager;
class SampleBrowserController;
class TabManagerPanel;

// The browsing area of the main window: the top row (search box, save-search,
// shuffle, basket and analyse buttons), the tag strip with category and tag chips,
// the filter row (key, BPM range, duration chips, browse mode, page controls) and
// the sample table, or in its place the galaxy map. It owns these children, lays them out, writes the browser
// controller's filter fields from its controls and reports clicks through hooks.
// It is the sample table's model and forwards every model call to a hook.
// The main component owns one panel for the whole run. Message thread only.
class FileBrowserPanel : public juce::Component,
                         public juce::TableListBoxModel,
                         private juce::Timer
{
public:
    // The state of the filter controls, kept by every search tab.
    struct FilterSnapshot
    {
        juce::String searchText;
        int bpmMin = 0;
        int bpmMax = 200;
        int key = -1;
        int scale = 0;
        int durationClass = 0;
        int loopMode = 0;
        std::set<int> categories;
        std::set<juce::String> tags;
        int scrollY = 0;
        int shuffleSeed = 0;
        bool matchReference = false;
        int referenceBpm = 0;
        int referenceKey = -1;
        // The table's sort, so a tab comes back in the order it was left in.
        int sortColumnId = 0;
        bool sortAscending = true;
    };

    struct CategoryFilter
    {
        const char* label;
        int code; // a SoundCategory value; -1 for "all"
    };
    static const std::array<CategoryFilter, 11> kCategoryFilters;
    static const std::array<const char*, 112> kTags;

    FileBrowserPanel (SampleBrowserController* controller, ActiveSampleController* activeSample,
                      DatabaseManager& database, juce::Font& font);
    ~FileBrowserPanel() override;

    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;
    void cellClicked (int row, int columnId, const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void sortOrderChanged (int newSortColumnId, bool isForwards) override;
    juce::var getDragSourceDescription (const juce::SparseSet<int>& rows) override;

    void refreshPageLabel();
    void layoutSampleTable (juce::Rectangle<int> bounds);
    // Places the tab buttons side by side in the tab row at their widths.
    void layoutTabButtons();

    void setupCategoryFilters (juce::LookAndFeel* lookAndFeel, juce::Colour offFill, juce::Colour onFill,
                               juce::Colour offText, juce::Colour onText, juce::Colour allOffFill,
                               juce::Colour allOffText);
    void setupTagTextFilters (juce::LookAndFeel* lookAndFeel, juce::Colour offFill, juce::Colour onFill,
                              juce::Colour offText, juce::Colour onText);

    FilterSnapshot getFilterSnapshot() const;
    void applyFilterSnapshot (const FilterSnapshot& s);

    // Puts every filter that feeds the query back to "any" (the tag selection is
    // kept), empties the search and queries again.
    void resetFilters();

    // Hooks, each invoked only when assigned.
    std::function<int()> onGetNumRows;
    std::function<void (juce::Graphics&, int, int, int, bool)> onPaintRowBackground;
    std::function<void (juce::Graphics&, int, int, int, int, bool)> onPaintCell;
    std::function<void (int, int, const juce::MouseEvent&)> onCellClicked;
    std::function<void (int, bool)> onRowActivated;
    std::function<void (int)> onSelectedRowsChanged;
    std::function<void (int, bool)> onSortOrderChanged;
    std::function<juce::var (const juce::SparseSet<int>&)> onGetDragSourceDescription;
    std::function<void (const juce::String&)> onSearchTextChanged;
    std::function<void()> onSearchCleared;
    std::function<void()> onFiltersChanged;
    std::function<void (int)> onPageStep;
    std::function<void (int)> onBrowseModeChanged;
    std::function<void (int)> onPageSizeChanged;
    std::function<void()> onShuffleClicked;
    std::function<void()> onShuffleOptionsRequested;
    std::function<void()> onAnalyzeClicked;
    std::function<void()> onSaveSearchClicked;

    SampleBrowserController* controller = nullptr;
    std::unique_ptr<SampleTableListBox> sampleTable;
    // Above the table: the galaxy toggle in the top row and the map in the table's place.
    std::unique_ptr<GalaxyPanel> galaxyPanel;

    juce::TextEditor searchBox;
    juce::TextButton clearSearchButton;
    BrowseModeIconButton browseModeButton;
    juce::ComboBox pageSizeBox;
    juce::TextButton prevPageButton, nextPageButton;
    juce::Label pageLabel;
    juce::Slider bpmSlider;
    juce::Label bpmLabel;
    juce::ComboBox keyBox, scaleBox;
    juce::TextButton shortChip, mediumChip, longChip;
    juce::Viewport tagViewport;
    juce::Component tagStripContent;
    juce::TextButton tagScrollLeftButton, tagScrollRightButton;
    juce::TextButton loopChip, oneShotChip;
    juce::TextButton tagStripToggle;
    SmallButtonLookAndFeel smallButtonLookAndFeel;
    RangeSliderLookAndFeel rangeSliderLookAndFeel;

    int sidebarInset = 0;
    bool tagStripExpanded = false;

    juce::OwnedArray<juce::TextButton> categoryChips, tagChips;

    int analyzeLabelCountdown = 0;
    bool creatingOverlayVisible = false;
    int creatingOverlayTick = 0;

    juce::TextButton analyzeButton, saveSearchButton;
    ShuffleIconButton shuffleButton;
    BasketIconButton basketButton;

    // The search tabs' row; shown while it holds a tab.
    std::unique_ptr<TabManagerPanel> tabManager;

    // The overlay text for a tick: "Creating" and 0..3 full stops.
    static juce::String creatingText (int tick);

private:
    void timerCallback() override;

    void wireButtons();
    void wireFilters();
    void applyWithSearchText();
    void focusTable();
    void filtersChanged();

    void searchTextEdited();
    void clearSearchClicked();
    void categoryChipClicked (juce::TextButton& chip);
    void allChipClicked();
    void tagChipClicked (juce::TextButton& chip);
    void loopChipClicked (int mode);
    void durationChipClicked (int durationClass);
    void bpmSliderChanged();
    void tagStripToggleClicked();
    void scrollTagStripTo (int x);
    void updateAllChip();
    bool filterSetsEmpty() const;

    // Set while a restored sort reaches the table header: its echo is not a new query.
    bool restoringSort = false;

    ActiveSampleController* activeSample = nullptr;
    DatabaseManager& database;
    juce::Font& galaxyFont;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileBrowserPanel)
};
