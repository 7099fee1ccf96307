// One frame of the variation progress overlay over a main window of the default size (veil,
// card, texts, bar), against an empty paint of a component of the same size into the same
// image, and against one plain fill of that size (what the veil alone costs at least);
// counters frame_us, ratio_to_empty and ratio_to_fill (overlay time / baseline, same run).
#include "UI/VariationProgressOverlay.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
struct PlainFill : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x14)); }
};

double paintMicroseconds (juce::Component& component, juce::Image& image)
{
    const auto t0 = std::chrono::steady_clock::now();
    {
        juce::Graphics g (image);
        component.paintEntireComponent (g, false);
    }
    benchmark::DoNotOptimize (image.getPixelAt (440, 450));
    return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count();
}

void BM_VariationOverlayFrame (benchmark::State& state)
{
    constexpr int width = 880, height = 900;
    juce::Image image (juce::Image::ARGB, width, height, true);

    VariationProgressOverlay overlay;
    overlay.setBounds (0, 0, width, height);
    overlay.beginJob (4);
    overlay.countSlot();
    overlay.countSlot();

    juce::Component empty;
    empty.setBounds (0, 0, width, height);
    empty.setVisible (true);

    PlainFill fill;
    fill.setBounds (0, 0, width, height);
    fill.setVisible (true);

    double overlayUs = 0.0, emptyUs = 0.0, fillUs = 0.0;
    for (auto _ : state)
    {
        emptyUs += paintMicroseconds (empty, image);
        fillUs += paintMicroseconds (fill, image);
        overlayUs += paintMicroseconds (overlay, image);
    }
    const auto n = (double) state.iterations();
    state.counters["frame_us"] = overlayUs / n;
    state.counters["ratio_to_empty"] = emptyUs > 0.0 ? overlayUs / emptyUs : 0.0;
    state.counters["ratio_to_fill"] = fillUs > 0.0 ? overlayUs / fillUs : 0.0;
}
BENCHMARK (BM_VariationOverlayFrame)->Unit (benchmark::kMicrosecond);
} // namespace
