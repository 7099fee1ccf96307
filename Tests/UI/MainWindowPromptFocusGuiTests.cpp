// Every prompt with a text field, opened through its real button or menu item: the name a
// user types the moment the prompt shows lands in its first field. Every kind of alert shows
// at its full size.
#include "SampleOpsWindowSupport.h"
#include "Support/LibraryImport.h"
#include "Support/XPropertyReads.h"
#include "UI/AppSettings.h"
#include "UI/ClipGainHandle.h"
#include "UI/SettingsPanel.h"
#include "UI/SidebarPanel.h"
#include "UI/ThemeEditorPanel.h"
#include "UI/WaveformPanel.h"

using namespace velto::test;

namespace
{
// The composed window over two samples, with the steps that reach a prompt the way a user does. An
// ASSERT inside a helper returns from that helper only: the caller runs on and stops at its own
// next failing ASSERT, so a prompt that was never opened shows up there as a wait that runs out.
struct PromptWindow : SampleOpsWindow
{
    // Both files are needed: kick_a is the one edited, snare_b is the second row of a two-row
    // selection and the taken name a rename runs into.
    PromptWindow() : SampleOpsWindow ({ "kick_a.wav", "snare_b.wav" }) {}

    SidebarPanel& sidebar() { return *ui.main().getSidebar(); }

    // Leaves the row's menu open for the caller to choose from. The row is looked up by its label
    // at the time of the call, so the sidebar must already list it.
    void rightClickSidebar (const juce::String& label)
    {
        const auto at = findSidebarRow (sidebar(), label);
        ASSERT_TRUE (at.has_value()) << label;
        ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (sidebar().getContent(), at); }).empty()) << label;
    }

    // The first stack in the sidebar's own order, or an empty string while it lists none. Callers
    // go by this label because the test never names the stack it makes.
    juce::String firstStackLabel()
    {
        for (const auto& item : sidebar().getContent().getItems())
            if (item.kind == SidebarPanel::Item::Kind::Stack)
                return item.label;
        return {};
    }

    // A plain click selects the row alone; pass ctrl to add it to the selection. The click lands
    // on the name column, as one on the basket column changes the basket.
    void select (const juce::String& fileName, juce::ModifierKeys mods = {})
    {
        ui.click (table(), cell (fileName, SampleTableModel::nameColumn), mods);
    }

    // The item must match the menu's text in full, with its dots and any count. An item that leads
    // to a further menu leaves that one for the caller.
    void chooseFromRowMenu (const juce::String& fileName, const juce::String& item)
    {
        ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (table(), cell (fileName, SampleTableModel::nameColumn)); }).empty());
        ASSERT_TRUE (ui.chooseMenuItem (item)) << item;
    }

    // One entry for each menu level: a single entry picks from the gear menu itself, two go
    // through a submenu.
    void chooseFromGearMenu (const juce::StringArray& path)
    {
        ASSERT_FALSE (ui.openMenu ([&] { ui.click (ui.main().getSettingsPanel()->gearButton); }).empty());
        ASSERT_TRUE (ui.chooseMenuPath (path)) << path.joinIntoString (" > ");
    }
};

// One row of the table: how to reach a prompt, and what to expect of it.
struct Prompt
{
    const char* what;
    // Takes the steps up to the prompt but does not wait for it to show; the loop does that.
    std::function<void (PromptWindow&)> open;
    // The title is compared with the alert's name, and the field is the name its text editor was
    // added under, not a label on screen.
    juce::String title, field;
    // Used by each row that gives no text of its own; the clip gain row, for one, types -4
    // instead.
    juce::String typed = "Keepers";
};
} // namespace

