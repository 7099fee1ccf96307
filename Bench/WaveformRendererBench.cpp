// Waveform renderer timings at 1920 x 200 over a 60 s stereo pyramid, at three views:
// Arg 0 the whole file, 1 two seconds, 2 half a second from raw samples (11 frames per
// pixel). Each iteration measures, in the same run:
//  - the asynchronous render from the call to the delivered image (frame_ms);
//  - the kernel's direct per-pixel form over the same entries on one thread (x_reference:
//    render time / reference time, below 1 means faster);
//  - filling the same image with a colour, an empty paint (x_empty_paint).
#include "Waveform/WaveformMetalRenderer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double rate = 44100.0;
constexpr double lengthSeconds = 60.0;
constexpr int width = 1920, height = 200;

double seconds (Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double> (b - a).count();
}

// The audio and its pyramid, built once and shared by the three views.
struct Source
{
    Source() : audio (2, (int) (rate * lengthSeconds))
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const double t = (double) i / rate;
                // 110 Hz on the first channel, 165 Hz on the second. The slow factor runs from 0.3
                // to 1, so the peak level moves between 0.15 and 0.5.
                audio.setSample (c, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 55.0 * c) * t)
                                                 * (0.3 + 0.7 * std::abs (std::sin (t * 1.3)))));
            }
        juce::AudioBuffer<float> copy (audio);
        // The reader refers to `copy`, which is declared first and so outlives it; both end with
        // the constructor, once the pyramid is built.
        struct Reader : juce::AudioFormatReader
        {
            explicit Reader (juce::AudioBuffer<float>& b) : juce::AudioFormatReader (nullptr, "bench"), buffer (b)
            {
                sampleRate = rate;
                numChannels = 2;
                lengthInSamples = b.getNumSamples();
                bitsPerSample = 32;
                usesFloatingPointData = true;
            }
            // With usesFloatingPointData set, JUCE's int pointers carry floats, hence the cast. A
            // null destination is a channel the caller does not want. `offset` counts samples into
            // the destination, and start + count must lie within the buffer, as nothing is clamped
            // here.
            bool readSamples (int* const* dest, int n, int offset, juce::int64 start, int count) override
            {
                for (int c = 0; c < n; ++c)
                    if (dest[c] != nullptr)
                        std::memcpy (reinterpret_cast<float*> (dest[c]) + offset, buffer.getReadPointer (c, (int) start),
                                     sizeof (float) * (size_t) count);
                return true;
            }
            juce::AudioBuffer<float>& buffer;
        } reader (copy);
        pyramid = buildWaveformPeakPyramidFromReader (reader, 32, {});
    }

    juce::AudioBuffer<float> audio;
    std::shared_ptr<const WaveformPeakPyramid> pyramid;
};

Source& source()
{
    static Source s;
    return s;
}

