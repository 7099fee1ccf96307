/*
 * Turns key presses into commands through a table of bindings indexed by command id, filled from
 * the defaults and the settings file. A press comes in through keyPressed as a key listener,
 * through keyPressedAhead for browse steps taken before JUCE delivers them, or through
 * handleTimerTick, which polls held keys. These routes end in dispatch, which calls the callback
 * set for the command. The hold flags shared by keyPressed and the timer keep one press from
 * firing twice, and takenAhead does the same between keyPressedAhead and keyPressed.
 */
#include "KeyboardShortcutController.h"
#include "TimeCodeEditComponent.h"
#include "Platform/UserActivity.h"

namespace
{
using Id = ShortcutCommandId;
using KP = juce::KeyPress;
using MK = juce::ModifierKeys;

// Key code 0 marks a command without a key; lookups and conflict checks must skip it, or
// unassigned commands would match each other.
constexpr int noKey = 0;

KP key (int code, int mods = 0, juce::juce_wchar text = 0)
{
    return KP (code, MK (mods), text);
}

// The modifiers that tell bindings apart. Raw flags also carry mouse buttons, so they are masked
// with this before a comparison with the live state.
constexpr int bindingModifierMask = MK::shiftModifier | MK::ctrlModifier | MK::altModifier | MK::commandModifier;

bool sameKeyCode (int a, int b)
{
    // Letters match in either case, so 'a' (97) equals 'A' (65). Codes from 256 up are not treated
    // as characters and must be identical.
    return a == b
           || (a < 256 && b < 256
               && juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) a)
                      == juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) b));
}

// Tab, Return, Backspace and Delete count only without modifiers: Shift+Tab is not a bare editing
// key.
bool isBareEditingKey (const KP& k)
{
    if ((k.getModifiers().getRawFlags() & bindingModifierMask) != 0)
        return false;
    const int c = k.getKeyCode();
    return c == KP::tabKey || c == KP::returnKey || c == KP::backspaceKey || c == KP::deleteKey;
}

// JUCE reads nearly any text as some key (the last character, failing all else), so a
// stored value counts only when it is that key's own description.
bool isDescriptionOf (const KP& k, const juce::String& text)
{
    // Spaces, tabs and case are ignored, so "Ctrl+F" and "ctrl + F" are the same description. Text
    // such as "xyz", which JUCE reads as the Z key, still fails because that key describes itself
    // as "Z".
    auto squeeze = [] (const juce::String& s) { return s.removeCharacters (" \t").toLowerCase(); };
    return squeeze (k.getTextDescription()) == squeeze (text);
}

juce::String describe (const KP& k)
{
    return k.getKeyCode() == noKey ? juce::String ("Unassigned") : k.getTextDescription();
}
} // namespace

//==============================================================================
bool ShortcutPlatform::isForeground() const { return juce::Process::isForegroundProcess(); }

bool ShortcutPlatform::isModalActive() const
{
    return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
}

bool ShortcutPlatform::isKeyDown (int keyCode) const { return KP::isKeyCurrentlyDown (keyCode); }

// The state JUCE tracks from the window's own events. The realtime query would make an X
// round trip on every heartbeat and overwrite JUCE's tracked mouse buttons with the server's
// (marking them stale), which can end a press JUCE is still delivering; on Linux it adds
// nothing else, the keyboard modifiers are the tracked ones either way.
juce::ModifierKeys ShortcutPlatform::heldModifiers() const { return MK::getCurrentModifiers(); }

juce::Component* ShortcutPlatform::focusedComponent() const { return juce::Component::getCurrentlyFocusedComponent(); }

//==============================================================================
KeyboardShortcutController::ReservedKeys KeyboardShortcutController::platformReservedKeys() noexcept
{
#if JUCE_MAC
    return ReservedKeys::macOS;
#else
    return ReservedKeys::linuxDesktop;
#endif
}

