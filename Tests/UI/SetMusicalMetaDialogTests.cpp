// The Set BPM / Key dialog: what a typed tempo means, the heading, the starting values
// and which callback each way of closing it calls.
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "UI/SetMusicalMetaDialog.h"

#include <gtest/gtest.h>

using namespace velto::test;

// Covers the static helpers alone, so no dialog is created.
TEST (UISetMusicalMetaDialog, TempoParseClampAndKeyItems)
{
    // Tempos from 60 to 200 are accepted. Anything else gives 0, meaning no tempo, rather than the
    // nearest limit: 201 becomes 0, not 200. One stray character rejects the whole text, while a
    // leading zero does no harm.
    const std::vector<std::pair<const char*, int>> tempos {
        { "", 0 }, { "0", 0 }, { "45", 0 }, { "59", 0 }, { "60", 60 }, { "128", 128 },
        { "200", 200 }, { "201", 0 }, { "999", 0 }, { "12a", 0 }, { "090", 90 },
    };
    for (const auto& [text, bpm] : tempos)
        EXPECT_EQ (SetMusicalMetaDialog::parseBpm (text), bpm) << text;

    // A combo box reports id 0 when nothing is selected, so item ids start at 1, the automatic
    // entry. Both give -1. From id 2 on the key is the id minus 2, which takes 13 to 11.
    EXPECT_EQ (SetMusicalMetaDialog::keyForItemId (0), -1);
    EXPECT_EQ (SetMusicalMetaDialog::keyForItemId (1), -1);
    EXPECT_EQ (SetMusicalMetaDialog::keyForItemId (2), 0);
    EXPECT_EQ (SetMusicalMetaDialog::keyForItemId (13), 11);

    // The count appears only above one sample; 0 and 1 share the plain heading.
    EXPECT_EQ (SetMusicalMetaDialog::titleFor (0), "Set BPM / Key");
    EXPECT_EQ (SetMusicalMetaDialog::titleFor (1), "Set BPM / Key");
    EXPECT_EQ (SetMusicalMetaDialog::titleFor (12), "Set BPM / Key  (12 samples)");
}

TEST (UISetMusicalMetaDialog, StartsFromTheGivenValuesAndTakesOnlyThreeDigits)
{
    // Tempo 0 shows as an empty box and key -1 as the automatic item.
    SetMusicalMetaDialog automatic (0, -1, "filename only", 1);
    EXPECT_TRUE (automatic.bpmEditor.isEmpty());
    EXPECT_EQ (automatic.keyCombo.getSelectedId(), 1);
    EXPECT_EQ (automatic.keyCombo.getText(), "(auto)");
    EXPECT_EQ (automatic.sourceLabel.getText(), "Source: filename only");
    EXPECT_EQ (automatic.titleLabel.getText(), "Set BPM / Key");

    SetMusicalMetaDialog manual (128, 3, "manual override", 4);
    EXPECT_EQ (manual.bpmEditor.getText(), "128");
    EXPECT_EQ (manual.keyCombo.getText(), "D#");
    EXPECT_EQ (manual.titleLabel.getText(), "Set BPM / Key  (4 samples)");

    // The filter drops the x first and then cuts to three characters: 1x2345 becomes 12345, then
    // 123.
    automatic.bpmEditor.insertTextAtCaret ("1x2345");
    EXPECT_EQ (automatic.bpmEditor.getText(), "123");

    // The layout the dialog is drawn with at its own size.
    EXPECT_EQ (manual.getBounds(), juce::Rectangle<int> (0, 0, 460, 320));
    manual.resized();
    // The fields span the 460 px width less a 24 px margin on each side, which leaves 412.
    EXPECT_EQ (manual.bpmEditor.getBounds(), juce::Rectangle<int> (24, 84, 412, 32));
    EXPECT_EQ (manual.keyCombo.getBounds(), juce::Rectangle<int> (24, 148, 412, 32));
    EXPECT_EQ (manual.cancelButton.getBounds(), juce::Rectangle<int> (120, 260, 100, 36));
    // Cancel ends at 220 and a gap of 8 puts Clear at 228. Apply at 336 has 100 px left before the
    // right edge of the fields at 436.
    EXPECT_EQ (manual.clearButton.getX(), 228);
    EXPECT_EQ (manual.applyButton.getX(), 336);
}

