// The stack rack in a window of its own, pressed as a user would: header buttons and
// fields, every slot-row zone, step cells pressed and dragged, the step-count menu, the
// volume slider and the slot filter popup.
#include "Support/WindowDriver.h"
#include "UI/SlotFilterPopup.h"
#include "UI/StackRackPanel.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
using Row = StackRackPanel::SlotRow;

// A rack with two slots in a real window, whose callbacks write one line each into a shared list.
// Tests press through the driver and compare that list, so both the order of the reports and the
// absence of extra ones are checked.
struct HostedRack
{
    // Runs inside the initialiser of the window driver, so the panel has its size, callbacks and
    // rows before the driver receives it. It returns the same panel to fit into that expression.
    static StackRackPanel& prepared (StackRackPanel& p, juce::StringArray& events)
    {
        p.setSize (720, 420);
        // Each callback holds a copy of this lambda, which refers to the event list, so the list
        // must outlive the panel.
        auto log = [&events] (const juce::String& s) { events.add (s); };
        p.onAddSlot = [log] { log ("add"); };
        p.onShuffleAll = [log] { log ("shuffle"); };
        p.onPlayToggled = [log] (bool play) { log ("play " + juce::String ((int) play)); };
        p.onLoopToggled = [log] (bool loop) { log ("loop " + juce::String ((int) loop)); };
        p.onTempoChanged = [log] (int bpm) { log ("tempo " + juce::String (bpm)); };
        p.onNameChanged = [log] (juce::String name) { log ("name [" + name + "]"); };
        p.onRerollSlot = [log] (int s) { log ("reroll " + juce::String (s)); };
        p.onEditSlotFilter = [log] (int s) { log ("filter " + juce::String (s)); };
        // The value is left out: a drag passes through many volumes, and without it every report
        // reads "volume 0" and can be compared.
        p.onSlotVolumeChanged = [log] (int s, float) { log ("volume " + juce::String (s)); };
        p.onSlotMuteChanged = [log] (int s, bool on) { log ("mute " + juce::String (s) + " " + juce::String ((int) on)); };
        p.onSlotSoloChanged = [log] (int s, bool on) { log ("solo " + juce::String (s) + " " + juce::String ((int) on)); };
        p.onSlotLockChanged = [log] (int s, bool on) { log ("lock " + juce::String (s) + " " + juce::String ((int) on)); };
        p.onSlotPlayModeChanged = [log] (int s, int mode) { log ("mode " + juce::String (s) + " " + juce::String (mode)); };
        // The mask is logged in hex with step 0 as the lowest bit, so steps 2 to 5 read as 3c.
        p.onSlotPatternChanged = [log] (int s, juce::uint16 mask)
        { log ("pattern " + juce::String (s) + " " + juce::String::toHexString ((int) mask)); };
        p.onSlotStepCountChanged = [log] (int s, int n) { log ("steps " + juce::String (s) + " " + juce::String (n)); };
        p.onRemoveSlot = [log] (int s) { log ("remove " + juce::String (s)); };
        p.onSlotSelected = [log] (int s) { log ("selected " + juce::String (s)); };

        // Slot 0 is muted and keeps the default mode, which has no step strip. Slot 1 below is in
        // mode 1 with its first step set, so the two cover both row types and both directions of
        // the mode badge.
        StackRackPanel::SlotView kick;
        kick.name = "Kick 01";
        kick.descriptorLine = "Kick, one-shot";
        kick.muted = true;
        StackRackPanel::SlotView hat;
        hat.name = "Hat 07";
        hat.playMode = 1;
        hat.seqPattern = 0x0001;
        hat.filterLabel = "hi-hats";
        p.setSlots ({ kick, hat });
        return p;
    }

    // Looks the row up on each call, because setSlots rebuilds the rows and a kept reference would
    // not survive that.
    Row& row (int i) { return *panel.getContent().getRows()[(size_t) i]; }
    juce::Point<int> zone (int i, int z) { return row (i).getZoneBounds (z).getCentre(); }
    juce::Point<int> step (int i, int s)
    {
        const auto cells = row (i).getZoneBounds (Row::stepCells);
        // A cell is 15 px wide, so 7 px from its left edge is the middle. With cells starting at
        // 20, step 2 starts at 50 and is pressed at 57.
        return { Row::stepX (cells.getX(), s) + 7, cells.getCentreY() };
    }
    juce::String last() const { return events.isEmpty() ? juce::String() : events[events.size() - 1]; }

    // The order of these three members matters. They are built top to bottom, and prepared needs
    // the list and the panel; they are destroyed bottom to top, so the driver goes before the
    // panel and the panel before the list its callbacks write to.
    juce::StringArray events;
    StackRackPanel panel;
    WindowDriver ui { prepared (panel, events) };
};

