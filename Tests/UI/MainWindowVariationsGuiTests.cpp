// The main window's generator helper: whatever the helper does, closing the window ends it.
#include "Controllers/GeneratorHelperBridge.h"
#include "Support/StandInHelper.h"
#include "Support/TestSupport.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

namespace
{
using namespace velto::test;

struct Window : juce::DocumentWindow
{
    explicit Window (MainComponent& content)
        : juce::DocumentWindow ("Velto", juce::Colours::white, juce::DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&content, true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }
};
} // namespace

TEST (UIMainWindowVariationsGui, ClosingTheWindowEndsAHelperThatIgnoresShutdown)
{
    VELTO_REQUIRE_PYTHON();
    const auto log = makeTempFolder ("window-helper").getChildFile ("helper.log");
    ScopedEnvironment environment ({ { "VELTO_STANDIN_MODE", "ignore_shutdown" },
                                     { "VELTO_STANDIN_LOG", log.getFullPathName() } });

    auto main = std::make_unique<MainComponent>();
    auto window = std::make_unique<Window> (*main);
    auto* bridge = main->getGeneratorBridge();
    ASSERT_NE (bridge, nullptr);
    configureStandIn (*bridge);
    ASSERT_TRUE (bridge->start().wasOk());
    ASSERT_TRUE (pumpUntil ([&] { return bridge->getState() == GeneratorHelperBridge::ready; }, 15000));
    const int pid = bridge->getChildProcessId();

    const auto began = juce::Time::getMillisecondCounterHiRes();
    window.reset();
    main.reset();
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - began;

    EXPECT_LT (tookMs, MainComponent::backgroundWaitLimitMs);
    EXPECT_TRUE (processGone (pid));
    EXPECT_TRUE (childProcesses().empty());
    EXPECT_TRUE (readLogLines (log).contains ("sigterm"));
}
