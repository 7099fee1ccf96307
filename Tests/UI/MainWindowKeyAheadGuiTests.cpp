// A browse key pressed on the X server steps the list and sounds its row as soon as the window
// takes the press from X's queue: before JUCE's own handling of the press has read its key
// (which first switches the process's locale and back, then walks the list's parents), the
// row is selected and its sound started. That handling then finds the press done, so each
// press steps one row. Keys that are not browse commands, and arrows typed into the search
// box, go JUCE's way as before.
#include "Support/FocusedHitsList.h"
#include "Support/RealPointer.h"
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "Support/XPropertyReads.h"
#include "UI/FileBrowserPanel.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (UIMainWindowKeyAheadGui, ABrowseKeySoundsItsRowBeforeJuceReadsThePress)
{
    constexpr int total = 8;
    ASSERT_NO_FATAL_FAILURE (writeHitsLibrary ("key-ahead", total));

    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    auto& pool = main.getAudioEngine().getAuditionPool();
    ui.startFakeAudio();
    ASSERT_NO_FATAL_FAILURE (focusListAtFirstRow (ui, total));

    struct Case
    {
        const char* key;
        bool inSearchBox;
        int row;    // where the selection ends, -1: one step as `step` says
        int step;
        bool ahead; // stepped and sounding before JUCE reads the key
    };
    const Case cases[] = {
        { "Down", false, -1, 1, true },   { "Down", false, -1, 1, true }, { "Right", false, -1, 1, true },
        { "Up", false, -1, -1, true },    { "Left", false, -1, -1, true },
        // The list's own keys, not browse commands.
        { "End", false, total - 1, 0, false }, { "Home", false, 0, 0, false },
        // The search box's text takes the arrows.
        { "Down", true, 0, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.key) + (c.inSearchBox ? " in the search box" : ""));
        if (c.inSearchBox)
        {
            auto& search = main.getFileBrowser()->searchBox;
            search.grabKeyboardFocus();
            ASSERT_TRUE (ui.waitUntil ([&] { return search.hasKeyboardFocus (true); }));
        }
        // The row before has sounded and ended: nothing changes the sound until the press.
        ASSERT_TRUE (ui.waitUntil ([&] { return ! pool.hasActiveVoices(); }));
        pumpFor (100);
        const int before = table.getSelectedRow();
        const int expected = c.row >= 0 ? c.row : before + c.step;
        const auto soundBefore = pool.getSoundChanges();
        int rowAtLookup = -2;
        bool soundedAtLookup = false;
        {
            const XKeyLookups lookups ([&]
            {
                if (rowAtLookup != -2)
                    return;
                rowAtLookup = table.getSelectedRow();
                soundedAtLookup = pool.getSoundChanges() != soundBefore;
            });
            const KeyRepeatOff noRepeat (c.key);
            ASSERT_TRUE (noRepeat.isOff());
            ASSERT_TRUE (sendRealKey (c.key, true));
            ASSERT_TRUE (sendRealKey (c.key, false));
            ASSERT_TRUE (ui.waitUntil ([&] { return rowAtLookup != -2; }));
        }
        if (c.ahead)
        {
            EXPECT_EQ (rowAtLookup, expected) << "the list stepped only once JUCE had read the key";
            EXPECT_TRUE (soundedAtLookup) << "the row sounded only once JUCE had read the key";
            ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == browser.cache.getRow (expected)->id; }));
        }
        else
        {
            EXPECT_EQ (rowAtLookup, before) << "a key that is no browse command was taken ahead of JUCE";
        }
        ASSERT_TRUE (ui.waitUntil ([&] { return table.getSelectedRow() == expected; })) << table.getSelectedRow();
        // JUCE's own delivery of the press moves nothing again.
        pumpFor (200);
        EXPECT_EQ (table.getSelectedRow(), expected);
        ASSERT_FALSE (HasFailure());
    }
}
