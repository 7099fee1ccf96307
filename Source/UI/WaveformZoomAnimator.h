#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// Eases the waveform view from one zoom and offset to another over ten 16 ms ticks
// (cubic ease-out), keeping the point under an anchor still. It holds only the numbers:
// each step goes to the callback, which stores the view and redraws.
// Owned by the main window. Message thread only.
class WaveformZoomAnimator : private juce::Timer
{
public:
    static constexpr double maxZoom = 1048576.0; // 2^20
    static constexpr double progressPerTick = 5.0 / 48.0;
    static constexpr int tickMs = 16;

    ~WaveformZoomAnimator() override;

    // Starts (or restarts) an animation from the given view towards targetZoom, clamped to
    // 1 .. 2^20, with the file position under anchorFraction (0..1 of the width) kept still.
    void zoomTo (double startZoom, double startOffset, double targetZoom, double anchorFraction,
                 std::function<void (double zoom, double offset)> step);
    void stop();
    bool isRunning() const noexcept { return isTimerRunning(); }

    // One step, as the timer runs it.
    void advance();

    double getTargetZoom() const noexcept { return targetZoom; }
    double getTargetOffset() const noexcept { return targetOffset; }
    double getProgress() const noexcept { return progress; }

private:
    void timerCallback() override { advance(); }

    double startZoom = 1.0, targetZoom = 1.0, startOffset = 0.0, targetOffset = 0.0, progress = 1.0;
    std::function<void (double, double)> onStep;
};
