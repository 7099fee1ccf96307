// The waveform renderer: its compute kernel against the direct per-pixel form, envelope
// and polyline by zoom, lanes, entry preparation, refused inputs, slots and delivery.
#include "WaveformTestSupport.h"
#include "Support/KeptToProcessors.h"
#include "Support/TestSupport.h"
#include "Waveform/WaveformMetalRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace velto::test;
using Renderer = WaveformMetalRenderer;
using Entry = Renderer::Entry;

namespace
{
std::vector<Entry> randomEntries (size_t lanes, size_t count, juce::int64 seed, float scale = 1.0f)
{
    juce::Random random (seed);
    std::vector<Entry> e (lanes * count);
    for (auto& x : e)
    {
        const float a = (random.nextFloat() * 2.0f - 1.0f) * scale, b = (random.nextFloat() * 2.0f - 1.0f) * scale;
        x = { std::min (a, b), std::max (a, b), 0.0f };
    }
    return e;
}

int alphaAt (const std::vector<std::uint32_t>& pixels, const Renderer::WaveformParams& p, int x, int y)
{
    return (int) (pixels[(size_t) y * p.width + (size_t) x] >> 24);
}

std::vector<std::uint32_t> render (const std::vector<Entry>& entries, const Renderer::WaveformParams& p)
{
    std::vector<std::uint32_t> pixels ((size_t) p.width * p.height, 0xDEADBEEF);
    Renderer::runKernel (entries.data(), p, pixels.data());
    return pixels;
}

struct Result
{
    int calls = 0;
    juce::Image image;
};

Renderer::Callback into (Result& r)
{
    return [&r] (juce::Image image)
    {
        ++r.calls;
        r.image = image;
    };
}

// A pyramid of a sine at 44.1 kHz, `seconds` long.
std::shared_ptr<const WaveformPeakPyramid> sinePyramid (double seconds, int channels = 1)
{
    std::vector<std::vector<float>> data;
    for (int c = 0; c < channels; ++c)
        data.push_back (testSignal ((size_t) (seconds * 44100.0), 0.05f + 0.02f * (float) c));
    return pyramidOf (data, 32);
}

struct HoldDevice
{
    HoldDevice() { Renderer::setDeviceHeldForTesting (true); }
    ~HoldDevice() { Renderer::setDeviceHeldForTesting (false); }
};
} // namespace

TEST (WaveformRendererKernel, ColumnKernelMatchesThePerPixelReference)
{
    struct Case { int width, height, lanes; size_t peaks; float gain; bool flatten; };
    const std::vector<Case> cases {
        { 40, 30, 1, 160, 1.0f, false },   // pyramid-like: four entries per column, with the polyline
        { 37, 41, 2, 148, 2.5f, false },   // stereo, odd height
        { 50, 24, 1, 11, 0.8f, false },    // raw-like: samples several pixels apart
        { 20, 16, 2, 2000, 1.0f, false },  // a hundred entries per column: envelope only
        { 30, 20, 1, 120, 1.0f, true },    // flattened
        { 1, 12, 1, 1, 1.0f, false },      // one column, one entry
        { 64, 48, 1, 60, 16.0f, false },   // high gain clips to the lane
    };
    for (const auto& c : cases)
    {
        const auto entries = randomEntries ((size_t) c.lanes, c.peaks, c.width * 31 + c.height);
        const auto p = Renderer::buildParams (c.width, c.height, c.lanes, c.peaks, c.gain, {}, {}, c.flatten, 1.0f);
        const auto pixels = render (entries, p);
        int worst = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
            {
                const auto word = pixels[(size_t) y * (size_t) c.width + (size_t) x];
                EXPECT_EQ (word & 0x00FFFFFFu, 0u);
                const int ref = (int) (Renderer::kernelPixel (entries.data(), p, (std::uint32_t) x, (std::uint32_t) y) >> 24);
                worst = std::max (worst, std::abs (ref - (int) (word >> 24)));
            }
        EXPECT_LE (worst, 1) << c.width << "x" << c.height << " peaks " << c.peaks;
    }
}

