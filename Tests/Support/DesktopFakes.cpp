#include "DesktopFakes.h"

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace velto::test
{
ScopedPathPrefix::ScopedPathPrefix (const juce::File& folder)
{
    const char* old = std::getenv ("PATH");
    previous = old != nullptr ? old : "";
    setenv ("PATH", (folder.getFullPathName().toStdString() + ":" + previous).c_str(), 1);
}

ScopedPathPrefix::~ScopedPathPrefix() { setenv ("PATH", previous.c_str(), 1); }

ScopedEnv::ScopedEnv (const char* n, const juce::String& value) : name (n)
{
    const char* old = std::getenv (n);
    // Tells a variable that was unset from one set to empty, so the destructor unsets only the
    // former.
    hadOld = old != nullptr;
    if (hadOld)
        previous = old;
    setenv (n, value.toRawUTF8(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (hadOld)
        setenv (name, previous.c_str(), 1);
    else
        unsetenv (name);
}

juce::File installFakeXdgOpen (const juce::File& bin, const juce::File& record)
{
    bin.createDirectory();
    auto script = bin.getChildFile ("xdg-open");
    // The path stands in single quotes, so it must not hold one itself. No byte order mark is
    // written, because #! must be the first bytes.
    script.replaceWithText ("#!/bin/sh\n"
                            "out='" + record.getFullPathName() + "'\n"
                            "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.part\"\n"
                            "mv \"$out.part\" \"$out\"\n",
                            false, false, "\n");
    ::chmod (script.getFullPathName().toRawUTF8(), 0755);
    return script;
}

bool waitForFile (const juce::File& f)
{
    for (int i = 0; i < 500 && ! f.existsAsFile(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return f.existsAsFile();
}
} // namespace velto::test
