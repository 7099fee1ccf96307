#include "Database/DatabaseTestSupport.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

namespace
{
using namespace velto::test;

int enrolOne (DatabaseManager& database, const juce::File& file)
{
    EXPECT_EQ (database.insertSampleBatch ({ file.getFullPathName() }), 1);
    for (auto& [id, path] : database.getFilesNeedingRmsBackfill (0))
        if (path == file.getFullPathName())
            return id;
    return -1;
}
} // namespace

// Without a sound card the device stays closed; the road of one selection still runs.
TEST (UIMainComponentAudition, TheWindowAuditionsAnalysesRecordsAndBackFillsLevels)
{
    {
        juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
        props.setValue ("reverseSticky", false);
        // The start-up browse would otherwise load the first row, which may be the sample
        // this test auditions itself.
        props.setValue ("autoLoadOnStartup", false);
        props.setValue ("verticalCalibrationOffset", 1.5);
        ASSERT_TRUE (props.save());
    }

    const auto folder = makeTempFolder ("window-audition");
    const auto levelless = folder.getChildFile ("levelless.wav");
    ASSERT_TRUE (writeMono (levelless, sine (440.0, 0.3, 44100.0)));
    int levellessId = -1;
    {
        DatabaseManager database (AppPaths::databaseFile());
        levellessId = enrolOne (database, levelless);
    }
    ASSERT_GE (levellessId, 0);

    auto main = std::make_unique<MainComponent>();
    auto& database = main->getDatabase();
    auto* active = main->getActiveSample();
    ASSERT_NE (active, nullptr);
    ASSERT_NE (main->getAuditionCoordinator(), nullptr);
    EXPECT_FALSE (active->reverseSticky);
    EXPECT_FLOAT_EQ (active->verticalCalibration, 1.5f);
    ASSERT_TRUE (active->getAnalysisPool);
    EXPECT_NE (active->getAnalysisPool(), nullptr); // library levels go to the analysis pool

    // The back-fill started with the window.
    ASSERT_TRUE (pumpUntil ([&] { return database.getSampleFullRecord (levellessId)->rmsPeak > 0.0f; }, 8000));
    EXPECT_NEAR (database.getSampleFullRecord (levellessId)->rmsPeak, 0.3536f, 0.002f);

    const auto clicks = folder.getChildFile ("clicks.wav");
    ASSERT_TRUE (writeMono (clicks, clickTrain (120.0, 2.0, 44100.0)));
    const int clicksId = enrolOne (database, clicks);
    const auto record = database.getSampleFullRecord (clicksId);
    ASSERT_TRUE (record.has_value());

    main->getAuditionCoordinator()->audition (*record, true);
    EXPECT_EQ (active->currentSampleId, clicksId);
    EXPECT_EQ (main->getAudioEngine().getCurrentFilePath(), clicks.getFullPathName());

    // The loaded hook started the analysis of the new sample.
    ASSERT_TRUE (pumpUntil ([&] { return active->transients.size() == 4; }, 8000));
    RawDatabase raw (AppPaths::databaseFile());
    ASSERT_TRUE (pumpUntil ([&] { return raw.value ("SELECT COUNT(*) FROM AUDITION_HISTORY WHERE SAMPLE_ID = " + std::to_string (clicksId) + ";") == "1"; }));

    main->timerCallback(); // transport sync with MIDI off: nothing to send, nothing to fail

    active->verticalCalibration = 2.5f;
    active->reverseSticky = true;
    main.reset();

    juce::PropertiesFile saved (AppPaths::settingsFile(), AppSettings::makeOptions());
    EXPECT_DOUBLE_EQ (saved.getDoubleValue ("verticalCalibrationOffset"), 2.5);
    EXPECT_TRUE (saved.getBoolValue ("reverseSticky"));
}
