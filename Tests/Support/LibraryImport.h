#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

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

// Settings under which the next window loads no sample of its own at start (neither a
// random one nor the last one played).
void startWithoutLoadingASample();

// A library of short sines (one per name, 0.05 s at 22050 Hz, the i-th at 220 + i Hz) in a
// new temporary folder named after `folderName`, written straight into the app's library
// database (enrolled, not analysed). Returns the files' paths in the order of `names`.
std::vector<juce::String> writeShortSineLibrary (const juce::String& folderName, const juce::StringArray& names);

// The sidebar's "Remove ALL Folders & Data..." (from the folders menu a right click on
// "+ Import Folders" opens) and its confirmation, as a user chooses them. Returns once
// "Remove All" is pressed; the wipe itself comes after the old library's work winds down.
void removeAllThroughSidebar (WindowDriver&);
// The same, then waits (up to 10 s) until the old library is wiped and the reset is over.
void removeAllAndWaitForTheWipe (WindowDriver&);

// Waits until no background job of the window is in flight, then until what they handed
// back to the message thread has run; false when either wait gave up.
bool backgroundWorkEndedAndHandedBack (WindowDriver&);

// Whether the busy window of a "Remove ALL" winding down ("Clearing the library…") is up.
bool showsClearingTheLibrary();
} // namespace velto::test
