// The shortcut table, its stored bindings, validation on both rule sets and the gating of
// key presses and held keys, with the system's answers put in by the test.
#include "Support/TestSupport.h"
#include "UI/KeyboardShortcutController.h"
#include "UI/ShortcutsSettingsDialog.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
using Id = ShortcutCommandId;
using KP = juce::KeyPress;
using MK = juce::ModifierKeys;

// Answers from a State that the fixture owns and this object holds by reference. The controller
// takes ownership of the platform, so the test changes focus, modal state and held keys through
// that shared State afterwards.
struct FakePlatform : ShortcutPlatform
{
    struct State
    {
        bool foreground = true, modal = false;
        std::set<int> down;
        MK held;
        juce::Component* focused = nullptr;
    };
    explicit FakePlatform (State& s) : state (s) {}
    bool isForeground() const override { return state.foreground; }
    bool isModalActive() const override { return state.modal; }
    bool isKeyDown (int code) const override { return state.down.count (code) > 0; }
    MK heldModifiers() const override { return state.held; }
    juce::Component* focusedComponent() const override { return state.focused; }
    State& state;
};

struct ShortcutFixture
{
    // The member order below matters, since members are built in declaration order: the controller
    // is handed the settings, the owner and a platform that refers to the state, so those stand
    // before it. The rule set is an argument, which lets both sets be tested on one machine.
    explicit ShortcutFixture (KeyboardShortcutController::ReservedKeys rules = KeyboardShortcutController::ReservedKeys::linuxDesktop)
        : file (makeTempFolder ("shortcuts").getChildFile ("settings.xml")),
          settings (file),
          controller (owner, settings, std::make_unique<FakePlatform> (state), rules)
    {
        // The handlers append a word to the list and return true, so a test can check both which
        // command ran and in what order. Browse steps also record their direction, for example
        // "browse -1".
        controller.onPlayPause = [this] { fired.add ("play"); return true; };
        controller.onBrowseStep = [this] (int s) { fired.add ("browse " + juce::String (s)); return true; };
        controller.onFocusSearch = [this] { fired.add ("focus"); return true; };
        controller.onClearSearch = [this] { fired.add ("clear"); return true; };
        controller.onSetFadeIn = [this] { fired.add ("fadeIn"); return true; };
        controller.onZoomIn = [this] { fired.add ("zoomIn"); return true; };
        controller.onStop = [this] { fired.add ("stop"); return true; };
        controller.onSetGridMode = [this] (bool grid) { fired.add (grid ? "grid" : "slip"); return true; };
    }

    // The owner is passed as the component the key came from. The focus that decides about typing
    // comes from state.focused instead.
    bool press (const KP& key) { return controller.keyPressed (key, &owner); }

    FakePlatform::State state;
    juce::File file;
    AppSettings settings;
    juce::Component owner;
    KeyboardShortcutController controller;
    juce::StringArray fired;
};

// A key with JUCE's command modifier, which is the Ctrl bit on platforms other than macOS, and
// with no text character.
KP cmd (int code) { return KP (code, MK (MK::commandModifier), 0); }
} // namespace

TEST (UIKeyboardShortcuts, TableDefaultsAndNormalisation)
{
    const auto& table = KeyboardShortcutController::commandDefinitions();
    ASSERT_EQ (table.size(), 29u);
    int unbound = 0;
    for (size_t i = 0; i < table.size(); ++i)
    {
        // The id doubles as the index into the table. The tests below rely on this when they pick
        // a row with (size_t) Id::stop, so a command inserted in only one of the two places breaks
        // them.
        EXPECT_EQ ((size_t) table[i].id, i);
        // Key code 0 stands for a command without a default key. With 29 commands and 7 unbound,
        // 22 have one.
        unbound += table[i].defaultKey.getKeyCode() == 0 ? 1 : 0;
    }
    EXPECT_EQ (unbound, 7);
    EXPECT_EQ (KeyboardShortcutController::settingsKey (Id::zoomIn), "shortcut.zoomIn");
    EXPECT_EQ (KeyboardShortcutController::normalise (KP ('a', MK (MK::altModifier), 'a')), KP ('A', MK (MK::altModifier), 0));
    // KeyPress equality lets a text character of 0 match any other, so the comparison above would
    // pass even if the 'a' were kept. That it was dropped needs a check of its own.
    EXPECT_EQ (KeyboardShortcutController::normalise (KP ('a', MK (MK::altModifier), 'a')).getTextCharacter(), 0);
    EXPECT_EQ (KeyboardShortcutController::normalise (KP (KP::leftKey)).getKeyCode(), KP::leftKey);

    ShortcutFixture f;
    // Compared as a number because KeyPress equality ignores letter case, while the code itself
    // tells 'A' from 'a'.
    EXPECT_EQ (f.controller.getBinding (Id::zoomFull).getKeyCode(), 'A');
    for (const auto& row : f.controller.getBindingRows())
    {
        EXPECT_TRUE (row.isDefault) << row.label;
        EXPECT_FALSE (row.hasWarning) << row.label << ": " << row.warning;
    }
}