TEST (WaveformRendererKernel, PolylineOnlyWhenZoomedInAndNotFlattened)
{
    // A single spike in otherwise silent entries: the envelope is a thin band round the
    // centre except at the spike; the polyline adds anti-aliased ink around the curve.
    const auto withSpike = [] (size_t count, size_t at)
    {
        std::vector<Entry> e (count, { 0.0f, 0.0f, 0.0f });
        e[at] = { -0.9f, 0.9f, 0.0f };
        return e;
    };
    const auto inkCount = [] (const std::vector<std::uint32_t>& px)
    {
        int n = 0;
        for (auto w : px)
            n += (w >> 24) > 0;
        return n;
    };

    // Zoomed in (ten entries across 100 columns): line and envelope differ.
    {
        const auto e = withSpike (10, 5);
        const auto lined = render (e, Renderer::buildParams (100, 40, 1, 10, 1.0f, {}, {}, false, 0.1f));
        const auto flat = render (e, Renderer::buildParams (100, 40, 1, 10, 1.0f, {}, {}, true, 0.1f));
        EXPECT_GT (inkCount (lined), inkCount (flat));
    }
    // Zoomed out (over 32 entries per column): no line, the image is the envelope alone.
    {
        const auto e = withSpike (4000, 2000);
        const auto lined = render (e, Renderer::buildParams (100, 40, 1, 4000, 1.0f, {}, {}, false, 40.0f));
        const auto flat = render (e, Renderer::buildParams (100, 40, 1, 4000, 1.0f, {}, {}, true, 40.0f));
        EXPECT_EQ (lined, flat);
    }
}

TEST (WaveformRendererKernel, LanesForMonoAndStereo)
{
    // Full-scale entries at gain 16 fill 90 % of each lane around its centre.
    const std::vector<Entry> full (2 * 40, { -1.0f, 1.0f, 0.0f });
    const auto mono = Renderer::buildParams (10, 101, 1, 40, 16.0f, {}, {}, true, 4.0f);
    const auto monoPx = render (full, mono);
    EXPECT_EQ (alphaAt (monoPx, mono, 5, 50), 255);
    EXPECT_EQ (alphaAt (monoPx, mono, 5, 0), 0);   // outside 90 % reach
    EXPECT_EQ (alphaAt (monoPx, mono, 5, 100), 0);

    const auto stereo = Renderer::buildParams (10, 101, 2, 40, 16.0f, {}, {}, true, 4.0f);
    EXPECT_EQ (stereo.lane0Y, 0u);
    EXPECT_EQ (stereo.lane0H, 50u);
    EXPECT_EQ (stereo.lane1Y, 51u);
    const auto stereoPx = render (full, stereo);
    EXPECT_EQ (alphaAt (stereoPx, stereo, 5, 25), 255);
    EXPECT_EQ (alphaAt (stereoPx, stereo, 5, 76), 255);
    // The middle row of an odd height belongs to neither lane.
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ (alphaAt (stereoPx, stereo, x, 50), 0);

    // Lane 1 reads its own entries: silence there leaves only the thin centre band.
    std::vector<Entry> leftOnly (full);
    std::fill (leftOnly.begin() + 40, leftOnly.end(), Entry {});
    const auto half = render (leftOnly, stereo);
    EXPECT_EQ (alphaAt (half, stereo, 5, 60), 0);
    EXPECT_EQ (alphaAt (half, stereo, 5, 10), 255);
}

