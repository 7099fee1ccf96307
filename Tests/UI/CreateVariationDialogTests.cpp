// The create-variation dialog as a component: its class vocabulary, what it opens with and
// what it reports.
#include "UI/CreateVariationDialog.h"
#include "Support/WindowDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using velto::test::WindowDriver;

namespace
{
// The values the dialog hands to its callback. targetKey starts at -2 because -1 is a real answer
// (no shift), so a report that was never filled in cannot pass for one.
struct Report
{
    int amount = 0, count = 0;
    juce::String prompt;
    bool isLoop = false;
    int targetKey = -2;
    juce::String routing;
};

// Builds a dialog from Args and records what its callback sends. The callback captures this
// object's address, so an Opened has to stay where it was built. Each instance can produce one
// report, because the dialog runs its callback at most once.
struct Opened
{
    // Constructor arguments with defaults, so a test names only the ones it is about.
    struct Args
    {
        int amount = 5, count = 4;
        bool isLoop = false;
        int queued = 0, preselectedKey = -1, sourceKey = -1;
        juce::String storedRouting, proposedClass;
    };

    // Runs the setup on default Args and delegates to the constructor below; "Opened o;" opens the
    // dialog with the defaults.
    explicit Opened (const std::function<void (Args&)>& setup = {}) : Opened (makeArgs (setup)) {}

    static Args makeArgs (const std::function<void (Args&)>& setup)
    {
        Args a;
        // Calling an empty std::function throws, and the default setup is empty.
        if (setup)
            setup (a);
        return a;
    }

    explicit Opened (const Args& a)
        : dialog (a.amount, a.count, a.isLoop, a.queued, a.preselectedKey, a.sourceKey, a.storedRouting,
                  a.proposedClass, [this] (int amount, int count, juce::String prompt, bool loop, int key, juce::String routing)
                  {
                      // Counted apart from the stored report, since a second call with equal
                      // values would otherwise go unnoticed.
                      ++reports;
                      report = Report { amount, count, prompt, loop, key, routing };
                  })
    {
        // Lays out the children without a window; the queue test compares their bounds.
        dialog.resized();
    }

    // The three lookups below dereference the cast directly, so the name must belong to a child of
    // exactly that kind.
    juce::ComboBox& combo (const char* name) { return *dynamic_cast<juce::ComboBox*> (WindowDriver::findNamed (dialog, name)); }
    juce::Slider& slider (const char* name) { return *dynamic_cast<juce::Slider*> (WindowDriver::findNamed (dialog, name)); }
    juce::Label& label (const char* name) { return *dynamic_cast<juce::Label*> (WindowDriver::findNamed (dialog, name)); }
    juce::Button& button (const char* text)
    {
        // Buttons are found by their visible text, so rewording a button in the dialog means
        // changing the tests as well.
        return *WindowDriver::find<juce::Button> (dialog, [text] (juce::Button& b) { return b.getButtonText() == text; });
    }
    juce::StringArray classItems()
    {
        juce::StringArray items;
        for (int i = 0; i < combo ("class").getNumItems(); ++i)
            items.add (combo ("class").getItemText (i));
        return items;
    }
    Report create()
    {
        // Confirms the dialog and expects the callback to have run by the time closeDialog
        // returns. If it has not, the expectation fails and the default Report lets the remaining
        // checks run instead of reading an empty optional.
        dialog.closeDialog (true);
        EXPECT_TRUE (report.has_value());
        return report.value_or (Report {});
    }

    // reports and report are declared before the dialog, so they exist before its callback can be
    // called and outlive it on destruction.
    int reports = 0;
    std::optional<Report> report;
    CreateVariationDialog dialog;
};
} // namespace

