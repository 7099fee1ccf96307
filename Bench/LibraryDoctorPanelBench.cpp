// One full paint of the library doctor's panel at its window size with 10,000 and with a
// million findings listed (mixed kinds, single samples and groups), against a paint of the
// same panel with no findings in the same run: counters frame_us and ratio_to_empty. The
// lists paint only their visible rows from counts kept aside, so the ratio should stay near
// 1 however many findings there are. The panel's deletion on the message thread (the window
// closed) is timed the same way: close_us, close_ratio_to_empty.
#include "UI/LibraryDoctorPanel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
double paintMicroseconds (juce::Component& component, juce::Image& image)
{
    const auto t0 = std::chrono::steady_clock::now();
    {
        juce::Graphics g (image);
        component.paintEntireComponent (g, false);
    }
    benchmark::DoNotOptimize (image.getPixelAt (500, 300));
    return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count();
}

std::vector<LibraryDoctorFinding> manyFindings (int count)
{
    std::vector<LibraryDoctorFinding> out;
    out.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        LibraryDoctorFinding f;
        f.kind = (LibraryDoctorFinding::Kind) (i % LibraryDoctorFinding::kindCount);
        if (f.kind == LibraryDoctorFinding::ExactDuplicate || f.kind == LibraryDoctorFinding::NearDuplicate)
        {
            f.sampleIds = { i * 3, i * 3 + 1, i * 3 + 2 };
            f.keepSampleId = i * 3;
        }
        else
        {
            f.sampleIds = { i };
            f.keepSampleId = i;
        }
        f.detail = "Finding number " + juce::String (i) + " with a detail line of ordinary length";
        out.push_back (std::move (f));
    }
    return out;
}

void BM_LibraryDoctorPanelPaint (benchmark::State& state)
{
    constexpr int width = 1100, height = 740;
    juce::Image image (juce::Image::ARGB, width, height, true);

    auto emptyPanel = std::make_unique<LibraryDoctorPanel>();
    auto& empty = *emptyPanel;
    empty.setSize (width, height);
    auto fullPanel = std::make_unique<LibraryDoctorPanel>();
    auto& full = *fullPanel;
    full.setSize (width, height);
    full.showScanResult (manyFindings ((int) state.range (0)), false);

    double fullUs = 0.0, emptyUs = 0.0;
    for (auto _ : state)
    {
        emptyUs += paintMicroseconds (empty, image);
        fullUs += paintMicroseconds (full, image);
    }
    const auto n = (double) state.iterations();
    state.counters["frame_us"] = fullUs / n;
    state.counters["ratio_to_empty"] = emptyUs > 0.0 ? fullUs / emptyUs : 0.0;

    const auto deleteMicroseconds = [] (std::unique_ptr<LibraryDoctorPanel>& panel)
    {
        const auto t0 = std::chrono::steady_clock::now();
        panel.reset();
        return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count();
    };
    const double emptyCloseUs = deleteMicroseconds (emptyPanel);
    const double fullCloseUs = deleteMicroseconds (fullPanel);
    state.counters["close_us"] = fullCloseUs;
    state.counters["close_ratio_to_empty"] = emptyCloseUs > 0.0 ? fullCloseUs / emptyCloseUs : 0.0;
}
BENCHMARK (BM_LibraryDoctorPanelPaint)->Arg (10000)->Arg (1000000)->Unit (benchmark::kMicrosecond);
} // namespace
