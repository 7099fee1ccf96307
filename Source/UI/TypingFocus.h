#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Whether the keyboard focus is where the user types: a text field (a value box's editor
// among them) or the time code while one of its segments is being edited. Work that lands
// later and would hand the keys back to the list or the map leaves them there then: taking
// them would close a value box's editor (committing half a number), commit a half-typed
// time, or send the rest of a search to the list's shortcuts. Message thread only.
namespace TypingFocus
{
bool isTypingIn (const juce::Component* focused);
bool isTyping();
} // namespace TypingFocus
