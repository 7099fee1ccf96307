// The composed window's colours and frame as a user meets them: a saved theme at start,
// editing and saving themes in the editor window, the splitters, the sidebar toggle and
// the hint line.
#include "Support/MessageThreadFileLooks.h"
#include "Support/WindowDriver.h"
#include "ThemeTestSupport.h"
#include "UI/MainComponent.h"
#include "UI/LibraryDoctorPanel.h"
#include "UI/SettingsPanel.h"
#include "UI/SidebarPanel.h"
#include "UI/StackRackPanel.h"
#include "UI/ThemeEditorPanel.h"

#include <gtest/gtest.h>

#include <optional>

using namespace velto::test;

namespace
{
// The three probes: the toggled "all" chip (ink), the search box and the table header's
// first column (both surface).
struct Probes
{
    // Colours as drawn, not as stored in the components, so painting code that ignores the palette
    // shows up too.
    juce::Colour chip, search, header;
};

// The points keep away from text: 3 px from the chip's left edge at half height, and three
// quarters along the search box, 4 px down. The header is read in the middle of its first column.
// The window must be laid out already, since the points are worked out from current sizes.
Probes probe (MainComponent& main)
{
    auto& browser = *main.getFileBrowser();
    auto* all = browser.categoryChips[0];
    auto& header = main.getSampleTableListBox()->getHeader();
    return { WindowDriver::pixelAt (*all, { 3, all->getHeight() / 2 }),
             WindowDriver::pixelAt (browser.searchBox, { browser.searchBox.getWidth() * 3 / 4, 4 }),
             WindowDriver::pixelAt (header, header.getColumnPosition (0).getCentre()) };
}

juce::File themeFile (const juce::String& name)
{
    return AppPaths::themesFolder().getChildFile (name + ".json");
}

// Reads the file again on each call, so a check sees what is on disk rather than the palette in
// memory. `key` is the name under "colors" in the JSON, such as "snow" or "bg".
juce::Colour savedRole (const juce::String& theme, const juce::String& key)
{
    const auto parsed = juce::JSON::parse (themeFile (theme).loadFileAsString());
    return ThemeManager::parseColour (parsed["colors"][juce::Identifier (key)].toString());
}

// Opens the editor and hands back the one the window holds; the reference ends with that editor.
// EXPECT is used because a fatal gtest assertion cannot sit in a function that returns a value.
ThemeEditorPanel& openEditor (WindowDriver& ui)
{
    ui.main().openThemeEditor();
    EXPECT_NE (ui.waitForWindow ("Edit Theme"), nullptr);
    return *ui.main().getThemeEditor();
}

// Looks through the visible top-level windows, last one first, for a colour selector. Null means
// no picker was found, which callers also use to wait for it to close.
juce::ColourSelector* openColourPicker()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* top = desktop.getComponent (i); top != nullptr && top->isShowing())
            if (auto* selector = WindowDriver::find<juce::ColourSelector> (*top))
                return selector;
    return nullptr;
}

// Picks a colour for a role the way a user does: the swatch, then the picker's hex field.
void pickColour (WindowDriver& ui, ThemeEditorPanel& editor, int role, const juce::String& hex)
{
    // The row belongs to the editor, not to the picker, so it stays valid across the attempts. An
    // attempt that loses the picker starts over with `continue`; one that took the colour returns.
    auto* row = editor.getRoleRow (role);
    // A call-out closes itself whenever the application is not in front, which on a bare
    // X server can happen at any moment: the user would open it again, and so do we.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        ASSERT_TRUE (ui.bringToFront (*editor.getTopLevelComponent()));
        ui.click (*row, row->swatchBounds().getCentre());
        juce::ColourSelector* selector = nullptr;
        // The picker's call-out takes clicks once it is on screen and modal.
        const auto open = ui.waitUntil ([&]
        {
            // Looked up anew at each poll, because a picker that closed meanwhile would leave an
            // old pointer.
            selector = openColourPicker();
            auto* modal = juce::Component::getCurrentlyModalComponent();
            return selector != nullptr && selector->getPeer() != nullptr && modal != nullptr
                   && modal->isParentOf (selector);
        });
        if (! open)
            continue;
        // The hex field is found by its text: the label that shows the current colour without
        // alpha, six digits such as 3355AA.
        const auto shown = selector->getCurrentColour().toDisplayString (false);
        // A safe pointer turns null when the call-out closes and deletes its label, which the
        // steps below rely on to tell a lost picker from a slow one.
        juce::Component::SafePointer<juce::Label> field (
            WindowDriver::find<juce::Label> (*selector, [&] (juce::Label& l) { return l.getText() == shown; }));
        ASSERT_NE (field, nullptr);
        if (! ui.tryClick (*field)
            || ! ui.waitUntil ([&] { return field == nullptr || field->getCurrentTextEditor() != nullptr; })
            || field == nullptr)
            continue;
        // Return commits the typed text and Escape then closes the picker; without the Escape the
        // wait below could run out.
        ui.type (hex);
        ui.key (juce::KeyPress::returnKey);
        ui.key (juce::KeyPress::escapeKey);
        ASSERT_TRUE (ui.waitUntil ([] { return openColourPicker() == nullptr; }));
        // `offset` is a pointer to a palette member, so the role number leads straight to its
        // colour. "FF" adds full opacity: 3355AA becomes FF3355AA. A mismatch means the colour did
        // not arrive and starts another attempt.
        const auto& info = ThemeManager::roles()[(size_t) role];
        if (ui.main().getThemeManager().palette.*(info.offset) == juce::Colour::fromString ("FF" + hex))
            return;
    }
    ADD_FAILURE() << "the colour picker for role " << role << " did not stay open long enough to take a colour";
}

