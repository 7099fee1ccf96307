#pragma once

#include "WindowDriver.h"

namespace velto::test
{
// The window in front with the table focused, as after a click on a row, once the list
// has settled: the tempo slider's first change re-queries the list a second after the
// window opens, and a new list drops the selection. Adds a failure saying what never came.
bool focusTable (WindowDriver& ui);
} // namespace velto::test
