// The library doctor's scan over a generated library (VELTO_BENCH_DOCTOR_FILES WAV files,
// default 10,000, 0.25 s mono 16-bit each, all of one size so every file is a hashing
// candidate; every tenth is a byte copy of its neighbour). Each stage's files per second
// from the scan's own progress, and two baselines in the same run: a plain read of the same
// files' bytes (hash_ratio = hashing time / read time) and a plain decode of the same
// files (decode_ratio = decode-stage time / decode time).
#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseManager.h"
#include "Doctor/LibraryDoctorScanner.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <map>

namespace
{
int benchFiles() { return benchfixtures::envCount ("VELTO_BENCH_DOCTOR_FILES", 10000, 100); }

// Built once and kept for the whole run: the constructor writes the WAV files and registers their
// paths in a new database inside the same temp folder, and the destructor deletes that folder.
struct DoctorLibrary
{
    DoctorLibrary()
    {
        root = AppPaths::tempFolder().getNonexistentChildFile ("doctor-bench", "");
        root.createDirectory();
        database = std::make_unique<DatabaseManager> (root.getChildFile ("velto.db"));

        std::vector<juce::String> paths;
        const int count = benchFiles();
        const double rate = 22050.0;
        // 22050 * 0.25 is 5512.5, cut to 5512 samples per file.
        juce::AudioBuffer<float> audio (1, (int) (rate * 0.25));
        for (int i = 0; i < count; ++i)
        {
            const auto file = root.getChildFile ("Pack" + juce::String (i % 20)).getChildFile ("s" + juce::String (i) + ".wav");
            file.getParentDirectory().createDirectory();
            // Files 1, 11, 21 and so on take the bytes of the file written just before them, so
            // s11 in Pack11 equals s10 in Pack10. Index 0 goes through the other branch, which
            // fills lastBytes before the first copy needs it.
            if (i % 10 == 1)
                file.replaceWithData (lastBytes.getData(), lastBytes.getSize());
            else
            {
                // The phase step grows with i, from 0.01 for file 0 to about 1.01 for file 9999,
                // which gives the files that aren't copies different content at equal length.
                for (int s = 0; s < audio.getNumSamples(); ++s)
                    audio.setSample (0, s, 0.3f * std::sin ((float) s * (0.01f + 0.0001f * (float) i)));
                benchfixtures::writeWav (file, audio, rate);
                // loadFileAsData appends to the block, so without the reset a copy would hold
                // several files joined together and differ in size from its neighbour.
                lastBytes.reset();
                file.loadFileAsData (lastBytes);
            }
            paths.push_back (file.getFullPathName());
        }
        database->insertSampleBatch (paths);
        for (const auto& info : database->getAllFilePaths (0, 0))
            ids.push_back (info.id);
        files = paths;
    }

    ~DoctorLibrary() { root.deleteRecursively(); }

    juce::File root;
    std::unique_ptr<DatabaseManager> database;
    std::vector<int32_t> ids;
    std::vector<juce::String> files;
    juce::MemoryBlock lastBytes;
};

// The first call builds the library. The benchmark makes that call ahead of its timing loop, which
// keeps the file generation out of the measured time.
DoctorLibrary& library()
{
    static DoctorLibrary lib;
    return lib;
}

double seconds (std::chrono::steady_clock::duration d) { return std::chrono::duration<double> (d).count(); }

void BM_DoctorScan (benchmark::State& state)
{
    auto& lib = library();
    using Clock = std::chrono::steady_clock;
    // Sums over all iterations, keyed by the stage text that the scan reports.
    std::map<juce::String, double> stageSeconds;
    double readSeconds = 0.0, decodeSeconds = 0.0;

    for (auto _ : state)
    {
        juce::Component owner;
        LibraryDoctorScanner scanner;
        std::vector<std::pair<juce::String, Clock::time_point>> starts;
        bool done = false;
        LibraryDoctorScanScope scope;
        scope.ids = lib.ids;
        const auto begin = Clock::now();
        // Both callbacks refer to locals of this iteration, so the loop below must not end before
        // the completion callback has set done.
        scanner.start (std::move (scope), lib.database.get(), &owner,
                       [&] (LibraryDoctorScanProgress p)
                       {
                           // Only a change of stage text adds an entry; further reports of the
                           // same stage leave its start time alone.
                           if (starts.empty() || starts.back().first != p.stage)
                               starts.emplace_back (p.stage, Clock::now());
                       },
                       [&] (std::vector<LibraryDoctorFinding>, bool, juce::String) { done = true; });
        // Runs the message loop in 2 ms slices, so that messages are still delivered while the
        // scan is awaited.
        while (! done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        const auto end = Clock::now();
        juce::ignoreUnused (begin);
        // A stage lasts until the next one starts, the last until end: starts at 0.1 s and 0.4 s
        // with end at 1.0 s give 0.3 s and 0.6 s. Time before the first report counts towards no
        // stage.
        for (size_t i = 0; i < starts.size(); ++i)
            stageSeconds[starts[i].first] += seconds ((i + 1 < starts.size() ? starts[i + 1].second : end) - starts[i].second);

        // Baselines: the same bytes read plainly, the same files decoded plainly.
        auto t0 = Clock::now();
        juce::HeapBlock<char> bytes (1 << 16);
        for (const auto& path : lib.files)
        {
            juce::FileInputStream in ((juce::File (path)));
            while (in.read (bytes, 1 << 16) > 0) {}
        }
        readSeconds += seconds (Clock::now() - t0);

        t0 = Clock::now();
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        juce::AudioBuffer<float> buffer (1, 4096);
        for (const auto& path : lib.files)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (path)));
            // A file of 5512 samples takes two reads, 4096 and then 1416. A file with no reader is
            // skipped.
            for (juce::int64 pos = 0; reader != nullptr && pos < reader->lengthInSamples; pos += 4096)
                reader->read (&buffer, 0, (int) std::min<juce::int64> (4096, reader->lengthInSamples - pos), pos, true, false);
        }
        decodeSeconds += seconds (Clock::now() - t0);
    }

    // The times are sums over the iterations, so the file count is multiplied to match: 10,000
    // files and 2 iterations give 20,000.
    const double n = (double) lib.files.size() * (double) state.iterations();
    for (const auto& [stage, s] : stageSeconds)
    {
        // The texts must match the scanner's stage names exactly; any other stage lands under the
        // near-duplicate key.
        const auto key = stage == "Reading library metadata"       ? "metadata_files_per_s"
                         : stage == "Hashing duplicate candidates" ? "hash_files_per_s"
                         : stage == "Validating audio decode"      ? "decode_files_per_s"
                                                                   : "neardup_files_per_s";
        state.counters[key] = n / std::max (s, 1.0e-9);
    }
    state.counters["plain_read_files_per_s"] = n / readSeconds;
    state.counters["plain_decode_files_per_s"] = n / decodeSeconds;
    // For a stage that was never reported, operator[] yields 0 and so does the ratio.
    state.counters["hash_ratio"] = stageSeconds["Hashing duplicate candidates"] / readSeconds;
    state.counters["decode_ratio"] = stageSeconds["Validating audio decode"] / decodeSeconds;
}
// The reported time per iteration is wall-clock time and covers the scan plus both baselines; the
// counters hold the separate figures.
BENCHMARK (BM_DoctorScan)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
} // namespace