// Built once on first use and kept for the life of the program, so pointers into it, such as those
// from commandBoundTo, stay valid. The rows must stand in the order of the ShortcutCommandId
// values, because definition uses the id as an index.
const std::vector<ShortcutCommandDefinition>& KeyboardShortcutController::commandDefinitions()
{
    static const std::vector<ShortcutCommandDefinition> table {
        { Id::playPause, "playPause", "Transport", "Play / Pause", key (KP::spaceKey), true, false },
        { Id::stop, "stop", "Transport", "Stop", key (noKey) },
        { Id::browsePrevious, "browsePrevious", "Browser", "Previous Sample", key (KP::upKey) },
        { Id::browseNext, "browseNext", "Browser", "Next Sample", key (KP::downKey) },
        { Id::browsePreviousAlt, "browsePreviousAlt", "Browser", "Previous Sample Alt", key (KP::leftKey) },
        { Id::browseNextAlt, "browseNextAlt", "Browser", "Next Sample Alt", key (KP::rightKey) },
        { Id::focusSearch, "focusSearch", "Browser", "Focus Search", key ('F', MK::commandModifier, 'F'), false, true },
        { Id::undo, "undo", "Edit", "Undo", key ('Z', MK::commandModifier, 'Z') },
        { Id::redo, "redo", "Edit", "Redo", key ('Z', MK::shiftModifier | MK::commandModifier, 'Z') },
        { Id::clearSearch, "clearSearch", "Browser", "Clear Search", key (KP::escapeKey), false, true },
        { Id::toggleLoop, "toggleLoop", "Playback", "Toggle Loop", key (noKey) },
        { Id::toggleReverse, "toggleReverse", "Playback", "Toggle Reverse", key (noKey) },
        { Id::pitchUp, "pitchUp", "Nudges", "Pitch +1 st", key (noKey) },
        { Id::pitchDown, "pitchDown", "Nudges", "Pitch -1 st", key (noKey) },
        { Id::gainUp, "gainUp", "Nudges", "Gain +1 dB", key (noKey) },
        { Id::gainDown, "gainDown", "Nudges", "Gain -1 dB", key (noKey) },
        { Id::setFadeIn, "setFadeIn", "Fades", "Set Fade-In to Playhead", key ('A') },
        { Id::setFadeOut, "setFadeOut", "Fades", "Set Fade-Out from Playhead", key ('S') },
        { Id::zoomIn, "zoomIn", "Waveform", "Zoom In", key ('T') },
        { Id::zoomOut, "zoomOut", "Waveform", "Zoom Out", key ('R') },
        { Id::zoomToggle, "zoomToggle", "Waveform", "Zoom Toggle (Selection)", key ('E') },
        { Id::zoomFull, "zoomFull", "Waveform", "Zoom to Whole File", key ('a', MK::altModifier) },
        { Id::nudgeLeft, "nudgeLeft", "Waveform", "Nudge Left (Grid)", key (KP::leftKey, MK::ctrlModifier) },
        { Id::nudgeRight, "nudgeRight", "Waveform", "Nudge Right (Grid)", key (KP::rightKey, MK::ctrlModifier) },
        { Id::nudgeLeftFine, "nudgeLeftFine", "Waveform", "Nudge Left (Fine)",
          key (KP::leftKey, MK::shiftModifier | MK::ctrlModifier) },
        { Id::nudgeRightFine, "nudgeRightFine", "Waveform", "Nudge Right (Fine)",
          key (KP::rightKey, MK::shiftModifier | MK::ctrlModifier) },
        { Id::tabToTransientForward, "tabToTransientForward", "Waveform", "Tab to Next Transient", key (KP::tabKey) },
        { Id::tabToTransientBackward, "tabToTransientBackward", "Waveform", "Tab to Prev Transient",
          key (KP::tabKey, MK::shiftModifier) },
        { Id::loopSelection, "loopSelection", "Playback", "Loop Selection", key ('L', MK::commandModifier, 'L') },
    };
    return table;
}

