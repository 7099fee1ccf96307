// A sample a stack slot plays, edited through the window while the slot holds it: its tempo
// set by hand, its tags edited, its file renamed, the sample removed from the library. The
// slot plays the sample as it is now once the edit is stored, without the rack changing
// first, and its row is read again on a worker, not on the message thread.
#include "Audio/AudioEngine.h"
#include "Audio/StackMixerSource.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/StackController.h"
#include "Support/HeldWriter.h"
#include "Support/MessageThreadStatements.h"
#include "TransportWindowSupport.h"
#include "UI/SetMusicalMetaDialog.h"
#include "UI/SidebarPanel.h"
#include "UI/StackRackPanel.h"
#include "UI/WaveformPanel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace velto::test;

namespace
{
using Row = StackRackPanel::SlotRow;

// One-bar loops at 87 BPM (a bar at 87 BPM lasts 2.76 s): a SYNC slot stretches them to the
// stack's tempo.
std::vector<TransportLibrary::Entry> loopsAt87()
{
    std::vector<TransportLibrary::Entry> entries;
    for (int i = 0; i < 4; ++i)
        entries.push_back ({ "loop_" + juce::String (i) + ".wav", 2.76, 87 });
    return entries;
}

struct StackEditWindow
{
    StackEditWindow() : lib (loopsAt87())
    {
        {
            DatabaseManager db (AppPaths::databaseFile());
            for (const auto& [name, id] : lib.ids)
                db.setIsLoop (id, true);
        }
        ui = std::make_unique<WindowDriver>();
        clickSidebar ("+ New Stack");
        rack = main().getStackRack();
        stacks = main().getStackController();
        EXPECT_TRUE (ui->waitUntil ([this] { return rack->isShowing() && picksReady (4); }, 20000));
    }

    MainComponent& main() { return ui->main(); }
    StackMixerSource* mixer() { return main().getAudioEngine().stackMixer.load(); }
    Row& row (int i) { return *rack->getContent().getRows()[(size_t) i]; }
    bool picksReady (size_t count)
    {
        const auto& picks = stacks->getPicks();
        return picks.size() == count && std::all_of (picks.begin(), picks.end(), [] (int id) { return id >= 0; });
    }
    void clickSidebar (const juce::String& label)
    {
        auto& sidebar = *main().getSidebar();
        // The click rebuilds the sidebar's items, so it comes after the walk over them.
        std::optional<juce::Point<int>> at;
        for (const auto& item : sidebar.getContent().getItems())
            if (item.label == label)
                at = item.bounds.getCentre();
        ASSERT_TRUE (at.has_value()) << "no " << label << " in the sidebar";
        ui->click (sidebar.getContent(), *at);
    }
    void press (int slot, int zone)
    {
        auto& r = row (slot);
        rack->getViewport().setViewPosition (0, r.getY());
        ui->click (r, r.getZoneBounds (zone).getCentre());
    }
    // A click on the slot's name selects it, which loads its sample into the editor.
    void select (int slot)
    {
        auto& r = row (slot);
        rack->getViewport().setViewPosition (0, r.getY());
        ui->click (r, juce::Point<int> (r.getZoneBounds (Row::modeBadge).getRight() + 20, r.getHeight() / 2));
    }
    void typeStackTempo (const juce::String& text)
    {
        auto& label = rack->getTempoLabel();
        ui->click (label);
        auto* editor = label.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        ui->typeInto (*editor, text);
        ui->key (juce::KeyPress::returnKey);
    }
    // The slot's newest chain is built and handed over.
    bool built (int slot)
    {
        auto* m = mixer();
        if (m == nullptr)
            return false;
        auto& s = m->slots[(size_t) slot];
        return s.installedGeneration.load() == s.generation.load() && s.active.load();
    }
    juce::File fileOf (int slot)
    {
        auto* m = mixer();
        if (m == nullptr)
            return {};
        const juce::ScopedLock sl (m->slotLock);
        return m->slots[(size_t) slot].file;
    }
    juce::String tagsOf (int slot)
    {
        auto* m = mixer();
        if (m == nullptr)
            return {};
        const juce::ScopedLock sl (m->slotLock);
        return m->slots[(size_t) slot].tags;
    }
    // The editor shows the slot's sample; its waveform's menu acts on it.
    std::vector<WindowDriver::MenuItem> openWaveformMenu (int slot)
    {
        const int id = stacks->getPicks()[(size_t) slot];
        select (slot);
        auto* panel = main().getWaveformPanel();
        EXPECT_TRUE (ui->waitUntil ([&] { return main().getActiveSample()->currentSampleId == id && panel->fileAvailable; }));
        return ui->openMenu ([&] { ui->rightClick (*panel, juce::Point<int> (panel->getWidth() / 2, panel->getHeight() / 4)); });
    }

    TransportLibrary lib;
    std::unique_ptr<WindowDriver> ui;
    StackRackPanel* rack = nullptr;
    StackController* stacks = nullptr;
};
} // namespace

