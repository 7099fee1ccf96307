#pragma once

#include <juce_core/juce_core.h>

// Deletes the variation staging folders: the direct sub-folders of the staging root
// whose names begin "var-". Start-up removes those a day old; shutdown removes the ones
// this run made (noted as they are made), never another running instance's. Other folders
// and files in the root are never touched; links are removed, not followed. Any thread.
class StagingFolderCleaner
{
public:
    // Deletes every "var-*" sub-folder last modified at least minimumAge before now
    // (a folder whose time cannot be read counts as old). Returns how many went.
    static int deleteStagingFolders (const juce::File& root, juce::RelativeTime minimumAge,
                                     juce::Time now = juce::Time::getCurrentTime());

    // A staging folder this process just made.
    static void noteMadeByThisRun (const juce::File& folder);
    // Deletes the noted folders still there; returns how many went.
    static int deleteFoldersOfThisRun();
};
