// The shared window driver against today's window: typing, a popup menu picked by its
// text, a setting that survives a reopen, a slider dragged, an alert answered.
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (UIWindowDriverGui, TypesPicksMenuItemsAndKeepsTheChoiceAcrossAReopen)
{
    WindowDriver ui;
    auto& search = ui.main().getSearchBox();
    ui.typeInto (search, "Kick 09");
    EXPECT_EQ (ui.main().getSearchText(), "Kick 09");

    // The reference serves only until the reopen below; after it the button is looked up again.
    auto& shuffle = ui.main().getFileBrowser()->shuffleButton;
    ui.rightClick (shuffle);
    const auto items = ui.waitForMenu();
    // Stops the test here on a wrong count, since items[0] is read next.
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0].text, "Random on Startup");
    // The test needs the setting to be on at the start: choosing the item switches it off, and the
    // unticked state is what must survive the reopen.
    EXPECT_TRUE (items[0].ticked);
    EXPECT_TRUE (items[0].enabled);
    ASSERT_TRUE (ui.chooseMenuItem ("Random on Startup"));
    EXPECT_TRUE (ui.waitUntil ([] { return ! WindowDriver::isMenuShowing(); }));
    ui.snapshot ("after-menu");

    ui.reopen();
    ui.rightClick (ui.main().getFileBrowser()->shuffleButton);
    // The menu has to be showing before findMenuItem can look for the entry in it.
    ASSERT_FALSE (ui.waitForMenu().empty());
    const auto item = WindowDriver::findMenuItem ("Random on Startup");
    ASSERT_TRUE (item.has_value());
    EXPECT_FALSE (item->ticked);
    WindowDriver::dismissMenus();
    EXPECT_FALSE (WindowDriver::isMenuShowing());
}

TEST (UIWindowDriverGui, DragsASliderThumbAndAnswersAnAlert)
{
    WindowDriver ui;
    auto& slider = ui.main().getFileBrowser()->bpmSlider;
    ASSERT_TRUE (slider.isShowing());
    const double before = slider.getMinValue();
    // The drag must begin on the lower thumb, so its x comes from the slider's current minimum and
    // its y from half the height.
    const auto thumb = juce::Point<int> ((int) slider.getPositionOfValue (before), slider.getHeight() / 2);
    ui.drag (slider, thumb, thumb.translated (slider.getWidth() / 3, 0));
    EXPECT_GT (slider.getMinValue(), before);

    juce::String answer;
    int result = -1;
    // Not deleted here: the last argument of enterModalState makes JUCE delete the alert once it
    // is dismissed.
    auto* alert = new juce::AlertWindow ("Name", "Type a name", juce::MessageBoxIconType::NoIcon);
    alert->addTextEditor ("name", "old");
    alert->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    alert->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    alert->enterModalState (true, juce::ModalCallbackFunction::create ([&, alert] (int r)
                                                                     {
                                                                         result = r;
                                                                         // The text is read inside the callback, while the
                                                                         // alert still exists; after it the pointer must not
                                                                         // be used.
                                                                         answer = alert->getTextEditorContents ("name");
                                                                     }),
                            true);
    ASSERT_EQ (ui.waitForAlert(), alert);
    // The window behind a modal alert takes no clicks.
    ui.click (ui.main().getFileBrowser()->shuffleButton, {}, juce::ModifierKeys::rightButtonModifier);
    // The same right-click opens a menu in the test above, so no menu here means that the alert
    // held the click back.
    EXPECT_FALSE (WindowDriver::isMenuShowing());
    ui.typeInto (*alert->getTextEditor ("name"), "new name");
    ASSERT_TRUE (ui.pressAlertButton ("OK"));
    // The callback arrives through the message loop, and -1 is the result of neither button, so it
    // marks an alert still unanswered.
    ASSERT_TRUE (ui.waitUntil ([&] { return result != -1; }));
    EXPECT_EQ (result, 1);
    // Typing replaces the "old" the field began with instead of adding to it.
    EXPECT_EQ (answer, "new name");
}
