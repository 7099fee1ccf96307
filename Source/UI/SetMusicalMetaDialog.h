#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The small modal dialog that overrides the tempo and key of one or several samples.
// It touches no sample itself: Apply reports (bpm, key) with bpm 0 for "automatic" and
// key -1 for "automatic", Clear reports that the caller should reset both, and Cancel,
// Escape or the close button report nothing. At most one callback runs, on the message
// thread, just before the window closes.
// Created by launch and owned by its DialogWindow, which deletes both when it closes.
// Message thread only.
class SetMusicalMetaDialog : public juce::Component
{
public:
    SetMusicalMetaDialog (int bpm, int key, const juce::String& source, int count);
    ~SetMusicalMetaDialog() override;

    // Opens the dialog centred on the parent; returns before it closes.
    static void launch (juce::Component& parent, int bpm, int key, const juce::String& source, int count,
                        std::function<void (int bpm, int key)> applyCallback, std::function<void()> clearCallback);

    void paint (juce::Graphics&) override;
    void resized() override;

    // The tempo a field text stands for: its leading decimal number, 0 when it has none
    // or when it lies outside 60..200.
    static int parseBpm (const juce::String& text);
    // The key code of a key-list item id: id - 2 from id 2 on, else -1.
    static int keyForItemId (int itemId) noexcept;
    static juce::String titleFor (int count);

    std::function<void (int bpm, int key)> onApply;
    std::function<void()> onClear;

    juce::Label titleLabel, bpmLabel, keyLabel, sourceLabel;
    juce::TextEditor bpmEditor;
    juce::ComboBox keyCombo;
    juce::TextButton applyButton { "Apply" }, clearButton { "Clear" }, cancelButton { "Cancel" };

    static constexpr int minBpm = 60, maxBpm = 200;

private:
    void close();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SetMusicalMetaDialog)
};