const ShortcutCommandDefinition& KeyboardShortcutController::definition (ShortcutCommandId id)
{
    return commandDefinitions()[(size_t) id];
}

// Brings a key to the form in which bindings are stored and looked up: 'f' becomes 'F', and the
// text character is dropped so that a live press and a binding read from settings compare by code
// and modifiers alone.
juce::KeyPress KeyboardShortcutController::normalise (const juce::KeyPress& k)
{
    int code = k.getKeyCode();
    if (code >= 'a' && code <= 'z')
        code = code - 'a' + 'A';
    return KP (code, k.getModifiers(), 0);
}

juce::String KeyboardShortcutController::settingsKey (ShortcutCommandId id)
{
    // The name column is part of the stored format, as in "shortcut.playPause": renaming a command
    // there leaves its saved binding unread.
    return juce::String ("shortcut.") + definition (id).name;
}

//==============================================================================
KeyboardShortcutController::KeyboardShortcutController (juce::Component& ownerToUse, AppSettings& settingsToUse,
                                                        std::unique_ptr<ShortcutPlatform> platformToUse,
                                                        ReservedKeys reserved)
    : owner (ownerToUse),
      settings (settingsToUse),
      platform (platformToUse != nullptr ? std::move (platformToUse) : std::make_unique<ShortcutPlatform>()),
      reservedKeys (reserved)
{
    // Only the bindings are ready after this; the controller hears no keys as a listener until
    // installGlobalKeyListener is called.
    loadBindings();
}

KeyboardShortcutController::~KeyboardShortcutController()
{
    // The components hold plain pointers to this listener, so it must be taken off them before it
    // goes. The owner has to be alive still, since the walk starts from it.
    detachGlobalKeyListener();
}

juce::PropertiesFile* KeyboardShortcutController::userSettings() const
{
    return settings.getFile();
}

// holdDown says the key was already seen down, holdLatched that this press has already been acted
// on. With both cleared, a key still held counts as a new press at the next tick that polls it.
void KeyboardShortcutController::clearHolds()
{
    holdDown.fill (false);
    holdLatched.fill (false);
}

void KeyboardShortcutController::loadBindings()
{
    auto* file = userSettings();
    for (const auto& d : commandDefinitions())
    {
        // The default stands unless a stored value proves usable, so a missing, empty or garbled
        // setting falls back to it. Stored values are not checked for conflicts with other
        // commands here.
        auto k = d.defaultKey;
        if (file != nullptr)
        {
            const auto stored = file->getValue (settingsKey (d.id), {});
            if (stored.isNotEmpty())
                if (const auto parsed = KP::createFromDescription (stored);
                    parsed.getKeyCode() != noKey && isDescriptionOf (parsed, stored))
                    k = parsed;
        }
        bindings[(size_t) d.id] = normalise (k);
    }
}

void KeyboardShortcutController::persistBinding (ShortcutCommandId id)
{
    // Without a settings file the new binding still works, but only until this controller goes.
    auto* file = userSettings();
    if (file == nullptr)
        return;
    const auto& b = bindings[(size_t) id];
    file->setValue (settingsKey (id), b.getKeyCode() == noKey ? juce::String() : b.getTextDescription());
    file->saveIfNeeded();
}

bool KeyboardShortcutController::isSystemReserved (const juce::KeyPress& k, juce::String& reason) const
{
    return isSystemReserved (k, reason, reservedKeys);
}

