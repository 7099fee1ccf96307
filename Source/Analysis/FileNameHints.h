#pragma once

#include <juce_core/juce_core.h>

// What a sample's file name and folder say before the audio is heard: drum and one-shot
// hints that switch detectors off, a tempo written as "128bpm" and the like, and a key.
// Pure functions of text; any thread. Texts are meant to arrive lower-cased, but
// upper case gives the same results.

struct NameHints
{
    bool percussiveByName = false;
    bool oneShotByName = false;
};

// The part of a sample's path whose folder names count as words: from the separator before
// the outermost library folder holding it to the end ("/Samples/Drums/Kick 01.wav" under
// the added "/home/tommy/Samples"). A file added alone keeps its own folder's name. The
// folders above (home, user name, mount point) were not chosen for the sound and say
// nothing about it. A path under no library folder is returned whole.
juce::String wordPath (const juce::String& fullPath, const juce::StringArray& libraryFolders);

// The text the hints read: the lower-cased file name with extension, one blank, and the
// lower-cased folder part of the word path (no trailing separator).
juce::String makeNameHintText (const juce::String& wordPath);
juce::String makeNameHintText (const juce::File& file);

// Both flags from a hint text (see makeNameHintText). A drum word without "loop" or
// "bpm" also counts as one-shot.
NameHints classifyNameHints (const juce::String& hintText);

// Tempo from a lower-cased file name without extension; 0 when the name gives none.
int parseNameBpm (const juce::String& nameText);

// Key as pitch class 0..11 (C = 0) from a lower-cased file name without extension;
// -1 when the name gives none. The mode is not kept.
int parseNameKey (const juce::String& nameText);
