#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace velto::test
{
// Puts a folder first on PATH for the lifetime of the object.
struct ScopedPathPrefix
{
    explicit ScopedPathPrefix (const juce::File& folder);
    ~ScopedPathPrefix();
    std::string previous;
};

// Sets an environment variable for the lifetime of the object, then restores it.
struct ScopedEnv
{
    ScopedEnv (const char* name, const juce::String& value);
    ~ScopedEnv();
    const char* name;
    std::string previous;
    bool hadOld = false;
};

// Writes a fake "xdg-open" into `bin` that records its argument count and then each
// argument on a line of its own into `record` (written whole, by a rename).
juce::File installFakeXdgOpen (const juce::File& bin, const juce::File& record);

// Waits (up to 5 s) for a file another process writes.
bool waitForFile (const juce::File& file);
} // namespace velto::test