// One window serves every row, so each prompt is cancelled and gone before the next opens.
// Cancelling also keeps the names that later rows look up, such as "Faves" and "kick_a.wav".
TEST (UIMainWindowPromptFocusGui, TheFirstFieldOfEveryPromptTakesTheKeysAtOnce)
{
    PromptWindow w;
    auto& main = w.ui.main();
    // Something to rename in each sidebar section, a sample in the basket and one loaded.
    main.getDatabase().crates.create ("Faves", 0);
    // The collection went straight into the database, so the sidebar has to be told to list it.
    main.refreshSidebarCrates (-1, {});
    w.ui.click (w.sidebar().getContent(), findSidebarRow (w.sidebar(), "+ New Stack"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.firstStackLabel().isNotEmpty() && findSidebarRow (w.sidebar(), "Faves"); }));
    // Back to the sample list, whose rows must be there before their cells can be clicked.
    w.ui.click (w.sidebar().getContent(), findSidebarRow (w.sidebar(), "Sounds"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowOf ("kick_a.wav") >= 0 && w.rowOf ("snare_b.wav") >= 0; }));
    w.ui.click (w.table(), w.cell ("kick_a.wav", SampleTableModel::basketColumn));
    // The Pack Builder row builds from the basket, so the add must have reached the library first.
    ASSERT_TRUE (w.ui.waitUntil ([&] { return main.getDatabase().basket.count() == 1; }));
    w.select ("kick_a.wav");
    // The handle showing means the panel is ready for the clip gain row's double-click.
    ASSERT_TRUE (w.ui.waitUntil ([&] { return main.getWaveformPanel()->getClipGainHandle().isShowing(); }));

    // The three bytes are one character in UTF-8; a plain juce::String literal is read as ASCII
    // and would garble them.
    const auto emDash = juce::String::fromUTF8 ("\xe2\x80\x94");
    // The order counts. "Batch Rename 1 Samples" needs the single selection made above, so it
    // comes before "Tag Selected", which leaves two rows selected. The theme editor's window is
    // not closed again, so its row is last.
    const std::vector<Prompt> prompts {
        { "sidebar + New Collection", [] (PromptWindow& p)
          { p.ui.click (p.sidebar().getContent(), findSidebarRow (p.sidebar(), "+ New Collection")); },
          "New Collection", "name" },
        { "row menu Add to Collection > New Collection", [] (PromptWindow& p)
          {
              p.chooseFromRowMenu ("kick_a.wav", "Add to Collection...");
              ASSERT_TRUE (p.ui.chooseMenuItem ("New Collection..."));
          },
          "New Collection", "name" },
        { "collection Rename", [] (PromptWindow& p)
          {
              p.rightClickSidebar ("Faves");
              ASSERT_TRUE (p.ui.chooseMenuItem ("Rename"));
          },
          "Rename Collection", "name" },
        { "stack Rename", [] (PromptWindow& p)
          {
              p.rightClickSidebar (p.firstStackLabel());
              ASSERT_TRUE (p.ui.chooseMenuItem ("Rename"));
          },
          "Rename Stack", "name" },
        { "folder Rename", [] (PromptWindow& p)
          {
              p.rightClickSidebar ("Pack");
              ASSERT_TRUE (p.ui.chooseMenuItem ("Rename"));
          },
          "Rename Folder", "name" },
        { "row menu Rename", [] (PromptWindow& p) { p.chooseFromRowMenu ("kick_a.wav", "Rename..."); },
          "Rename Sample", "name" },
        { "row menu Add Note", [] (PromptWindow& p) { p.chooseFromRowMenu ("kick_a.wav", "Add Note..."); },
          "Edit Note", "note" },
        { "row menu Edit Tags", [] (PromptWindow& p) { p.chooseFromRowMenu ("kick_a.wav", "Edit Tags..."); },
          "Edit Tags", "tags" },
        { "row menu Batch Rename", [] (PromptWindow& p) { p.chooseFromRowMenu ("kick_a.wav", "Batch Rename..."); },
          "Batch Rename 1 Samples", "find" },
        { "row menu Tag Selected", [] (PromptWindow& p)
          {
              // Adds to kick_a, still selected from the rows before: 1 + 1 = 2, the count that the
              // menu item and the title both carry.
              p.select ("snare_b.wav", juce::ModifierKeys::ctrlModifier);
              ASSERT_TRUE (p.ui.waitUntil ([&] { return p.table().getNumSelectedRows() == 2; }));
              p.chooseFromRowMenu ("snare_b.wav", "Tag Selected (2)...");
          },
          "Tag 2 Samples", "tags" },
        { "clip gain handle", [] (PromptWindow& p)
          {
              // Goes back from two selected rows to kick_a alone.
              p.select ("kick_a.wav");
              p.ui.doubleClick (p.ui.main().getWaveformPanel()->getClipGainHandle());
          },
          "Clip Gain", "db", "-4" },
        { "gear menu Build Pack from Basket", [] (PromptWindow& p) { p.chooseFromGearMenu ({ "Build Pack from Basket..." }); },
          "Pack Builder", "name" },
        { "gear menu Variation Setup > Technical", [] (PromptWindow& p)
          {
              p.chooseFromGearMenu ({ "Variation Setup..." });
              // The menu item opens "Variation Settings" first; this button leads from there to
              // the prompt under test.
              ASSERT_TRUE (p.ui.pressAlertButton ("Technical..."));
          },
          "Variation " + emDash + " Technical Setup", "script", "/opt/helper.py" },
        { "theme editor Save As", [] (PromptWindow& p)
          {
              p.chooseFromGearMenu ({ "Theme (Light)", "Edit Theme..." });
              // The editor is a window of its own, not an alert, and must exist before its button
              // is reached through the pointer below.
              ASSERT_NE (p.ui.waitForWindow ("Edit Theme"), nullptr);
              p.ui.click (p.ui.main().getThemeEditor()->getSaveAsButton());
          },
          "Save Theme As", "name" },
    };

    for (const auto& prompt : prompts)
    {
        SCOPED_TRACE (prompt.what);
        prompt.open (w);
        juce::AlertWindow* alert = nullptr;
        // Waits for the title, not just for some alert: on the way to the technical setup another
        // alert shows first. The pointer is fetched again at each poll, so it ends on the right
        // one.
        ASSERT_TRUE (w.ui.waitUntil ([&]
        {
            alert = WindowDriver::currentAlert();
            return alert != nullptr && alert->getName() == prompt.title;
        }));
        auto* field = alert->getTextEditor (prompt.field);
        ASSERT_NE (field, nullptr);

        // Typed as soon as the prompt is the active window, as a user sees it (the focus is
        // then somewhere in the prompt: a button, had JUCE chosen).
        ASSERT_TRUE (WindowDriver::waitUntilActive (*alert))
            << "X focus on the prompt: " << (alert->getPeer() != nullptr && alert->getPeer()->isFocused())
            << ", focused: " << (juce::Component::getCurrentlyFocusedComponent() != nullptr
                                     ? juce::Component::getCurrentlyFocusedComponent()->getTopLevelComponent()->getName()
                                     : juce::String ("nothing"));
        // The keys go wherever the focus is; the field is never clicked. The whole text is
        // compared, so a field that opens with text in it passes only if typing replaces that
        // text.
        w.ui.type (prompt.typed);
        EXPECT_EQ (field->getText(), prompt.typed);

        ASSERT_TRUE (w.ui.pressAlertButton ("Cancel"));
        ASSERT_TRUE (w.ui.waitUntil ([] { return WindowDriver::currentAlert() == nullptr; }));
    }
}

