// The main window's generator helper: whatever the helper does, closing the window ends it.
#include "Controllers/GeneratorHelperBridge.h"
#include "Support/StandInHelper.h"
#include "Support/WindowDriver.h"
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