bool KeyboardShortcutController::isSystemReserved (const juce::KeyPress& k, juce::String& reason, ReservedKeys rules)
{
    // The code is normalised first, so the tests below need only the capital letters. The reason
    // is written only when the answer is true; otherwise the caller's string is left as it was.
    const int c = normalise (k).getKeyCode();
    const auto m = k.getModifiers();
    // The rule set is an argument, so either platform's rules can be asked for whatever the build.
    if (rules == ReservedKeys::macOS)
    {
        if (m.isCommandDown() && c == KP::spaceKey)
            reason = "Reserved by macOS Spotlight";
        else if (m.isCommandDown() && c == KP::tabKey)
            reason = "Reserved by macOS app switching";
        else if (m.isCommandDown() && m.isAltDown() && c == KP::escapeKey)
            reason = "Reserved by macOS Force Quit";
        else if (c == 'F' && m.isCommandDown() && m.isCtrlDown())
            reason = "Reserved by macOS full screen";
        else if (m.isCommandDown() && (c == 'H' || c == 'M' || c == 'Q' || c == 'W'))
            reason = "Reserved by macOS window/app commands";
        else
            return false;
        return true;
    }

    // The desktop's own keys; Ctrl is the command key here, so none of the defaults is among them.
    if (m.isAltDown() && c == KP::tabKey)
        reason = "Reserved by the desktop for window switching";
    else if (m.isAltDown() && c == KP::F4Key)
        reason = "Reserved by the desktop for closing windows";
    else if (m.isCtrlDown() && m.isAltDown() && (c == KP::deleteKey || c == KP::backspaceKey))
        reason = "Reserved by the desktop for logging out";
    else if (m.isCtrlDown() && m.isAltDown() && c >= KP::F1Key && c <= KP::F12Key)
        reason = "Reserved by the desktop for switching consoles";
    else
        return false;
    return true;
}

juce::String KeyboardShortcutController::reservationOf (ShortcutCommandId id, const juce::KeyPress& k) const
{
    // A command's own default is never refused or flagged, whatever the rules say of it.
    const auto& d = normalise (definition (id).defaultKey);
    // This must come before the other tests: bare Tab is an editing key, yet it is the default of
    // tabToTransientForward. That command may keep it, while another command asking for it is
    // refused.
    if (d.getKeyCode() != noKey && normalise (k) == d)
        return {};
    juce::String reason;
    if (isSystemReserved (k, reason))
        return reason;
    if (isBareEditingKey (k))
        return "Reserved for text editing";
    return {};
}

ShortcutBindingResult KeyboardShortcutController::validateBinding (ShortcutCommandId id, const juce::KeyPress& key) const
{
    // The checks run from the key itself to its surroundings: no key, then reserved, then taken by
    // another command. The first to fail gives the message.
    const auto k = normalise (key);
    if (k.getKeyCode() == noKey)
        return { false, "Invalid shortcut" };
    if (const auto reason = reservationOf (id, k); reason.isNotEmpty())
        return { false, reason };
    for (const auto& d : commandDefinitions())
    {
        const auto& b = bindings[(size_t) d.id];
        // The command's own row is skipped, so saving the key it already has succeeds.
        if (d.id == id || b.getKeyCode() == noKey)
            continue;
        if (b.getModifiers().getRawFlags() == k.getModifiers().getRawFlags() && sameKeyCode (b.getKeyCode(), k.getKeyCode()))
            return { false, juce::String ("Already used by ") + d.label };
    }
    return { true, {} };
}

ShortcutBindingResult KeyboardShortcutController::trySetBinding (ShortcutCommandId id, const juce::KeyPress& key)
{
    // A refusal returns before anything changes: the old binding, the settings file and the hold
    // flags stay as they were.
    auto result = validateBinding (id, key);
    if (! result.ok)
        return result;
    bindings[(size_t) id] = normalise (key);
    persistBinding (id);
    // The flags describe the old key; left latched, they would swallow the first press of the new
    // one.
    clearHolds();
    return { true, "Saved" };
}

void KeyboardShortcutController::resetToDefaults()
{
    auto* file = userSettings();
    // The stored values must go before loadBindings runs, or it would read them straight back. The
    // file is saved once at the end, after the removals.
    if (file != nullptr)
        for (const auto& d : commandDefinitions())
            file->removeValue (settingsKey (d.id));
    loadBindings();
    clearHolds();
    if (file != nullptr)
        file->saveIfNeeded();
}