// "Variation Settings" starts with a drop-down: the keys go to it the moment the window
// shows, as they go to a prompt's first text field, not to one of its buttons.
TEST (UIMainWindowPromptFocusGui, VariationSettingsOpensWithTheKeysOnItsFirstDropDown)
{
    PromptWindow w;
    w.chooseFromGearMenu ({ "Variation Setup..." });
    juce::AlertWindow* alert = nullptr;
    ASSERT_TRUE (w.ui.waitUntil ([&]
    {
        alert = WindowDriver::currentAlert();
        return alert != nullptr && alert->getName() == "Variation Settings";
    }));
    auto* amount = alert->getComboBoxComponent ("amount");
    ASSERT_NE (amount, nullptr);
    ASSERT_TRUE (WindowDriver::waitUntilActive (*alert));
    // True also counts focus held by a child of the drop-down.
    EXPECT_TRUE (amount->hasKeyboardFocus (true))
        << "focused: " << (juce::Component::getCurrentlyFocusedComponent() != nullptr
                               ? juce::Component::getCurrentlyFocusedComponent()->getName()
                               : juce::String ("nothing"));

    // The arrow steps the intensity, and Save keeps it.
    const int before = amount->getSelectedItemIndex();
    // The arrow needs an item below the current one: with four items, the index may be 2 at most.
    ASSERT_LT (before, amount->getNumItems() - 1);
    w.ui.key (juce::KeyPress::downKey);
    EXPECT_EQ (amount->getSelectedItemIndex(), before + 1);
    ASSERT_TRUE (w.ui.pressAlertButton ("Save"));
    ASSERT_TRUE (w.ui.waitUntil ([] { return WindowDriver::currentAlert() == nullptr; }));
    // A second reader opened on the settings file, so the value comes from the disk and not from
    // the running window.
    juce::PropertiesFile saved (AppPaths::settingsFile(), AppSettings::makeOptions());
    // The index counts from 0 and the saved value from 1. Starting at index 1, the arrow moves to
    // 2 and Save writes 3, which is 1 + 2.
    EXPECT_EQ (saved.getIntValue ("varAmount"), before + 2);
}