// Clicks a label to edit it, types and commits with Return.
void editLabel (WindowDriver& ui, juce::Label& label, const juce::String& text)
{
    ui.click (label);
    // The label has an editor only while it is being edited, so it is fetched after the click.
    auto* editor = label.getCurrentTextEditor();
    // A failed assertion here leaves just this helper; the calling test goes on to its own checks.
    ASSERT_NE (editor, nullptr);
    ui.typeInto (*editor, text);
    ui.key (juce::KeyPress::returnKey);
}
} // namespace

TEST (UIStackRackPanelGui, HeaderButtonsAndFields)
{
    HostedRack r;
    auto& ui = r.ui;

    auto* play = WindowDriver::findButton (r.panel, "Play");
    auto* loop = WindowDriver::findButton (r.panel, "Loop");
    ASSERT_NE (play, nullptr);
    ASSERT_NE (loop, nullptr);

    // Play asks; the state changes only when the controller says so.
    ui.click (*play);
    EXPECT_EQ (r.last(), "play 1");
    EXPECT_FALSE (r.panel.isPlaying());
    // Stands in for the controller. The button asks for the opposite of the panel's state, so
    // without this line the second click would ask for "play 1" again.
    r.panel.setPlaying (true);
    ui.click (*play);
    EXPECT_EQ (r.last(), "play 0");

    ui.click (*loop);
    ui.click (*loop);
    // Looping works the other way round from playing: the panel flips its own state. It starts on,
    // so two clicks without any answer report 0 and then 1.
    EXPECT_EQ (r.events.joinIntoString ("|"), "play 1|play 0|loop 0|loop 1");
    EXPECT_TRUE (r.panel.isLooping());

    ui.click (*WindowDriver::findButton (r.panel, "Shuffle"));
    ui.click (*WindowDriver::findButton (r.panel, "+ Add Slot"));
    // Cuts off what the earlier presses logged and compares the rest.
    EXPECT_EQ (r.events.joinIntoString ("|").fromFirstOccurrenceOf ("loop 1|", false, false), "shuffle|add");
    r.panel.setAddSlotEnabled (false);
    ui.click (*WindowDriver::findButton (r.panel, "+ Add Slot"));
    EXPECT_EQ (r.last(), "add");
    // Six events are play twice, loop twice, shuffle and add; the press on the disabled button
    // added none.
    EXPECT_EQ (r.events.size(), 6);

    // Tempo: the panel's clamp, then the controller's value shown back.
    editLabel (ui, r.panel.getTempoLabel(), "350");
    EXPECT_EQ (r.last(), "tempo 350");
    r.panel.setTempo (300);
    EXPECT_EQ (r.panel.getTempoLabel().getText(), "300");
    // 5 lies below the lower limit, so the panel reports 20 and rewrites the field itself, without
    // an answer from the controller.
    editLabel (ui, r.panel.getTempoLabel(), "5");
    EXPECT_EQ (r.last(), "tempo 20");
    EXPECT_EQ (r.panel.getTempoLabel().getText(), "20");
    // Text without digits reads as 20, which is the tempo already, so this check holds whether or
    // not the panel reports it again.
    editLabel (ui, r.panel.getTempoLabel(), "fast");
    EXPECT_EQ (r.last(), "tempo 20");

    editLabel (ui, r.panel.getNameLabel(), " Groove ");
    EXPECT_EQ (r.last(), "name [ Groove ]");
    // The name is passed on and kept with its outer spaces, and the panel shows it without waiting
    // for the controller.
    EXPECT_EQ (r.panel.getStackName(), " Groove ");
    ui.snapshot ("header");
}

