// Painting the stack rack with 16 slot rows and a full sidebar (stacks, collections and
// folders), each reported as a ratio to filling an image of the same size with one
// colour in the same run ("vs_fill"): the cost of the panel over the cheapest paint.
#include "UI/SidebarPanel.h"
#include "UI/StackRackPanel.h"
#include "UI/ThemeManager.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;

// Runs the paint and the fill alternately and reports the paint's time per iteration
// with the ratio of the two totals.
void measure (benchmark::State& state, juce::Component& panel)
{
    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    const auto fillColour = ThemeManager::current().bg;
    double paintSeconds = 0.0, fillSeconds = 0.0;

    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        {
            juce::Graphics g (image);
            panel.paintEntireComponent (g, false);
        }
        const auto t1 = Clock::now();
        {
            juce::Graphics g (image);
            g.fillAll (fillColour);
        }
        const auto t2 = Clock::now();
        paintSeconds += std::chrono::duration<double> (t1 - t0).count();
        fillSeconds += std::chrono::duration<double> (t2 - t1).count();
        state.SetIterationTime (std::chrono::duration<double> (t1 - t0).count());
        benchmark::DoNotOptimize (image.getPixelAt (1, 1));
    }
    state.counters["vs_fill"] = fillSeconds > 0.0 ? paintSeconds / fillSeconds : 0.0;
}

void BM_PaintRackWith16Rows (benchmark::State& state)
{
    StackRackPanel rack;
    rack.setSize (900, 560);

    juce::Image cover (juce::Image::RGB, 64, 64, true);
    cover.clear (cover.getBounds(), juce::Colours::darkorange);
    std::vector<StackRackPanel::SlotView> views;
    for (int i = 0; i < 16; ++i)
    {
        StackRackPanel::SlotView v;
        v.name = "Drum Loop " + juce::String (i + 1);
        v.descriptorLine = "Perc, loop, dusty, warm";
        v.cover = cover;
        v.filterLabel = i % 2 == 0 ? juce::String ("kicks, snares") : juce::String();
        v.volume = 0.25f + 0.04f * (float) i;
        v.muted = i % 5 == 0;
        v.solo = false;
        v.playMode = i % 2;
        v.seqPattern = (juce::uint16) (0x1111u << (i % 4));
        v.seqStepCount = 16;
        views.push_back (v);
    }
    rack.setSlots (views);
    rack.setFocusedSlot (2);
    // All 16 rows painted, not only those the viewport shows.
    rack.setSize (900, 44 + StackRackPanel::contentHeightFor (views));
    measure (state, rack);
}
BENCHMARK (BM_PaintRackWith16Rows)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (200);

void BM_PaintFullSidebar (benchmark::State& state)
{
    SidebarPanel sidebar;
    std::vector<SidebarPanel::Entry> stacks, collections;
    juce::StringArray folders;
    for (int i = 0; i < 8; ++i)
    {
        stacks.push_back ({ i + 1, "Stack " + juce::String (i + 1) });
        collections.push_back ({ i + 1, "Collection " + juce::String (i + 1) });
        folders.add ("/home/user/Samples/Pack " + juce::String (i + 1));
    }
    sidebar.setStacks (stacks);
    sidebar.setCollections (collections);
    sidebar.setFolders (folders);
    sidebar.setSize (220, 10);
    // Tall enough for every row.
    sidebar.setSize (220, sidebar.getContent().getHeight());
    SidebarPanel::State selection;
    selection.type = 3;
    selection.text = folders[2];
    sidebar.setSelection (selection);
    measure (state, sidebar);
}
BENCHMARK (BM_PaintFullSidebar)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (500);
} // namespace