std::vector<ShortcutBindingRow> KeyboardShortcutController::getBindingRows() const
{
    std::vector<ShortcutBindingRow> rows;
    for (const auto& d : commandDefinitions())
    {
        const auto& b = bindings[(size_t) d.id];
        const auto def = normalise (d.defaultKey);
        ShortcutBindingRow row;
        row.id = d.id;
        row.category = d.category;
        row.label = d.label;
        row.currentText = describe (b);
        row.defaultText = describe (d.defaultKey);
        // Compared by code and modifiers, so a default written in the table as 'a' with Alt equals
        // its stored form with 'A'.
        row.isDefault = b.getModifiers().getRawFlags() == def.getModifiers().getRawFlags()
                        && sameKeyCode (b.getKeyCode(), def.getKeyCode());
        if (b.getKeyCode() != noKey)
        {
            row.warning = reservationOf (d.id, b);
            // A reservation takes precedence over a conflict, as there is one warning per row.
            // Conflicts can exist although trySetBinding refuses them, because loadBindings
            // accepts whatever valid keys the file holds.
            if (row.warning.isEmpty())
                for (const auto& other : commandDefinitions())
                    if (other.id != d.id && bindings[(size_t) other.id].getKeyCode() != noKey && bindings[(size_t) other.id] == b)
                    {
                        row.warning = juce::String ("Conflicts with ") + other.label;
                        // The first other command in table order is named, even if several share
                        // the key.
                        break;
                    }
        }
        row.hasWarning = row.warning.isNotEmpty();
        rows.push_back (std::move (row));
    }
    return rows;
}

//==============================================================================
void KeyboardShortcutController::forEachComponent (const std::function<void (juce::Component&)>& visit)
{
    // A std::function rather than a plain lambda, because the walk has to call itself. It goes
    // through the live child lists, so a visitor must not add or remove components.
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
    {
        visit (c);
        for (auto* child : c.getChildren())
            walk (*child);
    };
    // Starts at the top-level window, not the owner, so components beside or above the owner are
    // visited too.
    walk (*owner.getTopLevelComponent());
}

void KeyboardShortcutController::installGlobalKeyListener()
{
    forEachComponent ([this] (juce::Component& c)
    {
        // Removing first lets this be called again once components have been added: the new ones
        // are covered, and the listener is on each component once.
        c.removeKeyListener (this);
        c.addKeyListener (this);
    });
}

void KeyboardShortcutController::detachGlobalKeyListener()
{
    forEachComponent ([this] (juce::Component& c) { c.removeKeyListener (this); });
}

// Neither kind holds the window's content, whose parents each cost a type check per key:
// the look ends there.
bool KeyboardShortcutController::focusIsInTextEditor() const
{
    // The parents are searched too, since focus may sit on a child inside the editor. With nothing
    // focused the loop does not run and the answer is false.
    for (auto* c = platform->focusedComponent(); c != nullptr && c != &owner; c = c->getParentComponent())
        if (dynamic_cast<juce::TextEditor*> (c) != nullptr)
            return true;
    return false;
}

bool KeyboardShortcutController::focusIsInTimeCodeEdit() const
{
    // Focus alone is not enough: a time code that is not being edited leaves the shortcuts
    // working.
    for (auto* c = platform->focusedComponent(); c != nullptr && c != &owner; c = c->getParentComponent())
        if (auto* timeCode = dynamic_cast<TimeCodeEditComponent*> (c); timeCode != nullptr && timeCode->editing)
            return true;
    return false;
}

const ShortcutCommandDefinition* KeyboardShortcutController::commandBoundTo (const juce::KeyPress& key) const
{
    const auto probe = normalise (key);
    // If two commands share a key, the earlier row of the table gets it. Unassigned rows are
    // skipped.
    for (const auto& d : commandDefinitions())
    {
        const auto& b = bindings[(size_t) d.id];
        if (b.getKeyCode() != noKey && b == probe)
            return &d;
    }
    return nullptr;
}

