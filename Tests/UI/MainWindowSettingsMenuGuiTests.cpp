// The gear button's settings menu in the composed window, chosen with the mouse: an export
// format that is stored and ticked the next time, a user theme that re-colours the window,
// the rulers, the scroll-sensitivity call-out that changes wheel scrolling at once and after
// a reopen, and the library doctor's entry.
#include "Controllers/SampleBrowserController.h"
#include "Support/AudioFixtures.h"
#include "Support/WindowDriver.h"
#include "UI/AppSettings.h"
#include "UI/MainComponent.h"
#include "UI/SettingsPanel.h"
#include "UI/ThemeManager.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
std::vector<WindowDriver::MenuItem> openGear (WindowDriver& ui)
{
    auto* strip = ui.main().getSettingsPanel();
    EXPECT_NE (strip, nullptr);
    return ui.openMenu ([&] { ui.click (strip->gearButton); });
}

bool choose (WindowDriver& ui, const juce::StringArray& path)
{
    if (openGear (ui).empty())
        return false;
    return ui.chooseMenuPath (path);
}
} // namespace

TEST (UIMainWindowSettingsMenuGui, ExportFormatIsStoredAndTickedNextTime)
{
    WindowDriver ui { { 1200, 900 } };
    ASSERT_TRUE (choose (ui, { "Bit Depth", "24-bit" }));
    {
        AppSettings stored;
        EXPECT_EQ (stored.read().exportBitDepth, 24);
    }

    ASSERT_FALSE (openGear (ui).empty());
    ASSERT_TRUE (ui.chooseMenuPath ({ "Bit Depth" }));
    ASSERT_TRUE (ui.waitUntil ([] { return WindowDriver::findMenuItem ("24-bit").has_value(); }));
    EXPECT_TRUE (WindowDriver::findMenuItem ("24-bit")->ticked);
    EXPECT_FALSE (WindowDriver::findMenuItem ("Original")->ticked);
    WindowDriver::dismissMenus();

    // Survives a restart.
    ui.reopen();
    ASSERT_TRUE (choose (ui, { "Channels", "Mono" }));
    AppSettings stored;
    EXPECT_EQ (stored.read().exportBitDepth, 24);
    EXPECT_EQ (stored.read().exportChannels, 1);
}

TEST (UIMainWindowSettingsMenuGui, AUserThemeRecoloursTheWindowAndLightBringsItBack)
{
    {
        // A saved user theme with a dark background.
        ThemeManager themes;
        for (int i = 0; i < (int) ThemeManager::roles().size(); ++i)
            if (ThemeManager::roles()[(size_t) i].key == "bg")
                themes.setRole (i, juce::Colour (0xff101820));
        ASSERT_TRUE (themes.saveAs ("Night"));
    }
    WindowDriver ui { { 1200, 900 } };
    auto& main = ui.main();
    const auto probe = juce::Point<int> (main.getWidth() - 5, main.getHeight() - 5);
    const auto light = WindowDriver::pixelAt (main, probe);

    ASSERT_TRUE (choose (ui, { "Theme (Light)", "Night" }));
    EXPECT_TRUE (ui.waitUntil ([&] { return WindowDriver::pixelAt (main, probe) != light; }))
        << WindowDriver::pixelAt (main, probe).toDisplayString (true);
    EXPECT_EQ (main.getThemeManager().name, "Night");

    ASSERT_TRUE (choose (ui, { "Theme (Night)", "Light" }));
    EXPECT_TRUE (ui.waitUntil ([&] { return WindowDriver::pixelAt (main, probe) == light; }));
}

TEST (UIMainWindowSettingsMenuGui, RulersMenuShowsAndHidesTheSamplesRuler)
{
    WindowDriver ui { { 1200, 900 } };
    auto* samples = ui.main().getSamplesRuler();
    ASSERT_NE (samples, nullptr);
    EXPECT_FALSE (samples->isVisible());
    ASSERT_TRUE (choose (ui, { "Rulers", "Samples" }));
    EXPECT_TRUE (ui.waitUntil ([&] { return samples->isVisible(); }));
    ASSERT_TRUE (choose (ui, { "Rulers", "Samples" }));
    EXPECT_TRUE (ui.waitUntil ([&] { return ! samples->isVisible(); }));
}

TEST (UIMainWindowSettingsMenuGui, ScrollSensitivityCalloutChangesWheelScrollingNowAndAfterAReopen)
{
    SampleTableListBox::sScrollSensitivity = 1.0f;
    WindowDriver ui { { 1200, 900 } };
    // A call-out closes itself whenever the application is not in front, which on a bare
    // X server can happen at any moment: the user would open it again, and so do we.
    double dragged = 0.0;
    for (int attempt = 0; attempt < 3 && dragged <= 2.5; ++attempt)
    {
        ASSERT_TRUE (WindowDriver::bringToFront (ui.window()));
        ASSERT_TRUE (choose (ui, { "Scroll Sensitivity..." }));
        juce::Component::SafePointer<juce::Slider> slider;
        ASSERT_TRUE (ui.waitUntil ([&]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && slider == nullptr; ++i)
                slider = WindowDriver::find<juce::Slider> (*juce::Desktop::getInstance().getComponent (i), [] (juce::Slider& s)
                                                           { return s.isShowing() && s.getMaximum() == 3.0; });
            return slider != nullptr;
        }));
        if (attempt == 0)
            EXPECT_DOUBLE_EQ (slider->getValue(), 1.0);

        // Drag the thumb to the far right end of the track.
        const auto track = slider->getLocalBounds().withTrimmedRight (60);
        const auto thumbX = (int) slider->getPositionOfValue (slider->getValue());
        ui.drag (*slider, { thumbX, track.getCentreY() }, { track.getRight() + 20, track.getCentreY() });
        if (slider != nullptr)
            dragged = slider->getValue();
        WindowDriver::dismissMenus();
        ui.key (juce::KeyPress::escapeKey);
    }
    EXPECT_GT (dragged, 2.5);
    const float chosen = SampleTableListBox::sScrollSensitivity;
    EXPECT_FLOAT_EQ (chosen, (float) dragged);
    {
        // Stored at once, before any save of the window's keys.
        AppSettings stored;
        EXPECT_NEAR (stored.read().scrollSensitivity, chosen, 1.0e-6);
    }

    SampleTableListBox::sScrollSensitivity = 1.0f;
    ui.reopen();
    EXPECT_FLOAT_EQ (SampleTableListBox::sScrollSensitivity, chosen);
    SampleTableListBox::sScrollSensitivity = 1.0f;
}

TEST (UIMainWindowSettingsMenuGui, LibraryDoctorEntryOpensTheDoctorWindow)
{
    WindowDriver ui { { 1200, 900 } };
    ASSERT_TRUE (choose (ui, { "Library Doctor..." }));
    ASSERT_TRUE (ui.waitUntil ([&] { return ui.main().getLibraryDoctorWindow() != nullptr; }));
    EXPECT_TRUE (ui.main().getLibraryDoctorWindow()->isShowing());
    ui.main().getLibraryDoctorWindow()->closeButtonPressed();
}