// A window manager answers a native window's sizes in its own time; one still answering an
// earlier size when the window shows leaves it at that size, its buttons cut off. Every kind
// of alert (JUCE's message boxes and the questions built by hand, in the window and in its
// controllers) gets its native window at its full size only.
TEST (UIMainWindowAlertSizeGui, EveryKindOfAlertGetsItsNativeWindowAtItsFullSizeOnly)
{
    PromptWindow w;
    w.ui.main().getDatabase().crates.create ("Faves", 0);
    w.ui.main().refreshSidebarCrates (-1, {});
    ASSERT_TRUE (w.ui.waitUntil ([&] { return findSidebarRow (w.sidebar(), "Faves").has_value(); }));

    struct Alert
    {
        const char* what;
        std::function<void (PromptWindow&)> open;
        // An empty message is not checked. The questions are dismissed with Cancel, so the
        // collection and the folder outlive their rows.
        juce::String title, message, dismiss;
    };
    const std::vector<Alert> alerts {
        { "message box: Analyze menu, About", [] (PromptWindow& p)
          {
              ASSERT_FALSE (p.ui.openMenu ([&] { p.ui.click (p.ui.main().getFileBrowser()->analyzeButton); }).empty());
              ASSERT_TRUE (p.ui.chooseMenuItem ("About Velto..."));
          },
          "About Velto", {}, "OK" },
        { "a controller's message box: rename onto a taken name", [] (PromptWindow& p)
          {
              p.chooseFromRowMenu ("kick_a.wav", "Rename...");
              auto* prompt = p.ui.waitForAlert();
              ASSERT_NE (prompt, nullptr);
              ASSERT_NE (prompt->getTextEditor ("name"), nullptr);
              // Set directly, as focus is not what this test is about. The name collides with
              // snare_b.wav, so the rename is refused with a message box.
              prompt->getTextEditor ("name")->setText ("snare_b");
              ASSERT_TRUE (p.ui.pressAlertButton ("Rename"));
          },
          "Rename Sample", "A file with that name already exists.", "OK" },
        { "the window's question: collection Delete", [] (PromptWindow& p)
          {
              p.rightClickSidebar ("Faves");
              ASSERT_TRUE (p.ui.chooseMenuItem ("Delete"));
          },
          "Delete Collection?", {}, "Cancel" },
        { "the folder controller's question: folder Remove", [] (PromptWindow& p)
          {
              p.rightClickSidebar ("Pack");
              ASSERT_TRUE (p.ui.chooseMenuItem ("Remove"));
          },
          "Remove Folder?", {}, "Cancel" },
        { "prompt: + New Collection", [] (PromptWindow& p)
          { p.ui.click (p.sidebar().getContent(), findSidebarRow (p.sidebar(), "+ New Collection")); },
          "New Collection", {}, "Cancel" },
    };

    // Set up before the first alert opens, since it reports on what happened to a window before it
    // showed.
    XWindowSizesBeforeShown sizes;
    for (const auto& kind : alerts)
    {
        SCOPED_TRACE (kind.what);
        kind.open (w);
        juce::AlertWindow* alert = nullptr;
        // The message matters for the taken name: the rename prompt and the box that follows it
        // are both titled "Rename Sample", and the title alone could match the prompt.
        ASSERT_TRUE (w.ui.waitUntil ([&]
        {
            alert = WindowDriver::currentAlert();
            return alert != nullptr && alert->getName() == kind.title
                   && (kind.message.isEmpty() || WindowDriver::alertMessage (*alert) == kind.message);
        }));
        auto* peer = alert->getPeer();
        ASSERT_NE (peer, nullptr);
        // The native window's size now that the alert is up, the measure for each size it was
        // given earlier.
        const std::pair full { peer->getBounds().getWidth(), peer->getBounds().getHeight() };
        juce::StringArray given;
        bool onlyFull = true;
        for (const auto& [width, height] : sizes.sizesOf (*peer))
        {
            given.add (juce::String (width) + "x" + juce::String (height));
            // One differing size is enough to fail: 300x100 followed by 420x180 does not pass for
            // a full size of 420x180.
            onlyFull = onlyFull && std::pair (width, height) == full;
        }
        // An empty list fails too; the loop would otherwise leave the flag true without having
        // compared anything.
        EXPECT_TRUE (onlyFull && ! given.isEmpty())
            << "sizes given before it showed: " << given.joinIntoString (", ") << "; full size " << full.first << "x"
            << full.second;

        ASSERT_TRUE (w.ui.pressAlertButton (kind.dismiss));
        // The next row must not find this alert still open and take it for its own.
        ASSERT_TRUE (w.ui.waitUntil ([] { return WindowDriver::currentAlert() == nullptr; }));
    }
}