void BM_WaveformRender1920x200 (benchmark::State& state)
{
    auto& s = source();
    const int view = (int) state.range (0);
    const double start = view == 0 ? 0.0 : 20.0;
    // Views 0, 1 and 2 span 0 to 60 s, 20 to 22 s and 20 to 20.5 s: about 1378, 46 and 11.5 frames
    // per pixel.
    const double end = view == 0 ? lengthSeconds : view == 1 ? 22.0 : 20.5;
    const bool raw = view == 2;

    WaveformMetalRenderer renderer;
    if (! renderer.hasImplementation())
    {
        state.SkipWithError ("no compute device");
        return;
    }

    // The reference's input: what the renderer feeds its kernel.
    std::vector<WaveformMetalRenderer::Entry> entries;
    WaveformMetalRenderer::WaveformParams params;
    if (raw)
    {
        // For 20 to 20.5 s, first is 882000 and last, which is not included, 904051: 22051 frames
        // per channel. The entries hold one channel's frames after the other's, with the sample as
        // both of the first two values.
        const auto first = (int) std::floor (start * rate), last = (int) std::ceil (end * rate) + 1;
        for (int c = 0; c < 2; ++c)
            for (int f = first; f < last; ++f)
                entries.push_back ({ s.audio.getSample (c, f), s.audio.getSample (c, f), 0.0f });
        params = WaveformMetalRenderer::buildParams (width, height, 2, (size_t) (last - first), 1.0f, {}, {}, false,
                                                     (float) ((end - start) * rate / width));
    }
    else
    {
        entries = WaveformMetalRenderer::pyramidEntries (*s.pyramid, width, start, end);
        params = WaveformMetalRenderer::buildParams (width, height, 2, (size_t) width * 4, 1.0f, {}, {}, false,
                                                     (float) ((end - start) * rate / width));
    }
    std::vector<std::uint32_t> referencePixels ((size_t) width * height);
    const float* channels[] = { s.audio.getReadPointer (0), s.audio.getReadPointer (1) };

    double renderTotal = 0.0, referenceTotal = 0.0, emptyTotal = 0.0;
    for (auto _ : state)
    {
        // The callback writes to these locals by reference; the wait below keeps them alive until
        // it has run.
        bool delivered = false;
        juce::Image image;
        const auto t0 = Clock::now();
        const auto done = [&] (juce::Image i) { image = i; delivered = true; };
        if (raw)
            renderer.renderAsyncRaw (channels, 2, s.audio.getNumSamples(), rate, width, height, start, end, 1.0f, {}, {},
                                     false, done);
        else
            renderer.renderAsync (s.pyramid, width, height, start, end, 1.0f, {}, {}, false, done);
        // Waiting runs the message loop, so that a callback posted to this thread can arrive.
        // Delivery is noticed when a pass of about 1 ms ends, which limits how finely frame_ms can
        // tell short renders apart.
        while (! delivered)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));

        // The entries were prepared before the loop, so this time holds the pixel work alone. Rows
        // follow one another without padding: x 10, y 1 is at 1930.
        for (std::uint32_t y = 0; y < (std::uint32_t) height; ++y)
            for (std::uint32_t x = 0; x < (std::uint32_t) width; ++x)
                referencePixels[y * width + x] = WaveformMetalRenderer::kernelPixel (entries.data(), params, x, y);
        benchmark::DoNotOptimize (referencePixels.data());
        const auto t2 = Clock::now();

        // Created without asking for a clear, so the fill is the paint being measured. Creating
        // the image is timed too, and the Graphics closes before t3.
        juce::Image empty (juce::Image::ARGB, width, height, false);
        {
            juce::Graphics g (empty);
            g.fillAll (juce::Colour (0xFFFAFAFA));
        }
        benchmark::DoNotOptimize (empty.getPixelAt (10, 10));
        const auto t3 = Clock::now();

        // A separate look at the kernel's two steps, after t3 and so outside the totals. In the
        // raw view the first step is a plain copy of the entries, so prep_ms measures preparation
        // in the pyramid views alone.
        const auto k0 = Clock::now();
        auto e2 = raw ? entries : WaveformMetalRenderer::pyramidEntries (*s.pyramid, width, start, end);
        const auto k1 = Clock::now();
        WaveformMetalRenderer::runKernel (e2.data(), params, referencePixels.data());
        const auto k2 = Clock::now();
        // Overwritten in each iteration, so these two report the last one, while the counters
        // after the loop cover the whole run.
        state.counters["prep_ms"] = 1000.0 * seconds (k0, k1);
        state.counters["kernel1_ms"] = 1000.0 * seconds (k1, k2);
        renderTotal += seconds (t0, t1);
        referenceTotal += seconds (t1, t2);
        emptyTotal += seconds (t2, t3);
    }

    const double n = (double) state.iterations();
    state.counters["frame_ms"] = 1000.0 * renderTotal / n;
    state.counters["reference_ms"] = 1000.0 * referenceTotal / n;
    // Ratios of totals: 6 ms of rendering against 30 ms of reference gives 0.2.
    state.counters["x_reference"] = renderTotal / referenceTotal;
    state.counters["x_empty_paint"] = renderTotal / emptyTotal;
}
BENCHMARK (BM_WaveformRender1920x200)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
} // namespace
