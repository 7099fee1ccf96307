/*
 * Holds the home folder of the test run and the helpers that build on it, along with the
 * message-loop waits other fixtures use. The home path must be set before a temporary folder is
 * asked for, as such folders are created beneath it.
 */
#include "TestSupport.h"

#include <atomic>

namespace velto::test
{
namespace
{
std::string& homePath()
{
    static std::string path;
    return path;
}
} // namespace

void setTestHome (const std::string& path) { homePath() = path; }

juce::File testHome() { return juce::File (homePath()); }

juce::File makeTempFolder (const juce::String& prefix)
{
    // Numbers run on across all prefixes in the process, so "stacks-1" may be followed by
    // "variations-2".
    static std::atomic<int> counter { 0 };
    auto folder = testHome().getChildFile ("work").getChildFile (prefix + "-" + juce::String (++counter));
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        // Checked once more at the deadline, because the last slice of the loop may have fulfilled
        // the condition.
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return condition();
        // Short slices let the condition be looked at about every 5 ms.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

juce::File artefactFolder()
{
    if (auto* env = std::getenv ("VELTO_TEST_ARTEFACTS"))
    {
        juce::File f (env);
        f.createDirectory();
        return f;
    }
    auto f = juce::File::getCurrentWorkingDirectory().getChildFile ("test-artefacts");
    f.createDirectory();
    return f;
}
} // namespace velto::test