TEST (UICreateVariationDialog, RoutingValuesByClassAndSoundType)
{
    // An empty expected string means the class has no routing for that sound type: "Chord" gives
    // "chord-loop" as a loop and "" as a one-shot.
    struct Case
    {
        const char* label;
        const char* loop;
        const char* oneShot;
    };
    const Case cases[] = {
        { "Drum", "drum-loop", "drum-oneshot" }, { "Chord", "chord-loop", "" },   { "Melodic", "melodic-loop", "" },
        { "Texture", "texture-loop", "" },       { "Tonal", "", "tonal-oneshot" }, { "FX", "", "fx-oneshot" },
        { "Auto", "", "" },                      { "", "", "" },                   { "drum", "", "" }, // labels keep their case
        { "Bass", "", "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (CreateVariationDialog::composeRoutingEnum (c.label, true), c.loop) << c.label;
        EXPECT_EQ (CreateVariationDialog::composeRoutingEnum (c.label, false), c.oneShot) << c.label;
    }
    // StringArray equality is ordered, so this also fixes the order of the labels.
    EXPECT_EQ (CreateVariationDialog::routingBaseLabels(),
               juce::StringArray ({ "Auto", "Drum", "Chord", "Melodic", "Texture", "Tonal", "FX" }));
}

TEST (UICreateVariationDialog, ProposedClassFollowsCategoryLoopAndPitchConfidence)
{
    struct Case
    {
        int category;
        bool loop;
        float confidence;
        const char* expected;
    };
    // A NaN compares false with any threshold, so an unknown confidence has to land with the low
    // ones: the -1 loop below becomes "Texture", not "Melodic".
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Drum and FX rows hold their class whatever the confidence: category 6 at 0.9 stays "Drum"
    // though it is a loop. The pair for category 8 pins the border as inclusive, 0.7 giving
    // "Melodic" and 0.69 "Texture". The one-shots of categories 7, -1 and 11 are "Tonal" at high
    // and low confidence alike.
    const Case cases[] = {
        { 1, false, 0.0f, "Drum" },  { 6, true, 0.9f, "Drum" },     { 10, true, 0.9f, "FX" },
        { 8, true, 0.7f, "Melodic" }, { 8, true, 0.69f, "Texture" }, { -1, true, nan, "Texture" },
        { 7, false, 0.9f, "Tonal" }, { -1, false, 0.0f, "Tonal" },  { 11, false, 0.1f, "Tonal" },
    };
    for (const auto& c : cases)
    {
        SampleRecord record;
        // The record stores the category in eight signed bits, which still hold the -1 used in two
        // rows.
        record.category = (int8_t) c.category;
        record.isLoop = c.loop;
        record.pitchConfidence = c.confidence;
        EXPECT_EQ (CreateVariationDialog::computeAutoBaseClass (record), c.expected) << c.category << " " << c.loop;
    }
}

TEST (UICreateVariationDialog, ClassChoicesPerSoundTypeAndStoredRouting)
{
    {
        // A drum loop never varied before: its proposed class, and an empty routing.
        Opened o ([] (Opened::Args& a) { a.isLoop = true; a.proposedClass = "Drum"; });
        EXPECT_TRUE (o.button ("Loop").getToggleState());
        EXPECT_FALSE (o.button ("One-shot").getToggleState());
        EXPECT_EQ (o.classItems(), juce::StringArray ({ "Drum (Auto)", "Drum", "Chord", "Melodic", "Texture" }));
        EXPECT_EQ (o.combo ("class").getText(), "Drum (Auto)");
        const auto r = o.create();
        EXPECT_TRUE (r.isLoop);
        // The "(Auto)" item shows the proposed class but reports no routing, unlike the plain
        // "Drum" item under it.
        EXPECT_EQ (r.routing, "");
        EXPECT_EQ (r.prompt, "");
    }
    {
        // A stored routing decides class and sound type, whatever the caller's loop flag.
        Opened o ([] (Opened::Args& a) { a.isLoop = false; a.storedRouting = " Melodic-Loop "; a.proposedClass = "Tonal"; });
        // The stored text wins over isLoop = false, and its padding and capitals do not matter;
        // the report below comes back trimmed and in lower case.
        EXPECT_TRUE (o.button ("Loop").getToggleState());
        EXPECT_EQ (o.combo ("class").getText(), "Melodic");
        EXPECT_EQ (o.create().routing, "melodic-loop");
    }
    {
        // An unrecognised routing is ignored: the caller's loop flag decides the sound type, and
        // without a proposed class the first item offers classification instead of naming a class.
        Opened o ([] (Opened::Args& a) { a.isLoop = false; a.storedRouting = "something-else"; });
        EXPECT_TRUE (o.button ("One-shot").getToggleState());
        EXPECT_EQ (o.classItems(), juce::StringArray ({ "Auto (classify on each render)", "Drum", "Tonal", "FX" }));
        // Id 1 is the automatic item.
        EXPECT_EQ (o.combo ("class").getSelectedId(), 1);
    }
    {
        // Switching the sound type keeps a class both have and falls back otherwise.
        Opened o ([] (Opened::Args& a) { a.isLoop = true; a.storedRouting = "drum-loop"; });
        // With no notification sent, the toggle does not rebuild the class list, so the next line
        // does it by hand.
        o.button ("One-shot").setToggleState (true, juce::dontSendNotification);
        o.dialog.rebuildRoutingCombo (false);
        EXPECT_EQ (o.combo ("class").getText(), "Drum");
        EXPECT_EQ (o.create().routing, "drum-oneshot");
    }
    {
        // Chord exists only for loops, so after the switch the choice falls back to the automatic
        // item. That item keeps the proposed "Melodic" in its text even though Melodic is not a
        // one-shot class.
        Opened o ([] (Opened::Args& a) { a.isLoop = true; a.storedRouting = "chord-loop"; a.proposedClass = "Melodic"; });
        EXPECT_EQ (o.combo ("class").getText(), "Chord");
        o.button ("One-shot").setToggleState (true, juce::dontSendNotification);
        o.dialog.rebuildRoutingCombo (false);
        EXPECT_EQ (o.combo ("class").getText(), "Melodic (Auto)");
        const auto r = o.create();
        EXPECT_FALSE (r.isLoop);
        EXPECT_EQ (r.routing, "");
    }
}

TEST (UICreateVariationDialog, KeyChoiceAndItsHint)
{
    {
        // Keys count from C = 0, so 4 is E. Item 0 is "no shift" with id 1, and key k sits at
        // index k + 1 with id k + 2: E is item 5 with id 6. preselectedKey stays -1 here, and the
        // source key is then the one selected.
        Opened o ([] (Opened::Args& a) { a.sourceKey = 4; });
        auto& key = o.combo ("key");
        EXPECT_EQ (key.getNumItems(), 13);
        EXPECT_EQ (key.getItemText (0), "Source (no shift)");
        EXPECT_EQ (key.getItemText (5), "E (original)");
        EXPECT_EQ (key.getItemText (6), "F");
        EXPECT_EQ (key.getSelectedId(), 6);
        EXPECT_TRUE (key.isEnabled());
        EXPECT_FALSE (o.label ("keyHint").isVisible());
        EXPECT_EQ (o.create().targetKey, 4);
    }
    {
        Opened o ([] (Opened::Args& a) { a.sourceKey = 4; });
        // Id 1 is "Source (no shift)" and is reported as -1, even though the source key is known.
        o.combo ("key").setSelectedId (1);
        EXPECT_EQ (o.create().targetKey, -1);
    }
    {
        // Without a source key there is nothing to shift from: the box is locked on the no-shift
        // item and the hint says why.
        Opened o ([] (Opened::Args& a) { a.sourceKey = -1; });
        EXPECT_TRUE (o.label ("keyHint").isVisible());
        // The text holds a dash outside ASCII, which juce::String takes correctly only through
        // fromUTF8.
        EXPECT_EQ (o.label ("keyHint").getText(), juce::String::fromUTF8 ("source key unknown \xe2\x80\x94 shift will be skipped"));
        EXPECT_FALSE (o.combo ("key").isEnabled());
        EXPECT_EQ (o.combo ("key").getSelectedId(), 1);
        EXPECT_EQ (o.create().targetKey, -1);
    }
}

TEST (UICreateVariationDialog, AmountAndCountAreClampedAndRoundedHalfToEven)
{
    {
        // Amount is held to 1..10 and count to 1..8; the two blocks push each one past both ends.
        Opened o ([] (Opened::Args& a) { a.amount = 0; a.count = 12; });
        EXPECT_EQ (o.slider ("amount").getValue(), 1.0);
        EXPECT_EQ (o.slider ("count").getValue(), 8.0);
    }
    {
        Opened o ([] (Opened::Args& a) { a.amount = 14; a.count = 0; });
        EXPECT_EQ (o.slider ("amount").getValue(), 10.0);
        EXPECT_EQ (o.slider ("count").getValue(), 1.0);
    }
    struct Case
    {
        double knob;
        int reported;
    };
    // The halves tell the rounding apart: 6.5 goes down to 6 and 7.5 up to 8, where rounding
    // halves up would give 7 for the first.
    for (const auto& c : { Case { 6.6, 7 }, Case { 6.5, 6 }, Case { 7.5, 8 }, Case { 1.0, 1 }, Case { 9.49, 9 } })
    {
        Opened o;
        // The slider must keep the fraction; rounding belongs to the report. A slider snapping to
        // whole steps would already turn 6.5 into 7.
        o.slider ("amount").setValue (c.knob);
        o.slider ("count").setValue (3.0);
        const auto r = o.create();
        EXPECT_EQ (r.amount, c.reported) << c.knob;
        EXPECT_EQ (r.count, 3);
    }
}

TEST (UICreateVariationDialog, QueueLineAndKeys)
{
    // An empty queue gives no text, and one job takes the singular.
    EXPECT_EQ (CreateVariationDialog::queueText (0), "");
    EXPECT_EQ (CreateVariationDialog::queueText (1), "Queue: 1 job pending");
    EXPECT_EQ (CreateVariationDialog::queueText (3), "Queue: 3 jobs pending");
    {
        Opened none ([] (Opened::Args& a) { a.queued = 0; });
        EXPECT_FALSE (none.label ("queue").isVisible());
        Opened three ([] (Opened::Args& a) { a.queued = 3; });
        EXPECT_TRUE (three.label ("queue").isVisible());
        EXPECT_EQ (three.label ("queue").getText(), "Queue: 3 jobs pending");
        // Every row, the queue line and the buttons fit in the dialog.
        EXPECT_GE (three.label ("queue").getHeight(), 16);
        EXPECT_EQ (three.button ("Create").getHeight(), 36);
        // At least 6 px stay free between the queue line and the buttons.
        EXPECT_LE (three.label ("queue").getBottom() + 6, three.button ("Create").getY());
        EXPECT_GE (three.label ("queue").getY(), three.slider ("count").getBottom());
    }
    {
        Opened o;
        // Return or Escape with a modifier, and other keys, come back unhandled and report
        // nothing.
        EXPECT_FALSE (o.dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0)));
        EXPECT_FALSE (o.dialog.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0)));
        EXPECT_FALSE (o.dialog.keyPressed (juce::KeyPress ('a')));
        EXPECT_EQ (o.reports, 0);
        EXPECT_TRUE (o.dialog.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        EXPECT_EQ (o.reports, 1);
        // The callback runs at most once.
        o.dialog.closeDialog (true);
        EXPECT_EQ (o.reports, 1);
    }
    {
        Opened o;
        // Escape counts as the dialog's one answer: it cancels without a report, and a later
        // confirm stays silent too.
        EXPECT_TRUE (o.dialog.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        o.dialog.closeDialog (true);
        EXPECT_EQ (o.reports, 0);
    }
}
