#pragma once

#include "AppSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The 29 keyboard commands, in table order (the numbers index the bindings).
enum class ShortcutCommandId
{
    playPause, stop, browsePrevious, browseNext, browsePreviousAlt, browseNextAlt, focusSearch, undo, redo,
    clearSearch, toggleLoop, toggleReverse, pitchUp, pitchDown, gainUp, gainDown, setFadeIn, setFadeOut, zoomIn,
    zoomOut, zoomToggle, zoomFull, nudgeLeft, nudgeRight, nudgeLeftFine, nudgeRightFine, tabToTransientForward,
    tabToTransientBackward, loopSelection
};

struct ShortcutCommandDefinition
{
    ShortcutCommandId id;
    const char* name;     // stable: part of the settings key
    const char* category; // the dialog's group
    const char* label;
    juce::KeyPress defaultKey; // key code 0: no default
    bool holdPolled = false;
    bool allowedInTextEditor = false;
};

// One row of the shortcuts dialog, built fresh on each request.
struct ShortcutBindingRow
{
    ShortcutCommandId id {};
    juce::String category, label, currentText, defaultText, warning;
    bool isDefault = false;
    bool hasWarning = false;
};

struct ShortcutBindingResult
{
    bool ok = false;
    juce::String message;
};

// What the controller asks of the system: whether the application is in front, whether
// a modal window is up, which keys and modifiers are held now and who has the focus.
// Tests put in their own answers; the window uses the system's.
class ShortcutPlatform
{
public:
    virtual ~ShortcutPlatform() = default;
    virtual bool isForeground() const;
    virtual bool isModalActive() const;
    virtual bool isKeyDown (int keyCode) const;
    virtual juce::ModifierKeys heldModifiers() const;
    virtual juce::Component* focusedComponent() const;
};

// The window's keyboard shortcuts: a fixed table of commands with default keys, the
// user's bindings kept as "shortcut." + name in the settings file, validation of new
// bindings, a key listener on every component of the window, and the hold poll of the
// heartbeat. A matched command calls one of the action callbacks the owner fills.
// No shortcut fires while the application is in the background or a modal window is up.
// Owned by the main component. Message thread only.
class KeyboardShortcutController : public juce::KeyListener
{
public:
    static constexpr int numCommands = 29;

    // Which system keys binding refuses. The macOS set guards keys that system keeps for
    // itself; the Linux set the window manager's and the console's. The command key is
    // Ctrl on Linux, so the macOS rules would refuse plain Ctrl + F there.
    enum class ReservedKeys
    {
        macOS,
        linuxDesktop
    };
    static ReservedKeys platformReservedKeys() noexcept;

    KeyboardShortcutController (juce::Component& owner, AppSettings& settings,
                                std::unique_ptr<ShortcutPlatform> platform = nullptr,
                                ReservedKeys reserved = platformReservedKeys());
    ~KeyboardShortcutController() override;

    static const std::vector<ShortcutCommandDefinition>& commandDefinitions();
    static const ShortcutCommandDefinition& definition (ShortcutCommandId id);
    // Letters stored upper-case; the text character dropped.
    static juce::KeyPress normalise (const juce::KeyPress& key);
    static juce::String settingsKey (ShortcutCommandId id);

    void loadBindings();
    void persistBinding (ShortcutCommandId id);
    ShortcutBindingResult validateBinding (ShortcutCommandId id, const juce::KeyPress& key) const;
    bool isSystemReserved (const juce::KeyPress& key, juce::String& reason) const;
    static bool isSystemReserved (const juce::KeyPress& key, juce::String& reason, ReservedKeys rules);
    ShortcutBindingResult trySetBinding (ShortcutCommandId id, const juce::KeyPress& key);
    void resetToDefaults();
    std::vector<ShortcutBindingRow> getBindingRows() const;
    const juce::KeyPress& getBinding (ShortcutCommandId id) const { return bindings[(size_t) id]; }

    void installGlobalKeyListener();
    void detachGlobalKeyListener();

    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    // A press on its way to the list, before the window's toolkit has handled it: a browse
    // step keyPressed would take is taken now, and the toolkit's delivery of the same press
    // that follows is then answered as used. False (nothing done) for any other press.
    bool keyPressedAhead (const juce::KeyPress& key);
    // The toolkit has handled the press taken ahead (or never will deliver it).
    void forgetKeyPressedAhead();
    void handleTimerTick();
    bool dispatch (ShortcutCommandId id);
    bool isHoldLatched (ShortcutCommandId id) const { return holdLatched[(size_t) id]; }

    // Actions, each answering whether the key was used.
    std::function<bool()> onPlayPause, onStop;
    std::function<bool (int step)> onBrowseStep;
    std::function<bool()> onFocusSearch, onUndo, onRedo, onClearSearch, onToggleLoop, onToggleReverse;
    std::function<bool (int step)> onPitchStep, onGainStep;
    std::function<bool()> onSetFadeIn, onSetFadeOut, onZoomIn, onZoomOut, onZoomToggle, onZoomFull;
    std::function<bool (bool grid)> onSetGridMode;
    std::function<bool (int direction, bool fine)> onNudge;
    std::function<bool (int direction)> onTabToTransient;
    std::function<bool()> onLoopSelection;
    std::function<bool()> canClearSearch;
    std::function<bool (juce::Component* originatingComponent)> onReturnKey;

private:
    juce::PropertiesFile* userSettings() const;
    void clearHolds();
    bool focusIsInTextEditor() const;
    bool focusIsInTimeCodeEdit() const;
    // The reservation and text-editing rules; empty when the key may be bound.
    juce::String reservationOf (ShortcutCommandId id, const juce::KeyPress& key) const;
    void forEachComponent (const std::function<void (juce::Component&)>& visit);
    const ShortcutCommandDefinition* commandBoundTo (const juce::KeyPress& key) const;

    juce::Component& owner;
    AppSettings& settings;
    std::unique_ptr<ShortcutPlatform> platform;
    ReservedKeys reservedKeys;
    std::array<juce::KeyPress, numCommands> bindings;
    std::array<bool, numCommands> holdDown {}, holdLatched {};
    std::optional<juce::KeyPress> takenAhead;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardShortcutController)
};