// The user themes the gear menu's Theme submenu offers.
juce::StringArray themesInMenu (WindowDriver& ui)
{
    // Answers for the names "Fresh" and "Other" alone, the two its callers use; another user theme
    // in the menu would not be reported. Leaves with an empty list when the menu does not open.
    auto& main = ui.main();
    juce::StringArray names;
    auto* strip = main.getSettingsPanel();
    if (strip == nullptr || ui.openMenu ([&] { ui.click (strip->gearButton); }).empty())
        return names;
    // The submenu carries the theme's name and a star for unsaved edits, so the title is "Theme
    // (Light)" or "Theme (Light *)" and must be built from the present state.
    const auto title = "Theme (" + main.getThemeManager().name + (main.getThemeManager().modified ? " *)" : ")");
    // "Edit Theme..." is an entry of the submenu; seeing it means the names can be looked up.
    // Without the wait a slow submenu would look like one without themes.
    if (! ui.chooseMenuPath ({ title }) || ! ui.waitUntil ([] { return WindowDriver::findMenuItem ("Edit Theme...").has_value(); }))
        ADD_FAILURE() << "no " << title << " submenu";
    for (const auto& name : { "Fresh", "Other" })
        if (WindowDriver::findMenuItem (name).has_value())
            names.add (name);
    // An open menu would take the clicks of the next step.
    WindowDriver::dismissMenus();
    return names;
}

// Answers the "Save Theme As" prompt with a name; returns the text it was opened with.
juce::String saveAs (WindowDriver& ui, ThemeEditorPanel& editor, const juce::String& name)
{
    // Presses Save on the name prompt and stops there: a "Replace Theme" question that follows is
    // left for the caller to answer.
    ui.click (editor.getSaveAsButton());
    auto* alert = ui.waitForAlert();
    if (alert == nullptr || alert->getName() != "Save Theme As")
    {
        ADD_FAILURE() << "no Save Theme As prompt";
        return {};
    }
    const auto prefilled = alert->getTextEditorContents ("name");
    ui.typeInto (*alert->getTextEditor ("name"), name);
    ui.pressAlertButton ("Save");
    // Ends when the prompt is gone or another alert has taken its place, since waiting for no
    // alert at all would run out behind "Replace Theme".
    ui.waitUntil ([] { return WindowDriver::currentAlert() == nullptr || WindowDriver::currentAlert()->getName() != "Save Theme As"; });
    return prefilled;
}
} // namespace

TEST (UIThemeGui, SavedDarkThemeColoursChipsSearchBoxAndHeaderAtStart)
{
    // Theme file and setting are written before the driver starts the window, because the saved
    // theme is read at start.
    const auto midnight = midnightPalette();
    writeThemeFile ("Midnight", midnight);
    writeSetting ("activeTheme", "Midnight");

    WindowDriver ui;
    auto& main = ui.main();
    EXPECT_EQ (main.getThemeManager().name, "Midnight");
    EXPECT_EQ (main.getPalette().bg, midnight.bg) << "the window's own painters use the restored palette";

    auto& chips = main.getFileBrowser()->categoryChips;
    ASSERT_EQ (chips.size(), 11);
    EXPECT_EQ (chips[0]->getButtonText(), "all");
    EXPECT_TRUE (chips[0]->getToggleState());
    EXPECT_TRUE (chips[1]->isShowing()) << "a new user sees the category chips";
    EXPECT_EQ (main.getFileBrowser()->tagChips.size(), 112);

    const auto p = probe (main);
    EXPECT_EQ (p.chip, midnight.nearBlack);
    EXPECT_EQ (p.search, midnight.snow);
    EXPECT_EQ (p.header, midnight.snow);
    ui.snapshot ("midnight");
}

