// Decoding speed of the library's reader (libsndfile behind AudioFileOpener) against JUCE's
// own readers that it replaced, on the same files, one thread: the hydrogen drum kits when
// installed (VELTO_BENCH_KITS_DIR names another folder) and a generated folder of WAV, FLAC
// and Ogg files.
#include "Audio/AudioFileOpener.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace
{
std::vector<juce::File> generatedFiles()
{
    const double rate = 44100.0;
    auto folder = AppPaths::tempFolder().getChildFile ("bench-readers");
    folder.createDirectory();
    std::vector<juce::File> files;
    juce::Random random (3);
    for (int i = 0; i < 30; ++i)
    {
        const auto file = folder.getChildFile ("groove_" + juce::String (i) + (i % 3 == 0 ? ".wav" : i % 3 == 1 ? ".flac" : ".ogg"));
        files.push_back (file);
        if (file.existsAsFile())
            continue;
        const int n = (int) (rate * (2.0 + (i % 5)));
        juce::AudioBuffer<float> audio (2, n);
        for (int s = 0; s < n; ++s)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, s, benchfixtures::grooveSample (s / rate, 120.0, random));
        std::unique_ptr<juce::AudioFormat> format;
        if (i % 3 == 0) format = std::make_unique<juce::WavAudioFormat>();
        else if (i % 3 == 1) format = std::make_unique<juce::FlacAudioFormat>();
        else format = std::make_unique<juce::OggVorbisAudioFormat>();
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, 2, 16, {}, i % 3 == 2 ? 5 : 0));
        if (writer == nullptr)
            continue;
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, n);
    }
    return files;
}

void measure (benchmark::State& state, const std::vector<juce::File>& files)
{
    juce::AudioFormatManager library, juceOwn;
    AudioFileOpener::registerFormats (library);
    juceOwn.registerBasicFormats();

    double newSeconds = 0.0, oldSeconds = 0.0, newCpu = 0.0, oldCpu = 0.0;
    for (auto _ : state)
    {
        const auto c0 = benchfixtures::threadCpuSeconds();
        newSeconds += benchfixtures::decodeAll (files, [&] (const juce::File& f) { return AudioFileOpener::createReader (library, f); });
        const auto c1 = benchfixtures::threadCpuSeconds();
        oldSeconds += benchfixtures::decodeAll (files, [&] (const juce::File& f) { return std::unique_ptr<juce::AudioFormatReader> (juceOwn.createReaderFor (f)); });
        newCpu += c1 - c0;
        oldCpu += benchfixtures::threadCpuSeconds() - c1;
    }
    state.counters["files"] = (double) files.size();
    state.counters["library_reader_s"] = newSeconds / (double) state.iterations();
    state.counters["juce_reader_s"] = oldSeconds / (double) state.iterations();
    // Decode time of the library's reader over JUCE's (below 1: the new one is faster).
    state.counters["library_over_juce_time"] = newSeconds / oldSeconds;
    // The same in CPU seconds of this thread, which a busy machine hardly moves.
    state.counters["library_over_juce_cpu"] = newCpu / oldCpu;
}

void BM_ReaderDecodeRealKits (benchmark::State& state)
{
    const auto files = benchfixtures::kitFiles();
    if (files.empty())
    {
        state.SkipWithError ("no kits installed (hydrogen-data, hydrogen-drumkits-effects)");
        return;
    }
    measure (state, files);
}

void BM_ReaderDecodeGenerated (benchmark::State& state)
{
    measure (state, generatedFiles());
}
} // namespace

BENCHMARK (BM_ReaderDecodeRealKits)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_ReaderDecodeGenerated)->Unit (benchmark::kMillisecond)->MinTime (2.0);
