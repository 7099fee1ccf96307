#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// File moves and writes that never silently replace a user's file.
// JUCE's moveFileTo/copyFileTo delete the target first; these do not:
//  - moveNoReplace: rename or move that fails when the target exists (atomic on
//    filesystems with RENAME_NOREPLACE, hard-link based otherwise; files that cross
//    a drive are copied through a temporary sibling and linked into place).
//  - writeThroughTemp: writes into a temporary sibling of the target, flushes it to
//    disk and renames it into place, so a crash never leaves half a file.
// Stateless; callable from any thread.
class SafeFileOps
{
public:
    static juce::Result moveNoReplace (const juce::File& source, const juce::File& target);

    // The writer fills the stream and returns false on failure. With replaceExisting
    // false, an existing target makes the call fail and is left untouched. The file keeps
    // the mode of the one it replaces (a new one gets the umask's); with ownerOnly it is
    // 0600 whatever it was, and no copy of it is ever readable by others on the way.
    static juce::Result writeThroughTemp (const juce::File& target,
                                          const std::function<bool (juce::OutputStream&)>& writer,
                                          bool replaceExisting, bool ownerOnly = false);

    static juce::Result writeTextThroughTemp (const juce::File& target, const juce::String& text, bool replaceExisting);

    // True when something (file, folder or dangling link) exists at the path.
    static bool pathExists (const juce::File& file);

private:
    static juce::Result linkIntoPlace (const juce::File& temp, const juce::File& target);
    static juce::Result copyAcrossDrives (const juce::File& source, const juce::File& target);
};
