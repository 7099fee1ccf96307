#pragma once

#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseManager.h"
#include "Support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace velto::test
{
// A small library for the doctor in `folder`: a duplicate pair ("dup a.wav", "dup b.wav"),
// a missing file ("gone.wav") and a plain file, enrolled and analysed in that order.
// Returns the four paths.
inline std::vector<juce::String> writeDoctorLibrary (const juce::File& folder, DatabaseManager& database)
{
    const auto a = folder.getChildFile ("dup a.wav");
    EXPECT_TRUE (writeMono (a, sine (330.0, 0.2, 22050.0), { 22050.0 }));
    EXPECT_TRUE (a.copyFileTo (folder.getChildFile ("dup b.wav")));
    EXPECT_TRUE (writeMono (folder.getChildFile ("plain.wav"), sine (550.0, 0.3, 22050.0), { 22050.0 }));
    std::vector<juce::String> paths { a.getFullPathName(), folder.getChildFile ("dup b.wav").getFullPathName(),
                                      folder.getChildFile ("gone.wav").getFullPathName(),
                                      folder.getChildFile ("plain.wav").getFullPathName() };
    database.insertSampleBatch (paths);
    std::vector<ProcessedAudio> batch;
    for (const auto& p : paths)
    {
        ProcessedAudio r;
        r.id = *database.getSampleIdByFilepath (p);
        r.durMs = 200;
        r.keyInt = 3;
        r.category = 1;
        batch.push_back (r);
    }
    database.saveAnalysisBatch (batch);
    return paths;
}
} // namespace velto::test
