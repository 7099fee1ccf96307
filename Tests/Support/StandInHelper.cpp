#include "StandInHelper.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace velto::test
{
juce::File standInHelperScript()
{
    return juce::File (VELTO_SOURCE_DIR).getChildFile ("Tests/Support/standin_generator_helper.py");
}

juce::File systemPython()
{
    return juce::File ("/usr/bin/python3");
}

bool hasSystemPython()
{
    return systemPython().existsAsFile();
}

ScopedEnvironment::ScopedEnvironment (std::initializer_list<std::pair<const char*, juce::String>> values)
{
    for (auto& [name, value] : values)
        set (name, value);
}

void ScopedEnvironment::set (const char* name, const juce::String& value)
{
    // Only the first change of a name records the old value. Setting A to 1 and then to 2 still
    // restores what A held before the 1.
    if (saved.find (name) == saved.end())
    {
        // The old value is copied into a string at once, because setenv may invalidate the pointer
        // getenv returned. The flag keeps "unset" apart from "set but empty".
        const char* before = std::getenv (name);
        saved[name] = { before != nullptr, before != nullptr ? std::string (before) : std::string() };
    }
    ::setenv (name, value.toRawUTF8(), 1);
}

ScopedEnvironment::~ScopedEnvironment()
{
    for (auto& [name, before] : saved)
    {
        // A variable that did not exist before is removed again rather than left empty.
        if (before.first)
            ::setenv (name.c_str(), before.second.c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }
}

// Each callback captures this log by pointer and replaces the one the bridge had, so the log must
// outlive every event the bridge can still deliver.
BridgeEventLog::BridgeEventLog (GeneratorHelperBridge& bridge)
{
    bridge.onReady = [this] { events.add ("ready"); };
    bridge.onProgress = [this] (GeneratorHelperBridge::ProgressInfo p) { events.add ("progress " + juce::String (p.pct)); };
    bridge.onSlotReady = [this] (GeneratorHelperBridge::SlotReady s) { events.add ("slot " + juce::String (s.slot) + " " + s.path); };
    bridge.onCompleted = [this] (GeneratorHelperBridge::CompletedFiles c)
    {
        events.add ("completed " + juce::String (c.files.size()));
        // Holds the files of the latest completion only, while the event list keeps an entry for
        // each.
        completedFiles = c.files;
    };
    bridge.onFailed = [this] (GeneratorHelperBridge::FailedInfo f) { events.add ("failed " + f.code + " " + f.message); };
    bridge.onCancelled = [this] { events.add ("cancelled"); };
    bridge.onSetupStatus = [this] (GeneratorHelperBridge::SetupStatusInfo s) { events.add ("setup " + s.version); };
    bridge.onStderrLine = [this] (juce::String line) { events.add ("stderr " + line); };
    bridge.onExited = [this] { events.add ("exited"); };
    bridge.onStopped = [this] { events.add ("stopped"); };
    bridge.onTimedOut = [this] (GeneratorHelperBridge::TimeoutInfo t) { events.add ("timeout " + t.waitingFor); };
}

// Matches whole words from the start: "progress 5" counts "progress 5" but not "progress 50", and
// "slot" counts "slot 0 PATH".
int BridgeEventLog::count (const juce::String& prefix) const
{
    int n = 0;
    for (auto& e : events)
        if (e == prefix || e.startsWith (prefix + " "))
            ++n;
    return n;
}

juce::StringArray BridgeEventLog::protocolEvents() const
{
    juce::StringArray out;
    for (auto& e : events)
        if (! e.startsWith ("stderr "))
            out.add (e);
    return out;
}

void configureStandIn (GeneratorHelperBridge& bridge)
{
    bridge.pythonPath = systemPython();
    bridge.scriptPath = standInHelperScript();
    bridge.scriptArgs.clear();
    bridge.workingDirectory = juce::File();
}

// Reading the folder opens a descriptor of its own, which is counted too, so compare two results
// rather than rely on one. An error ends the loop instead of throwing, and a folder that cannot be
// opened gives 0.
int countOpenDescriptors()
{
    int n = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator ("/proc/self/fd", error); it != std::filesystem::directory_iterator(); it.increment (error))
        ++n;
    return n;
}

namespace
{
// Field 3 (state) and 4 (parent) of /proc/PID/stat; the name may hold blanks, so parse after ')'.
bool readStat (int pid, char& stateOut, int& parentOut, juce::String* nameOut = nullptr)
{
    const auto text = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    // The last bracket is the one that ends the name, as a name may itself contain ')'. For "42
    // (my app) S 7 ..." the name is "my app", the state 'S' and the parent 7.
    const int close = text.lastIndexOfChar (')');
    if (close < 0)
        return false;
    if (nameOut != nullptr)
        *nameOut = text.substring (text.indexOfChar ('(') + 1, close);
    auto fields = juce::StringArray::fromTokens (text.substring (close + 1).trim(), " ", "");
    if (fields.size() < 2)
        return false;
    stateOut = (char) fields[0][0];
    parentOut = fields[1].getIntValue();
    return true;
}

// JUCE's X11 layer asks gsettings for the theme and the scale when no settings daemon
// runs (as under Xvfb), gives up after 200 ms and never reaps a probe it gave up on: on
// a loaded machine one stays a zombie child of any process that opened a window. It is
// the toolkit's, not something this program started.
bool isWindowSystemSettingsProbe (const juce::String& command)
{
    return command == "gsettings";
}

// Scans the numeric folders of /proc and keeps those whose parent is this process, so
// grandchildren are not included.
std::vector<int> children (bool zombiesOnly)
{
    std::vector<int> result;
    const int self = (int) ::getpid();
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        if (! name.containsOnly ("0123456789"))
            continue;
        char state = 0;
        int parent = 0;
        juce::String command;
        // A process can end between the listing and this read; readStat then returns false and the
        // entry is skipped.
        if (readStat (name.getIntValue(), state, parent, &command) && parent == self && (! zombiesOnly || state == 'Z')
            && ! isWindowSystemSettingsProbe (command))
            result.push_back (name.getIntValue());
    }
    return result;
}
} // namespace

std::vector<int> childProcesses() { return children (false); }
std::vector<int> zombieChildren() { return children (true); }

// A zombie still has its /proc entry until its parent reaps it, so the state is checked as well as
// the entry's presence.
bool processGone (int pid)
{
    char state = 0;
    int parent = 0;
    return ! readStat (pid, state, parent) || state == 'Z' || state == 'X';
}

// Blank lines are dropped, and a log that does not exist yet gives no lines, so this can be polled
// while the helper starts.
juce::StringArray readLogLines (const juce::File& log)
{
    juce::StringArray lines;
    lines.addLines (log.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}
} // namespace velto::test
