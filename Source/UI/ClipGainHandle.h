#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The clip-gain badge in the waveform panel's lower left corner: shows the scalar clip gain
// (or "Auto"), is dragged vertically to change it (0.5 dB per pixel, 0.125 with Shift),
// double-clicked to type a value, Ctrl-clicked to reset it, Alt-clicked to ask for
// automatic clip gain (and again to restore the gain before it), and right-clicked for its
// menu. It stores nothing: every change goes out through a hook the panel fills.
// Owned by the waveform panel. Message thread only.
class ClipGainHandle : public juce::Component
{
public:
    ClipGainHandle();
    ~ClipGainHandle() override;

    std::function<void (float dB)> onDbChanged;
    std::function<void()> onEditFinished;
    std::function<void (bool)> onBypassToggled;
    std::function<void()> onClearEnvelope;
    std::function<void (bool)> onShowLineToggled;
    std::function<void()> onAutoRequested;
    std::function<void (bool)> onAutoOnLoadToggled;
    std::function<void (float dB)> onTargetChosen;
    std::function<void()> onUseCurrentAsTarget;

    float displayDb = 0.0f;
    bool autoOnLoad = true;
    float targetDb = -1.0f;
    bool showsAuto = false;
    bool bypassed = false, lineShown = false, hasEnvelope = false;

    // "Auto", "-∞ dB" or the value with one decimal ("+3.5 dB", "0.0 dB").
    juce::String getLabelText() const;

    // The context menu's items, and what choosing one does (ids as in the menu).
    juce::PopupMenu buildMenu() const;
    void handleMenuResult (int itemId);

    // The typed value of the numeric entry: ignored (false) when empty or without a digit.
    bool applyTypedValue (const juce::String& text);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    void setDb (float dB);
    void showNumericEntry();

    float dragStartDb = 0.0f;
    float dbBeforeAuto = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipGainHandle)
};
