#pragma once

#include "KeyboardShortcutController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// The modal "Shortcuts Settings" window: every command with its key, a click on a key
// pill listens for a new key, "Reset Defaults" restores them all. It keeps no binding of
// its own: every change goes through the controller and the rows are rebuilt from it.
// Message thread only.
class ShortcutsSettingsDialog : public juce::Component
{
public:
    class DialogButtonLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        DialogButtonLookAndFeel();
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted,
                                   bool down) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    };

    class RowComponent : public juce::Component
    {
    public:
        RowComponent (ShortcutBindingRow row, bool capturing, int rowIndex);
        void paint (juce::Graphics&) override;
        void mouseMove (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

        juce::Rectangle<int> getKeyPillBounds() const;

        ShortcutBindingRow row;
        bool capturing = false;
        bool hover = false;
        int rowIndex = 0;
        std::function<void (ShortcutCommandId)> onCaptureRequested;
    };

    static constexpr int rowHeight = 36;

    // Shows the dialog in a modal window centred on `centreOn`; returns at once.
    static void launch (KeyboardShortcutController& controller, juce::Component* centreOn);

    explicit ShortcutsSettingsDialog (KeyboardShortcutController& controller);
    ~ShortcutsSettingsDialog() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    void rebuildRows();
    void startCapture (ShortcutCommandId id);

    bool isCapturing() const noexcept { return capturing; }
    juce::String getStatusText() const { return statusLabel.getText(); }
    RowComponent* getRow (ShortcutCommandId id);
    int getNumRows() const noexcept { return (int) rows.size(); }

    juce::TextButton& getResetButton() noexcept { return resetButton; }
    juce::TextButton& getDoneButton() noexcept { return doneButton; }

private:
    KeyboardShortcutController& controller;
    DialogButtonLookAndFeel buttonLookAndFeel;
    juce::Label titleLabel, statusLabel;
    juce::Viewport viewport;
    juce::Component rowContainer;
    juce::TextButton resetButton { "Reset Defaults" }, doneButton { "Done" };
    std::vector<std::unique_ptr<RowComponent>> rows;
    ShortcutCommandId captureId = ShortcutCommandId::playPause;
    bool capturing = false;
    juce::String statusMessage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShortcutsSettingsDialog)
};
