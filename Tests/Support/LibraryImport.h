#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

class SidebarPanel;

namespace velto::test
{
class WindowDriver;

// Removes the app's library database (and its journal files), so the next window starts
// from an empty library.
void deleteLibraryDatabase();

// Empty files with audio names, "<stem><i>.wav": an import enrols them by name without
// reading them.
void touchAudioNamedFiles (const juce::File& folder, int count, const juce::String& stem);

// The centre of the sidebar row with this label, if the sidebar shows one.
std::optional<juce::Point<int>> findSidebarRow (SidebarPanel&, const juce::String& label);

// Imports the folder as a user does: a click on "+ Import Folders", the folder chooser
// answering with this folder.
void importThroughSidebar (WindowDriver&, const juce::File& folder);
} // namespace velto::test
