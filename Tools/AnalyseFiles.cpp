// Analyses the audio files named on standard input (one path a line) with the library's
// analyser, one thread, and prints one tab-separated line per file:
//   path  failed  dur_ms  bpm  bpm_detected  bpm_confidence  is_loop  category  key
// then "# analysis_seconds N". Used by scripts/eval-analysis.sh.
// With --names, each line is a sample name instead, and the line printed is
//   name  category
// the category its words alone give (a long one-shot with no measured features).
#include "Analysis/AnalysisEngine.h"
#include "Analysis/SoundClassifier.h"
#include "Audio/AudioFileOpener.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

int main (int argc, char** argv)
{
    if (argc > 1 && std::string (argv[1]) == "--names")
    {
        std::string name;
        while (std::getline (std::cin, name))
            if (! name.empty())
                std::printf ("%s\t%d\n", name.c_str(),
                             (int) SoundClassifier::classify ({}, 1000, 0, false, juce::String::fromUTF8 (name.c_str()), "/x/a.wav"));
        return 0;
    }

    AnalysisEngine engine;
    AudioFileOpener::registerFormats (engine.getFormatManager());
    std::atomic<bool> cancel { false };
    double seconds = 0.0;

    std::string line;
    while (std::getline (std::cin, line))
    {
        if (line.empty())
            continue;
        const juce::File file (juce::String::fromUTF8 (line.c_str()));
        const auto start = std::chrono::steady_clock::now();
        engine.analyzeFileAsync (file, 1, cancel, [&line] (const ProcessedAudio& p)
        {
            std::printf ("%s\t%d\t%d\t%d\t%.0f\t%.3f\t%d\t%d\t%d\n", line.c_str(), p.failed ? 1 : 0, (int) p.durMs,
                         (int) p.bpmInt, (double) p.bpmDetected, (double) p.bpmConfidence, (int) p.isLoop,
                         (int) p.category, (int) p.keyInt);
        });
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    std::printf ("# analysis_seconds %.3f\n", seconds);
    return 0;
}
