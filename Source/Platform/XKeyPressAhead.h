#pragma once

#include <functional>

namespace juce
{
class Component;
class KeyPress;
} // namespace juce

// Between taking a key press from Xlib's queue and handing it to the first key listener,
// JUCE switches the process's locale to the user's and back for the press's text (tens of
// microseconds each way, longer with cold caches) and walks the focused component's parents
// for their key states. A held arrow key through the list hears each row only after that.
// For the keys whose reading no locale changes (arrows, page up and down, home, end), the
// press is offered here first, the moment JUCE takes it from the queue: as the KeyPress JUCE
// will make of it, with the component JUCE will send it to. JUCE's own handling of the
// press follows as before; a handler that used the press answers JUCE's delivery of it
// itself. Message thread only.
namespace XKeyPressAhead
{
// Whether the handler used the press (then it must answer JUCE's own delivery of the same
// press as used, without acting on it again).
using Handler = std::function<bool (const juce::KeyPress& key, juce::Component& target)>;
// Called when JUCE comes back for its next event after a press the handler used: JUCE has
// delivered that press by then, or never will.
using Handled = std::function<void()>;

// Once per process, on the message thread, after JUCE has opened its display; later calls
// do nothing. Stays for the life of the process (the calls it wraps are process-wide).
void install();

// One handler at a time: a later owner replaces an earlier one, and clearing is done only by
// the owner that set it.
void setHandler (const void* owner, Handler handler, Handled handled);
void clearHandler (const void* owner);
} // namespace XKeyPressAhead
