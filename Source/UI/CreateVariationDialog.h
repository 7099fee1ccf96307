#pragma once

#include "Database/SampleRecord.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The form filled in before a variation of one sample is requested: sound type (one-shot
// or loop), variation class, target key, amount and slot count, with the number of jobs
// already queued. Create (or Return) reports the choice once through the result callback;
// Cancel, Escape or closing the window report nothing. Also owns the vocabulary of
// variation classes: the class labels, the routing values sent to the generator helper and
// the class proposed for a sample.
// Shown by launch in a modal dialog window that owns it. Message thread only.
class CreateVariationDialog : public juce::Component
{
public:
    // amount 1..10, count 1..8, an empty prompt, the sound type, the target key code
    // (-1: no shift) and the routing value (empty: automatic).
    using ResultCallback = std::function<void (int amount, int count, juce::String prompt, bool isLoop,
                                               int targetKey, juce::String routing)>;

    CreateVariationDialog (int amount, int count, bool isLoop, int queuedJobs, int preselectedTargetKey,
                           int sourceKey, const juce::String& storedRouting, const juce::String& proposedClass,
                           ResultCallback onResult);
    ~CreateVariationDialog() override;

    // Opens the dialog in a window titled "Create Variation", centred on the parent, and
    // returns at once. The dialog is deleted with its window.
    static void launch (juce::Component* parent, int amount, int count, bool isLoop, int queuedJobs,
                        int preselectedTargetKey, int sourceKey, const juce::String& storedRouting,
                        const juce::String& proposedClass, ResultCallback onResult);

    // The class proposed for a sample: "Drum", "FX", "Melodic", "Texture" or "Tonal".
    static juce::String computeAutoBaseClass (const SampleRecord& record);
    // The routing value of a class label for a sound type; empty for "Auto", an unknown
    // label or a class that has no such sound type.
    static juce::String composeRoutingEnum (const juce::String& classLabel, bool isLoop);
    // "Auto", "Drum", "Chord", "Melodic", "Texture", "Tonal", "FX": class combo id - 1.
    static const juce::StringArray& routingBaseLabels();
    // "Queue: 1 job pending", "Queue: 3 jobs pending"; empty for none.
    static juce::String queueText (int queuedJobs);
    // Whole amount of a knob value: the nearest whole number, a half to the even one.
    static int wholeAmount (double knobValue);

    // Refills the class combo for a sound type, keeping the selected class when it exists.
    void rebuildRoutingCombo (bool isLoop);
    // Ends the dialog; with ok, reports the values (at most once).
    void closeDialog (bool ok);

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    static constexpr int dialogWidth = 460;
    // Every row, the queue line and a full button row fit.
    static constexpr int dialogHeight = 640;
    static constexpr int toggleRadioGroup = 50289;

private:
    void styleCombo (juce::ComboBox& combo);
    void updateKeyHint();
    void updateAmountLabel();
    void updateCountLabel();

    juce::String proposedClass;
    juce::Label titleLabel, amountLabel, amountValueLabel, countLabel, countValueLabel;
    juce::Slider amountKnob { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
    juce::Slider countSlider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    juce::Label soundTypeLabel;
    juce::TextButton oneShotToggle { "One-shot" }, loopToggle { "Loop" };
    juce::Label keyLabel;
    juce::ComboBox keyCombo;
    juce::Label keyHintLabel;
    int sourceKey = -1;
    juce::Label classLabel;
    juce::ComboBox classCombo;
    juce::TextButton cancelButton { "Cancel" }, createButton { "Create" };
    juce::Label queueLabel;
    ResultCallback onResult;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CreateVariationDialog)
};