TEST (UIThemeGui, EditedColoursRecolourTheWindowAndSaveAsWritesTheTheme)
{
    WindowDriver ui;
    auto& main = ui.main();
    const auto before = probe (main);
    EXPECT_EQ (before.search, ThemeManager::lightPreset().snow);

    auto& editor = openEditor (ui);
    EXPECT_EQ (editor.getWidth(), ThemeEditorPanel::windowWidth);
    EXPECT_EQ (editor.getHeight(), 720) << "a 900 px window opens the tallest editor";
    main.openThemeEditor();
    EXPECT_EQ (main.getThemeEditor(), &editor) << "opening twice shows the one editor";

    // Role numbers index ThemeManager::roles(): 1 ends up in `snow` and 8 in `nearBlack`, which is
    // why search box and header follow the first pick and the chip the second.
    pickColour (ui, editor, 1, "3355AA"); // Surface
    pickColour (ui, editor, 8, "AA2244"); // Headline Ink
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getPalette().nearBlack == juce::Colour (0xFFAA2244); }));
    EXPECT_EQ (editor.getHeaderText(), "Theme: Light *");

    const auto after = probe (main);
    EXPECT_EQ (after.search, juce::Colour (0xFF3355AA));
    EXPECT_EQ (after.header, juce::Colour (0xFF3355AA));
    EXPECT_EQ (after.chip, juce::Colour (0xFFAA2244));

    EXPECT_EQ (saveAs (ui, editor, "Night Edit"), "") << "the built-in theme offers no name";
    ASSERT_TRUE (ui.waitUntil ([] { return themeFile ("Night Edit").existsAsFile(); }));
    EXPECT_EQ (editor.getHeaderText(), "Theme: Night Edit");
    EXPECT_EQ (savedRole ("Night Edit", "snow"), juce::Colour (0xFF3355AA));
    EXPECT_EQ (readSetting ("activeTheme").toString(), "Night Edit");
    EXPECT_EQ (readSetting ("themeStash").toString(), "");
    ui.snapshot ("night-edit");

    ui.click (editor.getCloseButton());
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getThemeEditor() == nullptr; }));
}

// The editor asks whether a name is taken off the message thread, and the gear menu follows
// the files the editor writes and deletes.
TEST (UIThemeGui, TheEditorLooksAtNamesOffTheMessageThreadAndTheMenuFollowsItsFiles)
{
    writeThemeFile ("Other", midnightPalette());
    WindowDriver ui;
    auto& main = ui.main();
    // The list of theme names may be filled after the window opens, so the test waits before it
    // relies on "Other" being known.
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getKnownThemeNames().contains ("Other"); }));
    auto& editor = openEditor (ui);

    {
        MessageThreadFileLooks looks (AppPaths::themesFolder().getFullPathName().toStdString() + "/");
        saveAs (ui, editor, "Other");
        // The question proves the existing file was noticed, and the zero count proves the message
        // thread did not do the looking.
        ASSERT_TRUE (ui.waitUntil ([] { return WindowDriver::currentAlert() != nullptr
                                               && WindowDriver::currentAlert()->getName() == "Replace Theme"; }));
        EXPECT_EQ (looks.count(), 0) << looks.lastPath();
        ASSERT_TRUE (ui.pressButton (*WindowDriver::currentAlert(), "Cancel"));
        ASSERT_TRUE (ui.waitUntil ([] { return WindowDriver::currentAlert() == nullptr; }));
        EXPECT_EQ (editor.getHeaderText(), "Theme: Light");
    }

    saveAs (ui, editor, "Fresh");
    ASSERT_TRUE (ui.waitUntil ([&] { return editor.getHeaderText() == "Theme: Fresh"; }));
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getKnownThemeNames().contains ("Fresh"); }));
    // "Other" comes from the file written before the start, "Fresh" from the save a moment ago, so
    // the menu must not stay with the names found at start.
    EXPECT_EQ (themesInMenu (ui), juce::StringArray ({ "Fresh", "Other" }));

    // Back to the editor, which the menu's window left behind.
    ASSERT_TRUE (ui.bringToFront (*editor.getTopLevelComponent()));
    ui.click (editor.getDeleteButton());
    ASSERT_TRUE (ui.waitUntil ([] { return WindowDriver::currentAlert() != nullptr
                                           && WindowDriver::currentAlert()->getName() == "Delete Theme"; }));
    ASSERT_TRUE (ui.pressButton (*WindowDriver::currentAlert(), "Delete"));
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.getKnownThemeNames().contains ("Fresh"); }));
    EXPECT_EQ (themesInMenu (ui), juce::StringArray ({ "Other" }));
}