bool KeyboardShortcutController::keyPressedAhead (const juce::KeyPress& key)
{
    UserActivity::noteInput();
    // Whatever was left from an earlier press is dropped first, so that keyPressed cannot mistake
    // this press for it.
    takenAhead.reset();
    // Only a browse step, and only where keyPressed would take it to one; that is all
    // keyPressed would do with it (the steps are not held commands).
    const auto* match = commandBoundTo (key);
    if (match == nullptr
        || (match->id != Id::browsePrevious && match->id != Id::browseNext && match->id != Id::browsePreviousAlt
            && match->id != Id::browseNextAlt))
        return false;
    // These conditions must stay in line with those in keyPressed, or a browse step would behave
    // differently depending on which route took it.
    if (! platform->isForeground() || platform->isModalActive() || focusIsInTimeCodeEdit() || focusIsInTextEditor())
        return false;
    // Noted before the step runs and whatever dispatch returns, so JUCE's later delivery does not
    // step a second time.
    takenAhead = key;
    return dispatch (match->id);
}

void KeyboardShortcutController::forgetKeyPressedAhead()
{
    // For a press that JUCE will not deliver after all: left in place, the note would swallow the
    // next equal press.
    takenAhead.reset();
}

bool KeyboardShortcutController::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    // Heard first of every key on the window (a listener on each component): the passes over
    // the library hold off for the work it starts.
    UserActivity::noteInput();
    // JUCE's delivery of a press already taken ahead of it.
    if (takenAhead.has_value())
    {
        const bool same = *takenAhead == key;
        // The note lasts for one delivery, matching or not. A different key is then handled as
        // usual.
        takenAhead.reset();
        if (same)
            return true;
    }
    if (! platform->isForeground())
    {
        // Hold state from before the switch to another window means nothing on return, as the key
        // may have been released there.
        clearHolds();
        return false;
    }
    // Every key listener runs before the focused component's own handler: the keys of a
    // time code being typed into (Tab, arrows, Return, Escape) would move the waveform.
    if (platform->isModalActive() || focusIsInTimeCodeEdit())
        return false;

    // Return is offered to this callback ahead of the bindings, with or without modifiers; when it
    // declines, the key goes on to them.
    if (key.getKeyCode() == KP::returnKey && onReturnKey && onReturnKey (originatingComponent))
        return true;

    const bool bare = (key.getModifiers().getRawFlags() & bindingModifierMask) == 0;
    // With this callback set, bare F2 and F1 end here whatever it returns, so a command bound to
    // either is not reached. With a modifier they pass on to the bindings.
    if (onSetGridMode && bare)
    {
        if (key.getKeyCode() == KP::F2Key)
            return onSetGridMode (true);
        if (key.getKeyCode() == KP::F1Key)
            return onSetGridMode (false);
    }

    const auto* match = commandBoundTo (key);
    if (match == nullptr)
        return false;

    if (match->allowedInTextEditor)
    {
        // With nothing to clear, the key is left unhandled so that the focused component can still
        // use it.
        if (match->id == Id::clearSearch && ! (canClearSearch && canClearSearch()))
            return false;
    }
    else if (focusIsInTextEditor())
    {
        return false;
    }

    if (match->holdPolled)
    {
        const auto i = (size_t) match->id;
        // Auto-repeat delivers the same press over and over while the key is held. Repeats are
        // reported as handled but run nothing, until handleTimerTick sees the key up and releases
        // the latch.
        if (holdLatched[i])
            return true;
        // Both flags are set before the command runs, so the timer finds this press already dealt
        // with and does not fire it again.
        holdLatched[i] = true;
        holdDown[i] = true;
    }
    return dispatch (match->id);
}

