// Per-hop and per-sample costs of the analysis rules.
#include "Analysis/EnergyTransientDetector.h"
#include "Analysis/FileNameHints.h"
#include "Analysis/SoundClassifier.h"
#include "Analysis/SpectralFeatures.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Gives hops of 512 white-noise samples laid end to end, from -1 up to 1. The fixed seed makes
// each run measure the same signal; 64 hops are 32,768 samples.
std::vector<float> noiseHops (int hops)
{
    juce::Random random (3);
    std::vector<float> out ((size_t) hops * 512);
    for (auto& s : out)
        s = random.nextFloat() * 2.0f - 1.0f;
    return out;
}
} // namespace

static void BM_HopFeatures (benchmark::State& state)
{
    const auto signal = noiseHops (64);
    size_t hop = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (hopFeatures (signal.data() + hop * 512, 44100.0));
        // Walks the hops in a ring, 63 going back to 0, so the read ends at the buffer's last
        // sample at most.
        hop = (hop + 1) % 64;
    }
}
BENCHMARK (BM_HopFeatures);

static void BM_TransientDetectorHop (benchmark::State& state)
{
    const auto signal = noiseHops (64);
    EnergyTransientDetector detector (44100.0, 0.08f, 0);
    juce::int64 start = 0;
    double time = 0.0;
    for (auto _ : state)
    {
        // The position passed on keeps growing as in one long file, while the read offset wraps:
        // start = 32768 reads from 0 again. The detector is kept across iterations, so its state
        // carries over from hop to hop.
        benchmark::DoNotOptimize (detector.processHop (signal.data() + (start % (64 * 512)), 512, start, time));
        start += 512;
    }
}
BENCHMARK (BM_TransientDetectorHop);

// One analysed file's worth of rules: loop decision, category and tags.
static void BM_ClassifyAndTagSample (benchmark::State& state)
{
    const SpectralFeatures features { 2400.0f, 0.35f, 0.4f };
    const juce::String name ("Deep_House_Groove_124bpm_Am");
    const juce::String path ("/Users/someone/Music/Samples/Vendor Pack/Loops/Drums/Deep_House_Groove_124bpm_Am.wav");
    const std::vector<float> envelope (100, 0.5f);
    for (auto _ : state)
    {
        // The order is fixed by the data: the loop decision feeds the category, and both feed the
        // tags. The strings and envelope are built outside the loop, so their cost is not timed.
        const bool isLoop = SoundClassifier::classifyIsLoop (features, 7740, 124, name, path, envelope);
        const auto category = SoundClassifier::classify (features, 7740, 124, isLoop, name, path);
        benchmark::DoNotOptimize (SoundClassifier::generateAutoTags (features, 7740, isLoop, name, path, category));
    }
}
BENCHMARK (BM_ClassifyAndTagSample);

static void BM_NameHints (benchmark::State& state)
{
    const juce::String hint ("deep_house_groove_124bpm_am.wav /users/someone/music/samples/vendor pack/loops/drums");
    const juce::String name ("deep_house_groove_124bpm_am");
    for (auto _ : state)
    {
        // The reported time is the sum of the three calls. The hints get the name together with
        // its folders, the tempo and key parsers the name alone.
        benchmark::DoNotOptimize (classifyNameHints (hint));
        benchmark::DoNotOptimize (parseNameBpm (name));
        benchmark::DoNotOptimize (parseNameKey (name));
    }
}
BENCHMARK (BM_NameHints);