// Drives real desktop windows, so the message loop has to be pumped both for the dialog to appear
// and for it to go.
TEST (UISetMusicalMetaDialogGui, EachWayOfClosingCallsAtMostItsOwnCallback)
{
    juce::Component parent;
    parent.setBounds (100, 100, 600, 500);
    parent.addToDesktop (0);
    parent.setVisible (true);

    struct Outcome
    {
        std::vector<std::pair<int, int>> applied;
        int cleared = 0;
    };

    // Launches, lets `act` close the dialog, and waits for the window to go.
    const auto run = [&] (int bpm, int key, const std::function<void (SetMusicalMetaDialog&)>& act, bool withCallbacks = true)
    {
        // Shared ownership lets the callbacks keep the outcome alive for as long as the dialog
        // holds them, even past the end of this call.
        auto outcome = std::make_shared<Outcome>();
        std::function<void (int, int)> apply;
        std::function<void()> clear;
        if (withCallbacks)
        {
            apply = [outcome] (int b, int k) { outcome->applied.emplace_back (b, k); };
            clear = [outcome] { ++outcome->cleared; };
        }
        SetMusicalMetaDialog::launch (parent, bpm, key, "manual override", 1, apply, clear);
        auto* window = WindowDriver::findWindow ("Set BPM / Key");
        // The predicate stores the window it finds, so the pointer used below comes from the
        // latest lookup. The plain title matches because the dialog is launched for one sample.
        EXPECT_TRUE (pumpUntil ([&] { return (window = WindowDriver::findWindow ("Set BPM / Key")) != nullptr; }));
        // An outcome with nothing recorded is returned, so the caller's own expectations still run
        // without touching a null window.
        if (window == nullptr)
            return *outcome;
        auto* dialog = WindowDriver::find<SetMusicalMetaDialog> (*window);
        EXPECT_NE (dialog, nullptr);
        if (dialog != nullptr)
            act (*dialog);
        // triggerClick posts the click instead of running it at once, so the callbacks arrive
        // while this pumps. Waiting for the window to go also keeps the next run from finding this
        // one by its title.
        EXPECT_TRUE (pumpUntil ([] { return WindowDriver::findWindow ("Set BPM / Key") == nullptr; }));
        return *outcome;
    };

    const auto typed = [] (const juce::String& text)
    {
        // The text is captured by value because the returned action runs after typed has returned.
        return [text] (SetMusicalMetaDialog& d)
        {
            d.bpmEditor.setText (text, true);
            d.applyButton.triggerClick();
        };
    };

    // A tempo out of range does not block Apply. It is passed on as 0 together with the chosen
    // key, so 45 with key 2 arrives as { 0, 2 }.
    EXPECT_EQ (run (0, 2, typed ("45")).applied, (std::vector<std::pair<int, int>> { { 0, 2 } }));
    EXPECT_EQ (run (0, 2, typed ("60")).applied, (std::vector<std::pair<int, int>> { { 60, 2 } }));
    EXPECT_EQ (run (0, 2, typed ("200")).applied, (std::vector<std::pair<int, int>> { { 200, 2 } }));
    EXPECT_EQ (run (0, 2, typed ("201")).applied, (std::vector<std::pair<int, int>> { { 0, 2 } }));
    // The automatic key goes through unchanged as -1.
    EXPECT_EQ (run (120, -1, typed ("120")).applied, (std::vector<std::pair<int, int>> { { 120, -1 } }));

    const auto cleared = run (120, 4, [] (SetMusicalMetaDialog& d) { d.clearButton.triggerClick(); });
    EXPECT_EQ (cleared.cleared, 1);
    EXPECT_TRUE (cleared.applied.empty());

    const auto cancelled = run (120, 4, [] (SetMusicalMetaDialog& d) { d.cancelButton.triggerClick(); });
    EXPECT_EQ (cancelled.cleared, 0);
    EXPECT_TRUE (cancelled.applied.empty());

    const auto escaped = run (120, 4, [] (SetMusicalMetaDialog& d)
                              {
                                  // An ASSERT leaves only this lambda. The dialog would then stay
                                  // open and the wait in run would report it too.
                                  auto* window = d.findParentComponentOfClass<juce::DialogWindow>();
                                  ASSERT_NE (window, nullptr);
                                  ASSERT_NE (window->getPeer(), nullptr);
                                  // The key goes in through the native peer, so it takes the same
                                  // route through the window as a real key press.
                                  window->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
                              });
    EXPECT_EQ (escaped.cleared, 0);
    EXPECT_TRUE (escaped.applied.empty());

    // Empty callbacks: every button still closes the dialog.
    for (auto* button : { "Apply", "Clear", "Cancel" })
        run (0, -1, [button] (SetMusicalMetaDialog& d) { WindowDriver::findButton (d, button)->triggerClick(); }, false);
}
