// The main window's generator helper: whatever the helper does, closing the window ends it.
#include "Controllers/GeneratorHelperBridge.h"
#include "Support/AudioFixtures.h"
#include "Support/StandInHelper.h"
#include "Support/WindowDriver.h"
#include "UI/AppSettings.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (UIMainWindowVariationsGui, ClosingTheWindowEndsAHelperThatIgnoresShutdown)
{
    VELTO_REQUIRE_PYTHON();
    const auto log = makeTempFolder ("window-helper").getChildFile ("helper.log");
    ScopedEnvironment environment ({ { "VELTO_STANDIN_MODE", "ignore_shutdown" },
                                     { "VELTO_STANDIN_LOG", log.getFullPathName() } });

    WindowDriver driver;
    auto* bridge = driver.main().getGeneratorBridge();
    ASSERT_NE (bridge, nullptr);
    configureStandIn (*bridge);
    ASSERT_TRUE (bridge->start().wasOk());
    ASSERT_TRUE (pumpUntil ([&] { return bridge->getState() == GeneratorHelperBridge::ready; }, 15000));
    const int pid = bridge->getChildProcessId();

    const auto began = juce::Time::getMillisecondCounterHiRes();
    driver.close();
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - began;

    EXPECT_LT (tookMs, MainComponent::backgroundWaitLimitMs);
    EXPECT_TRUE (processGone (pid));
    EXPECT_TRUE (childProcesses().empty());
    EXPECT_TRUE (readLogLines (log).contains ("sigterm"));
}

namespace
{
// Generator settings in this run's settings file, removed again afterwards.
struct ScopedGeneratorSettings
{
    ScopedGeneratorSettings (std::initializer_list<std::pair<const char*, juce::String>> values)
    {
        for (auto& [key, value] : values)
        {
            settings.getFile()->setValue (key, value);
            keys.add (key);
        }
        settings.getFile()->saveIfNeeded();
    }
    ~ScopedGeneratorSettings()
    {
        for (auto& key : keys)
            settings.getFile()->removeValue (key);
        settings.getFile()->saveIfNeeded();
    }
    AppSettings settings;
    juce::StringArray keys;
};
} // namespace

TEST (UIMainWindowVariationsGui, WithoutAHelperCreateVariationSaysSoAndDoesNothing)
{
    WindowDriver driver;
    auto& main = driver.main();
    EXPECT_FALSE (main.isGeneratorHelperConfigured());

    // What the sample menus' "Create Variation..." asks first.
    EXPECT_FALSE (main.ensureGeneratorHelperAvailable());
    auto* alert = driver.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Create Variation Unavailable");
    EXPECT_TRUE (alert->getDescription().contains ("Create Variation requires the Velto generator helper (Python). See the Setup Guide."));
    EXPECT_TRUE (driver.pressAlertButton ("OK"));
    EXPECT_TRUE (pumpUntil ([] { return WindowDriver::currentAlert() == nullptr; }));

    // A request goes no further either.
    ASSERT_NE (main.getVariationController(), nullptr);
    EXPECT_FALSE (main.getVariationController()->requestVariation (1, {}));
    ASSERT_NE (driver.waitForAlert(), nullptr);
    EXPECT_TRUE (driver.pressAlertButton ("OK"));
    EXPECT_FALSE (main.isVariationBusy());
    EXPECT_EQ (main.getGeneratorBridge()->getState(), GeneratorHelperBridge::stopped);
    EXPECT_TRUE (childProcesses().empty());
}

TEST (UIMainWindowVariationsGui, AHelperNamedInTheSettingsMakesVariationsOfALibrarySample)
{
    VELTO_REQUIRE_PYTHON();
    const auto folder = makeTempFolder ("window-variation");
    const auto exportFolder = folder.getChildFile ("Generated");
    exportFolder.createDirectory();
    const auto sample = folder.getChildFile ("Samples/Snare 02.wav");
    sample.getParentDirectory().createDirectory();
    writeMono (sample, sine (300.0, 0.5, 44100.0));

    ScopedGeneratorSettings settings ({ { "generatorHelperScript", standInHelperScript().getFullPathName() },
                                        { "generatorPython", systemPython().getFullPathName() },
                                        { "defaultExportFolder", exportFolder.getFullPathName() } });
    WindowDriver driver;
    auto& main = driver.main();
    EXPECT_TRUE (main.isGeneratorHelperConfigured());
    EXPECT_TRUE (main.ensureGeneratorHelperAvailable());
    pumpFor (100);
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);

    main.getDatabase().insertSampleBatch ({ sample.getFullPathName() });
    const int id = *main.getDatabase().getSampleIdByFilepath (sample.getFullPathName());
    auto* controller = main.getVariationController();
    VariationParams params;
    params.count = 2;
    ASSERT_TRUE (controller->requestVariation (id, params));
    EXPECT_TRUE (main.isVariationBusy());
    ASSERT_TRUE (pumpUntil ([&] { return ! main.isVariationBusy(); }, 20000));

    const auto made = exportFolder.findChildFiles (juce::File::findFiles, false, "Snare 02 - var *.wav");
    EXPECT_EQ (made.size(), 2);
    for (auto& file : made)
        EXPECT_TRUE (main.getDatabase().getSampleIdByFilepath (file.getFullPathName()).has_value());

    const int pid = main.getGeneratorBridge()->getChildProcessId();
    driver.close();
    EXPECT_TRUE (processGone (pid));
    EXPECT_TRUE (childProcesses().empty());
}