// One editor goes through a chain of themes, Light, MyTheme, Other and back to Light; each step
// starts from the theme the step before left active, so the order cannot be changed.
TEST (UIThemeGui, EditorNameRulesReplaceResetAndDelete)
{
    writeThemeFile ("Other", midnightPalette());
    WindowDriver ui;
    auto& main = ui.main();
    auto& editor = openEditor (ui);
    EXPECT_FALSE (editor.getSaveButton().isEnabled());
    EXPECT_FALSE (editor.getDeleteButton().isEnabled());

    // A right-click on a swatch puts the role back to Light and marks the theme edited.
    auto* background = editor.getRoleRow (0);
    // The theme is already Light, so the colour stays the same; the star comes from the act of
    // setting a role, not from a comparison of colours.
    ui.rightClick (*background, background->swatchBounds().getCentre());
    EXPECT_EQ (editor.getHeaderText(), "Theme: Light *");
    // Edited or not, the built-in theme cannot be overwritten; its changes leave through Save As.
    EXPECT_FALSE (editor.getSaveButton().isEnabled());

    // Outer spaces are trimmed and ':' and '?' dropped, characters that not every file system
    // takes, so "  My:Theme? " is saved as "MyTheme".
    saveAs (ui, editor, "  My:Theme? ");
    ASSERT_TRUE (ui.waitUntil ([] { return themeFile ("MyTheme").existsAsFile(); }));
    EXPECT_EQ (editor.getHeaderText(), "Theme: MyTheme");

    // Another theme's name asks first; Cancel saves nothing.
    EXPECT_EQ (saveAs (ui, editor, "Other"), "MyTheme");
    ASSERT_NE (ui.waitForAlert(), nullptr);
    EXPECT_EQ (WindowDriver::currentAlert()->getName(), "Replace Theme");
    ASSERT_TRUE (ui.pressAlertButton ("Cancel"));
    ui.waitUntil ([] { return WindowDriver::currentAlert() == nullptr; });
    EXPECT_EQ (savedRole ("Other", "bg"), midnightPalette().bg);
    EXPECT_EQ (editor.getHeaderText(), "Theme: MyTheme");

    saveAs (ui, editor, "Other");
    ASSERT_TRUE (ui.pressAlertButton ("Replace"));
    ASSERT_TRUE (ui.waitUntil ([&] { return editor.getHeaderText() == "Theme: Other"; }));
    // The editor has held Light's colours throughout, so replacing puts Light's background where
    // Midnight's was.
    EXPECT_EQ (savedRole ("Other", "bg"), ThemeManager::lightPreset().bg);

    // The reserved name is refused without a word; the active name never asks.
    saveAs (ui, editor, "Light");
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);
    EXPECT_EQ (editor.getHeaderText(), "Theme: Other");

    // Resetting marks the theme as edited even though its colours equal Light's already; saving
    // takes the star off again.
    ui.click (editor.getResetAllButton());
    EXPECT_EQ (editor.getHeaderText(), "Theme: Other *");
    ASSERT_TRUE (editor.getSaveButton().isEnabled());
    ui.click (editor.getSaveButton());
    EXPECT_EQ (editor.getHeaderText(), "Theme: Other");

    ui.click (editor.getDeleteButton());
    auto* confirm = ui.waitForAlert();
    ASSERT_NE (confirm, nullptr);
    EXPECT_EQ (confirm->getName(), "Delete Theme");
    ASSERT_TRUE (ui.pressAlertButton ("Delete"));
    ASSERT_TRUE (ui.waitUntil ([] { return ! themeFile ("Other").exists(); }));
    // Deleting the active theme falls back to the built-in one, while the file of the other user
    // theme stays.
    EXPECT_EQ (editor.getHeaderText(), "Theme: Light");
    EXPECT_EQ (main.getThemeManager().name, "Light");
    EXPECT_TRUE (themeFile ("MyTheme").existsAsFile());
}

