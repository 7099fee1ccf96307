/*
 * Builds a small sample library on disk and in a database, all within the constructor. The audio
 * files are written first, then their folders and paths go into the database, which gives each
 * file an id. Those ids are read back into a map keyed by file stem, and only then can the
 * analysis results and the tag be saved, since both are stored by id. The lookups afterwards
 * translate between stems and ids through that map.
 */
#pragma once

#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseManager.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <map>
#include <memory>

namespace velto::test
{
// A small library of real WAV files for stack tests, in two folders:
//   Drums/ kick_1..3.wav (category 1, one-shots), snare_1..3.wav (category 2, one-shots;
//          snare_3 tagged "dusty")
//   Keys/  pad_1..2.wav (category 8, two-bar loops at 120 BPM)
// The library database sits beside them; both folders are registered and active.
struct StackFixtureLibrary
{
    StackFixtureLibrary()
    {
        drums.createDirectory();
        keys.createDirectory();
        const double rate = 22050.0;
        juce::StringArray paths;
        for (int i = 1; i <= 3; ++i)
        {
            for (const char* kind : { "kick", "snare" })
            {
                const auto file = drums.getChildFile (juce::String (kind) + "_" + juce::String (i) + ".wav");
                writeMono (file, sine (kind[0] == 'k' ? 60.0 : 200.0, 0.2, rate), { rate });
                paths.add (file.getFullPathName());
            }
        }
        // The pads get different pitches, 220 Hz for pad_1 and 440 Hz for pad_2.
        for (int i = 1; i <= 2; ++i)
        {
            const auto file = keys.getChildFile ("pad_" + juce::String (i) + ".wav");
            writeMono (file, sine (220.0 * i, 4.0, rate, 0.3f), { rate });
            paths.add (file.getFullPathName());
        }

        database = std::make_unique<DatabaseManager> (root.getChildFile ("library.db"));
        database->folders.create ({ drums.getFullPathName(), keys.getFullPathName() });
        database->insertSampleBatch (std::vector<juce::String> (paths.begin(), paths.end()));
        // The stem is the key, so no two files may share one, even across the two folders.
        for (const auto& info : database->getAllFilePaths (0, 0))
            ids[juce::File (info.path).getFileNameWithoutExtension()] = info.id;

        std::vector<ProcessedAudio> batch;
        for (const auto& [name, id] : ids)
        {
            ProcessedAudio r;
            r.id = id;
            const bool pad = name.startsWith ("pad");
            r.isLoop = pad ? 1 : 0;
            r.bpmInt = pad ? 120 : 0;
            // Agrees with the lengths written above: 4.0 s at 120 BPM is 8 beats, two bars of
            // four.
            r.durMs = pad ? 4000 : 200;
            r.category = (int8_t) (pad ? 8 : (name.startsWith ("kick") ? 1 : 2));
            batch.push_back (r);
        }
        database->saveAnalysisBatch (batch);
        database->setTags (ids["snare_3"], "dusty");
    }

    // An unknown stem throws std::out_of_range.
    int id (const juce::String& stem) const { return ids.at (stem); }
    // Searches by value; an id outside the fixture gives an empty string.
    juce::String stemOf (int sampleId) const
    {
        for (const auto& [name, value] : ids)
            if (value == sampleId)
                return name;
        return {};
    }

    // Members are initialised in this order before the constructor body runs, so root must stay
    // ahead of the two folders made from it.
    juce::File root = makeTempFolder ("stacks");
    juce::File drums = root.getChildFile ("Drums");
    juce::File keys = root.getChildFile ("Keys");
    std::unique_ptr<DatabaseManager> database;
    std::map<juce::String, int> ids;
};
} // namespace velto::test
