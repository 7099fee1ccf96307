#pragma once

#include "UiSymbols.h"

#include <juce_core/juce_core.h>

// What a drop of files and folders on the main window does. Pure rules; any thread.
struct FileDropRouting
{
    enum class Route
    {
        ignore,         // the window's own drag coming back, or an enrolment already running
        referenceMatch, // one audio file: find the library's samples that sound like it
        enrol           // anything else: folder enrolment of every path
    };

    // Extensions a reference file may have, compared in lower case (enrolment has its
    // own list, without ".m4a").
    static bool isReferenceFile (const juce::String& path)
    {
        const auto ext = juce::File (path).getFileExtension().toLowerCase();
        for (const char* e : { ".wav", ".aif", ".aiff", ".mp3", ".flac", ".ogg", ".m4a" })
            if (ext == e)
                return true;
        return false;
    }

    static Route route (const juce::StringArray& paths, juce::int64 nowMs, juce::int64 suppressedUntilMs,
                        bool enrolmentRunning)
    {
        if (paths.isEmpty() || nowMs < suppressedUntilMs)
            return Route::ignore;
        if (paths.size() == 1 && isReferenceFile (paths[0]))
            return Route::referenceMatch;
        return enrolmentRunning ? Route::ignore : Route::enrol;
    }

    static constexpr int titleChars = 15;

    // The reference match's title: the file's stem cut to 15 characters (with an
    // ellipsis when cut) and " [Ref]".
    static juce::String referenceTitle (const juce::String& stem)
    {
        const auto shown = stem.length() > titleChars ? stem.substring (0, titleChars) + UiSymbols::ellipsis() : stem;
        return shown + " [Ref]";
    }
};
