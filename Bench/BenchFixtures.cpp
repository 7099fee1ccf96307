/*
 * Gives the benchmarks private home folders, synthetic or installed audio, and ways to drive and
 * time the message loop. The home helpers build on each other: copyLibraryIntoFreshHome calls
 * useBenchHome, which redirects the process environment, and then asks AppPaths where the database
 * belongs. The window helpers dispatch JUCE messages themselves, so they belong on the message
 * thread. The audio generators keep no state of their own; the noise comes from the caller's
 * Random, so its seed and the order of calls decide the result.
 */
#include "BenchFixtures.h"

#include "Platform/AppPaths.h"
#include "UI/MessageThreadWatchdog.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>

// The message loop's own step (JUCE's, for this platform): false lets it sleep until there is work.
namespace juce
{
// Declared by hand so that runLoopAsTheAppDoes can call it; name and parameters must match JUCE's
// definition or the program will not link.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace benchfixtures
{
juce::File benchHome (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("bench-homes").getChildFile (name);
}

juce::File useBenchHome (const juce::String& name, bool fresh)
{
    auto home = benchHome (name);
    if (fresh)
        home.deleteRecursively();
    home.createDirectory();
    for (auto sub : { "config", "cache", "data", "tmp" })
        home.getChildFile (sub).createDirectory();
    const auto h = home.getFullPathName().toStdString();
    // The final 1 replaces values already set, and the change lasts for the whole process. Call
    // this before other code looks up its folders, and before threads start that may read the
    // environment.
    setenv ("HOME", h.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
    setenv ("XDG_DATA_HOME", (h + "/data").c_str(), 1);
    setenv ("TMPDIR", (h + "/tmp").c_str(), 1);
    return home;
}

bool copyLibraryIntoFreshHome (const char* envName, const juce::String& homeName, juce::File& home, juce::String& why)
{
    const char* env = std::getenv (envName);
    const juce::File source (env != nullptr ? juce::String (env) : juce::String ("/work/notes/lib1m/bench.db"));
    // Checked before the home is touched, so a missing library leaves an earlier home and the
    // environment as they were.
    if (! source.existsAsFile())
    {
        why = "no library at " + source.getFullPathName() + " (" + envName + ")";
        return false;
    }
    home = useBenchHome (homeName, true);
    // Asked for after useBenchHome, since the path has to be resolved with the redirected
    // environment.
    const auto db = AppPaths::databaseFile();
    db.getParentDirectory().createDirectory();
    // The error_code overload reports failure without throwing. Copying onto an existing file
    // would be an error, which the freshly cleared home avoids.
    std::error_code ec;
    std::filesystem::copy_file (source.getFullPathName().toStdString(), db.getFullPathName().toStdString(), ec);
    if (ec)
    {
        why = "could not copy the library: " + juce::String (ec.message());
        return false;
    }
    return true;
}

juce::String topStackFrames (const juce::String& stack, int count, int width)
{
    juce::StringArray lines, kept;
    lines.addLines (stack);
    for (const auto& line : lines)
    {
        if (line.containsIgnoreCase ("MessageThreadWatchdog") || line.contains ("backtrace") || line.contains ("__restore_rt")
            || line.contains ("killpg") || line.trim().isEmpty())
            continue;
        kept.add (line.trim().substring (0, width));
        // Tested for equality after adding a line, so count must be at least 1; with 0 no line
        // would ever match and the whole filtered stack would be kept.
        if (kept.size() == count)
            break;
    }
    return kept.joinIntoString ("\n      ");
}

IdleWindowBaseline measureIdleWindow (juce::Component& window, int idleMs, int gapMs)
{
    IdleWindowBaseline out;
    MessageThreadWatchdog idle (5.0, false);
    idle.start();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (idleMs);
    idle.stop();
    // Read before the repaints begin, so their cost cannot show up as an idle stall.
    out.longestIdleStallMs = idle.longestMilliseconds();
    for (int i = 0; i < 5; ++i)
    {
        window.repaint();
        const auto started = juce::Time::getMillisecondCounterHiRes();
        // repaint() merely marks the window dirty. Asking the peer to paint at once brings the
        // work inside the timed span; without a peer the entry is close to zero.
        if (auto* peer = window.getPeer())
            peer->performAnyPendingRepaintsNow();
        out.repaintMs.push_back (juce::Time::getMillisecondCounterHiRes() - started);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (gapMs);
    }
    // With five sorted entries, index 2 is the median and index 4 the slowest.
    std::sort (out.repaintMs.begin(), out.repaintMs.end());
    return out;
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        // One last look after the deadline, because the condition may have come true since the
        // loop tested it.
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return true;
}

// There is no timeout: if the condition stays false, this does not return.
void runLoopAsTheAppDoes (const std::function<bool()>& condition)
{
    while (! condition())
        juce::dispatchNextMessageOnSystemQueue (false);
}

// The minimum applies to a value that was set, not to the fallback. With fallback 5000 and minimum
// 1, "0" or text without a number gives 1, and an unset variable gives 5000.
int envCount (const char* name, int fallback, int minimum)
{
    if (auto* env = std::getenv (name))
        return juce::jmax (minimum, juce::String (env).getIntValue());
    return fallback;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bitsPerSample)
{
    // JUCE's file output stream appends to an existing file, so the old one has to go first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    if (out == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream once it has been created. Releasing earlier would leak the stream
    // when createWriterFor fails; not releasing would delete it twice.
    out.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> stereoSine (double rate, double seconds)
{
    const int frames = (int) (rate * seconds);
    juce::AudioBuffer<float> data (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto t = (double) i / rate;
        data.setSample (0, i, (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)));
        data.setSample (1, i, (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t)));
    }
    return data;
}

float grooveSample (double t, double bpm, juce::Random& random)
{
    // Seconds since the last beat. At 120 bpm a beat lasts 0.5 s, so t = 1.2 gives 0.2 and no
    // click; the click fills the first 10 ms and has faded to about 0.25 % by then. Random numbers
    // are drawn during clicks alone.
    const double beat = std::fmod (t, 60.0 / bpm);
    return 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t)
           + (beat < 0.01 ? 0.8f * (float) std::exp (-beat * 600.0) * (random.nextFloat() * 2.0f - 1.0f) : 0.0f);
}

float noiseHitSample (double t, juce::Random& random)
{
    // Falls to about 5 % after half a second.
    const float env = (float) std::exp (-t * 6.0);
    return env * 0.6f * (random.nextFloat() * 2.0f - 1.0f);
}

// The starting point has no meaning, so subtract two readings taken on the same thread.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

std::vector<juce::File> kitFiles()
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("VELTO_BENCH_KITS_DIR", "/usr/share/hydrogen/data/drumkits");
    std::vector<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (dir), true, "*.wav;*.flac;*.ogg;*.aif;*.aiff;*.mp3"))
        files.push_back (entry.getFile());
    // Directory order depends on the file system; sorting makes runs comparable.
    std::sort (files.begin(), files.end());
    return files;
}

double decodeAll (const std::vector<juce::File>& files,
                  const std::function<std::unique_ptr<juce::AudioFormatReader> (const juce::File&)>& open)
{
    const auto start = std::chrono::steady_clock::now();
    juce::AudioBuffer<float> buffer (2, 131072);
    for (const auto& f : files)
    {
        auto reader = open (f);
        if (reader == nullptr)
            continue;
        // The last chunk is cut to what remains: 300000 frames are read as 131072, 131072 and
        // 37856. Opening the file is part of the measured time too.
        for (juce::int64 p = 0; p < reader->lengthInSamples; p += buffer.getNumSamples())
        {
            const int n = (int) juce::jmin ((juce::int64) buffer.getNumSamples(), reader->lengthInSamples - p);
            reader->read (buffer.getArrayOfWritePointers(), (int) juce::jmin (2u, reader->numChannels), p, n);
        }
        // Uses a decoded value so the compiler cannot treat the reads as unneeded.
        benchmark::DoNotOptimize (buffer.getSample (0, 0));
    }
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace benchfixtures
