#pragma once

#include "WaveformPeakPyramid.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Turns a time range of a sample into a coverage image of its waveform: black pixels whose
// alpha is the waveform's coverage, for the owner to draw over its own background. It
// works from a peak pyramid (four entries per pixel column) or, deeply zoomed in, from
// the raw samples. The image is computed by one compute kernel, one invocation per pixel
// (a Lanczos-4 envelope between the interpolated minimum and maximum curves, plus an
// anti-aliased polyline through the signal when a column spans at most 32 entries), on a
// small compute device of our own: a pool of worker threads running the kernel over
// column bands, in float. The name is kept from the GPU design it follows; nothing in it
// needs a GPU.
//
// Each owner (the waveform panel, the minimap) holds its own renderer. renderAsync and
// renderAsyncRaw are called on the message thread only and invoke their callback exactly
// once, later, on the message thread: with the image, or with a null image when the call
// was refused or the device failed. Two reusable buffer slots let one render run while
// the next is prepared; with both busy a render uses one-off buffers. Destroying the
// renderer stops its workers first; deliveries posted after that are dropped.
class WaveformMetalRenderer
{
public:
    // One GPU-style entry: the kernel reads only min and max.
    struct Entry
    {
        float min = 0.0f, max = 0.0f, rms = 0.0f;
    };

    // The kernel's parameter block, 56 bytes as the buffer format defines it.
    struct WaveformParams
    {
        std::uint32_t width = 0, height = 0, numLanes = 1, peakCount = 0;
        std::uint32_t lane0Y = 0, lane0H = 0, lane1Y = 0, lane1H = 0;
        std::uint32_t lane0Color = 0, lane1Color = 0;
        float displayGain = 1.0f;
        float samplesPerPixel = 0.0f;
        std::uint32_t flattenGradient = 0;
        std::uint32_t pad = 0;
    };

    using Callback = std::function<void (juce::Image)>;

    // Whose images the workers draw: one the user is waiting to see (the panel's, after a
    // step, a zoom or a scroll) is drawn at the process's priority; one shown but not waited
    // for (the strip's) below it, with the window's other background work; one drawn for a
    // row the user may step to next further below, with the passes over the library
    // (WorkerPriority).
    enum class Priority
    {
        background,
        drawnAhead,
        waitedFor
    };

    explicit WaveformMetalRenderer (Priority priority = Priority::background);
    ~WaveformMetalRenderer();

    // False when no compute device could be had: owners then draw without images.
    bool hasImplementation() const noexcept { return impl != nullptr; }

    // The kernel's input is read from the pyramid on a worker, which keeps it alive until then.
    void renderAsync (std::shared_ptr<const WaveformPeakPyramid> pyramid, int width, int height, double startSeconds,
                      double endSeconds, float gain, juce::Colour lane0Colour, juce::Colour lane1Colour, bool flatten,
                      Callback callback);

    void renderAsyncRaw (const float* const* channels, int numChannels, juce::int64 numFrames, double sampleRate,
                         int width, int height, double startSeconds, double endSeconds, float gain,
                         juce::Colour lane0Colour, juce::Colour lane1Colour, bool flatten, Callback callback);

    // The kernel's output word for pixel (x, y): alpha << 24. `entries` holds numLanes x
    // peakCount entries. Pure; the device calls the column form below, tests and the
    // reference benchmark this one.
    static std::uint32_t kernelPixel (const Entry* entries, const WaveformParams& params, std::uint32_t x,
                                      std::uint32_t y) noexcept;

    // The same kernel organised as the device runs it: per column what depends only on
    // the column, per pixel only the coverage. Writes rows [0, height) of column x.
    static void kernelColumn (const Entry* entries, const WaveformParams& params, std::uint32_t x,
                              std::uint32_t* pixels) noexcept;

    // The whole kernel over an image on the calling thread, for tests and benchmarks.
    static void runKernel (const Entry* entries, const WaveformParams& params, std::uint32_t* pixels);

    // The kernel's input for a pyramid render: four entries per pixel column per lane
    // (lanes = min (channels, 2)), smoothed at 2048 frames per pixel or more.
    static std::vector<Entry> pyramidEntries (const WaveformPeakPyramid& pyramid, int width, double startSeconds,
                                              double endSeconds);

    // The parameter block for an image: lane rectangles from the lane layout, the gain
    // kept within 0.05 .. 16.
    static WaveformParams buildParams (int width, int height, int lanes, size_t peakCount, float gain,
                                       juce::Colour lane0Colour, juce::Colour lane1Colour, bool flatten,
                                       float samplesPerPixel);

    // A renderer made while this is set has no implementation (the no-device path).
    static void setDeviceDisabledForTesting (bool disabled) noexcept;
    // While held, submitted renders wait on the device before running, so tests can keep
    // renders outstanding.
    static void setDeviceHeldForTesting (bool held);

    // Renders that had to use one-off buffers because both slots were busy.
    int getOneOffRenderCount() const noexcept;

    // The workers, for tests that look at their threads; nullptr without a device.
    juce::ThreadPool* getWorkerPool() noexcept;

    // Called on the thread that reads a pyramid render's input, once per render.
    static std::function<void()> testHookInputRead;

    class Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (WaveformMetalRenderer)
};
