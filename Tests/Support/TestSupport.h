#pragma once

#include <juce_events/juce_events.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <string>

namespace velto::test
{
// The fresh home folder of this test run (HOME, XDG_* and TMPDIR point inside it).
void setTestHome (const std::string& path);
juce::File testHome();

// A new empty folder inside the test home.
juce::File makeTempFolder (const juce::String& prefix = "t");

// Runs the message loop until the condition holds or the timeout passes; returns the condition.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

// Runs the message loop for a while.
void pumpFor (int milliseconds);

// The whole content of a file; empty when it cannot be read.
juce::MemoryBlock bytesOf (const juce::File& file);

// Where the tests keep their artefacts (screenshots): VELTO_TEST_ARTEFACTS or the build folder.
juce::File artefactFolder();
} // namespace velto::test