TEST (UIStackRackPanelGui, RowZonesReportTheirSlot)
{
    HostedRack r;
    auto& ui = r.ui;

    ui.click (r.row (0), r.zone (0, Row::modeBadge));
    ui.click (r.row (1), r.zone (1, Row::modeBadge));
    ui.click (r.row (0), r.zone (0, Row::reroll));
    ui.click (r.row (1), r.zone (1, Row::filterChip));
    ui.click (r.row (0), r.zone (0, Row::mute));
    ui.click (r.row (0), r.zone (0, Row::solo));
    ui.click (r.row (0), r.zone (0, Row::lock));
    ui.click (r.row (1), r.zone (1, Row::remove));
    // Each flag is the opposite of what the row shows: slot 0 starts muted and asks for 0, but is
    // neither soloed nor locked and asks for 1. Removing is a request too, so row 1 still exists
    // for the presses below.
    EXPECT_EQ (r.events.joinIntoString ("|"), "mode 0 1|mode 1 0|reroll 0|filter 1|mute 0 0|solo 0 1|lock 0 1|remove 1");
    // The row shows its flags only after the controller rebuilds the rows.
    EXPECT_TRUE (r.row (0).getView().muted);

    // The card, the cover and the name area focus the slot.
    r.events.clear();
    ui.click (r.row (1), r.row (1).getCoverBounds().getCentre());
    EXPECT_EQ (r.panel.getFocusedSlot(), 1);
    EXPECT_TRUE (r.row (1).isFocused());
    ui.click (r.row (0), r.row (0).getNameBounds().getCentre());
    // The point (12, 3) is on the card but outside the cover, which starts at (20, 7), and outside
    // the zones. Slot 0 has the focus already and is reported once more.
    ui.click (r.row (0), juce::Point<int> (12, 3));
    EXPECT_EQ (r.events.joinIntoString ("|"), "selected 1|selected 0|selected 0");
    EXPECT_EQ (r.panel.getFocusedSlot(), 0);
    EXPECT_FALSE (r.row (1).isFocused());

    // The slider moves the volume and nothing else.
    r.events.clear();
    auto& slider = r.row (0).getVolumeSlider();
    // The drag has to start on the thumb, so its place is computed from the current value.
    const auto thumb = juce::Point<int> ((int) slider.getPositionOfValue (slider.getValue()), slider.getHeight() / 2);
    ui.drag (slider, thumb, thumb.translated (-40, 0));
    EXPECT_LT (slider.getValue(), 1.0);
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE (r.events.isEmpty());
    for (const auto& e : r.events)
        EXPECT_EQ (e, "volume 0");

    // Hover follows the pointer over zones.
    ui.moveTo (r.row (1), r.zone (1, Row::lock));
    EXPECT_EQ (r.row (1).getHoverZone(), Row::lock);
    ui.snapshot ("rows");
}

TEST (UIStackRackPanelGui, StepCellsPressDragAndCount)
{
    HostedRack r;
    auto& ui = r.ui;

    // Pressing the set first step clears it.
    ui.click (r.row (1), r.step (1, 0));
    // The pattern 0x0001 loses bit 0 and becomes 0. The drag below relies on starting from that
    // empty pattern.
    EXPECT_EQ (r.last(), "pattern 1 0");

    // A press on step 2 sets it; dragging on paints 2..5, back to 3 restores 4 and 5.
    r.events.clear();
    ui.dragThrough (r.row (1), { r.step (1, 2), r.step (1, 5), r.step (1, 3) });
    // The press alone gives bit 2, which is 4. Reaching step 5 gives bits 2 to 5, 3c, and going
    // back to 3 leaves bits 2 and 3, c. The middle value is searched for rather than indexed,
    // since the number of reports on the way depends on the pointer moves.
    EXPECT_EQ (r.events[0], "pattern 1 4");
    EXPECT_TRUE (r.events.contains ("pattern 1 3c"));
    EXPECT_EQ (r.last(), "pattern 1 c");
    // Unlike the mute, solo and lock flags, the pattern is updated in the row at once, so the next
    // press builds on it.
    EXPECT_EQ (r.row (1).getView().seqPattern, 0x000C);

    // A press in the gap before step 4 does nothing; a FREE row has no cells.
    r.events.clear();
    const auto cells = r.row (1).getZoneBounds (Row::stepCells);
    // Step 4 starts 3 px after step 3 ends, so 2 px left of it is inside the gap.
    ui.click (r.row (1), juce::Point<int> (Row::stepX (cells.getX(), 4) - 2, cells.getCentreY()));
    ui.drag (r.row (0), { 30, 50 }, { 200, 50 });
    // The gap press logs nothing, not even a selection. The drag on the row without a strip counts
    // as a press on its card and selects slot 0.
    EXPECT_EQ (r.events.joinIntoString ("|"), "selected 0");

    // The step-count menu: 16 ticked; choosing 8 reports it, choosing the ticked one nothing.
    r.events.clear();
    ui.click (r.row (1), r.zone (1, Row::stepCount));
    // The menu opens asynchronously, so its items are waited for. They run from 1 to 16, which
    // puts the count n at index n - 1.
    auto items = ui.waitForMenu();
    ASSERT_EQ (items.size(), 16u);
    EXPECT_EQ (items[0].text, "1");
    EXPECT_TRUE (items[15].ticked);
    ASSERT_TRUE (ui.chooseMenuItem ("8"));
    // The choice is delivered after the menu has closed, so the report is waited for as well.
    ASSERT_TRUE (ui.waitUntil ([&] { return ! r.events.isEmpty(); }));
    EXPECT_EQ (r.last(), "steps 1 8");
    EXPECT_EQ (r.row (1).getView().seqStepCount, 8);

    ui.click (r.row (1), r.zone (1, Row::stepCount));
    items = ui.waitForMenu();
    ASSERT_EQ (items.size(), 16u);
    EXPECT_TRUE (items[7].ticked);
    ASSERT_TRUE (ui.chooseMenuItem ("8"));
    // Opening the menu once more gives a late report from the previous choice time to arrive
    // before the events are counted.
    ui.click (r.row (1), r.zone (1, Row::stepCount));
    ASSERT_FALSE (ui.waitForMenu().empty());
    WindowDriver::dismissMenus();
    EXPECT_EQ (r.events.size(), 1);

    // Cells past the count are not editable: step 9 of 8 is no step.
    ui.click (r.row (1), r.step (1, 9));
    // With a count of 8 the valid steps are 0 to 7. The press is swallowed like one in a gap and
    // does not select the slot.
    EXPECT_EQ (r.events.size(), 1);
}

