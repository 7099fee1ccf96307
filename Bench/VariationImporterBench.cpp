// Taking a variation job's output in: eight generated 10 s stereo files at 48 kHz 16-bit
// converted to the export format 44.1 kHz 24-bit and placed in the export folder, against
// a plain decode and WAV write of the same files at their own format in the same run.
// Counter ratio_to_plain (conversion time / plain time).
#include "Controllers/VariationImporter.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int fileCount = 8;

// The name is fixed, so whatever an interrupted run left behind is found and deleted when the
// benchmark next starts.
juce::File benchRoot() { return AppPaths::tempFolder().getChildFile ("velto-variation-import-bench"); }

juce::Array<juce::File> writeGenerated (const juce::File& folder, const juce::AudioBuffer<float>& audio)
{
    folder.createDirectory();
    juce::Array<juce::File> files;
    for (int i = 0; i < fileCount; ++i)
    {
        // The letters run from a to h for the eight files, giving var_a.wav to var_h.wav.
        const auto file = folder.getChildFile ("var_" + juce::String::charToString ((juce::juce_wchar) ('a' + i)) + ".wav");
        benchfixtures::writeWav (file, audio, 48000.0, 16);
        files.add (file);
    }
    return files;
}

double plainDecodeAndWrite (const juce::Array<juce::File>& files, const juce::File& out)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    out.createDirectory();
    // The clock starts after the formats are registered and the folder exists, so only decoding
    // and writing are counted.
    const auto began = juce::Time::getMillisecondCounterHiRes();
    for (auto& file : files)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        // Each file is decoded whole into memory; 10 s at 48 kHz is 480,000 frames per channel.
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        // Writing at the reader's own rate and bit depth keeps resampling and bit-depth conversion
        // out of the baseline.
        benchfixtures::writeWav (out.getChildFile (file.getFileName()), audio, reader->sampleRate, (int) reader->bitsPerSample);
    }
    return juce::Time::getMillisecondCounterHiRes() - began;
}

void BM_VariationImportWithConversion (benchmark::State& state)
{
    benchRoot().deleteRecursively();
    const auto audio = benchfixtures::stereoSine (48000.0, 10.0);
    double importMs = 0.0, plainMs = 0.0;
    int run = 0;
    for (auto _ : state)
    {
        // Each iteration has its own folder (run0, run1, run2), so the importer never meets names
        // placed by an earlier one.
        const auto folder = benchRoot().getChildFile ("run" + juce::String (run++));
        const auto staged = writeGenerated (folder.getChildFile ("staging"), audio);
        const auto exportFolder = folder.getChildFile ("export");
        exportFolder.createDirectory();

        // The baseline reads the staged files, so it runs before they are handed to the importer.
        plainMs += plainDecodeAndWrite (staged, folder.getChildFile ("plain"));

        const auto began = juce::Time::getMillisecondCounterHiRes();
        // The last letter, A to H, gives every file its own target name.
        for (int i = 0; i < staged.size(); ++i)
            VariationImporter::placeInFolder (staged[i], exportFolder, "Source - var 00000000 - " + juce::String::charToString ((juce::juce_wchar) ('A' + i)),
                                              44100.0, 24, 2);
        const auto took = juce::Time::getMillisecondCounterHiRes() - began;
        importMs += took;
        // The library expects seconds here, so 1500 ms is passed as 1.5. With manual timing,
        // generating the files, the baseline and the clean-up stay out of the reported time.
        state.SetIterationTime (took / 1000.0);

        // The result of each placement is not looked at in the loop, so this count is what catches
        // a file that failed or replaced another.
        if (exportFolder.getNumberOfChildFiles (juce::File::findFiles) != fileCount)
            state.SkipWithError ("not every file was placed");
        folder.deleteRecursively();
    }
    state.counters["ratio_to_plain"] = plainMs > 0.0 ? importMs / plainMs : 0.0;
    benchRoot().deleteRecursively();
}
} // namespace

BENCHMARK (BM_VariationImportWithConversion)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3);
