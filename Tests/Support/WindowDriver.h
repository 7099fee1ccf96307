#pragma once

#include "Support/TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MainComponent;
class FakeAudioDevice;

namespace velto::test
{
// Drives the composed main window as a user would. Mouse, wheel, key and file-drop events
// enter through the native window's peer, the road real X events take, so hit testing,
// modal blocking, focus and popup menus behave as for a user. Popup-menu items are found
// in the shown menu window by their text and pressed through the menu's own item.
// Message thread only; needs a display (Gui tests run under Xvfb with a window manager).
class WindowDriver
{
public:
    struct Options
    {
        int width = 880, height = 900;
        // Waits until the start-up browse has run, as a user would wait for the window.
        bool waitForStartup = true;
        // False: no main window; the driver then drives components a test puts on screen.
        bool openMainWindow = true;
    };

    WindowDriver();
    explicit WindowDriver (Options);
    // Puts another component (a panel under test) in the window, at its current size,
    // in place of the main window; main() and reopen() are not available then.
    explicit WindowDriver (juce::Component& hosted);
    ~WindowDriver();

    MainComponent& main();
    juce::DocumentWindow& window();

    // Closes the window (destroying MainComponent) and opens a new one over the same home.
    void reopen();
    // Closes the window; main() is invalid until reopen().
    void close();
    // Closes the window as the application's quit does: whatever dialogs, menus and
    // call-outs are open stay for the window itself to deal with.
    void quit();

    //==============================================================================
    // Finding components. The predicate may be empty.
    template <typename T = juce::Component>
    static T* find (juce::Component& root, std::function<bool (T&)> pred = {})
    {
        if (auto* t = dynamic_cast<T*> (&root))
            if (! pred || pred (*t))
                return t;
        for (auto* child : root.getChildren())
            if (auto* hit = find<T> (*child, pred))
                return hit;
        return nullptr;
    }

    template <typename T = juce::Component>
    static std::vector<T*> findAll (juce::Component& root, std::function<bool (T&)> pred = {})
    {
        std::vector<T*> out;
        collect<T> (root, pred, out);
        return out;
    }

    // By component name or component ID.
    static juce::Component* findNamed (juce::Component& root, const juce::String& name);
    // A visible button whose text, name or tooltip is `text`.
    static juce::Button* findButton (juce::Component& root, const juce::String& text);
    // The same, searched in the main window and then in every other desktop window.
    juce::Component* findNamedAnywhere (const juce::String& name);
    juce::Button* findButtonAnywhere (const juce::String& text);
    // A showing top-level window (dialog, call-out, alert) whose name or title is `title`.
    static juce::Component* findWindow (const juce::String& title);
    // Waits for that window.
    juce::Component* waitForWindow (const juce::String& title, int timeoutMs = 3000);

    //==============================================================================
    // Mouse. Positions are local to the component; no position means its centre.
    void click (juce::Component&, std::optional<juce::Point<int>> = {}, juce::ModifierKeys mods = {});
    void rightClick (juce::Component&, std::optional<juce::Point<int>> = {}, juce::ModifierKeys mods = {});
    void doubleClick (juce::Component&, std::optional<juce::Point<int>> = {}, juce::ModifierKeys mods = {});
    // A click on something that may close by itself meanwhile (a call-out): false, and no
    // failure, when it went away before the button went down.
    bool tryClick (juce::Component&, std::optional<juce::Point<int>> = {}, juce::ModifierKeys mods = {});
    // Press and release apart, for holds and custom gestures.
    void press (juce::Component&, std::optional<juce::Point<int>> = {}, juce::ModifierKeys mods = {});
    void release (juce::Component&, std::optional<juce::Point<int>> = {}, juce::ModifierKeys mods = {});
    void moveTo (juce::Component&, std::optional<juce::Point<int>> = {}, juce::ModifierKeys mods = {});
    // The real pointer goes there (for code that asks where the mouse is), and its motion
    // is handled before this returns.
    static void warpPointer (juce::Point<int> screenPos);
    // The MessageThreadWatchdog scope around the driver's own X round trips (moving and
    // reading the pointer, waiting for the window manager, asking whether a menu shows): a
    // stall under it is the driver's, not the window's.
    static constexpr const char* pointerScope = "window driver moving the pointer";
    // Press at `from`, move in steps (the message loop runs between them), release at `to`.
    void drag (juce::Component&, juce::Point<int> from, juce::Point<int> to, juce::ModifierKeys mods = {},
               int steps = 8);
    // Press at the first point, move through the others, release at the last.
    void dragThrough (juce::Component&, const std::vector<juce::Point<int>>& path, juce::ModifierKeys mods = {},
                      int stepsPerLeg = 4);
    // The middle of a drag: moves with the button held from `from` to `to` in steps, after
    // a press(); release() ends it. For checks made while the button is still down.
    void moveHeld (juce::Component&, juce::Point<int> from, juce::Point<int> to, juce::ModifierKeys mods = {},
                   int steps = 8);
    // Keeps a driven press alive across a native window opened while the button is down
    // (a file drag's image): call it right after the code that opened the window. JUCE's
    // own query of the X server, which every new window puts back, would report no button
    // and end the press. Driven events call it themselves.
    static void keepDrivenPress();
    void wheel (juce::Component&, std::optional<juce::Point<int>>, float deltaX, float deltaY,
                juce::ModifierKeys mods = {}, bool smooth = false);
    void magnify (juce::Component&, std::optional<juce::Point<int>>, float scaleFactor);

