#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Which stored paths belong to a library folder: the folder itself and every path that
// continues it with "/", compared case-sensitively (the browser's folder filters use the
// same range). "/S/Drums" covers "/S/Drums/kick.wav" but never "/S/Drums2/kick.wav".
// A blank folder path covers nothing, so no caller can match the whole library by
// accident; "/" is the file-system root and covers every absolute path.
// A plain value; pure, callable from any thread.
struct FolderPathMatch
{
    // Nothing for an empty or whitespace-only path. Trailing "/" are dropped first.
    static std::optional<FolderPathMatch> forFolder (const juce::String& folderPath);

    // The same test as the SQL form "PATH = exact OR (PATH >= lower AND PATH < upper)".
    bool matches (const juce::String& path) const;

    juce::String exact;   // the folder path without trailing "/" ("/" for the root)
    juce::String lower;   // first path below the folder: exact + "/"
    juce::String upper;   // first path after every path below the folder
};
