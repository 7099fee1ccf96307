/*
 * Answers every call that can fail with one fixed message and false, and first empties the
 * position and file list, so a caller that ignores the result reads no old values.
 */
#include "ProToolsSDKBridge.h"

// Empty, yet defined here because the unique_ptr in the header needs a complete type to destroy
// it; the destructor below has to stay after it.
struct ProToolsSDKBridge::Impl
{
};

namespace
{
bool notIncluded (juce::String& error)
{
    error = ProToolsSDKBridge::notIncludedMessage;
    return false;
}
} // namespace

ProToolsSDKBridge::ProToolsSDKBridge() = default;
ProToolsSDKBridge::~ProToolsSDKBridge() = default;

bool ProToolsSDKBridge::connect (juce::String& error) { return notIncluded (error); }

void ProToolsSDKBridge::disconnect() {}

bool ProToolsSDKBridge::queryReadiness (juce::String&, juce::String&, juce::String& error) { return notIncluded (error); }

bool ProToolsSDKBridge::play (juce::String& error) { return notIncluded (error); }

bool ProToolsSDKBridge::stop (juce::String& error) { return notIncluded (error); }

bool ProToolsSDKBridge::getTimelinePosition (double& seconds, juce::String& error)
{
    seconds = 0.0;
    return notIncluded (error);
}

bool ProToolsSDKBridge::exportSelectedClips (juce::StringArray& writtenFiles, juce::String& error)
{
    writtenFiles.clear();
    return notIncluded (error);
}

bool ProToolsSDKBridge::spotFiles (const juce::StringArray&, const juce::Array<juce::int64>&, int, juce::String& error)
{
    return notIncluded (error);
}
