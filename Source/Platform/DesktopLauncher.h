#pragma once

#include <juce_core/juce_core.h>

// Opens files with their default application and shows files in the file manager.
// JUCE's own File::startAsProcess and revealToUser run "/bin/sh -c" on Linux and
// execute targets that carry the execute bit; here the path is always handed to
// "xdg-open" as one argument of its own and no shell is involved.
// Stateless; callable from any thread. The spawned program is not waited for: a
// detached reaper collects its exit status.
class DesktopLauncher
{
public:
    // Opens the file or folder with the desktop's default application.
    static juce::Result openWithDefaultApp (const juce::File& file);

    // Shows a folder, or the folder holding a file, in the file manager.
    static juce::Result revealInFileManager (const juce::File& file);

    // Starts argv[0] (looked up on PATH) with exactly these arguments, stdin from
    // /dev/null, no inherited descriptors beyond stdout/stderr, in its own session.
    static juce::Result spawnDetached (const juce::StringArray& argv);
};