TEST (UIKeyboardShortcuts, ValidationOnBothRuleSets)
{
    using R = KeyboardShortcutController::ReservedKeys;
    struct Case
    {
        R rules;
        Id id;
        KP key;
        bool ok;
        juce::String message;
    };
    // Off macOS cmdMod is the Ctrl bit, so there the macOS rules are exercised with Ctrl in place
    // of the Command key.
    const MK cmdMod (MK::commandModifier), alt (MK::altModifier), ctrlAlt (MK::ctrlModifier | MK::altModifier);
    // Ctrl+Space and Ctrl+Q are refused under one rule set and accepted under the other, which
    // would show a rule applied to the wrong set. The lower-case 'z' with its text character must
    // clash with Undo just as 'Z' does, so keys are compared in their normalised form. An accepted
    // key carries no message.
    const Case cases[] = {
        { R::macOS, Id::stop, KP (KP::spaceKey, cmdMod, 0), false, "Reserved by macOS Spotlight" },
        { R::macOS, Id::stop, KP (KP::spaceKey, MK (MK::commandModifier | MK::shiftModifier), 0), false, "Reserved by macOS Spotlight" },
        { R::macOS, Id::stop, KP ('Q', cmdMod, 0), false, "Reserved by macOS window/app commands" },
        { R::macOS, Id::stop, KP (KP::tabKey, cmdMod, 0), false, "Reserved by macOS app switching" },
        { R::macOS, Id::stop, KP (KP::escapeKey, MK (MK::commandModifier | MK::altModifier), 0), false, "Reserved by macOS Force Quit" },
        { R::linuxDesktop, Id::stop, KP (KP::tabKey, alt, 0), false, "Reserved by the desktop for window switching" },
        { R::linuxDesktop, Id::stop, KP (KP::F4Key, alt, 0), false, "Reserved by the desktop for closing windows" },
        { R::linuxDesktop, Id::stop, KP (KP::deleteKey, ctrlAlt, 0), false, "Reserved by the desktop for logging out" },
        { R::linuxDesktop, Id::stop, KP (KP::F2Key, ctrlAlt, 0), false, "Reserved by the desktop for switching consoles" },
        { R::linuxDesktop, Id::stop, KP (KP::spaceKey, cmdMod, 0), true, "" },
        { R::linuxDesktop, Id::stop, KP ('Q', cmdMod, 0), true, "" },
        { R::linuxDesktop, Id::stop, KP (KP::returnKey), false, "Reserved for text editing" },
        { R::macOS, Id::stop, KP (KP::backspaceKey), false, "Reserved for text editing" },
        { R::linuxDesktop, Id::stop, KP (KP::tabKey, MK (MK::shiftModifier), 0), false, "Already used by Tab to Prev Transient" },
        { R::linuxDesktop, Id::zoomIn, KP ('Z', cmdMod, 0), false, "Already used by Undo" },
        { R::linuxDesktop, Id::zoomIn, KP ('z', cmdMod, 'z'), false, "Already used by Undo" },
        { R::linuxDesktop, Id::zoomIn, KP ('T'), true, "" },
        { R::linuxDesktop, Id::stop, KP (0), false, "Invalid shortcut" },
        // The command's own default is never refused, on either rule set.
        { R::linuxDesktop, Id::focusSearch, KP ('F', cmdMod, 'F'), true, "" },
        { R::macOS, Id::tabToTransientForward, KP (KP::tabKey), true, "" },
        { R::linuxDesktop, Id::tabToTransientForward, KP (KP::tabKey), true, "" },
    };
    for (const auto& c : cases)
    {
        // A new fixture for each case, so the clashes found are with the default bindings and not
        // with anything an earlier case left behind.
        ShortcutFixture f (c.rules);
        const auto r = f.controller.validateBinding (c.id, c.key);
        EXPECT_EQ (r.ok, c.ok) << c.key.getTextDescription();
        EXPECT_EQ (r.message, c.message) << c.key.getTextDescription();
    }

    // No default is refused or flagged, whichever rules apply.
    for (auto rules : { R::macOS, R::linuxDesktop })
    {
        ShortcutFixture f (rules);
        // Commands without a default are passed over, because key code 0 is itself refused as
        // "Invalid shortcut".
        for (const auto& d : KeyboardShortcutController::commandDefinitions())
            if (d.defaultKey.getKeyCode() != 0)
                EXPECT_TRUE (f.controller.validateBinding (d.id, d.defaultKey).ok) << d.name;
        for (const auto& row : f.controller.getBindingRows())
            EXPECT_FALSE (row.hasWarning) << row.label;
    }
}

