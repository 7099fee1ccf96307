#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The browser's sample table: a TableListBox that tracks the row under the pointer
// (read by the table model's painters and click handler) and scales mouse-wheel
// scrolling by the user's sensitivity setting.
// Owned by the browser panel. Message thread only.
class SampleTableListBox : public juce::TableListBox
{
public:
    explicit SampleTableListBox (const juce::String& componentName = {}, juce::TableListBoxModel* model = nullptr);
    ~SampleTableListBox() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    // The row's band in list box coordinates, clipped to the viewport's visible area.
    juce::Rectangle<int> getRowBand (int row) const;

    // Whether selectRow (row, ..., true) would change the selection and tell the model: the
    // row is in the list the box last counted (its content is that many rows high) and is
    // not already its only selected row.
    bool selectionWouldTake (int row) const;

    // Asked before a key moves the selection (an arrow, a page, Home, End): true when the key
    // was taken to act later.
    std::function<bool (const juce::KeyPress&)> holdsListKey;
    // Whether the list box moves its selection by this key, with whatever modifiers.
    static bool movesSelection (const juce::KeyPress&);

    int hoveredRow = -1;
    std::function<void()> onHoveredRowChanged;

    // Multiplier of wheel deltas, from the "scrollSensitivity" setting (0.1 to 3.0).
    static float sScrollSensitivity;
    // Puts a changed sensitivity into effect. The wheel over a row never reaches the list
    // box (the row's viewport takes it), so the viewport's step sizes carry the factor.
    void applyScrollSensitivity();

    // Hides the rows and the header while it lives, for a change that adds, moves or
    // removes many rows at once or refits the columns (a new list, an emptied one). JUCE
    // gives every cell and column its own component, and each one changed while showing
    // asks the X server whether the window is minimised: a round trip per cell, tens of
    // milliseconds on a busy machine. What holds the keyboard focus stays showing, since
    // hiding would move the focus. A scroll step moves the rows alone, so it can leave the
    // header showing. A change that may bring or take away the scroll bars (the list
    // emptied) hides the rows' holder and the bars too (`withFrame`): the viewport resizes
    // them as the rows change, which asks the same question; they come back as the rows
    // then need them.
    class RowsHidden
    {
    public:
        explicit RowsHidden (SampleTableListBox& table, bool withHeader = true, bool withFrame = false);
        ~RowsHidden();

    private:
        juce::Component::SafePointer<juce::Component> rows, header, viewport;
        std::vector<juce::Component::SafePointer<juce::Component>> frame;
        JUCE_DECLARE_NON_COPYABLE (RowsHidden)
    };

private:
    // Rows are child components: their moves and exits reach the overrides through this.
    struct ChildMouseForwarder : public juce::MouseListener
    {
        explicit ChildMouseForwarder (SampleTableListBox& o) : owner (o) {}
        void mouseMove (const juce::MouseEvent& e) override;
        void mouseExit (const juce::MouseEvent& e) override;
        SampleTableListBox& owner;
    };

    void setHoveredRow (int row);
    void updateHover (const juce::MouseEvent& event);

    ChildMouseForwarder forwarder { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleTableListBox)
};
