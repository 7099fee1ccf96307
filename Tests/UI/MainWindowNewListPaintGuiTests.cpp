// What the window repaints when a new list comes (a chip, a search, a search that matches
// nothing): the list and its count, drawn with what they now show, and not the panels
// around them, which a new list does not change.
#include "TransportWindowSupport.h"
#include "Support/WindowPaintRecorder.h"
#include "UI/FileBrowserPanel.h"
#include "UI/SampleTableListBox.h"
#include "UI/SidebarPanel.h"
#include "UI/WaveformPanel.h"

using namespace velto::test;

namespace
{
// The window's label that shows the list's count.
juce::Component* countLabelOf (MainComponent& main)
{
    for (auto* child : main.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText() == main.getCountLabelText())
            return label;
    return nullptr;
}
} // namespace

TEST (UIMainWindowNewListPaintGui, ANewListRepaintsTheListAndItsCountNotThePanelsAround)
{
    // Every third sample is longer than ten seconds: the long chip lists those alone.
    std::vector<TransportLibrary::Entry> entries;
    for (int row = 0; row < 30; ++row)
        entries.push_back ({ "r" + juce::String (row).paddedLeft ('0', 3) + ".wav", row % 3 == 0 ? 11.0 : 1.0, 0, 8000.0 });
    TransportLibrary library (entries);
    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& panel = *main.getFileBrowser();
    auto& table = *main.getSampleTableListBox();
    ASSERT_NE (main.getSidebar(), nullptr);
    ASSERT_NE (main.getWaveformPanel(), nullptr);
    auto& sidebar = *main.getSidebar();
    auto& waveform = *main.getWaveformPanel();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 30 && browser.cache.hasRow (0); }));
    auto* count = countLabelOf (main);
    ASSERT_NE (count, nullptr);

    WindowPaintRecorder recorder (ui.window(), main);
    // Until the window paints nothing more of its own (the recorder's first frame, the
    // start-up's last changes).
    const auto quiet = [&]
    {
        for (int tries = 0; tries < 40; ++tries)
        {
            recorder.clear();
            pumpFor (250);
            if (recorder.paints == 0)
                return true;
        }
        return false;
    };

    struct Step
    {
        const char* what;
        std::function<void()> act;
        int rows;
    };
    const std::vector<Step> steps {
        { "the long chip", [&] { ui.click (panel.longChip); }, 10 },
        { "a search among them", [&] { ui.typeInto (panel.searchBox, "r00"); }, 4 },
        { "a search that matches nothing", [&] { ui.typeInto (panel.searchBox, "nothing"); }, 0 },
        { "the search cleared", [&] { ui.typeInto (panel.searchBox, ""); }, 10 },
        { "the long chip again", [&] { ui.click (panel.longChip); }, 30 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        ASSERT_TRUE (quiet()) << "the window never stopped painting";
        const auto countBefore = main.getCountLabelText();
        recorder.clear();
        step.act();
        ASSERT_TRUE (ui.waitUntil ([&]
        {
            return browser.rowCount.load() == step.rows && browser.generation.load() == browser.resultGeneration
                   && browser.searchDebounceTicks < 0 && (step.rows == 0 || browser.cache.hasRow (0));
        })) << browser.rowCount.load() << " rows";
        pumpFor (300);

        // The list (its rows, or the message of an empty one over them) and its count.
        EXPECT_TRUE (recorder.paintedIn (table).containsRectangle (table.getViewport()->getBounds()))
            << "the list was not drawn again whole: " << recorder.paintedIn (table).getBounds().toString();
        EXPECT_NE (main.getCountLabelText(), countBefore);
        EXPECT_TRUE (recorder.paintedIn (*count).containsRectangle (count->getLocalBounds())) << "the count was not drawn again";
        // Not what lies around them.
        EXPECT_FALSE (recorder.paintedOver (sidebar, sidebar.getLocalBounds()))
            << "the sidebar was drawn again: " << recorder.paintedIn (sidebar).getBounds().toString();
        EXPECT_FALSE (recorder.paintedOver (waveform, waveform.getLocalBounds()))
            << "the waveform panel was drawn again: " << recorder.paintedIn (waveform).getBounds().toString();
    }
}