TEST (WaveformRendererKernel, EntriesAndParameters)
{
    const auto p = sinePyramid (10.0, 2);
    ASSERT_NE (p, nullptr);

    // Four entries per column per lane.
    const auto e = Renderer::pyramidEntries (*p, 100, 0.0, 1.0);
    ASSERT_EQ (e.size(), 2u * 400u);
    const auto direct = p->getPeakForSampleRange (0, (juce::int64) std::ceil (44100.0 / 400.0), 0);
    EXPECT_FLOAT_EQ (e[0].max, direct.max);

    // 1024 frames per pixel: raw range peaks; 4096: blended 0.25 / 0.5 / 0.25.
    const auto plain = Renderer::pyramidEntries (*p, 100, 0.0, 100 * 1024.0 / 44100.0);
    const auto a = p->getPeakForSampleRange (256, 512, 0);
    EXPECT_FLOAT_EQ (plain[1].max, a.max);
    const double span = 100 * 4096.0 / 44100.0;
    const auto smooth = Renderer::pyramidEntries (*p, 100, 0.0, span);
    const auto q = [&] (int j) { return p->getPeakForSampleRange (j * 1024, (j + 1) * 1024, 0); };
    EXPECT_NEAR (smooth[5].max, 0.25f * q (4).max + 0.5f * q (5).max + 0.25f * q (6).max, 1e-6f);
    EXPECT_FLOAT_EQ (smooth[0].max, q (0).max); // the ends stay

    EXPECT_FLOAT_EQ (Renderer::buildParams (10, 10, 1, 40, 0.01f, {}, {}, false, 1.0f).displayGain, 0.05f);
    EXPECT_FLOAT_EQ (Renderer::buildParams (10, 10, 1, 40, 40.0f, {}, {}, false, 1.0f).displayGain, 16.0f);
    const auto params = Renderer::buildParams (10, 10, 1, 40, 1.0f, juce::Colour (0xff112233), {}, true, 3.0f);
    EXPECT_EQ (params.lane0Color, 0xff112233u);
    EXPECT_EQ (params.flattenGradient, 1u);
    EXPECT_EQ (params.lane1H, 0u);
}

