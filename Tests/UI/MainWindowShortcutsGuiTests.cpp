// The keyboard shortcuts in the composed window, by real key events: browsing rows, play
// and stop, the search box, and a new key bound in the shortcuts window.
#include "TransportWindowSupport.h"
#include "UI/KeyboardShortcutController.h"
#include "UI/ShortcutsSettingsDialog.h"

using namespace velto::test;

namespace
{
int selectedRow (MainComponent& main)
{
    return main.getSampleTableListBox()->getSelectedRow (0);
}

int loadedId (MainComponent& main)
{
    return main.getActiveSample() != nullptr ? main.getActiveSample()->currentSampleId : -1;
}
} // namespace

TEST (UIMainWindowShortcutsGui, ArrowsBrowseSpacePlaysAndStopsSearchKeysType)
{
    TransportLibrary library ({ { "a.wav", 2.0, 0 }, { "b.wav", 2.0, 0 }, { "c.wav", 2.0, 0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    ASSERT_GE (TransportLibrary::rowOf (main, library.ids["c.wav"]), 0);

    TransportLibrary::clickRow (ui, 0);
    ASSERT_TRUE (ui.waitUntil ([&] { return loadedId (main) == library.ids["a.wav"]; }));
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 1 && loadedId (main) == library.ids["b.wav"]; }));
    ui.key (juce::KeyPress::upKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 0 && loadedId (main) == library.ids["a.wav"]; }));

    // Space toggles playback once per press.
    auto& engine = main.getAudioEngine();
    ASSERT_TRUE (ui.waitUntil ([&] { return ! engine.playing.load(); }, 10000) || true);
    const bool before = engine.playing.load();
    ui.key (juce::KeyPress::spaceKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.playing.load() != before; }));
    ui.key (juce::KeyPress::spaceKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.playing.load() == before; }));

    // Ctrl + F focuses the search box; letters then type there instead of setting fades.
    ui.key ('F', juce::ModifierKeys::commandModifier);
    auto& search = main.getSearchBox();
    ASSERT_TRUE (ui.waitUntil ([&] { return search.hasKeyboardFocus (true); }));
    const double fadeIn = main.getActiveSample()->fadeIn;
    ui.type ("as");
    EXPECT_EQ (search.getText(), "as");
    EXPECT_EQ (main.getActiveSample()->fadeIn, fadeIn);
    // Escape in the search box clears it and hands the keys back to the table.
    ui.key (juce::KeyPress::escapeKey);
    EXPECT_EQ (search.getText(), "");
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getSampleTableListBox()->hasKeyboardFocus (true); }));
}

TEST (UIMainWindowShortcutsGui, AKeyBoundInTheShortcutsWindowFiresAndResetRestoresTheDefault)
{
    TransportLibrary library ({ { "a.wav", 1.0, 0 }, { "b.wav", 1.0, 0 }, { "c.wav", 1.0, 0 } });
    WindowDriver ui;
    auto& main = ui.main();
    ASSERT_GE (TransportLibrary::rowOf (main, library.ids["c.wav"]), 0);
    TransportLibrary::clickRow (ui, 0);
    ASSERT_TRUE (ui.waitUntil ([&] { return loadedId (main) == library.ids["a.wav"]; }));

    main.openShortcutsDialog();
    auto* window = ui.waitForWindow ("Shortcuts Settings");
    ASSERT_NE (window, nullptr);
    auto* dialog = WindowDriver::find<ShortcutsSettingsDialog> (*window);
    ASSERT_NE (dialog, nullptr);
    ASSERT_TRUE (ui.bringToFront (*window));

    // Next Sample becomes N.
    auto* row = dialog->getRow (ShortcutCommandId::browseNext);
    ui.click (*row, row->getKeyPillBounds().getCentre());
    ASSERT_TRUE (ui.waitUntil ([&] { return dialog->isCapturing(); }));
    EXPECT_EQ (dialog->getStatusText(), "Listening");
    ui.key ('N');
    ASSERT_TRUE (ui.waitUntil ([&] { return dialog->getStatusText() == "Saved"; }));
    ui.click (dialog->getDoneButton());
    ASSERT_TRUE (ui.waitUntil ([] { return WindowDriver::findWindow ("Shortcuts Settings") == nullptr; }));
    ASSERT_TRUE (ui.bringToFront (*main.getTopLevelComponent()));
    main.getSampleTableListBox()->grabKeyboardFocus();

    ui.key ('N');
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 1; }));
    ui.key (juce::KeyPress::downKey);
    pumpFor (100);
    EXPECT_EQ (selectedRow (main), 1) << "the old key does nothing";

    // Reset: Down moves again.
    main.getShortcuts()->resetToDefaults();
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 2; }));
}
