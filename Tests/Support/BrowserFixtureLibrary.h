#pragma once

#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseManager.h"
#include "Support/TestSupport.h"

#include <map>
#include <vector>

namespace velto::test
{
// A generated library for browser tests, written through the database's own enrolment
// and analysis storage: `size` samples, the first 250 in folder "/fixture/P250", the rest
// spread over "/fixture/Pack0".."Pack9"; names "kick_0000.wav", "snare_0001.wav",
// "hat_0002.wav", ... by index modulo 3. Every third sample is a loop; one-shots last
// 500..4500 ms; every seventh has a zero spectral centroid (not shown on the map).
struct BrowserFixtureLibrary
{
    explicit BrowserFixtureLibrary (int size = 3000)
        : database (makeTempFolder ("browser").getChildFile ("library.db"))
    {
        std::vector<juce::String> paths;
        for (int i = 0; i < size; ++i)
            paths.push_back (pathFor (i));
        inserted = database.insertSampleBatch (paths);

        for (const auto& info : database.getAllFilePaths (0, 0))
            idByPath[info.path] = info.id;

        std::vector<ProcessedAudio> batch;
        for (int i = 0; i < size; ++i)
        {
            ProcessedAudio r;
            r.id = idByPath[pathFor (i)];
            r.isLoop = (uint8_t) (i % 3 == 0 ? 1 : 0);
            r.durMs = 500 + (i % 5) * 1000;
            r.bpmInt = r.isLoop ? 90 + i % 60 : 0;
            r.keyInt = i % 12;
            r.category = (int8_t) (1 + i % 10);
            for (size_t k = 0; k < r.peaks.size(); ++k)
                r.peaks[k] = (uint8_t) ((k * 7 + (size_t) i) & 0xff);
            r.features.centroid = i % 7 == 0 ? 0.0f : 100.0f + (float) i;
            r.features.noisiness = (float) (i % 100) / 100.0f;
            batch.push_back (r);
        }
        analysed = database.saveAnalysisBatch (batch);
    }

    static juce::String pathFor (int i)
    {
        static const char* kinds[] = { "kick", "snare", "hat" };
        const juce::String folder = i < 250 ? juce::String ("/fixture/P250") : "/fixture/Pack" + juce::String (i % 10);
        return folder + "/" + kinds[i % 3] + "_" + juce::String (i).paddedLeft ('0', 4) + ".wav";
    }

    int idOf (int i) { return idByPath[pathFor (i)]; }

    DatabaseManager database;
    std::map<juce::String, int> idByPath;
    int inserted = 0;
    bool analysed = false;
};
} // namespace velto::test
