#pragma once

#include <juce_core/juce_core.h>

// The values the export settings give a render: 0 keeps the source's depth, rate or
// channels; a negative bit depth means 24 bits and a negative rate the audio device's.
struct ExportDefaults
{
    static int bitDepth (int setting) noexcept { return setting < 0 ? 24 : setting; }

    static double sampleRate (double setting, double deviceRate) noexcept
    {
        if (setting >= 0.0)
            return setting;
        return deviceRate > 0.0 ? deviceRate : 44100.0;
    }

    // The folder exports go to, or none when the setting names no existing folder.
    static juce::File folder (const juce::String& setting)
    {
        if (! juce::File::isAbsolutePath (setting))
            return {};
        const juce::File f (setting);
        return f.isDirectory() ? f : juce::File();
    }
};