TEST (UIKeyboardShortcuts, BindingsAreStoredUnderTheirNamesAndReset)
{
    ShortcutFixture f;
    auto r = f.controller.trySetBinding (Id::stop, KP ('x', MK(), 'x'));
    EXPECT_TRUE (r.ok);
    EXPECT_EQ (r.message, "Saved");
    // The key was given as 'x' with a text character and is found again as plain X, the form that
    // clash checks compare.
    EXPECT_EQ (f.controller.getBinding (Id::stop), KP ('X'));
    {
        // A second AppSettings over the same file sees only what reached the disk, so this shows
        // that trySetBinding saves at once and not merely in memory.
        AppSettings reread (f.file);
        EXPECT_EQ (KP::createFromDescription (reread.getFile()->getValue ("shortcut.stop")), KP ('X'));
    }
    auto rows = f.controller.getBindingRows();
    EXPECT_FALSE (rows[(size_t) Id::stop].isDefault);
    // Stop has no default key, so any binding makes its row differ from the default, and the
    // default is shown as a word instead of a key.
    EXPECT_EQ (rows[(size_t) Id::stop].defaultText, "Unassigned");

    // A refused key leaves everything as it was.
    r = f.controller.trySetBinding (Id::zoomIn, KP ('X'));
    // X became Stop's key a few lines earlier, so the clash is checked against the current
    // bindings and not just the default table.
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.message, "Already used by Stop");
    EXPECT_EQ (f.controller.getBinding (Id::zoomIn), KP ('T'));

    // Stored values that mean nothing give the default.
    f.settings.getFile()->setValue ("shortcut.zoomIn", "");
    f.settings.getFile()->setValue ("shortcut.zoomOut", "not a key at all +");
    // The strings went straight into the settings file object, past the controller, so it has to
    // read its bindings again to meet them.
    f.controller.loadBindings();
    EXPECT_EQ (f.controller.getBinding (Id::zoomIn), KP ('T'));
    EXPECT_EQ (f.controller.getBinding (Id::zoomOut), KP ('R'));

    f.controller.resetToDefaults();
    EXPECT_EQ (f.controller.getBinding (Id::stop).getKeyCode(), 0);
    AppSettings reread (f.file);
    // A reset removes the stored entries instead of writing the defaults out, so no key with the
    // "shortcut." prefix may remain in the file.
    for (const auto& key : reread.getFile()->getAllProperties().getAllKeys())
        EXPECT_FALSE (key.startsWith ("shortcut.")) << key;
}

