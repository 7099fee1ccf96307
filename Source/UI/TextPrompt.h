#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Shows an alert window that asks for text, choices or a confirmation, at its full size.
// Its first field (a text field or a drop-down), if any, takes the keys the moment the
// window shows, so a name typed straight after the click that opened it is not lost.
// Message thread only.
namespace TextPrompt
{
// Enters the window's modal state; the window deletes itself when dismissed, after the
// callback has run.
void show (juce::AlertWindow& window, juce::ModalComponentManager::Callback* callback);
} // namespace TextPrompt