TEST (UIStackRackPanelGui, TheFilterPopupTogglesChipsUntilDismissed)
{
    HostedRack r;
    auto& ui = r.ui;

    // What the controller does on a filter-chip press: open the popup for the slot's filter.
    auto filter = SlotFilter::parse ("{\"categories\": [], \"tags\": [\"dusty\"]}");
    std::vector<int> toggles;
    // Replaces the logging callback, so presses on the chip no longer reach the event list.
    r.panel.onEditSlotFilter = [&] (int)
    {
        // The popup calls back long after show has returned. The filter and the toggle list are
        // captured by reference and must live until it is dismissed.
        SlotFilterPopup::show (filter, [&] (int code)
                               {
                                   toggles.push_back (code);
                                   // The popup keeps its own chip selection, and the filter is
                                   // changed here separately. The checks below read both, so the
                                   // two must follow the same rule.
                                   filter.toggle (code);
                               });
    };
    ui.click (r.row (1), r.zone (1, Row::filterChip));

    SlotFilterPopup* popup = nullptr;
    ASSERT_TRUE (ui.waitUntil ([&]
                               {
                                   auto& desktop = juce::Desktop::getInstance();
                                   // The popup is not a child of the rack but sits in a window of
                                   // its own, so every top-level component is searched. Once
                                   // found, the pointer is kept and later rounds just wait for it
                                   // to show.
                                   for (int i = 0; i < desktop.getNumComponents() && popup == nullptr; ++i)
                                       popup = WindowDriver::find<SlotFilterPopup> (*desktop.getComponent (i));
                                   return popup != nullptr && popup->isShowing();
                               }));
    auto chipAt = [popup] (const juce::String& label)
    {
        for (const auto& chip : popup->getChips())
            if (chip.label == label)
                return chip.bounds.getCentre();
        // An unknown label gives (0, 0), which is outside the chips, so the press would do nothing
        // and the next check would fail.
        return juce::Point<int>();
    };
    auto selection = [popup]
    {
        juce::StringArray out;
        for (const auto& chip : popup->getChips())
            if (chip.selected)
                out.add (chip.label);
        return out.joinIntoString (",");
    };
    EXPECT_EQ (selection(), "all");

    ui.click (*popup, chipAt ("kicks"));
    EXPECT_EQ (selection(), "kicks");
    // Choosing a category replaces "all" and leaves the tag in place.
    EXPECT_EQ (filter.toJson(), "{\"categories\": [1], \"tags\": [\"dusty\"]}");
    ui.click (*popup, chipAt ("snares"));
    ui.click (*popup, chipAt ("kicks"));
    EXPECT_EQ (selection(), "snares");
    ui.click (*popup, chipAt ("snares"));
    // Taking out the last category falls back to "all".
    EXPECT_EQ (selection(), "all");
    ui.click (*popup, juce::Point<int> (2, 2)); // between chips: nothing
    ui.click (*popup, chipAt ("all"));
    EXPECT_EQ (selection(), "all");
    // Pressing "all" while it is selected is still reported, as -1; the press between the chips
    // left no entry.
    EXPECT_EQ (toggles, (std::vector<int> { 1, 2, 1, 2, -1 }));
    EXPECT_EQ (filter.toJson(), "");

    ui.moveTo (*popup, chipAt ("fx"));
    EXPECT_EQ (popup->getChips()[(size_t) popup->getHoveredChip()].label, "fx");
    ui.snapshot ("popup");

    // Escape dismisses the bubble, which deletes the popup.
    juce::Component::SafePointer<SlotFilterPopup> safe (popup);
    ui.key (juce::KeyPress::escapeKey);
    // Deletion follows some time after the key press, so it is waited for. From here on the raw
    // pointer held by the lambdas above is dangling and they must not be called.
    EXPECT_TRUE (ui.waitUntil ([&] { return safe == nullptr; }));
}