// Goes to Midnight and then back to Light, so a component that keeps its first colours fails in
// the first round and one that takes a change only once fails in the second.
TEST (UIThemeGui, SelectingAThemeSetsEveryListedColour)
{
    writeThemeFile ("Midnight", midnightPalette());
    WindowDriver ui;
    auto& main = ui.main();
    auto& editor = openEditor (ui);

    for (const juce::String name : { "Midnight", "Light" })
    {
        SCOPED_TRACE (name);
        main.selectTheme (name);
        // A user theme's file is read off the message thread.
        ASSERT_TRUE (ui.waitUntil ([&] { return main.getThemeManager().name == name; }));
        const auto& p = main.getThemeManager().palette;
        EXPECT_EQ (editor.getHeaderText(), "Theme: " + name);
        EXPECT_EQ (readSetting ("activeTheme").toString(), name);
        EXPECT_EQ (main.getPalette().text, p.text);

        auto& b = *main.getFileBrowser();
        auto& table = *main.getSampleTableListBox();
        // Chips and scroll buttons use plain white in places whatever the theme; this is not a
        // palette colour, so it must not turn dark with Midnight.
        const juce::Colour white = juce::Colours::white;
        struct Expected
        {
            juce::Component* component;
            int id;
            juce::Colour colour;
        };
        std::vector<Expected> expected {
            { &table, juce::ListBox::backgroundColourId, p.bg },
            { &table, juce::ListBox::outlineColourId, p.lightGray },
            { &table.getHeader(), juce::TableHeaderComponent::outlineColourId, p.lightGray },
            { &table.getHeader(), juce::TableHeaderComponent::backgroundColourId, p.snow },
            { &table.getHeader(), juce::TableHeaderComponent::textColourId, p.stone },
            { &b.searchBox, juce::TextEditor::textColourId, p.nearBlack },
            { &b.searchBox, juce::TextEditor::backgroundColourId, p.snow },
            { &b.searchBox, juce::TextEditor::outlineColourId, p.lightGray },
            { &b.pageSizeBox, juce::ComboBox::outlineColourId, p.border },
            { &b.bpmLabel, juce::Label::textColourId, p.iconGrey },
            { &b.pageLabel, juce::Label::textColourId, p.text },
            { &b.tagStripToggle, juce::TextButton::buttonColourId, p.border },
            { &b.tagStripToggle, juce::TextButton::buttonOnColourId, p.nearBlack },
            { &b.tagStripToggle, juce::TextButton::textColourOffId, p.nearBlack },
        };
        for (auto* box : { &b.keyBox, &b.scaleBox })
        {
            expected.push_back ({ box, juce::ComboBox::backgroundColourId, p.bg });
            expected.push_back ({ box, juce::ComboBox::outlineColourId, p.border });
            expected.push_back ({ box, juce::ComboBox::textColourId, p.text });
            expected.push_back ({ box, juce::ComboBox::arrowColourId, p.stone });
        }
        // These buttons are drawn inverted, with ink as the fill and the surface colour as the
        // text.
        for (auto* button : { &b.analyzeButton, &b.saveSearchButton })
        {
            expected.push_back ({ button, juce::TextButton::buttonColourId, p.nearBlack });
            expected.push_back ({ button, juce::TextButton::textColourOffId, p.snow });
        }
        std::vector<juce::Button*> chips { &b.shortChip, &b.mediumChip, &b.longChip, &b.loopChip, &b.oneShotChip };
        for (auto* chip : b.categoryChips)
            chips.push_back (chip);
        for (auto* chip : chips)
        {
            expected.push_back ({ chip, juce::TextButton::buttonColourId, white });
            expected.push_back ({ chip, juce::TextButton::buttonOnColourId, p.nearBlack });
            expected.push_back ({ chip, juce::TextButton::textColourOnId, white });
            expected.push_back ({ chip, juce::TextButton::textColourOffId, p.nearBlack });
        }
        for (auto* button : { &b.tagScrollLeftButton, &b.tagScrollRightButton })
        {
            expected.push_back ({ button, juce::TextButton::buttonColourId, p.nearBlack });
            expected.push_back ({ button, juce::TextButton::textColourOffId, white });
        }
        for (auto* button : { &b.prevPageButton, &b.nextPageButton })
        {
            expected.push_back ({ button, juce::TextButton::buttonColourId, p.lightGray });
            expected.push_back ({ button, juce::TextButton::textColourOffId, p.nearBlack });
        }
        // findColour asks the component first and then its look, so a colour set at either level
        // counts. The name, component id and hex colour id in the message tell which row failed.
        for (const auto& e : expected)
            EXPECT_EQ (e.component->findColour (e.id), e.colour)
                << e.component->getName() << " / " << e.component->getComponentID() << " id " << juce::String::toHexString (e.id);

        // The waveform keeps its colours in fields of its own, not under colour ids, so it is
        // checked apart from the list, minimap included.
        auto* wave = main.getWaveformPanel();
        ASSERT_NE (wave, nullptr);
        EXPECT_EQ (wave->backgroundColour, p.waveBg);
        EXPECT_EQ (wave->centreLineColour, p.waveLight);
        EXPECT_EQ (wave->inkColour, p.nearBlack);
        EXPECT_EQ (wave->getMinimap().backgroundColour, p.waveBg);
        EXPECT_EQ (wave->getMinimap().waveformColour, p.nearBlack);

        auto* bar = WindowDriver::find<juce::ProgressBar> (main);
        ASSERT_NE (bar, nullptr);
        EXPECT_EQ (bar->findColour (juce::ProgressBar::foregroundColourId), p.nearBlack);
        EXPECT_EQ (bar->findColour (juce::ProgressBar::backgroundColourId), p.snow);
        EXPECT_EQ (b.searchBox.getTextToShowWhenEmpty(), "Search samples...");

        // Alerts, menus and carets are created when needed and can take their colours from the
        // default look, so new ones match the theme only if that look was updated as well.
        auto& look = juce::LookAndFeel::getDefaultLookAndFeel();
        const std::pair<int, juce::Colour> defaults[] = {
            { juce::AlertWindow::backgroundColourId, p.bg },   { juce::AlertWindow::textColourId, p.nearBlack },
            { juce::PopupMenu::headerTextColourId, p.textDim }, { juce::ComboBox::buttonColourId, p.bg },
            { juce::TextButton::buttonColourId, p.border },     { juce::TextEditor::focusedOutlineColourId, p.border },
            { juce::CaretComponent::caretColourId, p.nearBlack },
        };
        for (const auto& [id, colour] : defaults)
            EXPECT_EQ (look.findColour (id), colour) << juce::String::toHexString (id);
        // The window's own menus use `stone` for headers while the default look uses `textDim`, so
        // the two looks must stay separate objects.
        EXPECT_EQ (main.getPopupMenuLookAndFeel().findColour (juce::PopupMenu::headerTextColourId), p.stone);
        // The chips' own look carries the popup colours of the default look.
        EXPECT_EQ (b.categoryChips[1]->getLookAndFeel().findColour (juce::PopupMenu::headerTextColourId), p.textDim);
        EXPECT_EQ (b.categoryChips[1]->getLookAndFeel().findColour (juce::PopupMenu::backgroundColourId), p.bg);
    }
}