TEST (WaveformRenderer, DeliversOnceAsynchronouslyAndRefusesBadInput)
{
    Renderer renderer;
    ASSERT_TRUE (renderer.hasImplementation());
    const auto p = sinePyramid (1.0);
    const auto invalid = std::make_shared<const WaveformPeakPyramid>();
    const std::vector<float> samples { 0.1f, -0.5f, 0.8f, 0.0f, -0.2f, 0.3f, 0.9f, -0.9f, 0.4f, 0.0f };
    const float* one[] = { samples.data() };
    const float* missingRight[] = { samples.data(), nullptr };

    struct Case { const char* name; std::function<void (Renderer::Callback)> start; };
    const std::vector<Case> refused {
        { "zero width", [&] (auto cb) { renderer.renderAsync (p, 0, 10, 0.0, 1.0, 1.0f, {}, {}, false, cb); } },
        { "zero height", [&] (auto cb) { renderer.renderAsync (p, 10, 0, 0.0, 1.0, 1.0f, {}, {}, false, cb); } },
        { "empty range", [&] (auto cb) { renderer.renderAsync (p, 10, 10, 0.5, 0.5, 1.0f, {}, {}, false, cb); } },
        { "invalid pyramid", [&] (auto cb) { renderer.renderAsync (invalid, 10, 10, 0.0, 1.0, 1.0f, {}, {}, false, cb); } },
        { "raw backwards", [&] (auto cb) { renderer.renderAsyncRaw (one, 1, 10, 10.0, 100, 20, 1.0, 0.5, 1.0f, {}, {}, false, cb); } },
        { "raw no frames", [&] (auto cb) { renderer.renderAsyncRaw (one, 1, 0, 10.0, 100, 20, 0.0, 1.0, 1.0f, {}, {}, false, cb); } },
        { "raw no channels", [&] (auto cb) { renderer.renderAsyncRaw (one, 0, 10, 10.0, 100, 20, 0.0, 1.0, 1.0f, {}, {}, false, cb); } },
        { "raw no pointers", [&] (auto cb) { renderer.renderAsyncRaw (nullptr, 1, 10, 10.0, 100, 20, 0.0, 1.0, 1.0f, {}, {}, false, cb); } },
        { "raw right missing", [&] (auto cb) { renderer.renderAsyncRaw (missingRight, 2, 10, 10.0, 100, 20, 0.0, 1.0, 1.0f, {}, {}, false, cb); } },
        { "raw zero rate", [&] (auto cb) { renderer.renderAsyncRaw (one, 1, 10, 0.0, 100, 20, 0.0, 1.0, 1.0f, {}, {}, false, cb); } },
        { "raw past the end", [&] (auto cb) { renderer.renderAsyncRaw (one, 1, 10, 10.0, 100, 20, 5.0, 6.0, 1.0f, {}, {}, false, cb); } },
    };
    for (const auto& c : refused)
    {
        Result r;
        c.start (into (r));
        EXPECT_EQ (r.calls, 0) << c.name; // never before the call returns
        ASSERT_TRUE (pumpUntil ([&] { return r.calls > 0; })) << c.name;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_EQ (r.calls, 1) << c.name;
        EXPECT_FALSE (r.image.isValid()) << c.name;
    }

    // A pyramid render: an ARGB image of the requested size, black ink in the middle.
    Result ok;
    renderer.renderAsync (p, 120, 40, 0.0, 1.0, 1.0f, juce::Colours::red, juce::Colours::red, false, into (ok));
    EXPECT_EQ (ok.calls, 0);
    ASSERT_TRUE (pumpUntil ([&] { return ok.calls == 1; }));
    ASSERT_TRUE (ok.image.isValid());
    EXPECT_EQ (ok.image.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (ok.image.getBounds(), juce::Rectangle<int> (0, 0, 120, 40));
    const auto centre = ok.image.getPixelAt (60, 20);
    EXPECT_GT (centre.getAlpha(), 200);
    EXPECT_EQ (centre.getRed(), 0);
    EXPECT_EQ (ok.image.getPixelAt (60, 0).getAlpha(), 0);

    // Ten samples across 100 pixels: a line through them.
    Result raw;
    renderer.renderAsyncRaw (one, 1, 10, 10.0, 100, 40, 0.0, 1.0, 1.0f, {}, {}, false, into (raw));
    ASSERT_TRUE (pumpUntil ([&] { return raw.calls == 1; }));
    ASSERT_TRUE (raw.image.isValid());
    // Frame 6 (0.9) sits at x = 6 x 99 / 9 = 66: ink well above the centre there.
    const int x6 = 66;
    const int yTop = (int) (20.0f - 0.9f * 18.0f);
    int inkNear = 0;
    for (int y = yTop - 2; y <= yTop + 2; ++y)
        inkNear = std::max (inkNear, (int) raw.image.getPixelAt (x6, y).getAlpha());
    EXPECT_GT (inkNear, 128);
}

TEST (WaveformRenderer, BothSlotsBusyUsesOneOffBuffers)
{
    Renderer renderer;
    const auto p = sinePyramid (1.0);
    Result a, b, c;
    {
        HoldDevice hold;
        renderer.renderAsync (p, 64, 20, 0.0, 1.0, 1.0f, {}, {}, false, into (a));
        renderer.renderAsync (p, 64, 20, 0.0, 1.0, 1.0f, {}, {}, false, into (b));
        EXPECT_EQ (renderer.getOneOffRenderCount(), 0);
        renderer.renderAsync (p, 64, 20, 0.0, 1.0, 1.0f, {}, {}, false, into (c));
        EXPECT_EQ (renderer.getOneOffRenderCount(), 1);
    }
    ASSERT_TRUE (pumpUntil ([&] { return a.calls + b.calls + c.calls == 3; }));
    for (auto* r : { &a, &b, &c })
        EXPECT_TRUE (r->image.isValid());
    // The same pixels from a slot and from one-off buffers.
    for (int x = 0; x < 64; x += 7)
        EXPECT_EQ (a.image.getPixelAt (x, 10).getAlpha(), c.image.getPixelAt (x, 10).getAlpha());

    // With the slots free again, the next render takes one.
    Result d;
    renderer.renderAsync (p, 64, 20, 0.0, 1.0, 1.0f, {}, {}, false, into (d));
    ASSERT_TRUE (pumpUntil ([&] { return d.calls == 1; }));
    EXPECT_EQ (renderer.getOneOffRenderCount(), 1);
}

// A pyramid render reads its peaks on a worker: the caller may let go of the pyramid at
// once, the renderer keeps it until read and lets it go after; the image is the kernel's
// over the same input, blended bins included, in a reused slot as in a fresh one.
TEST (WaveformRenderer, APyramidIsReadOnAWorkerKeptUntilThenAndLetGo)
{
    Renderer renderer;
    const double seconds = 4.0, span = 64 * 4096.0 / 44100.0; // blended: 4096 frames a column
    auto p = sinePyramid (seconds, 2);
    const auto entries = Renderer::pyramidEntries (*p, 64, 0.5, 0.5 + span);
    const auto params = Renderer::buildParams (64, 30, 2, 64 * 4, 1.0f, {}, {}, false, 4096.0f);
    const auto expected = render (entries, params);

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        auto pyramid = round == 0 ? std::move (p) : sinePyramid (seconds, 2);
        const std::weak_ptr<const WaveformPeakPyramid> watched = pyramid;
        Result r;
        {
            HoldDevice hold;
            renderer.renderAsync (std::move (pyramid), 64, 30, 0.5, 0.5 + span, 1.0f, {}, {}, false, into (r));
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            EXPECT_FALSE (watched.expired()) << "let go before its peaks were read";
        }
        ASSERT_TRUE (pumpUntil ([&] { return r.calls == 1; }));
        EXPECT_TRUE (watched.expired()) << "kept after its render";
        ASSERT_TRUE (r.image.isValid());
        int unlike = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 64; ++x)
                unlike += r.image.getPixelAt (x, y).getAlpha() != alphaAt (expected, params, x, y) ? 1 : 0;
        EXPECT_EQ (unlike, 0);
    }
}

