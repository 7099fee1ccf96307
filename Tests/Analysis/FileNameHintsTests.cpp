#include "Analysis/FileNameHints.h"

#include <gtest/gtest.h>

TEST (AnalysisFileNameHints, TempoFromTheName)
{
    struct Case
    {
        const char* name;
        int expected;
    };
    const Case cases[] = {
        // Pass 1: digits followed by bpm, separators between allowed, 30..300.
        { "loop_128bpm", 128 },
        { "128_bpm_loop", 128 },
        { "128 - bpm", 128 },
        { "loop_1280bpm", 0 }, // four digits
        { "loop_25bpm", 0 },   // below 30
        { "loop_320bpm", 0 },  // above 300
        { "loop_45bpm", 45 },
        { "loop_300bpm", 300 },
        { "loop_30bpm", 30 },
        { "12bp", 0 },                 // fewer than three characters left
        { "x_1280bpm_90bpm", 90 },     // scanning goes on after a rejected run
        { "drums_95_loop_140bpm", 140 }, // pass 1 is tried before pass 3
        // Pass 2: leading number followed by a separator, 60..200.
        { "120 drums", 120 },
        { "120drums", 0 },
        { "99", 0 }, // all digits
        { "59_drums", 0 },
        { "200_drums", 200 },
        { "201_drums", 0 },
        // Pass 3: number between separators, 60..200; a run reaching the end stops.
        { "drums_95_loop", 95 },
        { "drums_95", 0 },
        { "drums_45_loop", 0 },
        { "kick_01_hard", 0 },
        { "a_60_b", 60 },
        { "a_59_b", 0 },
        { "a__95-b", 95 },      // an empty run moves on by one
        { "a_01_", 0 },         // "_" after 01 starts a test whose empty run reaches the end
        { "a_1234_95_b", 95 },  // a long run is skipped, its end separator tested next
        { "a_95", 0 },
        { "", 0 },
        { "Loop_128BPM", 128 }, // upper case folds
        { "loop_\xd9\xa1\xd9\xa2\xd9\xa0" "bpm", 0 }, // other scripts' digits are not digits
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseNameBpm (juce::String::fromUTF8 (c.name)), c.expected) << c.name;
}

TEST (AnalysisFileNameHints, KeyFromTheName)
{
    struct Case
    {
        const char* name;
        int expected;
    };
    const Case cases[] = {
        { "bass_c#m_120", 1 },
        { "lead_amin", 9 },
        { "synth_bbm", 10 },
        { "pad_fmaj7", -1 }, // does not end in maj
        { "i_am_here", 9 },
        { "drum_loop_dm", 2 },
        { "am", 9 },
        { "amaj", 9 },
        { "a", 9 },
        { "loop_c", 0 },
        { "loop_b_e", 11 }, // first matching token wins
        { "eb-pad", 3 },
        { "db gb ab", 1 },
        { "gb", 6 },
        { "ab", 8 },
        { "f#", 6 },
        { "a#min", 10 },
        { "g#m", 8 },
        { "x__m_", -1 }, // empty tokens and "m" alone match nothing
        { "kick_hard", -1 },
        { "", -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseNameKey (juce::String::fromUTF8 (c.name)), c.expected) << c.name;
}

TEST (AnalysisFileNameHints, PercussiveAndOneShotFlags)
{
    struct Case
    {
        const char* hintText;
        bool percussive;
        bool oneShot;
    };
    const Case cases[] = {
        { "kick_loop.wav /samples", true, false },  // loop keeps it from one-shot
        { "kick_01.wav /samples", true, true },
        { "that_pad.wav /samples", true, true },     // hat inside that
        { "kick_128bpm.wav /samples", true, false }, // bpm likewise
        { "pad_c.wav /samples", false, false },
        { "pad_c.wav /samples/oneshots", false, true },
        { "piano_stab.wav /x", false, true },
        { "lead_shot.wav /x", false, true },
        { "custom_lead.wav /x", true, true },        // tom inside custom
        { "synth.wav /samples/kit", false, false },  // "/kit/" needs the slash after it
        { "synth.wav /samples/kit/a", true, true },
        { "texture_loop.wav /x", true, false },
        { "pad.wav /x/shots/y", false, true },
        { "KICK_01.WAV /SAMPLES", true, true }, // upper case folds
    };

    for (const auto& c : cases)
    {
        const auto hints = classifyNameHints (c.hintText);
        EXPECT_EQ (hints.percussiveByName, c.percussive) << c.hintText;
        EXPECT_EQ (hints.oneShotByName, c.oneShot) << c.hintText;
    }
}

TEST (AnalysisFileNameHints, HintTextIsLowerCasedNameBlankAndFolder)
{
    EXPECT_EQ (makeNameHintText (juce::File ("/Samples/Drums/Kit 2/Kick_01.wav")),
               "kick_01.wav /samples/drums/kit 2");

    const auto loop = classifyNameHints (makeNameHintText (juce::File ("/Samples/Kick_loop.wav")));
    EXPECT_TRUE (loop.percussiveByName);
    EXPECT_FALSE (loop.oneShotByName);

    const auto hit = classifyNameHints (makeNameHintText (juce::File ("/Samples/Kick_01.wav")));
    EXPECT_TRUE (hit.percussiveByName);
    EXPECT_TRUE (hit.oneShotByName);
}

TEST (AnalysisFileNameHints, WordPathStartsAtTheFolderTheUserAdded)
{
    struct Case
    {
        const char* path;
        juce::StringArray folders;
        const char* expected;
    };
    const Case cases[] = {
        { "/home/tommy/Samples/Drums/Kick 01.wav", { "/home/tommy/Samples" }, "/Samples/Drums/Kick 01.wav" },
        { "/home/tommy/Samples/Drums/Kick 01.wav", { "/home/tommy/Samples/" }, "/Samples/Drums/Kick 01.wav" },
        // The outermost folder holding the file decides, whatever the order.
        { "/home/tommy/Samples/Drums/Kick 01.wav", { "/home/tommy/Samples/Drums", "/home/tommy/Samples" },
          "/Samples/Drums/Kick 01.wav" },
        // A file added alone brings its own folder's name.
        { "/mnt/hitachi/Keys/Rhodes.wav", { "/mnt/hitachi/Keys/Rhodes.wav" }, "/Keys/Rhodes.wav" },
        // Folders that only share the start of a name hold nothing.
        { "/home/tommy/Samples/Drums/Kick 01.wav", { "/home/tommy/Sam", "/home/tommy/Samples/Drums/Kick" },
          "/home/tommy/Samples/Drums/Kick 01.wav" },
        { "/Samples/Kick 01.wav", { "/Samples" }, "/Samples/Kick 01.wav" },
        { "/Samples/Kick 01.wav", { "/" }, "/Samples/Kick 01.wav" },
        { "/home/tommy/Kick 01.wav", {}, "/home/tommy/Kick 01.wav" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (wordPath (c.path, c.folders), c.expected) << c.path << " under " << c.folders.joinIntoString (", ");

    EXPECT_EQ (makeNameHintText (juce::String ("/Samples/Drums/Kick_01.wav")), "kick_01.wav /samples/drums");
}