TEST (UIThemeGui, SplittersMoveTheLayoutAndTheToggleHidesTheSidebar)
{
    WindowDriver ui;
    auto& main = ui.main();

    auto* splitter = WindowDriver::find<SplitterBar> (main);
    ASSERT_NE (splitter, nullptr);
    const int startHeight = main.getLayout().waveformArea.getHeight();
    auto grip = splitter->getBounds().getCentre();
    // Dragged in window coordinates, as the pointer moves while the bar follows it.
    ui.drag (main, grip, grip.translated (0, 60));
    EXPECT_EQ (main.getWaveformHeight(), startHeight + 60);
    EXPECT_EQ (main.getLayout().waveformArea.getHeight(), startHeight + 60);
    // The bar's top lies 4 px above its centre, so after 60 px down it is at grip.y - 4 + 60.
    EXPECT_EQ (splitter->getY(), grip.y - 4 + 60);
    EXPECT_EQ ((int) readSetting ("waveformHeight"), startHeight + 60) << "saved when the drag ends";

    grip = splitter->getBounds().getCentre();
    // 400 px up would ask for less than the smallest height, so the drag stops at 100.
    ui.drag (main, grip, grip.translated (0, -400));
    EXPECT_EQ (main.getWaveformHeight(), 100);

    auto* vertical = WindowDriver::find<VerticalSplitterBar> (main);
    ASSERT_NE (vertical, nullptr);
    ASSERT_TRUE (vertical->isVisible());
    grip = vertical->getBounds().getCentre();
    ui.drag (main, grip, grip.translated (500, 0));
    EXPECT_EQ (main.getSidebarWidth(), 320);
    // 320 for the sidebar and 8 for the bar give 328.
    EXPECT_EQ (main.getLayout().browserArea.getX(), 328);
    EXPECT_EQ ((int) readSetting ("sidebarWidth"), 320);

    auto* sidebar = WindowDriver::find<SidebarPanel> (main);
    ASSERT_NE (sidebar, nullptr);
    EXPECT_EQ (sidebar->getWidth(), 320) << "the sidebar follows its splitter";
    auto* toggle = WindowDriver::find<SidebarToggleButton> (main);
    ASSERT_NE (toggle, nullptr);
    EXPECT_EQ (toggle->getTooltip(), "Show/Hide Sidebar");
    EXPECT_TRUE (toggle->getToggleState());
    ui.click (*toggle, juce::Point<int> (toggle->getWidth() * 3 / 4, toggle->getHeight() / 2));
    EXPECT_TRUE (main.isSidebarVisible()) << "the right half does not click";
    ui.click (*toggle, juce::Point<int> (toggle->getWidth() / 4, toggle->getHeight() / 2));
    EXPECT_FALSE (main.isSidebarVisible());
    EXPECT_FALSE (toggle->getToggleState());
    EXPECT_FALSE (vertical->isVisible());
    EXPECT_FALSE (sidebar->isVisible());
    // Hiding gives up the bar's 8 px as well as the sidebar's 320, so the browser starts at 0.
    EXPECT_EQ (main.getLayout().browserArea.getX(), 0);
    EXPECT_FALSE ((bool) readSetting ("sidebarVisible"));
    ui.snapshot ("sidebar-hidden");
}

TEST (UIThemeGui, HintLineShowsTheTooltipUnderTheMouse)
{
    WindowDriver ui;
    auto& main = ui.main();
    auto& shuffle = main.getFileBrowser()->shuffleButton;
    ui.moveTo (shuffle);
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getHintText() == shuffle.getTooltip(); }));
    EXPECT_EQ (main.getHintText(), "Shuffle: pick random samples - right-click for options");

    // A spot without a tooltip: the line must go empty, not keep the last text.
    ui.moveTo (main, juce::Point<int> (main.getWidth() / 2, 20));
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getHintText().isEmpty(); }));
}

