// The peak files of samples the library no longer has are deleted; those of present
// samples and files that are not peak files stay.
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/TestSupport.h"
#include "Waveform/PeakFileSweep.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (WaveformPeakFileSweep, RemovedSamplesLoseTheirPeakFiles)
{
    DatabaseManager database (freshDatabaseFile());
    const auto peaks = makeTempFolder ("peak-sweep");
    database.insertSampleBatch ({ "/tmp/sweep/a.wav", "/tmp/sweep/b.wav" });
    // The ids name the peak files, and b's is read now because its row is removed before the last
    // checks.
    const int a = *database.getSampleIdByFilepath ("/tmp/sweep/a.wav");
    const int b = *database.getSampleIdByFilepath ("/tmp/sweep/b.wav");
    for (const int id : { a, b })
        peaks.getChildFile (juce::String (id) + ".vhpk").replaceWithText ("peaks");
    // Each of these two strangers breaks one half of the naming rule: this one has the extension
    // but no number, the next a number but another extension.
    peaks.getChildFile ("notes.vhpk").replaceWithText ("not a sample's");
    peaks.getChildFile ("999.txt").replaceWithText ("not a peak file");

    // While both samples are present nothing is deleted, and the strangers are not counted.
    EXPECT_EQ (PeakFileSweep::removeOrphans (database, peaks), 0);
    database.removeSample (b);
    // Only b's file has lost its row, so exactly one goes.
    EXPECT_EQ (PeakFileSweep::removeOrphans (database, peaks), 1);
    EXPECT_TRUE (peaks.getChildFile (juce::String (a) + ".vhpk").existsAsFile());
    EXPECT_FALSE (peaks.getChildFile (juce::String (b) + ".vhpk").exists());
    EXPECT_TRUE (peaks.getChildFile ("notes.vhpk").existsAsFile());
    EXPECT_TRUE (peaks.getChildFile ("999.txt").existsAsFile());
}