TEST (UIKeyboardShortcuts, KeyPressesAreGatedByFocusModalAndHold)
{
    ShortcutFixture f;
    juce::TextEditor editor;
    // The editor is a hidden child of the owner and never takes real focus. It counts as focused
    // only while state.focused points at it.
    f.owner.addChildComponent (editor);

    EXPECT_TRUE (f.press (KP (KP::downKey)));
    EXPECT_TRUE (f.press (KP ('a')));
    EXPECT_EQ (f.fired, juce::StringArray ({ "browse 1", "fadeIn" }));

    // In a text editor: letters are typing; the search keys still work; Escape only when
    // clearing is allowed.
    f.fired.clear();
    f.state.focused = &editor;
    EXPECT_FALSE (f.press (KP ('A')));
    EXPECT_TRUE (f.press (cmd ('F')));
    EXPECT_FALSE (f.press (KP (KP::escapeKey)));
    // Until this callback is set, Escape in the editor is left unused. Once it answers true, the
    // same press clears the search and is reported as used.
    f.controller.canClearSearch = [] { return true; };
    EXPECT_TRUE (f.press (KP (KP::escapeKey)));
    EXPECT_EQ (f.fired, juce::StringArray ({ "focus", "clear" }));
    f.state.focused = nullptr;

    // F1 and F2 without modifiers set the snap mode; with Ctrl they are plain keys.
    f.fired.clear();
    // F2 passes true to onSetGridMode and F1 passes false, recorded as "grid" and "slip".
    EXPECT_TRUE (f.press (KP (KP::F2Key)));
    EXPECT_TRUE (f.press (KP (KP::F1Key)));
    EXPECT_FALSE (f.press (cmd (KP::F1Key)));
    EXPECT_EQ (f.fired, juce::StringArray ({ "grid", "slip" }));

    // Nothing fires behind a modal window or in the background.
    f.fired.clear();
    f.state.modal = true;
    EXPECT_FALSE (f.press (KP (KP::downKey)));
    // The modal flag is put back before the foreground flag is cleared, so each refusal has a
    // single cause.
    f.state.modal = false;
    f.state.foreground = false;
    EXPECT_FALSE (f.press (KP (KP::downKey)));
    f.state.foreground = true;
    EXPECT_TRUE (f.fired.isEmpty());

    // Space fires once per physical press: repeats are swallowed until a tick sees it up.
    EXPECT_TRUE (f.press (KP (KP::spaceKey)));
    // The press above has already latched the hold. With Space now down, the tick sees it still
    // held, so neither the tick nor the repeat below adds a second "play".
    f.state.down.insert (KP::spaceKey);
    f.controller.handleTimerTick();
    // A swallowed repeat still returns true: the key counts as used although no handler runs.
    EXPECT_TRUE (f.press (KP (KP::spaceKey)));
    EXPECT_EQ (f.fired, juce::StringArray ({ "play" }));
    f.state.down.clear();
    f.controller.handleTimerTick();
    // The tick found Space up and dropped the latch, which is what lets the next press fire again.
    EXPECT_FALSE (f.controller.isHoldLatched (Id::playPause));
    EXPECT_TRUE (f.press (KP (KP::spaceKey)));
    EXPECT_EQ (f.fired, juce::StringArray ({ "play", "play" }));

    // A press only the poll sees fires too, once; a mouse button held cancels the hold.
    f.state.down.clear();
    // The last press latched the hold again. This tick sees the key up and clears it, so the poll
    // below starts from an unlatched state.
    f.controller.handleTimerTick();
    f.fired.clear();
    f.state.down.insert (KP::spaceKey);
    // No keyPressed call comes first here: the first tick finds Space down and fires, and the
    // second finds the hold latched and stays quiet.
    f.controller.handleTimerTick();
    f.controller.handleTimerTick();
    EXPECT_EQ (f.fired, juce::StringArray ({ "play" }));
    f.state.held = MK (MK::leftButtonModifier);
    // Space is still in state.down, so it is the mouse button alone that ends the hold.
    f.controller.handleTimerTick();
    EXPECT_FALSE (f.controller.isHoldLatched (Id::playPause));
}

