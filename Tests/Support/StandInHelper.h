#pragma once

#include "Controllers/GeneratorHelperBridge.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <vector>

// The stand-in generator helper (Tests/Support/standin_generator_helper.py) and what the
// tests need around a real child process: the interpreter, environment switches that
// steer the helper, an ordered record of the bridge's events, and process and
// descriptor counts of this test process.
namespace velto::test
{
juce::File standInHelperScript();
juce::File systemPython();
bool hasSystemPython();

// Sets environment variables for the lifetime of the object and restores them after.
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ScopedEnvironment (std::initializer_list<std::pair<const char*, juce::String>> values);
    ~ScopedEnvironment();
    void set (const char* name, const juce::String& value);

private:
    std::map<std::string, std::pair<bool, std::string>> saved;
    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironment)
};

// Fills every callback of the bridge with a recorder: "ready", "progress 5", "slot 0 PATH",
// "completed N", "failed CODE MESSAGE", "cancelled", "setup VERSION", "stderr LINE",
// "exited", "stopped", "timeout ready|generate".
struct BridgeEventLog
{
    explicit BridgeEventLog (GeneratorHelperBridge& bridge);

    int count (const juce::String& prefix) const;
    bool has (const juce::String& prefix) const { return count (prefix) > 0; }
    // Events other than standard-error lines, in order.
    juce::StringArray protocolEvents() const;

    juce::StringArray events;
    juce::StringArray completedFiles;
};

// Points the bridge at the stand-in helper under /usr/bin/python3.
void configureStandIn (GeneratorHelperBridge& bridge);

// This process's open descriptors (entries of /proc/self/fd).
int countOpenDescriptors();
// This process's child processes (any state) and those of them that are zombies, less
// the window system's settings probes (see StandInHelper.cpp).
std::vector<int> childProcesses();
std::vector<int> zombieChildren();
// True when the process no longer runs (gone, or a zombie).
bool processGone (int pid);

// Reads the stand-in's log file into lines.
juce::StringArray readLogLines (const juce::File& log);
} // namespace velto::test

#define VELTO_REQUIRE_PYTHON()                                                                    \
    if (! velto::test::hasSystemPython())                                                         \
    GTEST_SKIP() << "/usr/bin/python3 is not installed, so the stand-in generator helper cannot run"
