#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The only road to the Pro Tools workstation's scripting layer. This build carries no
// binding to it: every operation that would contact the workstation fails with
// notIncludedMessage and contacts nothing. Owned by ProToolsBridgeController; called only
// from its workers, each holding the controller's sdkMutex (no lock of its own).
class ProToolsSDKBridge
{
public:
    static constexpr const char* notIncludedMessage = "Pro Tools support is not included in this build.";
    // Whether this build can reach the workstation at all; options that need it are
    // offered only when it can.
    static constexpr bool isIncluded() noexcept { return false; }

    ProToolsSDKBridge();
    ~ProToolsSDKBridge();

    bool connect (juce::String& error);
    void disconnect();
    bool isConnected() const noexcept { return connected; }
    bool queryReadiness (juce::String& sessionName, juce::String& trackName, juce::String& error);
    bool play (juce::String& error);
    bool stop (juce::String& error);
    bool getTimelinePosition (double& seconds, juce::String& error);
    bool exportSelectedClips (juce::StringArray& writtenFiles, juce::String& error);
    bool spotFiles (const juce::StringArray& files, const juce::Array<juce::int64>& lengthsInSamples, int destination,
                    juce::String& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl; // never created in this build
    bool connected = false;

    JUCE_DECLARE_NON_COPYABLE (ProToolsSDKBridge)
};