// A browse key taken ahead of the toolkit's delivery steps once: the delivery of the same
// press that follows is answered as used without stepping again. Anything else is left to
// the delivery, as are presses where keyPressed would not step.
TEST (UIKeyboardShortcuts, ABrowseKeyTakenAheadStepsOnce)
{
    ShortcutFixture f;
    juce::TextEditor editor;
    f.owner.addChildComponent (editor);

    EXPECT_TRUE (f.controller.keyPressedAhead (KP (KP::downKey)));
    EXPECT_TRUE (f.press (KP (KP::downKey)));
    EXPECT_TRUE (f.controller.keyPressedAhead (KP (KP::leftKey)));
    f.controller.forgetKeyPressedAhead();
    // Once forgotten, a press of the same key is a press of its own.
    EXPECT_TRUE (f.press (KP (KP::leftKey)));
    // A delivery of another key than the one taken ahead is that key's, and the next press
    // of the key taken ahead is one of its own.
    EXPECT_TRUE (f.controller.keyPressedAhead (KP (KP::upKey)));
    // Right steps by 1 and also discards the remembered Up, so the Up that follows steps again.
    EXPECT_TRUE (f.press (KP (KP::rightKey)));
    EXPECT_TRUE (f.press (KP (KP::upKey)));
    // Seven calls give six steps: the delivery of Down straight after it was taken ahead is the
    // one that adds nothing.
    EXPECT_EQ (f.fired, juce::StringArray ({ "browse 1", "browse -1", "browse -1", "browse -1", "browse 1", "browse -1" }));

    // Not taken: other commands, unbound keys, and presses keyPressed would refuse.
    f.fired.clear();
    EXPECT_FALSE (f.controller.keyPressedAhead (KP ('a')));
    EXPECT_FALSE (f.controller.keyPressedAhead (KP (KP::pageDownKey)));
    // Modifiers count in the match: Shift+Down is not the browse key, although Down is.
    EXPECT_FALSE (f.controller.keyPressedAhead (KP (KP::downKey, MK (MK::shiftModifier), 0)));
    f.state.focused = &editor;
    EXPECT_FALSE (f.controller.keyPressedAhead (KP (KP::downKey)));
    f.state.focused = nullptr;
    f.state.modal = true;
    EXPECT_FALSE (f.controller.keyPressedAhead (KP (KP::downKey)));
    f.state.modal = false;
    f.state.foreground = false;
    EXPECT_FALSE (f.controller.keyPressedAhead (KP (KP::downKey)));
    f.state.foreground = true;
    // One check covers the refusals above: a press that is not taken must not run its command
    // either, not even 'a', which has a handler.
    EXPECT_TRUE (f.fired.isEmpty());
    // A refused press leaves nothing to answer: its delivery is handled as ever.
    EXPECT_TRUE (f.press (KP ('a')));
    EXPECT_EQ (f.fired, juce::StringArray ({ "fadeIn" }));
}

TEST (UIKeyboardShortcuts, DialogCapturesRefusesAndResets)
{
    ShortcutFixture f;
    ShortcutsSettingsDialog dialog (f.controller);
    EXPECT_EQ (dialog.getNumRows(), 29);
    EXPECT_EQ (dialog.getStatusText(), "");

    dialog.startCapture (Id::stop);
    EXPECT_TRUE (dialog.isCapturing());
    EXPECT_EQ (dialog.getStatusText(), "Listening");
    EXPECT_TRUE (dialog.getRow (Id::stop)->capturing);

    // Refused: still listening, the reason shown.
    EXPECT_TRUE (dialog.keyPressed (KP (KP::spaceKey)));
    EXPECT_TRUE (dialog.isCapturing());
    EXPECT_EQ (dialog.getStatusText(), "Already used by Play / Pause");

    // While listening, Escape ends the capture and is not tried as a binding, so Stop stays
    // unassigned.
    EXPECT_TRUE (dialog.keyPressed (KP (KP::escapeKey)));
    EXPECT_FALSE (dialog.isCapturing());
    EXPECT_EQ (f.controller.getBinding (Id::stop).getKeyCode(), 0);

    dialog.startCapture (Id::stop);
    EXPECT_TRUE (dialog.keyPressed (KP ('x', MK(), 'x')));
    EXPECT_FALSE (dialog.isCapturing());
    EXPECT_EQ (dialog.getStatusText(), "Saved");
    // The row shows the new binding without the dialog being reopened.
    EXPECT_FALSE (dialog.getRow (Id::stop)->row.isDefault);
    EXPECT_EQ (f.controller.getBinding (Id::stop), KP ('X'));

    EXPECT_FALSE (dialog.keyPressed (KP (KP::escapeKey))) << "not listening: Escape is not used";

    dialog.getResetButton().triggerClick();
    // triggerClick only posts a message, so the click is handled once the message loop has run.
    pumpFor (5);
    EXPECT_EQ (dialog.getStatusText(), "Defaults restored");
    EXPECT_EQ (f.controller.getBinding (Id::stop).getKeyCode(), 0);
    EXPECT_TRUE (dialog.getRow (Id::stop)->row.isDefault);
}
