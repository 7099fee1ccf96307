// A tempo and key set by hand through the sample menu's dialog are the ones the browser lists
// by: the key filter, the tempo order and the tempo range find the sample by them, and an edit
// by hand shows at once in a list narrowed by the tempo.
#include "SampleOpsWindowSupport.h"
#include "UI/SetMusicalMetaDialog.h"

using namespace velto::test;

namespace
{
// The row's "Set BPM / Key..." dialog, answered with a tempo typed in and, unless empty, a key
// chosen from its menu.
void setTempoAndKey (SampleOpsWindow& w, const juce::String& fileName, const juce::String& bpm, const juce::String& key)
{
    auto& ui = w.ui;
    ui.click (w.table(), w.cell (fileName, SampleTableModel::nameColumn));
    ASSERT_TRUE (ui.waitUntil ([&] { return w.table().getNumSelectedRows() == 1; }));
    ASSERT_FALSE (w.openMenu (fileName).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Set BPM / Key..."));
    auto* window = ui.waitForWindow ("Set BPM / Key");
    ASSERT_NE (window, nullptr);
    auto* dialog = WindowDriver::find<SetMusicalMetaDialog> (*window);
    ASSERT_NE (dialog, nullptr);
    ui.typeInto (dialog->bpmEditor, bpm);
    if (key.isNotEmpty())
    {
        ASSERT_FALSE (ui.openMenu ([&] { ui.click (dialog->keyCombo); }).empty());
        ASSERT_TRUE (ui.chooseMenuItem (key));
        ASSERT_EQ (dialog->keyCombo.getText(), key);
    }
    ASSERT_TRUE (ui.pressButton (*window, "Apply"));
}

// The thumb of the range at `from` dragged to where `to` lies.
void dragThumb (WindowDriver& ui, juce::Slider& slider, double from, double to)
{
    const int y = slider.getHeight() / 2;
    ui.drag (slider, { (int) slider.getPositionOfValue (from), y }, { (int) slider.getPositionOfValue (to), y });
}
} // namespace

TEST (UIMainWindowListedTempoGui, FiltersAndTheTempoOrderGoByTheTempoAndKeySetByHand)
{
    // Three equal sounds: their detected tempo and key are the same, so only the values set by
    // hand can tell them apart.
    SampleOpsWindow w ({ "hit_a.wav", "hit_b.wav", "hit_c.wav" });
    auto& ui = w.ui;
    auto& main = ui.main();
    auto& browser = w.browser();
    auto& panel = *main.getFileBrowser();
    const auto detected = w.recordOf ("hit_a.wav");
    ASSERT_TRUE (detected.has_value());
    ASSERT_NE (detected->key, 2) << "the detected key is the one set by hand";

    setTempoAndKey (w, "hit_b.wav", "150", "D");
    ASSERT_FALSE (HasFatalFailure());
    setTempoAndKey (w, "hit_c.wav", "90", {});
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_TRUE (ui.waitUntil ([&]
    {
        return w.rowHas ("hit_b.wav", [] (const SampleRecord& r) { return r.effectiveBpm() == 150 && r.effectiveKey() == 2; })
               && w.rowHas ("hit_c.wav", [] (const SampleRecord& r) { return r.effectiveBpm() == 90; });
    }, 10000));

    // The key filter's "D": the sample set to D alone.
    ASSERT_FALSE (ui.openMenu ([&] { ui.click (panel.keyBox); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("D"));
    EXPECT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 1 && w.rowOf ("hit_b.wav") == 0; }))
        << "rows " << browser.rowCount.load();
    ASSERT_FALSE (ui.openMenu ([&] { ui.click (panel.keyBox); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Key"));
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 3 && w.rowOf ("hit_a.wav") >= 0; }));

    // The tempo header, clicked twice: both directions put 90 before 150 and 150 before 90
    // (by the detected tempo, equal, the order would be the ids' both times).
    auto& header = w.table().getHeader();
    const auto tempoHeader = header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::bpmColumn, true)).getCentre();
    for (int click = 0; click < 2; ++click)
    {
        ui.click (header, tempoHeader);
        ASSERT_TRUE (ui.waitUntil ([&] { return header.getSortColumnId() == SampleTableModel::bpmColumn; }));
        const bool up = header.isSortedForwards();
        EXPECT_TRUE (ui.waitUntil ([&]
        {
            const int slow = w.rowOf ("hit_c.wav"), fast = w.rowOf ("hit_b.wav");
            return browser.rowCount.load() == 3 && slow >= 0 && fast >= 0 && (up ? slow < fast : fast < slow);
        })) << (up ? "up" : "down") << ": 90 at " << w.rowOf ("hit_c.wav") << ", 150 at " << w.rowOf ("hit_b.wav");
    }

    // A tempo range of about 80 to 100: the sample set to 90 alone.
    auto& slider = panel.bpmSlider;
    dragThumb (ui, slider, slider.getMinValue(), 80.0);
    dragThumb (ui, slider, slider.getMaxValue(), 100.0);
    ASSERT_GT (slider.getMinValue(), 50.0);
    ASSERT_LT (slider.getMinValue(), 90.0);
    ASSERT_GT (slider.getMaxValue(), 90.0);
    ASSERT_LT (slider.getMaxValue(), 150.0);
    EXPECT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 1 && w.rowOf ("hit_c.wav") == 0; }))
        << "rows " << browser.rowCount.load() << " (" << slider.getMinValue() << " to " << slider.getMaxValue() << ")";
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getCountLabelText() == MainComponent::formatCountLabel (1, 3); })) << main.getCountLabelText();

    // A tempo set by hand outside the range takes the sample out of the list narrowed by it.
    setTempoAndKey (w, "hit_c.wav", "140", {});
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 0 && main.getCountLabelText() == MainComponent::formatCountLabel (0, 3); }, 10000))
        << "rows " << browser.rowCount.load() << ", " << main.getCountLabelText();
}