// An open Library Doctor window takes a theme chosen in the settings menu, as the main
// window does.
TEST (UIThemeGui, AnOpenLibraryDoctorFollowsAThemeChange)
{
    const auto midnight = midnightPalette();
    writeThemeFile ("Midnight", midnight);
    WindowDriver ui;
    auto& main = ui.main();
    const auto openGear = [&] { return ui.openMenu ([&] { ui.click (main.getSettingsPanel()->gearButton); }); };

    ASSERT_FALSE (openGear().empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Library Doctor..."));
    auto* window = ui.waitForWindow ("Library Doctor");
    ASSERT_NE (window, nullptr);
    auto* doctor = main.getLibraryDoctorPanel();
    ASSERT_NE (doctor, nullptr);
    const auto light = main.getPalette();
    auto* start = WindowDriver::findButton (*doctor, "Start scan");
    ASSERT_NE (start, nullptr);
    ASSERT_EQ (start->findColour (juce::TextButton::buttonColourId), light.pureBlack);

    // The doctor window lies in front after opening, and the gear button belongs to the main
    // window.
    ASSERT_TRUE (WindowDriver::bringToFront (*main.getTopLevelComponent()));
    ASSERT_FALSE (openGear().empty());
    ASSERT_TRUE (ui.chooseMenuPath ({ "Theme (Light)", "Midnight" }));
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getThemeManager().name == "Midnight"; }));

    // The same panel means that `start`, found before the change, still points to a live button.
    ASSERT_EQ (main.getLibraryDoctorPanel(), doctor) << "the same window stays open";
    EXPECT_EQ (start->findColour (juce::TextButton::buttonColourId), midnight.pureBlack);
    EXPECT_EQ (start->findColour (juce::TextButton::textColourOffId), midnight.bg);
    auto* close = WindowDriver::findButton (*doctor, "Close");
    ASSERT_NE (close, nullptr);
    EXPECT_EQ (close->findColour (juce::TextButton::buttonColourId), midnight.snow);
    EXPECT_EQ (doctor->getKindList().findColour (juce::ListBox::backgroundColourId), midnight.bg);
    auto* title = WindowDriver::find<juce::Label> (*doctor, [] (juce::Label& l) { return l.getText() == "Library Doctor"; });
    ASSERT_NE (title, nullptr);
    EXPECT_EQ (title->findColour (juce::Label::textColourId), midnight.text);
    if (auto* frame = dynamic_cast<juce::DocumentWindow*> (window))
        EXPECT_EQ (frame->getBackgroundColour(), midnight.bg);
    // What the window shows: the kinds list paints the new background.
    const auto& list = doctor->getKindList();
    // A transparent pixel here was a list with no room: the window left at the size the
    // window manager gives a window it meets before it has one.
    EXPECT_EQ (WindowDriver::pixelAt (doctor->getKindList(), { list.getWidth() / 2, list.getHeight() - 4 }), midnight.bg)
        << "list " << list.getWidth() << "x" << list.getHeight() << " in a window of " << window->getWidth() << "x"
        << window->getHeight();
    ui.snapshot ("doctor-midnight", *window);
}

