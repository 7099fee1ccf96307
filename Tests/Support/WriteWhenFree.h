#pragma once

#include "Database/DatabaseTestSupport.h"

#include <string>

namespace velto::test
{
// A write as another program makes it while a window has the library open: when the
// window's own writer holds the file (SQLite's "busy"), it waits with the message loop
// running and tries again, for up to timeoutMs; any other error ends it at once. The
// statements go in as one transaction, so a retry never runs one of them twice. Adds a
// failure with SQLite's message when they never went in.
bool writeWhenFree (RawDatabase& db, const std::string& sql, int timeoutMs = 10000);
bool writeWhenFree (const juce::File& library, const std::string& sql, int timeoutMs = 10000);
} // namespace velto::test