// The second route to the commands marked holdPolled: it asks whether their key is down instead of
// waiting for a press to be delivered. Whichever route acts first sets the latch, and the other
// then leaves that press alone.
void KeyboardShortcutController::handleTimerTick()
{
    if (! platform->isForeground() || platform->isModalActive())
    {
        clearHolds();
        return;
    }
    const auto held = platform->heldModifiers();
    // No polled command fires while a mouse button is down, and the hold state is dropped for as
    // long as that lasts.
    if (held.isAnyMouseButtonDown())
    {
        clearHolds();
        return;
    }

    for (const auto& d : commandDefinitions())
    {
        if (! d.holdPolled)
            continue;
        const auto i = (size_t) d.id;
        const auto& b = bindings[i];
        // Modifiers must match exactly: with a plain key bound, adding Shift while holding it
        // counts as a release. Both flags fall, so the next match is a new press.
        if (b.getKeyCode() == noKey || ! platform->isKeyDown (b.getKeyCode())
            || (held.getRawFlags() & bindingModifierMask) != (b.getModifiers().getRawFlags() & bindingModifierMask))
        {
            holdLatched[i] = false;
            holdDown[i] = false;
            continue;
        }
        if (holdDown[i] || holdLatched[i])
        {
            holdDown[i] = true;
            continue;
        }
        // Set before the focus checks on purpose of order: a space typed into a text field is
        // marked as seen, so it does not fire if focus leaves the field while the key is still
        // down.
        holdDown[i] = true;
        if ((! d.allowedInTextEditor && focusIsInTextEditor()) || focusIsInTimeCodeEdit())
            continue;
        if (d.id == Id::clearSearch && ! (canClearSearch && canClearSearch()))
            continue;
        // Latched before dispatch, so a delivery of the same press that reaches keyPressed
        // afterwards is swallowed there.
        holdLatched[i] = true;
        dispatch (d.id);
    }
}

bool KeyboardShortcutController::dispatch (ShortcutCommandId id)
{
    // A callback that is not set counts as not handled, so keyPressed returns false and JUCE
    // passes the key on.
    auto call = [] (const std::function<bool()>& f) { return f ? f() : false; };
    auto step = [] (const std::function<bool (int)>& f, int s) { return f ? f (s) : false; };
    auto nudge = [this] (int direction, bool fine) { return onNudge ? onNudge (direction, fine) : false; };

    switch (id)
    {
        case Id::playPause: return call (onPlayPause);
        case Id::stop: return call (onStop);
        // The Alt variants are separate commands only so that they can have their own keys; they
        // run the same step, -1 for previous and 1 for next.
        case Id::browsePrevious:
        case Id::browsePreviousAlt: return step (onBrowseStep, -1);
        case Id::browseNext:
        case Id::browseNextAlt: return step (onBrowseStep, 1);
        case Id::focusSearch: return call (onFocusSearch);
        case Id::undo: return call (onUndo);
        case Id::redo: return call (onRedo);
        case Id::clearSearch: return call (onClearSearch);
        case Id::toggleLoop: return call (onToggleLoop);
        case Id::toggleReverse: return call (onToggleReverse);
        case Id::pitchUp: return step (onPitchStep, 1);
        case Id::pitchDown: return step (onPitchStep, -1);
        case Id::gainUp: return step (onGainStep, 1);
        case Id::gainDown: return step (onGainStep, -1);
        case Id::setFadeIn: return call (onSetFadeIn);
        case Id::setFadeOut: return call (onSetFadeOut);
        case Id::zoomIn: return call (onZoomIn);
        case Id::zoomOut: return call (onZoomOut);
        case Id::zoomToggle: return call (onZoomToggle);
        case Id::zoomFull: return call (onZoomFull);
        // The first argument is the direction, -1 left and 1 right; the second picks the fine
        // nudge instead of the grid one.
        case Id::nudgeLeft: return nudge (-1, false);
        case Id::nudgeRight: return nudge (1, false);
        case Id::nudgeLeftFine: return nudge (-1, true);
        case Id::nudgeRightFine: return nudge (1, true);
        case Id::tabToTransientForward: return step (onTabToTransient, 1);
        case Id::tabToTransientBackward: return step (onTabToTransient, -1);
        case Id::loopSelection: return call (onLoopSelection);
    }
    return false;
}