TEST (WaveformRenderer, NoDeviceAndDestroyedRenderer)
{
    Renderer::setDeviceDisabledForTesting (true);
    Renderer none;
    Renderer::setDeviceDisabledForTesting (false);
    EXPECT_FALSE (none.hasImplementation());
    const auto p = sinePyramid (0.5);
    Result r;
    none.renderAsync (p, 10, 10, 0.0, 0.5, 1.0f, {}, {}, false, into (r));
    ASSERT_TRUE (pumpUntil ([&] { return r.calls == 1; }));
    EXPECT_FALSE (r.image.isValid());

    // A render outstanding when its renderer goes is never delivered.
    Result late;
    {
        HoldDevice hold;
        auto doomed = std::make_unique<Renderer>();
        doomed->renderAsync (p, 10, 10, 0.0, 0.5, 1.0f, {}, {}, false, into (late));
        std::thread releaser ([] { juce::Thread::sleep (20); Renderer::setDeviceHeldForTesting (false); });
        doomed.reset();
        releaser.join();
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (late.calls, 0);
}

// The workers leave a processor to the message thread out of those the process may use,
// not out of the machine's: kept to two of eight, one worker, not four.
TEST (WaveformRenderer, WorkersAreSizedForTheProcessorsTheProcessMayUse)
{
    for (int n : { 1, 2, 3, 5 })
    {
        KeptToProcessors kept (n);
        ASSERT_GT (kept.kept, 0) << n;
        Renderer renderer;
        ASSERT_NE (renderer.getWorkerPool(), nullptr);
        EXPECT_EQ (renderer.getWorkerPool()->getNumThreads(), std::clamp (kept.kept - 1, 1, 4)) << n;
    }
}