TEST (UIMainWindowStackSampleEditsGui, AnEditOfAPlayedSampleReachesItsSlotWithoutTheRackChanging)
{
    StackEditWindow w;
    ASSERT_FALSE (::testing::Test::HasFailure());
    auto& ui = *w.ui;

    // Slot 0 stretches its loop to 100 BPM.
    w.typeStackTempo ("100");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    w.press (0, Row::modeBadge);
    ASSERT_TRUE (ui.waitUntil ([&] { return w.mixer() != nullptr && w.mixer()->slots[0].sync.load() && w.built (0); }, 10000));
    ASSERT_EQ (w.mixer()->getStackTempo(), 100.0);
    ASSERT_EQ (w.mixer()->slots[0].bpm.load(), 87.0);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! w.stacks->getSlotWriter().isPending(); }));
    const int sample = w.stacks->getPicks()[0];
    const auto renamed = w.lib.folder.getChildFile ("loop renamed.wav");

    struct Case
    {
        const char* edit;
        std::function<void()> make; // the edit, through the window, up to its last press
        std::function<bool()> reached;
    };
    const std::vector<Case> cases {
        // Set in the list while the library's writer is busy: the stack shown again meanwhile
        // reads the tempo the row still holds, and the one set by hand lands after.
        { "tempo 87 to 93, set by hand behind a busy writer",
          [&]
          {
              HeldWriter writer (w.main().getDatabase(), std::chrono::seconds (20));
              w.clickSidebar ("Sounds");
              ASSERT_TRUE (ui.waitUntil ([&] { return ! w.rack->isShowing(); }));
              const int row = TransportLibrary::rowOf (w.main(), sample);
              ASSERT_GE (row, 0);
              auto& table = *w.main().getSampleTableListBox();
              auto& header = table.getHeader();
              const auto cell = header.getColumnPosition (header.getIndexOfColumnId (5, true));
              ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (table, juce::Point<int> (cell.getCentreX(), table.getRowPosition (row, true).getCentreY())); })
                                .empty());
              ASSERT_TRUE (ui.chooseMenuItem ("Set BPM / Key..."));
              auto* window = ui.waitForWindow ("Set BPM / Key");
              ASSERT_NE (window, nullptr);
              auto* dialog = WindowDriver::find<SetMusicalMetaDialog> (*window);
              ASSERT_NE (dialog, nullptr);
              ui.typeInto (dialog->bpmEditor, "93");
              ASSERT_TRUE (ui.pressButton (*window, "Apply"));

              w.clickSidebar ("Stack 1");
              ASSERT_TRUE (ui.waitUntil ([&] { return w.rack->isShowing() && w.picksReady (4) && w.built (0); }, 10000));
              ASSERT_EQ (w.mixer()->slots[0].bpm.load(), 87.0) << "the edit was stored before the stack was read";
              writer.release();
          },
          [&] { return w.mixer()->slots[0].bpm.load() == 93.0 && w.built (0); } },
        // One tagged "kick" plays the kick pattern on its steps.
        { "tags edited",
          [&]
          {
              ASSERT_FALSE (w.openWaveformMenu (0).empty());
              ASSERT_TRUE (ui.chooseMenuItem ("Edit Tags..."));
              auto* alert = ui.waitForAlert();
              ASSERT_NE (alert, nullptr);
              ui.typeInto (*alert->getTextEditor ("tags"), "kick");
              ASSERT_TRUE (ui.pressAlertButton ("Save"));
          },
          [&]
          {
              return w.tagsOf (0) == "kick"
                     && w.mixer()->slots[0].stepMask.load()
                            == StackMixerSource::defaultMask (StackMixerSource::choosePattern (w.mixer()->slots[0].category.load(), "kick"));
          } },
        { "file renamed",
          [&]
          {
              ASSERT_FALSE (w.openWaveformMenu (0).empty());
              ASSERT_TRUE (ui.chooseMenuItem ("Rename..."));
              auto* alert = ui.waitForAlert();
              ASSERT_NE (alert, nullptr);
              ui.typeInto (*alert->getTextEditor ("name"), "loop renamed");
              ASSERT_TRUE (ui.pressAlertButton ("Rename"));
              ASSERT_TRUE (ui.waitUntil ([&] { return renamed.existsAsFile(); }));
          },
          [&] { return w.fileOf (0) == renamed && w.built (0) && w.mixer()->slots[0].bpm.load() == 93.0; } },
        { "sample removed from the library",
          [&]
          {
              ASSERT_FALSE (w.openWaveformMenu (0).empty());
              ASSERT_TRUE (ui.chooseMenuItem ("Remove from App"));
          },
          [&] { return ! w.mixer()->slots[0].active.load() && w.rack->getSlots()[0].name.isEmpty(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.edit);
        c.make();
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        MessageThreadStatements rowReads (w.main().getDatabase(), "FROM SAMPLES WHERE ID=?", MessageThreadStatements::Match::anywhere);
        EXPECT_TRUE (ui.waitUntil ([&] { return w.mixer() != nullptr && c.reached(); }, 5000)) << "the slot plays the sample as it was";
        EXPECT_EQ (w.stacks->getPicks()[0], sample);
        EXPECT_EQ (rowReads.count(), 0) << "the slot's row was read on the message thread";
    }
}

// A slot's sample changed in the library while the user types the stack's tempo: the rack
// shows the slot anew and leaves the header's editor, and what was typed, alone.
TEST (UIMainWindowStackSampleEditsGui, TheStackTempoBeingTypedSurvivesASlotShownAnew)
{
    StackEditWindow w;
    ASSERT_FALSE (::testing::Test::HasFailure());
    auto& ui = *w.ui;
    auto& label = w.rack->getTempoLabel();
    ui.click (label);
    auto* editor = label.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    ui.typeInto (*editor, "96");

    const auto before = w.rack->getSlots()[0].descriptorLine;
    w.main().getDatabase().setCategory (w.stacks->getPicks()[0], 5);
    ASSERT_TRUE (ui.waitUntil ([&] { return w.rack->getSlots()[0].descriptorLine != before; }, 5000)) << "the slot was not shown anew";

    ASSERT_EQ (label.getCurrentTextEditor(), editor) << "the editor was closed under the user";
    EXPECT_EQ (editor->getText(), "96");
    ui.key (juce::KeyPress::returnKey);
    EXPECT_EQ (label.getText(), "96");
    EXPECT_TRUE (ui.waitUntil ([&] { return w.mixer() != nullptr && w.mixer()->getStackTempo() == 96.0; }));
}
