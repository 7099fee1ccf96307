// The theme editor panel alone: window sizes, layout, button states and the resets.
#include "UI/ThemeEditorPanel.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
// A theme manager over its own folder, active for the test.
struct EditorFixture
{
    // The manager is declared before the panel that takes it, so it is built first and destroyed
    // last. Each fixture has its own folder, so no theme saved by one test appears in another.
    EditorFixture() : themes (makeTempFolder ("themes")), panel (themes) {}
    ThemeManager themes;
    ThemeEditorPanel panel;
};
} // namespace

TEST (UIThemeEditor, WindowHeightFollowsTheMainWindow)
{
    // The height is the main window's less 80, kept between 320 and 720: 399 gives 319 and is
    // raised to 320, 799 gives 719 and passes, 1000 gives 920 and is cut to 720.
    EXPECT_EQ (ThemeEditorPanel::windowHeightFor (300), 320);
    EXPECT_EQ (ThemeEditorPanel::windowHeightFor (399), 320);
    EXPECT_EQ (ThemeEditorPanel::windowHeightFor (400), 320);
    EXPECT_EQ (ThemeEditorPanel::windowHeightFor (600), 520);
    EXPECT_EQ (ThemeEditorPanel::windowHeightFor (799), 719);
    EXPECT_EQ (ThemeEditorPanel::windowHeightFor (1000), 720);
    EXPECT_EQ (ThemeEditorPanel::windowWidth, 400);
}

TEST (UIThemeEditor, LaysOutHeaderRowsAndButtons)
{
    EditorFixture f;
    f.panel.setSize (400, 520);
    // Inner area 376 x 496: buttons (376 - 18) / 4 = 89 wide with gaps of 6, 28 high.
    EXPECT_EQ (f.panel.getCloseButton().getBounds(), juce::Rectangle<int> (358, 12, 30, 30));
    EXPECT_EQ (f.panel.getSaveButton().getBounds(), juce::Rectangle<int> (12, 480, 89, 28));
    EXPECT_EQ (f.panel.getSaveAsButton().getBounds(), juce::Rectangle<int> (107, 480, 89, 28));
    EXPECT_EQ (f.panel.getDeleteButton().getBounds(), juce::Rectangle<int> (202, 480, 89, 28));
    // Four buttons of 89 and three gaps of 6 take 374 of the 376 pixels. The last button absorbs
    // the other 2, so its right edge meets the inner edge at 388, as the close button's does.
    EXPECT_EQ (f.panel.getResetAllButton().getBounds(), juce::Rectangle<int> (297, 480, 91, 28));
    // The list begins 4 px below the close button, which ends at 42, and stops 4 px above the
    // buttons at 480.
    EXPECT_EQ (f.panel.getViewport().getBounds(), juce::Rectangle<int> (12, 46, 376, 430));

    auto* content = f.panel.getViewport().getViewedComponent();
    ASSERT_NE (content, nullptr);
    // 570 for the rows plus 78 for the headers is more than the viewport's 430, so the list
    // scrolls.
    EXPECT_EQ (content->getHeight(), 648) << "19 rows of 30 and 3 group headers of 26";
    // "Background" is the first role, under the "General" header.
    EXPECT_EQ (f.panel.getRoleRow (0)->getY(), 26);
    // Swatches sit 12 px from the right edge, 56 wide.
    const auto* row = f.panel.getRoleRow (0);
    EXPECT_EQ (row->swatchBounds(), juce::Rectangle<int> (row->getWidth() - 68, 4, 56, 22));
}

TEST (UIThemeEditor, ButtonStatesAndHeaderFollowTheTheme)
{
    EditorFixture f;
    EXPECT_EQ (f.panel.getHeaderText(), "Theme: Light");
    EXPECT_FALSE (f.panel.getSaveButton().isEnabled());
    EXPECT_FALSE (f.panel.getDeleteButton().isEnabled());
    EXPECT_TRUE (f.panel.getSaveAsButton().isEnabled());

    // The test changes the manager behind the panel's back, so refresh() has to follow before the
    // header and the buttons are read.
    f.themes.setRole (0, juce::Colours::red);
    f.panel.refresh();
    EXPECT_EQ (f.panel.getHeaderText(), "Theme: Light *");
    EXPECT_FALSE (f.panel.getSaveButton().isEnabled()) << "the built-in theme is never saved over";

    ASSERT_TRUE (f.themes.saveAs ("Dusk"));
    // Saving made Dusk the current theme with nothing unsaved, so another change is needed to
    // bring the star back.
    f.themes.setRole (1, juce::Colours::blue);
    f.panel.refresh();
    EXPECT_EQ (f.panel.getHeaderText(), "Theme: Dusk *");
    EXPECT_TRUE (f.panel.getSaveButton().isEnabled());
    EXPECT_TRUE (f.panel.getDeleteButton().isEnabled());
    EXPECT_EQ (f.panel.getSaveButton().findColour (juce::TextButton::buttonColourId), f.themes.palette.snow);
}

TEST (UIThemeEditor, ResetAllMarksOnlyUserThemesModified)
{
    EditorFixture f;
    int changes = 0;
    f.panel.onThemeChanged = [&] { ++changes; };

    f.themes.selectBuiltin();
    // Calling onClick directly runs the handler at once, without a message loop.
    f.panel.getResetAllButton().onClick();
    EXPECT_EQ (f.panel.getHeaderText(), "Theme: Light");
    // The callback fires even though the built-in theme already had its base values.
    EXPECT_EQ (changes, 1);

    // The red border is saved as part of Dusk. Reset all goes back to the base value and not to
    // the saved one, so the theme then differs from its file and gets the star.
    f.themes.setRole (3, juce::Colours::red);
    ASSERT_TRUE (f.themes.saveAs ("Dusk"));
    f.panel.getResetAllButton().onClick();
    EXPECT_EQ (f.panel.getHeaderText(), "Theme: Dusk *");
    EXPECT_EQ (f.themes.palette.border, ThemeManager::baseValue (3));
    EXPECT_EQ (changes, 2);
}

TEST (UIThemeEditor, SwatchTextContrastsWithItsColour)
{
    EditorFixture f;
    f.panel.setSize (400, 720);
    // pureBlack (000000) is role 7, bg (F9F9F9) role 0.
    // Pixels of the swatch's middle band (the hex text) that are lighter or darker than
    // anything but the text could make them.
    auto textPixels = [&] (int role, bool light)
    {
        // The swatch is trimmed by 4 px at the sides and 6 px at top and bottom, from 56 x 22 to
        // 48 x 10, which keeps its edge out of the count.
        auto* row = f.panel.getRoleRow (role);
        const auto swatch = row->swatchBounds().reduced (4, 6);
        const auto image = row->createComponentSnapshot (swatch);
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const float b = image.getPixelAt (x, y).getPerceivedBrightness();
                // On black only light text can exceed 0.6, and on F9F9F9 only dark text can fall
                // below 0.5. The gap between the limits leaves out the middle tones of smoothed
                // glyph edges.
                count += (light ? b > 0.6f : b < 0.5f) ? 1 : 0;
            }
        return count;
    };
    // Any count above zero will do, since the exact number depends on the font.
    EXPECT_GT (textPixels (7, true), 0) << "white text on black";
    EXPECT_GT (textPixels (0, false), 0) << "black text on F9F9F9";
}
