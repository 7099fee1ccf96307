#pragma once

#include <juce_core/juce_core.h>

// Moves files and folders to the desktop trash as the freedesktop.org Trash
// standard lays it out: the item goes to "files/" and a ".trashinfo" entry
// with its original path and deletion date to "info/", both under a unique name.
// Items on the home drive go to $XDG_DATA_HOME/Trash; items on other drives to
// that drive's ".Trash/$uid" (when an admin made it, sticky) or ".Trash-$uid".
// JUCE's moveToTrash writes no info entry and reports success for missing files.
// Stateless; callable from any thread.
class FreedesktopTrash
{
public:
    static juce::Result moveToTrash (const juce::File& item);

    // The home trash folder ($XDG_DATA_HOME, default ~/.local/share, + "/Trash").
    static juce::File homeTrash();

    // Percent-encodes a path for the "Path=" line (RFC 2396; "/" kept).
    static juce::String encodePath (const juce::String& path);
};
