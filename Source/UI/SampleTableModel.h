#pragma once

#include "HeartbeatPlanner.h"
#include "ThemeManager.h"
#include "Database/SampleRecord.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

class BasketRepository;
class SampleBrowserController;
class SampleTableListBox;

// Painter and click handler of the sample table: answers the row count from the browser
// controller, paints rows and the eleven columns from the controller's row cache (never
// the database), and turns clicks into auditions, favourite and basket changes, selection
// ticks, the context menu and the create-variation requests.
// Owned by the main window. Message thread only. The collaborators it acts on (engine,
// active sample, sample operations, variations, cover art) are reached through Hooks the
// owner fills; an empty hook makes its step do nothing.
class SampleTableModel : public juce::TableListBoxModel
{
public:
    enum ColumnId
    {
        packColumn = 1, typeColumn = 2, nameColumn = 3, waveColumn = 4, timeColumn = 5, keyColumn = 6,
        bpmColumn = 7, favColumn = 8, tickColumn = 9, basketColumn = 10, routingColumn = 11
    };

    static constexpr int rowHeight = 48;

    struct Hooks
    {
        std::function<void (int row, bool play)> loadSelectedFile;
        // Loads the row a fast keyboard step left waiting, if it still waits; true when it did.
        std::function<bool()> serveDeferredLoad;
        std::function<int()> loadedSampleId;             // the active sample's id, -1 none
        std::function<bool()> isEnginePlaying;           // the engine's playing flag
        std::function<bool()> isSounding;                // the engine plays or an audition sounds
        std::function<void()> stopEngine;
        std::function<void (int row)> showContextMenu;
        std::function<void (int sampleId, bool favourite)> toggleFavourite;
        std::function<bool()> hasCreateVariationController;
        std::function<void (int sampleId)> createVariation;  // "create a variation of this sample"
        // "more variations of this set": false when it is not taken (the click then asks for a
        // variation of the sample itself).
        std::function<bool (int setId, int sourceId)> openSetVariationDialog;
        std::function<juce::Image (const juce::String& parentDir)> getCoverArt;
        std::function<juce::String (const SampleRecord&)> autoRoutingClass;
        std::function<juce::String()> getSearchText;
        std::function<void()> requestRefilter;
        std::function<void (int basketCount)> onBasketCountChanged;
        // The basket cell clicked: the host adds the sample (or, in the basket's own list,
        // removes it) on its queue of edits and updates the count and the list once stored.
        // Empty: written here, at once.
        std::function<void (int sampleId, bool add)> changeBasket;
    };

    // The deferred-load fields the heartbeat serves: a selection changed with the
    // keyboard loads at most one row every 40 ms at once; a faster step waits for the
    // end of those 40 ms (or the heartbeat's next tick, if that comes first).
    struct SelectionLoad
    {
        HeartbeatPlanner::DeferredLoad pending;
        int loadCountdown = -1;
        double lastImmediateLoadMs = -1000.0;
        bool keyboardNavigation = false;   // raised by the browse shortcuts before they move
        bool suppressSelection = false;    // raised around selections the window makes itself
        int selectionLoadSuppressCountdown = 0; // above 0 just after a drag
        int soundedAheadRow = -1;          // a browse step started this row's sound before selecting it
        void cancel() { pending = {}; loadCountdown = -1; }
    };

    // Glyphs in a frame centred on the cell, built once.
    struct Glyphs
    {
        juce::Path heart, loopArcs, loopArrowheads, oneShotBars, playTriangle;
        static Glyphs build();
    };

    SampleTableModel (SampleBrowserController& controller, BasketRepository* basket, Hooks hooks);
    ~SampleTableModel() override;

    void setListBox (SampleTableListBox* table) noexcept { listBox = table; }
    SampleTableListBox* getListBox() const noexcept { return listBox; }

    // Adds the eleven columns with their widths, moves the tick column to the front,
    // applies stored widths (ids 1..8, when above 0) and the routing column's visibility.
    static void addColumns (juce::TableHeaderComponent& header, const std::function<int (int columnId)>& storedWidth,
                            bool showRoutingColumn);
    // Row height, selection, scrolling and focus settings of the table.
    static void configureTable (SampleTableListBox& table);
    static void applyColours (SampleTableListBox& table, const ThemeManager::Palette& palette);

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;
    void cellClicked (int row, int columnId, const juce::MouseEvent&) override;
    void sortOrderChanged (int columnId, bool forwards) override;
    juce::String getCellTooltip (int row, int columnId) override;
    void selectedRowsChanged (int lastRowSelected) override;
    // Whether a browse step's selection of `row`, made now, loads and sounds it at once.
    bool keyStepSoundsAtOnce (int row);

    // Whether the quick button is drawn for a row in this state.
    bool isQuickButtonShown (bool hovered, bool selected, bool isSourceRow) const noexcept;
    bool isPlayingSample (int sampleId) const;

    int lastTrackedRow = -1;
    int quickButtonFlashRow = -1;
    bool showFileExtension = true;
    SelectionLoad selectionLoad;

    static constexpr int quickButtonFlashMs = 180;
    // Browse steps closer together than this load once the spacing has passed.
    static constexpr double immediateLoadSpacingMs = 39.0;

    // The row thumbnail's stencil (white, its shape in alpha) filled with the colour, as a
    // plain image.
    static juce::Image tintedStencil (const juce::Image& stencil, juce::Colour colour);

private:
    bool isHovered (int row) const noexcept;
    bool isSourceRow (const SampleRecord& record) const noexcept;
    bool isDragActive() const;
    void repaintRow (int row);
    void repaintTracked (int row);
    void paintNameCell (juce::Graphics&, int row, SampleRecord&, int w, int h, bool selected);
    void paintWaveCell (juce::Graphics&, SampleRecord&, int w, int h, bool selected);
    // The load of `row` as it waits: with the sample the row shows now and the list it is in.
    HeartbeatPlanner::DeferredLoad deferredLoadOf (int row, bool play) const;
    bool hitsQuickButton (int row, const SampleRecord&, const juce::MouseEvent&) const;
    void quickButtonClicked (int row, const SampleRecord&);
    void auditionClicked (int row, const std::optional<SampleRecord>& record);

    SampleBrowserController& controller;
    BasketRepository* basket;
    Hooks hooks;
    SampleTableListBox* listBox = nullptr;
    Glyphs glyphs = Glyphs::build();
    juce::Path rowThumbnailPath;
    juce::Font timeFont, textFont, smallFont;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SampleTableModel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleTableModel)
};
