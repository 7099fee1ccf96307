// The last look before the doctor trashes duplicates: 1,000 copies (44 KB each, a quarter
// second of 16-bit mono audio) of one kept file go to a temporary desktop trash. Baseline
// in the same run: the same files trashed with no check. recheck_ratio = (check + trash) /
// trash alone, recheck_share = the check's own time / trash alone; the check is a stat of
// each file plus a SHA-256 of it and, once, of the kept file.
#include "Doctor/LibraryDoctorFinding.h"
#include "Doctor/TrashRecheck.h"
#include "Platform/AppPaths.h"
#include "Platform/FreedesktopTrash.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace
{
constexpr int copies = 1000;

struct Copies
{
    Copies (const juce::File& root, const juce::MemoryBlock& bytes, int round)
    {
        folder = root.getChildFile ("round" + juce::String (round));
        folder.createDirectory();
        for (int i = 0; i < copies; ++i)
        {
            TrashRecheck::Candidate c;
            c.sampleId = i;
            c.file = folder.getChildFile ("copy " + juce::String (i) + ".wav");
            c.file.replaceWithData (bytes.getData(), bytes.getSize());
            c.seenSize = c.file.getSize();
            c.seenModTimeMs = -1;
            candidates.push_back (c);
        }
    }
    juce::File folder;
    std::vector<TrashRecheck::Candidate> candidates;
};

void BM_TrashRecheck (benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto root = AppPaths::tempFolder().getNonexistentChildFile ("trash-bench", "");
    root.createDirectory();
    ::setenv ("XDG_DATA_HOME", root.getChildFile ("data").getFullPathName().toRawUTF8(), 1);

    juce::MemoryBlock bytes;
    juce::Random random (7);
    for (int i = 0; i < 22050; ++i)
    {
        const auto v = (juce::int16) random.nextInt (20000);
        bytes.append (&v, sizeof (v));
    }
    const auto keep = root.getChildFile ("keep.wav");
    keep.replaceWithData (bytes.getData(), bytes.getSize());

    double plainSeconds = 0.0, checkedSeconds = 0.0, checkSeconds = 0.0;
    int round = 0;
    for (auto _ : state)
    {
        {
            Copies plain (root, bytes, ++round);
            const auto t0 = Clock::now();
            for (const auto& c : plain.candidates)
                benchmark::DoNotOptimize (FreedesktopTrash::moveToTrash (c.file).wasOk());
            plainSeconds += std::chrono::duration<double> (Clock::now() - t0).count();
        }
        {
            Copies checked (root, bytes, ++round);
            TrashRecheck plan;
            plan.keepFile = keep;
            plan.sameContent = true;
            for (auto c : checked.candidates)
            {
                // What a scan saw, read before the clock starts.
                c.seenModTimeMs = LibraryDoctorFileFacts::read (c.file.getFullPathName()).modTimeMs;
                plan.candidates.push_back (c);
            }
            int moved = 0;
            const auto t0 = Clock::now();
            double checking = 0.0;
            auto c0 = Clock::now();
            const bool keepOk = plan.checkKeep();
            checking += std::chrono::duration<double> (Clock::now() - c0).count();
            if (keepOk)
                for (const auto& c : plan.candidates)
                {
                    c0 = Clock::now();
                    const bool may = plan.mayTrash (c);
                    checking += std::chrono::duration<double> (Clock::now() - c0).count();
                    if (may && FreedesktopTrash::moveToTrash (c.file).wasOk())
                        ++moved;
                }
            checkedSeconds += std::chrono::duration<double> (Clock::now() - t0).count();
            checkSeconds += checking;
            if (moved != copies)
                state.SkipWithError ("the check refused unchanged copies");
        }
    }
    state.counters["trash_alone_ms"] = 1000.0 * plainSeconds / (double) state.iterations();
    state.counters["checked_trash_ms"] = 1000.0 * checkedSeconds / (double) state.iterations();
    state.counters["recheck_only_ms"] = 1000.0 * checkSeconds / (double) state.iterations();
    state.counters["recheck_ratio"] = checkedSeconds / std::max (plainSeconds, 1.0e-9);
    // The check's own share, against the trash alone (insensitive to the trash's noise).
    state.counters["recheck_share"] = checkSeconds / std::max (plainSeconds, 1.0e-9);
    root.deleteRecursively();
}
BENCHMARK (BM_TrashRecheck)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
} // namespace