// A colour dragged in the picker changes the theme at every move, and the settings keep the
// edited theme: the file is written once the moves settle, not at each of them, with the
// newest colour; a quit straight after a drag still keeps the last one.
TEST (UIThemeGui, AColourDraggedInThePickerWritesTheSettingsOnceSettledAndAQuitKeepsIt)
{
    WindowDriver ui;
    auto& editor = openEditor (ui);
    const int role = 1; // Surface
    // Asks the driver for the window at each call, because quit and reopen replace it; a kept
    // reference would point to the destroyed one.
    const auto surface = [&] { return ui.main().getThemeManager().palette.*(ThemeManager::roles()[(size_t) role].offset); };
    // Drags the picker's first slider (red) to that proportion of its length and closes the
    // picker; the file writes counted while the slider moved.
    const auto dragRed = [&] (double from, double to) -> std::optional<int>
    {
        auto* row = editor.getRoleRow (role);
        // A call-out closes itself whenever the application is not in front: the user would
        // open it again and drag once more, and so do we.
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            if (! ui.bringToFront (*editor.getTopLevelComponent()))
                continue;
            ui.click (*row, row->swatchBounds().getCentre());
            juce::ColourSelector* selector = nullptr;
            const auto open = ui.waitUntil ([&]
            {
                selector = openColourPicker();
                auto* modal = juce::Component::getCurrentlyModalComponent();
                return selector != nullptr && selector->getPeer() != nullptr && modal != nullptr && modal->isParentOf (selector);
            });
            if (! open)
                continue;
            // A safe pointer, because the slider goes with the picker when the call-out closes
            // itself mid-drag.
            juce::Component::SafePointer<juce::Slider> red (WindowDriver::find<juce::Slider> (*selector));
            if (red == nullptr)
                return std::nullopt;
            const auto before = surface();
            const int y = red->getHeight() / 2;
            // Turns a proportion into a pixel: 0.2 and 0.8 become the positions of the slider's
            // values at 20 and 80 percent of its length.
            const auto at = [&] (double p) { return (int) red->getPositionOfValue (red->proportionOfLengthToValue (p)); };
            const int writes = AppSettings::getWriteCount();
            ui.drag (*red, { at (from), y }, { at (to), y }, {}, 10);
            // Gives a write made too early the chance to show. It has to stay shorter than the
            // save delay, or the settled write would be counted as one made during the move.
            pumpFor (50);
            const int writesMoving = AppSettings::getWriteCount() - writes;
            // Read before Escape is pressed, since Escape closes the picker too and would make a
            // good attempt look lost.
            const bool stayedOpen = red != nullptr;
            ui.key (juce::KeyPress::escapeKey);
            ui.waitUntil ([] { return openColourPicker() == nullptr; });
            // The colour must have moved as well, or a drag that missed the slider would pass as
            // one without writes.
            if (stayedOpen && surface() != before)
                return writesMoving;
        }
        ADD_FAILURE() << "the colour picker did not stay open through a drag";
        return std::nullopt;
    };

    // What the start-up left to write is written first.
    pumpFor (AppSettings::saveDelayMs + 500);
    const auto moving = dragRed (0.2, 0.8);
    ASSERT_TRUE (moving.has_value());
    EXPECT_EQ (*moving, 0) << "the settings file was written while the colour moved";
    const auto settled = surface();
    const int writes = AppSettings::getWriteCount();
    // Longer than the save delay, so a second write caused by the same moves has time to show up
    // too.
    pumpFor (AppSettings::saveDelayMs + 700);
    EXPECT_EQ (AppSettings::getWriteCount(), writes + 1) << "the moves did not settle into one write";

    const auto last = dragRed (0.8, 0.4);
    ASSERT_TRUE (last.has_value());
    EXPECT_EQ (*last, 0) << "the settings file was written while the colour moved";
    const auto lastColour = surface();
    // If both drags ended on the same colour, the file from the first would satisfy the last check
    // even with the second lost.
    ASSERT_NE (lastColour, settled);
    // Follows the drag at once, without waiting out the save delay, so the quit itself has to keep
    // the colour.
    ui.quit();
    ui.reopen();
    EXPECT_EQ (surface(), lastColour) << "the last colour of the drag was lost at the quit";
}

// What a user types into an editable label (the stack's tempo and name) reads against the
// field it is typed in, not white on white.
TEST (UIThemeGui, TextTypedIntoALabelShowsAgainstItsField)
{
    WindowDriver ui;
    auto& main = ui.main();
    auto& sidebar = *main.getSidebar();
    // The item is found by its label, so its place in the list may change; the click goes to the
    // middle of its bounds within the content.
    std::optional<juce::Point<int>> newStack;
    for (const auto& item : sidebar.getContent().getItems())
        if (item.label == "+ New Stack")
            newStack = item.bounds.getCentre();
    ASSERT_TRUE (newStack.has_value());
    ui.click (sidebar.getContent(), *newStack);
    auto* rack = main.getStackRack();
    // The name "No Stack" stands for an empty rack, so showing alone is not enough: the new stack
    // must have been loaded.
    ASSERT_TRUE (ui.waitUntil ([&] { return rack->isShowing() && rack->getStackName() != "No Stack"; }));

    for (auto* label : { &rack->getTempoLabel(), &rack->getNameLabel() })
    {
        SCOPED_TRACE (label->getText());
        ui.click (*label);
        auto* editor = label->getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        // Clears the old text; the check for exactly "98" below fails if something of it stayed.
        ui.key (juce::KeyPress::deleteKey);
        ui.type ("98");
        ASSERT_EQ (editor->getText(), "98");
        // The ink is the colour set on the editor while the field is read from the drawn window,
        // so a look that paints another background is noticed.
        const auto ink = editor->findColour (juce::TextEditor::textColourId);
        // The field as drawn, right of the text.
        const auto field = WindowDriver::pixelAt (main, main.getLocalPoint (editor, juce::Point<int> (editor->getWidth() - 4, editor->getHeight() / 2)));
        // Brightness runs from 0 to 1: black on white differs by 1, white on white by 0. A gap
        // above 0.5 puts the two on opposite sides of the middle.
        EXPECT_GT (std::abs (ink.getPerceivedBrightness() - field.getPerceivedBrightness()), 0.5f)
            << "text " << ink.toString() << " on " << field.toString();
        // Escape closes the editor without keeping "98", so the second label starts with no edit
        // open.
        ui.key (juce::KeyPress::escapeKey);
    }
}
