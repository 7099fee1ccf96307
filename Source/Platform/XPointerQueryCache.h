#pragma once

// JUCE asks the X server where the pointer is for every mouse event it hands a component
// (for global mouse listeners, which the window has none of) and whenever code asks which
// mouse buttons are held: a round trip each. A list scrolled under a resting pointer sends
// an exit, an enter and a move on each step, and on a loaded machine each round trip waits
// for the server to be scheduled.
// Asked again before anything new has come from the server, and before the messages queued
// when it was first asked have run, the pointer query is answered with the answer just
// given: until then the server has told the window nothing it could have learnt from a new
// one. An event taken from the connection, one arriving on it, or a warp of the pointer ends
// the kept answer, as does the next turn of the message loop.
namespace XPointerQueryCache
{
// Once per process, on the message thread, after JUCE has opened its display; later calls
// do nothing. Stays for the life of the process (the calls it wraps are process-wide).
void install();

// Whether install() has wrapped the calls (false without an X display).
bool isInstalled();

// Pointer queries of the message thread answered with a kept answer.
int queriesAnswered();
} // namespace XPointerQueryCache
