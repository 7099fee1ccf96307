#pragma once

#include "ShuffleIconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The editor of the stack on show: a 44 px header (name, tempo, shuffle, loop,
// "+ Add Slot", play) over a scrolling list of slot rows. It keeps no stack model: the
// stack controller pushes what to show through the setters and answers every user
// action, which the panel reports through its callbacks (each skipped while empty).
// Owned by the main component, which places it and shows or hides it; message thread
// only.
class StackRackPanel : public juce::Component,
                       private juce::Timer
{
public:
    // What one slot row shows.
    struct SlotView
    {
        juce::String name;           // empty: no sample
        juce::String descriptorLine; // category, loop or one-shot, tags
        juce::Image cover;
        juce::String filterLabel;    // "All", or the categories and tags
        float volume = 1.0f;         // 0..1
        bool muted = false, solo = false, locked = false;
        int playMode = 0;            // 0 FREE, 1 SYNC
        bool tempoWarning = false;   // a SYNC slot whose sample has no tempo
        juce::uint16 seqPattern = 0; // bit i = step i
        int seqStepCount = 16;
    };

    class Content;
    class SlotRow;
    class PlayToggleButton;
    class LoopIconButton;
    // The browser's shuffle button draws the same glyph.
    using ShuffleIconButton = ::ShuffleIconButton;

    StackRackPanel();
    ~StackRackPanel() override;

    //==== Callbacks, assigned once by the stack controller
    std::function<void()> onAddSlot;
    std::function<void()> onShuffleAll;
    std::function<void (bool play)> onPlayToggled;
    std::function<void (bool looping)> onLoopToggled;
    std::function<void (int bpm)> onTempoChanged;
    std::function<void (juce::String name)> onNameChanged;
    std::function<void (int slot)> onRerollSlot;
    std::function<void (int slot)> onEditSlotFilter;
    std::function<void (int slot, float volume)> onSlotVolumeChanged;
    std::function<void (int slot, bool muted)> onSlotMuteChanged;
    std::function<void (int slot, bool solo)> onSlotSoloChanged;
    std::function<void (int slot, bool locked)> onSlotLockChanged;
    std::function<void (int slot, int playMode)> onSlotPlayModeChanged;
    std::function<void (int slot, juce::uint16 mask)> onSlotPatternChanged;
    std::function<void (int slot, int steps)> onSlotStepCountChanged;
    std::function<void (int slot)> onRemoveSlot;
    std::function<void (int slot)> onSlotSelected;

    //==== What the controller pushes
    void setStackName (const juce::String& name);
    void setTempo (int bpm);
    void setSlots (const std::vector<SlotView>& views);
    void setPlaying (bool shouldPlay);
    void setLooping (bool shouldLoop);
    void setAddSlotEnabled (bool enabled);
    // An index outside the slots clears the focus.
    void setFocusedSlot (int index);

    const juce::String& getStackName() const noexcept { return stackName; }
    int getTempo() const noexcept { return tempo; }
    bool isPlaying() const noexcept { return playing; }
    bool isLooping() const noexcept { return looping; }
    bool isAddSlotEnabled() const noexcept { return canAddSlot; }
    int getFocusedSlot() const noexcept { return focusedSlot; }
    const std::vector<SlotView>& getSlots() const noexcept { return slots; }
    Content& getContent() noexcept { return *content; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    juce::Label& getNameLabel() noexcept { return nameLabel; }
    juce::Label& getTempoLabel() noexcept { return tempoLabel; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    //==== The arithmetic, public for tests
    // The tempo field's text read the C way (leading digits, 0 without), at most 400,
    // and 20 for anything at or below 20.
    static int parseTempoText (const juce::String& text);
    // Slots the header's pill counts: soloed ones while any solo is set, else unmuted
    // ones; only slots with a sample.
    static int elementCount (const std::vector<SlotView>& views);
    // The content height for these slots (row heights with their gaps, plus 6).
    static int contentHeightFor (const std::vector<SlotView>& views);

    static constexpr int headerHeight = 44;
    static constexpr int freeRowHeight = 54, syncRowHeight = 77, rowGap = 6;
    static constexpr int pillThreshold = 5;
    static constexpr int scrollFadeMs = 800;

private:
    // The default typeface, through the platform's font mapping.
    static juce::Font defaultFont (float height, int style = juce::Font::plain);

    void timerCallback() override;
    void tempoEdited();
    void loopClicked();

    juce::Label nameLabel;
    juce::Label tempoLabel;
    ShuffleIconButton shuffleButton;
    std::unique_ptr<LoopIconButton> loopButton;
    juce::TextButton addSlotButton { "+ Add Slot" };
    std::unique_ptr<PlayToggleButton> playButton;
    juce::Viewport viewport;
    std::unique_ptr<Content> content;
    std::vector<SlotView> slots;
    juce::String stackName { "New Stack" };
    int tempo = 120;
    bool playing = false;
    bool looping = true;
    bool canAddSlot = true;
    int focusedSlot = -1;

    friend class Content;
    friend class SlotRow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StackRackPanel)
};

// The header's play button: a triangle while stopped, a square while playing.
class StackRackPanel::PlayToggleButton : public juce::Button
{
public:
    PlayToggleButton();
    void setPlaying (bool isNowPlaying);
    bool isPlaying() const noexcept { return playing; }
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    bool playing = false;
};

// The header's loop button: a circular arrow, on a filled square while looping.
class StackRackPanel::LoopIconButton : public juce::Button
{
public:
    LoopIconButton();
    void setLooping (bool isNowLooping);
    bool isLooping() const noexcept { return looping; }
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    bool looping = true;
};

// The slot list inside the viewport: one row per slot, stacked, or a hint when empty.
class StackRackPanel::Content : public juce::Component
{
public:
    explicit Content (StackRackPanel& owner);
    ~Content() override;

    // Recreates every row from the panel's slots.
    void rebuildRows();
    const std::vector<std::unique_ptr<SlotRow>>& getRows() const noexcept { return rows; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    StackRackPanel& owner;
    std::vector<std::unique_ptr<SlotRow>> rows;
};

// One slot: cover, mode badge, name, filter chip, re-roll, volume, M/S/L, remove and,
// for SYNC slots, the step cells and the step-count control. Reports presses through
// the panel's callbacks; the step pattern and count change here at once, everything
// else shows after the controller rebuilds the rows.
class StackRackPanel::SlotRow : public juce::Component
{
public:
    enum Zone
    {
        none = 0,
        modeBadge,
        reroll,
        filterChip,
        mute,
        solo,
        lock,
        remove,
        stepCells,
        stepCount
    };

    SlotRow (StackRackPanel& owner, int slotIndex, const SlotView& view);
    ~SlotRow() override;

    int getSlotIndex() const noexcept { return slotIndex; }
    const SlotView& getView() const noexcept { return view; }
    // The slot shown anew in this row; a drag of its volume under way keeps its value.
    void setView (const SlotView& newView);
    bool isFocused() const noexcept { return focused; }
    void setFocused (bool isNowFocused);
    juce::Slider& getVolumeSlider() noexcept { return *volumeSlider; }
    int getHoverZone() const noexcept { return hoverZone; }
    juce::Rectangle<int> getZoneBounds (int zone) const;
    juce::Rectangle<int> getCoverBounds() const noexcept { return coverArea; }
    juce::Rectangle<int> getNameBounds() const noexcept { return nameArea; }

    // The zone under a point in row coordinates; step zones only on SYNC rows.
    int hitTestZone (juce::Point<int> p) const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    //==== The arithmetic, public for tests
    static int stepCountShown (int seqStepCount) noexcept { return juce::jlimit (1, 16, seqStepCount); }
    // Left edge of step i: 15 px a step, 3 more before steps 4, 8 and 12.
    static int stepX (int x0, int step) noexcept { return x0 + 15 * step + 3 * (step / 4); }
    // The step whose 15 px span holds x, or -1 (the gaps belong to none).
    static int stepAt (int x0, int steps, int x) noexcept;
    // The start mask with the range between anchor and step set or cleared.
    static juce::uint16 dragPattern (juce::uint16 startMask, int anchor, int step, bool sets) noexcept;
    // The filter chip's width for a label of that text width.
    static int chipWidthFor (int textWidth) noexcept;
    // bg with black (light bg) or white overlaid at alpha 6.
    static juce::Colour hoverTint (juce::Colour background);

private:
    void showStepCountMenu();
    void pressStep (int x);
    void paintCard (juce::Graphics&);
    void paintSteps (juce::Graphics&);

    StackRackPanel& owner;
    int slotIndex = 0;
    SlotView view;
    std::unique_ptr<juce::Slider> volumeSlider;
    juce::Rectangle<int> coverArea, nameArea, zones[10];
    int hoverZone = 0;
    bool focused = false;
    bool stepDragActive = false;
    bool stepDragSets = false;
    int stepDragAnchor = -1;
    juce::uint16 stepDragStartMask = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SlotRow)
};
