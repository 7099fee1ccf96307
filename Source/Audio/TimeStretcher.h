#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace RubberBand
{
class RubberBandStretcher;
}

// Real-time time stretch and pitch shift over Rubber Band, shaped for a pull chain that
// must deliver exactly n output frames per block from the input it reads.
//
// Ratios: `tempoRatio` is input frames consumed per output frame (1.5 plays 1.5x faster);
// Rubber Band's time ratio is output over input, so it receives 1 / tempoRatio. The
// transpose factor is a frequency ratio.
//
// Block arithmetic: `inputFramesFor` hands out ceil(tempo x n) frames but carries the
// fraction it over-asked, so over many blocks exactly tempo x output frames are consumed
// and the stretcher's output queue stays level instead of growing or starving.
//
// Output: after `reset` the stretcher is fed its preferred start pad of silence, and
// output is held back (silence is delivered) until a reserve of `reserveFrames` beyond
// one block has built up, which absorbs the stretcher's uneven hop sizes. The audible
// delay is therefore about getLatencyFrames(). A block that still finds too little
// output is filled with what there is plus silence, and the reserve is built again.
//
// Ownership and threads: owned by one source (or one render). `configure` allocates and
// runs on a control or loader thread; everything else is meant for the audio thread and
// neither allocates nor locks once configured (configure warms Rubber Band up at the
// extreme ratios so that later ratio changes find their buffers sized; this holds for the
// R3 engines, while R2 reallocates when its ratios change). Not thread-safe: one thread
// at a time.
class TimeStretcher
{
public:
    // faster: Rubber Band R2. finer: R3 with its standard window. finerShort: R3 with its
    // short window, close to R2's cost with R3's steadier output.
    enum class Engine { faster, finer, finerShort };

    // Chosen by measurement (see the playback chain benchmark).
    static constexpr Engine defaultEngine = Engine::finerShort;

    // Limits of the ratios this class accepts; values outside are clamped.
    static constexpr double minTranspose = 0.25, maxTranspose = 4.0;
    static constexpr double minTempo = 1.0 / 16.0, maxTempo = 16.0;

    // Output frames held back beyond one block before output starts.
    static constexpr int reserveFrames = 512;

    TimeStretcher();
    ~TimeStretcher();

    // Builds the stretcher for `numChannels` (1 to 8) at `sampleRate`, for process calls of
    // at most `maxBlock` frames of input or output. Returns false (and stays unconfigured)
    // on bad arguments. Leaves tempo and transpose at 1 and the stretcher reset.
    bool configure (double sampleRate, int numChannels, int maxBlock, Engine engine = defaultEngine);
    bool isConfigured() const noexcept { return stretcher != nullptr; }
    int getNumChannels() const noexcept { return numChannels; }
    int getMaxBlock() const noexcept { return maxBlock; }
    Engine getEngine() const noexcept { return engine; }

    void setTempoRatio (double inputPerOutput) noexcept;
    void setTransposeFactor (double factor) noexcept;
    double getTempoRatio() const noexcept { return tempo; }
    double getTransposeFactor() const noexcept { return transpose; }

    // Clears all state, feeds the start pad and holds output back again.
    void reset() noexcept;

    // Input frames to read for the next `numOutput` output frames (at least 1); commits the
    // carried fraction, so call it once per block.
    int inputFramesFor (int numOutput) noexcept;

    // Frames from an input frame entering to it being heard, at the current ratios.
    int getLatencyFrames() const noexcept;

    // Feeds `numInput` frames (at most maxBlock) and writes exactly `numOutput` frames (at
    // most maxBlock) to every output channel; silence where the stretcher has none yet.
    void process (const float* const* input, int numInput, float* const* output, int numOutput) noexcept;

    // Writes `numOutput` frames while feeding silence: plays out what is still inside.
    void flush (float* const* output, int numOutput) noexcept;

    // The bypass rule of the playback chain: ratios this close to 1 need no stretcher.
    static bool isIdentity (double tempoRatio, double transposeRatio) noexcept;

private:
    void feed (const float* const* input, int numInput) noexcept;
    void applyRatios() noexcept;

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    Engine engine = defaultEngine;
    int numChannels = 0, maxBlock = 0;
    double tempo = 1.0, transpose = 1.0;
    double appliedTempo = 1.0, appliedTranspose = 1.0;
    double inputCarry = 0.0;
    bool primed = false;
    juce::AudioBuffer<float> silence, discard;
};