    //==============================================================================
    // Keys go to the focused component, as from the keyboard.
    bool key (const juce::KeyPress&);
    // The same, without running the message loop after it: for code that must not wait
    // for anything while it handles the key.
    bool keyWithoutPumping (const juce::KeyPress&);
    bool key (int keyCode, juce::ModifierKeys mods = {});
    // Each character as a key press with its text.
    void type (const juce::String& text);
    // Clicks the editor to focus it, selects everything and types over it.
    void typeInto (juce::TextEditor&, const juce::String& text);
    // Presses (down) or releases a key on the X server itself, as a keyboard does, for
    // code that asks which keys are held: the event reaches the focused window by the road
    // of real input and the key stays down until released. Names are X key names
    // ("space", "Down"). False when the server could not be asked. A key still down when
    // the driver goes (a test that failed while holding it) is released then: held on, it
    // would go on repeating into the windows of every later test on that server.
    bool serverKey (const juce::String& keyName, bool down);

    //==============================================================================
    // Popup menus.
    struct MenuItem
    {
        juce::String text;
        bool enabled = false, ticked = false, hasSubMenu = false;
    };
    static bool isMenuShowing();
    // The items of the newest shown menu, after waiting for one; empty when none appeared.
    std::vector<MenuItem> waitForMenu (int timeoutMs = 3000);
    // Runs a gesture that opens a popup menu and returns the menu's items. A menu that
    // closes again at once (JUCE closes menus on a passing loss of the application's
    // focus or a move of the window's frame, both of which the window manager causes
    // while windows open and close) is opened again, up to `attempts` times.
    std::vector<MenuItem> openMenu (const std::function<void()>& gesture, int attempts = 3);
    // Picks an enabled item of the newest menu by its text; false when absent or disabled.
    bool chooseMenuItem (const juce::String& text, int timeoutMs = 3000);
    // Opens each submenu on the way: { "Theme", "Dark" }.
    bool chooseMenuPath (const juce::StringArray& path, int timeoutMs = 3000);
    static std::optional<MenuItem> findMenuItem (const juce::String& text);
    static void dismissMenus();

    //==============================================================================
    // Alert windows (message boxes and text prompts).
    static juce::AlertWindow* currentAlert();
    // The message an alert shows (JUCE keeps it only in the accessible description).
    static juce::String alertMessage (juce::AlertWindow&);
    juce::AlertWindow* waitForAlert (int timeoutMs = 3000);
    // The text an alert shows (JUCE keeps it as the window's description, after its title).
    static juce::String alertMessage (const juce::AlertWindow&);
    // Clicks a button of the current alert by its text; false when absent.
    bool pressAlertButton (const juce::String& text, int timeoutMs = 3000);
    // Clicks a button inside any component (a dialog's OK, a panel's button).
    bool pressButton (juce::Component& root, const juce::String& text);

    //==============================================================================
    // Sound. There is no sound card under Xvfb: this closes the window's audio device and
    // pulls blocks from the main window on a thread at `speed` times real time instead,
    // so playback, the meters and the playhead move as for a user. Stopped by close().
    void startFakeAudio (double speed = 1.0);
    void stopFakeAudio();

    //==============================================================================
    // Drops files on the main window at a point local to main().
    bool dropFiles (const juce::StringArray& paths, std::optional<juce::Point<int>> posInMain = {});

    //==============================================================================
    // Paints the window's content and keeps it as "<test name>-<name>.png" in the
    // artefact folder; returns the image.
    juce::Image snapshot (const juce::String& name);
    // The same for another component (a dialog in a window of its own).
    juce::Image snapshot (const juce::String& name, juce::Component& component);
    static juce::Image snapshotOf (juce::Component&);
    // The colour the component paints at a local point.
    static juce::Colour pixelAt (juce::Component&, juce::Point<int>);

    // Brings a top-level window to the front and waits until it has the keyboard focus:
    // popup menus close themselves at once in an application without focus.
    static bool bringToFront (juce::Component& topLevel, int timeoutMs = 9000);
    // When X says a window of ours has the focus but JUCE missed the focus-in event that
    // makes the application active (menus and call-outs then close at once), moves the
    // focus to a scratch window and back to `topLevel` so the event comes again.
    static bool regainForeground (juce::Component& topLevel);
    // Waits, without raising it, until a window that has just appeared is the active one as
    // a user sees it: the keyboard focus is in it, and stays there once the window manager
    // has answered everything asked of it before (the window shown, another one closed) and
    // JUCE has taken in the focus changes those answers brought. For keys typed the moment
    // a dialog shows. A focus-in JUCE missed is brought again (regainForeground).
    static bool waitUntilActive (juce::Component& topLevel, int timeoutMs = 5000);

    static bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
    {
        return pumpUntil (condition, timeoutMs);
    }

private:
    template <typename T>
    static void collect (juce::Component& root, const std::function<bool (T&)>& pred, std::vector<T*>& out)
    {
        if (auto* t = dynamic_cast<T*> (&root))
            if (! pred || pred (*t))
                out.push_back (t);
        for (auto* child : root.getChildren())
            collect<T> (*child, pred, out);
    }

    void open();
    // rightAfter: the event follows the one before by a millisecond, as a hand's release
    // follows its press, however long the window took over that one.
    void mouseEvent (juce::Component&, juce::Point<int> local, juce::ModifierKeys mods, bool rightAfter = false);
    void beginGesture (juce::Component&, juce::Point<int> local);
    bool pressIfStillThere (juce::Component&, std::optional<juce::Point<int>>, juce::ModifierKeys);
    static juce::Point<int> pointIn (juce::Component&, std::optional<juce::Point<int>>);

    Options options;
    juce::Component* hosted = nullptr;
    std::unique_ptr<MainComponent> content;
    std::unique_ptr<juce::DocumentWindow> documentWindow;
    std::unique_ptr<FakeAudioDevice> fakeAudio;
    juce::int64 lastEventTime = 0;
    juce::StringArray serverKeysDown;
};
} // namespace velto::test
